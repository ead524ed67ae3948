// CWnd: message routing through message maps, and the window calls on its handle.
#include "platform/ui/wnd.h"

#include "platform/gdi/gdi.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/ui/icons_internal.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"

#include <QWidget>

#include <cstdio>
#include <cstdlib>

using platform::ui::MessageMap;
using platform::ui::MessageMapEntry;

namespace {

// True for keyboard messages from WM_KEYDOWN through WM_SYSCHAR and for mouse messages from
// WM_MOUSEMOVE through WM_MOUSEWHEEL. It relies on each family being a contiguous range of message
// numbers.
bool IsInputMessage(UINT message)
{
    return (message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
           (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL);
}

// The whole WM_CTLCOLOR family sits in one contiguous range, from the message-box request to the
// static-control request.
bool IsCtlColor(UINT message)
{
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

} // namespace

// Default handling for windows whose class procedure ends here. Text messages use the stored
// window text and painting only validates. Close destroys the window, and cursor, wheel and help
// requests go to the parent first. Anything else falls through: colour requests get the
// button-face brush, and unclaimed keyboard or mouse input is recorded through MarkDefaultInput
// before 0 is returned.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT:
        platform::ui::detail::StoreWindowText(hwnd, reinterpret_cast<const char*>(lParam));
        // TRUE tells the sender the text was accepted.
        return TRUE;
    case WM_GETTEXT:
        // wParam carries the buffer size in characters and lParam the buffer.
        return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return GetWindowTextLengthA(hwnd);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // A Begin/End pair with no drawing between them validates the update region, so WM_PAINT
        // stops arriving for it.
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        platform::ui::detail::EraseBackground(hwnd, reinterpret_cast<HDC>(wParam));
        // Nonzero reports the background as erased.
        return 1;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off so SC_CLOSE matches whatever flags
        // come with it. Other system commands are answered with 0 and nothing else.
        if ((wParam & 0xFFF0u) == SC_CLOSE) {
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_SETCURSOR: {
        // The parent decides first; without an answer the window shows the arrow.
        if ((GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) != 0) {
            if (HWND parent = GetParent(hwnd)) {
                // A nonzero answer from the parent ends processing, matching the Win32 meaning of
                // TRUE for WM_SETCURSOR.
                if (platform::ui::detail::Deliver(parent, WM_SETCURSOR, wParam, lParam)) {
                    return TRUE;
                }
            }
        }
        std::shared_ptr<platform::ui::detail::WindowRecord> rec = platform::ui::detail::Lookup(hwnd);
        // The arrow is set only when wParam names this window itself and its record owns its
        // widget. Otherwise the cursor is left alone, and FALSE tells the caller nothing was
        // settled.
        if (rec && rec->ownWidget && reinterpret_cast<HWND>(wParam) == hwnd) {
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        }
        return FALSE;
    }
    case WM_MOUSEWHEEL:
    case WM_HELP:
        // Passed up the chain of parents until one handles it.
        if ((GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) != 0) {
            if (HWND parent = GetParent(hwnd)) {
                // The parent's answer is returned unchanged, so the message climbs one level per
                // call until a parent handles it or a top-level window is reached.
                return platform::ui::detail::Deliver(parent, message, wParam, lParam);
            }
        }
        // A wheel message that reached a top-level window unhandled counts as default input, like
        // the other unclaimed mouse input below.
        if (message == WM_MOUSEWHEEL) {
            platform::ui::detail::MarkDefaultInput();
        }
        return 0;
    default:
        break;
    }
    if (IsCtlColor(message)) {
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    if (IsInputMessage(message)) {
        platform::ui::detail::MarkDefaultInput();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

CWnd::CWnd() = default;

// Destroys the window only when this object is a real owner rather than a wrapper, and is still
// the handle's recorded owner. Ownership is cleared and m_hWnd reset before the destroy call, so
// messages sent during destruction find no owner and are not routed back to this object.
CWnd::~CWnd()
{
    if (m_hWnd && !m_isWrapper) {
        HWND hwnd = m_hWnd;
        if (platform::ui::detail::GetOwner(hwnd) == this) {
            // The derived parts are gone: the rest of the window's life runs without them.
            platform::ui::detail::SetOwner(hwnd, nullptr);
            m_hWnd = nullptr;
            if (IsWindow(hwnd)) {
                ::DestroyWindow(hwnd);
            }
        }
    }
}

// Clearing m_hWnd before calling PostNcDestroy means the hook sees an object already detached from
// its handle. Nothing runs on this object after that call.
void CWnd::OnWindowGone()
{
    m_hWnd = nullptr;
    PostNcDestroy();
}

// Resolved through GetOrMakeWrapper. FromHandlePermanent instead returns only the recorded owner,
// and the routing code below uses that one so reflections reach only registered owners.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    return platform::ui::detail::GetOrMakeWrapper(hwnd);
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    return platform::ui::detail::GetOwner(hwnd);
}

// WS_CHILD is always added. The trailing context argument is ignored and no create parameter is
// passed on.
BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void*)
{
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, nullptr);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param)
{
    // Converts the rectangle to a position and a size: {10,20,110,70} gives x 10, y 20, width 100
    // and height 50. The control id travels in the HMENU slot, as Win32 does for child windows.
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    if (m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER); // one window per CWnd
        return FALSE;
    }
    // Fields are in CREATESTRUCT order: params, instance, menu, parent, cy, cx, y, x, style, name,
    // class, exStyle. PreCreateWindow may edit any of them, and CreateWindowFor receives the
    // edited values, not the arguments.
    CREATESTRUCT cs{param,      nullptr,   idOrMenu, parent, height, width, y, x, static_cast<LONG>(style),
                    windowName, className, exStyle};
    // When an override returns FALSE, creation is cancelled and no handle is attached.
    if (!PreCreateWindow(cs)) {
        return FALSE;
    }
    HWND hwnd = platform::ui::detail::CreateWindowFor(
        this, cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy,
        cs.hwndParent, reinterpret_cast<UINT_PTR>(cs.hMenu), cs.lpCreateParams);
    if (!hwnd) {
        m_hWnd = nullptr;
        return FALSE;
    }
    return TRUE;
}

