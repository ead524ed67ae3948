// The FFmpeg decoder's output picture plane by plane: the planes of a kept 4:2:0 frame describe the
// same picture as the gapless YV12 block, and stay readable while the picture is the output.
#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_video_decoder.h"
#include "decode/video_decoder.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/ffmpeg_install_environment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::MakeStoredFrame;
using reelo::test::TestCodec;
using reelo::test::Yv12Picture;

struct PlanesCase {
    const char* name;
    int width; // not a multiple of the library's row alignment: the planes have row gaps
    int height;
    int bFrames;
};

const PlanesCase kPlanesCases[] = {
    {"NoReorder", 176, 144, 0},
    {"BFrames", 96, 64, 2},
    {"WideBFrames", 704, 480, 2},
};

constexpr int kPlanesFrameCount = 20;
constexpr int kPlanesKeyInterval = 10;

// The planes, rows without gaps, in YV12 order.
std::vector<uint8_t> GaplessFromPlanes(const VideoPicturePlanes& planes)
{
    std::vector<uint8_t> pixels;
    for (int plane = 0; plane < 3; ++plane) {
        const LONG width = plane == 0 ? planes.width : planes.width / 2;
        const LONG height = plane == 0 ? planes.height : planes.height / 2;
        for (LONG row = 0; row < height; ++row) {
            const BYTE* line = planes.plane[plane] + static_cast<size_t>(row) * planes.stride[plane];
            pixels.insert(pixels.end(), line, line + width);
        }
    }
    return pixels;
}

class FFmpegPicturePlanesTest : public ::testing::TestWithParam<PlanesCase> {
protected:
    void SetUp() override
    {
        ASSERT_NE(GetFFmpegApi(), nullptr);
        reelo::test::TestEncoding encoding;
        encoding.keyInterval = kPlanesKeyInterval;
        encoding.bFrames = GetParam().bFrames;
        m_pictures = reelo::test::EncodeTestSequence(TestCodec::H264, GetParam().width, GetParam().height,
                                                     kPlanesFrameCount, encoding);
        if (m_pictures.empty()) {
            GTEST_SKIP() << "no H.264 encoder";
        }
        m_display = reelo::test::DecodeDisplayOrderWithLibavcodec(TestCodec::H264, m_pictures);
        ASSERT_EQ(m_display.size(), m_pictures.size());
    }

    int Feed(CFFmpegVideoDecoder& decoder, size_t i)
    {
        const std::vector<uint8_t> frame = MakeStoredFrame(
            m_pictures[i].key ? "264K" : "264P", GetParam().width, GetParam().height, m_pictures[i].data);
        return decoder.Decode(frame.data(), static_cast<int>(frame.size()));
    }

    // The output's planes against display picture n; then the gapless block made from them.
    void ExpectPlanesShow(CFFmpegVideoDecoder& decoder, size_t n)
    {
        VideoPicturePlanes planes;
        ASSERT_TRUE(decoder.GetOutputPlanes(&planes));
        ASSERT_EQ(planes.width, GetParam().width);
        ASSERT_EQ(planes.height, GetParam().height);
        EXPECT_GE(planes.stride[0], planes.width);
        EXPECT_GE(planes.stride[1], planes.width / 2);
        EXPECT_GE(planes.stride[2], planes.width / 2);
        EXPECT_TRUE(GaplessFromPlanes(planes) == m_display[n].pixels) << "planes not display picture " << n;
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* block = decoder.GetOutput(&header);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(header->biSizeImage, m_display[n].pixels.size());
        EXPECT_NE(planes.plane[0], block) << "the planes are the decoded frame's own";
        EXPECT_EQ(std::memcmp(block, m_display[n].pixels.data(), m_display[n].pixels.size()), 0)
            << "block not display picture " << n;
        // Asking again describes the same picture.
        VideoPicturePlanes again;
        ASSERT_TRUE(decoder.GetOutputPlanes(&again));
        EXPECT_TRUE(GaplessFromPlanes(again) == m_display[n].pixels);
    }

    std::vector<EncodedPicture> m_pictures;
    std::vector<Yv12Picture> m_display;
};

TEST_P(FFmpegPicturePlanesTest, PlanesMatchTheBlockForEveryPicture)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    decoder.BeginChain();
    VideoPicturePlanes none;
    EXPECT_FALSE(decoder.GetOutputPlanes(&none)) << "no picture yet";
    LONG last = -1;
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Feed(decoder, i), 1);
        const LONG ordinal = decoder.GetOutputOrdinal();
        if (ordinal != last) {
            last = ordinal;
            // Planes first on odd frames, the block first on even ones: either order gives the same.
            if (i % 2 == 0) {
                BITMAPINFOHEADER* header = nullptr;
                ASSERT_NE(decoder.GetOutput(&header), nullptr);
            }
            ExpectPlanesShow(decoder, static_cast<size_t>(ordinal));
        }
    }
    EXPECT_TRUE(decoder.DrainPictures(TRUE));
    EXPECT_EQ(decoder.GetOutputOrdinal(), kPlanesFrameCount - 1);
    ExpectPlanesShow(decoder, kPlanesFrameCount - 1);
}

