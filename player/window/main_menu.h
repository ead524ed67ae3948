// Menu 132 of the main window: its structure, its translated texts, the "Max Full FPS Channels"
// popup, and the enable rules that do not need a window.
//
// TranslateMenu and BuildMaxFullFPSMenu are the main window's start-up steps of the same names;
// they work on the menu handle alone, so that the texts and the popup are checked without a window.
#pragma once

#include "platform/ui/menu.h"

#include <vector>

// Builds the menu with the texts it carries before translation. The caller owns it.
HMENU BuildMainMenu();
// Sets the translated texts (language module text with its suffix) and the initial check marks.
void TranslateMenu(HMENU menu);
// Appends "Max Full FPS Channels" ("1".."16") to the FPS menu.
void BuildMaxFullFPSMenu(HMENU menu);

// The Sync menu for the feeds' synchronisation states.
struct SyncMenuState {
    bool unsyncPlayback = false;
    bool unsyncAll = false;
    bool syncThis = false;
    bool syncAll = false;
    bool syncAndSetTimestamp = false;
    bool syncButton = false;
    bool operator==(const SyncMenuState&) const = default;
};
// synchronized: one flag per open feed, in slot order; current: the current slot.
SyncMenuState ComputeSyncMenuState(const std::vector<bool>& synchronized, int current, bool currentAlone);
// Applies the five commands (disabled without greying, as the rules say).
void ApplySyncMenuState(HMENU menu, const SyncMenuState& state);

// The commands this window carries out today; every other command of the menu is shown greyed
// (after the rules above have run) until the window carries it out.
bool IsBuiltMenuCommand(UINT command);
void GreyUnbuiltMenuCommands(HMENU menu);

// Greys or enables a top-level menu.
void EnableTopMenu(HMENU menu, UINT position, bool enable);
