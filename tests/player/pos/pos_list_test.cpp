// The transaction list beside the feeds on footage that carries point-of-sale text: it fills when
// the footage opens, the register combo filters it, a search narrows it, a click on a row moves the
// feed to that row's time, and the row of the line the feed shows is selected.
#include "player/pos/pos_list.h"

#include "core/text_record_set.h"
#include "footage/source/video_source.h"
#include "platform/ui/modal_responder.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_search_dlg.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_pos_overlay.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::CountOccurrences;

using reelo::test::FootageFixtureOptions;

constexpr DWORD kPosWaitMs = 60000;

std::string Stamp(const CDateTimeMs& start, int seconds)
{
    const COleDateTime time = start.AddMs(seconds * 1000).GetOleDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(),
                  time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
    return text;
}

// Four lines at seconds 0..3 of the footage: two at register 1 (the second ends a sale), two at
// register 2.
std::string TillText(const CDateTimeMs& start)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    std::string text = "Timestamp" + f + "Item" + f + "Qty." + f + "Amount" + f + "Reg #" + r;
    text += Stamp(start, 0) + f + "Coffee" + f + "1" + f + "$2.50" + f + "1" + r;
    text += Stamp(start, 1) + f + "Sale Completed" + f + "1" + f + "$2.50" + f + "1" + r;
    text += Stamp(start, 2) + f + "Sandwich" + f + "2" + f + "$12.00" + f + "2" + r;
    text += Stamp(start, 3) + f + "Juice" + f + "3" + f + "$15.00" + f + "2" + r;
    return text;
}

using reelo::test::ListItemData;

// Each list column's title and alignment ("Item left").
std::vector<std::string> ColumnLooks(CListCtrl& list)
{
    std::vector<std::string> looks;
    for (int i = 0; i < list.GetHeaderCtrl()->GetItemCount(); ++i) {
        char title[65] = {};
        LVCOLUMN column{};
        column.mask = LVCF_FMT | LVCF_TEXT;
        column.pszText = title;
        column.cchTextMax = sizeof title;
        EXPECT_TRUE(list.GetColumn(i, &column));
        const int format = column.fmt & LVCFMT_JUSTIFYMASK;
        looks.push_back(std::string(title) + (format == LVCFMT_CENTER ? " centred"
                                              : format == LVCFMT_LEFT ? " left"
                                                                      : " right"));
    }
    return looks;
}

class POSListTest : public reelo::test::PlayerWindowTest {};

