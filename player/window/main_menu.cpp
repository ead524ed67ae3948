/*
 * Builds the player's menu bar in English and then localises it. BuildMainMenu creates the popups
 * in a fixed top-level order. TranslateMenu swaps in language texts with their shortcut suffixes
 * and sets the initial checks. BuildMaxFullFPSMenu adds a further popup to the FPS menu. Sync
 * items are enabled from a SyncMenuState worked out from each feed's sync flag.
 * GreyUnbuiltMenuCommands walks the whole tree and greys every command IsBuiltMenuCommand does not
 * accept.
 */
#include "player/window/main_menu.h"

#include "core/language_texts.h"
#include "player/window/player_resources.h"

#include <cstdio>
#include <string>

namespace {

// An id of 0 marks a separator, and its text is ignored.
HMENU Popup(std::initializer_list<std::pair<UINT, const char*>> items)
{
    HMENU popup = CreatePopupMenu();
    for (const auto& [id, text] : items) {
        if (id == 0) {
            AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuA(popup, MF_STRING, id, text);
        }
    }
    return popup;
}

void AppendPopup(HMENU menu, HMENU popup, const char* text)
{
    // The popup handle goes in as the item id; once attached, the popup is destroyed with the menu
    // that holds it.
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
}

std::string Text(TextId id)
{
    return std::string(static_cast<LPCSTR>(LoadLangStringDefault(id)));
}

void SetItemText(HMENU menu, UINT command, const std::string& text)
{
    // MF_BYCOMMAND also searches submenus, and -1 means the command is not in the menu, so unknown
    // commands are skipped. Check and grey bits are carried over because ModifyMenu would
    // otherwise clear them.
    const UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1)) {
        return;
    }
    ModifyMenuA(menu, command, MF_BYCOMMAND | MF_STRING | (state & (MF_CHECKED | MF_GRAYED | MF_DISABLED)),
                command, text.c_str());
}

void SetTopText(HMENU menu, UINT position, const std::string& text)
{
    HMENU popup = GetSubMenu(menu, static_cast<int>(position));
    // Passing the existing submenu back with MF_POPUP keeps it attached while only the title
    // changes.
    ModifyMenuA(menu, position, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str());
}

} // namespace

