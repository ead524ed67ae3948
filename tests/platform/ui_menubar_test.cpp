// The menu bar of a top-level window sits above its client area: client rectangle, child
// positions, WM_SIZE, painting and mouse coordinates all start under the bar.
#include "platform/gdi/gdi.h"
#include "platform/ui/menu_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_dc.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

using reelo::test::PumpUntil;

// A frame that paints a red square at its client origin and keeps what WM_SIZE and the mouse told it.
class FrameWnd : public CWnd {
public:
    int sizeCx = -1;
    int sizeCy = -1;
    POINT lastClick{-1, -1};

    bool Make()
    {
        return CreateEx(0, "ReeloMenuBarFrame", "frame", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 20, 400, 300,
                        nullptr, nullptr) != FALSE;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_SIZE:
            sizeCx = LOWORD(lParam);
            sizeCy = HIWORD(lParam);
            break;
        case WM_LBUTTONDOWN:
            lastClick = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            return 0;
        case WM_PAINT: {
            CPaintDC dc(this);
            dc.FillSolidRect(0, 0, 20, 20, RGB(255, 0, 0));
            return 0;
        }
        default:
            break;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

RECT ClientRect(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

RECT WindowRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom)
{
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        ASSERT_TRUE(frame.Make());
        child = CreateWindowExA(0, "ReeloMenuBarChild", "", WS_CHILD | WS_VISIBLE, 5, 7, 50, 20, frame.m_hWnd,
                                reinterpret_cast<HMENU>(1001), nullptr, nullptr);
        ASSERT_NE(child, nullptr);
        bar = CreateMenu();
        HMENU file = CreatePopupMenu();
        AppendMenuA(file, MF_STRING, 32771, "&Open");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
        AppendMenuA(bar, MF_STRING, 32772, "&Help");
        platform::ui::PumpPendingMessages();
    }

    void TearDown() override
    {
        frame.DestroyWindow();
        DestroyMenu(bar);
    }

    // The height SetMenu took from the client area.
    LONG BarHeight() { return 300 - ClientRect(frame.m_hWnd).bottom; }

    FrameWnd frame;
    HWND child = nullptr;
    HMENU bar = nullptr;
};

TEST_F(MenuBarTest, BarTakesItsStripFromTheClientAreaAndGivesItBack)
{
    HWND hwnd = frame.m_hWnd;
    ExpectRect(ClientRect(hwnd), 0, 0, 400, 300);
    ExpectRect(WindowRect(hwnd), 10, 20, 410, 320);
    ExpectRect(WindowRect(child), 15, 27, 65, 47);

    ASSERT_TRUE(SetMenu(hwnd, bar));
    const LONG h = BarHeight();
    ASSERT_GT(h, 0);
    ASSERT_LT(h, 100);
    // The window keeps its place and size; the client area starts under the bar.
    ExpectRect(WindowRect(hwnd), 10, 20, 410, 320);
    ExpectRect(ClientRect(hwnd), 0, 0, 400, 300 - h);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(origin.x, 10);
    EXPECT_EQ(origin.y, 20 + h);
    // The child keeps its client position, so it moves down on the screen and in the Qt window.
    ExpectRect(WindowRect(child), 15, 27 + h, 65, 47 + h);
    RECT inParent = WindowRect(child);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&inParent), 2);
    ExpectRect(inParent, 5, 7, 55, 27);
    QWidget* top = platform::ui::WidgetFromHandle(hwnd);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->geometry(), QRect(10, 20, 400, 300));
    EXPECT_EQ(platform::ui::WidgetFromHandle(child)->geometry(), QRect(5, 7 + h, 50, 20));
    QMenuBar* qtBar = platform::ui::MenuBarOf(hwnd);
    ASSERT_NE(qtBar, nullptr);
    EXPECT_EQ(qtBar->geometry(), QRect(0, 0, 400, h));
    ASSERT_TRUE(PumpUntil([&] { return frame.sizeCy == 300 - h; }));
    EXPECT_EQ(frame.sizeCx, 400);

    // Moving and sizing count the bar in the window rectangle.
    ASSERT_TRUE(MoveWindow(hwnd, 30, 40, 500, 400, TRUE));
    ExpectRect(WindowRect(hwnd), 30, 40, 530, 440);
    ExpectRect(ClientRect(hwnd), 0, 0, 500, 400 - h);
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ExpectRect(WindowRect(hwnd), 0, 0, 500, 400);
    ExpectRect(ClientRect(hwnd), 0, 0, 500, 400 - h);
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER));
    ExpectRect(WindowRect(hwnd), 0, 0, 400, 300);
    EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 300));

    // Full screen takes the bar away: the client area grows back over its strip.
    ASSERT_TRUE(SetMenu(hwnd, nullptr));
    ExpectRect(WindowRect(hwnd), 0, 0, 400, 300);
    ExpectRect(ClientRect(hwnd), 0, 0, 400, 300);
    ExpectRect(WindowRect(child), 5, 7, 55, 27);
    EXPECT_EQ(platform::ui::WidgetFromHandle(child)->geometry(), QRect(5, 7, 50, 20));
    ASSERT_TRUE(PumpUntil([&] { return frame.sizeCy == 300; }));

    // And puts it back.
    ASSERT_TRUE(SetMenu(hwnd, bar));
    EXPECT_EQ(BarHeight(), h);
    ExpectRect(WindowRect(hwnd), 0, 0, 400, 300);
    ExpectRect(WindowRect(child), 5, 7 + h, 55, 27 + h);
    ASSERT_TRUE(PumpUntil([&] { return frame.sizeCy == 300 - h; }));
}

TEST_F(MenuBarTest, PaintingAndMouseUseClientCoordinatesUnderTheBar)
{
    HWND hwnd = frame.m_hWnd;
    ASSERT_TRUE(SetMenu(hwnd, bar));
    const LONG h = BarHeight();
    ASSERT_GT(h, 0);
    QWidget* top = platform::ui::WidgetFromHandle(hwnd);
    ASSERT_NE(top, nullptr);

    // The backing image is the client area and is shown under the bar.
    ASSERT_TRUE(PumpUntil([&] {
        QImage image = platform::ui::GrabWindowImage(hwnd);
        return image.height() == 300 - h && (image.pixel(2, 2) & 0xFFFFFFu) == 0xFF0000u;
    }));
    QImage shown = top->grab().toImage();
    ASSERT_EQ(shown.height(), 300);
    EXPECT_EQ(shown.pixel(2, static_cast<int>(h) + 2) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shown.pixel(2, static_cast<int>(h) + 25) & 0xFFFFFFu,
              shown.pixel(30, static_cast<int>(h) + 25) & 0xFFFFFFu);

    // A click in the client area arrives in client coordinates; a click on the bar is the bar's.
    auto click = [](QWidget* target, QPoint at) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(target->mapToGlobal(at)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    };
    click(top, QPoint(100, static_cast<int>(h) + 30));
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(frame.lastClick.x, 100);
    EXPECT_EQ(frame.lastClick.y, 30);

    frame.lastClick = POINT{-1, -1};
    QMenuBar* qtBar = platform::ui::MenuBarOf(hwnd);
    ASSERT_NE(qtBar, nullptr);
    click(qtBar, QPoint(300, static_cast<int>(h) / 2));
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(frame.lastClick.x, -1);
}

} // namespace
