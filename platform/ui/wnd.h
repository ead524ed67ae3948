// CWnd and message maps.
//
// A CWnd owns the procedure of the window it created (or subclassed): every message for that window
// goes to its virtual WindowProc, which routes it through OnWndMsg to the handler the class's
// message map names (ON_WM_*, ON_COMMAND, ON_NOTIFY, ON_MESSAGE ...), walking the map from the most
// derived class to CWnd, and to DefWindowProc when no entry takes it. WM_COMMAND and WM_NOTIFY from
// a child go to the parent's OnCommand/OnNotify, which first offer them back to the child
// (reflection, ON_CONTROL_REFLECT / ON_NOTIFY_REFLECT) and then to the parent's map.
//
// Handler signatures are the familiar ones: OnLButtonDown(UINT, CPoint), OnSize(UINT, int, int),
// OnTimer(UINT_PTR), OnHScroll(UINT, UINT, CScrollBar*), OnCtlColor(CDC*, CWnd*, UINT) ... A class
// that lists an ON_WM_* entry declares the handler; CWnd's own handlers (CWnd::OnSize ...) run the
// default processing of the current message.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/ui/window_api.h"

// Declares the window wrapper CWnd together with the static tables and macros that bind window
// messages to member functions. BEGIN_MESSAGE_MAP and END_MESSAGE_MAP build, for each class, a
// function-local static array of MessageMapEntry rows. They also build a MessageMap that reaches
// the base class's map through a function, so maps chain from derived to base. Each row's thunk is
// a captureless lambda that casts the CWnd* to the declaring class, unpacks wParam and lParam,
// calls the handler and writes the result. Reflected notifications travel under their own message
// numbers, offset from kReflectBase, and the reflect macros list them with kind kMapReflect.
class CPoint;
class CSize;
class CRect;
class CDC;
class CMenu;
class CScrollBar;
struct tagCREATESTRUCTA;

// Creation parameters of a window; PreCreateWindow takes it by reference, and ON_WM_CREATE hands
// the lParam of WM_CREATE to OnCreate as a pointer to it. Sizes come before positions (cy, cx, y,
// x), so brace initialization must follow this order.
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, CREATESTRUCT, *LPCREATESTRUCT;

// Help request carried in the lParam of WM_HELP; ON_WM_HELPINFO passes the pointer to OnHelpInfo
// unchanged, and the handler's BOOL becomes the message result.
typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;

// Declared ahead so that MessageMapEntry's thunk can take a CWnd* before the class body appears.
class CWnd;

namespace platform::ui {

// Makes the widget that stands for a window (defined with the window classes of this layer).
struct WidgetFactory;

// One entry of a message map. thunk cracks wParam/lParam, calls the handler and stores its result;
// it answers false when the handler declined (an OnCommand-range handler returning FALSE does).
struct MessageMapEntry {
    UINT message; // WM_*; WM_COMMAND and WM_NOTIFY entries also match code and the id range
    UINT code;    // notification code (WM_COMMAND: HIWORD(wParam); WM_NOTIFY: NMHDR::code)
    // ON_COMMAND, ON_CONTROL and ON_NOTIFY set id and lastId equal, so a single id is the range
    // id..id; the reflect macros leave both 0.
    UINT id;      // first control or command id
    UINT lastId;  // last id of the range
    int kind;     // kMapPlain, kMapReflect (a reflected notification)
    // REELO_MSG_ENTRY builds this as a captureless lambda, which converts to this plain function
    // pointer; handlers with no return value, such as OnPaint, write nothing to *result.
    bool (*thunk)(CWnd* self, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

struct MessageMap {
    // Returns the base class's map; it is a function rather than a pointer because each map is a
    // function-local static built on the first call, so one class's map can name another's without
    // depending on static initialization order.
    const MessageMap* (*base)();
    const MessageMapEntry* entries; // ends with an entry whose thunk is null
};

// Plain rows match messages sent to the window itself; ON_CONTROL_REFLECT and ON_NOTIFY_REFLECT
// mark their rows kMapReflect.
constexpr int kMapPlain = 0;
constexpr int kMapReflect = 1;

// Message numbers that carry reflected notifications back to the control that sent them.
constexpr UINT kReflectBase = 0xBC00u;
// Each reflected number is kReflectBase plus the original message, so subtracting kReflectBase
// gives the original back; only one CtlColor number is defined, built from WM_CTLCOLORSTATIC.
constexpr UINT kReflectCommand = kReflectBase + WM_COMMAND;
constexpr UINT kReflectNotify = kReflectBase + WM_NOTIFY;
constexpr UINT kReflectHScroll = kReflectBase + WM_HSCROLL;
constexpr UINT kReflectCtlColor = kReflectBase + WM_CTLCOLORSTATIC;

} // namespace platform::ui

// Ties one window handle to one C++ object; the message-handling virtuals can be overridden, while
// the On* handlers below are reached only through message map rows.
class CWnd {
public:
    CWnd();
    // Destroys the window when it still exists.
    virtual ~CWnd();
    // Copying is deleted: two objects holding one m_hWnd would both claim the window, and each
    // destructor would try to destroy it.
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Null until Create, CreateEx or a subclass call attaches a window; the conversion,
    // GetSafeHwnd and operator== read it directly.
    HWND m_hWnd = nullptr;

