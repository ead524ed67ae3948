// CDialog: code-built templates, the modal loop and the dialog keys.
#include "platform/ui/dialog.h"

#include "platform/ui/modal_responder.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"

#include <QEventLoop>

#include <algorithm>
#include <map>
#include <mutex>
#include <strings.h>

namespace {

// Templates registered by id. The mutex lets registration and lookup happen on different threads.
struct TemplateTable {
    std::mutex lock;
    std::map<UINT, platform::ui::DialogTemplate> templates;
};

TemplateTable& Templates()
{
    // Allocated once and never destroyed, so the table stays usable during program exit.
    static auto* table = new TemplateTable;
    return *table;
}

std::vector<CDialog*>& ModalStack()
{
    static auto* stack = new std::vector<CDialog*>; // GUI thread only
    return *stack;
}

bool IsClass(HWND hwnd, const char* name)
{
    // Class names longer than the buffer are cut. The comparison ignores case, so "Edit" matches
    // "EDIT".
    char buffer[64] = {};
    GetClassNameA(hwnd, buffer, sizeof(buffer));
    return strcasecmp(buffer, name) == 0;
}

// Edit and button style bits tested by PreTranslateMessage when deciding what Return does.
constexpr DWORD kEditMultiline = 0x0004u;
constexpr DWORD kEditWantReturn = 0x1000u;
constexpr DWORD kButtonTypeMask = 0x000Fu;
constexpr DWORD kButtonDefPush = 0x0001u;
constexpr DWORD kButtonPush = 0x0000u;

} // namespace

namespace platform::ui {

void RegisterDialogTemplate(UINT templateId, DialogTemplate dialogTemplate)
{
    std::lock_guard<std::mutex> guard(Templates().lock);
    // A later registration under the same id replaces the earlier one. Dialogs that have already
    // copied a template keep their copy.
    Templates().templates[templateId] = std::move(dialogTemplate);
}

namespace detail {

void QuitModalLoops()
{
    // Iterating a copy keeps the loop valid while the dialogs end. Each of them ends with -1.
    std::vector<CDialog*> running = ModalStack();
    for (CDialog* dialog : running) {
        dialog->EndDialog(-1);
    }
}

} // namespace detail
} // namespace platform::ui

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_templateId(templateId) {}

CDialog::~CDialog()
{
    // A dialog destroyed while still on the stack is removed, so QuitModalLoops never reaches a
    // deleted object.
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

void CDialog::SetTemplate(platform::ui::DialogTemplate dialogTemplate)
{
    m_template = std::move(dialogTemplate);
    m_templateSet = true;
}

BOOL CDialog::CreateFromTemplate(CWnd* parent, bool modal)
{
    // The lookup happens once. A template given by SetTemplate or found earlier is kept, and an
    // unregistered id leaves m_template as it was.
    if (!m_templateSet) {
        std::lock_guard<std::mutex> guard(Templates().lock);
        auto it = Templates().templates.find(m_templateId);
        if (it != Templates().templates.end()) {
            m_template = it->second;
        }
        m_templateSet = true;
    }
    // Reset on every creation, so the same object can be shown again.
    m_modal = modal;
    m_ended = false;
    m_result = 0;
    HWND owner = nullptr;
    if (parent) {
        owner = parent->m_hWnd;
    } else if (CWnd* main = AfxGetMainWnd(); main && main != this) {
        owner = main->m_hWnd;
    }
    // WS_VISIBLE is removed, so the dialog appears only when DoModal or Create shows it, after
    // centring and WM_INITDIALOG.
    DWORD style = m_template.style & ~WS_VISIBLE;
    if (style & WS_CHILD) {
        if (!owner) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    } else {
        // A top-level dialog is owned by the top-level window of its parent.
        while (owner && (GetWindowLongA(owner, GWL_STYLE) & WS_CHILD)) {
            owner = ::GetParent(owner);
        }
    }
    // The window is created at 0,0 with the template's size; centring below places it when
    // required.
    if (!CreateEx(m_template.exStyle, "#32770", m_template.caption.c_str(), style, 0, 0, m_template.cx,
                  m_template.cy, owner, nullptr, nullptr)) {
        return FALSE;
    }
    for (const platform::ui::DialogItem& item : m_template.items) {
        // The controls are created in template order. The item id travels as the HMENU, and
        // WS_CHILD is always added.
        HWND control = CreateWindowExA(
            item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD, item.rect.left,
            item.rect.top, item.rect.right - item.rect.left, item.rect.bottom - item.rect.top, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), nullptr, nullptr);
        if (!control) {
            // One failed control destroys the whole dialog, including the controls already made.
            DestroyWindow();
            return FALSE;
        }
    }
    // Only top-level dialogs are centred, and only when modal or when DS_CENTER is set.
    if (!(style & WS_CHILD) && (modal || (m_template.style & DS_CENTER))) {
        CenterWindow();
    }
    // WM_INITDIALOG reaches OnInitDialog through DefWindowProc. m_hWnd is checked again because
    // the handler may destroy the window.
    SendMessage(WM_INITDIALOG, 0, 0);
    return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal()
{
    if (!platform::ui::detail::IsGuiThread()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return -1;
    }
    if (!CreateFromTemplate(m_pParentWnd, true)) {
        return -1;
    }
    ModalStack().push_back(this);
    bool answered = false;
    // When the responder answers, the dialog ends with that answer before it is shown, and the
    // event loop below is skipped.
    int answer = platform::ui::detail::AskResponder(&answered, 1, m_hWnd, std::string(), m_template.caption,
                                                    m_templateId);
    if (answered && !m_ended && answer != platform::ui::kModalNoAnswer) {
        EndDialog(answer);
    }
    if (!m_ended && m_hWnd) {
        HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
        // The owner is disabled only if it was enabled, and it is re-enabled only in that case and
        // only if it still exists.
        bool reenable = owner && ::IsWindowEnabled(owner);
        if (reenable) {
            ::EnableWindow(owner, FALSE);
        }
        ShowWindow(SW_SHOW);
        QEventLoop loop;
        m_loop = &loop;
        // Checked again because EndDialog may already have run during ShowWindow, before m_loop
        // could be quit.
        if (!m_ended) {
            loop.exec();
        }
        m_loop = nullptr;
        if (reenable && IsWindow(owner)) {
            ::EnableWindow(owner, TRUE);
        }
    }
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    int result = m_ended ? m_result : -1; // a dialog destroyed without EndDialog failed
    if (m_hWnd) {
        // The modal dialog is destroyed here, once the result has been read.
        CWnd::DestroyWindow();
    }
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_templateId = templateId;
    m_pParentWnd = parent;
    if (!CreateFromTemplate(parent, false)) {
        return FALSE;
    }
    // A modeless dialog becomes visible only when its template asked for WS_VISIBLE.
    if (m_template.style & WS_VISIBLE) {
        ShowWindow(SW_SHOW);
    }
    return TRUE;
}

BOOL CDialog::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                     UINT id, void* context)
{
    return CWnd::Create(className, windowName, style, rect, parent, id, context);
}