// The base hook accepts the structure unchanged.
BOOL CWnd::PreCreateWindow(CREATESTRUCT&)
{
    return TRUE;
}

// Attaches only to a live window, and only when this object holds no handle and no CWnd owns that
// window yet. The owner record and m_hWnd are both set before PreSubclassWindow runs.
BOOL CWnd::SubclassWindow(HWND hwnd)
{
    if (!IsWindow(hwnd) || m_hWnd || platform::ui::detail::GetOwner(hwnd)) {
        return FALSE;
    }
    platform::ui::detail::SetOwner(hwnd, this);
    m_hWnd = hwnd;
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    // A null parent, or an id with no control, yields FALSE and leaves this object untouched.
    HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return control ? SubclassWindow(control) : FALSE;
}

// Detaches and returns the handle, and the window itself stays alive. Ownership is cleared only if
// this object is still the recorded owner, so a record naming another CWnd is left as it is.
HWND CWnd::UnsubclassWindow()
{
    HWND hwnd = m_hWnd;
    if (hwnd && platform::ui::detail::GetOwner(hwnd) == this) {
        platform::ui::detail::SetOwner(hwnd, nullptr);
    }
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::DestroyWindow()
{
    // With nothing attached it returns FALSE and makes no Win32 call.
    if (!m_hWnd) {
        return FALSE;
    }
    return ::DestroyWindow(m_hWnd);
}

const platform::ui::WidgetFactory* CWnd::GetWidgetFactory() const
{
    return nullptr; // the class's widget, else the plain window widget
}

// Message-map handlers get the first chance. The class procedure runs only when OnWndMsg reports
// the message unhandled, and its result then replaces the map's.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd) {
        return 0;
    }
    // Calls the procedure registered for the window's class, so windows of a registered class keep
    // that class's behaviour. A detached object answers 0.
    return platform::ui::GetClassProc(m_hWnd)(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    // The base lets every message go on to normal dispatch.
    return FALSE;
}