TEST_F(POSListTest, FillsFiltersSearchesAndFollowsTheFeed)
{
    FootageFixtureOptions options = reelo::test::SmallH264Footage(100, 352, 240); // four seconds
    options.withPosText = true;
    options.posText = TillText(options.startTime);
    const std::string folder = reelo::test::FreshScratchSubfolder("pos_list");
    const auto fixture = reelo::test::MakeMlhfFootage(folder + "/till.mjp", options);
    ASSERT_TRUE(fixture.ok);

    m_dialog = std::make_unique<CPlayerDlg>();
    CPlayerDlg& dialog = *m_dialog;
    ASSERT_TRUE(dialog.Create(IDD_PLAYER_DIALOG, nullptr));
    CPOSList* pos = dialog.GetPOSList();
    ASSERT_NE(pos, nullptr);
    EXPECT_FALSE(pos->IsShown());
    EXPECT_EQ(pos->GetRegisterCombo().GetCount(), 1);

    dialog.OpenFiles({fixture.path}, FALSE);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return dialog.HasCurrentFeed(TRUE) && pos->IsShown() && pos->GetList().GetItemCount() > 0; },
        kPosWaitMs));

    // Every line, and an empty row after the completed sale.
    CListCtrl& list = pos->GetList();
    EXPECT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 3, 4}));
    EXPECT_STREQ(list.GetItemText(0, 1).GetString(), "Coffee");
    EXPECT_STREQ(list.GetItemText(2, 1).GetString(), "");
    EXPECT_STREQ(list.GetItemText(4, 2).GetString(), "3");
    // The feed area starts right of the panel.
    EXPECT_GT(dialog.GetLastLayout().slotBoxes[0].video.x, CPOSList::kPanelWidth);

    // Every column titled with its name. "Item" runs past the narrow list's edge: its title and
    // values start at its left edge, where the list shows them; columns that fit are centred.
    EXPECT_EQ(ColumnLooks(list),
              (std::vector<std::string>{"Timestamp centred", "Item left", "Qty. centred"}));
    pos->GetSidePanel().SetWindowPos(nullptr, 0, 0, 600, 300, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            RECT client{};
            ::GetClientRect(list.GetSafeHwnd(), &client);
            return client.right >= 420;
        },
        kPosWaitMs));
    EXPECT_EQ(ColumnLooks(list),
              (std::vector<std::string>{"Timestamp centred", "Item centred", "Qty. centred"}));

    // The register combo: all, then 1 and 2 in order of first appearance.
    CComboBox& combo = pos->GetRegisterCombo();
    ASSERT_EQ(combo.GetCount(), 3);
    CString text;
    combo.GetLBText(0, text);
    EXPECT_STREQ(text.GetString(), "<All Registers>");
    EXPECT_EQ(static_cast<LONG>(combo.GetItemData(2)), 2);

    // Choosing register 2 (as the combo notifies its parent) shows its two lines.
    combo.SetCurSel(2);
    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(CPOSList::kRegisterId, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo.GetSafeHwnd()));
    EXPECT_EQ(ListItemData(list), (std::vector<int>{3, 4}));
    // Choosing the same register again does not rebuild the rows.
    POSSearchCriteria juice;
    juice.fromTime = options.startTime;
    juice.toTime = options.startTime.AddMs(10000);
    juice.item = "juice";
    pos->RunPOSSearch(juice);
    EXPECT_EQ(ListItemData(list), (std::vector<int>{4}));
    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(CPOSList::kRegisterId, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo.GetSafeHwnd()));
    EXPECT_EQ(ListItemData(list), (std::vector<int>{4}));
    combo.SetCurSel(0);
    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(CPOSList::kRegisterId, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo.GetSafeHwnd()));
    EXPECT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 3, 4}));

    // The POS/ATM Search button: the dialog opens on every line's time frame; "juice" in Item.
    {
        std::vector<std::string> captions;
        platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& modal) {
            captions.push_back(modal.caption);
            if (modal.kind != platform::ui::ModalRequest::Kind::Dialog) {
                return IDOK;
            }
            ::SendMessageA(::GetDlgItem(modal.window, CPOSSearchDlg::kItemCheck), BM_SETCHECK, BST_CHECKED,
                           0);
            ::SendMessageA(modal.window, WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kItemCheck, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(modal.window, CPOSSearchDlg::kItemCheck)));
            ::SetWindowTextA(::GetDlgItem(modal.window, CPOSSearchDlg::kItemEdit), "juice");
            ::SendMessageA(modal.window, WM_COMMAND, IDOK, 0);
            return platform::ui::kModalNoAnswer;
        });
        ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_POS_SEARCH, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog.GetSafeHwnd(), IDC_POS_SEARCH)));
        platform::ui::SetModalResponder({});
        ASSERT_EQ(captions.size(), 1u);
        EXPECT_EQ(ListItemData(list), (std::vector<int>{4}));
    }

    // A search: quantity 2 or more within the whole time frame.
    POSSearchCriteria criteria;
    criteria.fromTime = options.startTime;
    criteria.toTime = options.startTime.AddMs(10000);
    criteria.quantityOperator = kPOSGreaterOrEqual;
    criteria.quantity = "2";
    pos->RunPOSSearch(criteria);
    EXPECT_EQ(ListItemData(list), (std::vector<int>{3, 4}));

    // A click on the Sandwich row moves the feed to its second; the feed then shows that line, and
    // the source's report selects its row.
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    feed->Pause();
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return !feed->IsPlaying(); }, kPosWaitMs));
    feed->SeekToFrame(0);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 0; }, kPosWaitMs));
    ClickPOSRow(0);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 50; }, kPosWaitMs))
        << feed->GetCurrentFrame();

    list.SetItemState(0, 0, LVIS_SELECTED);
    feed->SeekToListRecord(CDateTimeMs(options.startTime.AddMs(3000)));
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return (list.GetItemState(1, LVIS_SELECTED) & LVIS_SELECTED) != 0; }, kPosWaitMs));
    EXPECT_EQ(list.GetSelectionMark(), 1);
    EXPECT_EQ(feed->GetCurrentFrame(), 75);

    // A report from another slot's source selects nothing.
    list.SetItemState(1, 0, LVIS_SELECTED);
    CPOSList::SelectPOSRow(pos, 7, 2);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(list.GetSelectedCount(), 0);
    CPOSList::SelectPOSRow(pos, 0, 2);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return (list.GetItemState(0, LVIS_SELECTED) & LVIS_SELECTED) != 0; }, kPosWaitMs));
}

