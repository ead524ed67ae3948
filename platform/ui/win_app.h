// CWinApp: the application object, and the filter every input and posted message of the GUI thread
// passes before it is dispatched.
//
// Order for each message: the application's ProcessMessageFilter (where accelerator tables are
// translated, so keys reach the main window even when a control has the focus), then
// PreTranslateMessage from the target window up through its parents (the dialog's key handling is
// there), then the window's procedure.
#pragma once

#include "platform/ui/wnd.h"

#define MSGF_DIALOGBOX 0
#define MSGF_MENU 2

class CWinApp {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Runs the GUI thread's loop until WM_QUIT; returns ExitInstance's result.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL ProcessMessageFilter(int code, LPMSG msg);
    virtual BOOL OnIdle(LONG count);

    // Runs InitInstance, then Run when it returned TRUE; else ExitInstance. The process's start.
    int RunApplication();

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// Message boxes owned by the application's main window; nIDHelp is ignored.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);

namespace platform::ui {

// Runs a message through the application's filter and the windows' PreTranslateMessage chain;
// true when something consumed it.
bool PreTranslateThroughApp(MSG* msg);

} // namespace platform::ui