    // Lets a CWnd be passed wherever an HWND is expected.
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Compares handles, not objects, so two distinct CWnds that have no window both hold null and
    // compare equal.
    bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }

    // The CWnd that owns the window; for a window without one, a wrapper that lives as long as the
    // window. Null for null or a destroyed window.
    static CWnd* FromHandle(HWND hwnd);
    // The owning CWnd only (null for windows without one).
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Creation (GUI thread). rect is in the parent's client coordinates; id is the control id of a
    // child. className is informational ("BUTTON", "STATIC" ...).
    virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                        UINT id, void* context = nullptr);
    virtual BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                          CWnd* parent, UINT id, LPVOID param = nullptr);
    // Non-virtual form with raw coordinates, a parent HWND and an HMENU that carries either a menu
    // or, for a child, its control id.
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    // Takes over an existing window that has no owning CWnd.
    BOOL SubclassWindow(HWND hwnd);
    // Looks up the child of parent with control id id and takes it over, so that child's messages
    // reach this object's map.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    // Returns the handle this object releases.
    HWND UnsubclassWindow();
    virtual BOOL DestroyWindow();

    // What makes the widget to stand for this window, used on the GUI thread at creation. The base
    // class gives null: the widget of the window's class, else the layer's plain window widget.
    // Controls give their control's widget; its input still goes through WindowProc first, and
    // reaches the control when the message comes to DefWindowProc.
    virtual const platform::ui::WidgetFactory* GetWidgetFactory() const;

    // Message processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // End of the chain when no map row takes a message; Default() calls it with the current
    // message's parameters.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // A TRUE return means a row took the message, and *result then holds whatever that row's thunk
    // stored.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A WM_COMMAND/WM_NOTIFY/WM_HSCROLL/WM_CTLCOLOR* of this child, offered back to it by its parent.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo);
    virtual void PreSubclassWindow() {}
    virtual void PostNcDestroy() {}
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Calls DefWindowProc with the message now being handled.
    LRESULT Default();
    // The message that Default() forwards.
    const MSG* GetCurrentMessage() const;

    // Default handlers: each runs Default().
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnClose();
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnSize(UINT type, int cx, int cy);
    void OnSizing(UINT side, LPRECT rect);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnTimer(UINT_PTR id);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnRButtonDown(UINT flags, CPoint point);
    void OnRButtonUp(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    // delta is the signed high word of wParam; the BOOL return becomes the message result.
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnKeyUp(UINT ch, UINT repeat, UINT flags);
    void OnChar(UINT ch, UINT repeat, UINT flags);
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* scrollBar);
    // ON_WM_SETCURSOR stores the BOOL as the message result.
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    // The returned brush is stored as the LRESULT of whichever WM_CTLCOLOR* message arrived.
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnSetFocus(CWnd* oldWnd);
    void OnKillFocus(CWnd* newWnd);
    void OnShowWindow(BOOL show, UINT status);
    BOOL OnHelpInfo(HELPINFO* info);
    void OnDropFiles(HANDLE drop);
    // ON_WM_QUERYDRAGICON returns the icon handle as the message result.
    HCURSOR OnQueryDragIcon();

    // Window calls on m_hWnd.
    BOOL ShowWindow(int command);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const;
    void MapWindowPoints(CWnd* to, LPRECT rect) const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int id);
    void SetWindowText(LPCSTR text);
    int GetWindowText(LPSTR buffer, int maxCount) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void ValidateRect(LPCRECT rect);
    void UpdateWindow();
    // With the defaults (null rect, null region, invalidate and erase flags), the whole window is
    // invalidated and its background erased.
    BOOL RedrawWindow(LPCRECT rect = nullptr, HRGN region = nullptr, UINT flags = RDW_INVALIDATE | RDW_ERASE);
    void SetRedraw(BOOL redraw = TRUE);
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static CWnd* GetCapture();
    CWnd* GetParent() const;
    CWnd* GetOwner() const;
    CWnd* GetTopLevelParent() const;
    CWnd* GetWindow(UINT relation) const;
    CWnd* SetActiveWindow();
    static CWnd* GetActiveWindow();
    static CWnd* GetForegroundWindow();
    static CWnd* GetDesktopWindow();
    BOOL SetForegroundWindow();
    void BringWindowToTop();
    void CenterWindow(CWnd* alternateOwner = nullptr);
    // The window a modal box should be owned by: the top-level parent of wnd, else the application's
    // main window.
    static CWnd* GetSafeOwner(CWnd* parent = nullptr, HWND* topLevel = nullptr);
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    void DragAcceptFiles(BOOL accept = TRUE);
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL deep = TRUE);

    // Static so that derived maps can name it as their base; the virtual GetMessageMap starts a
    // walk at the most derived class.
    static const platform::ui::MessageMap* GetThisMessageMap();
    virtual const platform::ui::MessageMap* GetMessageMap() const;

    // Layer internals: the window was destroyed (after WM_NCDESTROY).
    void OnWindowGone();