TEST_F(POSListTest, AfterASearchAnUnsyncAndAStartTheOverlayShowsEachLineOnce)
{
    // Two synchronised feeds of the same till; the operator searches the current one's lines,
    // clicks the Sandwich line, takes the feed out of the synchronisation and starts it.
    FootageFixtureOptions options = reelo::test::SmallH264Footage(100, 352, 240); // four seconds
    options.withPosText = true;
    options.posText = TillText(options.startTime);
    const auto paths =
        reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder("pos_once"), "till", 2, options);
    CPlayerDlg& dialog = Open(paths);
    CPOSList* pos = dialog.GetPOSList();
    CListCtrl& list = pos->GetList();
    ASSERT_TRUE(
        reelo::test::PumpUntil([&] { return pos->IsShown() && list.GetItemCount() == 5; }, kPosWaitMs));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    CVideoSource* source = dialog.GetSource(dialog.GetCurrentSlot());

    POSSearchCriteria everything;
    everything.fromTime = options.startTime;
    everything.toTime = options.startTime.AddMs(10000);
    pos->RunPOSSearch(everything);
    ASSERT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 3, 4}));
    ClickPOSRow(3); // Sandwich, second 2
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return CountOccurrences(source->GetPosOverlayText().GetString(), "Sandwich") > 0; },
        kPosWaitMs))
        << source->GetPosOverlayText().GetString();

    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, ID_UNSYNC_PLAYBACK, 0);
    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, IDC_START, 0);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() >= 99 && !feed->IsPlaying(); },
                                       kPosWaitMs))
        << feed->GetCurrentFrame();
    std::string overlay = source->GetPosOverlayText().GetString();
    EXPECT_EQ(CountOccurrences(overlay, "Sandwich"), 1) << overlay;
    EXPECT_EQ(CountOccurrences(overlay, "Juice"), 1) << overlay;

    // Back to its first frame and started again: every line once more.
    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, IDC_REWIND_FIRST, 0);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 0; }, kPosWaitMs));
    ::SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, IDC_START, 0);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() >= 99 && !feed->IsPlaying(); },
                                       kPosWaitMs))
        << feed->GetCurrentFrame();
    overlay = source->GetPosOverlayText().GetString();
    for (const char* line : {"Coffee", "Sale Completed", "Sandwich", "Juice"}) {
        EXPECT_EQ(CountOccurrences(overlay, line), 1) << line << " in " << overlay;
    }
}

TEST_F(POSListTest, FootageWithoutPointOfSaleTextLeavesThePanelHidden)
{
    const FootageFixtureOptions options = reelo::test::H264FootageOptions(25);
    const std::string folder = reelo::test::FreshScratchSubfolder("pos_list_none");
    const auto fixture = reelo::test::MakeMlhfFootage(folder + "/plain.mjp", options);
    ASSERT_TRUE(fixture.ok);

    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    m_dialog->OpenFiles({fixture.path}, FALSE);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return m_dialog->HasCurrentFeed(TRUE); }, kPosWaitMs));
    platform::ui::PumpPendingMessages();
    CPOSList* pos = m_dialog->GetPOSList();
    ASSERT_NE(pos, nullptr);
    EXPECT_FALSE(pos->IsShown());
    EXPECT_EQ(pos->GetList().GetItemCount(), 0);
    EXPECT_EQ(pos->GetRegisterCombo().GetCount(), 1);
    EXPECT_LT(m_dialog->GetLastLayout().slotBoxes[0].video.x, CPOSList::kPanelWidth);
}

} // namespace
