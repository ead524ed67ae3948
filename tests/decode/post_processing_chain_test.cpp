/*
 * Tests of CPostProcessingChain that feed it synthetic decoder pictures in YV12 and check the
 * output picture and header after each kind of step. The steps covered are quadrant crops, scaling
 * by pixel budget or output size, field doubling, brightness and contrast, motion zones, the wide
 * split, digital PTZ, face masking and BGR output. Yv12Picture builds planar data (luma, then V,
 * then U, each chroma plane a quarter of the luma) and hands it to ProcessFrame. Out reads the
 * chain's buffer with the same layout, sized from the output header. Every test sets its options
 * before a run, and reads the output only after a run that returned TRUE, since a run that changes
 * nothing leaves GetOutput null.
 */
#include "decode/post_processing_chain.h"

#include "decode/digital_ptz_settings.h"
#include "decode/digital_ptz_view.h"
#include "decode/motion_zone_painter.h"
#include "decode/picture_utilities.h"
#include "tests/support/test_pictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A decoder picture: YV12 with a header as the decoders hand it out.
struct Yv12Picture {
    BITMAPINFOHEADER header;
    std::vector<BYTE> data;
    Yv12Picture(int w, int h) : header(reelo::test::Yv12BitmapHeader(w, h))
    {
        // The buffer size comes from the header's biSizeImage, so the three planes must fit in it.
        // For even sizes that is w*h*3/2.
        data.resize(header.biSizeImage);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Luma values run from 1 to 250 and are never 0, so the black luma borders the
                // chain draws cannot be mistaken for picture content. The x and y terms make
                // neighbouring samples differ, so an offset cut shows up.
                Y(x, y) = static_cast<BYTE>(1 + (x * 7 + y * 13) % 250);
            }
        }
        // The chroma planes are half width and half height by integer division, matching the W()/2
        // stride the accessors use.
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) {
                V(x, y) = static_cast<BYTE>(1 + (x * 3 + y * 5) % 250);
                U(x, y) = static_cast<BYTE>(1 + (x * 11 + y * 2) % 250);
            }
        }
    }
    int W() const { return header.biWidth; }
    int H() const { return header.biHeight; }
    BYTE& Y(int x, int y) { return data[static_cast<size_t>(y) * W() + x]; }
    BYTE& V(int x, int y)
    {
        // V starts right after the luma plane, at W*H, with rows W/2 bytes long and no padding.
        return data[static_cast<size_t>(W()) * H() + static_cast<size_t>(y) * (W() / 2) + x];
    }
    BYTE& U(int x, int y)
    {
        // U follows V. W*H*5/4 is W*H plus one quarter plane: for 704x480 luma is 337920 bytes and
        // U begins at 422400.
        return data[static_cast<size_t>(W()) * H() * 5 / 4 + static_cast<size_t>(y) * (W() / 2) + x];
    }
    // data.data() of a const vector is a const pointer, so the decoder's picture is passed
    // read-only. Codec 5 and a non-source frame are the defaults most tests use.
    BOOL Run(CPostProcessingChain& chain, int codec = 5, BOOL fromSource = FALSE) const
    {
        return chain.ProcessFrame(&header, data.data(), codec, fromSource);
    }
};