TEST_P(FFmpegPicturePlanesTest, TheGaplessBlockIsMadeAgainInTheSamePlace)
{
    // Pictures of one size fill the same block: a run of pictures does not pile up blocks.
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    decoder.BeginChain();
    const BYTE* first = nullptr;
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Feed(decoder, i), 1);
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* block = decoder.GetOutput(&header);
        if (block == nullptr) {
            continue;
        }
        if (first == nullptr) {
            first = block;
        }
        EXPECT_EQ(block, first);
    }
    EXPECT_NE(first, nullptr);
}

TEST_P(FFmpegPicturePlanesTest, OutputStaysValidWhilePicturesWaitAcrossReopenAndDrain)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    // The chain's picture 2 is wanted; the later ones wait behind it while frames go on.
    decoder.BeginChain();
    decoder.SetChainTarget(2);
    for (size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(Feed(decoder, i), 1);
    }
    ASSERT_EQ(decoder.GetOutputOrdinal(), 2);
    EXPECT_GT(decoder.GetWaitingPictureCount(), 0);
    ExpectPlanesShow(decoder, 2);
    // A waiting picture that becomes the output is whole.
    decoder.SetChainTarget(4);
    ASSERT_EQ(decoder.GetOutputOrdinal(), 4);
    ExpectPlanesShow(decoder, 4);

    // A seek to the next key frame: a new chain (a fresh context for a stream that reorders, the
    // old one closed); until the key frame's picture comes out the old output stands.
    decoder.BeginChain();
    decoder.SetChainTarget(0);
    ASSERT_EQ(Feed(decoder, kPlanesKeyInterval), 1);
    if (decoder.GetOutputOrdinal() == -1) {
        ExpectPlanesShow(decoder, 4);
        ASSERT_TRUE(decoder.DrainPictures(TRUE));
    }
    ASSERT_EQ(decoder.GetOutputOrdinal(), 0);
    ExpectPlanesShow(decoder, kPlanesKeyInterval);

    // After a drain the output (and what waited) outlives the context's pictures.
    decoder.BeginChain();
    decoder.SetChainTarget(1);
    for (size_t i = kPlanesKeyInterval; i < m_pictures.size(); ++i) {
        ASSERT_EQ(Feed(decoder, i), 1);
    }
    ASSERT_TRUE(decoder.DrainPictures(TRUE));
    ASSERT_EQ(decoder.GetOutputOrdinal(), 1);
    ExpectPlanesShow(decoder, kPlanesKeyInterval + 1);
    decoder.SetChainTarget(kPlanesKeyInterval - 1);
    ASSERT_EQ(decoder.GetOutputOrdinal(), kPlanesKeyInterval - 1);
    ExpectPlanesShow(decoder, m_pictures.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Codings, FFmpegPicturePlanesTest, ::testing::ValuesIn(kPlanesCases),
                         [](const ::testing::TestParamInfo<PlanesCase>& info) {
                             return std::string(info.param.name);
                         });

// A decoder without planes of its own describes its gapless block.
class BlockOnlyDecoder : public CVideoDecoder {
public:
    BlockOnlyDecoder() : CVideoDecoder(5) {}
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override
    {
        if (outputHeader != nullptr) {
            *outputHeader = &m_outputHeader;
        }
        return m_block.empty() ? nullptr : m_block.data();
    }
    void Give(int width, int height)
    {
        m_block.resize(static_cast<size_t>(width) * height * 3 / 2);
        for (size_t i = 0; i < m_block.size(); ++i) {
            m_block[i] = static_cast<BYTE>(i * 7);
        }
        SetOutputSize(width, height);
    }
    std::vector<BYTE> m_block;
};

TEST(VideoDecoderPlanesTest, DefaultDescribesTheGaplessBlock)
{
    BlockOnlyDecoder decoder;
    VideoPicturePlanes planes;
    EXPECT_FALSE(decoder.GetOutputPlanes(&planes));
    EXPECT_EQ(planes.plane[0], nullptr);
    decoder.Give(704, 480);
    ASSERT_TRUE(decoder.GetOutputPlanes(&planes));
    EXPECT_EQ(planes.plane[0], decoder.m_block.data());
    EXPECT_EQ(planes.plane[1], decoder.m_block.data() + 704 * 480);
    EXPECT_EQ(planes.plane[2], decoder.m_block.data() + 704 * 480 + 352 * 240);
    EXPECT_EQ(planes.stride[0], 704);
    EXPECT_EQ(planes.stride[1], 352);
    EXPECT_EQ(planes.stride[2], 352);
    EXPECT_TRUE(GaplessFromPlanes(planes) == decoder.m_block);
}

} // namespace
