#include "decode/digital_ptz_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using SampleFunction = std::function<int(int, int)>;

// A YV12 picture whose samples are given by functions of their coordinates (chroma functions of
// chroma-plane coordinates).
struct TestPicture {
    int width;
    int height;
    std::vector<BYTE> data;
    VideoFrameHeader header{};

    TestPicture(int w, int h, const SampleFunction& luma, int chroma = 128)
        : TestPicture(
              w, h, luma, [chroma](int, int) { return chroma; }, [chroma](int, int) { return chroma; })
    {
    }
    TestPicture(int w, int h, const SampleFunction& luma, const SampleFunction& v, const SampleFunction& u)
        : width(w), height(h), data(static_cast<size_t>(w) * h * 3 / 2)
    {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                data[static_cast<size_t>(y) * w + x] = static_cast<BYTE>(luma(x, y));
            }
        }
        const size_t lumaBytes = static_cast<size_t>(w) * h;
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) {
                const size_t at = static_cast<size_t>(y) * (w / 2) + x;
                data[lumaBytes + at] = static_cast<BYTE>(v(x, y));
                data[lumaBytes * 5 / 4 + at] = static_cast<BYTE>(u(x, y));
            }
        }
        header.biSize = 40;
        header.biWidth = w;
        header.biHeight = h;
        header.biSizeImage = static_cast<DWORD>(data.size());
    }
};

int Luma(const BYTE* picture, int width, int x, int y)
{
    return picture[static_cast<size_t>(y) * width + x];
}

// The V (plane 0) or U (plane 1) sample at (x, y) of a width x height YV12 picture.
int Chroma(const BYTE* picture, int width, int height, int plane, int x, int y)
{
    const size_t luma = static_cast<size_t>(width) * height;
    return picture[luma + plane * (luma / 4) + static_cast<size_t>(y) * (width / 2) + x];
}

// A pattern without any period: every sample is a hash of its place, so a picture cut out at a
// wrong origin (by any distance) differs from the expected one almost everywhere.
int Noise(int x, int y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<int>(h >> 24);
}

// A test picture of noise in all three planes.
TestPicture NoisePicture(int w, int h)
{
    return TestPicture(
        w, h, [](int x, int y) { return Noise(x, y, 1); }, [](int x, int y) { return Noise(x, y, 2); },
        [](int x, int y) { return Noise(x, y, 3); });
}

// Expects the area of out (outWidth x outHeight) at (atX, atY), width x height luma samples, to be the
// samples of the noise picture at the positions position(j, k, chroma) gives (luma, or chroma-plane
// coordinates).
void ExpectSampledFrom(const BYTE* out, int outWidth, int outHeight, int atX, int atY, int width, int height,
                       const std::function<POINT(int, int, bool)>& position, const std::string& label)
{
    int wrong = 0;
    for (int k = 0; k < height && wrong < 5; ++k) {
        for (int j = 0; j < width && wrong < 5; ++j) {
            const POINT p = position(j, k, false);
            if (Luma(out, outWidth, atX + j, atY + k) != Noise(p.x, p.y, 1)) {
                ADD_FAILURE() << label << ": luma at " << j << "," << k << " is not the source at " << p.x
                              << "," << p.y;
                ++wrong;
            }
        }
    }
    for (int k = 0; k < height / 2 && wrong < 5; ++k) {
        for (int j = 0; j < width / 2 && wrong < 5; ++j) {
            const POINT p = position(j, k, true);
            for (int plane = 0; plane < 2; ++plane) {
                if (Chroma(out, outWidth, outHeight, plane, atX / 2 + j, atY / 2 + k) !=
                    Noise(p.x, p.y, 2 + plane)) {
                    ADD_FAILURE() << label << ": chroma plane " << plane << " at " << j << "," << k
                                  << " is not the source at " << p.x << "," << p.y;
                    ++wrong;
                }
            }
        }
    }
}

