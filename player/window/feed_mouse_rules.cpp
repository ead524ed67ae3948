/*
 * Pure geometry and list rules for the mouse and camera commands. They map a pixel selection into
 * zoom units, turn a cursor into pan percentages or a pan-line end point, pick video channels out
 * of a kind list, and assign window slots to a file's channels. Each function handles a window
 * without area or out-of-range input by returning a fixed fallback.
 */
#include "player/window/feed_mouse_rules.h"

#include <algorithm>

RECT ComposeZoomRect(const RECT& shown, const RECT& selection, int windowWidth, int windowHeight)
{
    if (windowWidth <= 0 || windowHeight <= 0) {
        return shown;
    }
    // 64-bit products avoid overflow. Example: shown {0,0,10000,10000}, window 800x600, selection
    // {200,150,600,450}: x maps to 200*10000/800 = 2500 and 7500, and y to 2500 and 7500.
    const long long shownWidth = shown.right - shown.left;
    const long long shownHeight = shown.bottom - shown.top;
    const auto mapX = [&](LONG x) {
        const long long clamped = std::clamp<long long>(x, 0, windowWidth);
        return static_cast<LONG>(shown.left + clamped * shownWidth / windowWidth);
    };
    const auto mapY = [&](LONG y) {
        const long long clamped = std::clamp<long long>(y, 0, windowHeight);
        return static_cast<LONG>(shown.top + clamped * shownHeight / windowHeight);
    };
    RECT result{mapX(selection.left), mapY(selection.top), mapX(selection.right), mapY(selection.bottom)};
    // However deep the zoom, the picture keeps a part to show.
    if (result.right <= result.left) {
        // Capping at shown.right keeps the unit inside shown: a zero-width selection at left 10000
        // becomes 9999..10000.
        result.right = std::min<LONG>(result.left + 1, shown.right);
        result.left = result.right - 1;
    }
    if (result.bottom <= result.top) {
        result.bottom = std::min<LONG>(result.top + 1, shown.bottom);
        result.top = result.bottom - 1;
    }
    return result;
}

POINT PanPercent(POINT cursor, int windowWidth, int windowHeight)
{
    if (windowWidth <= 0 || windowHeight <= 0) {
        return POINT{50, 50};
    }
    const long long x = static_cast<long long>(cursor.x) * 100 / windowWidth;
    const long long y = static_cast<long long>(cursor.y) * 100 / windowHeight;
    // Clamping covers a drag past the window edge; cursor (400, 150) in 800x600 gives (50, 25).
    return POINT{static_cast<LONG>(std::clamp<long long>(x, 0, 100)),
                 static_cast<LONG>(std::clamp<long long>(y, 0, 100))};
}

POINT PanLineEnd(POINT cursor, int windowWidth, int windowHeight, bool fourViews, LONG aspectPercent)
{
    const POINT centre{windowWidth / 2, windowHeight / 2};
    if (!fourViews || windowWidth <= 0 || windowHeight <= 0) {
        return centre;
    }
    // The picture as it fills the window at its aspect.
    long long pictureWidth = windowWidth;
    long long pictureHeight = windowHeight;
    // Example: window 800x600 with aspect 200 gives a picture 800x400, so dx 200 and dy 100;
    // cursor (100, 500) ends at (200, 400).
    if (aspectPercent > 0) {
        pictureHeight = static_cast<long long>(windowWidth) * 100 / aspectPercent;
        if (pictureHeight > windowHeight) {
            pictureHeight = windowHeight;
            pictureWidth = static_cast<long long>(windowHeight) * aspectPercent / 100;
        }
    }
    const LONG dx = static_cast<LONG>(pictureWidth / 4);
    const LONG dy = static_cast<LONG>(pictureHeight / 4);
    return POINT{cursor.x < centre.x ? centre.x - dx : centre.x + dx,
                 cursor.y < centre.y ? centre.y - dy : centre.y + dy};
}

std::vector<int> VideoChannels(const std::vector<LONG>& kinds)
{
    std::vector<int> channels;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == 0) {
            channels.push_back(static_cast<int>(i));
        }
    }
    return channels;
}

int NthVideoChannel(const std::vector<LONG>& kinds, int n)
{
    const std::vector<int> channels = VideoChannels(kinds);
    // With kinds {0, 1, 0}: n 1 gives 0, n 2 gives 2, n 3 gives -1.
    if (n < 1 || static_cast<size_t>(n) > channels.size()) {
        return -1;
    }
    return channels[static_cast<size_t>(n - 1)];
}

std::vector<int> PlanChannelSlots(int ownSlot, int feedCount, int channelCount, int maxFeeds)
{
    std::vector<int> slots;
    if (channelCount <= 0 || ownSlot < 0 || ownSlot >= maxFeeds) {
        return slots;
    }
    slots.push_back(ownSlot);
    // Taking the max keeps later channels after ownSlot. Example: ownSlot 1, feedCount 3, four
    // channels, maxFeeds 4 gives {1, 3}, and two channels get no slot.
    int next = std::max(feedCount, ownSlot + 1);
    for (int i = 1; i < channelCount && next < maxFeeds; ++i) {
        slots.push_back(next++);
    }
    return slots;
}
