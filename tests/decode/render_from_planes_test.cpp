// Pictures given plane by plane, with row gaps, are scaled and placed exactly as the same pictures
// given as gapless YV12 blocks.
#include "decode/direct_draw_renderer.h"
#include "decode/picture_utilities.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "tests/support/codec_renderer_window.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A YV12 picture whose samples differ from their neighbours.
std::vector<BYTE> MakePlanesTestPicture(int width, int height)
{
    std::vector<BYTE> picture(static_cast<size_t>(width) * height * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i) {
        // Each step of i adds 37, or 38 when i+1 is a multiple of 7, modulo 220, so adjacent
        // samples always differ and a sample read from the wrong place shows in the output; values
        // stay within 16..235.
        picture[i] = static_cast<BYTE>(16 + (i * 37 + i / 7) % 220);
    }
    return picture;
}

// The same picture with every row followed by a gap of junk bytes.
struct StridedPicture {
    std::vector<BYTE> bytes;
    // planes point into bytes, so a copy of the struct still points at the original's buffer, and
    // reassigning bytes leaves them dangling.
    const BYTE* planes[3] = {};
    int strides[3] = {};
};

void MakeStrided(const std::vector<BYTE>& gapless, int width, int height, int gap, StridedPicture* out)
{
    // The chroma planes are half as wide and half as high as luma, in the same order as in the
    // gapless block.
    const int widths[3] = {width, width / 2, width / 2};
    const int heights[3] = {height, height / 2, height / 2};
    size_t offsets[3] = {};
    size_t total = 0;
    for (int plane = 0; plane < 3; ++plane) {
        // A row stride is the plane width plus the gap: for width 704 and gap 40, luma takes 744
        // and each chroma plane 392.
        out->strides[plane] = widths[plane] + gap;
        offsets[plane] = total;
        // Planes are laid end to end, and offsets keeps where each one starts.
        total += static_cast<size_t>(out->strides[plane]) * heights[plane];
    }
    // Every byte starts as 0xEE, so the gaps hold junk, and a reader that strays into a gap
    // carries 0xEE into its result.
    out->bytes.assign(total, 0xEE);
    // source walks the gapless block once, row after row and plane after plane, so its rows land
    // in the same order.
    const BYTE* source = gapless.data();
    for (int plane = 0; plane < 3; ++plane) {
        for (int row = 0; row < heights[plane]; ++row) {
            std::memcpy(out->bytes.data() + offsets[plane] + static_cast<size_t>(row) * out->strides[plane],
                        source, widths[plane]);
            source += widths[plane];
        }
    }
    // The plane pointers are taken only after assign, whose allocation would otherwise move the
    // buffer under them.
    for (int plane = 0; plane < 3; ++plane) {
        out->planes[plane] = out->bytes.data() + offsets[plane];
    }
}

TEST(PicturePlanesResize, StridedSourceGivesTheSameBytesAsTheGaplessOne)
{
    struct Case {
        int width, height;
        RECT cut;
        int newWidth, newHeight;
    };
    const Case cases[] = {
        {704, 480, {0, 0, 704, 480}, 704, 480},    // copied
        {704, 480, {0, 0, 704, 480}, 480, 328},    // scaled down
        {96, 64, {10, 6, 70, 50}, 120, 88},        // a part scaled up
        {176, 144, {-4, -4, 900, 900}, 88, 72},    // clamped to the picture
        {352, 288, {101, 33, 303, 271}, 202, 238}, // odd edges snapped to even ones
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.newWidth) + "x" + std::to_string(c.newHeight));
        const std::vector<BYTE> picture = MakePlanesTestPicture(c.width, c.height);
        StridedPicture strided;
        MakeStrided(picture, c.width, c.height, 40, &strided);
        const size_t size = static_cast<size_t>(c.newWidth) * c.newHeight * 3 / 2;
        // The two outputs start with different fill bytes, so a byte that either call leaves
        // unwritten makes them unequal.
        std::vector<BYTE> fromBlock(size, 0);
        std::vector<BYTE> fromPlanes(size, 1);
        ASSERT_TRUE(CropResizeYV12(picture.data(), c.width, c.height, &c.cut, fromBlock.data(), c.newWidth,
                                   c.newHeight));
        ASSERT_TRUE(CropResizeYV12Planes(strided.planes, strided.strides, c.width, c.height, &c.cut,
                                         fromPlanes.data(), c.newWidth, c.newHeight));
        EXPECT_TRUE(fromBlock == fromPlanes);
    }
    // Strides shorter than the rows are refused.
    const std::vector<BYTE> picture = MakePlanesTestPicture(96, 64);
    StridedPicture strided;
    MakeStrided(picture, 96, 64, 0, &strided);
    strided.strides[1] = 47;
    std::vector<BYTE> target(96 * 64 * 3 / 2);
    EXPECT_FALSE(
        CropResizeYV12Planes(strided.planes, strided.strides, 96, 64, nullptr, target.data(), 96, 64));
}

