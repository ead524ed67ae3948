#include "decode/digital_ptz_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// A YV12 picture whose samples are given by functions of their coordinates.
struct TestPicture {
    int width;
    int height;
    std::vector<BYTE> data;
    VideoFrameHeader header{};

    TestPicture(int w, int h, const std::function<int(int, int)>& luma, int chroma = 128)
        : width(w), height(h), data(static_cast<size_t>(w) * h * 3 / 2)
    {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                data[static_cast<size_t>(y) * w + x] = static_cast<BYTE>(luma(x, y));
            }
        }
        std::fill(data.begin() + static_cast<ptrdiff_t>(w) * h, data.end(), static_cast<BYTE>(chroma));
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

CDigitalPTZSettings Settings(int mode, int rotate, int zoom, int width, int height)
{
    CDigitalPTZSettings s;
    s.SetDisplayMode(mode);
    s.SetRotateEnable(rotate);
    s.SetZoom(zoom, width, height, width, height);
    return s;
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
    const auto f = [](int x, int y) { return (x % 16) * 16 + (y % 16); }; // each sample names its place
    const int W = 320, H = 240;
    TestPicture picture(W, H, f);
    struct Case {
        int zoom, leftRight, upDown;
    };
    const Case cases[] = {{50, 0, 0},       {50, 30, -20}, {50, 500, 500},
                          {50, -500, -500}, {33, 10, 7},   {25, -13, 3}};
    for (const Case& c : cases) {
        CDigitalPTZSettings s = Settings(kDigitalPTZModeSingle, 0, c.zoom, W, H);
        s.m_sourceView.leftRightOffset = c.leftRight;
        s.m_sourceView.upDownOffset = c.upDown;
        CDigitalPTZView view;
        view.ApplySettings(s);
        VideoFrameHeader out{};
        const BYTE* result = view.Render(&picture.header, picture.data.data(), &out, nullptr);
        const int zw = s.m_sourceView.zoomWidth, zh = s.m_sourceView.zoomHeight;
        ASSERT_EQ(out.biWidth, zw);
        ASSERT_EQ(out.biHeight, zh);
        int x = std::min(W - zw, (W - zw) / 2 - c.leftRight);
        x = std::max(x, 0) / 4 * 4;
        int y = (H - zh) / 2 - c.upDown;
        y = std::clamp(y, 0, H - zh) / 4 * 4;
        for (int py : {0, zh / 2, zh - 1}) {
            for (int px : {0, zw / 3, zw - 1}) {
                EXPECT_EQ(Luma(result, zw, px, py), f(x + px, y + py))
                    << "zoom " << c.zoom << " at " << px << "," << py;
            }
        }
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
        EXPECT_EQ(Luma(result, W, 17, 33), f(17, 33));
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
        view.ApplySettings(s);
        VideoFrameHeader out{};
        const BYTE* result = view.Render(&picture.header, picture.data.data(), &out, nullptr);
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
    view.ApplySettings(s);
    view.SetMaxQuadSize(300, 300);
    VideoFrameHeader out{};
    const BYTE* result = view.Render(&picture.header, picture.data.data(), &out, nullptr);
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
    view.ApplySettings(s);
    VideoFrameHeader out{};
    const BYTE* result = view.Render(&picture.header, picture.data.data(), &out, nullptr);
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