const MessageMap* CWnd::GetThisMessageMap()
{
    // The base map holds only the terminating entry with a null thunk and has no base, so every
    // map walk ends at CWnd.
    static const MessageMapEntry entries[] = {{0, 0, 0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

// WM_COMMAND and WM_NOTIFY have their own routers. Every other message walks the map chain from
// the most derived class toward the base and takes the first plain entry whose thunk returns true.
// A null result pointer is replaced by a local so thunks can always write through it.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    LRESULT local = 0;
    if (!result) {
        result = &local;
    }
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 0;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        LRESULT notifyResult = 0;
        if (OnNotify(wParam, lParam, &notifyResult)) {
            *result = notifyResult;
            return TRUE;
        }
        return FALSE;
    }
    // The outer loop follows each map's base function and the inner loop stops at the entry with a
    // null thunk. An entry whose thunk returns false lets the search go on, into base maps too.
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry) {
            if (entry->message == message && entry->kind == platform::ui::kMapPlain &&
                entry->thunk(this, wParam, lParam, result)) {
                return TRUE;
            }
        }
        if (map->base == nullptr) {
            break;
        }
    }
    // Scroll and colour requests of a control that its parent did not take go back to the control.
    if ((message == WM_HSCROLL || message == WM_VSCROLL || IsCtlColor(message)) && lParam) {
        // The handle in lParam is looked up only among registered owners, and a window never
        // reflects a message to itself.
        CWnd* child = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
        if (child && child != this && child->OnChildNotify(message, wParam, lParam, result)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A control's WM_COMMAND carries its id in the low word and its notification code in the high
    // word: wParam 0x000503E9 gives id 1001 and code 5. A control with a registered owner gets a
    // reflection before the command map is searched.
    UINT id = LOWORD(wParam);
    UINT code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control) {
        CWnd* child = FromHandlePermanent(control);
        LRESULT result = 0;
        if (child && child != this && child->OnChildNotify(WM_COMMAND, wParam, lParam, &result)) {
            return TRUE;
        }
    } else {
        code = 0; // menus and accelerators are plain commands
    }
    return OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr);
}

// Matches command entries with an equal code whose range from id to lastId contains the id, so an
// entry for 100 to 105 catches id 103. The thunk receives a rebuilt wParam and lParam 0, not the
// control handle. The two pointer parameters are ignored.
BOOL CWnd::OnCmdMsg(UINT id, int code, void*, void*)
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry) {
            if (entry->message == WM_COMMAND && entry->kind == platform::ui::kMapPlain &&
                entry->code == static_cast<UINT>(code) && id >= entry->id && id <= entry->lastId) {
                LRESULT result = 0;
                if (entry->thunk(this, MAKEWPARAM(id, code), 0, &result)) {
                    return TRUE;
                }
            }
        }
        if (map->base == nullptr) {
            break;
        }
    }
    return FALSE;
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    // lParam points to an NMHDR, and a null header is never routed.
    if (!header) {
        return FALSE;
    }
    CWnd* child = FromHandlePermanent(header->hwndFrom);
    if (child && child != this && child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) {
        return TRUE;
    }
    // When the sending control does not handle the reflection, the parent's map is searched for an
    // entry that matches the notification code and whose id range contains the sender's id. The
    // thunk writes its answer through the caller's result pointer.
    UINT id = static_cast<UINT>(header->idFrom);
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry) {
            if (entry->message == WM_NOTIFY && entry->kind == platform::ui::kMapPlain &&
                entry->code == header->code && id >= entry->id && id <= entry->lastId &&
                entry->thunk(this, wParam, lParam, result)) {
                return TRUE;
            }
        }
        if (map->base == nullptr) {
            break;
        }
    }
    return FALSE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Reflected entries use kReflectBase plus the original message number. WM_COMMAND must also
    // match the notification code from wParam's high word, and WM_NOTIFY the code in the NMHDR,
    // which callers pass non-null. Scroll and colour reflections match on the message alone. The
    // entry kind is not checked here.
    UINT reflected = platform::ui::kReflectBase + message;
    UINT code = 0;
    bool matchCode = false;
    if (message == WM_COMMAND) {
        code = HIWORD(wParam);
        matchCode = true;
    } else if (message == WM_NOTIFY) {
        code = reinterpret_cast<NMHDR*>(lParam)->code;
        matchCode = true;
    }
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry) {
            if (entry->message == reflected && (!matchCode || entry->code == code) &&
                entry->thunk(this, wParam, lParam, result)) {
                return TRUE;
            }
        }
        if (map->base == nullptr) {
            break;
        }
    }
    return FALSE;
}

