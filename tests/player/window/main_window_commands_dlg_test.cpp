// The main window's playback commands on real footage: keys, the range ends, Goto, the range marks,
// the wheel zoom, the synchronisation commands and the full-rate limit.
#include "core/registry_key.h"
#include "footage/index/video_index.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/modal_responder.h"
#include "player/export/avi_export_dlg.h"
#include "player/export/still_image.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_menu.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "player/window/shuttle_button.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

// This is only an upper bound: PumpUntil returns as soon as its condition holds.
constexpr DWORD kCommandsWaitMs = 60000;
// The footage has frames 0 to 39. Goto therefore accepts 1 to 40, and End lands on 39.
constexpr LONG kCommandsFrames = 40;

// The message is a bare WM_KEYDOWN with lParam zero, so it has no repeat count or scan code. It is
// handed straight to PreTranslateMessage or TranslateAcceleratorA, never to a queue.
MSG KeyDown(HWND target, WPARAM key)
{
    MSG msg{};
    msg.hwnd = target;
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    return msg;
}

class MainWindowDlgCommandsTest : public reelo::test::PlayerWindowTest {
protected:
    // The base teardown runs first. The full-rate channel count is read back through a global
    // getter, so it outlives the window; it is reset to one here so the next test does not inherit
    // a count set by FullRateLimitAppliesToAllFeeds.
    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        SetMaxFullFPSMultiscreenChannels(1);
    }

    // A window with count feeds of fresh footage, indexes loaded and the feeds paused.
    CPlayerDlg& OpenFeeds(const std::string& name, int count)
    {
        // MakeMlhfFiles writes count files of 40-frame footage named from "cmd" into a fresh
        // scratch folder, so no test sees another test's files.
        return Open(reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder(name), "cmd", count,
                                               reelo::test::SmallH264Footage(kCommandsFrames)));
    }

    // SendMessageA runs the handler before returning, so effects that happen at once can be
    // checked on the next line. Effects that happen later, such as playback starting, need
    // PumpUntil.
    void Command(UINT id) { SendMessageA(m_dialog->m_hWnd, WM_COMMAND, id, 0); }

    // Seeks the current feed and waits until its slider shows the frame (the marks are taken there).
    void SeekShown(LONG frame)
    {
        CPlaybackFeed* feed = m_dialog->GetCurrentFeed();
        feed->SeekToFrame(frame);
        // The slider of the current slot is polled rather than the feed's frame, because
        // IDC_MARKERS takes its mark from the slider's position.
        HWND slider = m_dialog->GetSlider(m_dialog->GetCurrentSlot())->GetSafeHwnd();
        // This is EXPECT, not ASSERT, so a slider that never arrives is reported for this frame
        // while the calling case goes on.
        EXPECT_TRUE(reelo::test::PumpUntil([&] { return SendMessageA(slider, TBM_GETPOS, 0, 0) == frame; },
                                           kCommandsWaitMs))
            << frame;
    }
};

