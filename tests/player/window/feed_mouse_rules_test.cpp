// The rules of the mouse over the feeds and of the camera choice: zooming into a rectangle of what
// a feed shows, the pan position and line, the channel a camera command names and the slots a
// multi-section file's channels take.
#include "player/window/feed_mouse_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// RECT brings no equality operator in this code, so the zoom cases compare its four edges one by
// one.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Prints a computed rectangle as left,top,right,bottom so that a failed case shows what came out.
std::string Show(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST(FeedMouseRulesTest, ZoomRectComposesWithWhatTheFeedShows)
{
    struct Case {
        const char* name;
        RECT shown;
        RECT selection;
        int width;
        int height;
        RECT expected;
    };
    // The selection is in window pixels and the result in the shown rectangle's units. The
    // left-half case implies the whole view spans 0 to 10000. A second zoom then scales inside the
    // first: 200..400 of 400 is the right half of 2500..7500, which gives 5000..7500.
    const Case cases[] = {
        {"the whole window keeps the view", kWholeZoomRect, {0, 0, 400, 300}, 400, 300, kWholeZoomRect},
        {"the left half of the whole picture",
         kWholeZoomRect,
         {0, 0, 200, 300},
         400,
         300,
         {0, 0, 5000, 10000}},
        {"the centre quarter", kWholeZoomRect, {100, 75, 300, 225}, 400, 300, {2500, 2500, 7500, 7500}},
        {"a second zoom is relative to the first",
         {2500, 2500, 7500, 7500},
         {200, 150, 400, 300},
         400,
         300,
         {5000, 5000, 7500, 7500}},
        {"a selection reaching outside the window is cut at its edges",
         kWholeZoomRect,
         {-100, -50, 200, 400},
         400,
         300,
         {0, 0, 5000, 10000}},
        {"a window without area changes nothing",
         {1000, 1000, 2000, 2000},
         {0, 0, 10, 10},
         0,
         300,
         {1000, 1000, 2000, 2000}},
        {"an empty selection keeps one unit", {0, 0, 2, 2}, {50, 50, 50, 50}, 400, 300, {0, 0, 1, 1}},
        {"one unit at the far edge stays inside", {0, 0, 2, 2}, {400, 300, 400, 300}, 400, 300, {1, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        const RECT result = ComposeZoomRect(c.shown, c.selection, c.width, c.height);
        EXPECT_TRUE(SameRect(result, c.expected)) << c.name << ": " << Show(result);
        // The zero-width case returns the shown rectangle untouched, so the bounds and non-empty
        // checks apply only when the window has area.
        if (c.width > 0) {
            EXPECT_GE(result.left, c.shown.left) << c.name;
            EXPECT_LE(result.right, c.shown.right) << c.name;
            EXPECT_LT(result.left, result.right) << c.name;
            EXPECT_LT(result.top, result.bottom) << c.name;
        }
    }
}

TEST(FeedMouseRulesTest, PanPositionIsTheCursorInPercentWithinTheWindow)
{
    struct Case {
        POINT cursor;
        int width;
        int height;
        POINT expected;
    };
    // The percentage truncates, so 399 of 400 gives 99. It is clamped to 0..100, so -20 gives 0
    // and 350 of 300 gives 100. A window of zero size gives the middle, 50.
    const Case cases[] = {
        {{0, 0}, 400, 300, {0, 0}},       {{200, 150}, 400, 300, {50, 50}},
        {{399, 299}, 400, 300, {99, 99}}, {{400, 300}, 400, 300, {100, 100}},
        {{-20, 350}, 400, 300, {0, 100}}, {{100, 100}, 0, 0, {50, 50}},
    };
    for (const Case& c : cases) {
        const POINT p = PanPercent(c.cursor, c.width, c.height);
        EXPECT_EQ(p.x, c.expected.x) << c.cursor.x << "," << c.cursor.y;
        EXPECT_EQ(p.y, c.expected.y) << c.cursor.x << "," << c.cursor.y;
    }
}

TEST(FeedMouseRulesTest, PanLineEndsAtTheCentreOrTheQuarterOfTheFourViews)
{
    struct Case {
        const char* name;
        POINT cursor;
        bool fourViews;
        LONG aspect;
        POINT expected;
    };
    // A window of 400 x 300.
    const Case cases[] = {
        {"single view: the centre", {10, 10}, false, 133, {200, 150}},
        {"four views, top left, 4:3 fills the window", {10, 10}, true, 133, {100, 75}},
        {"four views, bottom right", {390, 290}, true, 133, {300, 225}},
        {"four views, 16:9 is letterboxed", {390, 10}, true, 177, {300, 94}},
        {"four views, a narrow picture is pillarboxed", {10, 290}, true, 100, {125, 225}},
        {"four views without an aspect: the window", {10, 290}, true, 0, {100, 225}},
    };
    for (const Case& c : cases) {
        // The window is fixed at 400 x 300. With four views, each quarter is 200 x 150. An aspect
        // of 0 ends the line at the quarter's centre (100, 225). The 16:9 and square cases show
        // the bars moving the end off that centre.
        const POINT end = PanLineEnd(c.cursor, 400, 300, c.fourViews, c.aspect);
        EXPECT_EQ(end.x, c.expected.x) << c.name;
        EXPECT_EQ(end.y, c.expected.y) << c.name;
    }
}

TEST(FeedMouseRulesTest, CameraCommandsNameVideoChannelsWhereverTheAudioIs)
{
    struct Case {
        const char* name;
        std::vector<LONG> kinds;
        std::vector<int> commands; // the channel for Channel 1, 2, 3, 4
    };
    // Kind 0 is video, since {0, 0, 1} maps Channel 1 and 2 to channels 0 and 1. Commands past the
    // last video channel give -1.
    const Case cases[] = {
        {"video first, audio last", {0, 0, 1}, {0, 1, -1, -1}},
        {"audio listed first", {1, 0, 0}, {1, 2, -1, -1}},
        {"audio between", {0, 1, 0, 0, 0}, {0, 2, 3, 4}},
        {"no video", {1}, {-1, -1, -1, -1}},
        {"no channels", {}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        for (int n = 1; n <= 4; ++n) {
            // Camera commands count from 1, while the expected table counts from 0.
            EXPECT_EQ(NthVideoChannel(c.kinds, n), c.commands[static_cast<size_t>(n - 1)])
                << c.name << " " << n;
        }
        // Zero names no camera, so it finds no channel even when video exists.
        EXPECT_EQ(NthVideoChannel(c.kinds, 0), -1) << c.name;
        // VideoChannels must list the same channels the commands found, in order. This holds here
        // because no case has more than four video channels.
        std::vector<int> video;
        for (int channel : c.commands) {
            if (channel >= 0) {
                video.push_back(channel);
            }
        }
        EXPECT_EQ(VideoChannels(c.kinds), video) << c.name;
    }
}

TEST(FeedMouseRulesTest, ChannelSlotsNeverTakeASlotInUse)
{
    struct Case {
        const char* name;
        int ownSlot;
        int feedCount;
        int channels;
        std::vector<int> expected;
    };
    // The file's first channel keeps its own slot. The rest take slots from feedCount upward until
    // the limit. With own slot 1 and three feeds open, three channels get 1, 3 and 4. With 14
    // feeds, only 14 and 15 remain, so four channels get three slots.
    const Case cases[] = {
        {"the only file", 0, 1, 4, {0, 1, 2, 3}},
        {"a file between others keeps its slot; the rest follow the open feeds", 1, 3, 3, {1, 3, 4}},
        {"one channel", 2, 5, 1, {2}},
        {"only the free slots are used", 0, 14, 4, {0, 14, 15}},
        {"all slots in use: the file's own slot only", 3, 16, 4, {3}},
        {"no channel", 0, 1, 0, {}},
    };
    for (const Case& c : cases) {
        // 16 is the slot limit, so with 16 feeds open only the file's own slot is returned.
        EXPECT_EQ(PlanChannelSlots(c.ownSlot, c.feedCount, c.channels, 16), c.expected) << c.name;
    }
}

} // namespace
