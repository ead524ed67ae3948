// The application object, the message filter chain, accelerator tables, message boxes and the
// modal responder.
#include "platform/ui/win_app.h"

#include "platform/ui/menu.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Atomic, so AfxGetApp can be read from any thread.
std::atomic<CWinApp*> g_app{nullptr};

// An accelerator handle points to one of these, which owns a copy of the caller's entries.
struct AcceleratorTable {
    std::vector<ACCEL> entries;
};

struct ResponderSlot {
    std::mutex lock;
    platform::ui::ModalResponder responder;
};

ResponderSlot& Responder()
{
    // Allocated once and never freed, so the responder slot stays usable during static
    // destruction.
    static auto* slot = new ResponderSlot;
    return *slot;
}

} // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName)
{
    g_app = this;
    m_hInstance = AfxGetInstanceHandle();
}

CWinApp::~CWinApp()
{
    CWinApp* expected = this;
    // Cleared only if it still names this object, so destroying an older application object does
    // not clear a newer one.
    g_app.compare_exchange_strong(expected, nullptr);
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return m_nExitCode;
}

int CWinApp::Run()
{
    MSG msg;
    for (;;) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT arrived, and its wParam becomes the exit code; -1 means GetMessageA
        // failed, and the exit code is -1.
        if (got == 0 || got == -1) {
            m_nExitCode = got == 0 ? static_cast<int>(msg.wParam) : -1;
            break;
        }
        // A message that any filter claims is neither translated nor dispatched.
        if (!PreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return ExitInstance();
}

BOOL CWinApp::PreTranslateMessage(MSG* msg)
{
    // From the target window up through its parents to the top-level window.
    for (HWND hwnd = msg->hwnd; hwnd;) {
        // Windows without a permanent CWnd are skipped, but the walk goes on to their parents.
        if (CWnd* wnd = CWnd::FromHandlePermanent(hwnd)) {
            if (wnd->PreTranslateMessage(msg)) {
                return TRUE;
            }
        }
        // The walk stops at the first window without WS_CHILD, so owners and other top-level
        // windows never see the message.
        if (!(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
            break;
        }
        hwnd = GetParent(hwnd);
    }
    return FALSE;
}

BOOL CWinApp::ProcessMessageFilter(int, LPMSG)
{
    return FALSE;
}

BOOL CWinApp::OnIdle(LONG)
{
    return FALSE;
}

int CWinApp::RunApplication()
{
    // A failed InitInstance skips the message loop; the exit code is then whatever m_nExitCode
    // holds.
    if (!InitInstance()) {
        return ExitInstance();
    }
    return Run();
}

CWinApp* AfxGetApp()
{
    return g_app.load();
}

CWnd* AfxGetMainWnd()
{
    CWinApp* app = g_app.load();
    return app ? app->m_pMainWnd : nullptr;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT)
{
    CWinApp* app = AfxGetApp();
    // The caption is the application name or empty; the help context argument is ignored.
    LPCSTR caption = app && app->m_pszAppName ? app->m_pszAppName : "";
    HWND owner = nullptr;
    CWnd::GetSafeOwner(nullptr, &owner);
    return MessageBoxA(owner, text, caption, type);
}

namespace platform::ui {

bool PreTranslateThroughApp(MSG* msg)
{
    CWinApp* app = AfxGetApp();
    if (app) {
        // The application's message filter runs first, then its PreTranslateMessage, which walks
        // the windows' chain.
        if (app->ProcessMessageFilter(MSGF_DIALOGBOX, msg)) {
            return true;
        }
        return app->PreTranslateMessage(msg) != FALSE;
    }
    // Without an application object the windows' own chain still runs.
    for (HWND hwnd = msg->hwnd; hwnd;) {
        if (CWnd* wnd = CWnd::FromHandlePermanent(hwnd)) {
            if (wnd->PreTranslateMessage(msg)) {
                return true;
            }
        }
        if (!(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
            break;
        }
        hwnd = GetParent(hwnd);
    }
    return false;
}

ModalResponder SetModalResponder(ModalResponder responder)
{
    std::lock_guard<std::mutex> guard(Responder().lock);
    // The old responder is moved out and the new one moved in under one lock, so concurrent
    // installs never lose one.
    ModalResponder old = std::move(Responder().responder);
    Responder().responder = std::move(responder);
    return old;
}

namespace detail {

int AskResponder(bool* answered, int kind, HWND window, const std::string& text, const std::string& caption,
                 UINT type)
{
    ModalResponder responder;
    {
        std::lock_guard<std::mutex> guard(Responder().lock);
        // The responder is copied under the lock and called without it, so it may install another
        // responder or open another box without deadlock; a replacement made during the call does
        // not affect the running one.
        responder = Responder().responder;
    }
    *answered = static_cast<bool>(responder);
    if (!responder) {
        return 0;
    }
    ModalRequest request;
    // Kind 0 is a message box and any other value a dialog.
    request.kind = kind == 0 ? ModalRequest::Kind::MessageBox : ModalRequest::Kind::Dialog;
    request.window = window;
    request.text = text;
    request.caption = caption;
    request.type = type;
    return responder(request);
}

} // namespace detail
} // namespace platform::ui

// ---------------------------------------------------------------------------------------------
// Accelerators

HACCEL CreateAcceleratorTableA(LPACCEL accels, int count)
{
    if (!accels || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* table = new AcceleratorTable;
    // The caller's array is copied, so it may be freed once the table is made.
    table->entries.assign(accels, accels + count);
    return reinterpret_cast<HACCEL>(table);
}

BOOL DestroyAcceleratorTable(HACCEL table)
{
    delete reinterpret_cast<AcceleratorTable*>(table);
    // Deleting a null table does nothing, and it is reported as FALSE.
    return table ? TRUE : FALSE;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL handle, LPMSG msg)
{
    auto* table = reinterpret_cast<AcceleratorTable*>(handle);
    if (!table || !msg || !IsWindow(hwnd)) {
        return 0;
    }
    bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!keyDown && !character) {
        return 0;
    }
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool control = GetKeyState(VK_CONTROL) < 0;
    bool alt = GetKeyState(VK_MENU) < 0;
    for (const ACCEL& entry : table->entries) {
        bool virtualKey = (entry.fVirt & FVIRTKEY) != 0;
        // Key-down messages match only FVIRTKEY entries and character messages only the others;
        // the key is compared with wParam.
        if (virtualKey != keyDown || entry.key != msg->wParam) {
            continue;
        }
        // Modifiers are checked only for virtual-key entries: {FVIRTKEY | FCONTROL, 'S'} matches a
        // key-down of 'S' only while Control is down and Shift and Alt are up. Character entries
        // match whatever modifiers are held.
        if (virtualKey &&
            (((entry.fVirt & FSHIFT) != 0) != shift || ((entry.fVirt & FCONTROL) != 0) != control ||
             ((entry.fVirt & FALT) != 0) != alt)) {
            continue;
        }
        // The key is the accelerator's whatever happens next: it is consumed. No command goes to a
        // disabled window (one under a modal dialog), for a greyed or disabled item of its menu,
        // or for an item of its menu while it is minimised.
        if (!IsWindowEnabled(hwnd)) {
            return 1;
        }
        if (HMENU menu = GetMenu(hwnd)) {
            // GetMenuState gives -1 when the command is not in the menu, and the command is then
            // sent.
            const UINT state = GetMenuState(menu, entry.cmd, MF_BYCOMMAND);
            if (state != static_cast<UINT>(-1) &&
                ((state & (MF_GRAYED | MF_DISABLED)) != 0 || IsIconic(hwnd))) {
                return 1;
            }
        }
        // Sent synchronously; the high word 1 of wParam marks an accelerator as the source.
        // Returning 1 tells the caller to skip translating and dispatching the key.
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Message boxes

namespace {

int DefaultAnswer(UINT type)
{
    // The button named by the MB_DEFBUTTON flag; MB_YESNOCANCEL | MB_DEFBUTTON2 gives IDNO. A
    // default beyond the box's buttons, such as MB_OKCANCEL | MB_DEFBUTTON3, falls back to the
    // first button, IDOK.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDCANCEL : IDOK;
    case MB_YESNO:
        return (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO : IDYES;
    case MB_YESNOCANCEL:
        return (type & MB_DEFMASK) == MB_DEFBUTTON3   ? IDCANCEL
               : (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO
                                                      : IDYES;
    case MB_RETRYCANCEL:
        return (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDCANCEL : IDRETRY;
    case MB_ABORTRETRYIGNORE:
        return (type & MB_DEFMASK) == MB_DEFBUTTON3   ? IDIGNORE
               : (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDRETRY
                                                      : IDABORT;
    default:
        return IDOK;
    }
}

// Shows the box on the GUI thread and returns the button.
int ShowQtBox(HWND owner, const QString& text, const QString& caption, UINT type)
{
    QWidget* parent = owner ? platform::ui::WidgetFromHandle(owner) : nullptr;
    // The box is parented to the owner's top-level window, not to the child widget that owns it.
    QMessageBox box(parent ? parent->window() : nullptr);
    box.setText(text);
    box.setWindowTitle(caption);
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONASTERISK:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Button {
        int id;
        const char* text;
        QMessageBox::ButtonRole role;
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {{IDOK, "OK", QMessageBox::AcceptRole}, {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
        break;
    case MB_YESNO:
        buttons = {{IDYES, "&Yes", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{IDYES, "&Yes", QMessageBox::YesRole},
                   {IDNO, "&No", QMessageBox::NoRole},
                   {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{IDRETRY, "&Retry", QMessageBox::AcceptRole},
                   {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{IDABORT, "&Abort", QMessageBox::RejectRole},
                   {IDRETRY, "&Retry", QMessageBox::AcceptRole},
                   {IDIGNORE, "&Ignore", QMessageBox::AcceptRole}};
        break;
    default:
        buttons = {{IDOK, "OK", QMessageBox::AcceptRole}};
        break;
    }
    std::vector<QPushButton*> made;
    int defaultAnswer = DefaultAnswer(type);
    for (const Button& button : buttons) {
        QPushButton* pushButton = box.addButton(QString::fromLatin1(button.text), button.role);
        made.push_back(pushButton);
        if (button.id == defaultAnswer) {
            box.setDefaultButton(pushButton);
        }
        // Escape is bound to Cancel, or to the only button of a one-button box; an
        // abort/retry/ignore box has no escape button.
        if (button.id == IDCANCEL || (buttons.size() == 1)) {
            box.setEscapeButton(pushButton);
        }
    }
    if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    box.exec();
    for (size_t i = 0; i < made.size(); ++i) {
        if (box.clickedButton() == made[i]) {
            return buttons[i].id;
        }
    }
    // When no button was recorded as clicked, an MB_OK box answers IDOK and every other type
    // IDCANCEL.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    std::string body = text ? text : "";
    // A null caption shows "Error".
    std::string title = caption ? caption : "Error";
    bool answered = false;
    int answer = platform::ui::detail::AskResponder(&answered, 0, owner, body, title, type);
    if (answered) {
        // The responder's answer is returned as it is, even 0, and no box is shown.
        return answer;
    }
    QString qtText = QString::fromLocal8Bit(body.c_str());
    QString qtCaption = QString::fromLocal8Bit(title.c_str());
    if (platform::ui::detail::IsGuiThread()) {
        return ShowQtBox(owner, qtText, qtCaption, type);
    }
    // A box opened from another thread is shown by the GUI thread; this thread waits for the answer.
    if (platform::ui::GuiThreadId() == 0) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    // Owned by a shared_ptr held by both the task and this thread, so the event outlives whichever
    // finishes last; the event is manual-reset and starts unsignalled.
    struct Shared {
        std::atomic<int> result{0};
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ~Shared() { CloseHandle(done); }
    };
    auto shared = std::make_shared<Shared>();
    platform::ui::RunOnGuiThread([shared, owner, qtText, qtCaption, type] {
        // The owner is checked again on the GUI thread, since it may have been destroyed while the
        // task waited to run.
        shared->result = ShowQtBox(IsWindow(owner) ? owner : nullptr, qtText, qtCaption, type);
        SetEvent(shared->done);
    });
    // No timeout: this thread stays blocked until the box is answered.
    WaitForSingleObject(shared->done, INFINITE);
    return shared->result.load();
}