TEST_F(MainWindowDlgCommandsTest, KeysAndRangeEndsMoveTheCurrentFeed)
{
    CPlayerDlg& dialog = OpenFeeds("keys", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    // The index holds exactly kCommandsFrames entries, which sets End's target at 39.
    ASSERT_EQ(feed->GetIndex()->GetCount(), kCommandsFrames);
    HWND video = dialog.GetVideoWindow(0)->GetSafeHwnd();

    feed->SeekToFrame(10);
    MSG right = KeyDown(video, VK_RIGHT);
    // PreTranslateMessage returns TRUE when it consumes the key. Right moves 10 to 11, and two
    // Lefts move 11 to 9.
    EXPECT_TRUE(dialog.PreTranslateMessage(&right));
    EXPECT_EQ(feed->GetCurrentFrame(), 11);
    MSG left = KeyDown(video, VK_LEFT);
    EXPECT_TRUE(dialog.PreTranslateMessage(&left));
    EXPECT_TRUE(dialog.PreTranslateMessage(&left));
    EXPECT_EQ(feed->GetCurrentFrame(), 9);
    // Other keys go on to the controls.
    MSG other = KeyDown(video, 'Q');
    // FALSE means the key is left for normal dispatch, and the frame does not move.
    EXPECT_FALSE(dialog.PreTranslateMessage(&other));
    EXPECT_EQ(feed->GetCurrentFrame(), 9);

    // Home and End through the window's accelerator table, and the menu's frame steps.
    HACCEL table = CreateMainWindowAccelerators();
    MSG end = KeyDown(video, VK_END);
    // TranslateAcceleratorA returns 1 when it turned the key into a command. The command is
    // delivered before it returns, so the frame is checked at once.
    EXPECT_EQ(TranslateAcceleratorA(dialog.m_hWnd, table, &end), 1);
    EXPECT_EQ(feed->GetCurrentFrame(), kCommandsFrames - 1);
    MSG home = KeyDown(video, VK_HOME);
    EXPECT_EQ(TranslateAcceleratorA(dialog.m_hWnd, table, &home), 1);
    EXPECT_EQ(feed->GetCurrentFrame(), 0);
    DestroyAcceleratorTable(table);
    // From frame 0, two forward steps and one back leave the feed at 1.
    Command(ID_FORWARD_FRAME);
    Command(ID_FORWARD_FRAME);
    Command(ID_REWIND_FRAME);
    EXPECT_EQ(feed->GetCurrentFrame(), 1);

    // Start and Stop.
    Command(IDC_START);
    // Start and Stop take effect on the feed's own schedule, so both are awaited by pumping.
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed->IsPlaying() != FALSE; }, kCommandsWaitMs));
    Command(IDC_STOP);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed->IsPlaying() == FALSE; }, kCommandsWaitMs));
    HMENU menu = dialog.GetMainMenu();
    // With footage loaded and playback stopped, none of these commands may be greyed.
    for (UINT id : {IDC_REWIND_FIRST, IDC_FORWARD_END, ID_REWIND_FRAME, ID_FORWARD_FRAME, IDC_MARKERS}) {
        EXPECT_FALSE(GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) << id;
    }
}

