// Menus: item states by command and by position, run-time popups, the menu bar of a window.
#include "platform/ui/menu_internal.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/wnd.h"
#include "tests/support/qt_app.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A window that records the commands it gets.
class CommandSink : public CWnd {
public:
    // Command ids in the order WM_COMMAND delivered them.
    std::vector<UINT> commands;

    bool Make()
    {
        // CreateEx returns a BOOL, and the comparison turns it into a bool.
        return CreateEx(0, "ReeloMenuSink", "menus", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 400, 300,
                        nullptr, nullptr) != FALSE;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            // The low word of wParam is the command id. The message still goes on to the base
            // class, so default handling is not lost.
            commands.push_back(LOWORD(wParam));
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// File | Sync(Default, -, Unsync, Sync this) | Data(Columns(...), Font(Small, Medium, Large))
struct MainMenu {
    // The popups are created as members before the constructor runs, and the bar is created in its
    // body. At the top level, File is at position 0, Sync at 1 and Data at 2, while Columns stays
    // empty until a test fills it.
    CMenu bar;
    HMENU file = CreatePopupMenu();
    HMENU sync = CreatePopupMenu();
    HMENU data = CreatePopupMenu();
    HMENU columns = CreatePopupMenu();
    HMENU font = CreatePopupMenu();

    MainMenu()
    {
        bar.CreateMenu();
        AppendMenuA(file, MF_STRING, 32771, "&Open File...\tCtrl+O");
        AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(file, MF_STRING, 32773, "E&xit");
        AppendMenuA(sync, MF_STRING, 32885, "Default Synchronized Playback");
        AppendMenuA(sync, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(sync, MF_STRING, 32876, "Unsync Playback");
        AppendMenuA(sync, MF_STRING, 32877, "Sync this Playback");
        AppendMenuA(font, MF_STRING, 32845, "Small");
        AppendMenuA(font, MF_STRING, 32846, "Medium");
        AppendMenuA(font, MF_STRING, 32847, "Large");
        AppendMenuA(data, MF_STRING, 32887, "POS/ATM Search");
        AppendMenuA(data, MF_POPUP, reinterpret_cast<UINT_PTR>(columns), "Columns");
        AppendMenuA(data, MF_POPUP, reinterpret_cast<UINT_PTR>(font), "Font Size");
        bar.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
        bar.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(sync), "Sync");
        bar.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(data), "&Data");
    }
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

TEST_F(MenuTest, StatesByCommandReachNestedItemsAndByPositionTheTopLevel)
{
    MainMenu menu;
    // Check marks: the previous state comes back; nested popups are searched by command.
    EXPECT_EQ(CheckMenuItem(menu.bar, 32885, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(menu.bar, 32885, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(menu.bar, 4242, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
    // The radio check goes to 32846 within 32845..32847. The next call moves it to 32847 and
    // clears 32846.
    EXPECT_TRUE(CheckMenuRadioItem(menu.bar, 32845, 32847, 32846, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(menu.bar, 32846, MF_BYCOMMAND) & (MF_CHECKED | MFT_RADIOCHECK),
              MF_CHECKED | MFT_RADIOCHECK);
    EXPECT_TRUE(CheckMenuRadioItem(menu.bar, 32845, 32847, 32847, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(menu.bar, 32846, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(menu.bar, 32847, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

    // Greyed and "disabled without greying" are different states; the previous one comes back.
    EXPECT_EQ(EnableMenuItem(menu.bar, 32876, MF_BYCOMMAND | MF_DISABLED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(menu.bar, 32877, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(menu.bar, 32876, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_DISABLED));
    EXPECT_EQ(EnableMenuItem(menu.bar, 4242, MF_BYCOMMAND | MF_GRAYED), -1);
    // Top-level popups by position: the popup's state carries its item count in the high byte.
    EXPECT_EQ(EnableMenuItem(menu.bar, 2, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    const UINT dataState = GetMenuState(menu.bar, 2, MF_BYPOSITION);
    EXPECT_EQ(dataState & MF_GRAYED, MF_GRAYED);
    // Data holds three items (search, Columns, Font Size), so the high byte is 3.
    EXPECT_EQ(dataState >> 8, 3u);
    // Only positions 0 to 2 exist on the bar.
    EXPECT_EQ(GetMenuState(menu.bar, 9, MF_BYPOSITION), static_cast<UINT>(-1));

    char text[8] = {};
    // The eight-byte buffer takes 7 characters and a terminator, and the call returns 7. With no
    // buffer it returns the full length of "POS/ATM Search", 14.
    EXPECT_EQ(GetMenuStringA(menu.bar, 32887, text, sizeof(text), MF_BYCOMMAND), 7);
    EXPECT_STREQ(text, "POS/ATM");
    EXPECT_EQ(GetMenuStringA(menu.bar, 32887, nullptr, 0, MF_BYCOMMAND), 14);
    // Position 2 of File is Exit, after the separator at 1.
    EXPECT_EQ(GetMenuItemID(menu.file, 2), 32773u);
    // Position 0 of the bar opens a popup, so it has no command id.
    EXPECT_EQ(GetMenuItemID(menu.bar, 0), static_cast<UINT>(-1));
    EXPECT_EQ(menu.bar.GetSubMenu(2)->GetSubMenu(2)->m_hMenu, menu.font);
}

TEST_F(MenuTest, ColumnsPopupRebuiltAndItemsModifiedRemovedOrDeleted)
{
    MainMenu menu;
    CMenu* columns = CMenu::FromHandle(menu.columns);
    ASSERT_NE(columns, nullptr);
    // Ids 2000 to 2008 are appended, and deleting from the end until seven remain keeps 2000 to
    // 2006.
    for (UINT i = 0; i < 9; ++i) {
        columns->AppendMenu(MF_STRING, 2000 + i, ("Column " + std::to_string(i)).c_str());
    }
    // Trimmed to the source's 7 columns.
    while (columns->GetMenuItemCount() > 7) {
        EXPECT_TRUE(columns->DeleteMenu(columns->GetMenuItemCount() - 1, MF_BYPOSITION));
    }
    ASSERT_EQ(columns->GetMenuItemCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(columns->GetMenuItemID(i), 2000u + i);
    }
    // Modifying by command through the bar reaches 2003, the item at position 3 of Columns, and
    // replaces both its text and its check state.
    EXPECT_TRUE(ModifyMenuA(menu.bar, 2003, MF_BYCOMMAND | MF_STRING | MF_CHECKED, 2003, "Register"));
    char text[32] = {};
    GetMenuStringA(menu.columns, 3, text, sizeof(text), MF_BYPOSITION);
    EXPECT_STREQ(text, "Register");
    EXPECT_EQ(GetMenuState(menu.columns, 2003, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

    // RemoveMenu leaves the popup alive; DeleteMenu destroys it.
    HMENU font = menu.font;
    // Position 2 of Data is Font Size. Removing it detaches the popup without destroying it, so it
    // can be inserted again at position 0 and then destroyed by DeleteMenu. Appending the dead
    // handle then fails.
    EXPECT_TRUE(RemoveMenu(menu.data, 2, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(font));
    EXPECT_TRUE(
        InsertMenuA(menu.data, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(font), "Font Size"));
    EXPECT_EQ(GetSubMenu(menu.data, 0), font);
    EXPECT_TRUE(DeleteMenu(menu.data, 0, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(font));
    EXPECT_FALSE(DeleteMenu(menu.data, 9, MF_BYPOSITION));
    EXPECT_FALSE(AppendMenuA(menu.data, MF_POPUP, reinterpret_cast<UINT_PTR>(font), "gone"));
}

TEST_F(MenuTest, MenuBarShowsTheStatesAndGoesAwayAndBack)
{
    CommandSink window;
    ASSERT_TRUE(window.Make());
    MainMenu menu;
    // Sync is greyed before SetMenu, so the Qt bar is built with it disabled.
    EnableMenuItem(menu.bar, 1, MF_BYPOSITION | MF_GRAYED);
    ASSERT_TRUE(SetMenu(window.m_hWnd, menu.bar));
    EXPECT_EQ(GetMenu(window.m_hWnd), menu.bar.m_hMenu);
    QMenuBar* bar = platform::ui::MenuBarOf(window.m_hWnd);
    ASSERT_NE(bar, nullptr);
    QList<QAction*> top = bar->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QStringLiteral("&File"));
    EXPECT_FALSE(top[1]->isEnabled()); // greyed by position
    EXPECT_TRUE(top[2]->isEnabled());

    // Popups show the current states when they open.
    EnableMenuItem(menu.bar, 32773, MF_BYCOMMAND | MF_GRAYED);
    QMenu* file = top[0]->menu();
    ASSERT_NE(file, nullptr);
    emit file->aboutToShow();
    QList<QAction*> items = file->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_FALSE(items[2]->isEnabled());
    // Triggering Open delivers its WM_COMMAND only after the pending messages are pumped.
    items[0]->trigger();
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(window.commands, std::vector<UINT>{32771});

    // Re-enabling the Sync popup takes effect on the bar; a disabled but not greyed item looks
    // enabled yet sends nothing.
    EnableMenuItem(menu.bar, 1, MF_BYPOSITION | MF_ENABLED);
    EnableMenuItem(menu.bar, 32876, MF_BYCOMMAND | MF_DISABLED);
    DrawMenuBar(window.m_hWnd);
    // The bar's actions are fetched again after DrawMenuBar rather than reusing the old list.
    top = bar->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_TRUE(top[1]->isEnabled());
    QMenu* sync = top[1]->menu();
    ASSERT_NE(sync, nullptr);
    emit sync->aboutToShow();
    items = sync->actions();
    ASSERT_EQ(items.size(), 4);
    // Item 2 of Sync is Unsync (32876), which was disabled without greying, so it looks enabled.
    EXPECT_TRUE(items[2]->isEnabled());
    window.commands.clear();
    items[2]->trigger();
    platform::ui::PumpPendingMessages();
    EXPECT_TRUE(window.commands.empty());

    // Full screen takes the bar away and puts it back.
    EXPECT_TRUE(SetMenu(window.m_hWnd, nullptr));
    EXPECT_EQ(GetMenu(window.m_hWnd), nullptr);
    EXPECT_EQ(platform::ui::MenuBarOf(window.m_hWnd), nullptr);
    EXPECT_TRUE(IsMenu(menu.bar));
    EXPECT_TRUE(SetMenu(window.m_hWnd, menu.bar));
    ASSERT_NE(platform::ui::MenuBarOf(window.m_hWnd), nullptr);
    EXPECT_EQ(platform::ui::MenuBarOf(window.m_hWnd)->actions().size(), 3);
    // The bar is detached from the window before the locals go out of scope.
    SetMenu(window.m_hWnd, nullptr);
}

TEST_F(MenuTest, RunTimePopupReturnsOrPostsTheChosenCommand)
{
    CommandSink window;
    ASSERT_TRUE(window.Make());
    CMenu popup;
    ASSERT_TRUE(popup.CreatePopupMenu());
    const char* speeds[] = {"2X", "3X", "5X", "10X"};
    for (UINT i = 0; i < 4; ++i) {
        popup.AppendMenu(MF_STRING, 32906 + i, speeds[i]);
    }
    // 32907 (3X) is checked and 32909 (10X) is greyed.
    popup.CheckMenuItem(32907, MF_BYCOMMAND | MF_CHECKED);
    popup.EnableMenuItem(32909, MF_BYCOMMAND | MF_GRAYED);

    int answer = 32908;
    HMENU shown = nullptr;
    // The responder returns answer, which it holds by reference, so each later assignment changes
    // the choice. It also records which menu was tracked.
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        EXPECT_EQ(request.kind, platform::ui::ModalRequest::Kind::Dialog);
        EXPECT_EQ(request.type, platform::ui::kPopupMenuRequest);
        shown = platform::ui::TrackedPopupMenu();
        return answer;
    });
    // With TPM_RETURNCMD the choice is returned and no WM_COMMAND is sent.
    EXPECT_EQ(popup.TrackPopupMenu(TPM_LEFTBUTTON | TPM_RETURNCMD, 10, 10, &window), 32908);
    EXPECT_EQ(shown, popup.m_hMenu);
    EXPECT_TRUE(window.commands.empty());

    answer = 32906;
    // Without TPM_RETURNCMD the call returns TRUE and posts the command, which arrives once
    // messages are pumped.
    EXPECT_TRUE(popup.TrackPopupMenu(TPM_LEFTBUTTON, 10, 10, &window));
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(window.commands, std::vector<UINT>{32906});

    // A greyed item or an unknown command cannot be chosen; dismissing chooses nothing.
    for (int refused : {32909, 4242, 0}) {
        answer = refused;
        EXPECT_EQ(popup.TrackPopupMenu(TPM_RETURNCMD, 10, 10, &window), 0) << refused;
    }
    EXPECT_FALSE(TrackPopupMenu(nullptr, 0, 0, 0, 0, window.m_hWnd, nullptr));
}

TEST_F(MenuTest, SystemMenuKeepsAddedItems)
{
    CommandSink window;
    ASSERT_TRUE(window.Make());
    // Asking with FALSE gives the window's own system menu, which is empty here: it has two items
    // after two appends, and the second call returns the same handle. Asking with TRUE resets it,
    // returns null and destroys that menu.
    HMENU system = GetSystemMenu(window.m_hWnd, FALSE);
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(AppendMenuA(system, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuA(system, MF_STRING, 16, "About Reelo Player..."));
    EXPECT_EQ(GetSystemMenu(window.m_hWnd, FALSE), system);
    EXPECT_EQ(GetMenuItemCount(system), 2);
    EXPECT_EQ(GetSystemMenu(window.m_hWnd, TRUE), nullptr);
    EXPECT_FALSE(IsMenu(system));
}

} // namespace
