// The main window's Field, 360 Dewarping and FPS menus and its icons on real footage.
#include "player/window/player_dlg.h"

#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "platform/ui/icons.h"
#include "platform/ui/icons_internal.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/window_class_internal.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_window_icons.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_menu_probes.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using namespace reelo::test;

class PlayerDlgMenusTest : public reelo::test::PlayerWindowTest {
protected:
    PlayerDlgMenusTest() : PlayerWindowTest(false, "PlayerDlgMenus") {}

    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        SetMaxFullFPSMultiscreenChannels(1);
        SetDefaultSynchronizedPlayback(1);
    }
};

// Headerless stored frames carry no frame times: their feed cannot play at the recorded rate.
TEST_F(PlayerDlgMenusTest, RecordingFpsIsGreyedForAChannelWithoutRecordedTimes)
{
    reelo::test::ModalRecorder boxes;
    SetMaxFullFPSMultiscreenChannels(4);
    CPlayerDlg& dialog =
        Open({Footage(kFootageTypeRawFrames, "raw.mjp"), Footage(kFootageTypeMlhf, "timed.mjp")});
    HMENU menu = dialog.GetMainMenu();
    const struct {
        int slot;
        bool recordedTimes;
    } cases[] = {{0, false}, {1, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        dialog.SelectSlot(c.slot);
        ASSERT_EQ(dialog.GetCurrentSlot(), c.slot);
        ASSERT_NE(dialog.GetSource(c.slot)->GetChannelInfo(dialog.GetCurrentFeed()->GetChannel()), nullptr);
        EXPECT_EQ(
            dialog.GetSource(c.slot)->GetChannelInfo(dialog.GetCurrentFeed()->GetChannel())->timesValid != 0,
            c.recordedTimes);
        dialog.UpdateFPSMenu();
        EXPECT_EQ(MenuItemGreyed(menu, ID_FPS_RECORDING), !c.recordedTimes);
        EXPECT_FALSE(MenuItemGreyed(menu, ID_FPS_USER));
        EXPECT_EQ(MenuItemChecked(menu, ID_FPS_RECORDING), c.recordedTimes);
        EXPECT_EQ(MenuItemChecked(menu, ID_FPS_USER), !c.recordedTimes);
        // The feed follows the menu: without recorded times it plays at the user rate.
        EXPECT_EQ(dialog.GetCurrentFeed()->UseUserFPS() != FALSE, !c.recordedTimes);
    }
    // Over the full-rate limit both are greyed and unchecked.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_MAX_FULL_FPS_FIRST, 0);
    dialog.UpdateFPSMenu();
    for (UINT item : {ID_FPS_RECORDING, ID_FPS_USER}) {
        EXPECT_TRUE(MenuItemGreyed(menu, item)) << item;
        EXPECT_FALSE(MenuItemChecked(menu, item)) << item;
    }
}

TEST_F(PlayerDlgMenusTest, FieldMenuFollowsTheCurrentFeedsFieldMode)
{
    reelo::test::ModalRecorder boxes;
    FootageFixtureOptions interlaced;
    interlaced.pictureStructure = 1;
    CPlayerDlg& dialog = Open({Footage(kFootageTypeMph2, "interlaced.mjp", interlaced),
                               Footage(kFootageTypeMph2, "interlaced2.mjp", interlaced)});
    HMENU menu = dialog.GetMainMenu();
    ASSERT_TRUE(FileTypeIsMpeg(kFootageTypeMph2));
    // Each feed keeps its own field mode; the menu shows the mode of the feed made current.
    dialog.GetFeed(0)->SetFieldMode(1);
    dialog.GetFeed(1)->SetFieldMode(2);
    const struct {
        int slot;
        UINT checked;
    } cases[] = {{0, ID_FIELD_A}, {1, ID_FIELD_B}, {0, ID_FIELD_A}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        dialog.SelectSlot(c.slot);
        for (UINT item : {ID_FIELD_FULL, ID_FIELD_A, ID_FIELD_B}) {
            EXPECT_EQ(MenuItemChecked(menu, item), item == c.checked) << item;
        }
    }
    // A mode outside the three checks none of them.
    dialog.GetFeed(0)->SetFieldMode(5);
    dialog.UpdateFieldMenu();
    for (UINT item : {ID_FIELD_FULL, ID_FIELD_A, ID_FIELD_B}) {
        EXPECT_FALSE(MenuItemChecked(menu, item)) << item;
    }
}

TEST_F(PlayerDlgMenusTest, View360MenuFollowsTheFeedAndResetsAnUnknownMode)
{
    reelo::test::ModalRecorder boxes;
    CPlayerDlg& dialog =
        Open({Footage(kFootageTypeMlhf, "first.mjp"), Footage(kFootageTypeMlhf, "second.mjp")});
    HMENU menu = dialog.GetMainMenu();
    const UINT items[] = {ID_360_PANORAMA, ID_360_SOURCE_ROTATE, ID_360_SOURCE_NO_ROTATE,
                          ID_360_VIEW_AND_SOURCE};
    CPlaybackFeed* first = dialog.GetFeed(0);
    struct Case {
        const char* name;
        int mode;
        BOOL control;
        BOOL rotate;
        UINT checked;
        int modeAfter;
    };
    const Case cases[] = {
        {"panorama", 0, TRUE, TRUE, ID_360_PANORAMA, 0},
        {"360 and source", 1, FALSE, FALSE, ID_360_VIEW_AND_SOURCE, 1},
        {"source rotating", 0, FALSE, TRUE, ID_360_SOURCE_ROTATE, 0},
        {"source fixed", 0, FALSE, FALSE, ID_360_SOURCE_NO_ROTATE, 0},
        {"unknown mode", 4, TRUE, TRUE, ID_360_SOURCE_NO_ROTATE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first->SetDigitalPtzDispMode(c.mode, c.control);
        first->SetDigitalPtzRotate(c.rotate);
        // Coming back to the feed shows its view.
        dialog.SelectSlot(1);
        dialog.SelectSlot(0);
        for (UINT item : items) {
            EXPECT_EQ(MenuItemChecked(menu, item), item == c.checked) << item;
        }
        EXPECT_EQ(first->GetDigitalPtzDispMode(), c.modeAfter);
        if (c.mode != c.modeAfter) {
            EXPECT_FALSE(first->GetDigitalPtzRotate());
            EXPECT_FALSE(first->GetDigitalPtzControlFlag());
        }
    }
}

TEST_F(PlayerDlgMenusTest, ButtonsShowTheirIconsAndTheSyncIconFollowsTheFeed)
{
    reelo::test::ModalRecorder boxes;
    SetDefaultSynchronizedPlayback(0);
    CPlayerDlg& dialog =
        Open({Footage(kFootageTypeMlhf, "first.mjp"), Footage(kFootageTypeMlhf, "second.mjp")});
    for (const ButtonIcon& button : kMainWindowButtonIcons) {
        if (GetDlgItem(dialog.m_hWnd, static_cast<int>(button.control)) != nullptr) {
            EXPECT_EQ(ButtonIconId(dialog.m_hWnd, button.control), button.icon) << button.control;
        }
    }
    EXPECT_NE(dialog.GetWindowIcon(), nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog.m_hWnd, WM_QUERYDRAGICON, 0, 0)),
              dialog.GetWindowIcon());
    // The sync button: unlinked while the current feed plays alone, linked once it is synchronised.
    EXPECT_EQ(ButtonIconId(dialog.m_hWnd, IDC_SYNC), kSyncUnlinkedIcon);
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_SYNC, 0);
    EXPECT_TRUE(dialog.GetCurrentFeed()->IsSynchronized());
    EXPECT_EQ(ButtonIconId(dialog.m_hWnd, IDC_SYNC), kSyncLinkedIcon);
    dialog.SelectSlot(0);
    EXPECT_FALSE(dialog.GetCurrentFeed()->IsSynchronized());
    EXPECT_EQ(ButtonIconId(dialog.m_hWnd, IDC_SYNC), kSyncUnlinkedIcon);
    // The markers button shows the range action that comes next: start, end, clear, start again.
    const UINT markerIcons[] = {185, 183, 184};
    for (UINT icon : markerIcons) {
        SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_MARKERS, 0);
        EXPECT_EQ(ButtonIconId(dialog.m_hWnd, IDC_MARKERS), icon);
    }
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        dialog.m_hWnd, reelo::test::TestPicturePath("player_button_icons.png").c_str()));
    // Without feeds the sync button shows the linked icon again.
    dialog.OnFileCloseAll();
    EXPECT_EQ(ButtonIconId(dialog.m_hWnd, IDC_SYNC), kSyncLinkedIcon);
}