TEST_F(MainWindowDlgCommandsTest, GotoSeeksWithinOneToTheFrameCount)
{
    CPlayerDlg& dialog = OpenFeeds("goto", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    feed->SeekToFrame(7);
    struct Case {
        const char* typed;
        LONG frame; // -1: an error message, the position stays
    };
    // The strings are derived from kCommandsFrames, so "40" reaches the last frame and "41" is
    // just out of range whatever the length is.
    const std::string count = std::to_string(kCommandsFrames);
    const std::string countPlusOne = std::to_string(kCommandsFrames + 1);
    // Typed numbers count from one and frames from zero, so "12" seeks to 11. "0", a number past
    // the count, a 20-digit overflow and an empty field all give the same message and leave the
    // frame alone.
    const Case cases[] = {
        {"0", -1},
        {"1", 0},
        {count.c_str(), kCommandsFrames - 1},
        {countPlusOne.c_str(), -1},
        {"99999999999999999999", -1},
        {"", -1},
        {"12", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh recorder for each case keeps one case's message box from counting toward the
        // next.
        reelo::test::ModalRecorder boxes;
        const LONG before = feed->GetCurrentFrame();
        dialog.SetDlgItemText(IDC_FRAME_NUMBER, c.typed);
        Command(IDC_GOTO);
        if (c.frame < 0) {
            EXPECT_EQ(feed->GetCurrentFrame(), before);
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_EQ(boxes.Boxes()[0].text, "Frame Number must be from 1 to " + count);
            EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
            // A zero MB_ICONMASK part means the error box shows no icon.
            EXPECT_EQ(boxes.Boxes()[0].type & MB_ICONMASK, 0u);
        } else {
            EXPECT_EQ(feed->GetCurrentFrame(), c.frame);
            EXPECT_TRUE(boxes.empty());
        }
    }
}

TEST_F(MainWindowDlgCommandsTest, MarkersSetStartThenEndThenClear)
{
    CPlayerDlg& dialog = OpenFeeds("marks", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    struct Case {
        LONG seekTo;
        LONG start;
        LONG end;
        const char* menuText;
    };
    // The marker command cycles. The first press at 5 sets the start, the second at 20 sets the
    // end, and the third clears both, even at 15. The menu text names the next action, so it goes
    // from End Range to Clear to Start Range.
    const Case cases[] = {
        {5, 5, -1, "Marker -> End Range\tCtrl+M"},
        {20, 5, 20, "Marker -> Clear\tCtrl+M"},
        {15, -1, -1, "Marker -> Start Range\tCtrl+M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menuText);
        // SeekShown waits for the slider, because a mark taken before the slider catches up would
        // record the old position.
        SeekShown(c.seekTo);
        Command(IDC_MARKERS);
        EXPECT_EQ(feed->GetMark(1), c.start);
        EXPECT_EQ(feed->GetMark(2), c.end);
        EXPECT_EQ(dialog.GetMarkerMenuText(), c.menuText);
    }
    // With a range, the range ends are its marks.
    SeekShown(8);
    Command(IDC_MARKERS);
    SeekShown(30);
    Command(IDC_MARKERS);
    Command(IDC_REWIND_FIRST);
    EXPECT_EQ(feed->GetCurrentFrame(), 8);
    Command(IDC_FORWARD_END);
    EXPECT_EQ(feed->GetCurrentFrame(), 30);
}

TEST_F(MainWindowDlgCommandsTest, WheelZoomsWithinOneToHundred)
{
    CPlayerDlg& dialog = OpenFeeds("wheel", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    HWND video = dialog.GetVideoWindow(0)->GetSafeHwnd();
    // The delta goes in the high word. Casting it to WORD keeps its bits, so -WHEEL_DELTA arrives
    // as a negative short.
    const auto wheel = [&](short delta) {
        MSG msg{};
        msg.hwnd = video;
        msg.message = WM_MOUSEWHEEL;
        msg.wParam = MAKEWPARAM(0, static_cast<WORD>(delta));
        return dialog.PreTranslateMessage(&msg);
    };
    // The wheel zooms the single picture of "Source Video Only".
    Command(ID_360_SOURCE_NO_ROTATE);
    EXPECT_EQ(feed->GetDigitalPtzDispMode(), 0);
    EXPECT_FALSE(feed->GetDigitalPtzRotate());
    // A negative delta raises the level, taking 99 to 100 and then holding at 100. A positive
    // delta lowers it, taking 2 to 1 and then holding at 1, so the level stays within 1 to 100.
    feed->SetZoomLevel(99);
    EXPECT_TRUE(wheel(-WHEEL_DELTA));
    EXPECT_EQ(feed->GetZoomLevel(), 100);
    wheel(-WHEEL_DELTA);
    EXPECT_EQ(feed->GetZoomLevel(), 100);
    feed->SetZoomLevel(2);
    wheel(WHEEL_DELTA);
    EXPECT_EQ(feed->GetZoomLevel(), 1);
    wheel(WHEEL_DELTA);
    EXPECT_EQ(feed->GetZoomLevel(), 1);
}

TEST_F(MainWindowDlgCommandsTest, SyncCommandsMoveSlotsOnAndOffTheBus)
{
    CPlayerDlg& dialog = OpenFeeds("sync", 2);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    const auto states = [&] {
        return std::vector<bool>{dialog.GetFeed(0)->IsSynchronized() != FALSE,
                                 dialog.GetFeed(1)->IsSynchronized() != FALSE};
    };
    // Slot 1 is current, so the "this" commands act on feed 1, and feed 0 is the other feed.
    dialog.SelectSlot(1);
    struct Case {
        UINT command;
        std::vector<bool> after;
    };
    // Trace: Sync All puts both feeds on the bus; Unsync this drops feed 1; IDC_SYNC toggles feed
    // 1 back on and then off; Sync this rejoins it; Unsync All clears both. Sync this then has no
    // synchronised feed to join. Sync and Set Timestamp puts feed 1 on alone, and repeating it
    // changes nothing.
    const Case cases[] = {
        {ID_SYNC_ALL, {true, true}},
        {ID_UNSYNC_PLAYBACK, {true, false}},
        {IDC_SYNC, {true, true}},
        {IDC_SYNC, {true, false}},
        {ID_SYNC_THIS_PLAYBACK, {true, true}},
        {ID_UNSYNC_ALL, {false, false}},
        // No synchronised reference: Sync this Playback does nothing.
        {ID_SYNC_THIS_PLAYBACK, {false, false}},
        {ID_SYNC_AND_SET_TIMESTAMP, {false, true}},
        {ID_SYNC_AND_SET_TIMESTAMP, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Command(c.command);
        EXPECT_EQ(states(), c.after);
        // None of the sync commands may start playback on either feed.
        EXPECT_FALSE(dialog.GetFeed(0)->IsPlaying());
        EXPECT_FALSE(dialog.GetFeed(1)->IsPlaying());
    }
}

TEST_F(MainWindowDlgCommandsTest, FullRateLimitAppliesToAllFeeds)
{
    CPlayerDlg& dialog = OpenFeeds("fullrate", 2);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    HMENU menu = dialog.GetMainMenu();
    struct Case {
        UINT command;
        bool keyFramesOnly;
        int repeatRate;
    };
    // The command's offset plus one is the channel count, so FIRST is 1, +1 is 2 and +15 is 16.
    // With two feeds and a limit of one, both feeds play key frames only and the shuttle repeats
    // at 1. A limit of two or more covers both feeds, giving full frames and a rate of 30. The
    // last row shows that going back to one restores key frames.
    const Case cases[] = {
        {ID_MAX_FULL_FPS_FIRST, true, 1},        // 1
        {ID_MAX_FULL_FPS_FIRST + 1, false, 30},  // 2
        {ID_MAX_FULL_FPS_FIRST + 15, false, 30}, // 16
        {ID_MAX_FULL_FPS_FIRST, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Command(c.command);
        EXPECT_EQ(GetMaxFullFPSMultiscreenChannels(), c.command - ID_MAX_FULL_FPS_FIRST + 1);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(dialog.GetFeed(i)->IsKeyFramesOnly() != FALSE, c.keyFramesOnly) << i;
        }
        EXPECT_EQ(dialog.GetShuttleRepeatRate(), c.repeatRate);
        // The sixteen items act as a radio group: only the chosen count is checked.
        for (UINT i = 0; i < 16; ++i) {
            EXPECT_EQ((GetMenuState(menu, ID_MAX_FULL_FPS_FIRST + i, MF_BYCOMMAND) & MF_CHECKED) != 0,
                      ID_MAX_FULL_FPS_FIRST + i == c.command)
                << i;
        }
    }
}

} // namespace

namespace {

TEST_F(MainWindowDlgCommandsTest, HeldStepButtonAdvancesFasterThanAClick)
{
    CPlayerDlg& dialog = OpenFeeds("shuttle", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    CShuttleButton& stepForward = dialog.GetShuttleButton(1);
    HWND button = stepForward.GetSafeHwnd();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(stepForward.GetIconId(), 143);
    EXPECT_EQ(dialog.GetShuttleButton(2).GetIconId(), 149);

    feed->SeekToFrame(0);
    // A click: one step.
    SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    SendMessageA(button, WM_LBUTTONUP, 0, 0);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(feed->GetCurrentFrame(), 1);
    EXPECT_FALSE(stepForward.IsRepeating());

    // Held: the steps keep coming until the button is released.
    SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    // While the button stays down, pumping lets the repeat keep stepping until frame 8 is passed.
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed->GetCurrentFrame() >= 8; }, kCommandsWaitMs));
    SendMessageA(button, WM_LBUTTONUP, 0, 0);
    EXPECT_FALSE(stepForward.IsRepeating());
    platform::ui::PumpPendingMessages();
    // One more pump after the release must not move the feed, so no step may still be queued.
    const LONG released = feed->GetCurrentFrame();
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(feed->GetCurrentFrame(), released) << "no step after the release";

    // Restarting a repeat while the window is not answering (this thread does not pump) ends the
    // old repeat at once, even while it is sending a step.
    SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    for (UINT i = 0; i < 8; ++i) {
        stepForward.OnSpeed(kShuttleSpeedFirstCommand + i);
        EXPECT_TRUE(stepForward.IsLatched());
    }
    SendMessageA(button, WM_LBUTTONUP, 0, 0);
    EXPECT_FALSE(stepForward.IsRepeating());
    EXPECT_FALSE(stepForward.IsLatched());
}

} // namespace

namespace {

TEST_F(MainWindowDlgCommandsTest, SliderDragMovesOneFeedAndRejoinsOnButtonUp)
{
    CPlayerDlg& dialog = OpenFeeds("drag", 2);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    // Sync All is sent with slot 0 current to put both feeds on the bus. Slot 1 is then selected,
    // so the drag moves the second feed.
    dialog.SelectSlot(0);
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_SYNC_ALL, 0);
    CPlaybackFeed* first = dialog.GetFeed(0);
    CPlaybackFeed* second = dialog.GetFeed(1);
    ASSERT_TRUE(first->IsSynchronized());
    ASSERT_TRUE(second->IsSynchronized());
    dialog.SelectSlot(1);

    HWND slider = dialog.GetSlider(1)->GetSafeHwnd();
    MSG down{};
    down.hwnd = slider;
    down.message = WM_LBUTTONDOWN;
    // The button-down passes through PreTranslateMessage, and the window takes it as the start of
    // a drag.
    dialog.PreTranslateMessage(&down);
    for (LONG position : {20L, 25L}) {
        // The operator holds the thumb there: the slider keeps reporting the position until the
        // feed shows it (seeks the bus had queued for the feed before it left are dropped).
        const auto drag = [&] {
            // TBM_SETPOS moves the thumb, and WM_HSCROLL carries TB_THUMBTRACK with the position
            // in the high word and the slider's handle in lParam. Both are repeated on every poll,
            // so the feed catches up even if earlier seeks were dropped.
            SendMessageA(slider, TBM_SETPOS, TRUE, position);
            SendMessageA(dialog.m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                         reinterpret_cast<LPARAM>(slider));
            return second->GetCurrentFrame() == position;
        };
        EXPECT_TRUE(reelo::test::PumpUntil(drag, kCommandsWaitMs)) << second->GetCurrentFrame();
        EXPECT_TRUE(dialog.IsSliderDragging());
        // During the drag the second feed is off the bus, so the first feed does not follow it.
        EXPECT_FALSE(second->IsSynchronized());
    }
    MSG up = down;
    up.message = WM_LBUTTONUP;
    // The button-up ends the drag and puts the second feed back on the bus it left; the first feed
    // stays synchronised throughout.
    dialog.PreTranslateMessage(&up);
    EXPECT_FALSE(dialog.IsSliderDragging());
    EXPECT_TRUE(second->IsSynchronized());
    EXPECT_TRUE(first->IsSynchronized());

    // A feed that was off the bus before the drag stays off.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_UNSYNC_PLAYBACK, 0);
    dialog.PreTranslateMessage(&down);
    SendMessageA(dialog.m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 5), reinterpret_cast<LPARAM>(slider));
    dialog.PreTranslateMessage(&up);
    EXPECT_FALSE(second->IsSynchronized());
}

} // namespace

namespace {

TEST_F(MainWindowDlgCommandsTest, FullScreenLeavesTheBusAndEscComesBack)
{
    CPlayerDlg& dialog = OpenFeeds("fullscreen", 2);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_SYNC_ALL, 0);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_TRUE(feed->IsSynchronized());

    // Entering full screen takes the current feed off the bus and checks the full-screen button.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, kFullScreenKeyCommand, 0);
    EXPECT_TRUE(dialog.IsFullScreen());
    EXPECT_FALSE(feed->IsSynchronized()) << "full screen shows this feed alone";
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_FULL_SCREEN), BST_CHECKED);

    MSG esc{};
    esc.hwnd = dialog.GetVideoWindow(dialog.GetCurrentSlot())->GetSafeHwnd();
    esc.message = WM_KEYDOWN;
    esc.wParam = VK_ESCAPE;
    // Esc over the video window is consumed, leaves full screen and returns the feed to the bus.
    EXPECT_TRUE(dialog.PreTranslateMessage(&esc));
    EXPECT_FALSE(dialog.IsFullScreen());
    EXPECT_TRUE(feed->IsSynchronized()) << "back on the bus as before";
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_FULL_SCREEN), BST_UNCHECKED);
    // Esc outside full screen is consumed and changes nothing.
    EXPECT_TRUE(dialog.PreTranslateMessage(&esc));
    EXPECT_FALSE(dialog.IsFullScreen());
}

