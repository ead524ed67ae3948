/*
 * Checks the picture helpers (colour conversion, packed layouts, resizing, cropping, mosaic,
 * change detection and temporal blending) against BT.601 formulas written out here or against
 * values worked by hand. Yv12 lays out a planar buffer in luma, V, U order and indexes each plane.
 * Pattern fills it so that neighbouring samples differ, which makes any misplaced read show. The
 * super-sampling test writes the ResizeSuperInter value through CSettingsKey and deletes it
 * afterwards, so the tests that follow see the default again.
 */
#include "decode/picture_utilities.h"

#include "core/settings_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A YV12 picture with simple accessors.
struct Yv12 {
    // Sizes in luma samples; the chroma planes are w/2 by h/2, so the tests use even sizes only.
    int w, h;
    std::vector<BYTE> data;
    // The buffer is luma, then a quarter-size V plane, then a quarter-size U plane; for 8 x 4 that
    // is 32 luma bytes, V at 32..39 and U at 40..47. The defaults give black with neutral chroma.
    Yv12(int width, int height, BYTE y = 16, BYTE v = 128, BYTE u = 128)
        : w(width), h(height), data(static_cast<size_t>(width) * height * 3 / 2)
    {
        std::fill(data.begin(), data.begin() + w * h, y);
        std::fill(data.begin() + w * h, data.begin() + w * h * 5 / 4, v);
        std::fill(data.begin() + w * h * 5 / 4, data.end(), u);
    }
    BYTE& Y(int x, int y) { return data[static_cast<size_t>(y) * w + x]; }
    // V starts right after the luma plane and U a quarter plane later, both with a row stride of
    // w/2.
    BYTE& V(int x, int y) { return data[static_cast<size_t>(w) * h + static_cast<size_t>(y) * (w / 2) + x]; }
    BYTE& U(int x, int y)
    {
        return data[static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(y) * (w / 2) + x];
    }
};

// Rounds to the nearest integer after clamping, so out-of-range results saturate at 0 or 255
// instead of wrapping.
int Clamp255(double v)
{
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// ITU-R BT.601, studio range, written out independently of the code under test.
void ReferenceYuvToBgr(int y, int u, int v, int bgr[3])
{
    // For y 235 and neutral chroma, c is 1.164 * 219, about 254.9, so all three channels come out
    // 255.
    const double c = 1.164 * (y - 16);
    bgr[2] = Clamp255(c + 1.596 * (v - 128));
    bgr[1] = Clamp255(c - 0.813 * (v - 128) - 0.391 * (u - 128));
    bgr[0] = Clamp255(c + 2.018 * (u - 128));
}

void ReferenceBgrToYuv(int b, int g, int r, int yuv[3])
{
    // For grey 128, 128, 128 the weights sum to 0.859, giving Y 126, and the chroma weights cancel
    // to give 128.
    yuv[0] = Clamp255(0.257 * r + 0.504 * g + 0.098 * b + 16);
    yuv[1] = Clamp255(-0.148 * r - 0.291 * g + 0.439 * b + 128);
    yuv[2] = Clamp255(0.439 * r - 0.368 * g - 0.071 * b + 128);
}

Yv12 Pattern(int w, int h)
{
    Yv12 p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Luma runs over 16..235 and chroma over 40..215, inside studio range, so clamping
            // never hides an error.
            p.Y(x, y) = static_cast<BYTE>(16 + (x * 37 + y * 11) % 220);
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            p.U(x, y) = static_cast<BYTE>(40 + (x * 23 + y * 7) % 176);
            p.V(x, y) = static_cast<BYTE>(40 + (x * 5 + y * 31) % 176);
        }
    }
    return p;
}

