// Start given at once after opening (as the program does when it plays at start) plays the feeds:
// a feed whose thread has not yet taken the pause that opening sent still counts as playing, and
// Start is not dropped for it.
#include "player/window/player_dlg.h"

#include "footage/source/video_source.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kStartWaitMs = 60000;

class PlayerDlgStartTest : public reelo::test::PlayerWindowTest {
protected:
    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        SetDefaultSynchronizedPlayback(1);
    }
};

// Opening and Start in one go on the GUI thread, before any feed thread has run: whether the feeds
// are synchronised (Start reaches them all through the bus) or each plays alone.
TEST_F(PlayerDlgStartTest, StartRightAfterOpeningPlaysTheFeeds)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("PlayerDlgStart");
    reelo::test::FootageFixtureOptions options = reelo::test::SmallH264Footage(200);
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/start%02d.mjp", folder.c_str(), i);
        options.seed = static_cast<uint32_t>(i + 1);
        const auto fixture = reelo::test::MakeMlhfFootage(name, options);
        ASSERT_TRUE(fixture.ok) << name;
        paths.push_back(fixture.path);
    }
    const struct {
        const char* name;
        DWORD synchronized;
        int playing; // feeds that play after Start on the current (last) one
    } cases[] = {{"synchronised", 1, 4}, {"each alone", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reelo::test::ModalRecorder boxes;
        SetDefaultSynchronizedPlayback(c.synchronized);
        m_dialog = std::make_unique<CPlayerDlg>();
        ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
        m_dialog->OpenFiles(paths, FALSE);
        ASSERT_EQ(m_dialog->GetFeedCount(), 4);
        SendMessageA(m_dialog->m_hWnd, WM_COMMAND, IDC_START, 0);
        // The feeds that were asked to play get past their first frames and go on playing; the
        // others stay paused. Both are waited for together: a new feed's thread may show and step
        // past its first frame before it takes the pause and the jump to the start that opening
        // queued for it, so "past frame 5" alone can be seen before the Start has reached it.
        const auto feedsAsAsked = [&] {
            for (int i = 0; i < 4; ++i) {
                CPlaybackFeed* feed = m_dialog->GetFeed(i);
                const bool asked = i >= 4 - c.playing;
                if ((feed->IsPlaying() != FALSE) != asked || (feed->GetCurrentFrame() >= 5) != asked) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(reelo::test::PumpUntil(feedsAsAsked, kStartWaitMs));
        for (int i = 0; i < 4; ++i) {
            CPlaybackFeed* feed = m_dialog->GetFeed(i);
            const bool asked = i >= 4 - c.playing;
            EXPECT_EQ(feed->IsPlaying() != FALSE, asked)
                << "feed " << i << " at frame " << feed->GetCurrentFrame() << " of " << feed->GetRangeEnd();
        }
        m_dialog->DestroyWindow();
        m_dialog.reset();
        platform::ui::PumpPendingMessages();
    }
}

// The state right after opening, held still: the feed counts as playing while the pause queued for
// it waits for a thread to take it. Start plays it all the same.
TEST_F(PlayerDlgStartTest, StartIsNotDroppedWhileAPauseWaitsForTheFeedsThread)
{
    reelo::test::ModalRecorder boxes;
    SetDefaultSynchronizedPlayback(0);
    const std::string folder = reelo::test::FreshScratchSubfolder("PlayerDlgStartPending");
    const auto fixture =
        reelo::test::MakeMlhfFootage(folder + "/pending.mjp", reelo::test::SmallH264Footage(200));
    ASSERT_TRUE(fixture.ok);
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    m_dialog->OpenFiles({fixture.path}, FALSE);
    ASSERT_EQ(m_dialog->GetFeedCount(), 1);
    CPlaybackFeed* feed = m_dialog->GetFeed(0);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return !m_dialog->GetSource(0)->IsIndexLoading() && feed->GetQueuedCount() == 0; },
        kStartWaitMs));
    feed->SetPlaying(TRUE);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() >= 3; }, kStartWaitMs));
    // The thread goes while the feed plays, and a pause waits in its queue.
    feed->StopThread();
    feed->PostSyncMessage(SyncMessage{SYNC_PAUSE, std::nullopt, 0});
    ASSERT_TRUE(feed->IsPlaying());
    const LONG before = feed->GetCurrentFrame();
    SendMessageA(m_dialog->m_hWnd, WM_COMMAND, IDC_START, 0);
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] { return feed->IsPlaying() && feed->GetCurrentFrame() >= before + 5; }, kStartWaitMs));
}

} // namespace
