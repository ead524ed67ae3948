// The main window driven as the operator drives it: key presses, the mouse wheel, a drag over the
// video and the held step button arrive as input events of the window system, and take the whole
// way through the window layer's input filter and the window's pre-translation.
#include "footage/source/video_source.h"
#include "platform/ui/window_class_internal.h"
#include "platform/win32/sync.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "player/window/shuttle_button.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kWaitMs = 60000;
constexpr LONG kFrames = 100; // indexed at once: no loader in the background

// The step button's clock: a held button lives through holdMs of its own time (each step the
// window answers costs sendMs); with holdMs 0 time stands still until the button lets go.
class RepeatClock {
public:
    RepeatClock(DWORD holdMs, DWORD sendMs) : m_holdMs(holdMs), m_sendMs(sendMs) {}

    bool Wait(HANDLE stop, DWORD ms)
    {
        if (m_holdMs == 0) {
            WaitForSingleObject(stop, INFINITE);
            m_done = true;
            return true;
        }
        if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
            m_done = true;
            return true;
        }
        m_now += ms + m_sendMs;
        if (m_now.load() >= m_holdMs) {
            m_done = true;
            return true;
        }
        return false;
    }
    bool Done() const { return m_done.load(); }

    // The steps a button held through the clock's time sends, the one of its press included.
    static int StepsWhileHeld(DWORD holdMs, DWORD sendMs)
    {
        RepeatClock clock(holdMs, sendMs);
        int steps = 1;
        ShuttleRepeatHooks hooks;
        hooks.send = [&](BOOL, LONG) { ++steps; };
        hooks.held = [] { return true; };
        hooks.wait = [&](DWORD ms) { return clock.Wait(nullptr, ms); };
        CShuttleButton::RepeatLoop(hooks, FALSE, TRUE, 1, false, 30, true);
        return steps;
    }

private:
    DWORD m_holdMs;
    DWORD m_sendMs;
    std::atomic<DWORD> m_now{0};
    std::atomic<bool> m_done{false};
};

class MainWindowInputTest : public reelo::test::PlayerWindowTest {
protected:
    static void Key(QWidget* widget, Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &release);
        platform::ui::PumpPendingMessages();
    }

    static void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
    {
        const QPointF local(at);
        QMouseEvent event(type, local, QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }

    static void Wheel(QWidget* widget, int delta)
    {
        const QPoint at(widget->width() / 2, widget->height() / 2);
        QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget, &event);
        platform::ui::PumpPendingMessages();
    }

    void DriveWithInput(const std::vector<std::string>& paths, int slot);
};