// Each output pixel takes the chroma of its 2 x 2 block (x/2, y/2), and each channel must be
// within 2 levels of the reference.
TEST(PictureUtilitiesTest, YuvToBgrMatchesBt601InBothRowOrders)
{
    const int w = 16, h = 8;
    Yv12 p = Pattern(w, h);
    for (BOOL flip : {FALSE, TRUE}) {
        SCOPED_TRACE(flip);
        std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
        ConvertYUV420ToBGR24(w, h, p.data.data(), bgr.data(), flip);
        for (int y = 0; y < h; ++y) {
            // With flip the bottom picture row is the first row of the result.
            const int outRow = flip ? h - 1 - y : y;
            for (int x = 0; x < w; ++x) {
                int expected[3];
                ReferenceYuvToBgr(p.Y(x, y), p.U(x / 2, y / 2), p.V(x / 2, y / 2), expected);
                for (int c = 0; c < 3; ++c) {
                    // Output is packed blue, green, red, so channel 0 is compared with
                    // expected[0], the blue value.
                    ASSERT_NEAR(bgr[static_cast<size_t>(outRow) * w * 3 + x * 3 + c], expected[c], 2)
                        << "pixel " << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

// White luma 235 converts to about 255. The two padding bytes per row start as 0x5A and must come
// back as 0, so the converter writes zeros into the padding.
TEST(PictureUtilitiesTest, YuvToBgrPadsRowsToTheGivenStride)
{
    const int w = 6, h = 4, stride = 20; // 18 bytes of pixels, 2 of padding
    Yv12 p(w, h, 235, 128, 128);
    std::vector<BYTE> bgr(static_cast<size_t>(stride) * h, 0x5A);
    ConvertYUV420ToBGR24(w, h, p.data.data(), bgr.data(), FALSE, stride);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * 3; ++i) {
            EXPECT_GE(bgr[y * stride + i], 253);
        }
        EXPECT_EQ(bgr[y * stride + 18], 0);
        EXPECT_EQ(bgr[y * stride + 19], 0);
    }
}

TEST(PictureUtilitiesTest, BgrToYuvMatchesBt601AndFlipsPlanes)
{
    // 2 x 2 blocks of one colour, so that averaged chroma equals the block's own.
    const int w = 8, h = 4;
    // Colours are given in blue, green, red order to match the buffer and the argument order of
    // ReferenceBgrToYuv.
    const int colours[4][3] = {{10, 200, 30}, {250, 20, 90}, {128, 128, 128}, {0, 0, 255}};
    std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
    // A colour is picked per 2 x 2 block by (x/2 + y/2) % 4, so every chroma sample covers a
    // single colour.
    auto colourAt = [&](int x, int y) { return colours[(x / 2 + y / 2) % 4]; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                bgr[(y * w + x) * 3 + c] = static_cast<BYTE>(colourAt(x, y)[c]);
            }
        }
    }
    for (BOOL flip : {FALSE, TRUE}) {
        SCOPED_TRACE(flip);
        Yv12 out(w, h);
        ConvertBGR24ToYUV420(w, h, bgr.data(), out.data.data(), flip);
        for (int y = 0; y < h; ++y) {
            // With flip, output row y comes from source row h-1-y, and chroma row pairs reverse
            // along with luma.
            const int srcRow = flip ? h - 1 - y : y;
            for (int x = 0; x < w; ++x) {
                const int* c = colourAt(x, srcRow);
                int expected[3];
                ReferenceBgrToYuv(c[0], c[1], c[2], expected);
                EXPECT_NEAR(out.Y(x, y), expected[0], 2);
                EXPECT_NEAR(out.U(x / 2, y / 2), expected[1], 2);
                EXPECT_NEAR(out.V(x / 2, y / 2), expected[2], 2);
            }
        }
    }
}

TEST(PictureUtilitiesTest, PackedLayoutsRoundTrip)
{
    const int w = 8, h = 4;
    Yv12 p = Pattern(w, h);
    // Four bytes of padding per row check that the YUY2 writer keeps the given row step.
    const int step = w * 2 + 4;
    std::vector<BYTE> yuy2(static_cast<size_t>(step) * h, 0);
    ConvertYUV420ToYUY2(w, h, yuy2.data(), p.data.data(), step);
    std::vector<BYTE> uyvy(static_cast<size_t>(w) * 2 * h, 0);
    ConvertYUV420ToPacked(w, h, uyvy.data(), p.data.data(), w * 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
            // YUY2 order is Y0 U Y1 V; the other layout below comes out as U Y0 V Y1.
            const BYTE* a = &yuy2[y * step + x * 2];
            EXPECT_EQ(a[0], p.Y(x, y));
            EXPECT_EQ(a[1], p.U(x / 2, y / 2));
            EXPECT_EQ(a[2], p.Y(x + 1, y));
            EXPECT_EQ(a[3], p.V(x / 2, y / 2));
            const BYTE* b = &uyvy[(y * w + x) * 2];
            EXPECT_EQ(b[0], p.U(x / 2, y / 2));
            EXPECT_EQ(b[1], p.Y(x, y));
            EXPECT_EQ(b[2], p.V(x / 2, y / 2));
            EXPECT_EQ(b[3], p.Y(x + 1, y));
        }
    }
    // Chroma is the same on both rows of a pair, so each way back is exact.
    Yv12 back1(w, h), back2(w, h);
    std::vector<BYTE> tight(static_cast<size_t>(w) * 2 * h);
    for (int y = 0; y < h; ++y) {
        // ConvertYUY2ToYUV420 takes no stride, so the padded rows are copied into a tight buffer
        // first.
        std::copy_n(&yuy2[y * step], w * 2, &tight[y * w * 2]);
    }
    ConvertYUY2ToYUV420(w, h, tight.data(), back1.data.data());
    ConvertPackedToYUV420(w, h, uyvy.data(), back2.data.data());
    EXPECT_EQ(back1.data, p.data);
    EXPECT_EQ(back2.data, p.data);
}

