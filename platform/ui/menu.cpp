/*
 * Keeps Win32-style menus as plain item lists behind HMENU pointers and shows them with Qt
 * widgets. Every handle made here is entered in a registry, and each call checks a handle against
 * it before touching the menu. Calls that change items end in MenuChanged, which rebuilds the
 * QMenuBar of the window whose bar the changed menu is, on the GUI thread only; a bar's popups are
 * filled from their lists each time they open. TrackPopupMenuEx takes its choice from a responder
 * or from a modal QMenu, and CMenu objects wrap handles, destroying only those attached to them.
 */
#include "platform/ui/menu.h"
#include "platform/ui/menu_internal.h"

#include "platform/ui/controls_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// flags keeps only the bits MakeItem lets through. A popup item has id 0 and its submenu in popup,
// a command item the reverse, and text stays empty for separators and for bitmap or owner-drawn
// items.
struct MenuItem {
    UINT flags = 0;
    UINT id = 0;
    HMENU popup = nullptr;
    std::string text;
};

// barOf and systemOf are back-pointers kept by SetMenu and GetSystemMenu. attached is the CMenu
// that owns the handle; wrapper is owned by the menu and is deleted with it.
struct HMENU__ {
    bool popup = false;
    std::vector<MenuItem> items;
    HWND barOf = nullptr;    // the window whose menu bar this is
    HWND systemOf = nullptr; // the window whose system menu this is
    CMenu* attached = nullptr;
    std::unique_ptr<CMenu> wrapper; // made by CMenu::FromHandle
};

namespace platform::ui {
namespace {

// The bits that CheckMenuItem, EnableMenuItem and the Qt views read as an item's state, as opposed
// to its type.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MFT_RADIOCHECK | MF_DEFAULT | MF_HILITE;

// Every call checks handles against this set, so a menu's pointer is refused once DestroyTree has
// erased it here.
std::set<HMENU>& Menus()
{
    static std::set<HMENU> menus;
    return menus;
}

bool Valid(HMENU menu)
{
    return menu != nullptr && Menus().count(menu) != 0;
}

HMENU NewMenu(bool popup)
{
    HMENU menu = new HMENU__;
    menu->popup = popup;
    Menus().insert(menu);
    return menu;
}

// The item a position or command names: the menu holding it and its index. Commands are looked
// for depth-first, popups included.
bool FindItem(HMENU menu, UINT item, UINT flags, HMENU& holder, size_t& index, int depth = 0)
{
    // The depth cap bounds recursion when a menu is reachable from itself through its popups.
    if (!Valid(menu) || depth > 32) {
        return false;
    }
    // By position only the menu itself is looked at; positions never reach into popups.
    if ((flags & MF_BYPOSITION) != 0) {
        if (item >= menu->items.size()) {
            return false;
        }
        holder = menu;
        index = item;
        return true;
    }
    // Items are searched in order and a popup before its later siblings, so the first match in
    // that order wins; separators never match, and a popup item itself can never be found by
    // command.
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const MenuItem& entry = menu->items[i];
        if (entry.popup != nullptr) {
            if (FindItem(entry.popup, item, flags, holder, index, depth + 1)) {
                return true;
            }
        } else if ((entry.flags & MF_SEPARATOR) == 0 && entry.id == item) {
            holder = menu;
            index = i;
            return true;
        }
    }
    return false;
}

// FindItem for a call that fails without the item: the last error tells a missing item from a
// menu handle that is no menu.
bool FindItemOrFail(HMENU menu, UINT item, UINT flags, HMENU& holder, size_t& index)
{
    if (FindItem(menu, item, flags, holder, index)) {
        return true;
    }
    SetLastError(Valid(menu) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_MENU_HANDLE);
    return false;
}

void DestroyTree(HMENU menu, int depth = 0)
{
    if (!Valid(menu) || depth > 32) {
        return;
    }
    // Popups go first. Each menu is erased from the registry before it is deleted, so a popup met
    // again later fails Valid and is not deleted twice.
    for (MenuItem& entry : menu->items) {
        if (entry.popup != nullptr) {
            DestroyTree(entry.popup, depth + 1);
        }
    }
    Menus().erase(menu);
    // A CMenu that outlives its menu is left holding null, so its later calls fail and its
    // destructor destroys nothing.
    if (menu->attached != nullptr) {
        menu->attached->m_hMenu = nullptr;
    }
    // Cleared before the delete below, which destroys the wrapper together with the menu, so that
    // the wrapper's destructor does not call DestroyMenu on the menu being deleted.
    if (menu->wrapper) {
        menu->wrapper->m_hMenu = nullptr;
    }
    delete menu;
}

bool MakeItem(UINT flags, UINT_PTR idNewItem, LPCSTR text, MenuItem& item)
{
    // Position and command bits are dropped, so MF_BYPOSITION | MF_CHECKED is stored as MF_CHECKED
    // alone.
    item.flags = flags & (kStateBits | MF_SEPARATOR | MF_POPUP | MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP);
    item.id = 0;
    item.popup = nullptr;
    item.text.clear();
    if ((flags & MF_POPUP) != 0) {
        // With MF_POPUP the id argument carries the submenu's handle, which must be a live menu.
        HMENU popup = reinterpret_cast<HMENU>(idNewItem);
        if (!Valid(popup)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return false;
        }
        item.popup = popup;
    } else {
        item.id = static_cast<UINT>(idNewItem);
    }
    if ((flags & MF_SEPARATOR) == 0 && (flags & (MF_BITMAP | MF_OWNERDRAW)) == 0 && text != nullptr) {
        item.text = text;
    }
    return true;
}

} // namespace

