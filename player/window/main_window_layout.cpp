/*
 * Computes the main window's geometry as plain numbers. ComputeGrid uses FittedPictureArea to
 * choose rows and columns. ComputeFeedLayout calls ComputeGrid when several feeds are shown, then
 * places each slot's four controls and the fixed bottom rows. It uses the same 85-pixel bottom
 * reserve and the same per-row and per-column overheads as ComputeGrid, so the cells it lays out
 * are the ones the grid was chosen for. ComputeFullScreenLayout, EnforceMinimumRect and
 * LoadedFraction are separate helpers for full screen, edge drags and loading bars.
 */
#include "player/window/main_window_layout.h"

#include "platform/ui/window_api.h"

#include <algorithm>

long long FittedPictureArea(int w, int h)
{
    if (w <= 0 || h <= 0) {
        return 0;
    }
    // w / h >= 16 / 9, compared without rounding.
    if (9LL * w >= 16LL * h) {
        // Multiplying in long long before dividing avoids overflow and delays truncation to the
        // last step.
        return static_cast<long long>(h) * h * 16 / 9;
    }
    return static_cast<long long>(static_cast<double>(w) * w * 0.5625);
}

FeedGrid ComputeGrid(int width, int height, int leftMargin, int feedCount)
{
    FeedGrid grid;
    // These are the same 3-pixel right and 85-pixel bottom reserves that ComputeFeedLayout uses.
    const int wa = width - leftMargin - 3;
    const int ha = height - 85;
    const int feeds = std::min(feedCount, kMaxFeeds);
    // The grid starts at 1x1 and gains a row or a column per pass until it has at least as many
    // cells as feeds. With feeds capped at 16, the loop ends.
    while (grid.rows * grid.columns < feeds) {
        const int r = grid.rows;
        const int c = grid.columns;
        // e and f are the cell size if a row is added (c columns, r + 1 rows); d and g are the
        // size if a column is added (c + 1 columns, r rows). The strict > sends a tie to a new
        // column.
        const int e = (wa - 6 * c - 30) / c;
        const int f = (ha - 57 * r - 87) / (r + 1);
        const int d = (wa - 6 * c - 36) / (c + 1);
        const int g = (ha - 57 * r - 30) / r;
        if (FittedPictureArea(e, f) > FittedPictureArea(d, g)) {
            ++grid.rows;
        } else {
            ++grid.columns;
        }
    }
    return grid;
}

int FeedAreaLeftMargin(bool sidePanel, int sidePanelWidth)
{
    return sidePanel ? sidePanelWidth + 18 : 3;
}

namespace {

// In a grid of feeds, a feed's status text and slider share the 45 pixels below its loading bar:
// two lines of the window's font for the text, the rest for the slider. A status text that needs
// more lines (a warning in a narrow cell) gets them from the height of every row's video, down to
// half of it; one feed's text has the room above its slider for a second line.
constexpr int kGridStatusAndSliderHeight = 45;
constexpr int kGridStatusHeight = 28;
constexpr int kSingleStatusHeight = 16;
constexpr int kSingleStatusMaxHeight = 32;

int BarWidth(double fraction, int fullWidth)
{
    // Fractions outside 0..1 are clamped, so the bar is never negative or wider than fullWidth.
    // Example: 0.5 of 400 gives 200.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return static_cast<int>(clamped * fullWidth);
}

} // namespace

