// Menu 132: its translated texts and the Sync menu's rules.
#include "player/window/main_menu.h"

#include "player/window/player_resources.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the label of the item with the given command id into a zeroed 256-byte buffer.
// GetMenuStringA stops at 255 characters plus the terminator, so a command that is not in the menu
// yields an empty string and fails as a text mismatch.
std::string MenuItemText(HMENU menu, UINT command)
{
    char text[256] = {};
    GetMenuStringA(menu, command, text, sizeof text, MF_BYCOMMAND);
    return text;
}

TEST(MainMenu, SyncMenuTruthTable)
{
    // Each row gives every feed's synchronised flag, the current feed's index and the alone flag,
    // and expects all six results of ComputeSyncMenuState. For example, with {false, true, false}
    // and current 0, the current feed is off the bus, feed 1 is on it and feed 2 is free, so every
    // item except Unsync this is enabled.
    const struct {
        const char* name;
        std::vector<bool> synchronized;
        int current;
        bool alone;
        SyncMenuState state; // unsync this, unsync all, sync this, sync all, sync+timestamp, button
    } cases[] = {
        {"no feeds", {}, 0, false, {false, false, false, false, false, false}},
        {"alone mode", {true, true}, 0, true, {false, false, false, false, false, false}},
        {"one synchronised feed", {true}, 0, false, {true, false, false, false, false, true}},
        {"one free feed", {false}, 0, false, {false, false, true, false, false, true}},
        {"all synchronised", {true, true, true}, 1, false, {true, true, false, false, false, true}},
        {"none synchronised", {false, false}, 0, false, {false, false, true, true, false, true}},
        // The first current and off the bus, the others on it: Sync All is disabled, Sync this enabled.
        {"others synchronised", {false, true, true}, 0, false, {false, true, true, false, true, true}},
        {"only the current synchronised", {true, false}, 0, false, {true, false, false, true, false, true}},
        {"current and one other", {true, true, false}, 0, false, {true, true, false, true, false, true}},
        {"another alone synchronised", {false, true, false}, 0, false, {false, true, true, true, true, true}},
    };
    // The whole state is compared at once, and the row's name goes into the failure message, so a
    // single wrong flag points to its case.
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeSyncMenuState(c.synchronized, c.current, c.alone), c.state) << c.name;
    }
}

// SetUp calls EnsureQtApp before every test, so each test builds its menus with the application
// object already in place.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

TEST_F(MainMenuTest, TranslatedTextsAndChecks)
{
    // The order matters: build, translate, then add the Max Full FPS popup. Its item "16" and its
    // sixteen-item count are checked below, so BuildMaxFullFPSMenu must run before the lookups.
    HMENU menu = BuildMainMenu();
    TranslateMenu(menu);
    BuildMaxFullFPSMenu(menu);
    // There are nine top-level menus; kMenuSync and kMenuFps are positions among them.
    EXPECT_EQ(GetMenuItemCount(menu), 9);
    const struct {
        UINT command;
        const char* text;
    } items[] = {
        {ID_FILE_OPEN, "Open File...\tCtrl+O"},
        {ID_FILE_ADD_FOLDER, "Add Folder...\tCtrl+Shift+L"},
        {ID_FILE_CLOSE_ALL, "Close All Files\tCtrl+Shift+W"},
        {ID_FILE_EXIT, "Exit\tCtrl+X"},
        {ID_REWIND_FRAME, "Rewind Frame\tLeft"},
        {ID_360_SOURCE_NO_ROTATE, "Source Video Only(Rotate Disabled)"},
        {1031, "Channel All \tCtrl+5"},
        {ID_FIELD_A, "A Field \tCtrl+Shift+1"},
        {ID_SYNC_ALL, "Sync All Playbacks and Set Camera Timestamp"},
        {ID_HELP_ABOUT, "About"},
        {ID_MAX_FULL_FPS_FIRST + 15, "16"},
    };
    // The expected texts include the accelerator after the tab, so each check covers both the
    // translated label and its key hint. The items are labelled from one, so ID_MAX_FULL_FPS_FIRST
    // + 15 reads "16".
    for (const auto& item : items) {
        EXPECT_EQ(MenuItemText(menu, item.command), item.text) << item.command;
    }
    // These items must come out of BuildMainMenu and TranslateMenu already checked.
    for (UINT checked :
         {ID_REALTIME_AUTH, ID_USE_VGA_ACCELERATION, ID_FIELD_FULL, ID_TOGGLE_OSD, ID_360_SOURCE_NO_ROTATE}) {
        EXPECT_EQ(GetMenuState(menu, checked, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED) << checked;
    }
    char top[64] = {};
    // kMenuSync is a position, not a command id, so the top-level label is read with
    // MF_BYPOSITION.
    GetMenuStringA(menu, kMenuSync, top, sizeof top, MF_BYPOSITION);
    EXPECT_STREQ(top, "Sync");
    // The FPS menu ends in the "Max Full FPS Channels" popup of sixteen items.
    HMENU fps = GetSubMenu(menu, kMenuFps);
    // The popup is the FPS menu's last item, hence the index count minus one. The ASSERT stops the
    // test before it counts the items of a null menu.
    HMENU maxFull = GetSubMenu(fps, GetMenuItemCount(fps) - 1);
    ASSERT_NE(maxFull, nullptr);
    EXPECT_EQ(GetMenuItemCount(maxFull), 16);
    // DestroyMenu releases the bar together with its popups.
    DestroyMenu(menu);
}

} // namespace

namespace {

// Every item of the menu, popups walked, with the rules' commands: none is left grey for want of a
// handler.
void CollectMenuCommands(HMENU menu, std::vector<UINT>& commands)
{
    // The walk recurses into each popup. It skips ids 0 and -1, so only items that carry a command
    // are collected.
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        if (HMENU popup = GetSubMenu(menu, i)) {
            CollectMenuCommands(popup, commands);
        } else if (const UINT id = GetMenuItemID(menu, i); id != 0 && id != static_cast<UINT>(-1)) {
            commands.push_back(id);
        }
    }
}

// The menu is built untranslated, because only command ids matter here.
TEST_F(MainMenuTest, EveryItemIsACommandTheWindowCarriesOut)
{
    HMENU menu = BuildMainMenu();
    BuildMaxFullFPSMenu(menu);
    std::vector<UINT> commands;
    CollectMenuCommands(menu, commands);
    // Requiring more than 100 commands keeps the loops below from passing on an almost empty walk.
    EXPECT_GT(commands.size(), 100u);
    for (UINT command : commands) {
        EXPECT_TRUE(IsBuiltMenuCommand(command)) << command;
    }
    // The rebuilt Columns popup and the channel choices are commands as well.
    for (UINT command : {ID_COLUMN_FIRST, ID_COLUMN_FIRST + 6, 1027u, 1031u, ID_DATA_POS_SEARCH}) {
        EXPECT_TRUE(IsBuiltMenuCommand(command)) << command;
    }
    // Every collected command passed IsBuiltMenuCommand, so GreyUnbuiltMenuCommands must leave the
    // MF_GRAYED bit clear on all of them.
    GreyUnbuiltMenuCommands(menu);
    for (UINT command : commands) {
        EXPECT_EQ(GetMenuState(menu, command, MF_BYCOMMAND) & MF_GRAYED, 0u) << command;
    }
    DestroyMenu(menu);
}

} // namespace
