// The side panel under the point-of-sale list: its track widths and the list width and feed margin
// taken from them; dragging its edge on footage made like the bundled sample (type 7 files in H.264
// with a till's text); the list coming back after full screen; and a click on a row putting that
// row, with its time in the user's locale, into the feed's overlay.
#include "player/window/side_panel_dlg.h"

#include "core/text_record_set.h"
#include "footage/source/video_source.h"
#include "platform/mfc/user_locale.h"
#include "platform/ui/screenshot.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_list.h"
#include "player/window/main_window_layout.h"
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

using reelo::test::FootageFixtureOptions;

constexpr DWORD kPanelWaitMs = 60000;

TEST(SidePanelWidthTest, TrackWidthsAndTheValuesTakenFromThem)
{
    reelo::test::EnsureQtApp();
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "#32770", "parent", WS_POPUP, 0, 0, 900, 500, nullptr, nullptr));
    CSidePanelDlg panel;
    ASSERT_TRUE(panel.Create(&parent, nullptr));
    EXPECT_FALSE(::IsWindowVisible(panel.GetSafeHwnd()));
    EXPECT_EQ(::GetWindowLongA(panel.GetSafeHwnd(), GWL_STYLE) & WS_CHILD, static_cast<LONG>(WS_CHILD));

    // The panel's own limits, asked as a sizing border asks them.
    MINMAXINFO limits{};
    limits.ptMaxTrackSize = POINT{100000, 100000};
    ::SendMessageA(panel.GetSafeHwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 298);
    EXPECT_EQ(limits.ptMaxTrackSize.x, 800);
    EXPECT_EQ(limits.ptMinTrackSize.y, 0); // the height is not limited
    EXPECT_EQ(limits.ptMaxTrackSize.y, 100000);

    const struct {
        int proposed;
        int width;
    } cases[] = {{-50, 298}, {0, 298},   {297, 298}, {298, 298}, {299, 299},
                 {450, 450}, {799, 799}, {800, 800}, {801, 800}, {5000, 800}};
    for (const auto& c : cases) {
        EXPECT_EQ(CSidePanelDlg::TrackWidth(c.proposed, limits), c.width) << c.proposed;
    }
    // Limits the wrong way round never give a width below the least.
    MINMAXINFO crossed{};
    crossed.ptMinTrackSize.x = 400;
    crossed.ptMaxTrackSize.x = 300;
    EXPECT_EQ(CSidePanelDlg::TrackWidth(350, crossed), 400);

    // The two values the main window lays out with, at the start.
    EXPECT_EQ(panel.GetPanelWidth(), 298);
    EXPECT_EQ(panel.GetListWidth(), 296);
    EXPECT_EQ(panel.GetFeedMargin(), 316);
    EXPECT_EQ(FeedAreaLeftMargin(true, panel.GetPanelWidth()), 316);

    // A size change while hidden is not the panel's width; one while shown is.
    panel.SetWindowPos(nullptr, 0, 0, 500, 200, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(panel.GetPanelWidth(), 298);
    parent.ShowWindow(SW_SHOW);
    panel.ShowWindow(SW_SHOW);
    panel.SetWindowPos(nullptr, 0, 0, 520, 200, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(panel.GetPanelWidth(), 520);
    EXPECT_EQ(panel.GetListWidth(), 518);
    EXPECT_EQ(panel.GetFeedMargin(), 538);
    panel.DestroyWindow();
    parent.DestroyWindow();
}

// The sample's till text: a row every seven seconds from second 2, "Time", "Register", "Item",
// "Amount" (every fourth sale in euros, stored with the euro byte).
std::string SampleTillText(const CDateTimeMs& start, int seconds)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    static const char* const kItems[] = {"Coffee", "Sandwich", "Newspaper", "Water"};
    static const char* const kPrices[] = {"2.50", "4.20", "1.80", "1.10"};
    std::string text = "Time" + f + "Register" + f + "Item" + f + "Amount" + r;
    int row = 0;
    for (int s = 2; s < seconds; s += 7, ++row) {
        const COleDateTime time = start.AddMs(s * 1000).GetOleDateTime();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(),
                      time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
        const std::string amount = (row % 4 == 3 ? std::string("\x80") : std::string()) + kPrices[row % 4];
        text += std::string(stamp) + f + "Till 1" + f + kItems[row % 4] + f + amount + r;
    }
    return text;
}

RECT WindowRectIn(HWND parent, HWND child)
{
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&rect), 2);
    return rect;
}

// A drag of the panel's edge by dx pixels, as the mouse does it: press on the grip, move, release.
void DragPanelEdge(CSidePanelDlg& panel, int dx)
{
    RECT client{};
    ::GetClientRect(panel.GetSafeHwnd(), &client);
    const int x = client.right - 1;
    ::SendMessageA(panel.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 20));
    ::SendMessageA(panel.GetSafeHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx / 2, 20));
    ::SendMessageA(panel.GetSafeHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx, 20));
    ::SendMessageA(panel.GetSafeHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x + dx, 20));
}

class POSSidePanelTest : public reelo::test::PlayerWindowTest {};