// Opens the files, makes the slot current and drives its feed through the window's input.
void MainWindowInputTest::DriveWithInput(const std::vector<std::string>& paths, int slot)
{
    m_dialog = std::make_unique<CPlayerDlg>();
    CPlayerDlg& dialog = *m_dialog;
    ASSERT_TRUE(dialog.Create(IDD_PLAYER_DIALOG, nullptr));
    dialog.OpenFiles(paths, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), static_cast<int>(paths.size()));
    dialog.SelectSlot(slot);
    ASSERT_EQ(dialog.GetCurrentSlot(), slot);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            for (int i = 0; i < dialog.GetFeedCount(); ++i) {
                if (dialog.GetSource(i)->IsIndexLoading()) {
                    return false;
                }
            }
            return dialog.HasCurrentFeed(TRUE) && dialog.GetCurrentFeed()->IsReady(TRUE) &&
                   dialog.GetCurrentFeed()->GetRenderedFrame() >= 0;
        },
        kWaitMs));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    const LONG frames = feed->GetIndex()->GetCount();
    ASSERT_GE(frames, kFrames);
    QWidget* video = platform::ui::WidgetFromHandle(dialog.GetVideoWindow(slot)->GetSafeHwnd());
    QWidget* window = platform::ui::WidgetFromHandle(dialog.m_hWnd);
    QWidget* frameField = platform::ui::WidgetFromHandle(::GetDlgItem(dialog.m_hWnd, IDC_FRAME_NUMBER));
    ASSERT_NE(video, nullptr);
    ASSERT_NE(frameField, nullptr);
    // Off the bus: only the input moves the feed.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_UNSYNC_ALL, 0);
    // The feed at a frame, with every message its thread was sent handled (the opening's move to
    // the range start among them), so that only the input moves it from there.
    const auto settleAt = [&](LONG frame) {
        return reelo::test::PumpUntil(
            [&] {
                if (feed->GetCurrentFrame() != frame) {
                    feed->SeekToFrame(frame);
                }
                return feed->GetQueuedCount() == 0 && feed->GetCurrentFrame() == frame &&
                       feed->GetRenderedFrame() == frame;
            },
            kWaitMs);
    };
    ASSERT_TRUE(settleAt(10));

    // Right steps one frame, Left one back, even with the focus in the frame number field.
    Key(frameField, Qt::Key_Right);
    EXPECT_EQ(feed->GetCurrentFrame(), 11);
    Key(frameField, Qt::Key_Left);
    Key(video, Qt::Key_Left);
    EXPECT_EQ(feed->GetCurrentFrame(), 9);

    // The wheel over the video: towards the operator zooms in, away zooms out.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_360_SOURCE_NO_ROTATE, 0);
    feed->SetZoomLevel(50);
    ASSERT_EQ(feed->GetZoomLevel(), 50);
    Wheel(video, -120);
    EXPECT_EQ(feed->GetZoomLevel(), 51);
    Wheel(video, 120);
    Wheel(video, 120);
    EXPECT_EQ(feed->GetZoomLevel(), 49);

    // A drag near the top left corner pans the magnified picture that way while the button is down.
    CVideoSource* source = dialog.GetSource(slot);
    const auto offset = [&] {
        const CDigitalPTZSettings settings = source->GetDigitalPtzSettings();
        return std::make_pair(settings.m_sourceView.leftRightOffset, settings.m_sourceView.upDownOffset);
    };
    const auto before = offset();
    Mouse(video, QEvent::MouseMove, QPoint(3, 3), Qt::NoButton, Qt::NoButton);
    Mouse(video, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(dialog.IsPanDragging());
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] { return offset().first > before.first && offset().second > before.second; }, kWaitMs));
    Mouse(video, QEvent::MouseButtonRelease, QPoint(3, 3), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(dialog.IsPanDragging());

    // Full screen, and Esc leaves it.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, kFullScreenKeyCommand, 0);
    ASSERT_TRUE(dialog.IsFullScreen());
    Key(window, Qt::Key_Escape);
    EXPECT_FALSE(dialog.IsFullScreen());

    // The step button: a click steps once; held for a second (of its own clock) it steps as the
    // repeat timing says, far more than once.
    CShuttleButton& stepForward = dialog.GetShuttleButton(1);
    QWidget* button = platform::ui::WidgetFromHandle(stepForward.GetSafeHwnd());
    ASSERT_NE(button, nullptr);
    const QPoint centre(button->width() / 2, button->height() / 2);
    ASSERT_TRUE(settleAt(0));
    {
        auto clock = std::make_shared<RepeatClock>(0, 0);
        stepForward.SetRepeatWait([clock](HANDLE stop, DWORD ms) { return clock->Wait(stop, ms); });
        Mouse(button, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        Mouse(button, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        EXPECT_TRUE(clock->Done());
        platform::ui::PumpPendingMessages();
        EXPECT_EQ(feed->GetCurrentFrame(), 1);
    }
    {
        constexpr DWORD kHoldMs = 1000;
        constexpr DWORD kAnswerMs = 10;
        const int steps = RepeatClock::StepsWhileHeld(kHoldMs, kAnswerMs);
        ASSERT_GT(steps, 20);
        ASSERT_LT(steps, frames - 1);
        auto clock = std::make_shared<RepeatClock>(kHoldMs, kAnswerMs);
        stepForward.SetRepeatWait([clock](HANDLE stop, DWORD ms) { return clock->Wait(stop, ms); });
        ASSERT_TRUE(settleAt(0));
        Mouse(button, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(reelo::test::PumpUntil([&] { return clock->Done(); }, kWaitMs));
        Mouse(button, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        platform::ui::PumpPendingMessages();
        EXPECT_EQ(feed->GetCurrentFrame(), steps);
    }
    stepForward.SetRepeatWait({});
}

TEST_F(MainWindowInputTest, KeysWheelDragFullScreenAndTheHeldStepButton)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("input");
    const auto fixture = reelo::test::MakeMlhfFootage(folder + "/input.mjp",
                                                      reelo::test::H264FootageOptions(kFrames, 176, 144));
    ASSERT_TRUE(fixture.ok);
    DriveWithInput({fixture.path}, 0);
}

// The same on the bundled sample set, as the operator starts the player: four feeds, the first
// (with its sound) driven.
TEST_F(MainWindowInputTest, TheSampleSetAnswersKeysWheelDragFullScreenAndTheHeldStepButton)
{
    const std::vector<std::string>& paths = reelo::test::SampleFootagePaths();
    ASSERT_EQ(paths.size(), 4u);
    DriveWithInput(paths, 0);
}

} // namespace
