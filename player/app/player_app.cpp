#include "player/app/player_app.h"

#include "core/mem_allocate_failed_stamp.h"
#include "decode/decoder_classes.h"
#include "decode/ffmpeg_install.h"
#include "player/export/still_image.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"

namespace {

HACCEL g_accelerators = nullptr;

} // namespace

HACCEL GetPlayerAccelerators()
{
    return g_accelerators;
}

CPlayerApp::CPlayerApp() : CWinApp("Reelo Player") {}

CPlayerApp::~CPlayerApp()
{
    if (g_accelerators) {
        DestroyAcceleratorTable(g_accelerators);
        g_accelerators = nullptr;
    }
}

BOOL CPlayerApp::InitInstance()
{
    InstallMemAllocateFailedStamp();
    InitializeVideoDecoding();
    // Stills are written by the frame decoder through the player's BMP and JPEG writers.
    InstallStillWriters();
    RegisterPlayerTextMessages();
    CFFmpegInstaller installer;
    LoadPlayerAccelerators();
    if (InstallFFmpegLibraries(installer)) {
        {
            CPlayerDlg dialog(nullptr);
            SetPlayerMainDialog(&dialog);
            dialog.SetCommandLine(m_commandLine);
            dialog.EnableStartupOpening(true);
            dialog.SetPlayAtStart(m_playAtStart || !m_screenshotPath.empty());
            if (!m_statusFile.empty()) {
                dialog.SetStatusFile(m_statusFile);
            }
            if (!m_screenshotPath.empty()) {
                dialog.SetDemonstration(m_screenshotPath, m_demoPlayMs);
            }
            m_pMainWnd = &dialog;
            dialog.DoModal();
            m_pMainWnd = nullptr;
            m_ranMainWindow = true;
        }
        SetPlayerMainDialog(nullptr);
    } else {
        MessageBoxA(nullptr, kFFmpegInstallFailedText, kFFmpegInstallFailedCaption, MB_ICONWARNING | MB_OK);
    }
    installer.ScheduleRemoval();
    return FALSE;
}

HACCEL LoadPlayerAccelerators()
{
    if (!g_accelerators) {
        g_accelerators = CreateMainWindowAccelerators();
    }
    return g_accelerators;
}

bool IsMainWindowMessage(HWND main, HWND controlBar, const MSG* msg)
{
    if (!main || !msg || !msg->hwnd) {
        return false;
    }
    const auto within = [msg](HWND window) {
        return window && (msg->hwnd == window || IsChild(window, msg->hwnd));
    };
    return within(main) || within(controlBar);
}

// The filter sees every message of the GUI thread, those of a modal dialog's loop and of other
// top-level windows too: the main window's keys are translated only for the main window, its
// controls and its full-screen control bar, so that a key typed in a dialog (Ctrl+X in an edit, End
// in a list) stays there.
BOOL CPlayerApp::ProcessMessageFilter(int code, LPMSG msg)
{
    HWND main = GetPlayerMainWindow();
    CPlayerDlg* dialog = GetPlayerMainDialog();
    CControlBarDlg* bar = dialog && dialog->GetSafeHwnd() == main ? dialog->GetControlBar() : nullptr;
    if (g_accelerators && IsMainWindowMessage(main, bar ? bar->GetSafeHwnd() : nullptr, msg) &&
        TranslateAcceleratorA(main, g_accelerators, msg)) {
        return TRUE;
    }
    return CWinApp::ProcessMessageFilter(code, msg);
}