// Row 1 carries U 200 and V 220, yet the output chroma is row 0's 10 and 20, where averaging would
// give 105 and 120.
TEST(PictureUtilitiesTest, Yuy2ToYuvDropsOddRowChroma)
{
    const int w = 4, h = 2;
    // Row 0: U 10, V 20; row 1: U 200, V 220.
    std::vector<BYTE> yuy2 = {1, 10, 2, 20, 3, 10, 4, 20, 5, 200, 6, 220, 7, 200, 8, 220};
    Yv12 out(w, h);
    ConvertYUY2ToYUV420(w, h, yuy2.data(), out.data.data());
    EXPECT_EQ(out.Y(3, 1), 8);
    EXPECT_EQ(out.U(0, 0), 10);
    EXPECT_EQ(out.V(1, 0), 20);
}

TEST(PictureUtilitiesTest, FixedConvertersBlankThePaddedRowsOfCodedHeights)
{
    struct Case {
        int height;
        bool blanked;
    } cases[] = {{128, true}, {368, true}, {608, true}, {120, false}};
    const int w = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        std::vector<BYTE> yvyu(static_cast<size_t>(w) * 2 * c.height);
        // YVYU order puts 60 in V and 50 in U, which the checks of V(0,0) and U(0,0) confirm.
        for (size_t i = 0; i < yvyu.size(); i += 4) { // Y0 V Y1 U
            yvyu[i] = 100;
            yvyu[i + 1] = 60;
            yvyu[i + 2] = 101;
            yvyu[i + 3] = 50;
        }
        Yv12 out(w, c.height);
        ConvertPackedToYUV420Fixed(w, c.height, yvyu.data(), out.data.data(), kPackedYVYU);
        EXPECT_EQ(out.Y(0, 0), 100);
        EXPECT_EQ(out.Y(1, 0), 101);
        EXPECT_EQ(out.V(0, 0), 60);
        EXPECT_EQ(out.U(0, 0), 50);
        // For the blanked heights the last 8 luma rows become 0 and the last 4 chroma rows become
        // 128; row h-9 and chroma row h/2-5 keep their values. Height 120 keeps every row.
        EXPECT_EQ(out.Y(0, c.height - 9), 100);
        EXPECT_EQ(out.Y(1, c.height - 1), c.blanked ? 0 : 101);
        EXPECT_EQ(out.U(0, c.height / 2 - 1), c.blanked ? 128 : 50);
        EXPECT_EQ(out.V(1, c.height / 2 - 4), c.blanked ? 128 : 60);
        EXPECT_EQ(out.V(1, c.height / 2 - 5), 60);

        // All-white input gives luma near 235, and the bottom row reads 0 only where the height is
        // blanked.
        std::vector<BYTE> bgr(static_cast<size_t>(w) * 3 * c.height, 255);
        Yv12 fromBgr(w, c.height);
        ConvertBGR24ToYUV420Fixed(w, c.height, bgr.data(), fromBgr.data.data(), FALSE);
        EXPECT_GE(fromBgr.Y(0, 0), 233);
        EXPECT_EQ(fromBgr.Y(0, c.height - 1) == 0, c.blanked);
    }
}

