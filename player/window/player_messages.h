// The private messages of the player's main window, and the process-wide main window that the
// playback threads tell about every frame they show.
#pragma once

#include "platform/ui/window_api.h"

class CPlayerDlg;

// A shuttle step for the main window. wParam: fast flag; lParam: signed step.
inline constexpr UINT WM_SHUTTLE_STEP = WM_USER + 51;
// A new window title. lParam: the text.
inline constexpr UINT WM_SET_TITLE = WM_USER + 52;
// Show a feed's status line in the main window. lParam: the description text (travels as a copy).
inline constexpr UINT WM_DRAW_STATUS = WM_USER + 53;
// A feed has shown a frame. wParam and lParam 0.
inline constexpr UINT WM_FRAME_SHOWN = WM_USER + 54;
// A shuttle button was pressed.
inline constexpr UINT WM_USER_ACTIVITY = WM_USER + 57;
// A feed's status text needs more lines than its control holds (posted by the control).
inline constexpr UINT WM_STATUS_TEXT_ROOM = WM_APP + 0x160;

// How long a playback thread waits for the main window to take one of its messages.
inline constexpr UINT kFeedSendTimeoutMs = 500;

// The main window's handle, which playback threads send WM_FRAME_SHOWN to: published by the main
// window when it has initialised and withdrawn when it is destroyed (null before and after). Set
// on the GUI thread, read from any thread.
void SetPlayerMainWindow(HWND window);
HWND GetPlayerMainWindow();

// The main window object: set by the application just before the window runs, cleared when the
// object goes. GUI thread only.
void SetPlayerMainDialog(CPlayerDlg* dialog);
CPlayerDlg* GetPlayerMainDialog();

// Declares the messages whose lParam is a text (WM_DRAW_STATUS, WM_SET_TITLE): across threads they travel as
// a copy, so a message the sender gave up on can never be read after the sender changed or freed its text.
// Idempotent.
void RegisterPlayerTextMessages();