// While minimised the window shows its icon, centred, in place of its controls' background.
TEST_F(PlayerDlgMenusTest, MinimisedTheWindowDrawsItsIconCentred)
{
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    CPlayerDlg& dialog = *m_dialog;
    ASSERT_NE(dialog.GetWindowIcon(), nullptr);
    const QImage icon =
        platform::ui::IconImage(dialog.GetWindowIcon()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(32, 32));

    // The placement of the icon and whether the painting shows it, normal and minimised.
    const auto iconShown = [&] {
        InvalidateRect(dialog.m_hWnd, nullptr, TRUE);
        UpdateWindow(dialog.m_hWnd);
        const QImage window =
            platform::ui::GrabWindowImage(dialog.m_hWnd).convertToFormat(QImage::Format_ARGB32);
        RECT client{};
        GetClientRect(dialog.m_hWnd, &client);
        const int left = (client.right - 32 + 1) / 2;
        const int top = (client.bottom - 32 + 1) / 2;
        int solid = 0;
        int same = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                if (qAlpha(icon.pixel(x, y)) == 255) {
                    ++solid;
                    same += window.pixel(left + x, top + y) == icon.pixel(x, y) ? 1 : 0;
                }
            }
        }
        EXPECT_GT(solid, 100);
        return same == solid;
    };
    EXPECT_FALSE(iconShown());
    ShowWindow(dialog.m_hWnd, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(dialog.m_hWnd));
    EXPECT_TRUE(iconShown());
    ShowWindow(dialog.m_hWnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(dialog.m_hWnd));
    EXPECT_FALSE(iconShown());
}