TEST(PictureUtilitiesTest, ResizeYV12FitFillsMarginsOnlyWhenTheAspectDiffers)
{
    struct Case {
        int newWidth, newHeight;
        int lumaZeroColumns; // left margin expected
        int lumaZeroRows;    // top band expected
    } cases[] = {
        {352, 240, 0, 0}, // same display aspect: the whole picture
        {320, 240, 0, 1}, // 704 x 480 shows wider than 4:3: thin bands above and below
        {640, 240, 1, 0}, // wider: margins left and right
        {320, 480, 0, 1}, // taller: bands above and below
    };
    // Flat colours mean every sample inside the picture must match exactly; margins must come out
    // as luma 0 and chroma 128.
    Yv12 src(704, 480, 200, 90, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newWidth * 10000 + c.newHeight);
        // Prefilled with 7, so any sample the resize left untouched would show up.
        Yv12 dst(c.newWidth, c.newHeight, 7, 7, 7);
        // The first flag turns fit on (the second call passes FALSE) and the last one swaps
        // chroma, as the swap test shows.
        ASSERT_TRUE(ResizeYV12(src.data.data(), 704, 480, dst.data.data(), c.newWidth, c.newHeight, TRUE,
                               TRUE, FALSE));
        EXPECT_EQ(dst.Y(c.newWidth / 2, c.newHeight / 2), 200);
        EXPECT_EQ(dst.V(c.newWidth / 4, c.newHeight / 4), 90);
        EXPECT_EQ(dst.U(c.newWidth / 4, c.newHeight / 4), 60);
        EXPECT_EQ(dst.Y(0, 0), (c.lumaZeroColumns || c.lumaZeroRows) ? 0 : 200);
        EXPECT_EQ(dst.Y(c.newWidth - 1, c.newHeight - 1), (c.lumaZeroColumns || c.lumaZeroRows) ? 0 : 200);
        EXPECT_EQ(dst.V(0, 0), (c.lumaZeroColumns || c.lumaZeroRows) ? 128 : 90);
        if (c.lumaZeroColumns) {
            EXPECT_EQ(dst.Y(c.newWidth / 2, 0), 200); // full height in the middle columns
        }
        if (c.lumaZeroRows) {
            EXPECT_EQ(dst.Y(0, c.newHeight / 2), 200); // full width in the middle rows
        }
        // Without fit the whole new size is covered.
        Yv12 whole(c.newWidth, c.newHeight, 7, 7, 7);
        ASSERT_TRUE(ResizeYV12(src.data.data(), 704, 480, whole.data.data(), c.newWidth, c.newHeight, FALSE,
                               TRUE, FALSE));
        EXPECT_EQ(whole.Y(0, 0), 200);
        EXPECT_EQ(whole.U(c.newWidth / 2 - 1, c.newHeight / 2 - 1), 60);
    }
}