TEST_F(MainWindowDlgCommandsTest, TheControlBarLivesWhileFullScreenAndDrivesTheFeed)
{
    CPlayerDlg& dialog = OpenFeeds("controlbar", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    // The control bar exists only in full screen; outside it GetControlBar returns null.
    EXPECT_EQ(dialog.GetControlBar(), nullptr);
    feed->SeekToFrame(7);
    Command(kFullScreenKeyCommand);
    ASSERT_TRUE(dialog.IsFullScreen());
    CControlBarDlg* bar = dialog.GetControlBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(IsWindowVisible(bar->m_hWnd));
    // The new bar starts on the feed's frame 7, and its range ends on the last frame, 39.
    EXPECT_EQ(bar->GetSliderPos(), 7);
    EXPECT_EQ(bar->GetRangeEnd(), kCommandsFrames - 1);

    // Its buttons act on the current feed through the main window.
    SendMessageA(bar->m_hWnd, WM_COMMAND, IDC_BAR_STEP_FORWARD, 0);
    EXPECT_EQ(feed->GetCurrentFrame(), 8);
    EXPECT_EQ(bar->GetSliderPos(), 8);
    SendMessageA(bar->m_hWnd, WM_COMMAND, IDC_BAR_FORWARD_END, 0);
    EXPECT_EQ(feed->GetCurrentFrame(), kCommandsFrames - 1);
    EXPECT_EQ(bar->GetSliderPos(), kCommandsFrames - 1);
    SendMessageA(bar->m_hWnd, WM_COMMAND, IDC_BAR_REWIND_FIRST, 0);
    EXPECT_EQ(feed->GetCurrentFrame(), 0);
    // The frames the feed's thread shows move the bar's slider: played to its end, it rests on the
    // last frame, also when the window was too busy to take the last frame's report in time.
    feed->SeekToFrame(kCommandsFrames - 4);
    Command(IDC_START);
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] { return !feed->IsPlaying() && bar->GetSliderPos() == kCommandsFrames - 1; }, kCommandsWaitMs));
    // Playback is started again from 37. HoldWithoutPumpingUntil waits without handling window
    // messages, so the feed reaches 39 while the bar still shows 37. The later pumping must then
    // bring the bar to 39.
    feed->SeekToFrame(kCommandsFrames - 3);
    bar->SetSliderPos(kCommandsFrames - 3);
    Command(IDC_START);
    ASSERT_TRUE(reelo::test::HoldWithoutPumpingUntil(
        [&] { return !feed->IsPlaying() && feed->GetUnreportedFrame() == kCommandsFrames - 1; },
        kCommandsWaitMs));
    EXPECT_EQ(feed->GetCurrentFrame(), kCommandsFrames - 1);
    EXPECT_EQ(bar->GetSliderPos(), kCommandsFrames - 3);
    EXPECT_TRUE(
        reelo::test::PumpUntil([&] { return bar->GetSliderPos() == kCommandsFrames - 1; }, kCommandsWaitMs));

    // Its Esc leaves full screen, and the bar goes with it.
    bar->OnCancel();
    EXPECT_FALSE(dialog.IsFullScreen());
    EXPECT_EQ(dialog.GetControlBar(), nullptr);
    // A second full screen makes a fresh bar.
    Command(kFullScreenKeyCommand);
    ASSERT_NE(dialog.GetControlBar(), nullptr);
    Command(kFullScreenKeyCommand);
    EXPECT_EQ(dialog.GetControlBar(), nullptr);
}

