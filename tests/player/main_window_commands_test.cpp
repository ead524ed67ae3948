// The main window's command rules: the accelerator keys, the range-marker cycle, Goto bounds, the
// wheel zoom steps and the full-rate limit.
#include "player/main_window_commands.h"

#include "player/player_resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

// The table and MainWindowKeys must hold the same 24 key combinations, each mapped to the listed
// command. Three checks prove this together: equal counts, every table row found exactly once, and
// no two table rows sharing a combination.
TEST(MainWindowRulesTest, AcceleratorKeysReachTheirCommands)
{
    // With FVIRTKEY the key is a virtual-key code, so letters are given as uppercase characters
    // and digits as '1' to '5'.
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
    // This count check comes first. The loop only looks up table rows, so an extra entry in
    // MainWindowKeys would otherwise go unnoticed.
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
        // A count of 0 means the combination is missing from MainWindowKeys. A count of 2 or more
        // means it is listed twice, possibly with different commands.
        EXPECT_EQ(found, 1) << "each key combination means one command";
        seen.insert({c.flags, c.key});
    }
    // seen collapses duplicate table rows. Its size equals the key count only if the table's rows
    // are distinct.
    EXPECT_EQ(seen.size(), keys.size());
    // A non-null handle shows that Windows accepted the accelerator entries. The test owns the
    // table it created, so it destroys it.
    HACCEL table = CreateMainWindowAccelerators();
    EXPECT_NE(table, nullptr);
    DestroyAcceleratorTable(table);
}

// NextMarkerAction gives 1 with no marks, 2 with a start only, and 0 once an end is set, whatever
// the start. For example, action 1 yields the text "End Range" with icon 185, and the menu reads
// "Marker -> End Range\tCtrl+M".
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
        // Only defaultText is compared, so the check pins the default-language wording.
        EXPECT_EQ(std::string(GetLanguageText(MarkerNextText(action)).defaultText), c.nextText);
        EXPECT_EQ(MarkerNextIcon(action), c.nextIcon);
        EXPECT_EQ(MarkerMenuText(action), "Marker -> " + c.nextText + "\tCtrl+M");
    }
}

// Frame numbers are one-based and inclusive: with 150 frames, 1 and 150 pass, while 0 and 151
// fail. A count of 0 rejects everything. ±2^40 lies outside a 32-bit LONG and must still be
// rejected rather than narrowed.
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

// Each call steps by one, up towards the user and down away from them, and the result is kept
// within 1 to 100. That is why 0 going down gives 1, -5 going up gives 1, and 250 gives 100 in
// either direction.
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

// The plan becomes {true, 1} only when feeds exceed the limit and the feed is not alone. For
// example, a limit of 4 with 5 feeds gives {true, 1}, while 4 feeds, or 2 feeds over a limit of 1
// but alone, keep {false, 30}.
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