TEST(PictureUtilitiesTest, ResizeYV12SwapsChromaAndCopiesSameSize)
{
    Yv12 src = Pattern(16, 8);
    Yv12 same(16, 8);
    // At the same size the result is an exact copy; the last TRUE below swaps the U and V planes,
    // and a new width of 0 makes the resize fail.
    ASSERT_TRUE(ResizeYV12(src.data.data(), 16, 8, same.data.data(), 16, 8, TRUE, TRUE, FALSE));
    EXPECT_EQ(same.data, src.data);
    Yv12 swapped(16, 8);
    ASSERT_TRUE(ResizeYV12(src.data.data(), 16, 8, swapped.data.data(), 16, 8, FALSE, TRUE, TRUE));
    EXPECT_EQ(swapped.U(3, 2), src.V(3, 2));
    EXPECT_EQ(swapped.V(3, 2), src.U(3, 2));
    EXPECT_FALSE(ResizeYV12(src.data.data(), 16, 8, swapped.data.data(), 0, 8, FALSE, TRUE, FALSE));
}

// Rows alternating 0 and 255, halved in height: nearest neighbour keeps only 0s or only 255s per
// row, super-sampling averages each pair to about 128.
bool HalvingAverages(int rows)
{
    const int width = 4;
    std::vector<BYTE> plane(static_cast<size_t>(width) * rows);
    for (int y = 0; y < rows; ++y) {
        std::fill_n(&plane[static_cast<size_t>(y) * width], width, y % 2 ? 255 : 0);
    }
    const int newRows = rows / 2;
    std::vector<BYTE> out(static_cast<size_t>(width) * newRows);
    // Plane 0 is luma, and each side passes width, height and stride. All outputs between 100 and
    // 155 means each pair of rows was averaged.
    EXPECT_TRUE(ResizePlane(0, plane.data(), width, rows, width, out.data(), width, newRows, width));
    return std::all_of(out.begin(), out.end(), [](BYTE v) { return v > 100 && v < 155; });
}

TEST(PictureUtilitiesTest, ResizePlaneSuperSamplesTallPlanesUnlessTheSettingIsOff)
{
    CSettingsKey key(0);
    struct Case {
        int rows;
        int setting; // -1: value absent (default 1)
        bool super;
    } cases[] = {{3000, -1, true}, {3000, 1, true},   {3000, 0, false},
                 {2500, -1, true}, {2499, -1, false}, {2499, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows * 10 + c.setting);
        if (c.setting < 0) {
            key.DeleteValue("ResizeSuperInter");
        } else {
            ASSERT_EQ(key.WriteDWord("ResizeSuperInter", static_cast<DWORD>(c.setting)), 0);
        }
        EXPECT_EQ(ResizePlaneUsesSuperSampling(c.rows), c.super);
        // Checks the predicate and the actual output against each other, so the two cannot drift
        // apart.
        EXPECT_EQ(HalvingAverages(c.rows), c.super);
    }
    key.DeleteValue("ResizeSuperInter");
}

TEST(PictureUtilitiesTest, ResizePlaneHalvesChromaSizes)
{
    // Chroma plane of a 8 x 4 picture (4 x 2) into the chroma plane of a 4 x 2 picture (2 x 1).
    std::vector<BYTE> chroma = {10, 10, 20, 20, 10, 10, 20, 20};
    std::vector<BYTE> out(2, 0);
    // For plane 1 the sizes passed are luma sizes and the plane is half of each, 4 x 2 into 2 x 1.
    // Columns hold 10, 10 and 20, 20, so the result is 10, 20 whether sampled or averaged.
    ASSERT_TRUE(ResizePlane(1, chroma.data(), 8, 4, 8, out.data(), 4, 2, 4));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    // A luma width of 1 leaves no chroma column, so the call fails.
    EXPECT_FALSE(ResizePlane(1, chroma.data(), 1, 4, 1, out.data(), 4, 2, 4));
}

