// The point-of-sale list across full screen: the till's list keeps the row of the sale the picture
// shows selected, with the keyboard cursor on it, and its columns where they were, when the operator
// leaves full screen. Entering full screen hides the window's controls one by one, and the keyboard
// focus passes along them, the list among them, as each is hidden.
#include "platform/mfc/user_locale.h"
#include "platform/ui/window_class_internal.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/pos/pos_list.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kPosFullWaitMs = 60000;
// The till's sale at 09:00:51 (a sale every 7 seconds from second 2): the eighth row.
constexpr int kPosFullSaleRow = 7;

class PosFullScreenTest : public reelo::test::PlayerWindowTest {
protected:
    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        ResetOSDColumnSettings();
    }

    static void PosFullKey(QWidget* widget, Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &release);
        platform::ui::PumpPendingMessages();
    }
};

// Skipped without an H.264 encoder: the sample is shorter then.
TEST_F(PosFullScreenTest, LeavingFullScreenKeepsTheShownSalesRowAndTheColumns)
{
    const std::vector<std::string>& paths = reelo::test::SampleFootagePaths();
    ASSERT_EQ(paths.size(), 4u);
    platform::mfc::SetUserLocaleName("en_US.UTF-8");
    // The time column wider than the list, so that the list can scroll sideways.
    SetOSDColumnWidth(0, 400, FALSE);
    // Till 1 alone.
    CPlayerDlg& dialog = Open({paths[1]});
    CPOSList* pos = dialog.GetPOSList();
    ASSERT_NE(pos, nullptr);
    CListCtrl& list = pos->GetList();
    ASSERT_TRUE(
        reelo::test::PumpUntil([&] { return pos->IsShown() && list.GetItemCount() == 26; }, kPosFullWaitMs));
    auto* view = dynamic_cast<QAbstractScrollArea*>(platform::ui::WidgetFromHandle(list.GetSafeHwnd()));
    QWidget* window = platform::ui::WidgetFromHandle(dialog.m_hWnd);
    QWidget* frameField = platform::ui::WidgetFromHandle(::GetDlgItem(dialog.m_hWnd, IDC_FRAME_NUMBER));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(frameField, nullptr);
    ASSERT_GT(view->horizontalScrollBar()->maximum(), 0);

    // The operator types frame 516 into the frame number field and goes there, then steps twice:
    // frame 518 shows the sale of 09:00:51, and the list selects its row.
    window->activateWindow();
    frameField->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(
        reelo::test::PumpUntil([&] { return QApplication::focusWidget() == frameField; }, kPosFullWaitMs));
    dialog.SetDlgItemText(IDC_FRAME_NUMBER, "516");
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_GOTO, 0);
    PosFullKey(frameField, Qt::Key_Right);
    PosFullKey(frameField, Qt::Key_Right);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            return feed->GetRenderedFrame() == 517 &&
                   reelo::test::SelectedListRows(list) == std::vector<int>{kPosFullSaleRow};
        },
        kPosFullWaitMs))
        << feed->GetRenderedFrame() << " " << list.GetNextItem(-1, LVNI_SELECTED);
    const int scrolled = view->horizontalScrollBar()->value();

    // Full screen (Ctrl+F), then Esc.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
    platform::ui::PumpPendingMessages();
    ASSERT_TRUE(dialog.IsFullScreen());
    PosFullKey(window, Qt::Key_Escape);
    ASSERT_FALSE(dialog.IsFullScreen());
    EXPECT_TRUE(::IsWindowVisible(list.GetSafeHwnd()));
    EXPECT_EQ(feed->GetCurrentFrame(), 517);
    EXPECT_EQ(reelo::test::SelectedListRows(list), std::vector<int>{kPosFullSaleRow});
    EXPECT_EQ(view->horizontalScrollBar()->value(), scrolled);

    // The keyboard cursor is on that row too: Down goes on to the next row.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), kPosFullSaleRow);
    PosFullKey(view, Qt::Key_Down);
    EXPECT_EQ(reelo::test::SelectedListRows(list), std::vector<int>{kPosFullSaleRow + 1});
}

} // namespace
