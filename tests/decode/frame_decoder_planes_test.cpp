// A frame decoder whose picture no chain stage changes reports its size and places it from the
// decoder's own planes; with a stage on, the chain's picture is the one measured and placed.
#include "decode/direct_draw_renderer.h"
#include "decode/ffmpeg_binding.h"
#include "decode/frame_decoder.h"
#include "decode/post_processing_chain.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ui/window_api.h"
#include "tests/support/codec_renderer_window.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The picture surface's pixels after the decoder's picture was placed.
std::vector<BYTE> PlacedByFrameDecoder(CFrameDecoder& decoder, SIZE window, SIZE pictureSize, bool fromBlock)
{
    std::vector<BYTE> pixels;
    reelo::test::WithRendererOnVideoWindow(
        "ReeloFrameDecoderPlanesTop", window, [&](CDirectDrawRenderer& renderer, HWND) {
            const int videoSlot = renderer.AddSurface(pictureSize, TRUE);
            if (fromBlock) {
                const BITMAPINFOHEADER* header = nullptr;
                const BYTE* picture = decoder.GetFrame(&header, kOutputFormatYV12);
                EXPECT_NE(picture, nullptr);
                EXPECT_EQ(
                    renderer.CopyRawVideo(0, videoSlot, picture, nullptr, header->biWidth, header->biHeight),
                    1);
            } else {
                EXPECT_EQ(decoder.RenderToSurface(&renderer, 0, videoSlot, nullptr), 1);
            }
            pixels = reelo::test::PrimarySurfacePixels(renderer);
        });
    return pixels;
}

TEST(FrameDecoderPlanes, SizeAndPlacementMatchTheChainsPicture)
{
    reelo::test::EnsureQtApp();
    platform::ddraw::ResetTestHooks();
    ASSERT_NE(GetFFmpegApi(), nullptr);
    constexpr int kWidth = 176;
    constexpr int kHeight = 144;
    reelo::test::TestEncoding encoding;
    encoding.keyInterval = 10;
    const std::vector<reelo::test::EncodedPicture> pictures =
        reelo::test::EncodeTestSequence(reelo::test::TestCodec::H264, kWidth, kHeight, 3, encoding);
    if (pictures.empty()) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    struct Case {
        const char* name;
        int outputWidth; // a chain stage scales the picture when set
        int outputHeight;
        LONG expectedWidth;
        LONG expectedHeight;
    };
    const Case cases[] = {
        {"no stage", 0, 0, kWidth, kHeight},
        {"scaled by the chain", 88, 72, 88, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameDecoder decoder;
        decoder.SetOutputSize(c.outputWidth, c.outputHeight);
        for (const reelo::test::EncodedPicture& picture : pictures) {
            const std::vector<uint8_t> frame =
                reelo::test::MakeStoredFrame(picture.key ? "264K" : "264P", kWidth, kHeight, picture.data);
            ASSERT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size()), nullptr, 1), 1);
        }
        LONG width = 0;
        LONG height = 0;
        ASSERT_TRUE(decoder.GetFrameSize(kOutputFormatYV12, &width, &height));
        EXPECT_EQ(width, c.expectedWidth);
        EXPECT_EQ(height, c.expectedHeight);
        const BITMAPINFOHEADER* header = nullptr;
        ASSERT_NE(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);
        EXPECT_EQ(header->biWidth, width);
        EXPECT_EQ(header->biHeight, height);

        const SIZE pictureSize{c.expectedWidth, c.expectedHeight};
        const std::vector<BYTE> placed = PlacedByFrameDecoder(decoder, SIZE{320, 240}, pictureSize, false);
        const std::vector<BYTE> expected = PlacedByFrameDecoder(decoder, SIZE{320, 240}, pictureSize, true);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(placed == expected) << "placed as the gapless picture";
    }
    platform::ddraw::ResetTestHooks();
}

} // namespace