FeedLayout ComputeFeedLayout(const FeedLayoutInput& in)
{
    FeedLayout out;
    const int W = in.width;
    const int H = in.height;
    const int a = in.leftMargin;
    const int b = H - 85;
    const int d = W - a - 3;
    const int feeds = std::clamp(in.feedCount, 0, kMaxFeeds);

    // No feed, one feed, or current-alone mode uses the single large layout. With 0 feeds, slot 0
    // is still laid out and marked shown.
    if (feeds <= 1 || in.currentAlone) {
        // Clamping keeps an out-of-range current slot inside the open feeds and inside the arrays.
        const int slot = feeds <= 1 ? 0 : std::clamp(in.currentSlot, 0, feeds - 1);
        SlotBoxes& s = out.slotBoxes[static_cast<size_t>(slot)];
        s.shown = true;
        const int videoWidth = W - a - 33;
        s.video = {a + 15, 18, videoWidth, H - 146};
        s.loadingBar = {a + 15, H - 128, BarWidth(in.loaded[static_cast<size_t>(slot)], videoWidth), 3};
        s.status = {a + 15, H - 110, videoWidth,
                    std::clamp(in.statusTextHeight, kSingleStatusHeight, kSingleStatusMaxHeight)};
        s.slider = {a + 28, H - 77, W - a - 59, 32};
    } else {
        out.grid = ComputeGrid(W, H, a, feeds);
        const int r = out.grid.rows;
        const int c = out.grid.columns;
        const int fullHeight = (b - 57 * r - 30) / r;
        // Extra is the status height above 28, capped at half of the video height a row would have
        // without it. Example: fullHeight 200 with statusTextHeight 40 gives extra 12, which ch
        // then takes from every row.
        const int extra = std::clamp(in.statusTextHeight - kGridStatusHeight, 0, std::max(0, fullHeight / 2));
        const int ch = (b - (57 + extra) * r - 30) / r;
        const int cw = (d - 6 * c - 30) / c;
        const int statusHeight = kGridStatusHeight + extra;
        for (int i = 0; i < feeds; ++i) {
            SlotBoxes& s = out.slotBoxes[static_cast<size_t>(i)];
            // Slots fill row by row: slot i goes in column i % c and row i / c. Column steps are
            // the cell width plus a 6-pixel gap; row steps are the video height plus 55 plus
            // extra.
            const int x = (i % c) * (cw + 6) + a + 18;
            const int y0 = (i / c) * (ch + 55 + extra);
            s.shown = true;
            s.video = {x, y0 + 21, cw, ch};
            s.loadingBar = {x, y0 + ch + 24, BarWidth(in.loaded[static_cast<size_t>(i)], cw), 3};
            // The status text wraps onto its second line, and further lines, in a narrow cell.
            s.status = {x, y0 + ch + 27, cw, statusHeight};
            // The slider gets the rest of the 45 pixels, that is 17, directly below the status
            // text.
            s.slider = {x, y0 + ch + 27 + statusHeight, cw, kGridStatusAndSliderHeight - kGridStatusHeight};
        }
    }

    BottomBoxes& m = out.bottom;
    m.groupBox = {a, 3, d, b - 3};
    m.shuttleBack = {a, b + 5, 28, 25};
    m.shuttleForward = {a + d - 28, b + 5, 28, 25};
    // The left button group sits at fixed x positions 34 pixels apart (33 wide plus a 1-pixel
    // gap). The right group counts leftwards from e, so it follows the feed area's right edge.
    const int row = b + 39;
    m.rewindFirst = {3, row, 33, 25};
    m.stepBack = {37, row, 33, 25};
    m.stop = {71, row, 33, 25};
    m.start = {105, row, 33, 25};
    m.stepForward = {139, row, 33, 25};
    m.forwardEnd = {173, row, 33, 25};
    m.markers = {207, row, 33, 25};
    m.sync = {241, row, 33, 25};
    for (int i = 0; i < 5; ++i) {
        m.channels[static_cast<size_t>(i)] = {365 + 34 * i, row, 33, 25};
    }
    const int e = a + d - 33;
    m.fullScreen = {e, row, 33, 25};
    m.print = {e - 34, row, 33, 25};
    m.exportButton = {e - 68, row, 33, 25};
    m.analytics = {e - 102, row, 33, 25};
    m.authenticate = {e - 136, row, 33, 25};
    m.posSearch = {e - 170, row, 33, 25};
    const int last = b + 66;
    m.frameNumber = {a + d - 60, last, 60, 16};
    m.gotoButton = {a + d - 110, last, 50, 16};
    m.stopLoading = {a + d - 210, last, 100, 16};
    // The status text ends 3 pixels before Stop Loading, which starts at a+d-210. The width is
    // kept at 0 or more for narrow windows.
    m.windowStatus = {3, last, std::max(0, a + d - 213 - 3), 16};
    return out;
}

FullScreenLayout ComputeFullScreenLayout(const RECT& monitor)
{
    FullScreenLayout out;
    int w = monitor.right - monitor.left;
    const int h = monitor.bottom - monitor.top;
    // Integer division decides: 3840x1080 gives 3, so the window keeps 1920 pixels; 3440x1440
    // gives 2, so it keeps 1720. The h > 0 test avoids dividing by zero.
    if (h > 0 && w / h >= 2) {
        w /= 2;
    }
    out.window = {monitor.left, monitor.top, monitor.left + w, monitor.top + h};
    // Example: h = 1080 gives s = 36. The video runs from 36 with height 935, the loading bar sits
    // at 971, and the bottom strip spans 974..1010, leaving 70 pixels below. The strips are RECT
    // corners, while video and loadingBar are ControlBox sizes.
    const int s = h / 30;
    out.topStrip = {0, 0, w, s};
    out.bottomStrip = {0, h - s - 70, w, h - 70};
    out.video = {0, s, w, h - 2 * s - 73};
    out.loadingBar = {0, h - s - 73, w, 3};
    return out;
}

void EnforceMinimumRect(UINT edge, RECT& rect, int minWidth, int minHeight)
{
    // The +1 counts both edges as inclusive. Height and width are checked separately, so a corner
    // drag can correct both.
    if (rect.bottom - rect.top + 1 < minHeight) {
        if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT) {
            rect.bottom = rect.top + minHeight - 1;
        } else {
            // Every non-bottom edge moves the top, including a plain left or right drag when the
            // height is too small.
            rect.top = rect.bottom - minHeight + 1;
        }
    }
    if (rect.right - rect.left + 1 < minWidth) {
        if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT) {
            rect.right = rect.left + minWidth - 1;
        } else {
            rect.left = rect.right - minWidth + 1;
        }
    }
}

double LoadedFraction(long indexFrames, long headerFrames)
{
    // Non-positive counts give 0. An index larger than the header, such as 120 of 100, is capped
    // at 1.0.
    if (headerFrames <= 0 || indexFrames <= 0) {
        return 0.0;
    }
    return std::min(1.0, static_cast<double>(indexFrames) / static_cast<double>(headerFrames));
}
