// The main window's command rules: the accelerator keys, the range-marker cycle, Goto bounds, the
// wheel zoom steps and the full-rate limit.
#include "player/window/main_window_commands.h"

#include "player/window/player_resources.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>

namespace {

TEST(MainWindowRulesTest, AcceleratorKeysReachTheirCommands)
{
    constexpr BYTE kCtrl = FVIRTKEY | FCONTROL;
    constexpr BYTE kCtrlShift = FVIRTKEY | FCONTROL | FSHIFT;
    struct Case {
        BYTE flags;
        WORD key;
        UINT command;
    };
    const Case cases[] = {
        {kCtrl, '1', 1027},
        {kCtrl, '2', 1028},
        {kCtrl, '3', 1029},
        {kCtrl, '4', 1030},
        {kCtrl, '5', 1031},
        {kCtrlShift, '1', 32810},
        {kCtrlShift, '2', 32811},
        {kCtrlShift, 'F', 32809},
        {kCtrl, 'A', 1018},
        {kCtrl, 'F', 1024},
        {FVIRTKEY | FALT, VK_RETURN, 32802},
        {kCtrl, 'L', 32870},
        {kCtrlShift, 'L', 32871},
        {kCtrl, 'M', 1019},
        {kCtrl, 'O', 32771},
        {kCtrlShift, 'O', 32869},
        {kCtrl, 'P', 1000},
        {kCtrl, 'S', 1020},
        {kCtrl, 'T', 32798},
        {FVIRTKEY, VK_HOME, 1016},
        {FVIRTKEY, VK_END, 1017},
        {kCtrl, 'W', 32889},
        {kCtrlShift, 'W', 32872},
        {kCtrl, 'X', 32773},
    };
    const auto keys = MainWindowKeys();
    ASSERT_EQ(keys.size(), std::size(cases));
    std::set<std::pair<BYTE, WORD>> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int found = 0;
        for (const MainWindowKey& key : keys) {
            if (key.flags == c.flags && key.key == c.key) {
                EXPECT_EQ(key.command, c.command);
                ++found;
            }
        }
        EXPECT_EQ(found, 1) << "each key combination means one command";
        seen.insert({c.flags, c.key});
    }
    EXPECT_EQ(seen.size(), keys.size());
    HACCEL table = CreateMainWindowAccelerators();
    EXPECT_NE(table, nullptr);
    DestroyAcceleratorTable(table);
}

TEST(MainWindowRulesTest, MarkersCycleStartEndClear)
{
    struct Case {
        LONG start;
        LONG end;
        int action;
        std::string nextText;
        int nextIcon;
    };
    const Case cases[] = {
        {-1, -1, 1, "End Range", 185},
        {12, -1, 2, "Clear", 183},
        {12, 40, 0, "Start Range", 184},
        // An end mark alone (both marks kept in order by the feed) still clears.
        {-1, 40, 0, "Start Range", 184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const int action = NextMarkerAction(c.start, c.end);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(std::string(GetLanguageText(MarkerNextText(action)).defaultText), c.nextText);
        EXPECT_EQ(MarkerNextIcon(action), c.nextIcon);
        EXPECT_EQ(MarkerMenuText(action), "Marker -> " + c.nextText + "\tCtrl+M");
    }
}

TEST(MainWindowRulesTest, GotoAcceptsOneToTheFrameCount)
{
    struct Case {
        long long number;
        LONG count;
        bool ok;
    };
    const Case cases[] = {
        {0, 150, false},  {1, 150, true}, {150, 150, true},        {151, 150, false},
        {-1, 150, false}, {1, 0, false},  {1LL << 40, 150, false}, {-(1LL << 40), 150, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GotoFrameInRange(c.number, c.count), c.ok) << c.number << " of " << c.count;
    }
}

TEST(MainWindowRulesTest, WheelZoomStaysWithinOneToHundred)
{
    struct Case {
        int level;
        bool towardsUser;
        int next;
    };
    const Case cases[] = {
        {1, false, 1},    {1, true, 2},  {2, false, 1}, {50, true, 51},   {99, true, 100},   {100, true, 100},
        {100, false, 99}, {0, false, 1}, {-5, true, 1}, {250, true, 100}, {250, false, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WheelZoomLevel(c.level, c.towardsUser), c.next) << c.level << " " << c.towardsUser;
    }
}

TEST(MainWindowRulesTest, FullRateLimitForManyFeeds)
{
    struct Case {
        int limit;
        int feeds;
        bool alone;
        FullRatePlan plan;
    };
    const Case cases[] = {
        {1, 0, false, {false, 30}},   {1, 1, false, {false, 30}}, {1, 2, false, {true, 1}},
        {1, 2, true, {false, 30}},    {4, 4, false, {false, 30}}, {4, 5, false, {true, 1}},
        {16, 16, false, {false, 30}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlanFullRate(c.limit, c.feeds, c.alone), c.plan)
            << c.limit << " " << c.feeds << " " << c.alone;
    }
}

} // namespace

