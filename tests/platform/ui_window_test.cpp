// Windows of the window layer: painting into the backing image, geometry and right-to-left layout.
#include "platform/gdi/gdi.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_dc.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using reelo::test::PumpUntil;

QRgb Pixel(HWND hwnd, int x, int y)
{
    QImage image = platform::ui::GrabWindowImage(hwnd);
    return image.pixel(x, y) & 0xFFFFFFu;
}

class PaintedWnd : public CWnd {
public:
    std::atomic<int> paints{0};
    std::atomic<int> sizes{0};
    int lastCx = 0;

protected:
    void OnPaint()
    {
        CPaintDC dc(this);
        dc.FillSolidRect(0, 0, 20, 20, RGB(255, 0, 0));
        ++paints;
    }
    void OnSize(UINT, int cx, int)
    {
        lastCx = cx;
        ++sizes;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PaintedWnd, CWnd)
ON_WM_PAINT()
ON_WM_SIZE()
END_MESSAGE_MAP()

class UiWindowTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

TEST_F(UiWindowTest, PaintAndWorkerDrawingLandInTheBackingImage)
{
    PaintedWnd top;
    ASSERT_TRUE(top.CreateEx(0, "Top", "top", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr, nullptr));
    PaintedWnd video;
    ASSERT_TRUE(video.Create("STATIC", "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 90, 70), &top, 1001));
    ASSERT_TRUE(PumpUntil([&] { return video.paints.load() > 0; }));
    EXPECT_EQ(Pixel(video.m_hWnd, 5, 5), qRgb(255, 0, 0) & 0xFFFFFFu);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(Pixel(video.m_hWnd, 50, 50),
              qRgb(GetRValue(face), GetGValue(face), GetBValue(face)) & 0xFFFFFFu);

    // A playback thread draws straight into the window; the GUI thread only shows the image.
    HWND hwnd = video.m_hWnd;
    std::thread([hwnd] {
        HDC dc = GetDC(hwnd);
        RECT area{40, 30, 60, 50};
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(dc, &area, blue);
        DeleteObject(blue);
        ReleaseDC(hwnd, dc);
    }).join();
    EXPECT_EQ(Pixel(hwnd, 50, 40), qRgb(0, 0, 255) & 0xFFFFFFu);
    platform::ui::PumpPendingMessages();
    QImage shown = platform::ui::WidgetFromHandle(hwnd)->grab().toImage();
    EXPECT_EQ(shown.pixel(50, 40) & 0xFFFFFFu, qRgb(0, 0, 255) & 0xFFFFFFu);

    // A resize reports WM_SIZE, then the window is erased and painted again at its new size.
    int before = video.paints.load();
    video.MoveWindow(10, 10, 100, 60);
    EXPECT_EQ(video.lastCx, 100);
    ASSERT_TRUE(PumpUntil([&] { return video.paints.load() > before; }));
    EXPECT_EQ(platform::ui::GrabWindowImage(hwnd).width(), 100);
    EXPECT_EQ(Pixel(hwnd, 5, 5), qRgb(255, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(Pixel(hwnd, 95, 40), qRgb(GetRValue(face), GetGValue(face), GetBValue(face)) & 0xFFFFFFu);

    top.DestroyWindow();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(video.m_hWnd, nullptr);
    // A window that is gone gives no DC of its own.
    HDC dead = GetDC(hwnd);
    if (dead) {
        RECT area{0, 0, 5, 5};
        FillRect(dead, &area, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        ReleaseDC(hwnd, dead);
    }
}

TEST_F(UiWindowTest, GeometryTextStylesAndLookups)
{
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "Top", "main", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr));
    CWnd child;
    ASSERT_TRUE(child.Create("STATIC", "status", WS_CHILD | WS_VISIBLE, CRect(20, 30, 120, 50), &top, 1006));

    EXPECT_EQ(GetDlgItem(top.m_hWnd, 1006), child.m_hWnd);
    EXPECT_EQ(GetDlgCtrlID(child.m_hWnd), 1006);
    EXPECT_EQ(GetParent(child.m_hWnd), top.m_hWnd);
    EXPECT_EQ(GetDlgItem(top.m_hWnd, 9999), nullptr);
    CRect client;
    child.GetClientRect(&client);
    EXPECT_EQ(client, CRect(0, 0, 100, 20));
    CRect screen;
    child.GetWindowRect(&screen);
    EXPECT_EQ(screen, CRect(120, 80, 220, 100));
    top.ScreenToClient(&screen);
    EXPECT_EQ(screen, CRect(20, 30, 120, 50));

    // Visibility counts the parents; text round-trips.
    EXPECT_FALSE(child.IsWindowVisible());
    top.ShowWindow(SW_SHOW);
    EXPECT_TRUE(child.IsWindowVisible());
    CString text;
    child.GetWindowText(text);
    EXPECT_STREQ(static_cast<LPCSTR>(text), "status");
    child.SetWindowText("playing");
    child.GetWindowText(text);
    EXPECT_STREQ(static_cast<LPCSTR>(text), "playing");
    EXPECT_FALSE(child.EnableWindow(FALSE));
    EXPECT_FALSE(child.IsWindowEnabled());
    EXPECT_FALSE(child.ModifyStyle(WS_CAPTION, 0)); // nothing to change
    EXPECT_TRUE(child.ModifyStyle(0, WS_BORDER));
    EXPECT_NE(child.GetStyle() & WS_BORDER, 0u);

    // Calls from a worker thread work on the record and reach the widget through the GUI thread.
    HWND hwnd = child.m_hWnd;
    std::thread([hwnd] {
        MoveWindow(hwnd, 40, 30, 50, 20, TRUE);
        ShowWindow(hwnd, SW_HIDE);
    }).join();
    EXPECT_FALSE(child.IsWindowVisible());
    ASSERT_TRUE(PumpUntil([&] { return platform::ui::WidgetFromHandle(hwnd)->geometry().x() == 40; }));
    EXPECT_TRUE(platform::ui::WidgetFromHandle(hwnd)->isHidden());

    // Stale handles fail cleanly.
    top.DestroyWindow();
    EXPECT_FALSE(IsWindow(hwnd));
    RECT rect;
    EXPECT_FALSE(GetClientRect(hwnd, &rect));
    EXPECT_FALSE(PostMessageA(hwnd, WM_APP, 0, 0));
    EXPECT_EQ(SendMessageA(hwnd, WM_APP, 0, 0), 0);
}

TEST_F(UiWindowTest, RightToLeftLayoutMirrorsChildrenExceptTheSkipped)
{
    CWnd dialog;
    ASSERT_TRUE(dialog.CreateEx(0, "Dialog", "dialog", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
    CWnd label;
    CWnd video; // kept where it is, as the application skips it
    ASSERT_TRUE(label.Create("STATIC", "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 50, 30), &dialog, 1));
    ASSERT_TRUE(video.Create("STATIC", "", WS_CHILD | WS_VISIBLE, CRect(100, 10, 150, 30), &dialog, 1001));

    // Turning on the mirrored layout keeps the children where they are on the screen...
    dialog.ModifyStyleEx(0, WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(platform::ui::WidgetFromHandle(label.m_hWnd)->geometry().x(), 10);
    // ...then each mirrored child moves to where its right edge was, counted from the right.
    CRect rect;
    label.GetWindowRect(&rect);
    dialog.ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(150, 10, 190, 30));
    int newX = 200 - rect.right;
    label.SetWindowPos(nullptr, newX, rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(platform::ui::WidgetFromHandle(label.m_hWnd)->geometry(), QRect(150, 10, 40, 20));
    EXPECT_EQ(platform::ui::WidgetFromHandle(video.m_hWnd)->geometry(), QRect(100, 10, 50, 20));

    // A child made in the mirrored dialog is placed from the right; WS_EX_NOINHERITLAYOUT keeps its own
    // layout left to right.
    CWnd later;
    ASSERT_TRUE(later.Create("STATIC", "", WS_CHILD | WS_VISIBLE, CRect(10, 50, 30, 60), &dialog, 2));
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(platform::ui::WidgetFromHandle(later.m_hWnd)->geometry().x(), 170);
    EXPECT_EQ(later.GetExStyle() & WS_EX_LAYOUTRTL, 0u);
    POINT point{10, 50};
    dialog.ClientToScreen(&point);
    EXPECT_EQ(point.x, 190);
    dialog.ScreenToClient(&point);
    EXPECT_EQ(point.x, 10);
    dialog.DestroyWindow();
}

} // namespace