TEST_F(POSSidePanelTest, DraggingTheEdgeWidensTheListAndMovesTheFeeds)
{
    platform::mfc::SetUserLocaleName("en_US.UTF-8");
    FootageFixtureOptions options = reelo::test::H264FootageOptions(200, 352, 240, 20);
    options.frameRate = 10.0; // 200 frames: twenty seconds
    options.siteName = "Sample Site";
    options.cameraName = "Till 1";
    options.startTime = CDateTimeMs(2024, 3, 5, 9, 0, 0, 0);
    options.eventType = 0;
    options.withPosText = true;
    options.posText = SampleTillText(options.startTime, 20);
    const std::string folder = reelo::test::FreshScratchSubfolder("pos_side_panel");
    const auto fixture = reelo::test::MakeMlhfFootage(folder + "/camera2.mjp", options);
    ASSERT_TRUE(fixture.ok);

    m_dialog = std::make_unique<CPlayerDlg>();
    CPlayerDlg& dialog = *m_dialog;
    ASSERT_TRUE(dialog.Create(IDD_PLAYER_DIALOG, nullptr));
    dialog.ShowWindow(SW_SHOW);
    CPOSList* pos = dialog.GetPOSList();
    ASSERT_NE(pos, nullptr);
    CSidePanelDlg& panel = pos->GetSidePanel();
    EXPECT_FALSE(::IsWindowVisible(panel.GetSafeHwnd()));

    dialog.OpenFiles({fixture.path}, FALSE);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return dialog.HasCurrentFeed(TRUE) && pos->IsShown() && pos->GetList().GetItemCount() == 3; },
        kPanelWaitMs));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    feed->Pause();
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return !feed->IsPlaying(); }, kPanelWaitMs));

    const HWND main = dialog.GetSafeHwnd();
    const HWND list = pos->GetList().GetSafeHwnd();
    auto expectPanelAt = [&](int width) {
        SCOPED_TRACE(width);
        EXPECT_TRUE(::IsWindowVisible(panel.GetSafeHwnd()));
        EXPECT_EQ(panel.GetPanelWidth(), width);
        const RECT panelRect = WindowRectIn(main, panel.GetSafeHwnd());
        const RECT listRect = WindowRectIn(main, list);
        // The list at the panel's place, 2 pixels narrower; the feeds 18 pixels right of the panel.
        EXPECT_EQ(panelRect.left, 15);
        EXPECT_EQ(listRect.left, 15);
        EXPECT_EQ(panelRect.top, listRect.top);
        EXPECT_EQ(panelRect.bottom, listRect.bottom);
        EXPECT_EQ(listRect.right - listRect.left, width - 2);
        EXPECT_EQ(panelRect.right - panelRect.left, width);
        EXPECT_EQ(dialog.GetLastLayout().slotBoxes[0].video.x, width + 18 + 15);
    };
    expectPanelAt(298);
    platform::ui::PumpPendingMessages();
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        main, reelo::test::TestPicturePath("pos_side_panel_narrow.png").c_str()));

    // Widening, as far as the limit and back to the narrowest.
    const struct {
        int dx;
        int width;
    } drags[] = {{150, 448}, {1000, 800}, {-120, 680}, {-2000, 298}, {-5, 298}, {182, 480}};
    for (const auto& drag : drags) {
        DragPanelEdge(panel, drag.dx);
        EXPECT_FALSE(panel.IsDragging());
        expectPanelAt(drag.width);
    }
    // A press away from the edge drags nothing.
    ::SendMessageA(panel.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 20));
    ::SendMessageA(panel.GetSafeHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 20));
    ::SendMessageA(panel.GetSafeHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(200, 20));
    expectPanelAt(480);
    // The main window's own layout keeps the width.
    dialog.LayoutFeeds(TRUE, FALSE);
    expectPanelAt(480);

    // Full screen hides the panel with everything else; leaving it brings panel and list back.
    dialog.LayoutFullScreen(TRUE);
    EXPECT_FALSE(::IsWindowVisible(panel.GetSafeHwnd()));
    EXPECT_FALSE(::IsWindowVisible(list));
    dialog.LayoutFullScreen(FALSE);
    EXPECT_TRUE(::IsWindowVisible(list));
    expectPanelAt(480);

    // A click on the Sandwich row (second 9) moves the feed there and its overlay shows the row, its
    // time in the user's form.
    CListCtrl& rows = pos->GetList();
    ASSERT_STREQ(rows.GetItemText(1, 2).GetString(), "Sandwich");
    ClickPOSRow(1);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() == 90; }, kPanelWaitMs))
        << feed->GetCurrentFrame();
    CVideoSource* source = feed->GetVideoSource();
    ASSERT_NE(source, nullptr);
    std::string overlay;
    ASSERT_TRUE(reelo::test::PosOverlayShows(source, "Sandwich", kPanelWaitMs, &overlay));
    // The heading, its rule, then the row: time, register, item, amount on one line.
    const size_t line = overlay.find("3/5/2024 9:00:09 AM");
    ASSERT_NE(line, std::string::npos) << overlay;
    EXPECT_LT(line, overlay.find("Sandwich"));
    EXPECT_EQ(overlay.find("\r\n", line), std::string::npos) << overlay;
    EXPECT_EQ(overlay.rfind("Time", 0), 0u) << overlay;
    EXPECT_EQ(overlay.find("Coffee"), std::string::npos) << overlay;
    EXPECT_EQ(overlay.find("Newspaper"), std::string::npos) << overlay;
    // The source's report selects that row.
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return rows.GetSelectionMark() == 1; }, kPanelWaitMs));

    platform::ui::PumpPendingMessages();
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        main, reelo::test::TestPicturePath("pos_side_panel_wide.png").c_str()));

    // A search by item narrows the list to the newspaper sale (the sample's text has no
    // "Timestamp" column, so the time range tests nothing here).
    POSSearchCriteria newspaper;
    newspaper.item = "news";
    pos->RunPOSSearch(newspaper);
    ASSERT_EQ(rows.GetItemCount(), 1);
    EXPECT_STREQ(rows.GetItemText(0, 2).GetString(), "Newspaper");
    EXPECT_EQ(static_cast<int>(rows.GetItemData(0)), 3);
    // The sample's register column is not named "Reg #": the filter offers all registers only.
    EXPECT_EQ(pos->GetRegisterCombo().GetCount(), 1);
}

} // namespace
