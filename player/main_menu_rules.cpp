/*
 * Turns a feed's state into plain menu and icon decisions without touching any window, so each
 * rule can be checked on its own. A result whose apply is false tells the window to leave that
 * menu as it is.
 */
#include "player/main_menu_rules.h"

#include "player/main_window_icons.h"
#include "player/player_resources.h"

FieldMenuState ComputeFieldMenuState(bool readyFeed, bool interlaced, int fieldMode)
{
    FieldMenuState state;
    if (!readyFeed || !interlaced) {
        return state;
    }
    state.apply = true;
    // Example: a ready interlaced feed in mode 2 gives apply true with ID_FIELD_B checked.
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
        // A display mode other than 0 or 1 is shown as Source Video Only without rotation, and
        // resetMode asks the caller to put the feed back to that mode.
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
    // The >= 0 test comes first so a negative count is never cast to DWORD; such a count is
    // treated as over the limit.
    const bool withinLimit = feedCount >= 0 && static_cast<DWORD>(feedCount) <= maxFullChannels;
    if (!withinLimit && !currentAlone) {
        return state;
    }
    state.userEnabled = true;
    state.recordingEnabled = recordedRate;
    // Example: no recorded frame times and useUserRate false give switchToUser true and the user
    // item checked, while the recording item is disabled and unchecked.
    state.switchToUser = !recordedRate && !useUserRate;
    const bool user = useUserRate || !recordedRate;
    state.userChecked = user;
    state.recordingChecked = !user;
    return state;
}

UINT SyncIconId(bool hasFeed, bool synchronized)
{
    // Without a feed there is nothing to be out of sync, so the linked icon is shown.
    return !hasFeed || synchronized ? kSyncLinkedIcon : kSyncUnlinkedIcon;
}
