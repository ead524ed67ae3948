// The geometry of the player's main window: the grid of feeds, the place of every control in
// normal and full-screen layout, and the minimum size while the operator drags an edge.
//
// Pure arithmetic on client sizes, so that the window (player_dlg.h) and the tests share it.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <array>

// The most feeds the window shows.
inline constexpr int kMaxFeeds = 16;

// A control's place in the client area: left, top, width, height.
struct ControlBox {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    bool operator==(const ControlBox&) const = default;
};

struct FeedGrid {
    int rows = 1;
    int columns = 1;
    bool operator==(const FeedGrid&) const = default;
};

// The area of a 16:9 picture fitted into a cell of w x h (0 for an empty cell).
long long FittedPictureArea(int w, int h);

// Rows and columns for feedCount feeds (two or more; fewer give 1 x 1) in a client area of
// width x height with the left margin leftMargin: a row or a column is added at a time, whichever
// leaves the larger 16:9 picture (a column on a tie), until the cells hold every feed.
FeedGrid ComputeGrid(int width, int height, int leftMargin, int feedCount);

// The left margin of the feed area: the side panel's width + 18 with a side panel, else 3.
int FeedAreaLeftMargin(bool sidePanel, int sidePanelWidth);

// The four controls of one slot.
struct SlotBoxes {
    bool shown = false;
    ControlBox video;
    ControlBox loadingBar; // its width is the loaded fraction of the full width
    ControlBox status;
    ControlBox slider;
};

// What LayoutFeeds needs to know.
struct FeedLayoutInput {
    int width = 0;  // client width
    int height = 0; // client height
    int leftMargin = 3;
    int feedCount = 0;
    int currentSlot = 0;
    bool currentAlone = false; // the multi-feed view shows only the current slot
    // Pixels the tallest shown status text needs at the width its place gives; 0 for the usual one
    // line (one feed) or two lines (a grid).
    int statusTextHeight = 0;
    std::array<double, kMaxFeeds> loaded = {}; // loaded fraction of each slot, 0..1
};

// The bottom rows of the window.
struct BottomBoxes {
    ControlBox groupBox;
    ControlBox shuttleBack, shuttleForward;
    ControlBox rewindFirst, stepBack, stop, start, stepForward, forwardEnd, markers, sync;
    std::array<ControlBox, 5> channels;
    ControlBox fullScreen, print, exportButton, analytics, authenticate, posSearch;
    ControlBox frameNumber, gotoButton, stopLoading, windowStatus;
};

struct FeedLayout {
    FeedGrid grid;
    std::array<SlotBoxes, kMaxFeeds> slotBoxes;
    BottomBoxes bottom;
};

// The places of every control outside full screen.
FeedLayout ComputeFeedLayout(const FeedLayoutInput& input);

// Full screen on a monitor: the window's rectangle (a monitor at least twice as wide as high keeps
// its left half), the two text strips and the current slot's video window and loading bar.
struct FullScreenLayout {
    RECT window{};
    RECT topStrip{};
    RECT bottomStrip{};
    ControlBox video;
    ControlBox loadingBar; // full width; the loaded fraction applies as elsewhere
};
FullScreenLayout ComputeFullScreenLayout(const RECT& monitor);

// WM_SIZING: moves the dragged edge (the bottom for the bottom edges, else the top; the right for
// the right edges, else the left) so that a rectangle smaller than the minimum reaches it. The
// sizes are measured as right - left + 1 and bottom - top + 1.
void EnforceMinimumRect(UINT edge, RECT& rect, int minWidth, int minHeight);

// Frames in the index over the frames of the file header (0 when the header count is 0).
double LoadedFraction(long indexFrames, long headerFrames);
