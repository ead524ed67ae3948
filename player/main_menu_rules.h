// The check and enable rules of the Field, 360 Dewarping and FPS menus and the sync button's icon,
// as functions of the current feed's state, so that the window only applies what they decide.
#pragma once

#include "platform/win32/win_types.h"

// Field menu: for a ready feed whose footage is interlaced, the item of the feed's field mode
// (0 Full Field, 1 A Field, 2 B Field) alone is checked; any other mode checks none of the three.
// Otherwise the menu is left as it is.
struct FieldMenuState {
    bool apply = false;
    UINT checked = 0; // ID_FIELD_FULL, ID_FIELD_A, ID_FIELD_B, or 0 for none
    bool operator==(const FieldMenuState&) const = default;
};
FieldMenuState ComputeFieldMenuState(bool readyFeed, bool interlaced, int fieldMode);

// 360 Dewarping menu, with a current feed: display mode 1 checks 360 View and Source Video; mode 0
// checks Panorama View when the feed's control flag is set, else Source Video Only with or without
// rotation by the rotation flag. Any other mode is put back to mode 0 without rotation (and the
// frame drawn again), which checks Source Video Only (Rotate Disabled). One item is checked at a time.
struct View360MenuState {
    bool apply = false;
    UINT checked = 0;
    bool resetMode = false;
    bool operator==(const View360MenuState&) const = default;
};
View360MenuState ComputeView360MenuState(bool hasFeed, int displayMode, bool controlFlag, bool rotate);

// FPS menu, for a ready current feed: within the full-rate limit (feeds <= maxFullChannels, or the
// current feed shown alone) Play at User Assigned FPS is enabled and Play at Recording FPS only when
// the channel has recorded frame times; without them the feed is switched to the user rate. The
// item of the rate in use is checked. Over the limit both are greyed and unchecked.
struct FpsMenuState {
    bool apply = false;
    bool recordingEnabled = false;
    bool userEnabled = false;
    bool recordingChecked = false;
    bool userChecked = false;
    bool switchToUser = false;
    bool operator==(const FpsMenuState&) const = default;
};
FpsMenuState ComputeFpsMenuState(bool readyFeed, int feedCount, DWORD maxFullChannels, bool currentAlone,
                                 bool recordedRate, bool useUserRate);

// The sync button's icon: linked (226) without a current feed or when it is synchronised, else
// unlinked (227).
UINT SyncIconId(bool hasFeed, bool synchronized);