LRESULT CWnd::Default()
{
    // Replays the message being dispatched through DefWindowProc, so an OnXxx handler can defer
    // without knowing the raw parameters. If no message is recorded, or it belongs to another
    // window, nothing runs and the result is 0.
    const MSG* current = platform::ui::detail::CurrentMessage();
    if (!current || current->hwnd != m_hWnd) {
        return 0;
    }
    return DefWindowProc(current->message, current->wParam, current->lParam);
}

const MSG* CWnd::GetCurrentMessage() const
{
    return platform::ui::detail::CurrentMessage();
}

const MSG* AfxGetCurrentMessage()
{
    return platform::ui::detail::CurrentMessage();
}

// Each base handler below defers to Default(), so a derived handler that calls its base gets the
// class procedure's behaviour. Any return value is the class procedure's result cast to the
// handler's type.
int CWnd::OnCreate(LPCREATESTRUCT)
{
    return static_cast<int>(Default());
}
void CWnd::OnDestroy()
{
    Default();
}
void CWnd::OnClose()
{
    Default();
}
void CWnd::OnPaint()
{
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnSize(UINT, int, int)
{
    Default();
}
void CWnd::OnSizing(UINT, LPRECT)
{
    Default();
}
void CWnd::OnGetMinMaxInfo(MINMAXINFO*)
{
    Default();
}
void CWnd::OnTimer(UINT_PTR)
{
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonUp(UINT, CPoint)
{
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint)
{
    Default();
}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnKeyDown(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnHScroll(UINT, UINT, CScrollBar*)
{
    // The scroll-bar argument is ignored; the control handle is read from the current message's
    // lParam, and a scroll-bar control with a registered owner gets a reflection first. Messages
    // from a window's own scroll bars carry lParam 0 and go straight to Default.
    const MSG* current = platform::ui::detail::CurrentMessage();
    LRESULT result = 0;
    CWnd* child =
        current && current->lParam ? FromHandlePermanent(reinterpret_cast<HWND>(current->lParam)) : nullptr;
    if (child && child != this &&
        child->OnChildNotify(WM_HSCROLL, current->wParam, current->lParam, &result)) {
        return;
    }
    Default();
}
void CWnd::OnVScroll(UINT, UINT, CScrollBar*)
{
    const MSG* current = platform::ui::detail::CurrentMessage();
    LRESULT result = 0;
    CWnd* child =
        current && current->lParam ? FromHandlePermanent(reinterpret_cast<HWND>(current->lParam)) : nullptr;
    if (child && child != this &&
        child->OnChildNotify(WM_VSCROLL, current->wParam, current->lParam, &result)) {
        return;
    }
    Default();
}
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT)
{
    return static_cast<BOOL>(Default());
}
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* wnd, UINT)
{
    // A registered child gets the reflected colour request first, and its result is returned as
    // the brush. Otherwise the class procedure answers, and DefWindowProcA above answers with the
    // button-face brush.
    const MSG* current = platform::ui::detail::CurrentMessage();
    LRESULT result = 0;
    if (current && wnd && wnd != this && FromHandlePermanent(wnd->m_hWnd) &&
        wnd->OnChildNotify(current->message, current->wParam, current->lParam, &result)) {
        return reinterpret_cast<HBRUSH>(result);
    }
    return reinterpret_cast<HBRUSH>(Default());
}
void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}
void CWnd::OnSetFocus(CWnd*)
{
    Default();
}
void CWnd::OnKillFocus(CWnd*)
{
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT)
{
    Default();
}
BOOL CWnd::OnHelpInfo(HELPINFO*)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnDropFiles(HANDLE)
{
    Default();
}
HCURSOR CWnd::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(Default());
}

// ---------------------------------------------------------------------------------------------

