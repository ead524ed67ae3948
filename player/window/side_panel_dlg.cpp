#include "player/window/side_panel_dlg.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_dc.h"

#include <algorithm>

BEGIN_MESSAGE_MAP(CSidePanelDlg, CDialog)
ON_WM_SIZE()
ON_WM_GETMINMAXINFO()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_SETCURSOR()
ON_WM_PAINT()
END_MESSAGE_MAP()

CSidePanelDlg::CSidePanelDlg() : CDialog(kTemplateId, nullptr)
{
    platform::ui::DialogTemplate panel;
    panel.style = WS_CHILD;
    panel.cx = kMinTrackWidth;
    panel.cy = 100;
    panel.defaultButton = 0;
    SetTemplate(std::move(panel));
}

BOOL CSidePanelDlg::Create(CWnd* parent, std::function<void()> resized)
{
    m_resized = std::move(resized);
    m_pParentWnd = parent;
    if (!CDialog::Create(kTemplateId, parent)) {
        return FALSE;
    }
    // Under every sibling: the list lies over it and leaves the grip showing.
    ::SetWindowPos(m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return TRUE;
}

int CSidePanelDlg::TrackWidth(int proposed, const MINMAXINFO& limits)
{
    const int least = std::max<int>(0, limits.ptMinTrackSize.x);
    const int most = std::max<int>(least, limits.ptMaxTrackSize.x);
    return std::clamp(proposed, least, most);
}

void CSidePanelDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    if (info == nullptr) {
        return;
    }
    info->ptMinTrackSize.x = kMinTrackWidth;
    info->ptMaxTrackSize.x = kMaxTrackWidth;
}

void CSidePanelDlg::OnSize(UINT, int cx, int)
{
    // The main window's own layout moves the panel without changing its width; only a new width is
    // news to it (and a layout that ran for every move would run inside itself).
    if (!m_hWnd || !::IsWindowVisible(m_hWnd) || cx == m_width) {
        return;
    }
    m_width = cx;
    if (m_resized) {
        m_resized();
    }
}

bool CSidePanelDlg::InGrip(CPoint point) const
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    return point.x >= client.right - kGripWidth && point.x < client.right && point.y >= 0 &&
           point.y < client.bottom;
}

int CSidePanelDlg::ScreenX(CPoint point) const
{
    POINT screen{point.x, point.y};
    ::ClientToScreen(m_hWnd, &screen);
    return screen.x;
}

void CSidePanelDlg::OnLButtonDown(UINT, CPoint point)
{
    if (!InGrip(point)) {
        return;
    }
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    m_dragging = true;
    m_dragStartX = ScreenX(point);
    m_dragStartWidth = window.right - window.left;
    ::SetCapture(m_hWnd);
}

void CSidePanelDlg::OnMouseMove(UINT flags, CPoint point)
{
    if (!m_dragging) {
        return;
    }
    if ((flags & MK_LBUTTON) == 0) {
        // The button went up where the panel did not hear it.
        m_dragging = false;
        ::ReleaseCapture();
        return;
    }
    // As a sizing border does: the window says how far it may go.
    MINMAXINFO limits{};
    limits.ptMaxTrackSize = POINT{100000, 100000};
    ::SendMessageA(m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    const int width = TrackWidth(m_dragStartWidth + ScreenX(point) - m_dragStartX, limits);
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    if (width != window.right - window.left) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, window.bottom - window.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CSidePanelDlg::OnLButtonUp(UINT flags, CPoint point)
{
    if (!m_dragging) {
        return;
    }
    OnMouseMove(flags | MK_LBUTTON, point);
    m_dragging = false;
    ::ReleaseCapture();
}

BOOL CSidePanelDlg::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message)
{
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    if (m_dragging || InGrip(CPoint(cursor.x, cursor.y))) {
        ::SetCursor(::LoadCursorA(nullptr, IDC_SIZEWE));
        return TRUE;
    }
    return CDialog::OnSetCursor(wnd, hitTest, message);
}

void CSidePanelDlg::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    ::FillRect(dc.GetSafeHdc(), &client, GetSysColorBrush(COLOR_BTNFACE));
    // The grip: the strip the list leaves, in the shadow colour so that it reads as an edge.
    RECT grip = client;
    grip.left = std::max(client.left, client.right - kGripWidth);
    ::FillRect(dc.GetSafeHdc(), &grip, GetSysColorBrush(COLOR_BTNSHADOW));
}