protected:
    // Set by the layer when a plain (not owned) window gets a wrapper.
    bool m_isWrapper = false;
    // Gives CWndWrapperAccess access to protected members such as m_isWrapper.
    friend struct CWndWrapperAccess;
};

// The message the calling thread is handling (AfxGetCurrentMessage).
const MSG* AfxGetCurrentMessage();

// ---------------------------------------------------------------------------------------------
// Message map macros.

#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const platform::ui::MessageMap* GetThisMessageMap();                                              \
    const platform::ui::MessageMap* GetMessageMap() const override;                                          \
                                                                                                             \
private:

// Opens a class's map in a source file. It defines GetMessageMap and GetThisMessageMap, plus the
// ThisClass and TheBaseClass typedefs that the row macros and END_MESSAGE_MAP use. baseClass must
// have its own GetThisMessageMap, reached through the DECLARE_MESSAGE_MAP protected declaration.
// Row macros go between this and END_MESSAGE_MAP with no separators, because each one ends with a
// comma.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const platform::ui::MessageMap* theClass::GetMessageMap() const                                          \
    {                                                                                                        \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const platform::ui::MessageMap* theClass::GetThisMessageMap()                                            \
    {                                                                                                        \
        typedef theClass ThisClass;                                                                          \
        typedef baseClass TheBaseClass;                                                                      \
        static const platform::ui::MessageMapEntry entries[] = {

// Appends the row with a null thunk that ends the walk through entries, closes the array and the
// function, and links this map to TheBaseClass's so that lookups continue in the base.
#define END_MESSAGE_MAP()                                                                                    \
    {                                                                                                        \
        0, 0, 0, 0, 0, nullptr                                                                               \
    }                                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    static const platform::ui::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};                 \
    return &map;                                                                                             \
    }

// Builds one row; body runs inside a lambda with self already cast to ThisClass, and must return
// bool: true when it handled the message, false to pass it on. The (void) casts keep bodies that
// ignore some arguments free of unused-parameter warnings. The static_cast requires that the map
// be consulted only for objects of ThisClass or its descendants.
#define REELO_MSG_ENTRY(msg, code, id, last, kind, body)                                                     \
    {(msg),                                                                                                  \
     (code),                                                                                                 \
     (id),                                                                                                   \
     (last),                                                                                                 \
     (kind),                                                                                                 \
     [](CWnd* self_, WPARAM wParam, LPARAM lParam, LRESULT* result_) -> bool {                               \
         ThisClass* self = static_cast<ThisClass*>(self_);                                                   \
         (void)self;                                                                                         \
         (void)wParam;                                                                                       \
         (void)lParam;                                                                                       \
         (void)result_;                                                                                      \
         body                                                                                                \
     }},

// GET_X_LPARAM and GET_Y_LPARAM read signed halves, so a low word of 0xFFFB gives x = -5, not
// 65531, for points left of or above the client area.
#define REELO_PT_FROM_LPARAM CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))

// OnCreate's int becomes the message result.
#define ON_WM_CREATE()                                                                                       \
    REELO_MSG_ENTRY(WM_CREATE, 0, 0, 0, 0,                                                                   \
                    *result_ = self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));                     \
                    return true;)