// Implemented with the Qt views: refreshes the menu bar of a window that shows this menu.
void MenuChanged(HMENU menu);

bool GetMenuItemView(HMENU menu, int position, MenuItemView& item)
{
    if (!Valid(menu) || position < 0 || static_cast<size_t>(position) >= menu->items.size()) {
        return false;
    }
    const MenuItem& entry = menu->items[position];
    item.flags = entry.flags;
    item.id = entry.id;
    item.popup = entry.popup;
    // The pointer points into the item's own string and holds only until the item is changed or
    // its menu destroyed.
    item.text = entry.text.c_str();
    return true;
}

} // namespace platform::ui

using platform::ui::FindItem;
using platform::ui::FindItemOrFail;
using platform::ui::Valid;

HMENU CreateMenu()
{
    return platform::ui::NewMenu(false);
}

HMENU CreatePopupMenu()
{
    return platform::ui::NewMenu(true);
}

BOOL DestroyMenu(HMENU hMenu)
{
    if (!Valid(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // The window's bar record must not keep a deleted menu, so the bar is taken off first.
    if (hMenu->barOf != nullptr) {
        SetMenu(hMenu->barOf, nullptr);
    }
    platform::ui::DestroyTree(hMenu);
    return TRUE;
}

BOOL IsMenu(HMENU hMenu)
{
    return Valid(hMenu) ? TRUE : FALSE;
}

BOOL InsertMenuA(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    if (!Valid(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    MenuItem item;
    if (!platform::ui::MakeItem(uFlags, uIDNewItem, lpNewItem, item)) {
        return FALSE;
    }
    // By command the new item goes before the found one, inside the menu that holds it, which may
    // be a popup; an id not found appends to hMenu itself instead of failing.
    HMENU holder = hMenu;
    size_t index = hMenu->items.size();
    if ((uFlags & MF_BYPOSITION) != 0) {
        // A position past the end (conventionally -1) appends.
        index = std::min<size_t>(uPosition, hMenu->items.size());
    } else if (!FindItem(hMenu, uPosition, uFlags, holder, index)) {
        holder = hMenu;
        index = hMenu->items.size();
    }
    // By position 1 in a three-item menu, the new item becomes the second.
    holder->items.insert(holder->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    platform::ui::MenuChanged(holder);
    return TRUE;
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    if (!Valid(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Appending is inserting by position past the end; MF_BYCOMMAND is cleared so the position is
    // not read as an id.
    return InsertMenuA(hMenu, static_cast<UINT>(-1), (uFlags & ~MF_BYCOMMAND) | MF_BYPOSITION, uIDNewItem,
                       lpNewItem);
}

BOOL ModifyMenuA(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    HMENU holder = nullptr;
    size_t index = 0;
    // The item is found before its replacement is built, so a bad popup handle leaves the old item
    // as it was.
    if (!FindItemOrFail(hMnu, uPosition, uFlags, holder, index)) {
        return FALSE;
    }
    MenuItem item;
    if (!platform::ui::MakeItem(uFlags, uIDNewItem, lpNewItem, item)) {
        return FALSE;
    }
    MenuItem& target = holder->items[index];
    // A popup the item opened and no longer opens is destroyed, as the item is replaced.
    if (target.popup != nullptr && target.popup != item.popup) {
        platform::ui::DestroyTree(target.popup);
    }
    // The whole item is replaced, flags included: state bits missing from uFlags are lost.
    target = std::move(item);
    platform::ui::MenuChanged(holder);
    return TRUE;
}

namespace {

BOOL RemoveItem(HMENU hMenu, UINT uPosition, UINT uFlags, bool destroyPopup)
{
    HMENU holder = nullptr;
    size_t index = 0;
    if (!FindItemOrFail(hMenu, uPosition, uFlags, holder, index)) {
        return FALSE;
    }
    // Read before the erase, which would invalidate the reference to the item.
    HMENU popup = holder->items[index].popup;
    holder->items.erase(holder->items.begin() + static_cast<std::ptrdiff_t>(index));
    // DeleteMenu destroys a removed popup; RemoveMenu leaves it alive for the caller to reuse or
    // destroy.
    if (destroyPopup && popup != nullptr) {
        platform::ui::DestroyTree(popup);
    }
    platform::ui::MenuChanged(holder);
    return TRUE;
}

MenuItem* ItemOf(HMENU hMenu, UINT item, UINT flags, HMENU* holderOut = nullptr)
{
    HMENU holder = nullptr;
    size_t index = 0;
    // Unlike FindItemOrFail, this sets no last error.
    if (!FindItem(hMenu, item, flags, holder, index)) {
        return nullptr;
    }
    if (holderOut != nullptr) {
        *holderOut = holder;
    }
    return &holder->items[index];
}

} // namespace

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    return RemoveItem(hMenu, uPosition, uFlags, true);
}

BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    return RemoveItem(hMenu, uPosition, uFlags, false);
}

DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck)
{
    HMENU holder = nullptr;
    MenuItem* item = ItemOf(hMenu, uIDCheckItem, uCheck, &holder);
    if (item == nullptr) {
        // -1 reaches the caller as 0xFFFFFFFF.
        return static_cast<DWORD>(-1);
    }
    // The previous MF_CHECKED bit, or 0. The radio mark is cleared as well, so checking a radio
    // item here turns it into a plain check.
    const DWORD previous = item->flags & MF_CHECKED;
    item->flags = (item->flags & ~(MF_CHECKED | MFT_RADIOCHECK)) | (uCheck & MF_CHECKED);
    platform::ui::MenuChanged(holder);
    return previous;
}

BOOL CheckMenuRadioItem(HMENU hmenu, UINT first, UINT last, UINT check, UINT flags)
{
    HMENU holder = nullptr;
    size_t checkIndex = 0;
    // The range applies only within the menu holding the item to check, which by command may be a
    // popup below hmenu.
    if (!FindItemOrFail(hmenu, check, flags, holder, checkIndex)) {
        return FALSE;
    }
    const bool byPosition = (flags & MF_BYPOSITION) != 0;
    for (size_t i = 0; i < holder->items.size(); ++i) {
        MenuItem& item = holder->items[i];
        // With first 100, last 102 and check 101 by command, items 100 and 102 lose their marks
        // and 101 gets MF_CHECKED | MFT_RADIOCHECK; separators, popups and ids outside the range
        // keep theirs. By position the index is compared instead of the id.
        const UINT key = byPosition ? static_cast<UINT>(i) : item.id;
        if ((item.flags & MF_SEPARATOR) != 0 || item.popup != nullptr || key < first || key > last) {
            continue;
        }
        if (i == checkIndex) {
            item.flags |= MF_CHECKED | MFT_RADIOCHECK;
        } else {
            item.flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
        }
    }
    platform::ui::MenuChanged(holder);
    return TRUE;
}

BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable)
{
    HMENU holder = nullptr;
    MenuItem* item = ItemOf(hMenu, uIDEnableItem, uEnable, &holder);
    if (item == nullptr) {
        return -1;
    }
    // The previous greyed and disabled bits, 0 when the item was enabled; -1 when the item is
    // missing.
    const BOOL previous = static_cast<BOOL>(item->flags & (MF_GRAYED | MF_DISABLED));
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    platform::ui::MenuChanged(holder);
    return previous;
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags)
{
    MenuItem* item = ItemOf(hMenu, uId, uFlags);
    if (item == nullptr) {
        return static_cast<UINT>(-1);
    }
    if (item->popup != nullptr) {
        // For a popup: the item count capped at 255 in the second byte, the low byte of the flags
        // and MF_POPUP, so a greyed popup with 3 items gives (3 << 8) | MF_GRAYED | MF_POPUP.
        const UINT count = static_cast<UINT>(std::min<size_t>(item->popup->items.size(), 0xFF));
        return (count << 8) | (item->flags & 0xFF) | MF_POPUP;
    }
    return item->flags;
}

int GetMenuItemCount(HMENU hMenu)
{
    if (!Valid(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(hMenu->items.size());
}

UINT GetMenuItemID(HMENU hMenu, int nPos)
{
    if (!Valid(hMenu) || nPos < 0 || static_cast<size_t>(nPos) >= hMenu->items.size()) {
        return static_cast<UINT>(-1);
    }
    const MenuItem& item = hMenu->items[nPos];
    // Popups report -1 and separators 0.
    if (item.popup != nullptr) {
        return static_cast<UINT>(-1);
    }
    return (item.flags & MF_SEPARATOR) != 0 ? 0 : item.id;
}

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    if (!Valid(hMenu) || nPos < 0 || static_cast<size_t>(nPos) >= hMenu->items.size()) {
        return nullptr;
    }
    // Null for a command item.
    return hMenu->items[nPos].popup;
}

int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags)
{
    MenuItem* item = ItemOf(hMenu, uIDItem, flags);
    if (item == nullptr) {
        // A missing item empties the buffer and returns 0.
        if (lpString != nullptr && cchMax > 0) {
            lpString[0] = '\0';
        }
        return 0;
    }
    const int length = static_cast<int>(item->text.size());
    // Without a buffer the full length is returned, so the caller can size one.
    if (lpString == nullptr || cchMax <= 0) {
        return length;
    }
    // Truncates to the buffer: "Open" with cchMax 3 copies "Op" and returns 2.
    const int copied = std::min(length, cchMax - 1);
    std::memcpy(lpString, item->text.data(), static_cast<size_t>(copied));
    lpString[copied] = '\0';
    return copied;
}

// CMenu

CMenu::~CMenu()
{
    // Only a handle this object still holds is destroyed, with all its popups; a wrapper made by
    // FromHandle already holds null when its menu deletes it.
    if (m_hMenu != nullptr) {
        ::DestroyMenu(Detach());
    }
}

BOOL CMenu::CreateMenu()
{
    // Attach fails when this object already holds a menu.
    return Attach(::CreateMenu());
}

BOOL CMenu::CreatePopupMenu()
{
    return Attach(::CreatePopupMenu());
}

BOOL CMenu::DestroyMenu()
{
    if (m_hMenu == nullptr) {
        return FALSE;
    }
    return ::DestroyMenu(Detach());
}

BOOL CMenu::Attach(HMENU hMenu)
{
    if (m_hMenu != nullptr || !Valid(hMenu)) {
        return FALSE;
    }
    m_hMenu = hMenu;
    // The back-pointer lets FromHandle return this object and lets DestroyTree clear m_hMenu if
    // the menu is destroyed first.
    hMenu->attached = this;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU menu = m_hMenu;
    // Only this object's own back-pointer is cleared; the handle goes back to the caller, who owns
    // it from then on.
    if (Valid(menu) && menu->attached == this) {
        menu->attached = nullptr;
    }
    m_hMenu = nullptr;
    return menu;
}

CMenu* CMenu::FromHandle(HMENU hMenu)
{
    if (!Valid(hMenu)) {
        return nullptr;
    }
    // An attached owner is preferred. Otherwise one borrowing wrapper per menu is made on first
    // use, returned again on later calls, and lives as long as the menu.
    if (hMenu->attached != nullptr) {
        return hMenu->attached;
    }
    if (!hMenu->wrapper) {
        // Not attached: this object only borrows the handle and never destroys it.
        hMenu->wrapper = std::make_unique<CMenu>();
        hMenu->wrapper->m_hMenu = hMenu;
    }
    return hMenu->wrapper.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem)
{
    // The member functions forward with the held handle; an object without one passes null, and
    // the call fails as an invalid menu.
    return ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}

BOOL CMenu::InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem)
{
    return ::InsertMenuA(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
}

BOOL CMenu::ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem)
{
    return ::ModifyMenuA(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
}

BOOL CMenu::DeleteMenu(UINT nPosition, UINT nFlags)
{
    return ::DeleteMenu(m_hMenu, nPosition, nFlags);
}

BOOL CMenu::RemoveMenu(UINT nPosition, UINT nFlags)
{
    return ::RemoveMenu(m_hMenu, nPosition, nFlags);
}

UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck)
{
    // -1 for a missing item comes through as 0xFFFFFFFF.
    return static_cast<UINT>(::CheckMenuItem(m_hMenu, nIDCheckItem, nCheck));
}

BOOL CMenu::CheckMenuRadioItem(UINT nIDFirst, UINT nIDLast, UINT nIDItem, UINT nFlags)
{
    return ::CheckMenuRadioItem(m_hMenu, nIDFirst, nIDLast, nIDItem, nFlags);
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable)
{
    return static_cast<UINT>(::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable));
}

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const
{
    return ::GetMenuState(m_hMenu, nID, nFlags);
}

int CMenu::GetMenuItemCount() const
{
    return ::GetMenuItemCount(m_hMenu);
}

UINT CMenu::GetMenuItemID(int nPos) const
{
    return ::GetMenuItemID(m_hMenu, nPos);
}

CMenu* CMenu::GetSubMenu(int nPos) const
{
    return FromHandle(::GetSubMenu(m_hMenu, nPos));
}

int CMenu::GetMenuString(UINT nIDItem, LPSTR lpString, int nMaxCount, UINT nFlags) const
{
    return ::GetMenuStringA(m_hMenu, nIDItem, lpString, nMaxCount, nFlags);
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect)
{
    // The reserved argument is passed as 0 and the rectangle is not used.
    return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd != nullptr ? pWnd->m_hWnd : nullptr, lpRect);
}

