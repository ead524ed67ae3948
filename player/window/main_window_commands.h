// The main window's command rules that need no window: the accelerator keys, the range-marker
// cycle, the frame-number bounds of Goto, the mouse-wheel zoom steps and the full-rate limit for
// many feeds.
#pragma once

#include "core/language_texts.h"
#include "platform/ui/window_api.h"

#include <span>
#include <string>
#include <vector>

// Alt+Enter: full screen on or off, as the Full Screen check box.
inline constexpr UINT kFullScreenKeyCommand = 32802;

// One accelerator: virtual-key flags (FVIRTKEY with FCONTROL, FSHIFT, FALT), the key and the command.
struct MainWindowKey {
    BYTE flags;
    WORD key;
    UINT command;
};
// The main window's accelerator keys, in the order of the key table.
std::span<const MainWindowKey> MainWindowKeys();
// A table the application's message filter can translate with (the caller destroys it).
HACCEL CreateMainWindowAccelerators();

// Range marks: the action the Markers command performs next for the marks the feed holds
// (-1: none): 0 clears both marks, 1 sets the start mark, 2 sets the end mark.
int NextMarkerAction(LONG startMark, LONG endMark);
// What the window shows after an action: the text and the button icon of the action that comes next.
TextId MarkerNextText(int lastAction);
int MarkerNextIcon(int lastAction);
// "Marker -> <next>\tCtrl+M".
std::string MarkerMenuText(int lastAction);

// Goto: the typed frame number (1-based) is within the footage's frame count.
bool GotoFrameInRange(long long number, LONG frameCount);

// The digital zoom level after one wheel turn; towards the user zooms in. Kept within 1..100.
inline constexpr int kMinWheelZoom = 1;
inline constexpr int kMaxWheelZoom = 100;
int WheelZoomLevel(int level, bool towardsUser);

// The full-rate limit: with more feeds than the limit (outside current-feed-alone mode) every feed
// plays key frames only, and the shuttle buttons repeat once a second instead of 30 times.
struct FullRatePlan {
    bool keyFramesOnly;
    int shuttleRepeatRate;
    bool operator==(const FullRatePlan&) const = default;
};
FullRatePlan PlanFullRate(int limit, int feedCount, bool currentAlone);

// Digital zoom levels: the factors the rectangle steps through, from the whole picture (1.0) up.
// window: the video window's client size; picture: the picture's size; factors: the slot's table
// (ascending); inUse: the factor the feed shows now. A picture width of 0 gives one level of 1.0.
struct ZoomLevels {
    std::vector<double> factors;
    int current = 0;
};
ZoomLevels BuildZoomLevels(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight,
                           std::span<const double> table, double inUse);
// The zoom rectangle around the cursor: the window scaled by the current level's factor over the
// next one's (the whole window at the last level), centred on the cursor and kept inside the window.
RECT ZoomRectAround(POINT cursor, int windowWidth, int windowHeight, const ZoomLevels& levels);

// The control bar's slider: a position kept within the feed's range, or within 0 and the slider's
// maximum when the bar has no feed.
LONG ClampControlBarPosition(LONG position, bool hasFeed, LONG rangeStart, LONG rangeEnd, LONG sliderMax);
