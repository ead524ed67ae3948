// The main window's geometry: the grid of feeds, the places of the controls, the minimum size on
// every edge and full screen.
#include "player/window/main_window_layout.h"

#include "platform/ui/window_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(MainWindowLayout, GridOnA1200By800ClientWithoutSidePanel)
{
    const struct {
        int feeds;
        FeedGrid grid;
    } cases[] = {
        {1, {1, 1}},
        {2, {1, 2}},
        {3, {2, 2}},
        {4, {2, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeGrid(1200, 800, 3, c.feeds), c.grid) << c.feeds << " feeds";
    }
    // Whatever the count, the cells hold every feed, and the row or column added last was needed.
    for (int feeds = 2; feeds <= kMaxFeeds; ++feeds) {
        const FeedGrid grid = ComputeGrid(1200, 800, 3, feeds);
        EXPECT_GE(grid.rows * grid.columns, feeds) << feeds;
        EXPECT_TRUE((grid.rows - 1) * grid.columns < feeds || grid.rows * (grid.columns - 1) < feeds)
            << feeds;
    }
}

TEST(MainWindowLayout, GridOfATinyOrEmptyClientEndsAndFitsTheFeeds)
{
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{10, 10}, std::pair{-50, 90}}) {
        const FeedGrid grid = ComputeGrid(width, height, 3, 16);
        EXPECT_GE(grid.rows * grid.columns, 16);
    }
    EXPECT_EQ(FittedPictureArea(0, 100), 0);
    EXPECT_EQ(FittedPictureArea(160, 90), 90LL * 90 * 16 / 9); // exactly 16:9: by the height
    EXPECT_EQ(FittedPictureArea(100, 100), 5625);              // narrower: by the width
}

// A client area of 1200 x 800 with a left margin of 3, showing feedCount feeds.
FeedLayoutInput WideWindowInput(int feedCount)
{
    FeedLayoutInput input;
    input.width = 1200;
    input.height = 800;
    input.leftMargin = 3;
    input.feedCount = feedCount;
    return input;
}

TEST(MainWindowLayout, OneFeedFillsTheFeedArea)
{
    FeedLayoutInput input = WideWindowInput(1);
    input.loaded[0] = 0.5;
    const FeedLayout layout = ComputeFeedLayout(input);
    const SlotBoxes& s = layout.slotBoxes[0];
    EXPECT_TRUE(s.shown);
    EXPECT_EQ(s.video, (ControlBox{18, 18, 1164, 654}));
    EXPECT_EQ(s.loadingBar, (ControlBox{18, 672, 582, 3}));
    EXPECT_EQ(s.status, (ControlBox{18, 690, 1164, 16}));
    EXPECT_EQ(s.slider, (ControlBox{31, 723, 1138, 32}));
    EXPECT_FALSE(layout.slotBoxes[1].shown);
    EXPECT_EQ(layout.bottom.shuttleForward, (ControlBox{1169, 720, 28, 25}));
    EXPECT_EQ(layout.bottom.fullScreen, (ControlBox{1164, 754, 33, 25}));
    EXPECT_EQ(layout.bottom.frameNumber, (ControlBox{1137, 781, 60, 16}));
}