// Answers every file save dialog with the next of the given paths, message boxes with OK and any
// other dialog with Cancel; keeps what was asked.
class SaveDialogOperator {
public:
    // The responder is installed in the constructor and removed in the destructor, so only one
    // operator is active at a time. Copying is deleted, since a copy would capture another
    // object's this and clear the responder a second time.
    explicit SaveDialogOperator(std::vector<std::string> paths) : m_paths(std::move(paths))
    {
        platform::ui::SetModalResponder([this](const platform::ui::ModalRequest& request) {
            requests.push_back(request);
            if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
                return IDOK;
            }
            // Each save dialog uses up the next path by writing it as the dialog's text and
            // answering OK. Once the paths run out, save dialogs are cancelled.
            if (request.type == platform::ui::kFileSaveRequest && m_next < m_paths.size()) {
                SetWindowTextA(request.window, m_paths[m_next++].c_str());
                return IDOK;
            }
            return IDCANCEL;
        });
    }
    ~SaveDialogOperator() { platform::ui::SetModalResponder({}); }
    SaveDialogOperator(const SaveDialogOperator&) = delete;
    SaveDialogOperator& operator=(const SaveDialogOperator&) = delete;

    size_t CountBoxes(const std::string& text) const
    {
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
            return r.kind == platform::ui::ModalRequest::Kind::MessageBox && r.text == text;
        }));
    }

    // The requests are public so that tests can read them and clear them between steps.
    std::vector<platform::ui::ModalRequest> requests;