namespace {

TEST(MainWindowRulesTest, ZoomLevelsFollowTheWindowScale)
{
    constexpr std::array<double, 9> kTable = {0.0625, 0.125, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
    constexpr double kWide = 704.0 / 480.0; // above 1.1 times it: 2.0 (index 6)
    struct Case {
        const char* name;
        int w, h, pw, ph;
        double inUse;
        std::vector<double> factors;
        int current;
    };
    const Case cases[] = {
        // Scale 1: the first entry above 1.1 is 1.5 (index 5): 10 - 5 levels.
        {"same size", 352, 240, 352, 240, 1.0, {1.0, 1.5, 2.0, 3.0, 4.0}, 0},
        {"factor in use 2", 352, 240, 352, 240, 2.5, {1.0, 1.5, 2.0, 3.0, 4.0}, 2},
        // Scale 2: above 2.2 is 3.0 (index 7).
        {"window twice the picture", 704, 480, 352, 240, 1.0, {1.0, 1.5, 2.0}, 0},
        // Scale 0.5: above 0.55 is 1.0 (index 4).
        {"window half the picture", 176, 120, 352, 240, 1.0, {1.0, 2.0, 3.0, 4.0, 6.0, 8.0}, 0},
        // A wide window: the picture is widened to 480 (240 * 704 / 352), scale 704 / 480.
        {"wide window", 704, 352, 352, 240, 1.0, {1.0, 2.0 / kWide, 3.0 / kWide, 4.0 / kWide}, 0},
        {"scale beyond the table", 352 * 8, 240 * 8, 352, 240, 1.0, {1.0}, 0},
        {"no picture", 352, 240, 0, 0, 1.0, {1.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomLevels levels = BuildZoomLevels(c.w, c.h, c.pw, c.ph, kTable, c.inUse);
        ASSERT_EQ(levels.factors.size(), c.factors.size());
        for (size_t i = 0; i < c.factors.size(); ++i) {
            EXPECT_DOUBLE_EQ(levels.factors[i], c.factors[i]) << i;
        }
        EXPECT_EQ(levels.current, c.current);
    }
}

TEST(MainWindowRulesTest, ZoomRectangleStaysInsideTheWindow)
{
    ZoomLevels levels;
    levels.factors = {1.0, 2.0, 4.0};
    struct Case {
        POINT cursor;
        int current;
        RECT rect;
    };
    const Case cases[] = {
        {{200, 120}, 0, {100, 60, 300, 180}},  // half the window around the cursor
        {{10, 5}, 0, {0, 0, 200, 120}},        // pushed in at the top left
        {{395, 239}, 0, {200, 120, 400, 240}}, // and at the bottom right
        {{200, 120}, 2, {0, 0, 400, 240}},     // the last level: the whole window
    };
    for (const Case& c : cases) {
        levels.current = c.current;
        const RECT r = ZoomRectAround(c.cursor, 400, 240, levels);
        EXPECT_EQ(r.left, c.rect.left) << c.cursor.x;
        EXPECT_EQ(r.top, c.rect.top) << c.cursor.x;
        EXPECT_EQ(r.right, c.rect.right) << c.cursor.x;
        EXPECT_EQ(r.bottom, c.rect.bottom) << c.cursor.x;
    }
}

TEST(MainWindowRulesTest, ControlBarClampWithAndWithoutFeed)
{
    struct Case {
        LONG position;
        bool hasFeed;
        LONG start, end, max;
        LONG clamped;
    };
    const Case cases[] = {
        {50, true, 10, 40, 100, 40},    {5, true, 10, 40, 100, 10},  {20, true, 10, 40, 100, 20},
        {150, false, 10, 40, 100, 100}, {-3, false, 10, 40, 100, 0}, {7, false, 10, 40, 100, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampControlBarPosition(c.position, c.hasFeed, c.start, c.end, c.max), c.clamped)
            << c.position << " " << c.hasFeed;
    }
}

} // namespace