BOOL CWnd::ShowWindow(int command)
{
    // These wrappers pass m_hWnd straight to the Win32 call and return its result, so they expect
    // a handle to be attached.
    return ::ShowWindow(m_hWnd, command);
}
BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}
BOOL CWnd::IsWindowVisible() const
{
    return ::IsWindowVisible(m_hWnd);
}
BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}
BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}
BOOL CWnd::IsZoomed() const
{
    return ::IsZoomed(m_hWnd);
}
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    HWND after = nullptr;
    // The special insert-after values are small integer pseudo-handles passed as CWnd pointers.
    // They are recognised by address and forwarded as HWNDs, while real objects give their own
    // handle. A null pointer gives a null HWND, which is the value HWND_TOP has.
    if (insertAfter == reinterpret_cast<const CWnd*>(HWND_BOTTOM) ||
        insertAfter == reinterpret_cast<const CWnd*>(HWND_TOPMOST) ||
        insertAfter == reinterpret_cast<const CWnd*>(HWND_NOTOPMOST)) {
        after = reinterpret_cast<HWND>(const_cast<CWnd*>(insertAfter)); // the wndBottom/wndTopMost constants
    } else if (insertAfter) {
        after = insertAfter->m_hWnd;
    }
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}
void CWnd::GetClientRect(LPRECT rect) const
{
    ::GetClientRect(m_hWnd, rect);
}
void CWnd::GetWindowRect(LPRECT rect) const
{
    ::GetWindowRect(m_hWnd, rect);
}
void CWnd::ScreenToClient(LPPOINT point) const
{
    ::ScreenToClient(m_hWnd, point);
}
void CWnd::ScreenToClient(LPRECT rect) const
{
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}
void CWnd::ClientToScreen(LPPOINT point) const
{
    ::ClientToScreen(m_hWnd, point);
}
void CWnd::ClientToScreen(LPRECT rect) const
{
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}
void CWnd::MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const
{
    ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, points, count);
}
void CWnd::MapWindowPoints(CWnd* to, LPRECT rect) const
{
    ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}
