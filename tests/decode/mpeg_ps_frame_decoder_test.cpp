// CFrameDecoder over program-stream buffers (raw packs) with the built-in MPEG-1/2 class: the
// picture shown is the display-order picture of the frame wanted, through the class's chain.
#include "decode/frame_decoder.h"
#include "tests/support/frame_look_ahead.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::Yv12Picture;
using PsBytes = std::vector<uint8_t>;

constexpr int kPsWidth = 176;
constexpr int kPsHeight = 144;

// One program-stream buffer per coded picture.
std::vector<PsBytes> PsBuffers(const std::vector<EncodedPicture>& coded)
{
    std::vector<PsBytes> buffers;
    for (const EncodedPicture& picture : coded) {
        buffers.push_back(reelo::test::WrapMpeg2ProgramStream(picture.data, 1500));
    }
    return buffers;
}

std::optional<Yv12Picture> PsShownPicture(CFrameDecoder& decoder)
{
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    if (pixels == nullptr || header == nullptr) {
        return std::nullopt;
    }
    Yv12Picture picture;
    picture.width = header->biWidth;
    picture.height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    picture.pixels.assign(pixels, pixels + header->biSizeImage);
    return picture;
}

class MpegPsFrameDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Mpeg2TestEncoding encoding;
        encoding.keyInterval = 12;
        encoding.bFrames = 2;
        coded = reelo::test::EncodeMpeg2Sequence(kPsWidth, kPsHeight, 9, encoding);
        ASSERT_EQ(coded.size(), 9u);
        display = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(display.size(), 9u);
        buffers = PsBuffers(coded);
    }
    std::vector<EncodedPicture> coded;
    std::vector<Yv12Picture> display;
    std::vector<PsBytes> buffers;
};

// A buffer holding the frames from the key frame to frame n, with the count n + 1 (the pictures
// wanted out of it), shows display picture n when the buffer holds the pictures up to it: decoded
// once, the picture held back for display order drained, later pictures left waiting. Seeks back
// and forth in one frame decoder; streams with and without B pictures.
TEST_F(MpegPsFrameDecoderTest, CountedBufferShowsItsLastDisplayPicture)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 12;
    const std::vector<EncodedPicture> plainCoded =
        reelo::test::EncodeMpeg2Sequence(kPsWidth, kPsHeight, 5, encoding);
    ASSERT_EQ(plainCoded.size(), 5u);
    const std::vector<Yv12Picture> plainDisplay = reelo::test::DecodeMpeg2WithLibavcodec(plainCoded);
    ASSERT_EQ(plainDisplay.size(), 5u);
    const std::vector<PsBytes> plainBuffers = PsBuffers(plainCoded);
    struct Case {
        const char* name;
        const std::vector<PsBytes>& buffers;
        const std::vector<Yv12Picture>& display;
        std::vector<int> frames; // frames 0..n complete display pictures 0..n
    };
    const Case cases[] = {
        {"B pictures", buffers, display, {3, 8, 6, 3}},
        {"no B pictures", plainBuffers, plainDisplay, {1, 4, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameDecoder decoder;
        for (const int n : c.frames) {
            SCOPED_TRACE(n);
            PsBytes chain;
            for (int i = 0; i <= n; ++i) {
                const PsBytes& buffer = c.buffers[static_cast<size_t>(i)];
                chain.insert(chain.end(), buffer.begin(), buffer.end());
            }
            ASSERT_EQ(decoder.Decode(chain.data(), static_cast<int>(chain.size()), nullptr, n + 1), 1);
            const std::optional<Yv12Picture> shown = PsShownPicture(decoder);
            ASSERT_TRUE(shown.has_value());
            EXPECT_GE(reelo::test::ComparePictures(*shown, c.display[static_cast<size_t>(n)]).psnr, 45.0);
        }
    }
}

// In a display-order chain each program-stream buffer is one frame: the chain's frame p shows
// display picture p, the buffers after it fed from the look-ahead as the picture needs, the last
// one drained at the end of the stream.
TEST_F(MpegPsFrameDecoderTest, ChainShowsTheDisplayOrderPicture)
{
    CFrameDecoder decoder;
    reelo::test::FrameListLookAhead more(std::vector<PsBytes>(buffers.begin() + 1, buffers.end()));
    ASSERT_EQ(
        decoder.DecodeChain(buffers[0].data(), static_cast<int>(buffers[0].size()), nullptr, TRUE, 0, &more),
        1);
    for (size_t p = 0; p < display.size(); ++p) {
        SCOPED_TRACE(p);
        if (p > 0) {
            ASSERT_EQ(decoder.DecodeChain(nullptr, 0, nullptr, FALSE, 1, &more), 1);
        }
        const std::optional<Yv12Picture> shown = PsShownPicture(decoder);
        ASSERT_TRUE(shown.has_value());
        EXPECT_GE(reelo::test::ComparePictures(*shown, display[p]).psnr, 45.0);
    }
    EXPECT_TRUE(more.drained);
}

} // namespace
