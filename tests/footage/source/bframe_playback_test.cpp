// Footage with B-frames through the whole display path: a type 7 file opened with its reader,
// frames stepped through, sought to and shown at the end, each shown picture held against the
// picture libavcodec gives out in display order for the same frames.
#include "decode/ffmpeg_video_decoder.h"
#include "decode/frame_decoder.h"
#include "footage/readers/mlhf_file_reader.h"
#include "tests/support/bframe_footage.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::BFrameFootage;
using reelo::test::BFrameFootageOptions;
using reelo::test::FixturePath;
using reelo::test::TestCodec;

REELO_TEST_USES_FFMPEG_INSTALLATION();

constexpr int kFrames = 30;
constexpr int kKeyInterval = 10;

using Coding = reelo::test::BFrameCoding;

BFrameFootageOptions OptionsFor(const Coding& coding)
{
    return reelo::test::OptionsForCoding(coding, kFrames, kKeyInterval);
}

class BFramePlaybackTest : public ::testing::TestWithParam<Coding> {
protected:
    // Makes and opens the footage; false (after skipping) when the encoder is missing.
    bool Open(const BFrameFootageOptions& options, const char* file)
    {
        m_footage = reelo::test::MakeBFrameMlhfFootage(FixturePath(file), options);
        if (!m_footage.ok) {
            return false;
        }
        m_reader = std::make_unique<CMlhfFileReader>(FALSE);
        m_reader->SetNoWindowMode(TRUE);
        return m_reader->Open(m_footage.path.c_str()) != FALSE;
    }

    ChannelPlayState& State() { return *m_reader->GetChannelState(0); }

    // Shows frame n as a feed does: sets the current frame and decodes it.
    void Show(LONG n)
    {
        State().currentFrame = n;
        m_reader->DecodeCurrentFrame(0);
    }

    // The channel's picture against display picture n.
    void ExpectPicture(size_t n)
    {
        CFrameDecoder* decoder = m_reader->GetChannelDecoder(0);
        ASSERT_NE(decoder, nullptr);
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
        ASSERT_NE(pixels, nullptr) << "no picture";
        ASSERT_EQ(header->biSizeImage, m_footage.display[n].pixels.size());
        EXPECT_EQ(std::memcmp(pixels, m_footage.display[n].pixels.data(), header->biSizeImage), 0)
            << "the picture shown is not display picture " << n;
    }

    bool ShowsPicture(size_t n)
    {
        CFrameDecoder* decoder = m_reader->GetChannelDecoder(0);
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
        return pixels != nullptr && header->biSizeImage == m_footage.display[n].pixels.size() &&
               std::memcmp(pixels, m_footage.display[n].pixels.data(), header->biSizeImage) == 0;
    }

    CFFmpegVideoDecoder* FFmpegDecoder()
    {
        return dynamic_cast<CFFmpegVideoDecoder*>(m_reader->GetChannelDecoder(0)->GetDecoder());
    }

    BFrameFootage m_footage;
    std::unique_ptr<CMlhfFileReader> m_reader;
};

TEST_P(BFramePlaybackTest, SteppingShowsEachFramesPictureAndFeedsEveryFrameOnce)
{
    if (!Open(OptionsFor(GetParam()), "step.mjp")) {
        GTEST_SKIP() << "no encoder for " << GetParam().name;
    }
    ASSERT_EQ(m_reader->GetVideoIndex(0)->GetCount(), kFrames);
    for (LONG n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        Show(n);
        EXPECT_EQ(State().authentic, 1);
        EXPECT_EQ(State().lastDecoded, n);
        EXPECT_GE(State().lastFed, n);
        ExpectPicture(static_cast<size_t>(n));
        // One chain from the first key frame; frames given ahead are not given again.
        ASSERT_NE(FFmpegDecoder(), nullptr);
        EXPECT_EQ(FFmpegDecoder()->GetChainFramesFed(), State().lastFed + 1);
    }
    EXPECT_EQ(State().decoderDrained, 1) << "the last frames' pictures came out with the drain";
}