// Rows for handlers that return nothing store nothing in *result_ and still report the message as
// handled.
#define ON_WM_DESTROY() REELO_MSG_ENTRY(WM_DESTROY, 0, 0, 0, 0, self->OnDestroy(); return true;)
#define ON_WM_CLOSE() REELO_MSG_ENTRY(WM_CLOSE, 0, 0, 0, 0, self->OnClose(); return true;)
#define ON_WM_PAINT() REELO_MSG_ENTRY(WM_PAINT, 0, 0, 0, 0, self->OnPaint(); return true;)
#define ON_WM_ERASEBKGND()                                                                                   \
    REELO_MSG_ENTRY(WM_ERASEBKGND, 0, 0, 0, 0,                                                               \
                    *result_ = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam)));           \
                    return true;)
// The client size is split from lParam: with 800 in the low word and 600 in the high word, OnSize
// gets cx 800 and cy 600; wParam is the size type.
#define ON_WM_SIZE()                                                                                         \
    REELO_MSG_ENTRY(WM_SIZE, 0, 0, 0, 0,                                                                     \
                    self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));                 \
                    return true;)
// OnSizing may edit the rectangle in place through the pointer; the message result is TRUE
// whatever the handler did.
#define ON_WM_SIZING()                                                                                       \
    REELO_MSG_ENTRY(WM_SIZING, 0, 0, 0, 0,                                                                   \
                    self->OnSizing(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam));             \
                    *result_ = TRUE; return true;)
// The handler fills in the MINMAXINFO that lParam points to.
#define ON_WM_GETMINMAXINFO()                                                                                \
    REELO_MSG_ENTRY(WM_GETMINMAXINFO, 0, 0, 0, 0,                                                            \
                    self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));                            \
                    return true;)
// wParam carries the timer id.
#define ON_WM_TIMER()                                                                                        \
    REELO_MSG_ENTRY(WM_TIMER, 0, 0, 0, 0, self->OnTimer(static_cast<UINT_PTR>(wParam)); return true;)
// Shared by the mouse rows: wParam holds the key and button flags, lParam the point in client
// coordinates.
#define REELO_MOUSE_ENTRY(msg, handler)                                                                      \
    REELO_MSG_ENTRY(msg, 0, 0, 0, 0, self->handler(static_cast<UINT>(wParam), REELO_PT_FROM_LPARAM);         \
                    return true;)
#define ON_WM_LBUTTONDOWN() REELO_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() REELO_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() REELO_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() REELO_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() REELO_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() REELO_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
// LOWORD(wParam) gives the key flags, and the BOOL return becomes the message result.
#define ON_WM_MOUSEWHEEL()                                                                                   \
    REELO_MSG_ENTRY(                                                                                         \
        WM_MOUSEWHEEL, 0, 0, 0, 0,                                                                           \
        *result_ = self->OnMouseWheel(LOWORD(wParam), GET_WHEEL_DELTA_WPARAM(wParam), REELO_PT_FROM_LPARAM); \
        return true;)
// Shared by the key rows: wParam is the key or character, LOWORD(lParam) the repeat count and
// HIWORD(lParam) the remaining flags.
#define REELO_KEY_ENTRY(msg, handler)                                                                        \
    REELO_MSG_ENTRY(msg, 0, 0, 0, 0,                                                                         \
                    self->handler(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));                \
                    return true;)
#define ON_WM_KEYDOWN() REELO_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() REELO_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() REELO_KEY_ENTRY(WM_CHAR, OnChar)
// LOWORD(wParam) is the scroll code and HIWORD(wParam) the position; lParam names the scroll bar
// control, and a null lParam gives a null scrollBar because FromHandle returns null for null.
#define ON_WM_HSCROLL()                                                                                      \
    REELO_MSG_ENTRY(                                                                                         \
        WM_HSCROLL, 0, 0, 0, 0,                                                                              \
        self->OnHScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)),                                  \
                        reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))));    \
        return true;)