TEST(MainWindowLayout, FourFeedsSitInTwoRowsOfTwo)
{
    FeedLayoutInput input = WideWindowInput(4);
    input.loaded = {1.0, 1.0, 1.0, 0.25};
    const FeedLayout layout = ComputeFeedLayout(input);
    EXPECT_EQ(layout.grid, (FeedGrid{2, 2}));
    // Cells of 576 x 285; the last feed in the second row and column.
    EXPECT_EQ(layout.slotBoxes[0].video, (ControlBox{21, 21, 576, 285}));
    EXPECT_EQ(layout.slotBoxes[3].video, (ControlBox{603, 361, 576, 285}));
    EXPECT_EQ(layout.slotBoxes[3].loadingBar, (ControlBox{603, 649, 144, 3}));
    // Two lines of status text; the slider below them down to the row's end.
    EXPECT_EQ(layout.slotBoxes[3].status, (ControlBox{603, 652, 576, 28}));
    EXPECT_EQ(layout.slotBoxes[3].slider, (ControlBox{603, 680, 576, 17}));
    EXPECT_FALSE(layout.slotBoxes[4].shown);

    // The current feed alone takes the single-feed place.
    input.currentAlone = true;
    input.currentSlot = 2;
    const FeedLayout alone = ComputeFeedLayout(input);
    EXPECT_TRUE(alone.slotBoxes[2].shown);
    EXPECT_FALSE(alone.slotBoxes[0].shown);
    EXPECT_EQ(alone.slotBoxes[2].video, (ControlBox{18, 18, 1164, 654}));
}

TEST(MainWindowLayout, EveryGridGivesEachFeedTwoStatusLinesAboveItsSliderWithinItsRow)
{
    struct Size {
        int width, height, leftMargin;
    };
    // The smallest window, with and without the narrowest side panel, a tall and a large one.
    for (const Size size :
         {Size{1000, 700, 3}, Size{1000, 700, 298 + 18}, Size{1000, 1400, 3}, Size{1920, 1080, 3}}) {
        for (int feeds = 2; feeds <= kMaxFeeds; ++feeds) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " margin " +
                         std::to_string(size.leftMargin) + ", " + std::to_string(feeds) + " feeds");
            FeedLayoutInput input;
            input.width = size.width;
            input.height = size.height;
            input.leftMargin = size.leftMargin;
            input.feedCount = feeds;
            const FeedLayout layout = ComputeFeedLayout(input);
            for (int i = 0; i < feeds; ++i) {
                const SlotBoxes& s = layout.slotBoxes[static_cast<size_t>(i)];
                EXPECT_GE(s.status.y, s.loadingBar.y + s.loadingBar.cy) << i;
                EXPECT_GE(s.status.cy, 28) << i;
                EXPECT_EQ(s.slider.y, s.status.y + s.status.cy) << i;
                EXPECT_GE(s.slider.cy, 16) << i;
                // The next row's video starts below the slider.
                if (i + layout.grid.columns < feeds) {
                    const SlotBoxes& below = layout.slotBoxes[static_cast<size_t>(i + layout.grid.columns)];
                    EXPECT_LE(s.slider.y + s.slider.cy, below.video.y) << i;
                }
            }
        }
    }
}

TEST(MainWindowLayout, AStatusTextNeedingMoreLinesTakesThemFromTheVideosUpToHalf)
{
    for (const int feeds : {1, 9, 16}) {
        FeedLayoutInput input;
        input.width = 1000;
        input.height = 700;
        input.feedCount = feeds;
        const FeedLayout usual = ComputeFeedLayout(input);
        const int usualVideo = usual.slotBoxes[0].video.cy;
        const int usualStatus = usual.slotBoxes[0].status.cy;
        const int most = feeds == 1 ? 32 : usualStatus + usualVideo / 2;
        for (const int needed : {0, 20, 30, 56, 1000}) {
            SCOPED_TRACE(std::to_string(feeds) + " feeds, " + std::to_string(needed) + " pixels");
            input.statusTextHeight = needed;
            const FeedLayout layout = ComputeFeedLayout(input);
            EXPECT_EQ(layout.grid, usual.grid);
            const int status = std::clamp(needed, usualStatus, most);
            for (int i = 0; i < feeds; ++i) {
                const SlotBoxes& s = layout.slotBoxes[static_cast<size_t>(i)];
                EXPECT_EQ(s.status.cy, status) << i;
                EXPECT_EQ(s.status.cx, usual.slotBoxes[static_cast<size_t>(i)].status.cx) << i;
                EXPECT_EQ(s.slider.cy, usual.slotBoxes[static_cast<size_t>(i)].slider.cy) << i;
                EXPECT_LE(s.status.y + s.status.cy, s.slider.y) << i;
                // One feed's text has the room above its slider; in a grid the videos give it.
                EXPECT_EQ(s.video.cy, feeds == 1 ? usualVideo : usualVideo - (status - usualStatus)) << i;
                if (i + layout.grid.columns < feeds) {
                    const SlotBoxes& below = layout.slotBoxes[static_cast<size_t>(i + layout.grid.columns)];
                    EXPECT_LE(s.slider.y + s.slider.cy, below.video.y) << i;
                }
                // A grid stays inside the frame around the feeds.
                if (feeds > 1) {
                    EXPECT_LE(s.slider.y + s.slider.cy, layout.bottom.groupBox.y + layout.bottom.groupBox.cy)
                        << i;
                }
            }
        }
    }
}

