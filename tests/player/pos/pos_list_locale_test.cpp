// Point-of-sale times in the user's locale: the list shows a row's time as the record holds it, the
// on-screen text shows it in the user's date-and-time form, and the list's click, the search and the
// search dialog's time frame all read the same cells the same way, whatever form they were stored in.
#include "player/pos/pos_list.h"

#include "core/text_record_set.h"
#include "footage/source/video_source.h"
#include "platform/mfc/user_locale.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_class_internal.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_search.h"
#include "player/pos/pos_search_dlg.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_h264_test.h"
#include "tests/support/player_pos_overlay.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <QDateTimeEdit>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixtureOptions;

constexpr DWORD kPosWaitMs = 60000;

// The footage starts at 2:07 PM, so that both the day/month order and the 12/24-hour form matter.
const CDateTimeMs kStart(2024, 3, 5, 14, 7, 0, 0);

CDateTimeMs At(int second)
{
    return kStart.AddMs(second * 1000);
}

// Lines at seconds 0..3 (25 frames a second): the second one ends a sale.
std::string TillText(const std::array<const char*, 4>& times)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    const char* const items[] = {"Coffee", "Sale Completed", "Sandwich", "Juice"};
    std::string text = "Timestamp" + f + "Item" + f + "Qty." + r;
    for (size_t i = 0; i < times.size(); ++i) {
        text += std::string(times[i]) + f + items[i] + f + "1" + r;
    }
    return text;
}

using reelo::test::ListItemData;

CDateTimeMs PickerTime(HWND dialog, UINT dateId, UINT timeId)
{
    SYSTEMTIME date{};
    SYSTEMTIME time{};
    ::SendMessageA(::GetDlgItem(dialog, static_cast<int>(dateId)), DTM_GETSYSTEMTIME, 0,
                   reinterpret_cast<LPARAM>(&date));
    ::SendMessageA(::GetDlgItem(dialog, static_cast<int>(timeId)), DTM_GETSYSTEMTIME, 0,
                   reinterpret_cast<LPARAM>(&time));
    return CDateTimeMs(date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, time.wSecond, 0);
}

// What a date-time picker of the dialog shows.
std::string PickerText(HWND dialog, UINT id)
{
    auto* picker = dynamic_cast<QDateTimeEdit*>(
        platform::ui::WidgetFromHandle(::GetDlgItem(dialog, static_cast<int>(id))));
    return picker != nullptr ? picker->text().toStdString() : std::string("(no picker)");
}

TEST(POSTimeReadingTest, CellsReadInTheUsersLocaleAndTheStoredForm)
{
    const CDateTimeMs sale(2024, 3, 5, 14, 7, 2, 0);
    const struct {
        const char* locale;
        const char* text;
        bool reads;
    } cases[] = {
        {"en_US.UTF-8", "3/5/2024 2:07:02 PM", true},
        {"en_US.UTF-8", "  3/5/2024 2:07:02 PM ", true},
        {"en_US.UTF-8", "2024-03-05 14:07:02", true},
        {"de_DE.UTF-8", "05.03.2024 14:07:02", true},
        {"de_DE.UTF-8", "2024-03-05 14:07:02", true},
        {"en_GB.UTF-8", "05/03/2024 14:07:02", true},
        {"C", "2024-03-05 14:07:02", true},
        // The C library's own long form is no form of the user's locale.
        {"C", "Tue Mar  5 14:07:02 2024", false},
        {"en_US.UTF-8", "", false},
        {"en_US.UTF-8", "Tuesday afternoon", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " '" + c.text + "'");
        platform::mfc::SetUserLocaleName(c.locale);
        const CDateTimeMs read = ReadPOSTime(c.text);
        EXPECT_EQ(read.GetStatus() == COleDateTime::valid, c.reads);
        if (c.reads) {
            EXPECT_EQ(read, sale);
        }
        // The search sees the cell's time exactly when it reads.
        POSRecordTable table;
        table.columns = {"Timestamp"};
        table.visible = {true};
        table.rows = {{c.text}};
        POSSearchCriteria criteria;
        criteria.fromTime = sale;
        criteria.toTime = sale;
        EXPECT_EQ(RunPOSSearch(table, criteria).size(), c.reads ? 1u : 0u);
    }
}

class POSListLocaleTest : public reelo::test::H264FootageTest {
protected:
    void SetUp() override
    {
        H264FootageTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        RegisterPlayerTextMessages();
    }
    void TearDown() override
    {
        platform::ui::SetModalResponder({});
        Close();
    }

