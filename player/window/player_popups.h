// The main window's run-time popups (the Export button's and the sync button's) and the values of the
// Data menu's on-screen text commands: rules that need no window.
#pragma once

#include "core/language_texts.h"
#include "player/window/main_menu.h"

#include <optional>
#include <string_view>
#include <vector>

// One item of a run-time popup; a separator has command 0.
struct PopupItem {
    UINT command = 0;
    TextId text = TextId::Ok;
    std::string_view fixedText; // when not empty: a text the language module does not carry
    bool greyed = false;
    bool operator==(const PopupItem&) const = default;
};

// The Export button's popup: the four stills, a separator, then AVI and File Stream (greyed for the
// program-stream types), Authentic Video (greyed when the main menu greys it) and Audio (greyed
// unless the type carries audio and an audio channel is chosen; -1 is silent).
std::vector<PopupItem> MakeExportPopupItems(int fileType, bool authenticEnabled, LONG audioChannel);

// The sync button's popup, each command enabled as the Sync menu enables it.
std::vector<PopupItem> MakeSyncPopupItems(const SyncMenuState& state);

// Builds a popup menu of the items with their translated texts. The caller destroys it.
HMENU BuildPopupMenu(const std::vector<PopupItem>& items);

// The Data menu: the dwell time (ms), line count and font size of a menu command of its three
// popups; empty for any other command.
std::optional<LONG> DwellForMenuId(UINT command);
std::optional<LONG> LineCountForMenuId(UINT command);
std::optional<LONG> FontSizeForMenuId(UINT command);