TEST(PictureUtilitiesTest, CropResizeCopiesTheRectangleOfEachPlane)
{
    Yv12 src = Pattern(16, 8);
    Yv12 dst(8, 4);
    const RECT r{4, 2, 12, 6};
    // An 8 x 4 rectangle into 8 x 4 is a plain copy. The chroma rectangle is halved to (2, 1)-(6,
    // 3), so destination V(1,1) is source V(3,2).
    ASSERT_TRUE(CropResizeYV12(src.data.data(), 16, 8, &r, dst.data.data(), 8, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(dst.Y(x, y), src.Y(x + 4, y + 2));
        }
    }
    EXPECT_EQ(dst.V(1, 1), src.V(3, 2));
    EXPECT_EQ(dst.U(3, 0), src.U(5, 1));
    const RECT outside{20, 20, 30, 30};
    EXPECT_FALSE(CropResizeYV12(src.data.data(), 16, 8, &outside, dst.data.data(), 8, 4));
}

TEST(PictureUtilitiesTest, ResizeYV12PlanesDrawsIntoAnAreaOnly)
{
    Yv12 src(8, 8, 200, 70, 60);
    Yv12 dst(32, 16, 1, 2, 3);
    // The arguments are the source size, the area size (16 x 8), its top-left corner (8, 4) and
    // the destination size; Y(23,11) is the area's last sample and Y(24,11) lies just outside it.
    ASSERT_TRUE(ResizeYV12Planes(src.data.data(), 8, 8, dst.data.data(), 16, 8, 8, 4, 32, 16, TRUE));
    EXPECT_EQ(dst.Y(8, 4), 200);
    EXPECT_EQ(dst.Y(23, 11), 200);
    EXPECT_EQ(dst.Y(7, 4), 1);
    EXPECT_EQ(dst.Y(24, 11), 1);
    EXPECT_EQ(dst.Y(8, 12), 1);
    EXPECT_EQ(dst.V(4, 2), 70);
    EXPECT_EQ(dst.U(11, 5), 60);
    // The chroma area starts at (4, 2) and is 8 x 4 in size, so column 12 lies beyond it.
    EXPECT_EQ(dst.U(12, 5), 3);
    Yv12 lumaOnly(32, 16, 1, 2, 3);
    ASSERT_TRUE(ResizeYV12Planes(src.data.data(), 8, 8, lumaOnly.data.data(), 16, 8, 8, 4, 32, 16, FALSE));
    EXPECT_EQ(lumaOnly.V(4, 2), 2);
    // An area reaching outside the destination draws nothing.
    EXPECT_FALSE(ResizeYV12Planes(src.data.data(), 8, 8, lumaOnly.data.data(), 16, 8, 20, 4, 32, 16, TRUE));
}

TEST(PictureUtilitiesTest, MosaicTakesEachBlocksTopLeftPixelWithinTheClampedRectangle)
{
    const int w = 64, h = 48;
    Yv12 p = Pattern(w, h);
    const Yv12 before = p;
    // Clamped to (40, 0, 64, 30): blocks of columns 40..63 (24 wide) and rows 0..23, 24..29.
    ApplyMosaic(p.data.data(), w, h, RECT{40, -10, 100, 30});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            BYTE expected = before.data[static_cast<size_t>(y) * w + x];
            if (x >= 40 && y < 30) {
                const int top = y < 24 ? 0 : 24;
                expected = before.data[static_cast<size_t>(top) * w + 40];
            }
            ASSERT_EQ(p.Y(x, y), expected) << x << "," << y;
        }
    }
    // Chroma: rectangle (20, 0, 32, 15), 12 x 12 blocks.
    EXPECT_EQ(p.U(31, 11), before.data[static_cast<size_t>(w) * h * 5 / 4 + 20]);
    EXPECT_EQ(p.V(25, 14), before.data[static_cast<size_t>(w) * h + 12 * 32 + 20]);
    // Column 19 is left of the chroma rectangle and stays unchanged.
    EXPECT_EQ(p.U(19, 5), before.data[static_cast<size_t>(w) * h * 5 / 4 + 5 * 32 + 19]);

    // A block one column wide (and a band one row high) stays as it was.
    Yv12 q = Pattern(w, h);
    const Yv12 qBefore = q;
    // Columns and rows 0..23 form one block, while column 24 and row 24 are one sample wide and
    // stay unchanged.
    ApplyMosaic(q.data.data(), w, h, RECT{0, 0, 25, 25});
    EXPECT_EQ(q.Y(24, 3), qBefore.data[3 * w + 24]);
    EXPECT_EQ(q.Y(3, 24), qBefore.data[24 * w + 3]);
    EXPECT_EQ(q.Y(23, 23), qBefore.data[0]);
}

