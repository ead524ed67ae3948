// Closing feeds as the operator meets it: the range marks of the closed footage leave the slot's
// slider, whether the slot is emptied, takes the next slot's feed, or gets new footage after Close
// All; and closing in full screen leaves full screen and its control bar, which played that feed.
#include "platform/ui/window_api.h"
#include "player/playback/playback_feed.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_resources.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class SlotSliderCloseTest : public reelo::test::PlayerWindowTest {
protected:
    SlotSliderCloseTest() : PlayerWindowTest(true, "slot-slider-close") {}

    void SlotSliderCommand(UINT id)
    {
        SendMessageA(m_dialog->m_hWnd, WM_COMMAND, id, 0);
        platform::ui::PumpPendingMessages();
    }

    std::pair<LONG, LONG> SlotSliderSelection(int slot)
    {
        HWND slider = m_dialog->GetSlider(slot)->GetSafeHwnd();
        return {static_cast<LONG>(SendMessageA(slider, TBM_GETSELSTART, 0, 0)),
                static_cast<LONG>(SendMessageA(slider, TBM_GETSELEND, 0, 0))};
    }

    // Marks frames first to last on the feed of the first slot, as the operator does: the feed is
    // taken there and Markers pressed, twice.
    void MarkFirstSlot(LONG first, LONG last)
    {
        SlotSliderCommand(ID_UNSYNC_ALL);
        m_dialog->SelectSlot(0);
        CPlaybackFeed* feed = m_dialog->GetFeed(0);
        ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetQueuedCount() == 0; },
                                           reelo::test::kPlayerWindowWaitMs));
        HWND slider = m_dialog->GetSlider(0)->GetSafeHwnd();
        for (const LONG frame : {first, last}) {
            feed->SeekToFrame(frame);
            ASSERT_TRUE(
                reelo::test::PumpUntil([&] { return SendMessageA(slider, TBM_GETPOS, 0, 0) == frame; },
                                       reelo::test::kPlayerWindowWaitMs))
                << frame;
            SlotSliderCommand(IDC_MARKERS);
        }
        ASSERT_EQ(SlotSliderSelection(0), std::make_pair(first, last));
    }
};

TEST_F(SlotSliderCloseTest, ClosingAFeedClearsTheRangeItsSliderShowed)
{
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(m_folder, "feed", 2, reelo::test::SmallH264Footage(30));
    const std::pair<LONG, LONG> none{0, 0};
    CPlayerDlg& dialog = Open(paths);

    // The first of two feeds closed: its slot shows the second feed, which has no range.
    ASSERT_NO_FATAL_FAILURE(MarkFirstSlot(6, 12));
    dialog.CloseFeed(0);
    ASSERT_EQ(dialog.GetFeedCount(), 1);
    EXPECT_EQ(dialog.GetFeed(0)->GetMark(1), -1);
    EXPECT_EQ(SlotSliderSelection(0), none);
    EXPECT_EQ(SlotSliderSelection(1), none);

    // Close All, then the files opened again: no slot shows the old range.
    ASSERT_NO_FATAL_FAILURE(MarkFirstSlot(6, 12));
    SlotSliderCommand(ID_FILE_CLOSE_ALL);
    ASSERT_EQ(dialog.GetFeedCount(), 0);
    EXPECT_EQ(SlotSliderSelection(0), none);
    dialog.OpenFiles(paths, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    WaitReady();
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(dialog.GetFeed(slot)->GetMark(1), -1);
        EXPECT_EQ(SlotSliderSelection(slot), none);
    }
}

TEST_F(SlotSliderCloseTest, ClosingInFullScreenLeavesItAndItsControlBar)
{
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(m_folder, "full", 2, reelo::test::SmallH264Footage(30));
    // Close File with two feeds open, then Close All.
    for (const UINT close : {ID_FILE_CLOSE, ID_FILE_CLOSE_ALL}) {
        SCOPED_TRACE(close);
        CPlayerDlg& dialog = Open(paths);
        SlotSliderCommand(kFullScreenKeyCommand);
        ASSERT_TRUE(dialog.IsFullScreen());
        ASSERT_NE(dialog.GetControlBar(), nullptr);
        SlotSliderCommand(close);
        EXPECT_EQ(dialog.GetFeedCount(), close == ID_FILE_CLOSE ? 1 : 0);
        EXPECT_FALSE(dialog.IsFullScreen());
        EXPECT_EQ(dialog.GetControlBar(), nullptr);
        CloseWindow();
    }
}

} // namespace
