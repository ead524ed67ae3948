// The full-screen control bar: its layout, its slider's clamp without a feed, and its buttons
// forwarded to the main window.
#include "player/window/control_bar_dlg.h"

#include "platform/mfc/gdi_objects.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A stand-in main window with the buttons the bar clicks; keeps the commands and steps it gets.
class MainWindowStandIn : public CWnd {
public:
    // Creates a popup without WS_VISIBLE, so it stays hidden, then adds five child buttons with
    // the ids the bar acts on. It returns FALSE at the first creation that fails.
    BOOL CreateHidden()
    {
        if (!CreateEx(0, "ControlBarMainStandIn", "", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr)) {
            return FALSE;
        }
        for (UINT id : {IDC_FORWARD_END, IDC_REWIND_FIRST, IDC_STOP, IDC_START, IDC_FULL_SCREEN}) {
            auto button = std::make_unique<CButton>();
            if (!button->Create("", WS_CHILD | WS_VISIBLE, RECT{0, 0, 20, 20}, this, id)) {
                return FALSE;
            }
            m_buttons.push_back(std::move(button));
        }
        return TRUE;
    }

    // commands keeps the low word of each WM_COMMAND in arrival order; steps keeps the lParam of
    // each WM_SHUTTLE_STEP.
    std::vector<UINT> commands;
    std::vector<LPARAM> steps;

protected:
    // WM_COMMAND is recorded and still passed to the default handling, while WM_SHUTTLE_STEP is
    // recorded and answered with 0 without it.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            commands.push_back(LOWORD(wParam));
        } else if (message == WM_SHUTTLE_STEP) {
            steps.push_back(lParam);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    std::vector<std::unique_ptr<CButton>> m_buttons;
};

TEST(ControlBarLayoutTest, SliderInTheMiddleQuarterButtonsAroundTheCentre)
{
    // Worked numbers for a width of 1280: the slider spans 1280/4 = 320 to 3*1280/4 = 960. The six
    // 33-wide buttons start 34 apart, so the fourth starts at 538 + 3*34 = 640, the centre. The
    // back shuttle starts at 284, 36 left of the slider; the forward one at 963, 3 past its end.
    const ControlBarLayout layout = MakeControlBarLayout(1280);
    EXPECT_EQ(layout.slider.left, 320);
    EXPECT_EQ(layout.slider.top, 3);
    EXPECT_EQ(layout.slider.right, 960);
    EXPECT_EQ(layout.slider.bottom, 28);
    const int expectedLeft[6] = {538, 572, 606, 640, 674, 708};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.buttons[i].left, expectedLeft[i]);
        EXPECT_EQ(layout.buttons[i].top, 27);
        EXPECT_EQ(layout.buttons[i].right - layout.buttons[i].left, 33);
        EXPECT_EQ(layout.buttons[i].bottom - layout.buttons[i].top, 25);
    }
    EXPECT_EQ(layout.shuttleBack.left, 284);
    EXPECT_EQ(layout.shuttleForward.left, 963);
    EXPECT_EQ(layout.shuttleBack.top, 3);
    EXPECT_EQ(layout.shuttleForward.right - layout.shuttleForward.left, 33);
}

class ControlBarDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        ASSERT_TRUE(m_main.CreateHidden());
        m_bar = std::make_unique<CControlBarDlg>(m_main.GetSafeHwnd(), nullptr);
        ASSERT_TRUE(m_bar->Create(IDD_CONTROL_BAR, nullptr));
        m_bar->PlaceOnMonitor(800);
    }
    void TearDown() override
    {
        // The bar goes first, in the reverse order of creation, so it never outlives the window it
        // forwards to.
        m_bar.reset();
        m_main.DestroyWindow();
    }

    void Command(UINT id) { SendMessageA(m_bar->m_hWnd, WM_COMMAND, id, 0); }

    MainWindowStandIn m_main;
    std::unique_ptr<CControlBarDlg> m_bar;
};