BOOL CMenu::TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, LPTPMPARAMS lptpm)
{
    return ::TrackPopupMenuEx(m_hMenu, fuFlags, x, y, pWnd != nullptr ? pWnd->m_hWnd : nullptr, lptpm);
}

// ---------------------------------------------------------------------------------------------
// The Qt views: menu bars and popups, rebuilt from the item lists.

namespace platform::ui {
namespace {

// bar is a QPointer, so it reads null once Qt has deleted the bar, as when its window goes.
struct BarRecord {
    HMENU menu = nullptr;
    QPointer<QMenuBar> bar;
};

// One record per window that has been given a menu; SetMenu with null erases it.
std::map<HWND, BarRecord>& Bars()
{
    static std::map<HWND, BarRecord> bars;
    return bars;
}

// Each window's system menu, made on first request by GetSystemMenu.
std::map<HWND, HMENU>& SystemMenus()
{
    static std::map<HWND, HMENU> menus;
    return menus;
}

// When set, the presenter places each new bar and is called with null before a bar goes; when
// unset, a BarFollower lays the bar over its window instead.
MenuBarPresenter& Presenter()
{
    static MenuBarPresenter presenter;
    return presenter;
}

// The menu TrackPopupMenuEx is showing, for TrackedPopupMenu; saved and restored around each call,
// so a nested call returns it to the outer menu.
HMENU g_tracked = nullptr;

// Where a choice goes: posted to the owner as a command, or kept for TPM_RETURNCMD.
struct ChoiceTarget {
    HWND owner = nullptr;
    UINT message = WM_COMMAND;
    // When set, the choice is stored here and nothing is posted.
    UINT* chosen = nullptr;
};

void Choose(const ChoiceTarget& target, UINT id)
{
    if (target.chosen != nullptr) {
        *target.chosen = id;
    } else if (target.owner != nullptr) {
        // Posted, so the owner handles the command from its message queue after the Qt signal has
        // returned.
        PostMessageA(target.owner, target.message, id, 0);
    }
}

void FillMenu(QMenu* view, HMENU menu, const ChoiceTarget& target, int depth = 0);

// One item as a Qt action in a menu or a menu bar.
void AddItem(QWidget* view, const MenuItem& item, const ChoiceTarget& target, int depth)
{
    const QString text = controls::FromAnsi(item.text.c_str());
    if ((item.flags & MF_SEPARATOR) != 0) {
        // A QMenuBar has no addSeparator, so it gets a separator action owned by the bar.
        if (auto* menu = dynamic_cast<QMenu*>(view)) {
            menu->addSeparator();
        } else {
            auto* separator = new QAction(view);
            separator->setSeparator(true);
            view->addAction(separator);
        }
        return;
    }
    if (item.popup != nullptr) {
        auto* sub = new QMenu(text, view);
        // The popup widget carries the state too: Qt gives a menu's action the enabled state of its
        // widget whenever that changes, and disabling and enabling the window (as a modal dialog
        // does to its owner) would otherwise bring every greyed popup of the bar back to life.
        const bool popupEnabled = (item.flags & MF_GRAYED) == 0;
        sub->setEnabled(popupEnabled);
        sub->menuAction()->setEnabled(popupEnabled);
        HMENU popup = item.popup;
        // Filled each time it opens, so it always shows the current items and states.
        QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, popup, target, depth] {
            sub->clear();
            if (Valid(popup)) {
                FillMenu(sub, popup, target, depth + 1);
            }
        });
        view->addAction(sub->menuAction());
        return;
    }
    auto* action = new QAction(text, view);
    const bool grayed = (item.flags & MF_GRAYED) != 0;
    // Disabled without greying keeps its normal look but gives no command.
    const bool inert = grayed || (item.flags & MF_DISABLED) != 0;
    action->setEnabled(!grayed);
    // Only checked items are made checkable, so clicking an unchecked item leaves no mark; the
    // marks shown are the ones the program sets.
    if ((item.flags & MF_CHECKED) != 0) {
        action->setCheckable(true);
        action->setChecked(true);
        if ((item.flags & MFT_RADIOCHECK) != 0) {
            // A one-action exclusive group, owned by the action, makes Qt show a radio mark
            // instead of a check mark.
            auto* group = new QActionGroup(action);
            group->setExclusive(true);
            group->addAction(action);
        }
    }
    const UINT id = item.id;
    // The connection is tied to the action and goes when the action is deleted.
    QObject::connect(action, &QAction::triggered, action, [target, id, inert] {
        if (!inert) {
            Choose(target, id);
        }
    });
    view->addAction(action);
}

