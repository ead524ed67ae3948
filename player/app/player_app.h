// CPlayerApp: the player's application object. It prepares the process (heap failure stamp, video
// decoding, the FFmpeg libraries, the text-carrying messages), runs the main window as a modal
// dialog on the command line's paths, and removes the FFmpeg libraries again when the window has
// closed. Its message filter translates the main window's accelerator keys.
#pragma once

#include "platform/ui/win_app.h"

#include <string>

class CPlayerApp : public CWinApp {
public:
    CPlayerApp();
    ~CPlayerApp() override;

    // The command line the main window opens (see FormCommandLine).
    void SetCommandLine(const std::string& line) { m_commandLine = line; }
    // Screenshot run: the window plays, saves its picture to path after playMs of playing and closes.
    void SetDemonstration(const std::string& path, DWORD playMs)
    {
        m_screenshotPath = path;
        m_demoPlayMs = playMs;
    }

    // Runs the whole application; always FALSE (no loop of the application's own afterwards).
    BOOL InitInstance() override;
    BOOL ProcessMessageFilter(int code, LPMSG msg) override;
    // The feeds opened at start-up play at once.
    void SetPlayAtStart(bool play) { m_playAtStart = play; }
    // Status lines written to this file while the window runs (see CPlayerDlg::SetStatusFile).
    void SetStatusFile(const std::string& path) { m_statusFile = path; }
    // Whether start-up reached the main window and it ran.
    bool RanMainWindow() const { return m_ranMainWindow; }

private:
    std::string m_commandLine;
    std::string m_screenshotPath;
    std::string m_statusFile;
    bool m_playAtStart = false;
    DWORD m_demoPlayMs = 0;
    bool m_ranMainWindow = false;
};

// The accelerator table of the main window (its keys are the menu's shortcuts); null before
// LoadPlayerAccelerators.
HACCEL GetPlayerAccelerators();
// Makes the table once (start-up does; so may a test that drives the window through its keys).
HACCEL LoadPlayerAccelerators();
// Whether a message goes to the main window, one of its controls or its full-screen control bar
// (null when none): the messages whose keys the application's filter translates into the main
// window's commands.
bool IsMainWindowMessage(HWND main, HWND controlBar, const MSG* msg);