// The circle profile table as a vector.
std::vector<int> Profile(int count, int radius, int scale)
{
    std::vector<int> table(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int c = count / 2 - i;
        const int inside = radius * radius - c * c;
        const int value = inside >= 0 ? scale * (radius - static_cast<int>(std::sqrt(inside))) / 100 : 0;
        table[static_cast<size_t>(i)] = std::max(0, value);
    }
    return table;
}

CDigitalPTZSettings Settings(int mode, int rotate, int zoom, int width, int height)
{
    CDigitalPTZSettings s;
    s.SetDisplayMode(mode);
    s.SetRotateEnable(rotate);
    s.SetZoom(zoom, width, height, width, height);
    return s;
}

// Applies the settings to the view (with the largest quad size when one is given) and renders the
// picture: what Render gives, its header in *out.
const BYTE* ApplyAndRender(CDigitalPTZView& view, const CDigitalPTZSettings& s, TestPicture& picture,
                           VideoFrameHeader* out, SIZE maxQuad = {0, 0})
{
    view.ApplySettings(s);
    if (maxQuad.cx != 0) {
        view.SetMaxQuadSize(maxQuad.cx, maxQuad.cy);
    }
    return view.Render(&picture.header, picture.data.data(), out, nullptr);
}

// Linear interpolation of the test picture's luma at a real position (plain double maths).
double Bilinear(const std::function<int(int, int)>& f, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    return f(x0, y0) * (1 - fx) * (1 - fy) + f(x0 + 1, y0) * fx * (1 - fy) + f(x0, y0 + 1) * (1 - fx) * fy +
           f(x0 + 1, y0 + 1) * fx * fy;
}

} // namespace

TEST(DigitalPTZView, CircleProfileTable)
{
    int table[8];
    CDigitalPTZView::BuildCircleProfile(8, 10, 100, table);
    EXPECT_EQ(std::vector<int>(table, table + 8), (std::vector<int>{1, 1, 1, 1, 0, 1, 1, 1}));
    // Half scale, and entries beyond the radius are 0.
    int small[6];
    CDigitalPTZView::BuildCircleProfile(6, 2, 50, small);
    // c = 3, 2, 1, 0, -1, -2: 3 is beyond the radius; 2 - 0 = 2; 2 - 1 = 1; 0; 1; 2 (times 0.5).
    EXPECT_EQ(std::vector<int>(small, small + 6), (std::vector<int>{0, 1, 0, 0, 0, 1}));
}

TEST(DigitalPTZView, PanoramaFormByRegionPlace)
{
    struct Case {
        int left, top, right, bottom, form;
    };
    // 800 x 800: the edge bands are 100 wide.
    const Case cases[] = {
        {300, 300, 500, 500, 0}, // in the middle
        {300, 40, 500, 240, 1},  // top band
        {300, 600, 500, 760, 2}, // bottom band
        {40, 300, 240, 500, 3},  // left band
        {600, 300, 760, 500, 4}, // right band
        {20, 80, 220, 280, 3},   // top-left corner, nearer the left
        {600, 90, 780, 290, 4},  // top-right corner, nearer the right
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDigitalPTZView::ChoosePanoramaForm(800, 800, c.left, c.top, c.right, c.bottom), c.form)
            << c.left << "," << c.top;
    }
}

TEST(DigitalPTZView, RotatePointTurnsClockwiseOnScreen)
{
    // 100 x 100, centre (50, 50): a point above the centre turned by 90 goes to its right.
    const POINT p = CDigitalPTZView::RotatePoint(POINT{60, 20}, 100, 100, 90);
    const double t = std::atan2(30.0, 10.0) - M_PI / 2;
    const double d = std::sqrt(1000.0);
    EXPECT_EQ(p.x, static_cast<LONG>(50 + d * std::cos(t)));
    EXPECT_EQ(p.y, static_cast<LONG>(50 - d * std::sin(t)));
    // Points on the lines through the centre stay.
    const POINT q = CDigitalPTZView::RotatePoint(POINT{50, 10}, 100, 100, 45);
    EXPECT_EQ(q.x, 50);
    EXPECT_EQ(q.y, 10);
}

