/*
 * Starts the player: InitInstance prepares decoding, still writers, text messages and the shared
 * accelerator table, then installs the FFmpeg libraries. On success it runs the main dialog
 * modally as the main window; on failure it shows a warning. ProcessMessageFilter lets the
 * accelerators act on the main window before the default filtering.
 */
#include "player/player_app.h"

#include "core/mem_allocate_failed_stamp.h"
#include "decode/decoder_classes.h"
#include "decode/ffmpeg_install.h"
#include "player/main_window_commands.h"
#include "player/player_dlg.h"
#include "player/player_messages.h"
#include "player/player_resources.h"
#include "player/still_image.h"

namespace {

// Made once by InitInstance, read by ProcessMessageFilter and GetPlayerAccelerators, and destroyed
// by the application's destructor.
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
    if (!g_accelerators) {
        g_accelerators = CreateMainWindowAccelerators();
    }
    if (InstallFFmpegLibraries(installer)) {
        {
            CPlayerDlg dialog(nullptr);
            SetPlayerMainDialog(&dialog);
            dialog.SetCommandLine(m_commandLine);
            dialog.EnableStartupOpening(true);
            // A screenshot run always plays at start, even without the play option.
            dialog.SetPlayAtStart(m_playAtStart || !m_screenshotPath.empty());
            if (!m_statusFile.empty()) {
                dialog.SetStatusFile(m_statusFile);
            }
            if (!m_screenshotPath.empty()) {
                dialog.SetDemonstration(m_screenshotPath, m_demoPlayMs);
            }
            m_pMainWnd = &dialog;
            dialog.DoModal();
            // Cleared before the dialog object goes out of scope, so MFC never sees a destroyed
            // main window.
            m_pMainWnd = nullptr;
            m_ranMainWindow = true;
        }
        SetPlayerMainDialog(nullptr);
    } else {
        MessageBoxA(nullptr, kFFmpegInstallFailedText, kFFmpegInstallFailedCaption, MB_ICONWARNING | MB_OK);
    }
    // Scheduled whether the installation succeeded or failed.
    installer.ScheduleRemoval();
    // Returning FALSE ends the application once the dialog has closed, instead of entering MFC's
    // message loop.
    return FALSE;
}

BOOL CPlayerApp::ProcessMessageFilter(int code, LPMSG msg)
{
    HWND main = GetPlayerMainWindow();
    // TRUE means the key became a command and the message is consumed; without a main window or
    // table, the default filter runs.
    if (main && g_accelerators && TranslateAcceleratorA(main, g_accelerators, msg)) {
        return TRUE;
    }
    return CWinApp::ProcessMessageFilter(code, msg);
}
