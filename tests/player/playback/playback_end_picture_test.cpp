// A feed that plays to the end of its footage pauses on the last frame with the last frame's own
// picture, as the status reports it.
#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "player/playback/playback_feed.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The same 60 s limit covers both the index load and playback reaching the end.
constexpr DWORD kPlayWaitMs = 60000;

// The channel decoder's picture as YV12 bytes; empty when there is none.
std::vector<BYTE> ChannelPicture(CVideoSource& source)
{
    CFrameDecoder* decoder = source.GetChannelDecoder(0);
    if (decoder == nullptr) {
        return {};
    }
    // The lock is held until return, across both GetFrame and the copy.
    CSingleLock hold(&decoder->GetLock(), TRUE);
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
    if (pixels == nullptr || header == nullptr) {
        return {};
    }
    // Copying biSizeImage bytes gives whole pictures that compare byte for byte.
    return std::vector<BYTE>(pixels, pixels + header->biSizeImage);
}

// The test first decodes frames 11 and 10 alone, then plays a feed from frame 8. It expects the
// feed to stop by itself at frame 11 showing exactly frame 11's lone-decoded picture.
TEST(PlaybackEndPicture, PlayingToTheEndShowsTheLastFramesPicture)
{
    reelo::test::EnsureQtApp();
    if (!reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::Mpeg2)) {
        GTEST_SKIP() << "no MPEG-2 encoder in this build of the libraries";
    }
    // Program-stream footage with B pictures: the decoder holds pictures back.
    const reelo::test::FootageFixtureOptions options = reelo::test::Mpeg2FootageOptions(12, 6, 2);
    const reelo::test::FootageFixture fixture =
        reelo::test::MakeQjx1Footage(reelo::test::FixturePath("end.mpg"), options);
    ASSERT_TRUE(fixture.ok);
    std::unique_ptr<CVideoSource> source(CreateFootageReader(fixture.fileType));
    ASSERT_NE(source, nullptr);
    source->SetNoWindowMode(TRUE);
    ASSERT_TRUE(source->Open(fixture.path.c_str()));
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return !source->IsIndexLoading(); }, kPlayWaitMs));

    // The picture of the last frame, decoded alone.
    source->GetChannelState(0)->currentFrame = 11;
    source->DecodeCurrentFrame(0);
    const std::vector<BYTE> last = ChannelPicture(*source);
    ASSERT_FALSE(last.empty());
    source->GetChannelState(0)->currentFrame = 10;
    source->DecodeCurrentFrame(0);
    // If frames 10 and 11 were identical, a feed that stopped one picture short would still pass.
    ASSERT_NE(ChannelPicture(*source), last) << "the last two frames must differ for this test";
    // This reset comes after the two lone decodes and before the feed takes over the source.
    source->ResetChannelDecoder(0);

    {
        CPlaybackFeed feed;
        feed.SetVideoSource(source.get());
        feed.SetFileType(fixture.fileType);
        feed.SetFilePath("end.mpg");
        feed.SetChannel(0);
        feed.DecodeFrame(0);
        feed.SetSynchronized(FALSE, FALSE);
        // Starting at 8 leaves frames 9, 10 and 11 to play.
        feed.SetCurrentFrame(8);
        feed.SetPlaying(TRUE);
        // All three conditions together mean the feed stopped playing on its own, with frame 11
        // both current and drawn.
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] {
                return !feed.IsPlaying() && feed.GetCurrentFrame() == 11 && feed.GetRenderedFrame() == 11;
            },
            kPlayWaitMs));
        // The thread is stopped before the checks read the source's channel state and decoder.
        feed.StopThread();
        EXPECT_EQ(feed.GetCurrentFrame(), 11);
        EXPECT_EQ(source->GetChannelState(0)->lastDecoded, 11);
        // The decoder holds B pictures back, so this equality shows the picture left on screen is
        // frame 11's own and not an earlier one.
        EXPECT_EQ(ChannelPicture(*source), last) << "the picture shown is not the last frame's";
    }
}

} // namespace
