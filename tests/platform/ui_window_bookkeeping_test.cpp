// What the window layer keeps about windows besides their widgets: the edge a resize by the window
// manager reports in WM_SIZING, the Z order GetWindow walks after SetWindowPos, the system menu's
// copy that goes with its window, and check boxes drawn as push buttons.
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/ui/wnd.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A top-level window that records WM_SIZING and keeps a minimum size the way the player's main
// window does: the dragged edge gives way.
class SizingRecorderWnd : public CWnd {
public:
    // Every WM_SIZING is recorded with its edge, and then the proposed rectangle in lParam is
    // corrected in place. When it is under kMinHeight tall, a bottom drag pushes the bottom down
    // and any other drag pulls the top up. For example, a bottom drag to {100, 100, 500, 250}
    // becomes {100, 100, 500, 300}, and a top drag to {100, 250, 500, 400} becomes {100, 200, 500,
    // 400}. The width is left as proposed.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_SIZING) {
            edges.push_back(static_cast<UINT>(wParam));
            RECT& rect = *reinterpret_cast<LPRECT>(lParam);
            if (rect.bottom - rect.top < kMinHeight) {
                const bool bottom =
                    wParam == WMSZ_BOTTOM || wParam == WMSZ_BOTTOMLEFT || wParam == WMSZ_BOTTOMRIGHT;
                (bottom ? rect.bottom : rect.top) = bottom ? rect.top + kMinHeight : rect.bottom - kMinHeight;
            }
            // The base handler is not called for WM_SIZING. The resize test below shows that the
            // window layer then applies whatever rectangle is left in lParam.
            return TRUE;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    static constexpr int kMinHeight = 200;
    // Edges are kept in the order they arrive. The resize test clears this before each drag and
    // expects exactly one entry.
    std::vector<UINT> edges;
};