void FillMenu(QMenu* view, HMENU menu, const ChoiceTarget& target, int depth)
{
    // Depth grows by one for each popup opened from a popup, so a menu that holds itself stops
    // after 32 levels.
    if (depth > 32) {
        return;
    }
    for (const MenuItem& item : menu->items) {
        AddItem(view, item, target, depth);
    }
}

// Keeps a bar laid over the top of its window as wide as the window.
class BarFollower : public QObject {
public:
    // Parented to the bar, the follower is deleted with it; the QPointer covers the bar going
    // first.
    BarFollower(QMenuBar* bar, QWidget* window) : QObject(bar), m_bar(bar)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && m_bar != nullptr) {
            auto* window = static_cast<QWidget*>(watched);
            m_bar->setGeometry(0, 0, window->width(), m_bar->sizeHint().height());
            m_bar->raise();
        }
        // Returning false lets the window handle its resize as usual.
        return false;
    }

private:
    QPointer<QMenuBar> m_bar;
};

void TakeBarAway(HWND hwnd, BarRecord& record)
{
    if (record.bar != nullptr) {
        // The presenter learns of the removal before the bar is hidden.
        if (Presenter()) {
            Presenter()(hwnd, nullptr);
        }
        record.bar->hide();
        // Deletion waits for the event loop, as a removal can be asked for while one of the bar's
        // own actions is still handling a signal.
        record.bar->deleteLater();
        record.bar = nullptr;
    }
}