private:
    std::vector<std::string> m_paths;
    size_t m_next = 0;
};

// It reads the first count bytes. A file that is missing or shorter than count yields an empty
// string, which the caller takes to mean nothing usable was written.
std::string FileStart(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return in ? bytes : std::string();
}

TEST_F(MainWindowDlgCommandsTest, SnapshotAndExportCommandsWriteTheCurrentFeed)
{
    CPlayerDlg& dialog = OpenFeeds("exports", 1);
    SeekShown(3);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() == 3; }, kCommandsWaitMs));
    // The still-image writers must be installed before any snapshot command can write a file.
    InstallStillWriters(); // as the program does at start
    const std::string folder = reelo::test::FreshScratchSubfolder("exports-out");
    struct Case {
        UINT command;
        const char* name;
        std::string start; // the first bytes of the written file
    };
    // For the two .mjp exports the expected start is empty, so they are checked only for having
    // written at least one byte.
    const std::vector<Case> cases = {
        {ID_EXPORT_BMP_FULL, "full.bmp", "BM"},       {ID_EXPORT_BMP_CURRENT, "shown.bmp", "BM"},
        {ID_EXPORT_JPG_FULL, "full.jpg", "\xFF\xD8"}, {ID_EXPORT_JPG_CURRENT, "shown.jpg", "\xFF\xD8"},
        {ID_EXPORT_AUTHENTIC, "authentic.mjp", ""},   {ID_EXPORT_FILE_STREAM, "stream.mjp", ""},
    };
    HMENU menu = dialog.GetMainMenu();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(GetMenuState(menu, c.command, MF_BYCOMMAND) & MF_GRAYED);
        const std::string path = folder + "/" + c.name;
        SaveDialogOperator operatorAtDialog({path});
        Command(c.command);
        // Reading at least one byte means even an empty expected start requires a non-empty file.
        const std::string start = FileStart(path, std::max<size_t>(c.start.size(), 1));
        std::string asked;
        // Every request the command raised is collected, so a failure shows what was asked instead
        // of the expected save dialog.
        for (const auto& r : operatorAtDialog.requests) {
            asked += " [" + r.caption + "|" + r.text + "|" + std::to_string(r.type) + "]";
        }
        ASSERT_FALSE(start.empty()) << "nothing written; asked:" << asked;
        EXPECT_EQ(start.substr(0, c.start.size()), c.start);
    }

    // AVI export opens its dialog (cancelled here); Print asks for a printer (cancelled); no file.
    {
        SaveDialogOperator operatorAtDialog({});
        Command(ID_EXPORT_AVI);
        // The AVI export must open the dialog whose type equals CAVIExportDlg::kTemplateId, which
        // the operator then cancels.
        EXPECT_TRUE(std::any_of(operatorAtDialog.requests.begin(), operatorAtDialog.requests.end(),
                                [](const auto& r) {
                                    return r.kind == platform::ui::ModalRequest::Kind::Dialog &&
                                           r.type == static_cast<UINT>(CAVIExportDlg::kTemplateId);
                                }));
        operatorAtDialog.requests.clear();
        // Print is sent as a BN_CLICKED notification carrying the button's handle, the same way
        // the button itself would send it.
        SendMessageA(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_PRINT, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog.m_hWnd, IDC_PRINT)));
        EXPECT_FALSE(operatorAtDialog.requests.empty()) << "the print dialog was asked for";
        // Without an audio channel the audio export asks nothing.
        operatorAtDialog.requests.clear();
        Command(ID_EXPORT_AUDIO);
        EXPECT_TRUE(operatorAtDialog.requests.empty());
    }
    // Authenticate (the button and Ctrl+A's command) tells the result.
    {
        SaveDialogOperator operatorAtDialog({});
        SendMessageA(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_AUTHENTICATE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog.m_hWnd, IDC_AUTHENTICATE)));
        // Authenticating the freshly written footage must raise exactly one "Authentication OK"
        // box.
        EXPECT_EQ(operatorAtDialog.CountBoxes("Authentication OK"), 1u);
    }
    // Without a ready feed every command does nothing and asks nothing.
    {
        // Close All runs while a recorder is alive, so any box it raises is answered. The recorder
        // is gone before the checks below.
        reelo::test::ModalRecorder boxes;
        Command(ID_FILE_CLOSE_ALL);
    }
    ASSERT_FALSE(dialog.HasCurrentFeed(FALSE));
    SaveDialogOperator operatorAtDialog({folder + "/none.bmp"});
    // With no ready feed, none of these commands may ask anything, even though a save path is on
    // offer, and none.bmp must not appear.
    for (UINT command : {ID_EXPORT_BMP_FULL, ID_EXPORT_AVI, ID_EXPORT_AUTHENTIC, ID_EXPORT_FILE_STREAM,
                         ID_EXPORT_AUDIO, IDC_PRINT, IDC_AUTHENTICATE, IDC_STOP_LOADING}) {
        Command(command);
    }
    EXPECT_TRUE(operatorAtDialog.requests.empty());
    EXPECT_FALSE(std::ifstream(folder + "/none.bmp").good());
}

