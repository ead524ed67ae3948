// A feed over footage of a walker whose frames carry the walker's box, coded with a B-pyramid:
// after each seek, step, jump to a time and a resume of play, the analytics its overlay holds are
// those of the picture it shows.
#include "footage/readers/mlhf_file_reader.h"
#include "platform/gdi/gdi.h"
#include "player/playback/playback_feed.h"
#include "tests/support/bframe_footage.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_object_boxes.h"
#include "tests/support/va_walker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

REELO_TEST_USES_FFMPEG_INSTALLATION();

constexpr int kFeedWalkFrames = 30;
constexpr int kFeedWalkWidth = 176;
constexpr int kFeedWalkHeight = 144;
constexpr DWORD kFeedWalkWaitMs = 60000;

class FeedPictureAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        reelo::test::BFrameFootageOptions options;
        options.width = kFeedWalkWidth;
        options.height = kFeedWalkHeight;
        options.frameCount = kFeedWalkFrames;
        options.encoding.keyInterval = 10;
        options.encoding.bFrames = 3;
        options.encoding.bPyramid = true;
        options.encoding.profile = "high";
        options.encoding.painter = [](int p, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride) {
            reelo::test::PaintWalker(p, kFeedWalkWidth, kFeedWalkHeight, y, yStride, u, v, uvStride);
        };
        options.pictureMetadata = [](int p) {
            return reelo::test::WalkerBlock(p, kFeedWalkWidth, kFeedWalkHeight);
        };
        m_footage = reelo::test::MakeBFrameMlhfFootage(reelo::test::FixturePath("feedwalk.mjp"), options);
        if (!m_footage.ok) {
            return;
        }
        m_source = std::make_unique<CMlhfFileReader>(FALSE);
        m_source->SetNoWindowMode(TRUE);
        ASSERT_TRUE(m_source->Open(m_footage.path.c_str()));
        m_dc = CreateCompatibleDC(nullptr);
    }
    void TearDown() override
    {
        if (m_dc != nullptr) {
            DeleteDC(m_dc);
        }
    }

    // The walker's box the overlay holds after a paint, as text.
    std::string PaintedBox()
    {
        return reelo::test::PaintedOverlayBoxes(m_source->GetAnalyticsOverlay(), m_dc, kFeedWalkWidth,
                                                kFeedWalkHeight);
    }
    static std::string WalkerText(LONG p) { return reelo::test::BoxesText({reelo::test::WalkerBox(p)}); }

    bool ShowsPicture(LONG p)
    {
        return reelo::test::SourceShowsPicture(*m_source, 0, m_footage.display[static_cast<size_t>(p)]);
    }

    reelo::test::BFrameFootage m_footage;
    std::unique_ptr<CMlhfFileReader> m_source;
    HDC m_dc = nullptr;
};

TEST_F(FeedPictureAnalyticsTest, SeeksStepsJumpsAndResumeShowTheShownPicturesBox)
{
    if (!m_footage.ok) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    CPlaybackFeed feed;
    feed.SetVideoSource(m_source.get());
    feed.SetFileType(m_source->GetFileType());
    feed.SetFilePath("feedwalk.mjp");
    feed.SetChannel(0);
    feed.DecodeFrame(0);
    feed.SetSynchronized(FALSE, FALSE);

    auto expectShown = [&](const char* what) {
        const LONG n = feed.GetCurrentFrame();
        SCOPED_TRACE(std::string(what) + " to " + std::to_string(n));
        EXPECT_EQ(feed.GetRenderedFrame(), n);
        EXPECT_TRUE(ShowsPicture(n));
        EXPECT_EQ(PaintedBox(), WalkerText(n));
    };
    feed.SeekToFrame(13);
    expectShown("seek");
    feed.StepForward(1);
    expectShown("step");
    feed.StepForward(1);
    expectShown("step");
    feed.StepBackward(1);
    expectShown("step back");
    feed.SeekToFrame(27);
    expectShown("seek");
    // A jump to a frame's time, as a search result or the point-of-sale list does.
    feed.SeekToTime(m_source->GetVideoIndex(0)->GetRecord(6)->GetTime());
    ASSERT_EQ(feed.GetCurrentFrame(), 6);
    expectShown("jump");

    // Play resumed inside a group of pictures, paused a few frames on.
    feed.SeekToFrame(21);
    feed.SetPlaying(TRUE);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetRenderedFrame() >= 24; }, kFeedWalkWaitMs));
    feed.Pause();
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return !feed.IsPlaying() && feed.GetRenderedFrame() == feed.GetCurrentFrame(); },
        kFeedWalkWaitMs));
    feed.StopThread();
    expectShown("play");
}

} // namespace
