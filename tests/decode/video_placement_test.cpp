/*
 * Checks the rectangle helpers that place a decoded picture in a window, then draws a small DIB
 * through a Qt-backed GDI device context and samples its pixels. Most tests are tables of cases,
 * each traced through one helper and compared whole, so ScaleRect, ComputeVideoRects,
 * AlignRectEven, FlipRectVertically and FitRectToAspect each get exact expected edges.
 * ComputeVideoRects is checked with and without a zoom region and over a sweep of degenerate
 * sizes. The last test needs a Qt application and an ImageSurface, which backs the HDC that
 * DrawDIBLetterboxed paints into.
 */
#include "decode/video_placement.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "tests/support/qt_app.h"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// Lets EXPECT_EQ compare two RECTs edge by edge, which the tables below rely on.
static bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Prints all four edges so a failing comparison shows which one differs.
static std::ostream& operator<<(std::ostream& os, const RECT& r)
{
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

// Each edge is scaled by target over reference size, e.g. left 10 * 200 / 100 = 20 and top 20 *
// 100 / 200 = 10. A null or empty input, or a zero reference size, gives the whole target instead.
TEST(VideoPlacementTest, ScaleRectMapsEdgesOrGivesWholeTarget)
{
    const RECT in{10, 20, 30, 40};
    const RECT empty{5, 5, 5, 9};
    struct Case {
        const RECT* input;
        LONG tw, th, rw, rh;
        RECT expected;
    };
    const Case cases[] = {
        {&in, 200, 100, 100, 200, {20, 10, 60, 20}},
        {&in, 3, 3, 7, 7, {4, 8, 12, 17}}, // truncation: 3*10/7=4, 3*20/7=8, 3*30/7=12, 3*40/7=17
        {&empty, 200, 100, 100, 200, {0, 0, 200, 100}},
        {nullptr, 200, 100, 100, 200, {0, 0, 200, 100}},
        {&in, 200, 100, 0, 200, {0, 0, 200, 100}},
        {&in, 200, 100, 100, 0, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        // Seeded with -1 so a case that leaves the output unwritten cannot pass by accident.
        RECT out{-1, -1, -1, -1};
        ScaleRect(&out, c.input, c.tw, c.th, c.rw, c.rh);
        EXPECT_EQ(out, c.expected) << "target " << c.tw << "x" << c.th << " reference " << c.rw << "x"
                                   << c.rh;
    }
}

// A null region makes the destination a letterboxed or pillarboxed fit inside the window, and the
// source the whole picture.
TEST(VideoPlacementTest, ComputeVideoRectsWithoutRegion)
{
    struct Case {
        LONG sw, sh, dw, dh;
        RECT offset;
        BOOL keep, flip, fold;
        RECT dst, src;
    };
    const Case cases[] = {
        // fitWidth 704 is not below 640: fitHeight 436, top margin 22.
        {704, 576, 640, 480, {0, 0, 0, 0}, TRUE, FALSE, TRUE, {0, 22, 640, 458}, {0, 0, 704, 576}},
        // H stays 288: fitWidth 586, side margin 27, snapped to (28, 612).
        {352, 288, 640, 480, {0, 0, 0, 0}, TRUE, FALSE, FALSE, {28, 0, 612, 480}, {0, 0, 352, 288}},
        // Folded to H 240: fitWidth 704, fitHeight 436.
        {352, 288, 640, 480, {0, 0, 0, 0}, TRUE, FALSE, TRUE, {0, 22, 640, 458}, {0, 0, 352, 288}},
        // Field picture: H 480.
        {704, 240, 640, 480, {0, 0, 0, 0}, TRUE, FALSE, FALSE, {0, 22, 640, 458}, {0, 0, 704, 240}},
        {1920, 1080, 640, 640, {0, 0, 0, 0}, TRUE, FALSE, FALSE, {0, 140, 640, 500}, {0, 0, 1920, 1080}},
        {640, 480, 800, 480, {0, 0, 0, 0}, TRUE, FALSE, FALSE, {80, 0, 720, 480}, {0, 0, 640, 480}},
        // The source is the whole picture whatever the flip flag.
        {352, 288, 640, 480, {0, 0, 0, 0}, TRUE, TRUE, FALSE, {28, 0, 612, 480}, {0, 0, 352, 288}},
        // Placement offset (27+10, 20, 613+10, 500) snapped.
        {352, 288, 640, 480, {10, 20, 0, 0}, TRUE, FALSE, FALSE, {38, 20, 622, 500}, {0, 0, 352, 288}},
        // Without keep-aspect: the whole window, no offset.
        {704, 576, 640, 480, {10, 20, 0, 0}, FALSE, FALSE, FALSE, {0, 0, 640, 480}, {0, 0, 704, 576}},
    };
    for (const Case& c : cases) {
        // The destination goes in holding a placement offset whose left and top are added to the
        // fitted rectangle when the aspect is kept and ignored when it is not.
        RECT dst = c.offset;
        RECT src{-1, -1, -1, -1};
        ComputeVideoRects(&dst, &src, nullptr, c.sw, c.sh, c.dw, c.dh, c.keep, c.flip, c.fold);
        EXPECT_EQ(dst, c.dst) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
        EXPECT_EQ(src, c.src) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
    }
}

// The region, given in window coordinates, picks the part of the fitted picture to enlarge. The
// source becomes that part mapped back into picture coordinates, mirrored vertically when the flip
// flag is set.
TEST(VideoPlacementTest, ComputeVideoRectsWithRegion)
{
    struct Case {
        LONG sw, sh, dw, dh;
        RECT region;
        BOOL flip;
        RECT dst, src, regionAfter;
    };
    const Case cases[] = {
        {640,
         480,
         640,
         480,
         {100, 40, 420, 280},
         FALSE,
         {0, 0, 640, 480},
         {100, 40, 420, 280},
         {100, 40, 420, 280}},
        // Bottom-up source: rows mirrored within 480.
        {640,
         480,
         640,
         480,
         {100, 40, 420, 280},
         TRUE,
         {0, 0, 640, 480},
         {100, 200, 420, 440},
         {100, 40, 420, 280}},
        // Letterboxed picture (margins 27): the visible part (27, 0, 320, 240) fills (54, 0, 640, 480);
        // the source is (0, 0, 293, 240) scaled from 586x480 to 352x288.
        {352, 288, 640, 480, {0, 0, 320, 240}, FALSE, {56, 0, 640, 480}, {0, 0, 176, 144}, {0, 0, 320, 240}},
        // Reaching outside the window: still applied, but the caller's copy is emptied.
        {640, 480, 640, 480, {600, 0, 700, 100}, FALSE, {0, 0, 256, 480}, {600, 0, 640, 100}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT dst{0, 0, 0, 0};
        RECT src{-1, -1, -1, -1};
        RECT region = c.region;
        // Keep-aspect is always on and folding off, so only the region and flip vary between
        // cases.
        ComputeVideoRects(&dst, &src, &region, c.sw, c.sh, c.dw, c.dh, TRUE, c.flip, FALSE);
        EXPECT_EQ(dst, c.dst) << "region " << c.region;
        EXPECT_EQ(src, c.src) << "region " << c.region;
        EXPECT_EQ(region, c.regionAfter) << "region " << c.region;
    }
}

// Sweeps 4^4 sizes times 3 regions times 2 keep flags, 1536 calls in all, including zero sizes. No
// output may be inverted, and left and top must stay even with a width that is a multiple of 4.
TEST(VideoPlacementTest, ComputeVideoRectsDegenerateSizesStayWellFormed)
{
    const LONG sizes[] = {0, 1, 2, 1000};
    const RECT regions[] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1000, 1000}};
    for (LONG sw : sizes)
        for (LONG sh : sizes)
            for (LONG dw : sizes)
                for (LONG dh : sizes)
                    for (const RECT& r : regions)
                        for (BOOL keep : {FALSE, TRUE}) {
                            RECT dst{0, 0, 0, 0};
                            RECT src{0, 0, 0, 0};
                            RECT region = r;
                            // Flip and fold are both on so that their paths also meet zero and
                            // one-pixel sizes.
                            ComputeVideoRects(&dst, &src, &region, sw, sh, dw, dh, keep, TRUE, TRUE);
                            for (const RECT& out : {dst, src, region}) {
                                EXPECT_LE(out.left, out.right)
                                    << sw << "x" << sh << " in " << dw << "x" << dh;
                                EXPECT_LE(out.top, out.bottom)
                                    << sw << "x" << sh << " in " << dw << "x" << dh;
                                EXPECT_EQ(out.left % 2, 0);
                                EXPECT_EQ(out.top % 2, 0);
                                EXPECT_EQ((out.right - out.left) % 4, 0);
                            }
                        }
}

// As the cases show, left and top are raised to even and right and bottom lowered to even, then
// left moves right until the width is a multiple of 4. For example, {0, 0, 10, 10} has width 10,
// so left becomes 2 and the width 8.
TEST(VideoPlacementTest, AlignRectEven)
{
    struct Case {
        RECT in, out;
    };
    const Case cases[] = {
        {{1, 1, 11, 9}, {2, 2, 10, 8}},
        {{0, 0, 10, 10}, {2, 0, 10, 10}},
        {{0, 0, 8, 6}, {0, 0, 8, 6}},
        {{0, 0, 1, 1}, {0, 0, 0, 0}},
        {{1, 1, 2, 2}, {2, 2, 2, 2}},
        {{0, 0, 2, 2}, {2, 0, 2, 2}},
        // Would end up inverted (left 4, right 0): emptied instead.
        {{1, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        AlignRectEven(&r);
        EXPECT_EQ(r, c.out) << "from " << c.in;
    }
    // A null rectangle must be accepted without a crash.
    AlignRectEven(nullptr);
}

// Rows are mirrored within the height, top' = height - bottom, so 10..30 in 100 becomes 70..90.
// The results are kept within 0..height, as the second and fourth cases show.
TEST(VideoPlacementTest, FlipRectVertically)
{
    struct Case {
        RECT in;
        LONG height;
        RECT out;
    };
    const Case cases[] = {
        {{0, 10, 5, 30}, 100, {0, 70, 5, 90}},
        {{0, -10, 5, 120}, 100, {0, 0, 5, 100}},
        {{3, 0, 5, 100}, 100, {3, 0, 5, 100}},
        {{3, 0, 5, 10}, 0, {3, 0, 5, 0}},
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        FlipRectVertically(&r, c.height);
        EXPECT_EQ(r, c.out) << "from " << c.in << " height " << c.height;
    }
}

// The rectangle shrinks to the source aspect and is centred. In the pillarbox case the width is
// 480 * 352 / 288 = 586, and the margin (640 - 586) / 2 = 27 gives 27..613. A zero source size
// collapses the width at the centre.
TEST(VideoPlacementTest, FitRectToAspect)
{
    struct Case {
        RECT in;
        LONG sw, sh;
        RECT out;
    };
    const Case cases[] = {
        {{0, 0, 640, 480}, 352, 288, {27, 0, 613, 480}},  // pillarbox
        {{0, 0, 640, 480}, 704, 240, {0, 22, 640, 458}},  // field picture counts double height
        {{0, 0, 640, 480}, 960, 288, {0, 48, 640, 432}},  // fitHeight 640*576/960 = 384, top += 48
        {{0, 0, 640, 480}, 720, 240, {0, 133, 640, 346}}, // 720 is not doubled here
        {{10, 10, 110, 60}, 100, 100, {35, 10, 85, 60}},
        {{0, 0, 100, 100}, 1, 1000, {49, 0, 50, 100}}, // kept one pixel wide
        {{0, 0, 100, 100}, 1000, 1, {0, 49, 100, 50}}, // kept one pixel high
        {{0, 0, 640, 480}, 0, 0, {320, 0, 320, 480}},
        {{0, 0, 0, 0}, 352, 288, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        FitRectToAspect(&r, c.sw, c.sh);
        EXPECT_EQ(r, c.out) << "from " << c.in << " for " << c.sw << "x" << c.sh;
    }
}

// A 3x2 bottom-up 24-bit picture with tightly packed rows (9 bytes): bottom row red, top row blue.
struct RgbPicture {
    BITMAPINFOHEADER header{};
    std::vector<BYTE> rows;
    RgbPicture()
    {
        header.biSize = sizeof(BITMAPINFOHEADER);
        header.biWidth = 3;
        header.biHeight = 2;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biCompression = BI_RGB;
        // The first stored row is drawn at the bottom because the height is positive, making this
        // a bottom-up DIB.
        for (int i = 0; i < 3; ++i)
            rows.insert(rows.end(), {0, 0, 255}); // red (B, G, R)
        for (int i = 0; i < 3; ++i)
            rows.insert(rows.end(), {255, 0, 0}); // blue
    }
};

// Draws the 3x2 picture into the destination on an 8x6 white surface. Outside the destination the
// cases expect black borders, or untouched white when borders are off. Flipping swaps which row
// appears at the top.
TEST(VideoPlacementTest, DrawDIBLetterboxedSampledPixels)
{
    // The Qt application is made to exist before any QImage-backed surface is created or painted.
    reelo::test::EnsureQtApp();
    struct Case {
        RECT dst;
        BOOL bordersOff, flip;
        QRgb corner, top, bottom;
    };
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255), red = qRgb(255, 0, 0),
               blue = qRgb(0, 0, 255);
    const Case cases[] = {
        {{2, 2, 5, 4}, FALSE, FALSE, black, blue, red},
        {{2, 2, 5, 4}, FALSE, TRUE, black, red, blue},
        {{2, 2, 5, 4}, TRUE, FALSE, white, blue, red},
        // Covering the whole area: no border painted anywhere.
        {{0, 0, 8, 6}, FALSE, FALSE, blue, blue, red},
    };
    for (const Case& c : cases) {
        auto surface = std::make_shared<platform::gdi::ImageSurface>();
        surface->image = QImage(8, 6, QImage::Format_RGB32);
        surface->image.fill(white);
        // The device context draws into the shared surface, so its image can be read back here
        // after the DC is gone.
        HDC dc = platform::gdi::CreateSurfaceDC(surface);
        ASSERT_NE(dc, nullptr);
        RgbPicture picture;
        const RECT src{0, 0, 3, 2};
        EXPECT_GT(DrawDIBLetterboxed(dc, picture.rows.data(), &picture.header, &c.dst, &src, 8, 6,
                                     c.bordersOff, c.flip),
                  0);
        // The local shared_ptr still holds the surface, so the image stays readable after the DC
        // is deleted.
        DeleteDC(dc);
        const QImage& image = surface->image;
        EXPECT_EQ(image.pixel(0, 0), c.corner) << "dst " << c.dst;
        // The first pixel inside the destination must show the picture's top row, and the last
        // pixel its bottom row.
        EXPECT_EQ(image.pixel(c.dst.left, c.dst.top), c.top) << "dst " << c.dst;
        EXPECT_EQ(image.pixel(c.dst.right - 1, c.dst.bottom - 1), c.bottom) << "dst " << c.dst;
        // When the picture spans the full width, no pixel may be black, which shows no border was
        // painted anywhere.
        if (c.dst.right - c.dst.left == 8) {
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < 8; ++x)
                    EXPECT_NE(image.pixel(x, y), black) << x << "," << y;
            }
        }
    }
}

} // namespace