TEST(DigitalPTZView, OffAndUnusablePicturesPassUnchanged)
{
    CDigitalPTZView view;
    TestPicture picture(64, 48, [](int x, int y) { return x + y; });
    VideoFrameHeader out{};
    BOOL quad = FALSE;
    // Display mode 3 (off).
    view.ApplySettings(Settings(kDigitalPTZModeOff, 0, 100, 64, 48));
    EXPECT_EQ(view.Render(&picture.header, picture.data.data(), &out, &quad), picture.data.data());
    EXPECT_EQ(out.biWidth, 64);
    EXPECT_FALSE(quad);

    // Tiny, odd or short pictures in an active mode.
    view.ApplySettings(Settings(kDigitalPTZModeQuad, 1, 50, 64, 48));
    const int sizes[][2] = {{4, 4}, {2, 2}, {63, 48}, {64, 47}};
    for (const auto& size : sizes) {
        TestPicture small(size[0], size[1], [](int, int) { return 100; });
        EXPECT_EQ(view.Render(&small.header, small.data.data(), &out, nullptr), small.data.data());
    }
    TestPicture shortPicture(64, 48, [](int, int) { return 100; });
    shortPicture.header.biSizeImage = 64 * 48; // chroma missing
    EXPECT_EQ(view.Render(&shortPicture.header, shortPicture.data.data(), &out, nullptr),
              shortPicture.data.data());
}

TEST(DigitalPTZView, FieldPictureIsShownAtDisplayHeight)
{
    CDigitalPTZView view;
    view.ApplySettings(Settings(kDigitalPTZModeSingle, 0, 100, 704, 480));
    TestPicture field(704, 240, [](int x, int) { return x / 4; });
    VideoFrameHeader out{};
    const BYTE* result = view.Render(&field.header, field.data.data(), &out, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(out.biWidth, 704);
    EXPECT_EQ(out.biHeight, 480);
    EXPECT_EQ(out.biSizeImage, 704u * 480 * 3 / 2);
    EXPECT_NEAR(Luma(result, 704, 400, 300), 100, 1);
}

TEST(DigitalPTZView, ZoomWindowOrigins)
{
    const int W = 320, H = 240;
    TestPicture picture = NoisePicture(W, H);
    struct Case {
        int zoom, leftRight, upDown;
    };
    const Case cases[] = {{50, 0, 0},   {50, 30, -20}, {50, 500, 500}, {50, -500, -500}, {33, 10, 7},
                          {25, -13, 3}, {75, 21, -17}, {50, 37, 29},   {60, -41, -33}};
    for (const Case& c : cases) {
        CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 0, c.zoom, W, H);
        s.m_sourceView.leftRightOffset = c.leftRight;
        s.m_sourceView.upDownOffset = c.upDown;
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, picture, &out);
        const int zw = s.m_sourceView.zoomWidth, zh = s.m_sourceView.zoomHeight;
        ASSERT_EQ(out.biWidth, zw);
        ASSERT_EQ(out.biHeight, zh);
        int x = std::min(W - zw, (W - zw) / 2 - c.leftRight);
        x = std::max(x, 0) / 4 * 4;
        int y = (H - zh) / 2 - c.upDown;
        y = std::clamp(y, 0, H - zh) / 4 * 4;
        ExpectSampledFrom(
            result, zw, zh, 0, 0, zw, zh,
            [&](int j, int k, bool chroma) {
                return chroma ? POINT{x / 2 + j, y / 2 + k} : POINT{x + j, y + k};
            },
            "zoom " + std::to_string(c.zoom) + " offsets " + std::to_string(c.leftRight) + "," +
                std::to_string(c.upDown));
    }

    // A zoom window larger than the picture, or none at all, shows the whole picture.
    for (int zoom : {150, 0}) {
        CDigitalPTZView view;
        CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 0, zoom, W, H);
        view.ApplySettings(s);
        VideoFrameHeader out{};
        const BYTE* result = view.Render(&picture.header, picture.data.data(), &out, nullptr);
        EXPECT_EQ(out.biWidth, W);
        EXPECT_EQ(out.biHeight, H);
        EXPECT_EQ(Luma(result, W, 17, 33), Noise(17, 33, 1));
    }
}