// Accessors on the chain's YV12 output.
struct Out {
    const BYTE* p;
    int w, h;
    // Width and height come from the output header, not the input, so the accessors follow
    // whatever size the chain produced.
    explicit Out(const CPostProcessingChain& chain)
        : p(chain.GetOutput()), w(chain.GetOutputHeader().biWidth), h(chain.GetOutputHeader().biHeight)
    {
    }
    BYTE Y(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
    BYTE V(int x, int y) const
    {
        return p[static_cast<size_t>(w) * h + static_cast<size_t>(y) * (w / 2) + x];
    }
    BYTE U(int x, int y) const
    {
        return p[static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(y) * (w / 2) + x];
    }
};

// With no step switched on, the run reports FALSE for every codec tried. The output header still
// mirrors the input size.
TEST(PostProcessingChainTest, NoStepLeavesTheDecodersPicture)
{
    CPostProcessingChain chain;
    Yv12Picture pic(64, 48);
    chain.SetQuadrant(2); // ignored for codecs other than 2 and 10
    for (int codec : {0, 5, 11}) {
        EXPECT_FALSE(pic.Run(chain, codec));
        EXPECT_EQ(chain.GetOutput(), nullptr);
        EXPECT_EQ(chain.GetOutputHeader().biWidth, 64);
        EXPECT_EQ(chain.GetOutputHeader().biSizeImage, pic.header.biSizeImage);
    }
    // A run that acted, then one that did not, frees the buffer again.
    chain.SetImageAdjustEnabled(1);
    // Image adjust alone is enough for a run to act and allocate an output buffer.
    EXPECT_TRUE(pic.Run(chain));
    EXPECT_NE(chain.GetOutput(), nullptr);
    chain.SetImageAdjustEnabled(0);
    EXPECT_FALSE(pic.Run(chain));
    EXPECT_EQ(chain.GetOutput(), nullptr);
    // A null header is refused.
    EXPECT_FALSE(chain.ProcessFrame(nullptr, pic.data.data(), 5, FALSE));
}

// Codec 2 honours the quadrant. Quadrant 3 of 704x480 gives 352x240 with two black luma rows and
// columns on each edge.
TEST(PostProcessingChainTest, QuadrantThreeOfAnMpegPictureHasBordersAndItsOrigin)
{
    Yv12Picture pic(704, 480);
    CPostProcessingChain chain;
    chain.SetQuadrant(3);
    ASSERT_TRUE(pic.Run(chain, 2));
    Out out(chain);
    ASSERT_EQ(out.w, 352);
    ASSERT_EQ(out.h, 240);
    // 704*480*3/2 = 506880 bytes in, 126720 = 352*240*3/2 out, one quarter.
    EXPECT_EQ(chain.GetOutputHeader().biSizeImage, pic.header.biSizeImage / 4);
    for (int x = 0; x < 352; ++x) {
        for (int row : {0, 1, 238, 239}) {
            ASSERT_EQ(out.Y(x, row), 0) << x << "," << row;
        }
    }
    for (int y = 0; y < 240; ++y) {
        for (int column : {0, 1, 350, 351}) {
            ASSERT_EQ(out.Y(column, y), 0) << column << "," << y;
        }
    }
    for (int y = 2; y < 238; y += 7) {
        for (int x = 2; x < 350; x += 5) {
            // Output (2, 2) holds source (350, 238). The cut starts two samples before the
            // picture's centre, and that distance equals the border width.
            ASSERT_EQ(out.Y(x, y), pic.Y(350 + x - 2, 238 + y - 2));
        }
    }
    // Chroma: origin (175, 119) at (1, 1), border 128 of one column and row.
    EXPECT_EQ(out.V(1, 1), pic.V(175, 119));
    EXPECT_EQ(out.U(1, 1), pic.U(175, 119));
    // Interior chroma ends at (174, 118), which holds source (348, 236). Column 175 and row 119
    // are the 128 border.
    EXPECT_EQ(out.U(174, 118), pic.U(175 + 173, 119 + 117));
    EXPECT_EQ(out.V(0, 5), 128);
    EXPECT_EQ(out.U(175, 5), 128);
    EXPECT_EQ(out.V(5, 119), 128);
}

// Codec 10 places each quadrant at its own source origin (the luma and chroma columns of the
// table). The border is wider than for codec 2.
TEST(PostProcessingChainTest, QuadrantOriginsOfTheTiledCodec)
{
    Yv12Picture pic(704, 480);
    struct Case {
        int quadrant;
        int lumaX, lumaY, chromaX, chromaY;
    } cases[] = {
        {0, 20, 4, 8, 2},
        {1, 354, 4, 177, 2},
        {2, 20, 240, 8, 120},
        {3, 354, 240, 177, 120},
    };
    // A fresh chain for each case keeps one quadrant's state out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quadrant);
        CPostProcessingChain chain;
        chain.SetQuadrant(c.quadrant);
        ASSERT_TRUE(pic.Run(chain, 10));
        Out out(chain);
        ASSERT_EQ(out.w, 352);
        // Luma border 10 columns, 2 rows; chroma 5 columns, 1 row.
        EXPECT_EQ(out.Y(10, 2), pic.Y(c.lumaX, c.lumaY));
        // The last interior luma sample, at (341, 237), is the origin plus (331, 235). Column 342
        // is already border.
        EXPECT_EQ(out.Y(341, 237), pic.Y(c.lumaX + 331, c.lumaY + 235));
        EXPECT_EQ(out.Y(9, 2), 0);
        EXPECT_EQ(out.Y(342, 2), 0);
        EXPECT_EQ(out.V(5, 1), pic.V(c.chromaX, c.chromaY));
        EXPECT_EQ(out.U(5, 1), pic.U(c.chromaX, c.chromaY));
        EXPECT_EQ(out.U(4, 1), 128);
        EXPECT_EQ(out.U(171, 1), 128);
    }
}

