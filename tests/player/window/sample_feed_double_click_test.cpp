// A double click over the sample feeds, as the window system delivers it: the two presses are paired
// by time and distance alone, and the second goes to the window under the cursor then. When the
// first click makes a feed current that shows or hides the till's point-of-sale panel, the feeds
// move under the cursor between the two presses: the double click is still the first press's.
#include "platform/ui/window_class_internal.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_list.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kDoubleClickWaitMs = 60000;

// Skipped without an H.264 encoder: the sample is shorter then.
class SampleFeedDoubleClickTest : public reelo::test::PlayerWindowTest {
protected:
    // The slot whose video window lies under the point (client coordinates of the window); -1: none.
    int DoubleClickSlotAt(POINT at) const
    {
        const FeedLayout& layout = m_dialog->GetLastLayout();
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            const SlotBoxes& boxes = layout.slotBoxes[static_cast<size_t>(i)];
            const ControlBox& video = boxes.video;
            if (boxes.shown && at.x >= video.x && at.x < video.x + video.cx && at.y >= video.y &&
                at.y < video.y + video.cy) {
                return i;
            }
        }
        return -1;
    }

    static POINT DoubleClickCentreOf(const ControlBox& box)
    {
        return POINT{box.x + box.cx / 2, box.y + box.cy / 2};
    }

    // A left-button event at the point (client coordinates of the window) to the slot's video window,
    // as the window system sends it.
    void DoubleClickMouse(QEvent::Type type, int slot, POINT at)
    {
        const ControlBox& video = m_dialog->GetLastLayout().slotBoxes[static_cast<size_t>(slot)].video;
        QWidget* widget = platform::ui::WidgetFromHandle(m_dialog->GetVideoWindow(slot)->GetSafeHwnd());
        ASSERT_NE(widget, nullptr);
        const QPoint local(at.x - video.x, at.y - video.y);
        const bool release = type == QEvent::MouseButtonRelease;
        QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), Qt::LeftButton,
                          release ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
        m_currentAfterEach.push_back(m_dialog->GetCurrentSlot());
    }

    // A press at the point goes to the video window under it, and the release to the same window
    // (it holds the mouse from the press on) unless the press hid it: a hidden window gets no mouse
    // input, and the release is lost. The slot that got the press.
    int DoubleClickPressAndRelease(QEvent::Type press, POINT at)
    {
        const int slot = DoubleClickSlotAt(at);
        EXPECT_GE(slot, 0) << "no feed at " << at.x << "," << at.y;
        if (slot >= 0) {
            DoubleClickMouse(press, slot, at);
            if (::IsWindowVisible(m_dialog->GetVideoWindow(slot)->GetSafeHwnd())) {
                DoubleClickMouse(QEvent::MouseButtonRelease, slot, at);
            }
        }
        return slot;
    }

    // Whatever the window does once a click has been handled (the point-of-sale list follows the
    // current feed and may show or hide its panel) is done.
    void DoubleClickSettle()
    {
        platform::ui::PumpPendingMessages();
        CPOSList* pos = m_dialog->GetPOSList();
        CVideoSource* source = m_dialog->GetSource(m_dialog->GetCurrentSlot());
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] { return pos->IsShown() == (source && source->HasPosData() != FALSE); }, kDoubleClickWaitMs));
        platform::ui::PumpPendingMessages();
    }

    // A click at the point.
    void SingleClickAt(POINT at)
    {
        DoubleClickPressAndRelease(QEvent::MouseButtonPress, at);
        ASSERT_NO_FATAL_FAILURE(DoubleClickSettle());
    }

    // A double click at the point: press and release, the window answers the first click, then the
    // second press, as a double click, and its release to the window under the point by then. The
    // slot that got the second press.
    int DoubleClickAt(POINT at)
    {
        SingleClickAt(at);
        const int second = DoubleClickPressAndRelease(QEvent::MouseButtonDblClick, at);
        DoubleClickSettle();
        return second;
    }

    POINT DoubleClickCentreOfSlot(int slot) const
    {
        return DoubleClickCentreOf(m_dialog->GetLastLayout().slotBoxes[static_cast<size_t>(slot)].video);
    }

    // The window shows the slot's feed alone, current and off the bus.
    void ExpectDoubleClickAlone(int slot)
    {
        EXPECT_TRUE(m_dialog->IsCurrentAlone());
        EXPECT_EQ(m_dialog->GetCurrentSlot(), slot);
        EXPECT_EQ(DoubleClickShownSlots(), std::vector<int>{slot});
        EXPECT_FALSE(m_dialog->GetFeed(slot)->IsSynchronized());
    }

    // The window shows every feed, the slot's current and back on the bus.
    void ExpectDoubleClickGrid(int slot)
    {
        EXPECT_FALSE(m_dialog->IsCurrentAlone());
        EXPECT_EQ(m_dialog->GetCurrentSlot(), slot);
        EXPECT_EQ(DoubleClickShownSlots(), kDoubleClickGrid);
        EXPECT_TRUE(m_dialog->GetFeed(slot)->IsSynchronized());
    }

    const std::vector<int> kDoubleClickGrid = {0, 1, 2, 3, 4};
    // The current slot after each mouse message the window was sent.
    std::vector<int> m_currentAfterEach;

    std::vector<int> DoubleClickShownSlots() const
    {
        std::vector<int> shown;
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            if (::IsWindowVisible(m_dialog->GetVideoWindow(i)->GetSafeHwnd())) {
                shown.push_back(i);
            }
        }
        return shown;
    }
};

