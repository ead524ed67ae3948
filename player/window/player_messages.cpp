/*
 * Keeps the process-wide main window handle and dialog object, and registers the text-payload
 * messages.
 */
#include "player/window/player_messages.h"

#include <atomic>

namespace {

// Atomic because playback threads read the handle while the GUI thread sets it.
std::atomic<HWND> g_mainWindow{nullptr};
CPlayerDlg* g_mainDialog = nullptr;

} // namespace

void SetPlayerMainWindow(HWND window)
{
    g_mainWindow.store(window);
}

HWND GetPlayerMainWindow()
{
    return g_mainWindow.load();
}

void SetPlayerMainDialog(CPlayerDlg* dialog)
{
    g_mainDialog = dialog;
}

CPlayerDlg* GetPlayerMainDialog()
{
    return g_mainDialog;
}

void RegisterPlayerTextMessages()
{
    platform::ui::RegisterTextPayloadMessage(WM_DRAW_STATUS);
    platform::ui::RegisterTextPayloadMessage(WM_SET_TITLE);
}