TEST_P(BFramePlaybackTest, SeeksToKeyAndOtherFramesShowTheirPictures)
{
    if (!Open(OptionsFor(GetParam()), "seek.mjp")) {
        GTEST_SKIP() << "no encoder for " << GetParam().name;
    }
    // Forward and backward jumps, key frames (0, 10, 20), frames inside a group, the last frame,
    // each followed by a step to the next frame.
    for (LONG n : {13L, 10L, 29L, 0L, 20L, 19L, 27L, 5L, 28L}) {
        SCOPED_TRACE(n);
        Show(n);
        ExpectPicture(static_cast<size_t>(n));
        if (n + 1 < kFrames) {
            Show(n + 1);
            ExpectPicture(static_cast<size_t>(n + 1));
        }
    }
    // The same frame again, and a channel decoder reset in between.
    Show(17);
    Show(17);
    ExpectPicture(17);
    m_reader->ResetChannelDecoder(0);
    Show(18);
    ExpectPicture(18);
}

TEST_P(BFramePlaybackTest, AuthenticFramesBeforeADamagedOneShowTheirOwnPictures)
{
    BFrameFootageOptions options = OptionsFor(GetParam());
    options.badChecksumFrame = 14;
    if (!Open(options, "bad.mjp")) {
        GTEST_SKIP() << "no encoder for " << GetParam().name;
    }
    // The frames just before the damaged one, whose pictures come out only with the frames after
    // them, show their own pictures: the damaged frame is given to the decoder to bring them out.
    // A frame whose picture the damaged frame carries (B-frames shown before it) is not authentic
    // and keeps the picture before it.
    LONG lastShown = 9;
    Show(lastShown);
    for (LONG n = 10; n <= 13; ++n) {
        SCOPED_TRACE(n);
        Show(n);
        if (m_footage.carrier[static_cast<size_t>(n)] >= 14) {
            EXPECT_EQ(State().authentic, 0);
            ExpectPicture(static_cast<size_t>(lastShown));
            continue;
        }
        EXPECT_EQ(State().authentic, 1);
        ExpectPicture(static_cast<size_t>(n));
        lastShown = n;
    }
    // The damaged frame is not shown (the previous picture stays, crossed out when painted), nor
    // are the frames after it in its group, decoded from it.
    Show(14);
    EXPECT_EQ(State().authentic, 0);
    ExpectPicture(static_cast<size_t>(lastShown));
    Show(15);
    EXPECT_EQ(State().authentic, 0);
    // The next group plays again, also when its frames were given ahead.
    Show(19);
    EXPECT_EQ(State().authentic, 0);
    Show(20);
    EXPECT_EQ(State().authentic, 1);
    ExpectPicture(20);
    Show(21);
    ExpectPicture(21);
    // Read afresh, the frames before the damaged one show their pictures too, unless the damaged
    // frame carries them.
    for (LONG n : {13L, 12L}) {
        SCOPED_TRACE(n);
        m_reader->ResetChannelDecoder(0);
        Show(n);
        const bool carried = m_footage.carrier[static_cast<size_t>(n)] >= 14;
        EXPECT_EQ(State().authentic, carried ? 0 : 1);
        if (!carried) {
            ExpectPicture(static_cast<size_t>(n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, BFramePlaybackTest,
                         ::testing::Values(Coding{"H264Main", TestCodec::H264, 2, false, "main"},
                                           Coding{"H264HighPyramid", TestCodec::H264, 3, true, "high"},
                                           Coding{"HevcBFrames", TestCodec::Hevc, 3, true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream without B-frames plays as it always did: nothing is read ahead, each frame's picture
// comes out with it.
TEST(BFramePlaybackPlainTest, StreamWithoutBFramesReadsNothingAhead)
{
    BFrameFootageOptions options;
    options.encoding.keyInterval = kKeyInterval;
    options.frameCount = kFrames;
    const BFrameFootage footage = reelo::test::MakeBFrameMlhfFootage(FixturePath("plain.mjp"), options);
    if (!footage.ok) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    CMlhfFileReader reader(FALSE);
    reader.SetNoWindowMode(TRUE);
    ASSERT_TRUE(reader.Open(footage.path.c_str()));
    for (LONG n : {0L, 1L, 2L, 15L, 16L, 29L, 3L}) {
        SCOPED_TRACE(n);
        reader.GetChannelState(0)->currentFrame = n;
        reader.DecodeCurrentFrame(0);
        EXPECT_EQ(reader.GetChannelState(0)->lastFed, n);
        EXPECT_EQ(reader.GetChannelState(0)->decoderDrained, 0);
        CFrameDecoder* decoder = reader.GetChannelDecoder(0);
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(
            std::memcmp(pixels, footage.display[static_cast<size_t>(n)].pixels.data(), header->biSizeImage),
            0);
    }
}

} // namespace