TEST(MainWindowLayout, TheMinimumSizeMovesOnlyTheDraggedEdges)
{
    // Minimum 800 x 600; a proposed rectangle of 301 x 201 (right - left + 1).
    const RECT proposed{100, 100, 400, 300};
    const struct {
        UINT edge;
        RECT result;
    } cases[] = {
        {WMSZ_LEFT, {-399, -299, 400, 300}},      {WMSZ_RIGHT, {100, -299, 899, 300}},
        {WMSZ_TOP, {-399, -299, 400, 300}},       {WMSZ_TOPLEFT, {-399, -299, 400, 300}},
        {WMSZ_TOPRIGHT, {100, -299, 899, 300}},   {WMSZ_BOTTOM, {-399, 100, 400, 699}},
        {WMSZ_BOTTOMLEFT, {-399, 100, 400, 699}}, {WMSZ_BOTTOMRIGHT, {100, 100, 899, 699}},
    };
    for (const auto& c : cases) {
        RECT rect = proposed;
        EnforceMinimumRect(c.edge, rect, 800, 600);
        EXPECT_EQ(rect.left, c.result.left) << c.edge;
        EXPECT_EQ(rect.top, c.result.top) << c.edge;
        EXPECT_EQ(rect.right, c.result.right) << c.edge;
        EXPECT_EQ(rect.bottom, c.result.bottom) << c.edge;
    }
    // Large enough: nothing moves.
    RECT big{0, 0, 1000, 1000};
    EnforceMinimumRect(WMSZ_BOTTOMRIGHT, big, 800, 600);
    EXPECT_EQ(big.right, 1000);
    EXPECT_EQ(big.bottom, 1000);
}

TEST(MainWindowLayout, FullScreenOnADoubleWideMonitorTakesItsLeftHalf)
{
    const struct {
        RECT monitor;
        RECT window;
        int strip;
    } cases[] = {
        {{0, 0, 3840, 1080}, {0, 0, 1920, 1080}, 36},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 36},
        {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 34},
    };
    for (const auto& c : cases) {
        const FullScreenLayout layout = ComputeFullScreenLayout(c.monitor);
        EXPECT_EQ(layout.window.left, c.window.left);
        EXPECT_EQ(layout.window.right, c.window.right);
        EXPECT_EQ(layout.window.bottom, c.window.bottom);
        const int w = c.window.right - c.window.left;
        const int h = c.window.bottom - c.window.top;
        EXPECT_EQ(layout.topStrip.bottom, c.strip);
        EXPECT_EQ(layout.bottomStrip.top, h - c.strip - 70);
        EXPECT_EQ(layout.bottomStrip.bottom, h - 70);
        EXPECT_EQ(layout.video, (ControlBox{0, c.strip, w, h - 2 * c.strip - 73}));
    }
}

TEST(MainWindowLayout, LoadedFraction)
{
    EXPECT_EQ(LoadedFraction(10, 0), 0.0);
    EXPECT_EQ(LoadedFraction(0, 10), 0.0);
    EXPECT_EQ(LoadedFraction(5, 10), 0.5);
    EXPECT_EQ(LoadedFraction(12, 10), 1.0);
}

} // namespace