TEST(PictureUtilitiesTest, BlockChangeHelpersFlagTheChangedBlocks)
{
    std::vector<BYTE> a(64, 100), b(64, 100);
    b[17] = 110; // block 1 of 16-byte blocks, difference 10
    b[63] = 101;
    std::vector<BYTE> flags(4, 9);
    // The 10-level change at byte 17 beats the threshold of 5 while the 1-level change at byte 63
    // does not. With a threshold of 0 both blocks count, and the result is the number of blocks
    // that changed.
    EXPECT_EQ(DetectByteChange(a.data(), b.data(), 64, 16, 0x105, flags.data()), 1); // threshold low byte 5
    EXPECT_EQ(flags, (std::vector<BYTE>{0, 1, 0, 0}));
    EXPECT_EQ(DetectByteChange(a.data(), b.data(), 64, 16, 0, flags.data()), 2);

    std::vector<BYTE> mask(64), plane(64, 7);
    // Only differences over 12 are marked 0xFF: the changes of 10 and 1 leave the mask empty, and
    // 113 against 100 marks byte 5. The second output gets the same mask.
    BuildChangeMask(a.data(), b.data(), 64, 0, mask.data(), plane.data()); // over 12
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), 64);
    b[5] = 113;
    BuildChangeMask(a.data(), b.data(), 64, 0, mask.data(), plane.data());
    EXPECT_EQ(mask[5], 0xFF);
    EXPECT_EQ(plane, mask);

    // A 32 x 16 plane: a 4 x 4 block of the second macroblock changed by 8 per pixel -> SAD 128 / 16 = 8.
    std::vector<BYTE> cur(32 * 16, 50), ref(32 * 16, 50);
    for (int y = 4; y < 8; ++y) {
        for (int x = 20; x < 24; ++x) {
            cur[y * 32 + x] = 58;
        }
    }
    std::vector<BYTE> mbFlags(2);
    // Arguments are current, reference, width, height, stride and threshold, with one flag per 16
    // x 16 macroblock. An average of 8 passes threshold 8 but not 9.
    EXPECT_EQ(DetectBlockSad(cur.data(), ref.data(), 32, 16, 32, 8, mbFlags.data()), 1);
    EXPECT_EQ(mbFlags, (std::vector<BYTE>{0, 1}));
    EXPECT_EQ(DetectBlockSad(cur.data(), ref.data(), 32, 16, 32, 9, mbFlags.data()), 0);

    std::vector<BYTE> averages(32);
    const int list[2] = {1, 5};
    // Each listed macroblock yields 16 averages of 4 x 4 blocks in list order; macroblock 5 lies
    // outside this two-macroblock plane and yields zeros at averages[16] onward.
    AverageBlocks4x4(cur.data(), 32, 16, 32, list, 2, averages.data());
    EXPECT_EQ(averages[5], 58); // block row 1, column 1 of macroblock 1
    EXPECT_EQ(averages[0], 50);
    EXPECT_EQ(averages[16], 0); // outside the plane

    // Each macroblock has 384 coefficients, six blocks of 64. Only the four luma blocks and the 4
    // x 4 low-frequency corner (16 limits) count, and a difference of 5 against a limit of 5 flags
    // macroblock 1.
    std::vector<int16_t> coefficients(384 * 2, 0), reference(384 * 2, 0);
    int16_t limits[16];
    std::fill_n(limits, 16, int16_t{5});
    coefficients[384 + 64 * 3 + 8 * 3 + 3] = 5; // macroblock 1, luma block 3, (3, 3)
    coefficients[64 * 4 + 0] = 100;             // macroblock 0, a chroma block: ignored
    coefficients[64 * 0 + 4] = 100;             // macroblock 0, (0, 4): not low-frequency
    std::vector<BYTE> coefficientFlags(2);
    EXPECT_EQ(
        DetectCoefficientChange(coefficients.data(), reference.data(), 2, limits, coefficientFlags.data()),
        1);
    EXPECT_EQ(coefficientFlags, (std::vector<BYTE>{0, 1}));

    const int16_t pairs[] = {1, 2, 3, 4}, pairsRef[] = {1, 2, 3, 9};
    std::vector<BYTE> recordFlags(2);
    // In pair records, the second pair differs by 5, which reaches threshold 5; in the single quad
    // record the same 5 stays under threshold 6.
    EXPECT_EQ(DetectPairChange(pairs, pairsRef, 2, 5, recordFlags.data()), 1);
    EXPECT_EQ(DetectQuadChange(pairs, pairsRef, 1, 6, recordFlags.data()), 0);

    BYTE q[3] = {1, 9, 5};
    const BYTE p[3] = {4, 2, 5};
    // Keeps the larger byte of each pair in the first array.
    MaxBytes(q, p, 3);
    EXPECT_EQ(q[0], 4);
    EXPECT_EQ(q[1], 9);
}