TEST_F(ControlBarDlgTest, WithoutAFeedTheSliderIsClampedToItsOwnRange)
{
    m_bar->SetSliderRange(0, 50);
    EXPECT_EQ(m_bar->GetRangeStart(), 0);
    EXPECT_EQ(m_bar->GetRangeEnd(), 50);
    HWND slider = GetDlgItem(m_bar->m_hWnd, IDC_BAR_SLIDER);
    // -5 and 80 lie outside 0..50 and are expected to clamp to 0 and 50; the in-range values come
    // back unchanged.
    for (LONG asked : {-5, 0, 20, 50, 80}) {
        SCOPED_TRACE(asked);
        SendMessageA(slider, TBM_SETPOS, TRUE, asked);
        SendMessageA(m_bar->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 0),
                     reinterpret_cast<LPARAM>(slider));
        EXPECT_EQ(m_bar->GetSliderPos(), std::clamp<LONG>(asked, 0, 50));
    }
    // The range ends move the slider even without a feed.
    Command(IDC_BAR_FORWARD_END);
    EXPECT_EQ(m_bar->GetSliderPos(), 50);
    Command(IDC_BAR_REWIND_FIRST);
    EXPECT_EQ(m_bar->GetSliderPos(), 0);
}

TEST_F(ControlBarDlgTest, ButtonsActThroughTheMainWindow)
{
    struct Case {
        UINT bar;
        std::vector<UINT> commands;
        std::vector<LPARAM> steps;
    };
    // Play forwards stop and then start, in that order. The two steps forward no command, only a
    // shuttle step of +1 or -1.
    const std::vector<Case> cases = {
        {IDC_BAR_FORWARD_END, {IDC_FORWARD_END}, {}},
        {IDC_BAR_REWIND_FIRST, {IDC_REWIND_FIRST}, {}},
        {IDC_BAR_STOP, {IDC_STOP}, {}},
        {IDC_BAR_PLAY, {IDC_STOP, IDC_START}, {}},
        {IDC_BAR_STEP_FORWARD, {}, {1}},
        {IDC_BAR_STEP_BACK, {}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar);
        // Both records are cleared each round so that a case sees only what its own button
        // forwarded.
        m_main.commands.clear();
        m_main.steps.clear();
        Command(c.bar);
        EXPECT_EQ(m_main.commands, c.commands);
        EXPECT_EQ(m_main.steps, c.steps);
    }
    // Esc leaves full screen through the main window's check box.
    m_main.commands.clear();
    // OnCancel forwards the full-screen command, and the bar stays a live window afterwards.
    m_bar->OnCancel();
    EXPECT_EQ(m_main.commands, std::vector<UINT>{IDC_FULL_SCREEN});
    EXPECT_TRUE(IsWindow(m_bar->m_hWnd));
}

TEST_F(ControlBarDlgTest, TheBarAndItsControlsAreDrawnOnBlack)
{
    HBRUSH black = m_bar->GetBackgroundBrush();
    ASSERT_NE(black, nullptr);
    LOGBRUSH brush{};
    ASSERT_NE(GetObjectA(black, sizeof brush, &brush), 0);
    EXPECT_EQ(brush.lbColor, RGB(0, 0, 0));
    HDC dc = GetDC(m_bar->m_hWnd);
    // Each of the three colour messages must be answered with the very brush handle the bar
    // reports, not a new brush.
    for (UINT message : {WM_CTLCOLORDLG, WM_CTLCOLORBTN, WM_CTLCOLORSTATIC}) {
        SCOPED_TRACE(message);
        const LRESULT answer =
            SendMessageA(m_bar->m_hWnd, message, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(GetDlgItem(m_bar->m_hWnd, IDC_BAR_STOP)));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(answer), black);
    }
    ReleaseDC(m_bar->m_hWnd, dc);
}

} // namespace