// A 16x8 picture is too small for a quadrant cut, so neither tiled codec acts on it.
TEST(PostProcessingChainTest, QuadrantOfATinyPictureIsLeftWhole)
{
    Yv12Picture pic(16, 8);
    CPostProcessingChain chain;
    chain.SetQuadrant(0);
    EXPECT_FALSE(pic.Run(chain, 10));
    EXPECT_FALSE(pic.Run(chain, 2));
}

TEST(PostProcessingChainTest, ScalingByPixelBudgetAndOutputSize)
{
    struct Case {
        int w, h;
        DWORD budget;
        int outW, outH; // output size setting
        int expectW, expectH;
    } cases[] = {
        {704, 480, 76032, 0, 0, 320, 224},
        {704, 240, 76032, 0, 0, 320, 224},  // one field: s' = sqrt(s*s/2) on half the width
        {704, 480, 300000, 0, 0, 704, 480}, // ratio below 1.5: unchanged
        {704, 480, 0, 352, 240, 352, 240},
        {704, 480, 0, 640, 240, 640, 240}, // fitted with margins
        {4096, 32, 100, 0, 0, 816, 16},    // thin picture: never rounded to nothing
    };
    for (const Case& c : cases) {
        // w*10000+h packs both sizes into one traced number, for example 7040480.
        SCOPED_TRACE(c.w * 10000 + c.h);
        Yv12Picture pic(c.w, c.h);
        CPostProcessingChain chain;
        chain.SetMaxOutputPixels(c.budget);
        chain.SetOutputSize(c.outW, c.outH);
        const BOOL acted = pic.Run(chain);
        // A run counts as having acted only when the size changes, so the 300000 budget case, left
        // at 704x480, returns FALSE.
        EXPECT_EQ(acted, c.expectW != c.w || c.expectH != c.h);
        EXPECT_EQ(chain.GetOutputHeader().biWidth, c.expectW);
        EXPECT_EQ(chain.GetOutputHeader().biHeight, c.expectH);
        // The header size is always the YV12 size of the new picture: 320*224*3/2 = 107520.
        EXPECT_EQ(chain.GetOutputHeader().biSizeImage, static_cast<DWORD>(c.expectW * c.expectH * 3 / 2));
    }
    CPostProcessingChain chain;
    // A budget below the minimum is raised to kMinimumPixelBudget and the stored value is
    // returned, while 0 is kept as 0.
    EXPECT_EQ(chain.SetMaxOutputPixels(100), kMinimumPixelBudget);
    EXPECT_EQ(chain.SetMaxOutputPixels(0), 0u);
}

// Fitting 704x480 into 640x240 keeps the aspect. The leftmost and rightmost columns are black luma
// and neutral chroma, and the centre holds the picture.
TEST(PostProcessingChainTest, OutputSizeKeepsTheAspectWithMargins)
{
    Yv12Picture pic(704, 480);
    CPostProcessingChain chain;
    chain.SetOutputSize(640, 240);
    ASSERT_TRUE(pic.Run(chain));
    Out out(chain);
    EXPECT_EQ(out.Y(0, 100), 0);
    EXPECT_EQ(out.Y(639, 100), 0);
    EXPECT_EQ(out.V(0, 50), 128);
    EXPECT_NE(out.Y(320, 100), 0);
}

// Mode 1 copies each even row over the odd row after it (source y&~1), and mode 2 copies each odd
// row over the even row before it (source y|1). For y=4 the source is row 4 in mode 1 and row 5 in
// mode 2.
TEST(PostProcessingChainTest, FieldDoublingCopiesEvenOrOddRows)
{
    Yv12Picture pic(16, 8);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        CPostProcessingChain chain;
        chain.SetDeinterlaceMode(mode);
        ASSERT_TRUE(pic.Run(chain));
        Out out(chain);
        for (int y = 0; y < 8; ++y) {
            const int from = mode == 1 ? (y & ~1) : (y | 1);
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(out.Y(x, y), pic.Y(x, from));
            }
        }
        // Chroma planes together: 8 rows of 8 bytes (V rows 0..3, then U rows 0..3).
        const int fromV = mode == 1 ? 2 : 3;
        // V rows 2 and 3 form one pair, so both take row 2 in mode 1 or row 3 in mode 2.
        EXPECT_EQ(out.V(4, 2), pic.V(4, fromV));
        EXPECT_EQ(out.V(4, 3), pic.V(4, fromV));
        // U row 0 is row 4 of the combined chroma block, so mode 1 copies it into U row 1, and
        // mode 2 copies U row 1 into it.
        EXPECT_EQ(out.U(6, mode == 1 ? 1 : 0), pic.U(6, mode == 1 ? 0 : 1));
    }
}

