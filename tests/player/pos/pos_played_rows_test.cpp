// The point-of-sale text while footage made like the bundled sample plays in the window (a till's
// sales every seven seconds, H.264 at ten frames a second with a key frame every two seconds):
// two feeds play key frames only, and every sale of the seconds they pass shows over each picture
// once, also those of the seconds between the key frames; and the transaction list follows the
// playing feed with the row of the line shown, that row alone selected.
#include "footage/source/video_source.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/pos/pos_list.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/player_pos_overlay.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/sample_footage.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::CountOccurrences;

using reelo::test::FootageFixtureOptions;

constexpr DWORD kPlayedRowsWaitMs = 60000;
constexpr int kPlayedRowsFrameRate = 10;

// seconds of till footage like the sample's: a sale every seven seconds from second 2, a key frame
// every two seconds, so that the sales of the odd seconds (9, 23, ...) fall between key frames.
FootageFixtureOptions SampleLikeTillFootage(int seconds)
{
    FootageFixtureOptions options = reelo::test::SmallH264Footage(seconds * kPlayedRowsFrameRate);
    options.frameRate = kPlayedRowsFrameRate;
    options.keyInterval = 2 * kPlayedRowsFrameRate;
    options.withPosText = true;
    options.posText = reelo::test::MakeSamplePosTable(options.startTime, seconds, 7, "1");
    return options;
}

class POSPlayedRowsTest : public reelo::test::PlayerWindowTest {
protected:
    // Starts the current feed (and the feeds synchronised with it) and waits until every feed has
    // stopped at its last frame.
    void PlayToTheEnd()
    {
        CPlayerDlg& dialog = *m_dialog;
        ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, IDC_START, 0);
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] {
                for (int slot = 0; slot < dialog.GetFeedCount(); ++slot) {
                    CPlaybackFeed* feed = dialog.GetFeed(slot);
                    if (feed->IsPlaying() || feed->GetCurrentFrame() != feed->GetRangeEnd()) {
                        return false;
                    }
                }
                return true;
            },
            kPlayedRowsWaitMs));
    }
};

TEST_F(POSPlayedRowsTest, TwoFeedsOnKeyFramesShowEverySaleOfTheSecondsTheyPass)
{
    // Sales at seconds 2 and 9; the feeds show the key frames of the even seconds, two seconds
    // apart, as recorded.
    const int seconds = 12;
    const auto paths = reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder("pos_played_key"),
                                                  "till", 2, SampleLikeTillFootage(seconds));
    // The preferences as a fresh profile has them (the tests of this program share its registry):
    // feeds synchronised, one of them at full rate, so that two both play key frames only; the
    // on-screen text on, eight lines of it, shown for as long as the footage plays.
    SetDefaultSynchronizedPlayback(1);
    SetMaxFullFPSMultiscreenChannels(1);
    SetOSDEnabled(1);
    SetOSDNumLines(8);
    SetOSDDwell(0x7FFFFFFF);
    CPlayerDlg& dialog = Open(paths);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_TRUE(dialog.GetFeed(slot)->IsKeyFramesOnly()) << slot;
    }
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd());

    const char* const sales[] = {"Coffee", "Sandwich"};
    for (int slot = 0; slot < 2; ++slot) {
        const std::string overlay = dialog.GetSource(slot)->GetPosOverlayText().GetString();
        for (const char* sale : sales) {
            EXPECT_EQ(CountOccurrences(overlay, sale), 1) << "feed " << slot << ", " << sale << " in:\n"
                                                          << overlay;
        }
    }
    // The picture as the operator sees it once the feeds say they stopped.
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            for (int slot = 0; slot < 2; ++slot) {
                char text[256] = {};
                ::GetWindowTextA(dialog.GetFeed(slot)->GetPlayStateWindow(), text, sizeof text);
                if (std::string(text).rfind("Paused", 0) != 0) {
                    return false;
                }
            }
            return true;
        },
        kPlayedRowsWaitMs));
    const std::string shot =
        reelo::test::SaveWindowScreenshot(dialog.GetSafeHwnd(), "pos_played_rows_key_frames");
    EXPECT_FALSE(shot.empty());
}

TEST_F(POSPlayedRowsTest, ThePlayingFeedsRowIsSelectedAlone)
{
    const int seconds = 12; // sales at seconds 2 and 9
    const auto paths = reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder("pos_played_list"),
                                                  "till", 1, SampleLikeTillFootage(seconds));
    CPlayerDlg& dialog = Open(paths);
    CPOSList* pos = dialog.GetPOSList();
    ASSERT_NE(pos, nullptr);
    CListCtrl& list = pos->GetList();
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return pos->IsShown() && list.GetItemCount() == 2; },
                                       kPlayedRowsWaitMs));
    ASSERT_FALSE(dialog.GetFeed(0)->IsKeyFramesOnly());
    // At the user's rate of 60 frames a second, so that the twelve seconds play in two.
    CPlaybackFeed* feed = dialog.GetFeed(0);
    feed->SetUseUserFPS(TRUE);
    feed->SetUserFPS(60.0);
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd());

    // The feed passed both sales: the list shows the row of the later one, and only that one.
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return (list.GetItemState(1, LVIS_SELECTED) & LVIS_SELECTED) != 0; }, kPlayedRowsWaitMs));
    EXPECT_EQ(reelo::test::SelectedListRows(list), std::vector<int>{1});
    EXPECT_EQ(list.GetSelectionMark(), 1);
    EXPECT_EQ(list.GetSelectedCount(), 1);
}

} // namespace
