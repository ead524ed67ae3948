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

// The menu bar for the current feed. Kiosk mode greys File and the Video menu's Export popup. Without
// a ready current source (or when the controls are disabled) the menus Video to Data are greyed and
// nothing else changes (feedMenus false). Otherwise Video, FPS and 360 Dewarping are enabled; Data only
// with point-of-sale data, and POS/ATM Search (item and button) only when that data's time column is
// not raw; Authenticate Video and Real-Time Authentication only for footage with frame checksums; the
// field items only for MPEG footage whose first record is interlaced; Visual Tracking and its settings
// only for footage with motion grids.
struct MenuBarState {
    bool fileMenu = true;
    bool exportPopup = true;
    bool feedMenus = false;
    bool dataMenu = false;
    bool posSearchItem = false;
    bool posSearchButton = false;
    bool authenticate = false;
    bool realTimeAuthentication = false;
    bool fields = false;
    bool visualTracking = false;
    bool visualTrackingSettings = false;
    bool operator==(const MenuBarState&) const = default;
};
struct MenuBarInput {
    bool kiosk = false;
    bool enable = true;
    bool readySource = false;
    int fileType = 0;
    bool posData = false;
    bool posTimeRaw = false;
    bool interlaced = false;
};
MenuBarState ComputeMenuBarState(const MenuBarInput& input);

// The current slot's Audio and File items. The Audio menu is greyed when the footage has no audio, the
// slot no audio player or the player no clip index, or when the audio lies in the footage and its index
// holds no clip; audio inside the footage has one channel, so Channel 2..16 are greyed then. Authentic
// Video follows the footage type; Add File and Add Folder are greyed at 16 feeds, Close File and Close
// All Files without a feed; Export, Audio needs audio and a chosen channel.
struct SlotMenuState {
    bool audioMenu = false;
    bool audioChannelsAbove1 = true;
    bool authenticVideo = false;
    bool addFiles = true;
    bool closeFiles = false;
    bool exportAudio = false;
    bool operator==(const SlotMenuState&) const = default;
};
struct SlotMenuInput {
    int fileType = 0;
    bool audioPlayer = false;
    bool clipIndex = false;
    LONG clipCount = 0;
    LONG audioChannel = -1; // -1: silent
    int feedCount = 0;
};
SlotMenuState ComputeSlotMenuState(const SlotMenuInput& input);

// The sync button's icon: linked (226) without a current feed or when it is synchronised, else
// unlinked (227).
UINT SyncIconId(bool hasFeed, bool synchronized);