TEST(PostProcessingChainTest, ImageAdjustArithmetic)
{
    struct Case {
        int brightness;
        double contrast;
        int greyscale;
        BYTE y, expectY;
        BYTE u, expectU;
    } cases[] = {
        {20, 1.0, 0, 240, 255, 90, 90}, // clamped
        {20, 1.0, 0, 10, 30, 200, 200}, // chroma unchanged by brightness
        {-30, 1.0, 0, 10, 0, 3, 3},     // clamped at 0
        {0, 1.5, 0, 100, 86, 100, 86},  // (100-128)*1.5+128 = 86
        {0, 0.5, 0, 101, 114, 99, 113}, // 114.5 and 113.5 truncated
        {0, 0.5, 1, 50, 89, 30, 128},   // greyscale: chroma 128 before the contrast
        {10, 2.0, 0, 0, 0, 0, 0},       // (0+10-128)*2+128 < 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y * 1000 + c.u);
        Yv12Picture pic(8, 4);
        // In an 8x4 picture the first 32 bytes are luma and the other 16 are the V and U planes,
        // filled together with one chroma value.
        std::fill(pic.data.begin(), pic.data.begin() + 32, c.y);
        std::fill(pic.data.begin() + 32, pic.data.end(), c.u);
        CPostProcessingChain chain;
        chain.SetImageAdjustEnabled(1);
        chain.SetBrightness(c.brightness);
        chain.SetContrast(c.contrast);
        chain.SetGrayscale(c.greyscale);
        ASSERT_TRUE(pic.Run(chain));
        Out out(chain);
        // The greyscale case reads: luma (50-128)*0.5+128 = 89. Chroma is set to 128 first, so the
        // contrast leaves it at (128-128)*0.5+128 = 128.
        EXPECT_EQ(out.Y(3, 2), c.expectY);
        EXPECT_EQ(out.V(1, 1), c.expectU);
        EXPECT_EQ(out.U(3, 1), c.expectU);
        // The decoder's picture itself is never touched.
        EXPECT_EQ(pic.data[0], c.y);
    }
}

// One grid cell is set to 100 and zone display is switched on, so some luma must change from the
// uniform 16.
TEST(PostProcessingChainTest, MotionZonesPaintOnlyWhileSwitchedOn)
{
    Yv12Picture pic(176, 144);
    std::fill(pic.data.begin(), pic.data.end(), 16);
    CPostProcessingChain chain;
    std::vector<BYTE> grid(kMotionGridBytes, 0);
    grid[5 * 22 + 5] = 100;
    chain.SetMotionGrid(grid.data());
    chain.SetMotionZoneDisplay(1, 50);
    ASSERT_TRUE(pic.Run(chain));
    ASSERT_NE(chain.GetMotionZonePainter(), nullptr);
    Out out(chain);
    int painted = 0;
    for (int i = 0; i < 176 * 144; ++i) {
        // Only the 176*144 luma bytes are counted.
        painted += out.p[i] != 16;
    }
    EXPECT_GT(painted, 0);
    chain.SetMotionZoneDisplay(0, 50);
    // Switching the display off stops the run from acting and drops the painter.
    EXPECT_FALSE(pic.Run(chain));
    EXPECT_EQ(chain.GetMotionZonePainter(), nullptr);
}