void RebuildBar(HWND hwnd)
{
    auto found = Bars().find(hwnd);
    if (found == Bars().end()) {
        return;
    }
    BarRecord& record = found->second;
    QWidget* window = WidgetFromHandle(hwnd);
    // A window that is gone or a menu that is no longer valid takes the bar away; the record
    // itself stays.
    if (window == nullptr || !Valid(record.menu)) {
        TakeBarAway(hwnd, record);
        return;
    }
    bool created = false;
    // The same QMenuBar is reused across rebuilds; only its actions are replaced.
    if (record.bar == nullptr) {
        record.bar = new QMenuBar(window);
        record.bar->setNativeMenuBar(false);
        created = true;
    }
    QMenuBar* bar = record.bar;
    // Old popups may still be open: they go once the event loop is back.
    for (QAction* action : bar->actions()) {
        bar->removeAction(action);
        if (QMenu* menu = action->menu()) {
            menu->deleteLater();
        } else if (action->parent() == bar) {
            action->deleteLater();
        }
    }
    // Bar commands are posted to the window as WM_COMMAND.
    const ChoiceTarget target{hwnd, WM_COMMAND, nullptr};
    for (const MenuItem& item : record.menu->items) {
        AddItem(bar, item, target, 0);
    }
    // A new bar is placed once it holds its items, so that it knows its height.
    if (created) {
        if (Presenter()) {
            Presenter()(hwnd, bar);
        } else {
            new BarFollower(bar, window);
            bar->setGeometry(0, 0, window->width(), bar->sizeHint().height());
        }
    }
    bar->raise();
    bar->show();
}