TEST_F(MainWindowDlgCommandsTest, ShuttleIconsFitTheirButtonsAndReplaceTheirTexts)
{
    // The window is created directly, without footage, because only the shuttle buttons' icons are
    // checked.
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        CShuttleButton& button = m_dialog->GetShuttleButton(index);
        ASSERT_NE(button.m_hWnd, nullptr);
        HICON icon = button.GetIcon();
        UINT id = 0;
        int cx = 0;
        int cy = 0;
        ASSERT_TRUE(platform::ui::IconHandleInfo(icon, id, cx, cy));
        EXPECT_EQ(static_cast<int>(id), button.GetIconId());
        RECT client{};
        GetClientRect(button.m_hWnd, &client);
        ASSERT_GT(client.bottom, 0);
        // The icon must fit inside the client area with kShuttleIconMargin left clear on every
        // side.
        EXPECT_LE(cx, client.right - 2 * kShuttleIconMargin);
        EXPECT_LE(cy, client.bottom - 2 * kShuttleIconMargin);
        EXPECT_GT(cx, 0);
        EXPECT_NE(button.GetButtonStyle() & BS_ICON, 0u) << "the icon is drawn instead of the text";
        // A smaller button gets a smaller icon; a latched speed keeps that size.
        button.MoveWindow(0, 0, 12, 12);
        EXPECT_TRUE(platform::ui::IconHandleInfo(button.GetIcon(), id, cx, cy));
        EXPECT_EQ(cx, 12 - 2 * kShuttleIconMargin);
        EXPECT_EQ(cy, 12 - 2 * kShuttleIconMargin);
    }
}

} // namespace
