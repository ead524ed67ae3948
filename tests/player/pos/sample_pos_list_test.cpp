// The point-of-sale list on the bundled sample set, opened as the operator opens it: the till
// cameras' rows fill the list, the register filter and searches narrow it, and a click on a row
// moves the feed to that sale, whose line the overlay then shows over the video.
#include "footage/source/video_source.h"
#include "platform/mfc/user_locale.h"
#include "platform/ui/screenshot.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_list.h"
#include "player/pos/pos_search.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/player_pos_overlay.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kSamplePosWaitMs = 60000;
// A sale every 7 seconds from second 2 of the three minutes: seconds 2, 9, ... 177.
constexpr int kSampleSales = 26;

std::vector<int> SampleRowRecords(CListCtrl& list)
{
    std::vector<int> records;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        records.push_back(static_cast<int>(list.GetItemData(i)));
    }
    return records;
}

// The records (1-based) of the sales whose second lies in from..to and whose item is the given one
// (any item when null).
std::vector<int> SampleSales(int from, int to, const char* item)
{
    std::vector<int> records;
    for (int row = 0; row < kSampleSales; ++row) {
        const int second = 2 + 7 * row;
        if (second >= from && second <= to &&
            (item == nullptr ||
             std::string(reelo::test::SampleItem(row % reelo::test::kSampleItemCount)) == item)) {
            records.push_back(row + 1);
        }
    }
    return records;
}

// Skipped without an H.264 encoder: the sample is shorter then.
class SamplePosListTest : public reelo::test::PlayerWindowTest {
protected:
    void ChooseRegister(CPOSList* pos, int index)
    {
        CComboBox& combo = pos->GetRegisterCombo();
        combo.SetCurSel(index);
        ::SendMessageA(m_dialog->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(CPOSList::kRegisterId, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo.GetSafeHwnd()));
    }
};

TEST_F(SamplePosListTest, TillRowsFillFilterSearchAndSeekTheFeed)
{
    ASSERT_NO_FATAL_FAILURE(OpenSampleFootage());
    CPlayerDlg& dialog = *m_dialog;
    CPOSList* pos = dialog.GetPOSList();
    ASSERT_NE(pos, nullptr);
    CListCtrl& list = pos->GetList();
    const CDateTimeMs start = reelo::test::SampleStartTime();

    // Each till camera in turn: its sales fill the list, and its register is the one offered.
    const struct {
        int slot;
        LONG reg;
    } tills[] = {{2, 2}, {1, 1}};
    for (const auto& till : tills) {
        SCOPED_TRACE(till.slot);
        dialog.SelectSlot(till.slot);
        // The list is rebuilt for the slot's source after the selection.
        CComboBox& combo = pos->GetRegisterCombo();
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] {
                return dialog.HasCurrentFeed(TRUE) && !dialog.GetSource(till.slot)->IsIndexLoading() &&
                       pos->IsShown() && list.GetItemCount() == kSampleSales && combo.GetCount() == 2 &&
                       static_cast<LONG>(combo.GetItemData(1)) == till.reg;
            },
            kSamplePosWaitMs))
            << list.GetItemCount();
        EXPECT_EQ(SampleRowRecords(list), SampleSales(0, 180, nullptr));
        // Columns as the till writes them: time, register, item, amount.
        EXPECT_STREQ(list.GetItemText(1, 2).GetString(), "Sandwich");
        EXPECT_STREQ(list.GetItemText(1, 1).GetString(), till.slot == 1 ? "1" : "2");
        ChooseRegister(pos, 1);
        EXPECT_EQ(SampleRowRecords(list), SampleSales(0, 180, nullptr));
        ChooseRegister(pos, 0);
    }

    // Searches over the till of slot 1.
    const struct {
        const char* name;
        int fromSecond;
        int toSecond;
        const char* item;
        bool all;
        std::vector<int> records;
    } searches[] = {
        {"an item over the whole time", 0, 180, "news", true, SampleSales(0, 180, "Newspaper")},
        {"half a minute", 30, 60, "", true, SampleSales(30, 60, nullptr)},
        {"an item within half a minute, all criteria", 30, 60, "news", true,
         SampleSales(30, 60, "Newspaper")},
        // Match any: the time range shows nothing by itself once another criterion is tested.
        {"an item, any criterion", 30, 60, "news", false, SampleSales(0, 180, "Newspaper")},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.name);
        POSSearchCriteria criteria;
        criteria.fromTime = start.AddMs(search.fromSecond * 1000);
        criteria.toTime = start.AddMs(search.toSecond * 1000);
        criteria.item = search.item;
        criteria.allCriteria = search.all ? 1 : 0;
        criteria.anyCriterion = search.all ? 0 : 1;
        pos->RunPOSSearch(criteria);
        EXPECT_EQ(SampleRowRecords(list), search.records);
    }

    // The sandwich sales; a click on the first (second 9) moves the feed to frame 90 at 10 frames a
    // second, and the overlay shows that sale.
    POSSearchCriteria sandwiches;
    sandwiches.fromTime = start;
    sandwiches.toTime = start.AddMs(180000);
    sandwiches.item = "sandwich";
    pos->RunPOSSearch(sandwiches);
    ASSERT_EQ(SampleRowRecords(list), SampleSales(0, 180, "Sandwich"));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_EQ(feed, dialog.GetFeed(1));
    // Every feed has taken what opening sent it (the move of the synchronised feeds to the start),
    // so that only the click moves them.
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            for (int i = 0; i < dialog.GetFeedCount(); ++i) {
                if (dialog.GetFeed(i)->GetQueuedCount() > 0 || dialog.GetFeed(i)->IsPlaying()) {
                    return false;
                }
            }
            return true;
        },
        kSamplePosWaitMs));
    ClickPOSRow(0);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 90; }, kSamplePosWaitMs))
        << feed->GetCurrentFrame();
    CVideoSource* source = dialog.GetSource(1);
    std::string overlay;
    ASSERT_TRUE(reelo::test::PosOverlayShows(source, "Sandwich", kSamplePosWaitMs, &overlay));
    // The heading, then the sale: its time in the user's form, its register and item (the columns
    // shown by default).
    EXPECT_EQ(overlay.rfind("Timestamp", 0), 0u) << overlay;
    const size_t line = overlay.find("3/5/2024 9:00:09 AM");
    ASSERT_NE(line, std::string::npos) << overlay;
    EXPECT_LT(line, overlay.find("Sandwich"));
    EXPECT_EQ(overlay.find("Coffee"), std::string::npos) << overlay;
    // The picture of the sale is drawn.
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() == 90; }, kSamplePosWaitMs));
    platform::ui::PumpPendingMessages();
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        dialog.m_hWnd, reelo::test::TestPicturePath("player_sample_pos_list.png").c_str()));
}

} // namespace