TEST(DigitalPTZView, ZoomWindowOffsetsReferToTheSteeredPictureSize)
{
    // The offsets are pixels of the picture the operator steered on (the record's last frame size),
    // which the player measures at display height. A field picture (704 x 240) is shown 704 x 480:
    // an offset of 40 rows moves the window by 40 of those rows, not 80.
    struct Case {
        int lastWidth, lastHeight; // 0 x 0: never steered, the offsets are pixels of the shown picture
        int leftRight, upDown;
        int x, y; // expected origin in the 704 x 480 shown picture
    };
    const Case cases[] = {
        {0, 0, 0, 0, 176, 120},      // centred
        {0, 0, 40, 40, 136, 80},     // offsets as they stand
        {704, 480, 40, 40, 136, 80}, // steered on the shown picture
        {352, 240, 20, 20, 136, 80}, // steered on a picture half the size: offsets count twice
        {704, 480, -52, -36, 228, 156},
    };
    // Each field row holds its own number in luma, each chroma column half its number in V: the
    // vertical doubling keeps both readable.
    TestPicture field(
        704, 240, [](int, int y) { return y; }, [](int x, int) { return x / 2; },
        [](int, int) { return 128; });
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "last " << c.lastWidth << "x" << c.lastHeight << " offsets "
                                          << c.leftRight << "," << c.upDown);
        CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 0, 50, 704, 480);
        s.m_sourceView.leftRightOffset = c.leftRight;
        s.m_sourceView.upDownOffset = c.upDown;
        s.m_lastFrameWidth = c.lastWidth;
        s.m_lastFrameHeight = c.lastHeight;
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, field, &out);
        ASSERT_EQ(out.biWidth, 352);
        ASSERT_EQ(out.biHeight, 240);
        // Output row k shows row y + k of the shown picture, which is field row (y + k) / 2.
        for (int k : {0, 2, 100, 238}) {
            EXPECT_NEAR(Luma(result, 352, 100, k), (c.y + k) / 2, 1) << "row " << k;
        }
        // Output chroma column j shows chroma column x / 2 + j.
        for (int j : {0, 33, 175}) {
            EXPECT_NEAR(Chroma(result, 352, 240, 0, j, 60), (c.x / 2 + j) / 2, 1) << "chroma column " << j;
        }
    }
}

TEST(DigitalPTZView, PanoramaStripOfTheSingleView)
{
    // Control type 54 with rotation: a strip a third of the zoom window's height, cut out at its own
    // origin (offsets in pixels, no scaling) whatever the angle.
    const int W = 320, H = 240;
    TestPicture picture = NoisePicture(W, H);
    struct Case {
        int zoom, leftRight, upDown;
        int width, height, x, y;
    };
    const Case cases[] = {
        {100, 0, 0, 320, 80, 0, 80},     // whole width, a third of the height, centred
        {100, -20, 30, 320, 80, 0, 48},  // no room to move sideways
        {100, 0, -500, 320, 80, 0, 160}, // held at the bottom
        {50, 30, -13, 160, 40, 48, 112}, // x = 80 - 30 = 50 -> 48; y = 100 + 13 = 113 -> 112
        {50, -200, 200, 160, 40, 160, 0},
    };
    for (const Case& c : cases) {
        CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 1, c.zoom, W, H);
        s.m_cameraControlType = kPTZControlTypePanorama;
        s.m_centerlizeEnable = 0;
        s.m_sourceView.angle = 30;
        s.m_sourceView.leftRightOffset = c.leftRight;
        s.m_sourceView.upDownOffset = c.upDown;
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, picture, &out);
        const std::string label = "zoom " + std::to_string(c.zoom) + " offsets " +
                                  std::to_string(c.leftRight) + "," + std::to_string(c.upDown);
        ASSERT_EQ(out.biWidth, c.width) << label;
        ASSERT_EQ(out.biHeight, c.height) << label;
        ExpectSampledFrom(
            result, c.width, c.height, 0, 0, c.width, c.height,
            [&](int j, int k, bool chroma) {
                return chroma ? POINT{c.x / 2 + j, c.y / 2 + k} : POINT{c.x + j, c.y + k};
            },
            label);
    }
}