HMENU BuildMainMenu()
{
    // Top-level popups are appended as File, Video, FPS, 360, Channel, Audio, Data, Sync, Help.
    // TranslateMenu, BuildMaxFullFPSMenu and EnableTopMenu reach them by position through kMenu
    // constants, which must follow this order.
    HMENU menu = CreateMenu();
    AppendPopup(menu,
                Popup({{ID_FILE_OPEN, "&Open File..."},
                       {ID_FILE_OPEN_FOLDER, "Open &Folder..."},
                       {ID_FILE_ADD, "&Add File..."},
                       {ID_FILE_ADD_FOLDER, "Add Fol&der..."},
                       {ID_FILE_CLOSE, "&Close File"},
                       {ID_FILE_CLOSE_ALL, "Close A&ll Files"},
                       {0, nullptr},
                       {ID_FILE_EXIT, "E&xit"}}),
                "&File");

    // The numeric ids here are the same numbers TranslateMenu uses to retitle these items.
    HMENU video = Popup({{1016, "Rewind to Begin"},
                         {ID_REWIND_FRAME, "Rewind Frame"},
                         {1000, "Start"},
                         {1020, "Stop"},
                         {ID_FORWARD_FRAME, "Forward Frame"},
                         {1017, "Forward to End"},
                         {1019, "Markers"}});
    AppendPopup(video,
                Popup({{ID_EXPORT_BMP_FULL, "BMP Full Image"},
                       {ID_EXPORT_BMP_CURRENT, "BMP Current Image"},
                       {ID_EXPORT_JPG_FULL, "JPG Full Image"},
                       {ID_EXPORT_JPG_CURRENT, "JPG Current Image"},
                       {ID_EXPORT_AVI, "AVI"},
                       {ID_EXPORT_AUDIO, "Audio"},
                       {ID_EXPORT_AUTHENTIC, "Authentic Video"},
                       {ID_EXPORT_FILE_STREAM, "File Stream"}}),
                "Export");
    AppendMenuA(video, MF_STRING, 1018, "Authenticate Video");
    AppendMenuA(video, MF_STRING, 1025, "Print");
    AppendMenuA(video, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(video, MF_STRING, ID_VISUAL_TRACKING_SETTINGS, "Visual Tracking Settings");
    AppendMenuA(video, MF_STRING, ID_VISUAL_TRACKING, "Visual Tracking");
    AppendMenuA(video, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(video, MF_STRING, ID_REALTIME_AUTH, "Real-Time Authentication");
    AppendMenuA(video, MF_STRING, ID_USE_VGA_ACCELERATION, "Use VGA Hardware Acceleration");
    AppendPopup(video,
                Popup({{ID_FIELD_FULL, "Full Field"}, {ID_FIELD_A, "A Field"}, {ID_FIELD_B, "B Field"}}),
                "Field");
    AppendPopup(menu, video, "&Video");

    // The trailing separator sets off the popup that BuildMaxFullFPSMenu appends to this menu.
    AppendPopup(menu,
                Popup({{ID_FPS_RECORDING, "Play at Recording FPS"},
                       {ID_FPS_USER, "Play at User Assigned FPS"},
                       {0, nullptr}}),
                "FPS");
    AppendPopup(menu,
                Popup({{ID_360_PANORAMA, "Panorama View"},
                       {ID_360_SOURCE_ROTATE, "Source Video Only (Rotate Enabled)"},
                       {ID_360_SOURCE_NO_ROTATE, "Source Video Only (Rotate Disabled)"},
                       {ID_360_VIEW_AND_SOURCE, "360 View and Source Video"}}),
                "360 Dewarping");
    AppendPopup(menu,
                Popup({{1027, "Channel 1"},
                       {1028, "Channel 2"},
                       {1029, "Channel 3"},
                       {1030, "Channel 4"},
                       {1031, "Channel All"}}),
                "Channel");

    HMENU audio =
        Popup({{ID_AUDIO_SILENT, "Silent"}, {ID_AUDIO_ALIGNMENT, "Manual Alignment"}, {0, nullptr}});
    for (UINT i = 0; i < 16; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Channel %u", i + 1);
        // Audio channels 1..16 take consecutive ids from ID_AUDIO_CHANNEL_1; the 32-byte buffer
        // fits "Channel 16".
        AppendMenuA(audio, MF_STRING, ID_AUDIO_CHANNEL_1 + i, text);
    }
    AppendPopup(menu, audio, "Audio");

    HMENU data = Popup({{ID_DATA_POS_SEARCH, "POS/ATM Search"}, {ID_TOGGLE_OSD, "Toggle On-Screen Display"}});
    // The Columns popup is created empty here; IsBuiltMenuCommand accepts ids from ID_COLUMN_FIRST
    // to ID_COLUMN_FIRST + 1000 for it.
    AppendPopup(data, CreatePopupMenu(), "Columns");
    AppendPopup(data,
                Popup({{ID_DWELL_FIRST, "2"},
                       {ID_DWELL_FIRST + 1, "5"},
                       {ID_DWELL_FIRST + 2, "10"},
                       {ID_DWELL_FIRST + 3, "20"},
                       {ID_DWELL_INFINITE, "Infinite"}}),
                "Dwell Time");
    AppendPopup(data,
                Popup({{ID_FONT_SIZE_FIRST, "Smallest"},
                       {ID_FONT_SIZE_FIRST + 1, "Smaller"},
                       {ID_FONT_SIZE_FIRST + 2, "Medium"},
                       {ID_FONT_SIZE_FIRST + 3, "Larger"},
                       {ID_FONT_SIZE_FIRST + 4, "Largest"}}),
                "Font Size");
    AppendPopup(data,
                Popup({{ID_LINES_FIRST, "1"},
                       {ID_LINES_FIRST + 1, "8"},
                       {ID_LINES_FIRST + 2, "15"},
                       {ID_LINES_FIRST + 3, "25"},
                       {ID_LINES_FIRST + 4, "50"}}),
                "Number of Lines");
    AppendMenuA(data, MF_STRING, ID_DATA_POS_EXPORT, "Export...");
    AppendPopup(menu, data, "Data");

    AppendPopup(menu,
                Popup({{ID_DEFAULT_SYNC, "Default Synchronized Playback"},
                       {0, nullptr},
                       {ID_UNSYNC_PLAYBACK, "Unsync Playback"},
                       {ID_UNSYNC_ALL, "Unsync All"},
                       {0, nullptr},
                       {ID_SYNC_THIS_PLAYBACK, "Sync this Playback"},
                       {ID_SYNC_AND_SET_TIMESTAMP, "Sync and Set Timestamp"},
                       {ID_SYNC_ALL, "Sync All"}}),
                "Sync");
    AppendPopup(menu, Popup({{ID_HELP_ABOUT, "About"}}), "Help");
    return menu;
}

void TranslateMenu(HMENU menu)
{
    SetTopText(menu, kMenuFile, Text(TextId::MenuFile));
    SetTopText(menu, kMenuVideo, Text(TextId::MenuVideo));
    SetTopText(menu, kMenuFps, Text(TextId::MenuFpsTop));
    SetTopText(menu, kMenu360, Text(TextId::Menu360Dewarping));
    SetTopText(menu, kMenuChannel, Text(TextId::MenuChannel));
    SetTopText(menu, kMenuAudio, Text(TextId::MenuAudio));
    SetTopText(menu, kMenuData, Text(TextId::MenuData));
    SetTopText(menu, kMenuSync, Text(TextId::MenuSync));
    SetTopText(menu, kMenuHelp, Text(TextId::MenuHelp));

    // Each item's text is the language text plus a suffix; after a tab the suffix is shown
    // right-aligned as the shortcut. The two Source Video Only items share one text and differ
    // only by suffix.
    const struct {
        UINT command;
        TextId text;
        const char* suffix;
    } items[] = {
        {ID_FILE_OPEN, TextId::MenuOpenFile, "...\tCtrl+O"},
        {ID_FILE_OPEN_FOLDER, TextId::MenuOpenFolder, "...\tCtrl+L"},
        {ID_FILE_ADD, TextId::MenuAddFile, "...\tCtrl+Shift+O"},
        {ID_FILE_ADD_FOLDER, TextId::MenuAddFolder, "...\tCtrl+Shift+L"},
        {ID_FILE_CLOSE, TextId::MenuCloseFile, "\tCtrl+W"},
        {ID_FILE_CLOSE_ALL, TextId::MenuCloseAllFiles, "\tCtrl+Shift+W"},
        {ID_FILE_EXIT, TextId::MenuExit, "\tCtrl+X"},
        {1000, TextId::MenuStart, "\tCtrl+P"},
        {1020, TextId::MenuStop, "\tCtrl+S"},
        {1016, TextId::MenuRewindToBegin, "\tHome"},
        {1017, TextId::MenuForwardToEnd, "\tEnd"},
        {1025, TextId::PrintCaption, ""},
        {1018, TextId::AuthenticateVideo, "\tCtrl+A"},
        {ID_REALTIME_AUTH, TextId::MenuRealTimeAuthentication, ""},
        {ID_TOGGLE_OSD, TextId::MenuToggleOsd, ""},
        {ID_DATA_POS_SEARCH, TextId::MenuPosSearch, ""},
        {ID_VISUAL_TRACKING, TextId::MenuVisualTracking, "\tCtrl+T"},
        {ID_VISUAL_TRACKING_SETTINGS, TextId::VisualTrackingSettings, ""},
        {ID_USE_VGA_ACCELERATION, TextId::MenuUseVgaAcceleration, ""},
        {ID_FPS_RECORDING, TextId::MenuPlayAtRecordingFps, ""},
        {ID_FPS_USER, TextId::MenuPlayAtUserFps, ""},
        {ID_360_PANORAMA, TextId::MenuPanoramaView, ""},
        {ID_360_SOURCE_ROTATE, TextId::MenuSourceVideoOnly, "(Rotate Enabled)"},
        {ID_360_SOURCE_NO_ROTATE, TextId::MenuSourceVideoOnly, "(Rotate Disabled)"},
        {ID_360_VIEW_AND_SOURCE, TextId::Menu360AndSource, ""},
        {ID_HELP_ABOUT, TextId::About, ""},
        {1027, TextId::MenuChannel, " 1 \tCtrl+1"},
        {1028, TextId::MenuChannel, " 2 \tCtrl+2"},
        {1029, TextId::MenuChannel, " 3 \tCtrl+3"},
        {1030, TextId::MenuChannel, " 4 \tCtrl+4"},
        {1031, TextId::MenuChannel, " All \tCtrl+5"},
        {ID_FIELD_FULL, TextId::MenuFullField, " \tCtrl+Shift+F"},
        {ID_FIELD_A, TextId::MenuAField, " \tCtrl+Shift+1"},
        {ID_FIELD_B, TextId::MenuBField, " \tCtrl+Shift+2"},
        {ID_EXPORT_BMP_FULL, TextId::MenuBmpFullImage, ""},
        {ID_EXPORT_BMP_CURRENT, TextId::MenuBmpCurrentImage, ""},
        {ID_EXPORT_JPG_FULL, TextId::MenuJpgFullImage, ""},
        {ID_EXPORT_JPG_CURRENT, TextId::MenuJpgCurrentImage, ""},
        {ID_EXPORT_AUDIO, TextId::MenuAudio, ""},
        {ID_EXPORT_AUTHENTIC, TextId::MenuAuthenticVideo, ""},
        {ID_EXPORT_FILE_STREAM, TextId::MenuFileStream, ""},
        {ID_DWELL_INFINITE, TextId::MenuInfinite, ""},
        {ID_DEFAULT_SYNC, TextId::MenuDefaultSynchronizedPlayback, ""},
        {ID_UNSYNC_PLAYBACK, TextId::MenuUnsyncPlayback, ""},
        {ID_UNSYNC_ALL, TextId::MenuUnsyncAll, ""},
        {ID_SYNC_THIS_PLAYBACK, TextId::MenuSyncThisPlayback, ""},
        {ID_SYNC_AND_SET_TIMESTAMP, TextId::MenuSyncAndSetTimestamp, ""},
        {ID_SYNC_ALL, TextId::MenuSyncAllAndSetTimestamp, ""},
    };
    // Commands absent from the menu are skipped by SetItemText. Items not listed here, such as AVI
    // export, the audio channels and the numeric dwell and line choices, keep their English text.
    for (const auto& item : items) {
        SetItemText(menu, item.command, Text(item.text) + item.suffix);
    }
    // The frame steps name their keys through language texts instead of fixed suffixes.
    SetItemText(menu, ID_REWIND_FRAME, Text(TextId::MenuRewindFrame) + "\t" + Text(TextId::KeyLeft));
    SetItemText(menu, ID_FORWARD_FRAME, Text(TextId::MenuForwardFrame) + "\t" + Text(TextId::KeyRight));
    // These five items start checked; renaming first is harmless, since SetItemText would keep the
    // check anyway.
    for (UINT checked :
         {ID_REALTIME_AUTH, ID_USE_VGA_ACCELERATION, ID_FIELD_FULL, ID_TOGGLE_OSD, ID_360_SOURCE_NO_ROTATE}) {
        CheckMenuItem(menu, checked, MF_BYCOMMAND | MF_CHECKED);
    }
}

void BuildMaxFullFPSMenu(HMENU menu)
{
    HMENU popup = CreatePopupMenu();
    // Adds 16 items labelled 1 to 16 at consecutive ids from ID_MAX_FULL_FPS_FIRST, the same 16
    // IsBuiltMenuCommand accepts. The popup's title comes from the language texts, and the popup
    // is appended to the FPS menu.
    for (UINT i = 1; i <= 16; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%u", i);
        AppendMenuA(popup, MF_STRING, ID_MAX_FULL_FPS_FIRST + i - 1, text);
    }
    AppendPopup(GetSubMenu(menu, kMenuFps), popup, Text(TextId::MenuMaxFullFpsChannels).c_str());
}

SyncMenuState ComputeSyncMenuState(const std::vector<bool>& synchronized, int current, bool currentAlone)
{
    SyncMenuState state;
    const int count = static_cast<int>(synchronized.size());
    // With no feeds, a current feed that plays alone, or an out-of-range current, the state stays
    // as constructed.
    if (count == 0 || currentAlone || current < 0 || current >= count) {
        return state;
    }
    const bool c = synchronized[static_cast<size_t>(current)];
    int n = 0;
    bool othersAll = true;
    for (int i = 0; i < count; ++i) {
        if (synchronized[static_cast<size_t>(i)]) {
            ++n;
        } else if (i != current) {
            othersAll = false;
        }
    }
    // a: some feed is synced; l: all are synced; r: all feeds but the unsynced current are synced.
    // Example: flags {true, false, true} with current 1 give c false, n 2 and r true. This enables
    // Unsync All, Sync This and Sync and Set Timestamp, while Sync All stays off because syncing
    // this one already syncs all.
    const bool a = n > 0;
    const bool l = n == count;
    const bool r = !c && othersAll;
    state.unsyncPlayback = c;
    state.unsyncAll = !(!a || (c && n == 1));
    state.syncThis = !c;
    state.syncAll = !(l || r);
    state.syncAndSetTimestamp = !(c || !a);
    state.syncButton = true;
    return state;
}

void ApplySyncMenuState(HMENU menu, const SyncMenuState& state)
{
    const auto set = [menu](UINT command, bool on) {
        // MF_DISABLED without MF_GRAYED blocks the item without drawing it grey; syncButton and
        // Default Sync are not touched here.
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_DISABLED));
    };
    set(ID_UNSYNC_PLAYBACK, state.unsyncPlayback);
    set(ID_UNSYNC_ALL, state.unsyncAll);
    set(ID_SYNC_THIS_PLAYBACK, state.syncThis);
    set(ID_SYNC_ALL, state.syncAll);
    set(ID_SYNC_AND_SET_TIMESTAMP, state.syncAndSetTimestamp);
}