class WindowBookkeepingTest : public ::testing::Test {
protected:
    // Every test of this fixture makes real windows and widgets, so a Qt application has to exist
    // first. The SizingEdge test below is pure computation and uses plain TEST.
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

// SizingEdge compares the current rectangle with the proposed one and names the sides that
// changed. When both sides of an axis change, as in the last case where all four do, the left and
// top sides are the ones reported.
TEST(WindowBookkeeping, SizingEdgeIsTheSideThatMoved)
{
    const RECT current{100, 100, 500, 400};
    const struct {
        RECT proposed;
        UINT edge;
    } cases[] = {
        {{120, 100, 500, 400}, WMSZ_LEFT},
        {{100, 100, 460, 400}, WMSZ_RIGHT},
        {{100, 130, 500, 400}, WMSZ_TOP},
        {{100, 100, 500, 350}, WMSZ_BOTTOM},
        {{120, 130, 500, 400}, WMSZ_TOPLEFT},
        {{100, 130, 460, 400}, WMSZ_TOPRIGHT},
        {{120, 100, 500, 350}, WMSZ_BOTTOMLEFT},
        {{100, 100, 460, 350}, WMSZ_BOTTOMRIGHT},
        // Moved and resized at once (the window manager's own placement): the left and top edges.
        {{80, 90, 470, 380}, WMSZ_TOPLEFT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ui::detail::SizingEdge(current, c.proposed), c.edge)
            << c.proposed.left << "," << c.proposed.top << "," << c.proposed.right << ","
            << c.proposed.bottom;
    }
}

// A resize by the window manager reaches the window as WM_SIZING with the dragged edge, and what
// the window makes of the rectangle is what it gets: a minimum height holds on the dragged side.
TEST_F(WindowBookkeepingTest, WindowManagerResizesGoThroughSizing)
{
    SizingRecorderWnd window;
    ASSERT_TRUE(window.CreateEx(0, "ReeloSizingRecorder", "sizing", WS_POPUP | WS_VISIBLE | WS_THICKFRAME,
                                100, 100, 400, 300, nullptr, nullptr));
    // The test makes a resize that comes from outside the window layer, as one by the window
    // manager would, by setting this widget's geometry directly.
    QWidget* widget = platform::ui::WidgetFromHandle(window.m_hWnd);
    ASSERT_NE(widget, nullptr);
    const struct {
        // A QRect holds width and height, not right and bottom. QRect(100, 250, 400, 150) is
        // RECT{100, 250, 500, 400}: a top drag 150 high, which the minimum of 200 pulls back to
        // top 200.
        QRect dragged; // x, y, width, height as the window manager gives them
        UINT edge;
        RECT result;
    } cases[] = {
        {QRect(100, 100, 400, 150), WMSZ_BOTTOM, {100, 100, 500, 300}},
        {QRect(100, 250, 400, 150), WMSZ_TOP, {100, 200, 500, 400}},
        {QRect(150, 100, 350, 150), WMSZ_BOTTOMLEFT, {150, 100, 500, 300}},
        {QRect(100, 250, 350, 150), WMSZ_TOPRIGHT, {100, 200, 450, 400}},
        {QRect(100, 100, 350, 300), WMSZ_RIGHT, {100, 100, 450, 400}},
        {QRect(150, 100, 350, 300), WMSZ_LEFT, {150, 100, 500, 400}},
        {QRect(150, 250, 350, 150), WMSZ_TOPLEFT, {150, 200, 500, 400}},
        {QRect(100, 100, 350, 150), WMSZ_BOTTOMRIGHT, {100, 100, 450, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        // Each case starts again from {100, 100, 500, 400}, so the edge is judged against the same
        // current rectangle every time.
        ASSERT_TRUE(SetWindowPos(window.m_hWnd, nullptr, 100, 100, 400, 300, SWP_NOZORDER));
        // Messages left by the reset are handled before the record is cleared, so only the drag
        // below is counted.
        platform::ui::PumpPendingMessages();
        window.edges.clear();
        widget->setGeometry(c.dragged);
        platform::ui::PumpPendingMessages();
        // One drag gives exactly one WM_SIZING.
        ASSERT_EQ(window.edges.size(), 1u);
        EXPECT_EQ(window.edges[0], c.edge);
        RECT rect{};
        GetWindowRect(window.m_hWnd, &rect);
        EXPECT_EQ(rect.left, c.result.left);
        EXPECT_EQ(rect.top, c.result.top);
        EXPECT_EQ(rect.right, c.result.right);
        EXPECT_EQ(rect.bottom, c.result.bottom);
    }
    window.DestroyWindow();
}

TEST_F(WindowBookkeepingTest, SetWindowPosReordersTheSiblingsGetWindowWalks)
{
    CWnd parent;
    ASSERT_TRUE(
        parent.CreateEx(0, "ReeloZOrderParent", "parent", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr));
    // The children are made in the order a, b, c, and the first assertion below expects GetWindow
    // to walk them in that same order.
    HWND a =
        CreateWindowExA(0, "STATIC", "a", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, nullptr, nullptr, nullptr);
    HWND b =
        CreateWindowExA(0, "STATIC", "b", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, nullptr, nullptr, nullptr);
    HWND c =
        CreateWindowExA(0, "STATIC", "c", WS_CHILD, 0, 0, 10, 10, parent.m_hWnd, nullptr, nullptr, nullptr);
    ASSERT_TRUE(a && b && c);
    // The walk starts at the first child and follows GW_HWNDNEXT until null, which gives the
    // siblings in GetWindow's order.
    const auto order = [&] {
        std::vector<HWND> seen;
        for (HWND child = GetWindow(parent.m_hWnd, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            seen.push_back(child);
        }
        return seen;
    };
    ASSERT_EQ(order(), (std::vector<HWND>{a, b, c}));
    // With no move and no size, only the Z order can change.
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE;
    // The steps run in sequence, each from the order the one before left. Moving a to the bottom
    // gives b, c, a. Moving it to the top gives a, b, c, and placing it after c gives b, c, a
    // again. Placing c after b changes nothing. Placing a after b gives b, a, c. SWP_NOZORDER
    // makes the next HWND_TOP step do nothing. Moving c to the top ends at c, b, a.
    const struct {
        HWND window;
        HWND insertAfter;
        UINT flags;
        std::vector<HWND> order;
    } cases[] = {
        {a, HWND_BOTTOM, keep, {b, c, a}}, {a, HWND_TOP, keep, {a, b, c}},
        {a, c, keep, {b, c, a}},           {c, b, keep, {b, c, a}},
        {a, b, keep, {b, a, c}},           {c, HWND_TOP, keep | SWP_NOZORDER, {b, a, c}},
        {c, HWND_TOP, keep, {c, b, a}},
    };
    for (const auto& step : cases) {
        ASSERT_TRUE(SetWindowPos(step.window, step.insertAfter, 0, 0, 0, 0, step.flags));
        EXPECT_EQ(order(), step.order);
    }
    // In the final order c, b, a, the first sibling is c, the last is a, and the one before b is
    // c.
    EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), c);
    EXPECT_EQ(GetWindow(b, GW_HWNDLAST), a);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
    parent.DestroyWindow();
}

// Each pass makes a new window, takes its system menu, and checks that the copy ends with the
// window.
TEST_F(WindowBookkeepingTest, TheSystemMenuGoesWithItsWindow)
{
    HMENU menus[2] = {};
    for (HMENU& menu : menus) {
        CWnd window;
        ASSERT_TRUE(window.CreateEx(0, "ReeloSystemMenuOwner", "owner", WS_POPUP | WS_SYSMENU, 0, 0, 50, 50,
                                    nullptr, nullptr));
        // With FALSE, the call returns the window's own copy of the system menu rather than
        // resetting it.
        menu = GetSystemMenu(window.m_hWnd, FALSE);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(GetSystemMenu(window.m_hWnd, FALSE), menu); // the same copy while the window lives
        // The copy is changed, so a menu with an added item must also go when its window does.
        AppendMenuA(menu, MF_STRING, 16, "About");
        window.DestroyWindow();
        // Destroying the window ends its menu copy too.
        EXPECT_FALSE(IsMenu(menu));
    }
}

// BS_PUSHLIKE check boxes are buttons that stay pressed in while checked.
TEST_F(WindowBookkeepingTest, PushLikeCheckBoxesArePushButtons)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "ReeloPushLikeParent", "parent", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr));
    const struct {
        DWORD type;
        int afterClick;
    } cases[] = {{BS_AUTOCHECKBOX, BST_CHECKED}, {BS_CHECKBOX, BST_UNCHECKED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CButton button;
        ASSERT_TRUE(button.Create("FS", WS_CHILD | WS_VISIBLE | c.type | BS_PUSHLIKE, RECT{0, 0, 33, 25},
                                  &parent, 1024));
        platform::ui::PumpPendingMessages();
        // The cast is null unless the push-like style made the widget a QPushButton.
        auto* widget = dynamic_cast<QPushButton*>(platform::ui::WidgetFromHandle(button.m_hWnd));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isCheckable());
        button.Click();
        // After the click, the check state and the widget's pressed state must agree.
        EXPECT_EQ(button.GetCheck(), c.afterClick);
        EXPECT_EQ(widget->isChecked(), c.afterClick == BST_CHECKED);
        // SetCheck must drive the widget both ways.
        button.SetCheck(BST_CHECKED);
        EXPECT_TRUE(widget->isChecked());
        button.SetCheck(BST_UNCHECKED);
        EXPECT_FALSE(widget->isChecked());
        EXPECT_EQ(button.GetCheck(), BST_UNCHECKED);
        // Each pass destroys its button before the next one is made with the same id 1024 under
        // the same parent.
        button.DestroyWindow();
    }
    parent.DestroyWindow();
}

} // namespace