    void Close()
    {
        if (m_dialog) {
            m_dialog->DestroyWindow();
            m_dialog.reset();
        }
        platform::ui::PumpPendingMessages();
    }

    // Opens footage of four seconds whose till lines are stored with the given times; the feed is
    // paused at frame 0 when it returns.
    CPOSList* OpenTill(const std::string& name, const std::array<const char*, 4>& times)
    {
        FootageFixtureOptions options = reelo::test::H264FootageOptions(100, 352, 240, 5);
        options.startTime = kStart;
        options.withPosText = true;
        options.posText = TillText(times);
        const std::string folder = reelo::test::FreshScratchSubfolder("pos_list_locale");
        const auto fixture = reelo::test::MakeMlhfFootage(folder + "/" + name + ".mjp", options);
        if (!fixture.ok) {
            ADD_FAILURE() << "no footage";
            return nullptr;
        }
        m_dialog = std::make_unique<CPlayerDlg>();
        if (!m_dialog->Create(IDD_PLAYER_DIALOG, nullptr)) {
            ADD_FAILURE() << "no main window";
            return nullptr;
        }
        CPOSList* pos = m_dialog->GetPOSList();
        m_dialog->OpenFiles({fixture.path}, FALSE);
        if (!reelo::test::PumpUntil(
                [&] {
                    return m_dialog->HasCurrentFeed(TRUE) && pos->IsShown() &&
                           pos->GetList().GetItemCount() > 0;
                },
                kPosWaitMs)) {
            ADD_FAILURE() << "the list did not fill";
            return nullptr;
        }
        CPlaybackFeed* feed = m_dialog->GetCurrentFeed();
        feed->Pause();
        if (!reelo::test::PumpUntil([&] { return !feed->IsPlaying(); }, kPosWaitMs)) {
            ADD_FAILURE() << "the feed did not pause";
            return nullptr;
        }
        feed->SeekToFrame(0);
        return pos;
    }