void CDialog::EndDialog(int result)
{
    // Ending hides the window but does not destroy it. DoModal destroys it after the loop, and a
    // modeless dialog keeps its window.
    m_result = result;
    m_ended = true;
    if (m_hWnd) {
        ShowWindow(SW_HIDE);
    }
    if (m_loop) {
        static_cast<QEventLoop*>(m_loop)->quit();
    }
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    // Only windows attached to a CDialog object are found. Any other handle fails with
    // ERROR_INVALID_WINDOW_HANDLE.
    auto* wnd = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog));
    if (!wnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    wnd->EndDialog(static_cast<int>(result));
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    return TRUE;
}

void CDialog::OnOK()
{
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(void*) {}

BOOL CDialog::UpdateData(BOOL)
{
    return TRUE;
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    if (control) {
        control->SetFocus();
    }
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_CLOSE:
        // The close box of a dialog is its Cancel.
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return 0;
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    // Only key-down messages for a top-level dialog or one of its descendants are handled here.
    if (!m_hWnd || (GetStyle() & WS_CHILD) || msg->message != WM_KEYDOWN) {
        return FALSE;
    }
    if (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd)) {
        return FALSE;
    }
    HWND focus = msg->hwnd;
    if (msg->wParam == VK_ESCAPE) {
        HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
        // A disabled Cancel button still swallows Escape, so no WM_COMMAND is sent.
        if (cancel && !::IsWindowEnabled(cancel)) {
            return TRUE;
        }
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(cancel));
        return TRUE;
    }
    if (msg->wParam == VK_RETURN) {
        if (focus && IsClass(focus, "EDIT")) {
            DWORD style = static_cast<DWORD>(GetWindowLongA(focus, GWL_STYLE));
            // Only a multiline edit with ES_WANTRETURN keeps Return for itself. Other edits let it
            // trigger the default button.
            if ((style & kEditMultiline) && (style & kEditWantReturn)) {
                return FALSE; // the edit takes the new line
            }
        }
        // The template's default button is used unless a push button has focus. With focus on push
        // button 1001, Return sends WM_COMMAND for 1001.
        UINT id = m_template.defaultButton;
        if (focus && focus != m_hWnd && IsClass(focus, "BUTTON")) {
            DWORD type = static_cast<DWORD>(GetWindowLongA(focus, GWL_STYLE)) & kButtonTypeMask;
            if (type == kButtonPush || type == kButtonDefPush) {
                id = static_cast<UINT>(::GetDlgCtrlID(focus));
            }
        }
        HWND button = ::GetDlgItem(m_hWnd, static_cast<int>(id));
        // A disabled target beeps and consumes the key.
        if (button && !::IsWindowEnabled(button)) {
            MessageBeep(0);
            return TRUE;
        }
        SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    return FALSE;
}