// Only the 1920-wide case with the split on is stacked. The 1000 and 1200 widths and the
// switched-off case pass unchanged.
TEST(PostProcessingChainTest, WideSplitStacksTheHalves)
{
    struct Case {
        int w, h;
        int split;
        bool splits;
    } cases[] = {{1920, 480, 1, true}, {1000, 200, 1, false}, {1920, 480, 0, false}, {1200, 480, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Yv12Picture pic(c.w, c.h);
        CPostProcessingChain chain;
        chain.SetWideImageSplit(c.split);
        EXPECT_EQ(pic.Run(chain), c.splits ? TRUE : FALSE);
        if (!c.splits) {
            continue;
        }
        Out out(chain);
        ASSERT_EQ(out.w, c.w / 2);
        ASSERT_EQ(out.h, c.h * 2);
        int sw = 0, sh = 0;
        chain.GetSplitSize(&sw, &sh);
        EXPECT_EQ(sw, 960);
        EXPECT_EQ(sh, 960);
        EXPECT_EQ(out.Y(5, 7), pic.Y(5, 7));
        // The right half, from source column 960, is placed below the left half, starting at
        // output row 480.
        EXPECT_EQ(out.Y(5, 480 + 7), pic.Y(960 + 5, 7));
        EXPECT_EQ(out.V(3, 239), pic.V(3, 239));
        // In chroma the right half starts at output row 240 and source column 480.
        EXPECT_EQ(out.V(3, 240 + 2), pic.V(480 + 3, 2));
        // The last U sample of the 480x480 chroma plane comes from the last U sample of the
        // source's right half, (959, 239).
        EXPECT_EQ(out.U(479, 479), pic.U(959, 239));
    }
}

// The renderer stands in for the PTZ view and returns a 16x8 buffer of 77s. A source frame must
// bypass it.
TEST(PostProcessingChainTest, DigitalPtzStepIsSkippedForSourceFrames)
{
    Yv12Picture pic(32, 16);
    CPostProcessingChain chain;
    std::vector<BYTE> view(16 * 8 * 3 / 2, 77);
    int calls = 0;
    chain.SetPtzRenderer([&](const BITMAPINFOHEADER& header, const BYTE*, BITMAPINFOHEADER* outHeader) {
        ++calls;
        *outHeader = header;
        outHeader->biWidth = 16;
        outHeader->biHeight = 8;
        return static_cast<const BYTE*>(view.data());
    });
    chain.SetDigitalPTZEnabled(1);
    ASSERT_TRUE(pic.Run(chain, 5, FALSE));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(chain.LastRunSkippedPtz());
    EXPECT_EQ(chain.GetOutputHeader().biWidth, 16);
    EXPECT_EQ(chain.GetOutputHeader().biSizeImage, 192u);
    EXPECT_EQ(chain.GetOutput()[191], 77);
    // For a source frame the renderer is not called again, and the run does nothing else, so it
    // reports FALSE.
    EXPECT_FALSE(pic.Run(chain, 5, TRUE));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(chain.LastRunSkippedPtz());
}

TEST(PostProcessingChainTest, ZoomWindowSmallerThanTheDecodedPictureGoesOnToTheOutputFormat)
{
    // The view's zoom window (half of 64 x 48, cut out at (16, 12)) becomes the picture the later
    // steps and the output format work on.
    Yv12Picture pic(64, 48);
    CDigitalPTZSettings settings;
    settings.SetDisplayMode(kDigitalPTZModeSingle);
    settings.SetZoom(50, 64, 48, 64, 48);
    for (int format : {kOutputFormatYV12, kOutputFormatBgrTopDown}) {
        SCOPED_TRACE(format);
        CPostProcessingChain chain;
        chain.GetPtzView().ApplySettings(settings);
        chain.SetDigitalPTZEnabled(1);
        chain.SetOutputFormat(format);
        ASSERT_TRUE(pic.Run(chain));
        const BITMAPINFOHEADER& h = chain.GetOutputHeader();
        ASSERT_EQ(h.biWidth, 32);
        ASSERT_EQ(h.biHeight, 24);
        if (format == kOutputFormatYV12) {
            EXPECT_EQ(h.biSizeImage, 32u * 24 * 3 / 2);
            const Out out(chain);
            for (int y : {0, 11, 23}) {
                for (int x : {0, 17, 31}) {
                    // Luma is cut at (16, 12), and chroma at half that, (8, 6).
                    EXPECT_EQ(out.Y(x, y), pic.Y(16 + x, 12 + y)) << x << "," << y;
                }
            }
            EXPECT_EQ(out.V(15, 11), pic.V(8 + 15, 6 + 11));
            EXPECT_EQ(out.U(0, 0), pic.U(8, 6));
        } else {
            // 24-bit rows of 96 bytes, top row first: the grey level follows the cut-out's luma.
            EXPECT_EQ(h.biBitCount, 24);
            EXPECT_EQ(h.biSizeImage, 96u * 24);
            std::vector<BYTE> expected(32 * 24 * 3);
            // The expected BGR image comes from the same cut taken by hand and passed through
            // ConvertYUV420ToBGR24, so only the cut and the row order are under test.
            Yv12Picture cut(32, 24);
            for (int y = 0; y < 24; ++y) {
                for (int x = 0; x < 32; ++x) {
                    cut.Y(x, y) = pic.Y(16 + x, 12 + y);
                }
            }
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 16; ++x) {
                    cut.V(x, y) = pic.V(8 + x, 6 + y);
                    cut.U(x, y) = pic.U(8 + x, 6 + y);
                }
            }
            ConvertYUV420ToBGR24(32, 24, cut.data.data(), expected.data(), FALSE);
            EXPECT_EQ(0, std::memcmp(chain.GetOutput(), expected.data(), expected.size()));
        }
    }
}