    void ClickRow(CListCtrl& list, int index)
    {
        for (int i = 0; i < list.GetItemCount(); ++i) {
            list.SetItemState(i, i == index ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
        NMHDR click{};
        click.hwndFrom = list.GetSafeHwnd();
        click.idFrom = CPOSList::kListId;
        click.code = NM_CLICK;
        ::SendMessageA(m_dialog->GetSafeHwnd(), WM_NOTIFY, CPOSList::kListId,
                       reinterpret_cast<LPARAM>(&click));
    }

    std::unique_ptr<CPlayerDlg> m_dialog;
};

TEST_F(POSListLocaleTest, ListOverlaySearchAndClickAgreeInTheUsersLocale)
{
    const struct {
        const char* name;
        const char* locale;
        std::array<const char*, 4> stored;
        const char* shownSandwich; // the Sandwich line's time on screen
    } cases[] = {
        {"us_stored",
         "en_US.UTF-8",
         {"2024-03-05 14:07:00", "2024-03-05 14:07:01", "2024-03-05 14:07:02", "2024-03-05 14:07:03"},
         "3/5/2024 2:07:02 PM"},
        {"de_stored",
         "de_DE.UTF-8",
         {"2024-03-05 14:07:00", "2024-03-05 14:07:01", "2024-03-05 14:07:02", "2024-03-05 14:07:03"},
         "05.03.2024 14:07:02"},
        {"us_user",
         "en_US.UTF-8",
         {"3/5/2024 2:07:00 PM", "3/5/2024 2:07:01 PM", "3/5/2024 2:07:02 PM", "3/5/2024 2:07:03 PM"},
         "3/5/2024 2:07:02 PM"},
        {"de_user",
         "de_DE.UTF-8",
         {"05.03.2024 14:07:00", "05.03.2024 14:07:01", "05.03.2024 14:07:02", "05.03.2024 14:07:03"},
         "05.03.2024 14:07:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::mfc::SetUserLocaleName(c.locale);
        CPOSList* pos = OpenTill(c.name, c.stored);
        ASSERT_NE(pos, nullptr);
        CListCtrl& list = pos->GetList();
        ASSERT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 3, 4}));
        // The list shows each time as the record holds it.
        EXPECT_STREQ(list.GetItemText(0, 0).GetString(), c.stored[0]);
        EXPECT_STREQ(list.GetItemText(3, 0).GetString(), c.stored[2]);
        EXPECT_STREQ(list.GetItemText(3, 1).GetString(), "Sandwich");

        // The search dialog opens on the first and the last line's time.
        // Its pickers keep their own day-first, 12-hour forms in every locale.
        CDateTimeMs from;
        CDateTimeMs to;
        std::vector<std::string> shown;
        int dialogs = 0;
        platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& modal) {
            if (modal.kind != platform::ui::ModalRequest::Kind::Dialog) {
                return IDOK;
            }
            ++dialogs;
            from = PickerTime(modal.window, CPOSSearchDlg::kFromDate, CPOSSearchDlg::kFromTime);
            to = PickerTime(modal.window, CPOSSearchDlg::kToDate, CPOSSearchDlg::kToTime);
            for (UINT id : {CPOSSearchDlg::kFromDate, CPOSSearchDlg::kFromTime, CPOSSearchDlg::kToDate,
                            CPOSSearchDlg::kToTime}) {
                shown.push_back(PickerText(modal.window, id));
            }
            ::SendMessageA(modal.window, WM_COMMAND, IDCANCEL, 0);
            return platform::ui::kModalNoAnswer;
        });
        ::SendMessageA(m_dialog->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_POS_SEARCH, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(m_dialog->GetSafeHwnd(), IDC_POS_SEARCH)));
        platform::ui::SetModalResponder({});
        ASSERT_EQ(dialogs, 1);
        EXPECT_EQ(from, At(0));
        EXPECT_EQ(to, At(3));
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"05/03/2024", "02:07:00 PM", "05/03/2024", "02:07:03 PM"}));

        // A search over seconds 1 and 2 finds their lines.
        POSSearchCriteria criteria;
        criteria.fromTime = At(1);
        criteria.toTime = At(2);
        pos->RunPOSSearch(criteria);
        ASSERT_EQ(ListItemData(list), (std::vector<int>{2, 2, 3}));

        // A click on the Sandwich line moves the feed to its second (frame 50); the on-screen text
        // shows the line with its time in the user's form, and the line's row is selected again
        // when the source reports it.
        CPlaybackFeed* feed = m_dialog->GetCurrentFeed();
        ASSERT_NE(feed, nullptr);
        ClickRow(list, 2);
        list.SetItemState(2, 0, LVIS_SELECTED);
        ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 50; }, kPosWaitMs))
            << feed->GetCurrentFrame();
        CVideoSource* source = m_dialog->GetSource(0);
        std::string overlay;
        ASSERT_TRUE(reelo::test::PosOverlayShows(source, "Sandwich", kPosWaitMs, &overlay));
        const size_t line = overlay.find(c.shownSandwich);
        ASSERT_NE(line, std::string::npos) << overlay;
        EXPECT_LT(line, overlay.find("Sandwich")) << overlay;
        EXPECT_TRUE(reelo::test::PumpUntil(
            [&] { return (list.GetItemState(2, LVIS_SELECTED) & LVIS_SELECTED) != 0; }, kPosWaitMs));
        Close();
    }
    platform::mfc::SetUserLocaleName(nullptr);
}

TEST_F(POSListLocaleTest, ALineTheSearchCannotTimeIsNoPlaceToMoveTo)
{
    // The Sandwich line's time is in the C library's long form, which the user's locale does not
    // write: the search never finds it, so a click on it leaves the feed where it is.
    platform::mfc::SetUserLocaleName("C");
    CPOSList* pos = OpenTill("c_library", {"2024-03-05 14:07:00", "2024-03-05 14:07:01",
                                           "Tue Mar  5 14:07:02 2024", "2024-03-05 14:07:03"});
    ASSERT_NE(pos, nullptr);
    CListCtrl& list = pos->GetList();
    ASSERT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 3, 4}));
    EXPECT_STREQ(list.GetItemText(3, 0).GetString(), "Tue Mar  5 14:07:02 2024");

    POSSearchCriteria criteria;
    criteria.fromTime = At(0);
    criteria.toTime = At(3);
    pos->RunPOSSearch(criteria);
    EXPECT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 4}));
    pos->FillPOSList(TRUE, -1);
    ASSERT_EQ(ListItemData(list), (std::vector<int>{1, 2, 2, 3, 4}));

    CPlaybackFeed* feed = m_dialog->GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 0; }, kPosWaitMs));
    // The seek a click makes happens inside the click.
    ClickRow(list, 3);
    EXPECT_EQ(feed->GetCurrentFrame(), 0);
    // The Juice line, which reads, still moves the feed.
    ClickRow(list, 4);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 75; }, kPosWaitMs))
        << feed->GetCurrentFrame();
    platform::mfc::SetUserLocaleName(nullptr);
}

} // namespace