void EnableTopMenu(HMENU menu, UINT position, bool enable)
{
    // Acts on a whole top-level popup by position, greying its title when disabled.
    EnableMenuItem(menu, position, MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
}

bool IsBuiltMenuCommand(UINT command)
{
    // Commands accepted here are left alone by GreyUnbuiltMenuCommands; any other command id found
    // in the menu is greyed.
    switch (command) {
    case ID_FILE_OPEN:
    case ID_FILE_OPEN_FOLDER:
    case ID_FILE_ADD:
    case ID_FILE_ADD_FOLDER:
    case ID_FILE_CLOSE:
    case ID_FILE_CLOSE_ALL:
    case ID_FILE_EXIT:
    case ID_HELP_ABOUT:
    case IDC_START:
    case IDC_STOP:
    case IDC_REWIND_FIRST:
    case IDC_FORWARD_END:
    case ID_REWIND_FRAME:
    case ID_FORWARD_FRAME:
    case IDC_MARKERS:
    case ID_SYNC_ALL:
    case ID_UNSYNC_ALL:
    case ID_SYNC_AND_SET_TIMESTAMP:
    case ID_UNSYNC_PLAYBACK:
    case ID_SYNC_THIS_PLAYBACK:
    case ID_FIELD_FULL:
    case ID_FIELD_A:
    case ID_FIELD_B:
    case ID_360_PANORAMA:
    case ID_360_SOURCE_ROTATE:
    case ID_360_SOURCE_NO_ROTATE:
    case ID_360_VIEW_AND_SOURCE:
    case ID_EXPORT_BMP_FULL:
    case ID_EXPORT_BMP_CURRENT:
    case ID_EXPORT_JPG_FULL:
    case ID_EXPORT_JPG_CURRENT:
    case ID_EXPORT_AVI:
    case ID_EXPORT_AUTHENTIC:
    case ID_EXPORT_FILE_STREAM:
    case ID_EXPORT_AUDIO:
    case IDC_AUTHENTICATE:
    case IDC_PRINT:
    case ID_DEFAULT_SYNC:
    case ID_FPS_RECORDING:
    case ID_FPS_USER:
    case ID_REALTIME_AUTH:
    case ID_USE_VGA_ACCELERATION:
    case ID_VISUAL_TRACKING:
    case ID_VISUAL_TRACKING_SETTINGS:
    case ID_TOGGLE_OSD:
    case ID_DATA_POS_EXPORT:
    case ID_AUDIO_ALIGNMENT:
    case ID_DATA_POS_SEARCH:
        return true;
    default:
        // Ranges cover the channel buttons, the 16 max-full-FPS items, Silent up to the sixteenth
        // audio channel, the line-count through infinite-dwell ids, and the column ids.
        return (command >= kChannelButtonIds.front() && command <= kChannelButtonIds.back()) ||
               (command >= ID_MAX_FULL_FPS_FIRST && command < ID_MAX_FULL_FPS_FIRST + 16) ||
               (command >= ID_AUDIO_SILENT && command < ID_AUDIO_CHANNEL_1 + 16) ||
               (command >= ID_LINES_FIRST && command <= ID_DWELL_INFINITE) ||
               (command >= ID_COLUMN_FIRST && command <= ID_COLUMN_FIRST + 1000);
    }
}

void GreyUnbuiltMenuCommands(HMENU menu)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        // Popups are searched recursively, so commands at any depth are checked.
        if (HMENU popup = GetSubMenu(menu, i)) {
            GreyUnbuiltMenuCommands(popup);
            continue;
        }
        const UINT command = GetMenuItemID(menu, i);
        // Separators (id 0) and entries reporting -1 are skipped; greying is by position within
        // the popup being walked.
        if (command != 0 && command != static_cast<UINT>(-1) && !IsBuiltMenuCommand(command)) {
            EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
        }
    }
}