TEST(DigitalPTZView, TurnedViewSamplesTheRotatedSource)
{
    const int W = 160, H = 120;
    const auto f = [](int x, int y) { return std::clamp(x + y / 2, 0, 255); };
    TestPicture picture(W, H, f);
    for (int angle : {30, 90, 200}) {
        CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 1, 100, W, H);
        s.m_centerlizeEnable = 0;
        s.m_sourceView.angle = angle;
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, picture, &out);
        ASSERT_EQ(out.biWidth, W);
        // Render twice: the mapping is reused and gives the same picture.
        std::vector<BYTE> first(result, result + W * H);
        result = view.Render(nullptr, picture.data.data(), &out, nullptr);
        EXPECT_EQ(std::vector<BYTE>(result, result + W * H), first);
        const double a = angle * M_PI / 180.0, cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
        for (int y = 10; y < H; y += 17) {
            for (int x = 10; x < W; x += 23) {
                const double dx = x - cx, dyUp = cy - y;
                const double sx = cx + dx * std::cos(a) - dyUp * std::sin(a);
                const double sy = cy - (dx * std::sin(a) + dyUp * std::cos(a));
                if (sx < 0 || sy < 0 || sx > W - 1 || sy > H - 1) {
                    EXPECT_EQ(Luma(result, W, x, y), 0) << angle << ": " << x << "," << y;
                } else if (sx < W - 1 && sy < H - 1) {
                    EXPECT_NEAR(Luma(result, W, x, y), Bilinear(f, sx, sy), 1.0)
                        << angle << ": " << x << "," << y;
                }
            }
        }
    }
}

TEST(DigitalPTZView, StripQuadViewStraightensTheDisc)
{
    const int W = 64, H = 48;
    const auto f = [](int x, int y) { return (x % 8) + 8 * (y % 32); };
    TestPicture picture(W, H, f);
    CDigitalPTZSettings s = Settings(kDigitalPTZModeQuad, 0, 100, W, H);
    s.m_cameraControlType = kPTZControlTypeStrip;
    s.m_centerlizeEnable = 0;
    for (auto& sub : s.m_subViews) {
        sub.angle = 0;
    }
    CDigitalPTZView view;
    view.ApplySettings(s);
    VideoFrameHeader out{};
    BOOL quad = FALSE;
    const BYTE* result = view.Render(&picture.header, picture.data.data(), &out, &quad);
    EXPECT_TRUE(quad);
    ASSERT_EQ(out.biWidth, W);
    ASSERT_EQ(out.biHeight, H);
    // At zoom 100 a sub-view's region is the middle half of the upper half: (16, 0) to (48, 24), the
    // size of a quarter. Column j is pushed down by the circle profile of (32, 24, 100).
    std::vector<int> p(32);
    for (int j = 0; j < 32; ++j) {
        const int c = 16 - j;
        p[j] = 24 - static_cast<int>(std::sqrt(576.0 - c * c));
    }
    for (int r = 0; r < 24; r += 5) {
        for (int j = 0; j < 32; j += 3) {
            const int sy = std::min(r + p[j], H - 1);
            EXPECT_EQ(Luma(result, W, 32 + j, r), f(16 + j, sy)) << j << "," << r;
        }
    }
}

TEST(DigitalPTZView, QuadSizeWithMaximum)
{
    const int W = 704, H = 480;
    TestPicture picture(W, H, [](int x, int y) { return (x + y) / 8; });
    CDigitalPTZSettings s = Settings(kDigitalPTZModeQuad, 0, 50, W, H);
    s.m_cameraControlType = kPTZControlTypePanorama;
    CDigitalPTZView view;
    VideoFrameHeader out{};
    const BYTE* result = ApplyAndRender(view, s, picture, &out, {300, 300});
    // 704 x 480 fitted into 300 x 300 is 300 x 204; each side to the nearest multiple of 8.
    EXPECT_EQ(out.biWidth, 304);
    EXPECT_EQ(out.biHeight, 208);
    // The top-left quarter holds the whole picture scaled down.
    EXPECT_NEAR(Luma(result, 304, 76, 52), (W / 2 + H / 2) / 8, 3);
}

