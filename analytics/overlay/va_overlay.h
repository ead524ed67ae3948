// CVAOverlay: the analytics overlay of one video source. It takes the analytics block carried in
// each decoded frame, and draws the recorded rules, objects and traces over the picture according
// to its display settings; it also names those settings for the feed's analytics menu.
//
// This build carries no analytics parser or painter yet: the overlay keeps no data, takes every
// frame as one without analytics, draws nothing and answers the menu as for footage without
// analytics ("No Analytics Information").
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstdint>

class CVAOverlay {
public:
    // The display settings, in the order ExchangeSettings copies them.
    static constexpr int kSettingEnabled = 0;
    static constexpr int kSettingShowRules = 1;
    static constexpr int kSettingShowObjects = 2;
    static constexpr int kSettingShowTrace = 3;
    static constexpr int kSettingShowDwellTime = 4;
    static constexpr int kSettingShowStatus = 5;
    static constexpr int kSettingShowObjectInformation = 6;
    static constexpr int kSettingShowObjectMinMaxSize = 7;
    static constexpr int kSettingShowInvalidRegion = 8;
    static constexpr int kSettingShowLandscape = 9;
    static constexpr int kSettingSaveMetaInformation = 10;
    static constexpr int kSettingCount = 11;

    CVAOverlay();
    virtual ~CVAOverlay();

    CVAOverlay(const CVAOverlay&) = delete;
    CVAOverlay& operator=(const CVAOverlay&) = delete;

    // Takes the analytics of one decoded frame: the frame's bytes (or, with textGiven, a ready
    // analytics text) and the picture size. Returns the has-analytics flag: always FALSE here.
    BOOL SetFrameData(const BYTE* data, DWORD length, LONG pictureWidth, LONG pictureHeight,
                      BOOL textGiven = FALSE);
    // Draws the parsed analytics into the rectangle of the DC; draws nothing here.
    void Draw(HDC dc, const RECT* pictureRect);
    // Copies the 11 settings out of (set FALSE) or into (set TRUE) the buffer while analytics are
    // present; without analytics the buffer is left as it is and FALSE returned.
    BOOL ExchangeSettings(BOOL set, int32_t* settings);
    // The menu text of setting i: without analytics "No Analytics Information" for setting 0 and
    // empty for every other index.
    CString GetSettingText(int i) const;
    // Whether the last frame carried analytics: FALSE here.
    BOOL HasAnalytics() const;
    // Drops whatever was parsed.
    void Reset();
};
