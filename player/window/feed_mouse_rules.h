// The rules of the mouse over the feeds and of the camera choice that need no window: the zoom
// rectangle applied to what a feed shows, the pan position and line of a drag, the channel a
// camera command names, and the slots a multi-section file's channels take.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <vector>

// The whole picture in the units of a feed's zoom rectangle (ten-thousandths of the view).
inline constexpr LONG kZoomUnits = 10000;
inline constexpr RECT kWholeZoomRect = {0, 0, kZoomUnits, kZoomUnits};

// The part of the picture a feed shows after zooming into selection (pixels of a window of the
// given size) of what it shows now (shown, in ten-thousandths of the whole picture). The result
// stays inside shown and is at least one unit wide and high; a window without area changes nothing.
RECT ComposeZoomRect(const RECT& shown, const RECT& selection, int windowWidth, int windowHeight);

// The pan position of a drag: the cursor in percent of the video window, each within 0..100
// (50, 50 for a window without area).
POINT PanPercent(POINT cursor, int windowWidth, int windowHeight);

// Where the pan line from the cursor ends: the window's centre, or with the four-view 360 display
// the centre of the cursor's quarter of the picture as it fills the window at its aspect
// (aspectPercent: width x 100 / display height; 0 or less: the window's own aspect).
POINT PanLineEnd(POINT cursor, int windowWidth, int windowHeight, bool fourViews, LONG aspectPercent);

// The channel number of the n-th video channel (n from 1) among channels of the given kinds
// (0 video, 1 audio, in channel order); -1 when there are fewer video channels.
int NthVideoChannel(const std::vector<LONG>& kinds, int n);
// The channel numbers of every video channel, in channel order.
std::vector<int> VideoChannels(const std::vector<LONG>& kinds);

// The slots the channels of one multi-section file take when all are shown at once: the first
// channel stays in the file's own slot, every further one takes the next free slot after the
// feeds open now (feedCount, the file's own slot counted), up to maxFeeds slots in all. Channels
// beyond that get no slot (the result is shorter than channelCount).
std::vector<int> PlanChannelSlots(int ownSlot, int feedCount, int channelCount, int maxFeeds);
