/*
 * Keeps the player's main window handle in an atomic, so any thread can read it, and registers the
 * status-drawing message as one that carries text.
 */
#include "player/player_messages.h"

#include <atomic>

namespace {

std::atomic<HWND> g_mainWindow{nullptr};

} // namespace

void SetPlayerMainWindow(HWND window)
{
    g_mainWindow.store(window);
}

HWND GetPlayerMainWindow()
{
    return g_mainWindow.load();
}

void RegisterPlayerTextMessages()
{
    platform::ui::RegisterTextPayloadMessage(WM_DRAW_STATUS);
}
