/*
 * Sends the parent a WM_NOTIFY with code NM_RCLICK, the button's own window and its control id
 * when the right button is released over it, then lets the default button handling run.
 */
#include "player/window/notify_button.h"

#include "platform/mfc/gdi_objects.h"

BEGIN_MESSAGE_MAP(CNotifyButton, CButton)
ON_WM_RBUTTONUP()
END_MESSAGE_MAP()

void CNotifyButton::OnRButtonUp(UINT, CPoint)
{
    if (HWND parent = ::GetParent(m_hWnd)) {
        NMHDR header{};
        header.hwndFrom = m_hWnd;
        header.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
        header.code = NM_RCLICK;
        ::SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    }
    Default();
}
