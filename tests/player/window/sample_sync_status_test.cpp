// The four sample feeds synchronised: a click on a point-of-sale row moves every feed to the sale,
// and each feed's status line and slider follow the frame that feed shows.
#include "core/date_time_ms.h"
#include "footage/index/video_index.h"
#include "footage/source/video_source.h"
#include "platform/mfc/user_locale.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_list.h"
#include "player/pos/pos_search.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kSampleWaitMs = 60000;

// Skipped without an H.264 encoder: the sample is shorter then.
class SampleSyncStatusTest : public reelo::test::PlayerWindowTest {};

std::string WindowText(CWnd* window)
{
    char text[512] = {};
    ::GetWindowTextA(window->GetSafeHwnd(), text, sizeof text);
    return text;
}

TEST_F(SampleSyncStatusTest, EveryFeedsStatusAndSliderFollowItsFrameAfterAClickOnASale)
{
    ASSERT_NO_FATAL_FAILURE(OpenSampleFootage());
    CPlayerDlg& dialog = *m_dialog;
    CPOSList* pos = dialog.GetPOSList();
    ASSERT_NE(pos, nullptr);
    CListCtrl& list = pos->GetList();
    dialog.SelectSlot(1);
    // Every index loaded, the till's rows listed, and every feed quiet (the opening's traffic taken).
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            if (!dialog.HasCurrentFeed(TRUE) || !pos->IsShown() || list.GetItemCount() == 0) {
                return false;
            }
            for (int i = 0; i < dialog.GetFeedCount(); ++i) {
                CPlaybackFeed* feed = dialog.GetFeed(i);
                if (feed->GetQueuedCount() > 0 || feed->IsPlaying()) {
                    return false;
                }
            }
            return true;
        },
        kSampleWaitMs));
    for (int i = 0; i < dialog.GetFeedCount(); ++i) {
        EXPECT_EQ(dialog.GetSlider(i)->GetPos(), 0) << i;
    }

    // The first sale (second 2 of the sample): frame 20 at 10 frames a second in every feed.
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    NMHDR click{};
    click.hwndFrom = list.GetSafeHwnd();
    click.idFrom = CPOSList::kListId;
    click.code = NM_CLICK;
    ::SendMessageA(dialog.GetSafeHwnd(), WM_NOTIFY, CPOSList::kListId, reinterpret_cast<LPARAM>(&click));
    constexpr LONG kSaleFrame = 20;
    for (int i = 0; i < dialog.GetFeedCount(); ++i) {
        SCOPED_TRACE(i);
        CPlaybackFeed* feed = dialog.GetFeed(i);
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() == kSaleFrame; }, kSampleWaitMs))
            << feed->GetRenderedFrame();
        const std::string expected = "Paused: " + std::to_string(kSaleFrame + 1) + " of ";
        std::string status;
        EXPECT_TRUE(reelo::test::PumpUntil(
            [&] {
                status = WindowText(dialog.GetStatusText(i));
                return status.rfind(expected, 0) == 0 && dialog.GetSlider(i)->GetPos() == kSaleFrame;
            },
            kSampleWaitMs))
            << status << " slider " << dialog.GetSlider(i)->GetPos();
    }
}

} // namespace
