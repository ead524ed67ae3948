#include "player/window/feed_status_text.h"

#include "player/window/player_messages.h"

BEGIN_MESSAGE_MAP(CFeedStatusText, CStatic)
ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

int CFeedStatusText::NeededHeight(int width) const
{
    return platform::ui::StaticTextHeight(m_hWnd, width);
}

LRESULT CFeedStatusText::OnSetText(WPARAM, LPARAM)
{
    const LRESULT result = Default();
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // A hidden control (a slot without a feed, or full screen) is laid out when it is shown again.
    if (!::IsWindowVisible(m_hWnd)) {
        return result;
    }
    const int needed = NeededHeight(client.right - client.left);
    if (needed > client.bottom - client.top && needed > m_knownHeight) {
        if (HWND parent = ::GetParent(m_hWnd); parent && ::PostMessageA(parent, WM_STATUS_TEXT_ROOM, 0, 0)) {
            m_knownHeight = needed;
        }
    }
    return result;
}