// The picture surface's pixels after one picture was placed, gapless or plane by plane.
std::vector<BYTE> PlacedPixels(SIZE window, SIZE pictureSize, BOOL keepAspect,
                               const std::vector<BYTE>& picture, const StridedPicture* strided, int* result)
{
    // The pixels are grabbed inside the callback, while the renderer still exists, and the call
    // result goes out through result because the lambda returns nothing.
    std::vector<BYTE> pixels;
    reelo::test::WithRendererOnVideoWindow(
        "ReeloPlanesTop", window, [&](CDirectDrawRenderer& renderer, HWND) {
            const int videoSlot = renderer.AddSurface(pictureSize, TRUE);
            EXPECT_EQ(videoSlot, 1);
            renderer.SetKeepAspect(keepAspect);
            *result = strided == nullptr
                          ? renderer.CopyRawVideo(0, videoSlot, picture.data(), nullptr, pictureSize.cx,
                                                  pictureSize.cy)
                          : renderer.CopyRawVideoPlanes(0, videoSlot, strided->planes, strided->strides,
                                                        nullptr, pictureSize.cx, pictureSize.cy);
            pixels = reelo::test::PrimarySurfacePixels(renderer);
        });
    return pixels;
}

TEST(PicturePlanesRender, PlanesArePlacedAsTheGaplessPicture)
{
    // The hooks are reset here and again at the end, so this test neither inherits nor leaves
    // behind hook state.
    reelo::test::EnsureQtApp();
    platform::ddraw::ResetTestHooks();
    struct Case {
        SIZE window;
        SIZE picture;
        BOOL keepAspect;
    };
    const Case cases[] = {
        {{320, 240}, {320, 240}, TRUE},  // at its own size: converted from where it lies
        {{480, 360}, {704, 480}, TRUE},  // the recorder format in a wall cell, letterboxed
        {{400, 240}, {320, 240}, FALSE}, // stretched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.cx) + "x" + std::to_string(c.picture.cy) + " in " +
                     std::to_string(c.window.cx) + "x" + std::to_string(c.window.cy));
        const std::vector<BYTE> picture = MakePlanesTestPicture(c.picture.cx, c.picture.cy);
        StridedPicture strided;
        MakeStrided(picture, c.picture.cx, c.picture.cy, 64, &strided);
        // Both results start at 0, so a callback that never ran fails the expectation of 1.
        int gaplessResult = 0;
        int planesResult = 0;
        // Each path gets its own window and renderer, so nothing drawn by one can show in the
        // other's grab.
        const std::vector<BYTE> fromBlock =
            PlacedPixels(c.window, c.picture, c.keepAspect, picture, nullptr, &gaplessResult);
        const std::vector<BYTE> fromPlanes =
            PlacedPixels(c.window, c.picture, c.keepAspect, picture, &strided, &planesResult);
        EXPECT_EQ(gaplessResult, 1);
        EXPECT_EQ(planesResult, 1) << "placed from the planes";
        // Without this, two empty grabs would compare equal and the test would pass.
        ASSERT_FALSE(fromBlock.empty());
        EXPECT_TRUE(fromBlock == fromPlanes);
    }
    platform::ddraw::ResetTestHooks();
}

} // namespace