bool EnabledCommand(HMENU menu, UINT id, int depth = 0)
{
    // Like FindItem by command, but a greyed or disabled popup hides every command in it and the
    // search goes on with later items, so id 40 found only inside a greyed popup gives false.
    if (!Valid(menu) || depth > 32) {
        return false;
    }
    for (const MenuItem& item : menu->items) {
        if (item.popup != nullptr) {
            if ((item.flags & (MF_GRAYED | MF_DISABLED)) == 0 && EnabledCommand(item.popup, id, depth + 1)) {
                return true;
            }
        } else if ((item.flags & MF_SEPARATOR) == 0 && item.id == id) {
            return (item.flags & (MF_GRAYED | MF_DISABLED)) == 0;
        }
    }
    return false;
}

} // namespace

void MenuChanged(HMENU menu)
{
    // Only a menu that is some window's bar is rebuilt; a change inside one of its popups needs
    // none, as the popup refills when it next opens. Off the GUI thread the bar keeps its old
    // items until the next rebuild.
    if (Valid(menu) && menu->barOf != nullptr && detail::IsGuiThread()) {
        RebuildBar(menu->barOf);
    }
}

HMENU TrackedPopupMenu()
{
    return g_tracked;
}

void SetMenuBarPresenter(MenuBarPresenter presenter)
{
    Presenter() = std::move(presenter);
}

