// The Field, 360 Dewarping and FPS menu rules and the sync icon, as truth tables.
#include "player/main_menu_rules.h"
#include "player/player_resources.h"

#include <gtest/gtest.h>

namespace {

// Each row gives ComputeFieldMenuState a ready flag, an interlaced flag and a mode, and states the
// whole expected result. EXPECT_EQ compares the two states with their equality operator. The row's
// name is streamed into the failure message, so a failing row names itself.
TEST(MainMenuRules, FieldMenuTruthTable)
{
    const struct {
        const char* name;
        bool ready;
        bool interlaced;
        int mode;
        // The expected state has two members. The first is false whenever the feed is not ready or
        // the footage is progressive; in those rows the second is 0. An interlaced ready feed maps
        // modes 0, 1 and 2 to the full, A and B items. Any other mode, such as 3 or -1, keeps the
        // first member true with 0, which checks no item.
        FieldMenuState state;
    } cases[] = {
        {"no ready feed", false, true, 1, {false, 0}},
        {"progressive footage", true, false, 2, {false, 0}},
        {"full field", true, true, 0, {true, ID_FIELD_FULL}},
        {"A field", true, true, 1, {true, ID_FIELD_A}},
        {"B field", true, true, 2, {true, ID_FIELD_B}},
        {"unknown mode checks none", true, true, 3, {true, 0}},
        {"negative mode checks none", true, true, -1, {true, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeFieldMenuState(c.ready, c.interlaced, c.mode), c.state) << c.name;
    }
}

// Without a feed every member is off. Mode 1 gives the view-and-source item whatever the control
// and rotate flags are. Mode 0 looks at control first: it gives panorama with or without rotate,
// and only without control does rotate choose between the rotating and fixed source items.
TEST(MainMenuRules, View360MenuTruthTable)
{
    const struct {
        const char* name;
        bool hasFeed;
        int mode;
        bool control;
        bool rotate;
        // The third member is true only for modes other than 0 and 1. Those rows also fall back to
        // the fixed-source item, so a bad mode of 2 or -1 reports both the fallback item and the
        // reset flag.
        View360MenuState state;
    } cases[] = {
        {"no feed", false, 0, true, true, {false, 0, false}},
        {"360 view and source", true, 1, false, false, {true, ID_360_VIEW_AND_SOURCE, false}},
        {"mode 1 ignores the flags", true, 1, true, true, {true, ID_360_VIEW_AND_SOURCE, false}},
        {"panorama", true, 0, true, false, {true, ID_360_PANORAMA, false}},
        {"panorama with rotation", true, 0, true, true, {true, ID_360_PANORAMA, false}},
        {"source rotating", true, 0, false, true, {true, ID_360_SOURCE_ROTATE, false}},
        {"source fixed", true, 0, false, false, {true, ID_360_SOURCE_NO_ROTATE, false}},
        {"unknown mode is reset", true, 2, true, true, {true, ID_360_SOURCE_NO_ROTATE, true}},
        {"negative mode is reset", true, -1, false, false, {true, ID_360_SOURCE_NO_ROTATE, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeView360MenuState(c.hasFeed, c.mode, c.control, c.rotate), c.state) << c.name;
    }
}

TEST(MainMenuRules, FpsMenuTruthTable)
{
    const struct {
        const char* name;
        bool ready;
        int feeds;
        // maxFull is weighed against feeds. For example, 4 feeds with a limit of 4 keep both rate
        // items enabled. 2 feeds with a limit of 1, or 5 with 4, disable both unless alone is
        // true; then the row matches the one-feed result.
        DWORD maxFull;
        bool alone;
        bool recorded;
        // In the "no recorded rate" row, a ready single feed with recorded false greys the
        // Recording item and checks the user item. The last member asks for a switch to the user
        // rate. In the next row user is already true, so the same inputs give false there.
        bool user;
        // apply, recording enabled, user enabled, recording checked, user checked, switch to user
        FpsMenuState state;
    } cases[] = {
        {"no ready feed", false, 1, 4, false, true, false, {false, false, false, false, false, false}},
        {"recorded rate in use", true, 1, 4, false, true, false, {true, true, true, true, false, false}},
        {"user rate in use", true, 2, 4, false, true, true, {true, true, true, false, true, false}},
        {"at the limit", true, 4, 4, false, true, false, {true, true, true, true, false, false}},
        // No recorded frame times: Recording is greyed and the feed moves to the user rate.
        {"no recorded rate", true, 1, 4, false, false, false, {true, false, true, false, true, true}},
        {"no recorded rate, user already",
         true,
         1,
         4,
         false,
         false,
         true,
         {true, false, true, false, true, false}},
        {"over the limit", true, 2, 1, false, true, false, {true, false, false, false, false, false}},
        {"over the limit, no recorded rate",
         true,
         5,
         4,
         false,
         false,
         false,
         {true, false, false, false, false, false}},
        {"over the limit but alone", true, 2, 1, true, true, false, {true, true, true, true, false, false}},
        {"alone without a recorded rate",
         true,
         3,
         1,
         true,
         false,
         false,
         {true, false, true, false, true, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeFpsMenuState(c.ready, c.feeds, c.maxFull, c.alone, c.recorded, c.user), c.state)
            << c.name;
    }
}

// Icon 227 comes only from a feed that exists and is not synchronised. The other three
// combinations, including no feed while synchronised, all give 226.
TEST(MainMenuRules, SyncIcon)
{
    const struct {
        bool hasFeed;
        bool synchronized;
        UINT icon;
    } cases[] = {{false, false, 226}, {false, true, 226}, {true, true, 226}, {true, false, 227}};
    for (const auto& c : cases) {
        // Both bools stream as digits, so the failing row with a feed and no sync is tagged "10".
        EXPECT_EQ(SyncIconId(c.hasFeed, c.synchronized), c.icon) << c.hasFeed << c.synchronized;
    }
}

} // namespace