TEST(DigitalPTZView, CentresAnOffCentreDisc)
{
    const int W = 160, H = 120;
    const int discX = 60, discY = 50, radius = 35;
    const auto disc = [&](int x, int y) {
        return (x - discX) * (x - discX) + (y - discY) * (y - discY) <= radius * radius ? 200 : 10;
    };
    TestPicture picture(W, H, disc);
    CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 1, 100, W, H);
    s.m_sourceView.angle = 0;
    CDigitalPTZView view;
    VideoFrameHeader out{};
    const BYTE* result = ApplyAndRender(view, s, picture, &out);
    ASSERT_EQ(out.biWidth, W);
    double sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (Luma(result, W, x, y) > 100) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sumX / count, W / 2, 3);
    EXPECT_NEAR(sumY / count, H / 2, 3);

    const CDigitalPTZView::DiscEdges edges = CDigitalPTZView::FindDiscEdges(picture.data.data(), W, H);
    EXPECT_NEAR(edges.left, discX - radius, 1);
    EXPECT_NEAR(edges.right, discX + radius, 1);
    EXPECT_NEAR(edges.top, discY - radius, 1);
    EXPECT_NEAR(edges.bottom, discY + radius, 1);
}

TEST(DigitalPTZView, PanoramaQuadViewSamplesEachFormOfItsRegion)
{
    // 160 x 160 at zoom 100: each region is 80 x 80, the size of a quarter, so a warped sub-view lands
    // in its quarter unscaled. The bands that choose the forms are 20 wide (an eighth).
    const int W = 160, H = 160;
    TestPicture picture = NoisePicture(W, H);
    struct Case {
        int leftRight, upDown; // percent of the picture (control type 54)
        RECT region;
        int form;
    };
    const Case cases[] = {
        {50, 50, {40, 40, 120, 120}, 0}, // in the middle: a plain copy
        {50, 10, {40, 0, 120, 80}, 1},   // top band: columns pushed down
        {50, 69, {40, 68, 120, 148}, 2}, // bottom band: columns pulled up (edges rounded down to 4)
        {10, 50, {0, 40, 80, 120}, 3},   // left band: rows pushed right
        {69, 50, {68, 40, 148, 120}, 4}, // right band: rows pulled left
    };
    // The profiles of (n, m, zoom) and (m, n, zoom) are the same for a square region.
    const std::vector<int> q = Profile(80, 80, 100);
    const POINT quarters[] = {{80, 0}, {0, 80}, {80, 80}};
    for (const Case& c : cases) {
        const std::string label = "form " + std::to_string(c.form);
        EXPECT_EQ(CDigitalPTZView::ChoosePanoramaForm(W, H, c.region.left, c.region.top, c.region.right,
                                                      c.region.bottom),
                  c.form)
            << label;
        CDigitalPTZSettings s = Settings(kDigitalPTZModeQuad, 0, 100, W, H);
        s.m_cameraControlType = kPTZControlTypePanorama;
        s.m_centerlizeEnable = 0;
        for (DigitalPTZViewValues& sub : s.m_subViews) {
            sub.zoom = 100;
            sub.leftRightOffset = c.leftRight;
            sub.upDownOffset = c.upDown;
        }
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, picture, &out);
        ASSERT_EQ(out.biWidth, W);
        ASSERT_EQ(out.biHeight, H);
        const int a = c.region.left, b = c.region.top;
        const auto position = [&](int j, int k, bool chroma) {
            const int x = chroma ? a / 2 + j : a + j;
            const int y = chroma ? b / 2 + k : b + k;
            const int qj = chroma ? q[2 * j] / 2 : q[j];
            const int rk = chroma ? q[2 * k] / 2 : q[k];
            switch (c.form) {
            case 1:
                return POINT{x, y + qj};
            case 2:
                return POINT{x, y - qj};
            case 3:
                return POINT{x + rk, y};
            case 4:
                return POINT{x - rk, y};
            default:
                return POINT{x, y};
            }
        };
        for (const POINT& quarter : quarters) {
            ExpectSampledFrom(result, W, H, quarter.x, quarter.y, 80, 80, position,
                              label + " quarter " + std::to_string(quarter.x) + "," +
                                  std::to_string(quarter.y));
        }
    }
}