CWnd* CWnd::GetDlgItem(int id) const
{
    // The result goes through FromHandle, so it may be a wrapper rather than the control's owner.
    return FromHandle(::GetDlgItem(m_hWnd, id));
}
int CWnd::GetDlgCtrlID() const
{
    return ::GetDlgCtrlID(m_hWnd);
}
int CWnd::SetDlgCtrlID(int id)
{
    // SetWindowLong returns the value it replaced, so the previous id comes back.
    return static_cast<int>(::SetWindowLongA(m_hWnd, GWL_ID, id));
}
void CWnd::SetWindowText(LPCSTR text)
{
    ::SetWindowTextA(m_hWnd, text);
}
int CWnd::GetWindowText(LPSTR buffer, int maxCount) const
{
    return ::GetWindowTextA(m_hWnd, buffer, maxCount);
}
void CWnd::GetWindowText(CString& text) const
{
    int length = ::GetWindowTextLengthA(m_hWnd);
    // The buffer holds the length plus one for the terminator. For the text "abc" the length is 3,
    // the buffer is 4 bytes, and copying to the CString stops at the terminator.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    ::GetWindowTextA(m_hWnd, buffer.data(), length + 1);
    text = buffer.c_str();
}
int CWnd::GetWindowTextLength() const
{
    return ::GetWindowTextLengthA(m_hWnd);
}
void CWnd::SetDlgItemText(int id, LPCSTR text)
{
    ::SetWindowTextA(::GetDlgItem(m_hWnd, id), text);
}
int CWnd::GetDlgItemText(int id, CString& text) const
{
    CWnd* item = GetDlgItem(id);
    // A missing control clears the text and returns 0. Otherwise the count returned is the length
    // of the text read.
    if (!item) {
        text = "";
        return 0;
    }
    item->GetWindowText(text);
    return text.GetLength();
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), isSigned ? "%d" : "%u", value);
    SetDlgItemText(id, buffer);
}
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const
{
    CString text;
    GetDlgItemText(id, text);
    const char* start = static_cast<LPCSTR>(text);
    char* end = nullptr;
    // Parsing is in base 10 and stops at the first character that is not a digit. Success needs at
    // least one digit and, when unsigned, a non-negative value. "42abc" gives 42 with TRUE, ""
    // gives 0 with FALSE, and "-3" read unsigned gives 0 with FALSE.
    long long value = std::strtoll(start, &end, 10);
    bool ok = end != start && (isSigned || value >= 0);
    if (translated) {
        *translated = ok ? TRUE : FALSE;
    }
    return ok ? static_cast<UINT>(value) : 0;
}
void CWnd::CheckDlgButton(int id, UINT check)
{
    SendDlgItemMessage(id, 0x00F1u /* BM_SETCHECK */, check, 0);
}
UINT CWnd::IsDlgButtonChecked(int id) const
{
    return static_cast<UINT>(::SendMessageA(::GetDlgItem(m_hWnd, id), 0x00F0u /* BM_GETCHECK */, 0, 0));
}
void CWnd::Invalidate(BOOL erase)
{
    ::InvalidateRect(m_hWnd, nullptr, erase);
}
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase)
{
    ::InvalidateRect(m_hWnd, rect, erase);
}
void CWnd::ValidateRect(LPCRECT rect)
{
    ::ValidateRect(m_hWnd, rect);
}
void CWnd::UpdateWindow()
{
    ::UpdateWindow(m_hWnd);
}
BOOL CWnd::RedrawWindow(LPCRECT rect, HRGN region, UINT flags)
{
    return ::RedrawWindow(m_hWnd, rect, region, flags);
}
void CWnd::SetRedraw(BOOL redraw)
{
    ::SendMessageA(m_hWnd, WM_SETREDRAW, redraw, 0);
}
CWnd* CWnd::SetFocus()
{
    // SetFocus, SetCapture and SetActiveWindow return the window that held that state before,
    // resolved through FromHandle.
    return FromHandle(::SetFocus(m_hWnd));
}
CWnd* CWnd::GetFocus()
{
    return FromHandle(::GetFocus());
}
CWnd* CWnd::SetCapture()
{
    return FromHandle(::SetCapture(m_hWnd));
}
CWnd* CWnd::GetCapture()
{
    return FromHandle(::GetCapture());
}
CWnd* CWnd::GetParent() const
{
    return FromHandle(::GetParent(m_hWnd));
}
CWnd* CWnd::GetOwner() const
{
    return FromHandle(::GetParent(m_hWnd));
}
CWnd* CWnd::GetTopLevelParent() const
{
    // Climbs parents while the window has WS_CHILD. It stops at the first window without it or at
    // a child with no parent, and returns that window.
    HWND hwnd = m_hWnd;
    while (hwnd && (::GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
        HWND parent = ::GetParent(hwnd);
        if (!parent) {
            break;
        }
        hwnd = parent;
    }
    return FromHandle(hwnd);
}
CWnd* CWnd::GetWindow(UINT relation) const
{
    return FromHandle(::GetWindow(m_hWnd, relation));
}
CWnd* CWnd::SetActiveWindow()
{
    return FromHandle(::SetActiveWindow(m_hWnd));
}
CWnd* CWnd::GetActiveWindow()
{
    return FromHandle(::GetActiveWindow());
}
CWnd* CWnd::GetForegroundWindow()
{
    return FromHandle(::GetForegroundWindow());
}
CWnd* CWnd::GetDesktopWindow()
{
    // One static object is shared, and its handle is refreshed on every call. It is marked as a
    // wrapper, so its destructor never destroys the desktop window.
    static CWnd desktop;
    desktop.m_hWnd = ::GetDesktopWindow();
    desktop.m_isWrapper = true;
    return &desktop;
}
BOOL CWnd::SetForegroundWindow()
{
    return ::SetForegroundWindow(m_hWnd);
}
void CWnd::BringWindowToTop()
{
    ::BringWindowToTop(m_hWnd);
}
// A child is centred in the owner's client area, since its coordinates are relative to the parent.
// A top-level window is centred over the owner's window rectangle, or over the work area when
// there is no live owner. A 200x100 window over an area from 0,0 to 800,600 moves to 300,250, and
// only the position changes.
void CWnd::CenterWindow(CWnd* alternateOwner)
{
    RECT self{};
    ::GetWindowRect(m_hWnd, &self);
    RECT area{};
    HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
    bool child = (GetStyle() & WS_CHILD) != 0;
    if (owner && IsWindow(owner)) {
        if (child) {
            ::GetClientRect(owner, &area);
        } else {
            ::GetWindowRect(owner, &area);
        }
    } else {
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    int width = self.right - self.left;
    int height = self.bottom - self.top;
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
CWnd* CWnd::GetSafeOwner(CWnd* parent, HWND* topLevel)
{
    // Starts from the parent's handle, or from the main window when that is null, then climbs out
    // of child windows. The top-level handle reached is also stored in topLevel when asked for.
    HWND hwnd = parent ? parent->m_hWnd : nullptr;
    if (!hwnd) {
        CWnd* main = AfxGetMainWnd();
        hwnd = main ? main->m_hWnd : nullptr;
    }
    while (hwnd && (::GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
        hwnd = ::GetParent(hwnd);
    }
    if (topLevel) {
        *topLevel = hwnd;
    }
    return hwnd ? FromHandle(hwnd) : nullptr;
}
DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE));
}
DWORD CWnd::GetExStyle() const
{
    return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE));
}
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags)
{
    DWORD style = GetStyle();
    // The new style is the old style minus remove plus add: 0x3 with remove 0x1 and add 0x4 gives
    // 0x6. An unchanged style returns FALSE and makes no call. Nonzero flags trigger a
    // SetWindowPos that does not move, size, reorder or activate, so flags such as
    // SWP_FRAMECHANGED can take effect.
    DWORD changed = (style & ~remove) | add;
    if (changed == style) {
        return FALSE;
    }
    ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(changed));
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags)
{
    DWORD style = GetExStyle();
    // The same computation as ModifyStyle, applied to the extended style.
    DWORD changed = (style & ~remove) | add;
    if (changed == style) {
        return FALSE;
    }
    ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(changed));
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageA(::GetDlgItem(m_hWnd, id), message, wParam, lParam);
}
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    return ::SetTimer(m_hWnd, id, elapse, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id)
{
    return ::KillTimer(m_hWnd, id);
}
HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    // Icons are kept in the window record under WindowLock, and the previous one is returned;
    // nullptr means the window has no record. The lock covers only the swap. The widget is updated
    // later on the GUI thread from the captured handle and icon.
    std::shared_ptr<platform::ui::detail::WindowRecord> rec = platform::ui::detail::Lookup(m_hWnd);
    if (!rec) {
        return nullptr;
    }
    HICON old;
    {
        std::lock_guard<std::mutex> guard(platform::ui::detail::WindowLock());
        HICON& slot = big ? rec->iconBig : rec->iconSmall;
        old = slot;
        slot = icon;
    }
    HWND hwnd = m_hWnd;
    platform::ui::RunOnGuiThread([hwnd, icon] {
        if (QWidget* widget = platform::ui::WidgetFromHandle(hwnd)) {
            widget->setWindowIcon(platform::ui::IconFromHandle(icon));
        }
    });
    return old;
}
HICON CWnd::GetIcon(BOOL big) const
{
    std::shared_ptr<platform::ui::detail::WindowRecord> rec = platform::ui::detail::Lookup(m_hWnd);
    if (!rec) {
        return nullptr;
    }
    // Reads under the same lock that SetIcon uses for the swap.
    std::lock_guard<std::mutex> guard(platform::ui::detail::WindowLock());
    return big ? rec->iconBig : rec->iconSmall;
}
void CWnd::DragAcceptFiles(BOOL accept)
{
    // Only WS_EX_ACCEPTFILES changes; other extended styles are kept.
    ModifyStyleEx(accept ? 0 : WS_EX_ACCEPTFILES, accept ? WS_EX_ACCEPTFILES : 0);
}
int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    return ::MessageBoxA(m_hWnd, text, caption, type);
}
void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep)
{
    // Sends to each direct child, following GW_HWNDNEXT from the first child. With deep set, each
    // child's own children are visited recursively through the object FromHandle returns for it.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        ::SendMessageA(child, message, wParam, lParam);
        if (deep) {
            if (CWnd* wnd = FromHandle(child)) {
                wnd->SendMessageToDescendants(message, wParam, lParam, TRUE);
            }
        }
    }
}

HINSTANCE AfxGetInstanceHandle()
{
    // The instance handle is the address of a function-local static, so it is non-null and the
    // same on every call.
    static int module = 0;
    return reinterpret_cast<HINSTANCE>(&module);
}

HINSTANCE AfxGetResourceHandle()
{
    // Resources are looked up through the same handle as the instance.
    return AfxGetInstanceHandle();
}