TEST(PictureUtilitiesTest, MaskedChangeLooksOnlyWhereTheMaskExceeds80)
{
    const int w = 8, h = 8;
    // The bordered buffer reaches past the offset of row h. Pixels at (1,1) and (6,6) fall in 4 x
    // 4 blocks 0 and 3.
    std::vector<BYTE> bordered(BorderedFrameOffset(w, 0, h) + 64, 0);
    bordered[BorderedFrameOffset(w, 1, 1)] = 0xFF; // block 0
    bordered[BorderedFrameOffset(w, 6, 6)] = 0xFF; // block 3
    std::vector<BYTE> mask(static_cast<size_t>(w) * h, 80);
    // Only (6,6) has a mask above 80, so block 0's change is ignored and only block 3 is flagged.
    mask[6 * w + 6] = 81;
    std::vector<BYTE> flags(4);
    EXPECT_EQ(DetectMaskedChange(bordered.data(), mask.data(), w, h, 4, flags.data()), 1);
    EXPECT_EQ(flags, (std::vector<BYTE>{0, 0, 0, 1}));
}

TEST(PictureUtilitiesTest, TemporalBlendTakesBothThresholds)
{
    BYTE current[4] = {100, 100, 100, 100};
    BYTE previous[4] = {102, 110, 150, 100};
    // Differences within 4 average the two, within 20 weight current three to one with rounding,
    // and larger ones keep current. The result is written back into previous too.
    BlendTemporal(current, previous, 2, 1, 4, 4, 20);
    EXPECT_EQ(current[0], 101); // within 4: mean
    EXPECT_EQ(current[1], 103); // within 20: (300 + 110 + 2) / 4
    EXPECT_EQ(current[2], 100); // above: current
    EXPECT_EQ(previous[1], 103);

    BYTE c2[4] = {1, 2, 3, 4};
    BYTE p2[4] = {9, 9, 9, 9};
    // With threshold 0 the current value is copied into previous, so p2[3] becomes 4.
    FilterTemporal(c2, p2, 2, 1, 4, 0);
    EXPECT_EQ(p2[3], 4);
}

} // namespace