TEST(DigitalPTZView, QuadSubViewZoomAboveOneHundredFollowsTheRegionAndProfile)
{
    // Above 100 a sub-view takes in more of the disc: the region grows with the zoom and the profile
    // is scaled by it, as at any other zoom. The maximum quad size makes each quarter the size of the
    // region, so the warped sub-view is compared unscaled.
    auto positionOf = [](int W, int H, std::function<POINT(int, int, bool)> raw) {
        return [W, H, raw](int j, int k, bool chroma) {
            const POINT p = raw(j, k, chroma);
            const int w = chroma ? W / 2 : W, h = chroma ? H / 2 : H;
            return POINT{std::clamp<LONG>(p.x, 0, w - 1), std::clamp<LONG>(p.y, 0, h - 1)};
        };
    };

    {
        // Panorama (control type 54), zoom 150 in a 160 x 160 picture, centred: half-sizes 60, the
        // region (20, 20) to (140, 140) touches the bottom band, form 2.
        const int W = 160, H = 160;
        TestPicture picture = NoisePicture(W, H);
        CDigitalPTZSettings s = Settings(kDigitalPTZModeQuad, 0, 100, W, H);
        s.m_cameraControlType = kPTZControlTypePanorama;
        s.m_centerlizeEnable = 0;
        for (DigitalPTZViewValues& sub : s.m_subViews) {
            sub.zoom = 150;
            sub.leftRightOffset = 50;
            sub.upDownOffset = 50;
        }
        ASSERT_EQ(CDigitalPTZView::ChoosePanoramaForm(W, H, 20, 20, 140, 140), 2);
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, picture, &out, {240, 240});
        ASSERT_EQ(out.biWidth, 240);
        ASSERT_EQ(out.biHeight, 240);
        const std::vector<int> q = Profile(120, 120, 150);
        const auto position = positionOf(W, H, [&](int j, int k, bool chroma) {
            return chroma ? POINT{10 + j, 10 + k - q[2 * j] / 2} : POINT{20 + j, 20 + k - q[j]};
        });
        for (const POINT quarter : {POINT{120, 0}, POINT{0, 120}, POINT{120, 120}}) {
            ExpectSampledFrom(result, 240, 240, quarter.x, quarter.y, 120, 120, position,
                              "panorama zoom 150");
        }
    }
    {
        // Straightened strips (control type 38), zoom 120 in a 160 x 120 picture: the zoom window is
        // 192 x 144, held at the origin (0, 0); the region is its middle half across, (48, 0) to
        // (144, 72), and the profile that of (96, 72, 120).
        const int W = 160, H = 120;
        TestPicture picture = NoisePicture(W, H);
        CDigitalPTZSettings s = Settings(kDigitalPTZModeQuad, 0, 100, W, H);
        s.m_cameraControlType = kPTZControlTypeStrip;
        s.m_centerlizeEnable = 0;
        for (DigitalPTZViewValues& sub : s.m_subViews) {
            sub.angle = 0;
            sub.zoom = 120;
        }
        CDigitalPTZView view;
        VideoFrameHeader out{};
        const BYTE* result = ApplyAndRender(view, s, picture, &out, {192, 144});
        ASSERT_EQ(out.biWidth, 192);
        ASSERT_EQ(out.biHeight, 144);
        const std::vector<int> p = Profile(96, 72, 120);
        const auto position = positionOf(W, H, [&](int j, int k, bool chroma) {
            return chroma ? POINT{24 + j, k + p[2 * j] / 2} : POINT{48 + j, k + p[j]};
        });
        for (const POINT quarter : {POINT{96, 0}, POINT{0, 72}, POINT{96, 72}}) {
            ExpectSampledFrom(result, 192, 144, quarter.x, quarter.y, 96, 72, position, "strip zoom 120");
        }
    }
}
