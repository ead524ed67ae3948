/*
 * Builds the export and sync popups as item lists, turns any list into a popup menu, and maps the
 * Data menu's numbered commands back to their values. The item lists and BuildPopupMenu work as a
 * pair: a zero command becomes a separator, and a non-empty fixed text replaces the language text.
 */
#include "player/window/player_popups.h"

#include "footage/readers/footage_file_type.h"
#include "player/window/player_resources.h"

#include <array>
#include <string>

namespace {

// The values of the Data menu's three popups, in menu order.
constexpr std::array<LONG, 5> kDwellValues = {2000, 5000, 10000, 20000, 2147483647};
constexpr std::array<LONG, 5> kLineCounts = {1, 8, 15, 25, 50};
constexpr std::array<LONG, 5> kFontSizes = {6, 8, 10, 12, 14};

// Maps a command from first to first + 4 onto the value at its offset, so first + 2 gives the
// third entry (for kLineCounts, 15). A command outside that range gives no value.
std::optional<LONG> ValueOf(UINT command, UINT first, const std::array<LONG, 5>& values)
{
    if (command < first || command >= first + values.size()) {
        return std::nullopt;
    }
    return values[command - first];
}

} // namespace

std::vector<PopupItem> MakeExportPopupItems(int fileType, bool authenticEnabled, LONG audioChannel)
{
    // A program-stream file greys both AVI export and file-stream export. Audio export needs a
    // type with audio and a non-negative channel.
    const bool programStream = FileTypeIsQjx(fileType) != FALSE;
    const bool audio = FileTypeHasAudio(fileType) && audioChannel >= 0;
    return {
        {ID_EXPORT_BMP_FULL, TextId::MenuBmpFullImage, {}, false},
        {ID_EXPORT_BMP_CURRENT, TextId::MenuBmpCurrentImage, {}, false},
        {ID_EXPORT_JPG_FULL, TextId::MenuJpgFullImage, {}, false},
        {ID_EXPORT_JPG_CURRENT, TextId::MenuJpgCurrentImage, {}, false},
        {0, TextId::Ok, {}, false},
        {ID_EXPORT_AVI, TextId::Ok, "AVI", programStream},
        {ID_EXPORT_AUTHENTIC, TextId::MenuAuthenticVideo, {}, !authenticEnabled},
        {ID_EXPORT_FILE_STREAM, TextId::MenuFileStream, {}, programStream},
        {ID_EXPORT_AUDIO, TextId::MenuAudio, {}, !audio},
    };
}

std::vector<PopupItem> MakeSyncPopupItems(const SyncMenuState& state)
{
    // Each item is greyed when its state flag is false.
    return {
        {ID_UNSYNC_PLAYBACK, TextId::MenuUnsyncPlayback, {}, !state.unsyncPlayback},
        {ID_UNSYNC_ALL, TextId::PopupUnsyncAllPlaybacks, {}, !state.unsyncAll},
        {0, TextId::Ok, {}, false},
        {ID_SYNC_THIS_PLAYBACK, TextId::MenuSyncThisPlayback, {}, !state.syncThis},
        {ID_SYNC_AND_SET_TIMESTAMP, TextId::PopupSyncThisAndSetTimestamp, {}, !state.syncAndSetTimestamp},
        {ID_SYNC_ALL, TextId::MenuSyncAllAndSetTimestamp, {}, !state.syncAll},
    };
}

HMENU BuildPopupMenu(const std::vector<PopupItem>& items)
{
    // The caller owns the returned menu and destroys it after use.
    HMENU popup = CreatePopupMenu();
    for (const PopupItem& item : items) {
        if (item.command == 0) {
            AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        // The text is held in a string so that the pointer passed to AppendMenuA stays valid for
        // the call.
        const std::string text = item.fixedText.empty()
                                     ? std::string(static_cast<LPCSTR>(LoadLangStringDefault(item.text)))
                                     : std::string(item.fixedText);
        AppendMenuA(popup, MF_STRING | (item.greyed ? MF_GRAYED : 0), item.command, text.c_str());
    }
    return popup;
}

std::optional<LONG> DwellForMenuId(UINT command)
{
    return ValueOf(command, ID_DWELL_FIRST, kDwellValues);
}

std::optional<LONG> LineCountForMenuId(UINT command)
{
    return ValueOf(command, ID_LINES_FIRST, kLineCounts);
}

std::optional<LONG> FontSizeForMenuId(UINT command)
{
    return ValueOf(command, ID_FONT_SIZE_FIRST, kFontSizes);
}