// Same cracking as ON_WM_HSCROLL, applied to WM_VSCROLL.
#define ON_WM_VSCROLL()                                                                                      \
    REELO_MSG_ENTRY(                                                                                         \
        WM_VSCROLL, 0, 0, 0, 0,                                                                              \
        self->OnVScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)),                                  \
                        reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))));    \
        return true;)
// wParam is the window under the cursor, LOWORD(lParam) the hit-test code and HIWORD(lParam) the
// mouse message; the BOOL becomes the result.
#define ON_WM_SETCURSOR()                                                                                    \
    REELO_MSG_ENTRY(WM_SETCURSOR, 0, 0, 0, 0,                                                                \
                    *result_ = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),           \
                                                 LOWORD(lParam), HIWORD(lParam));                            \
                    return true;)
// WM_CTLCOLOR*: wParam is the control's CDC*, lParam the control; the handler's ctlColor is the
// CTLCOLOR_* kind.
#define ON_WM_CTLCOLOR()                                                                                     \
    REELO_MSG_ENTRY(WM_CTLCOLORSTATIC, 0, 0, 0, 0,                                                           \
                    *result_ = reinterpret_cast<LRESULT>(self->OnCtlColor(                                   \
                        CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                                      \
                        CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_STATIC));                 \
                    return true;)                                                                            \
    REELO_MSG_ENTRY(WM_CTLCOLOREDIT, 0, 0, 0, 0,                                                             \
                    *result_ = reinterpret_cast<LRESULT>(                                                    \
                        self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                     \
                                         CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_EDIT));  \
                    return true;)                                                                            \
    REELO_MSG_ENTRY(WM_CTLCOLORBTN, 0, 0, 0, 0,                                                              \
                    *result_ = reinterpret_cast<LRESULT>(                                                    \
                        self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                     \
                                         CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_BTN));   \
                    return true;)                                                                            \
    REELO_MSG_ENTRY(WM_CTLCOLORDLG, 0, 0, 0, 0,                                                              \
                    *result_ = reinterpret_cast<LRESULT>(                                                    \
                        self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                     \
                                         CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_DLG));   \
                    return true;)                                                                            \
    REELO_MSG_ENTRY(WM_CTLCOLORLISTBOX, 0, 0, 0, 0,                                                          \
                    *result_ = reinterpret_cast<LRESULT>(self->OnCtlColor(                                   \
                        CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                                      \
                        CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_LISTBOX));                \
                    return true;)
// lParam goes to the handler as it arrived, not cracked.
#define ON_WM_SYSCOMMAND()                                                                                   \
    REELO_MSG_ENTRY(WM_SYSCOMMAND, 0, 0, 0, 0, self->OnSysCommand(static_cast<UINT>(wParam), lParam);        \
                    return true;)
// wParam names the window losing focus; FromHandle makes that null when wParam is null.
#define ON_WM_SETFOCUS()                                                                                     \
    REELO_MSG_ENTRY(WM_SETFOCUS, 0, 0, 0, 0,                                                                 \
                    self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)));                      \
                    return true;)
// wParam names the window gaining focus, null when wParam is null.
#define ON_WM_KILLFOCUS()                                                                                    \
    REELO_MSG_ENTRY(WM_KILLFOCUS, 0, 0, 0, 0,                                                                \
                    self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)));                     \
                    return true;)
// wParam is the show flag and lParam the status.
#define ON_WM_SHOWWINDOW()                                                                                   \
    REELO_MSG_ENTRY(WM_SHOWWINDOW, 0, 0, 0, 0,                                                               \
                    self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));                \
                    return true;)
#define ON_WM_HELPINFO()                                                                                     \
    REELO_MSG_ENTRY(WM_HELP, 0, 0, 0, 0, *result_ = self->OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam));   \
                    return true;)
// wParam is the drop handle, passed unchanged.
#define ON_WM_DROPFILES()                                                                                    \
    REELO_MSG_ENTRY(WM_DROPFILES, 0, 0, 0, 0, self->OnDropFiles(reinterpret_cast<HANDLE>(wParam));           \
                    return true;)
#define ON_WM_QUERYDRAGICON()                                                                                \
    REELO_MSG_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, 0,                                                            \
                    *result_ = reinterpret_cast<LRESULT>(self->OnQueryDragIcon());                           \
                    return true;)

