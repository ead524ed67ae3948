// CDialog: dialogs built from a template made in code.
//
// A template gives the dialog's client size, caption, styles and its controls (window class, text,
// id, styles, rectangle in client pixels). DoModal creates the dialog and its controls, sends
// WM_INITDIALOG (OnInitDialog), disables the owner and runs a nested loop that keeps dispatching
// every message of the GUI thread (posted and sent ones from workers included) until EndDialog;
// it returns the EndDialog code. Create makes it modeless.
//
// Keys as in a dialog manager: Enter sends IDOK (or the default button's id), Esc sends IDCANCEL,
// unless the focus is in a multi-line edit. OnOK and OnCancel end the dialog (modal) or hide it
// (modeless is left to the class, as EndDialog of a modeless dialog only hides it).
#pragma once

#include "platform/ui/wnd.h"

#include <string>
#include <vector>

namespace platform::ui {

struct DialogItem {
    std::string className; // "BUTTON", "STATIC", "EDIT" ... (registered window classes)
    std::string text;
    UINT id = 0;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    RECT rect{}; // client pixels of the dialog
};

struct DialogTemplate {
    std::string caption;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD exStyle = 0;
    int cx = 200; // client size in pixels
    int cy = 100;
    std::vector<DialogItem> items;
    UINT defaultButton = IDOK;
};

// Registers the template of a dialog resource id, so that CDialog(id) finds it.
void RegisterDialogTemplate(UINT templateId, DialogTemplate dialogTemplate);

} // namespace platform::ui

class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // The template used by DoModal/Create: the one registered for the id, unless set here.
    void SetTemplate(platform::ui::DialogTemplate dialogTemplate);
    platform::ui::DialogTemplate& Template() { return m_template; }

    virtual INT_PTR DoModal();
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                void* context = nullptr) override;
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Data exchange is not used with code-built templates; kept so overrides compile.
    virtual void DoDataExchange(void* dataExchange);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp = 0;
    UINT GetTemplateId() const { return m_templateId; }
    CWnd* m_pParentWnd = nullptr;
    void SetDefID(UINT id) { m_template.defaultButton = id; }
    DWORD GetDefID() const { return m_template.defaultButton; }
    void NextDlgCtrl() const {}
    void GotoDlgCtrl(CWnd* control);

    bool IsModal() const { return m_modal; }

protected:
    // Makes the dialog window and its controls, then sends WM_INITDIALOG.
    BOOL CreateFromTemplate(CWnd* parent, bool modal);

    DECLARE_MESSAGE_MAP()

private:
    UINT m_templateId = 0;
    platform::ui::DialogTemplate m_template;
    bool m_templateSet = false;
    bool m_modal = false;
    bool m_ended = false;
    int m_result = 0;
    void* m_loop = nullptr; // the running QEventLoop
};

// The CDialog helpers of dialog managers.
BOOL EndDialog(HWND dialog, INT_PTR result);
