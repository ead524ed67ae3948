/*
 * Turns the current feed's state into plain structs that say which menu items are checked, enabled
 * or greyed, so the window only applies the result. No function here touches a menu or a window.
 * Each Compute function starts from its struct's default values and returns early when there is no
 * ready feed, so an early return means "leave the menu alone" (apply false) or "grey the feed
 * menus" (feedMenus false). File-type questions go to the footage type helpers, and the sync icon
 * ids come from the icon header.
 */
#include "player/window/main_menu_rules.h"

#include "footage/readers/footage_file_type.h"
#include "player/window/main_window_icons.h"
#include "player/window/player_resources.h"

FieldMenuState ComputeFieldMenuState(bool readyFeed, bool interlaced, int fieldMode)
{
    FieldMenuState state;
    // Either condition returns the defaults: apply stays false, so the caller leaves the Field
    // menu untouched.
    if (!readyFeed || !interlaced) {
        return state;
    }
    state.apply = true;
    switch (fieldMode) {
    case 0:
        state.checked = ID_FIELD_FULL;
        break;
    case 1:
        state.checked = ID_FIELD_A;
        break;
    case 2:
        state.checked = ID_FIELD_B;
        break;
    // An unknown mode still applies with checked 0, so all three field items are unchecked rather
    // than left as they were.
    default:
        state.checked = 0;
        break;
    }
    return state;
}

View360MenuState ComputeView360MenuState(bool hasFeed, int displayMode, bool controlFlag, bool rotate)
{
    View360MenuState state;
    if (!hasFeed) {
        return state;
    }
    state.apply = true;
    if (displayMode == 1) {
        state.checked = ID_360_VIEW_AND_SOURCE;
    } else if (displayMode == 0) {
        state.checked = controlFlag ? ID_360_PANORAMA
                        : rotate    ? ID_360_SOURCE_ROTATE
                                    : ID_360_SOURCE_NO_ROTATE;
    } else {
        state.checked = ID_360_SOURCE_NO_ROTATE;
        state.resetMode = true;
    }
    return state;
}

FpsMenuState ComputeFpsMenuState(bool readyFeed, int feedCount, DWORD maxFullChannels, bool currentAlone,
                                 bool recordedRate, bool useUserRate)
{
    FpsMenuState state;
    if (!readyFeed) {
        return state;
    }
    state.apply = true;
    // A negative feed count is treated as over the limit. Example: 9 feeds with a limit of 8, not
    // alone, returns apply true with every other flag false, so both items are greyed and
    // unchecked.
    const bool withinLimit = feedCount >= 0 && static_cast<DWORD>(feedCount) <= maxFullChannels;
    if (!withinLimit && !currentAlone) {
        return state;
    }
    state.userEnabled = true;
    state.recordingEnabled = recordedRate;
    // The feed is switched only when the channel has no recorded frame times and is not already on
    // the user rate.
    state.switchToUser = !recordedRate && !useUserRate;
    // Without recorded times the user item is checked even when useUserRate is false, so exactly
    // one of the two items is checked.
    const bool user = useUserRate || !recordedRate;
    state.userChecked = user;
    state.recordingChecked = !user;
    return state;
}

UINT SyncIconId(bool hasFeed, bool synchronized)
{
    // This reads as (!hasFeed || synchronized), so having no feed shows the linked icon.
    return !hasFeed || synchronized ? kSyncLinkedIcon : kSyncUnlinkedIcon;
}

MenuBarState ComputeMenuBarState(const MenuBarInput& input)
{
    MenuBarState state;
    // The kiosk decisions come before the readiness check, so they hold even when the feed menus
    // are greyed.
    state.fileMenu = !input.kiosk;
    state.exportPopup = !input.kiosk;
    if (!input.readySource || !input.enable) {
        return state;
    }
    state.feedMenus = true;
    state.dataMenu = input.posData;
    // The menu item depends only on the time column, while the button also needs POS data.
    state.posSearchItem = !input.posTimeRaw;
    state.posSearchButton = input.posData && !input.posTimeRaw;
    const bool checksums = FileTypeHasFrameChecksums(input.fileType) != FALSE;
    state.authenticate = checksums;
    state.realTimeAuthentication = checksums;
    state.fields = FileTypeIsMpeg(input.fileType) && input.interlaced;
    const bool grid = FileTypeHasMotionGrid(input.fileType) != FALSE;
    state.visualTracking = grid;
    state.visualTrackingSettings = grid;
    return state;
}

SlotMenuState ComputeSlotMenuState(const SlotMenuInput& input)
{
    SlotMenuState state;
    const bool embedded = FileTypeHasEmbeddedAudio(input.fileType) != FALSE;
    // Example: audio embedded in the footage with clipCount 0 greys the Audio menu even when the
    // slot has a player and an index.
    state.audioMenu = FileTypeHasAudio(input.fileType) && input.audioPlayer && input.clipIndex &&
                      !(embedded && input.clipCount <= 0);
    // This is false only when the Audio menu is enabled and the audio is embedded.
    state.audioChannelsAbove1 = !(state.audioMenu && embedded);
    state.authenticVideo = FileTypeCanExportAuthentic(input.fileType) != FALSE;
    // At 16 feeds (kMaxFeeds) both add items are greyed.
    state.addFiles = input.feedCount <= 15;
    state.closeFiles = input.feedCount > 0;
    state.exportAudio = FileTypeHasAudio(input.fileType) && input.audioChannel >= 0;
    return state;
}