// LRESULT OnMessage(WPARAM, LPARAM)
#define ON_MESSAGE(msg, handler)                                                                             \
    REELO_MSG_ENTRY(msg, 0, 0, 0, 0, *result_ = self->handler(wParam, lParam); return true;)
// Builds the same row as ON_MESSAGE, so msg is read when the static entries array is first built,
// on the first GetThisMessageMap call; a registered number must be stored before then, or the row
// keeps the earlier value.
#define ON_REGISTERED_MESSAGE(msg, handler) ON_MESSAGE(msg, handler)

// void OnCommand()
#define ON_COMMAND(id, handler) REELO_MSG_ENTRY(WM_COMMAND, 0, (id), (id), 0, self->handler(); return true;)
// void OnCommandRange(UINT id)
#define ON_COMMAND_RANGE(first, last, handler)                                                               \
    REELO_MSG_ENTRY(WM_COMMAND, 0, (first), (last), 0, self->handler(LOWORD(wParam)); return true;)
// BOOL OnCommandEx(UINT id): FALSE passes the command on
#define ON_COMMAND_EX(id, handler)                                                                           \
    REELO_MSG_ENTRY(WM_COMMAND, 0, (id), (id), 0, return self->handler(LOWORD(wParam)) != FALSE;)
// void OnControl() for a notification code of a control
#define ON_CONTROL(code, id, handler)                                                                        \
    REELO_MSG_ENTRY(WM_COMMAND, (code), (id), (id), 0, self->handler(); return true;)
// Each expands to ON_CONTROL with its notification code; ON_BN_CLICKED uses code 0, so it matches
// a WM_COMMAND whose HIWORD(wParam) is 0 and whose id is exactly id.
#define ON_BN_CLICKED(id, handler) ON_CONTROL(0u, id, handler)
#define ON_EN_CHANGE(id, handler) ON_CONTROL(0x0300u, id, handler)
#define ON_EN_SETFOCUS(id, handler) ON_CONTROL(0x0100u, id, handler)
#define ON_EN_KILLFOCUS(id, handler) ON_CONTROL(0x0200u, id, handler)
#define ON_CBN_SELCHANGE(id, handler) ON_CONTROL(1u, id, handler)
// void OnReflected() in the control for its own notification
#define ON_CONTROL_REFLECT(code, handler)                                                                    \
    REELO_MSG_ENTRY(platform::ui::kReflectCommand, (code), 0, 0, platform::ui::kMapReflect, self->handler(); \
                    return true;)
// void OnNotify(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, handler)                                                                         \
    REELO_MSG_ENTRY(WM_NOTIFY, (code), (id), (id), 0,                                                        \
                    self->handler(reinterpret_cast<NMHDR*>(lParam), result_);                                \
                    return true;)
// Matches any id from first to last, and the handler gets the id from wParam: with first 100 and
// last 109, a notification from control 104 calls handler(104, nmhdr, result).
#define ON_NOTIFY_RANGE(code, first, last, handler)                                                          \
    REELO_MSG_ENTRY(WM_NOTIFY, (code), (first), (last), 0,                                                   \
                    self->handler(static_cast<UINT>(wParam), reinterpret_cast<NMHDR*>(lParam), result_);     \
                    return true;)
// Listed in the control's own map with id 0 and kind kMapReflect; the handler reads the NMHDR from
// lParam of the reflected message and may set the result through result_.
#define ON_NOTIFY_REFLECT(code, handler)                                                                     \
    REELO_MSG_ENTRY(platform::ui::kReflectNotify, (code), 0, 0, platform::ui::kMapReflect,                   \
                    self->handler(reinterpret_cast<NMHDR*>(lParam), result_);                                \
                    return true;)

// CTLCOLOR_* kinds.
#define CTLCOLOR_MSGBOX 0u
// Values for OnCtlColor's ctlColor; ON_WM_CTLCOLOR passes the one that matches the arriving
// message and has no rows for CTLCOLOR_MSGBOX or CTLCOLOR_SCROLLBAR.
#define CTLCOLOR_EDIT 1u
#define CTLCOLOR_LISTBOX 2u
#define CTLCOLOR_BTN 3u
#define CTLCOLOR_DLG 4u
#define CTLCOLOR_SCROLLBAR 5u
#define CTLCOLOR_STATIC 6u

// The program's module instance (there is one; resources are looked up by id).
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