// Face masking with no detector does not change the picture but still counts as acting, so the
// output is a byte-for-byte copy.
TEST(PostProcessingChainTest, FaceMaskingWithoutTheDetectorStillHandsOutACopy)
{
    Yv12Picture pic(32, 16);
    CPostProcessingChain chain;
    chain.SetFaceMasking(1);
    ASSERT_TRUE(pic.Run(chain));
    ASSERT_NE(chain.GetOutput(), nullptr);
    EXPECT_EQ(std::memcmp(chain.GetOutput(), pic.data.data(), pic.data.size()), 0);
}

TEST(PostProcessingChainTest, BgrOutputRowOrderHeaderAndPaddedRows)
{
    struct Case {
        int format;
        int w;
        int stride;
    } cases[] = {{3, 16, 48}, {1, 16, 48}, {3, 18, 56}, {1, 18, 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format * 100 + c.w);
        Yv12Picture pic(c.w, 6);
        // Top rows dark, bottom rows bright.
        for (int y = 0; y < 6; ++y) {
            std::fill_n(&pic.Y(0, y), c.w, y < 2 ? 16 : 235);
        }
        // Neutral chroma makes each BGR byte follow only the luma, dark at 16 and bright at 235.
        std::fill(pic.data.begin() + c.w * 6, pic.data.end(), 128);
        CPostProcessingChain chain;
        ASSERT_TRUE(chain.SetOutputFormat(c.format));
        ASSERT_TRUE(pic.Run(chain));
        const BITMAPINFOHEADER& h = chain.GetOutputHeader();
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(c.stride * 6));
        const BYTE* first = chain.GetOutput();
        const bool firstIsTop = c.format == 3;
        // The first stored row is dark only when rows run top first, and the row at offset
        // 5*stride is then the bright bottom row.
        EXPECT_EQ(first[0] < 50, firstIsTop);
        EXPECT_EQ(first[5 * c.stride] > 200, firstIsTop);
        for (int pad = c.w * 3; pad < c.stride; ++pad) {
            EXPECT_EQ(first[pad], 0);
        }
    }
    CPostProcessingChain chain;
    // An unknown format is refused and the YV12 default stays.
    EXPECT_FALSE(chain.SetOutputFormat(7));
    EXPECT_EQ(chain.GetOutputFormat(), kOutputFormatYV12);
}

// Every step is switched on at once for tiny and odd sizes, including widths whose halves are odd.
// The run must still act and give a non-empty picture.
TEST(PostProcessingChainTest, EveryStepOnTinyAndOddPicturesStaysInBounds)
{
    for (int w : {2, 4, 6, 34}) {
        for (int h : {2, 4, 10}) {
            SCOPED_TRACE(w * 100 + h);
            Yv12Picture pic(w, h);
            CPostProcessingChain chain;
            chain.SetQuadrant(1);
            chain.SetMaxOutputPixels(1);
            chain.SetOutputSize(3, 3);
            chain.SetDeinterlaceMode(2);
            chain.SetImageAdjustEnabled(1);
            chain.SetMotionZoneDisplay(1, 0);
            chain.SetWideImageSplit(1);
            chain.SetFaceMasking(1);
            chain.SetOutputFormat(1);
            EXPECT_TRUE(pic.Run(chain, 2));
            EXPECT_GT(chain.GetOutputHeader().biWidth, 0);
            EXPECT_GT(chain.GetOutputHeader().biHeight, 0);
        }
    }
}

} // namespace