TEST_F(SampleFeedDoubleClickTest, AloneModeShowsTheFeedThatWasDoubleClicked)
{
    // Entrance, Till 1, Till 2, Car Park and Till 2 again: the last is current, with its till's list.
    const std::vector<std::string>& sample = reelo::test::SampleFootagePaths();
    ASSERT_EQ(sample.size(), 4u);
    CPlayerDlg& dialog = Open({sample[0], sample[1], sample[2], sample[3], sample[2]});
    ASSERT_EQ(dialog.GetFeedCount(), 5);
    ASSERT_EQ(dialog.GetCurrentSlot(), 4);
    ASSERT_NO_FATAL_FAILURE(DoubleClickSettle());
    ASSERT_TRUE(dialog.GetPOSList()->IsShown());
    ASSERT_EQ(DoubleClickShownSlots(), kDoubleClickGrid);

    // Double clicks whose first click makes a feed current that hides or shows the panel: the feeds
    // move under the cursor, and the second press lands on another feed. The double click is the
    // first press's: that feed is shown alone, with no other made current on the way, and a double
    // click on it there brings the grid back.
    struct MovingCase {
        int from;   // current before
        int slot;   // double-clicked
        bool panel; // whether the slot's feed has the panel
    };
    for (const MovingCase& c : {MovingCase{4, 0, false}, MovingCase{0, 1, true}}) {
        SCOPED_TRACE(c.slot);
        ASSERT_NO_FATAL_FAILURE(SingleClickAt(DoubleClickCentreOfSlot(c.from)));
        ASSERT_EQ(dialog.GetCurrentSlot(), c.from);
        ASSERT_NE(dialog.GetPOSList()->IsShown(), c.panel);
        m_currentAfterEach.clear();
        const int second = DoubleClickAt(DoubleClickCentreOfSlot(c.slot));
        ASSERT_GE(second, 0);
        ASSERT_NE(second, c.slot) << "the panel going or coming should move another feed under the cursor";
        ExpectDoubleClickAlone(c.slot);
        EXPECT_EQ(dialog.GetPOSList()->IsShown(), c.panel);
        // Press and release, then the second press (its window hidden, its release lost).
        EXPECT_EQ(m_currentAfterEach, (std::vector<int>{c.from, c.slot, c.slot}));

        EXPECT_EQ(DoubleClickAt(DoubleClickCentreOfSlot(c.slot)), c.slot);
        ExpectDoubleClickGrid(c.slot);
        EXPECT_EQ(dialog.GetPOSList()->IsShown(), c.panel);
    }

    // Two presses paired by the system on two feeds that stay where they are (neither shows the
    // panel): two clicks, the second making its feed current.
    ASSERT_NO_FATAL_FAILURE(SingleClickAt(DoubleClickCentreOfSlot(0)));
    ASSERT_FALSE(dialog.GetPOSList()->IsShown());
    m_currentAfterEach.clear();
    EXPECT_EQ(DoubleClickPressAndRelease(QEvent::MouseButtonPress, DoubleClickCentreOfSlot(0)), 0);
    EXPECT_EQ(DoubleClickPressAndRelease(QEvent::MouseButtonDblClick, DoubleClickCentreOfSlot(3)), 3);
    ASSERT_NO_FATAL_FAILURE(DoubleClickSettle());
    ExpectDoubleClickGrid(3);
    EXPECT_EQ(m_currentAfterEach, (std::vector<int>{0, 0, 0, 3}));

    // Double clicks on feeds that stay where they are: Till 2 from another till (the panel stays),
    // then the Car Park from the Entrance (no panel): each is shown alone, and a double click on it
    // there brings the grid back.
    struct Case {
        int from; // made current by a click first
        int slot; // double-clicked
    };
    for (const Case& c : {Case{1, 4}, Case{0, 3}}) {
        SCOPED_TRACE(c.slot);
        ASSERT_NO_FATAL_FAILURE(SingleClickAt(DoubleClickCentreOfSlot(c.from)));
        ASSERT_EQ(dialog.GetCurrentSlot(), c.from);
        EXPECT_EQ(DoubleClickAt(DoubleClickCentreOfSlot(c.slot)), c.slot);
        ExpectDoubleClickAlone(c.slot);

        EXPECT_EQ(DoubleClickAt(DoubleClickCentreOfSlot(c.slot)), c.slot);
        ExpectDoubleClickGrid(c.slot);
    }

    // The Entrance alone again, by a double click whose second press lost its release, and closed
    // there: the first click after it selects its feed.
    ASSERT_NO_FATAL_FAILURE(SingleClickAt(DoubleClickCentreOfSlot(4)));
    ASSERT_NE(DoubleClickAt(DoubleClickCentreOfSlot(0)), 0);
    ExpectDoubleClickAlone(0);
    ::SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_FILE_CLOSE, 0);
    ASSERT_NO_FATAL_FAILURE(DoubleClickSettle());
    ASSERT_EQ(dialog.GetFeedCount(), 4);
    ASSERT_FALSE(dialog.IsCurrentAlone());
    ASSERT_NE(dialog.GetCurrentSlot(), 2);
    ASSERT_NO_FATAL_FAILURE(SingleClickAt(DoubleClickCentreOfSlot(2)));
    EXPECT_EQ(dialog.GetCurrentSlot(), 2);
}

} // namespace
