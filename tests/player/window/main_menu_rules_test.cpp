// The Field, 360 Dewarping and FPS menu rules and the sync icon, as truth tables.
#include "player/window/main_menu_rules.h"
#include "player/window/player_resources.h"

#include <gtest/gtest.h>

namespace {

// Readiness and interlacing decide whether the Field menu is enabled before the mode is looked at,
// so progressive footage with mode 2 still gives {false, 0}. On ready interlaced footage, modes 0,
// 1 and 2 check full, A and B in turn, while 3 or -1 keep the menu enabled with no item checked.
TEST(MainMenuRules, FieldMenuTruthTable)
{
    const struct {
        const char* name;
        bool ready;
        bool interlaced;
        int mode;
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
        // Every row runs through this one expectation, so streaming the row's name is what tells a
        // failure apart.
        EXPECT_EQ(ComputeFieldMenuState(c.ready, c.interlaced, c.mode), c.state) << c.name;
    }
}

// Mode 1 ignores both flags. With mode 0, control alone picks the panorama whatever rotate says,
// and only without control does rotate choose between the rotating and fixed source items.
TEST(MainMenuRules, View360MenuTruthTable)
{
    const struct {
        const char* name;
        bool hasFeed;
        int mode;
        bool control;
        bool rotate;
        // The last member is set only for modes other than 0 and 1, the rows named as reset, which
        // also fall back to the fixed-source item.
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
        // Comparing whole states needs the state type's equality operator, so one row checks every
        // member at once.
        EXPECT_EQ(ComputeView360MenuState(c.hasFeed, c.mode, c.control, c.rotate), c.state) << c.name;
    }
}

// Not being ready clears everything, while any ready row keeps apply set. Greying by the limit
// happens only when feeds exceed maxFull and the feed is not alone: 4 feeds against 4 stay
// enabled, 2 against 1 grey both items, and alone brings them back.
TEST(MainMenuRules, FpsMenuTruthTable)
{
    const struct {
        const char* name;
        bool ready;
        int feeds;
        DWORD maxFull;
        bool alone;
        // Without recorded frame times the Recording item is greyed and User is checked. The
        // switch flag is raised only if the user rate was not already in use, and the limit rule
        // above still takes precedence.
        bool recorded;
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

// Icon 227 appears only for a feed that exists and is out of sync. Every other combination,
// including no feed with either flag, gives 226.
TEST(MainMenuRules, SyncIcon)
{
    const struct {
        bool hasFeed;
        bool synchronized;
        UINT icon;
    } cases[] = {{false, false, 226}, {false, true, 226}, {true, true, 226}, {true, false, 227}};
    for (const auto& c : cases) {
        // The two bools print back to back as 0 or 1, so a failing row reads as "10" or "01".
        EXPECT_EQ(SyncIconId(c.hasFeed, c.synchronized), c.icon) << c.hasFeed << c.synchronized;
    }
}

} // namespace

namespace {

// Rows list only the leading members of MenuBarState, and aggregate initialization leaves the rest
// at their defaults, so a short row such as {true, true} expects every later member at its
// default. In these rows a false second or third input leaves at most the first two members set,
// and a true first input, the kiosk rows, clears those two.
TEST(MainMenuRules, MenuBarTruthTable)
{
    // Types by what they carry: 7 checksums and motion grids; 5 MPEG with checksums; 12 MPEG with
    // neither; 2 nothing.
    const struct {
        const char* name;
        MenuBarInput input;
        MenuBarState state;
    } cases[] = {
        {"no ready source", {false, true, false, 7, true, false, true}, {true, true}},
        {"kiosk without a feed", {true, true, false, 7, false, false, false}, {false, false}},
        {"controls disabled", {false, false, true, 7, true, false, true}, {true, true}},
        {"checksums and motion grids",
         {false, true, true, 7, false, false, true},
         {true, true, true, false, true, false, true, true, false, true, true}},
        {"kiosk with a ready feed",
         {true, true, true, 7, false, false, false},
         {false, false, true, false, true, false, true, true, false, true, true}},
        {"interlaced MPEG with checksums",
         {false, true, true, 5, false, false, true},
         {true, true, true, false, true, false, true, true, true, false, false}},
        {"progressive MPEG",
         {false, true, true, 5, false, false, false},
         {true, true, true, false, true, false, true, true}},
        {"interlaced MPEG without checksums or grids",
         {false, true, true, 12, false, false, true},
         {true, true, true, false, true, false, false, false, true, false, false}},
        {"nothing to verify, track or split",
         {false, true, true, 2, false, false, true},
         {true, true, true, false, true}},
        {"point-of-sale text with times",
         {false, true, true, 2, true, false, false},
         {true, true, true, true, true, true}},
        {"point-of-sale text with raw times",
         {false, true, true, 2, true, true, false},
         {true, true, true, true}},
    };
    for (const auto& c : cases) {
        // The row name is streamed because the state has eleven members and a bare mismatch would
        // not say which case broke.
        EXPECT_EQ(ComputeMenuBarState(c.input), c.state) << c.name;
    }
}

// The last input is the feed count. The fourth state member goes off only at 16 feeds, not at 15,
// and the fifth only with no feed. The third member is set in exactly the type 7 rows, even when
// both audio inputs are false.
TEST(MainMenuRules, SlotMenuTruthTable)
{
    // Type 7 keeps its audio inside the footage and exports authentic copies; type 9's audio lies in
    // the recorder's wave files; type 3 has no audio.
    const struct {
        const char* name;
        SlotMenuInput input;
        SlotMenuState state;
    } cases[] = {
        {"audio in the footage with clips", {7, true, true, 3, 0, 1}, {true, false, true, true, true, true}},
        {"audio in the footage without a clip",
         {7, true, true, 0, -1, 1},
         {false, true, true, true, true, false}},
        {"no audio player", {7, false, false, 0, -1, 1}, {false, true, true, true, true, false}},
        {"audio beside the footage", {9, true, true, 0, 2, 2}, {true, true, false, true, true, true}},
        {"audio beside the footage, silent",
         {9, true, true, 5, -1, 2},
         {true, true, false, true, true, false}},
        {"no clip index", {9, true, false, 0, 0, 2}, {false, true, false, true, true, true}},
        {"footage without audio", {3, true, true, 4, 0, 1}, {false, true, false, true, true, false}},
        {"fifteen feeds", {3, false, false, 0, -1, 15}, {false, true, false, true, true, false}},
        {"sixteen feeds", {3, false, false, 0, -1, 16}, {false, true, false, false, true, false}},
        {"no feed", {0, false, false, 0, -1, 0}, {false, true, false, true, false, false}},
    };
    for (const auto& c : cases) {
        // Each row carries its full expected state, so adding a member to the state type means
        // extending every row that should not expect its default.
        EXPECT_EQ(ComputeSlotMenuState(c.input), c.state) << c.name;
    }
}

} // namespace