QMenuBar* MenuBarOf(HWND window)
{
    auto found = Bars().find(window);
    // Null when the window has no bar or Qt has deleted it.
    return found != Bars().end() ? found->second.bar.data() : nullptr;
}

void ForgetSystemMenu(HWND window)
{
    auto found = SystemMenus().find(window);
    if (found != SystemMenus().end()) {
        // Erased before DestroyMenu, so the map never holds a deleted handle.
        const HMENU menu = found->second;
        SystemMenus().erase(found);
        ::DestroyMenu(menu);
    }
}

} // namespace platform::ui

BOOL SetMenu(HWND hWnd, HMENU hMenu)
{
    using namespace platform::ui;
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A null menu is allowed and takes the window's bar away.
    if (hMenu != nullptr && !Valid(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // The record is created on first use.
    BarRecord& record = Bars()[hWnd];
    // The old menu stops being this window's bar, so its later changes no longer rebuild it;
    // giving the same menu again keeps it and only rebuilds.
    if (Valid(record.menu) && record.menu != hMenu) {
        record.menu->barOf = nullptr;
    }
    record.menu = hMenu;
    if (hMenu == nullptr) {
        TakeBarAway(hWnd, record);
        Bars().erase(hWnd);
        return TRUE;
    }
    hMenu->barOf = hWnd;
    RebuildBar(hWnd);
    return TRUE;
}

HMENU GetMenu(HWND hWnd)
{
    using namespace platform::ui;
    auto found = Bars().find(hWnd);
    // Null once the window is gone or the menu has been destroyed.
    if (found == Bars().end() || !IsWindow(hWnd) || !Valid(found->second.menu)) {
        return nullptr;
    }
    return found->second.menu;
}

BOOL DrawMenuBar(HWND hWnd)
{
    using namespace platform::ui;
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Nothing happens for a window without a menu.
    RebuildBar(hWnd);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    using namespace platform::ui;
    if (!IsWindow(hWnd)) {
        return nullptr;
    }
    auto found = SystemMenus().find(hWnd);
    // bRevert destroys the window's system menu and returns null; the next request makes a new,
    // empty one.
    if (bRevert) {
        if (found != SystemMenus().end()) {
            ::DestroyMenu(found->second);
            SystemMenus().erase(found);
        }
        return nullptr;
    }
    // The stored handle is checked again, as DestroyMenu may have destroyed it directly.
    if (found != SystemMenus().end() && Valid(found->second)) {
        return found->second;
    }
    HMENU menu = CreatePopupMenu();
    menu->systemOf = hWnd;
    SystemMenus()[hWnd] = menu;
    return menu;
}

BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS)
{
    using namespace platform::ui;
    if (!Valid(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // 0 stands for no choice, so a command with id 0 is never reported.
    UINT chosen = 0;
    const HMENU previous = g_tracked;
    g_tracked = hMenu;
    bool answered = false;
    // When a responder answers, no Qt menu is shown: its number counts only when positive and an
    // enabled command of hMenu, and otherwise nothing is chosen.
    const int answer =
        detail::AskResponder(&answered, 1, hwnd, std::string(), std::string(), kPopupMenuRequest);
    if (answered) {
        if (answer > 0 && EnabledCommand(hMenu, static_cast<UINT>(answer))) {
            chosen = static_cast<UINT>(answer);
        }
    } else if (detail::IsGuiThread()) {
        QMenu view;
        FillMenu(&view, hMenu, ChoiceTarget{nullptr, WM_COMMAND, &chosen});
        QPoint at(x, y);
        const QSize size = view.sizeHint();
        // (x, y) is moved by the menu's size hint, so TPM_RIGHTALIGN at x 500 with a 120-wide menu
        // opens at x 380.
        if ((uFlags & TPM_RIGHTALIGN) != 0) {
            at.rx() -= size.width();
        } else if ((uFlags & TPM_CENTERALIGN) != 0) {
            at.rx() -= size.width() / 2;
        }
        if ((uFlags & TPM_BOTTOMALIGN) != 0) {
            at.ry() -= size.height();
        } else if ((uFlags & TPM_VCENTERALIGN) != 0) {
            at.ry() -= size.height() / 2;
        }
        // exec blocks until the menu closes; a choice reaches chosen through Choose.
        view.exec(at);
    }
    g_tracked = previous;
    if (chosen == 0) {
        return FALSE;
    }
    // TPM_RETURNCMD returns the command id itself and posts nothing.
    if ((uFlags & TPM_RETURNCMD) != 0) {
        return static_cast<BOOL>(chosen);
    }
    // Otherwise the command is posted to hwnd, unless TPM_NONOTIFY is set, and TRUE is returned.
    if (hwnd != nullptr && (uFlags & TPM_NONOTIFY) == 0) {
        PostMessageA(hwnd, WM_COMMAND, chosen, 0);
    }
    return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*)
{
    // The reserved argument and the rectangle are dropped.
    return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}