// A change of the desktop's composition lays the window out again while it is shown (the frame
// sizes may have changed); a hidden window waits for its next showing.
TEST_F(PlayerDlgMenusTest, ACompositionChangeLaysTheWindowOut)
{
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    CPlayerDlg& dialog = *m_dialog;
    HWND start = GetDlgItem(dialog.m_hWnd, static_cast<int>(IDC_START));
    ASSERT_NE(start, nullptr);
    const auto position = [&] {
        RECT rect{};
        GetWindowRect(start, &rect);
        POINT corner{rect.left, rect.top};
        ScreenToClient(dialog.m_hWnd, &corner);
        return corner;
    };
    const POINT laidOut = position();
    const struct {
        const char* name;
        bool visible;
        bool movedBack;
    } cases[] = {{"shown", true, true}, {"hidden", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWindow(dialog.m_hWnd, c.visible ? SW_SHOW : SW_HIDE);
        MoveWindow(start, laidOut.x + 40, laidOut.y - 30, 33, 25, FALSE);
        SendMessageA(dialog.m_hWnd, WM_DWMCOMPOSITIONCHANGED, 0, 0);
        const POINT now = position();
        EXPECT_EQ(now.x == laidOut.x && now.y == laidOut.y, c.movedBack);
    }
}

// Resizing by the window manager below the size the window started at is refused on the dragged
// edges only: the window hears WM_SIZING with the edge that moved.
TEST_F(PlayerDlgMenusTest, ResizingBelowTheStartSizeIsRefusedOnTheDraggedEdge)
{
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    CPlayerDlg& dialog = *m_dialog;
    RECT start{};
    GetWindowRect(dialog.m_hWnd, &start);
    const int width = start.right - start.left;
    const int height = start.bottom - start.top;
    QWidget* widget = platform::ui::WidgetFromHandle(dialog.m_hWnd);
    ASSERT_NE(widget, nullptr);
    // Wholly on the screen, where the toolkit leaves the position alone.
    const int x = 20;
    const int y = 30;
    start = RECT{x, y, x + width, y + height};
    // The window measures a proposed size as right - left + 1 against the minimum taken as
    // right - left, so the dragged edge stops one pixel inside the start rectangle.
    const auto inset = [&](int left, int top, int right, int bottom) {
        return RECT{start.left + left, start.top + top, start.right - right, start.bottom - bottom};
    };
    const struct {
        const char* name;
        QRect dragged;
        RECT kept;
    } cases[] = {
        {"left", QRect(x + 50, y, width - 50, height), inset(1, 0, 0, 0)},
        {"right", QRect(x, y, width - 50, height), inset(0, 0, 1, 0)},
        {"top", QRect(x, y + 40, width, height - 40), inset(0, 1, 0, 0)},
        {"bottom", QRect(x, y, width, height - 40), inset(0, 0, 0, 1)},
        // Bottom-left: the left edge goes back left and the bottom edge down; the top stays.
        {"bottom left", QRect(x + 50, y, width - 50, height - 40), inset(1, 0, 0, 1)},
        {"top right", QRect(x, y + 40, width - 50, height - 40), inset(0, 1, 1, 0)},
        {"top left", QRect(x + 50, y + 40, width - 50, height - 40), inset(1, 1, 0, 0)},
        {"bottom right", QRect(x, y, width - 50, height - 40), inset(0, 0, 1, 1)},
        // Larger is fine.
        {"wider", QRect(x, y, width + 60, height + 30), inset(0, 0, -60, -30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetWindowPos(dialog.m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER));
        platform::ui::PumpPendingMessages();
        widget->setGeometry(c.dragged);
        platform::ui::PumpPendingMessages();
        RECT now{};
        GetWindowRect(dialog.m_hWnd, &now);
        EXPECT_EQ(now.left, c.kept.left);
        EXPECT_EQ(now.top, c.kept.top);
        EXPECT_EQ(now.right, c.kept.right);
        EXPECT_EQ(now.bottom, c.kept.bottom);
    }
}

} // namespace
