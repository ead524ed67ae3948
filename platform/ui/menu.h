// Menus: menu bars, popups built at run time, the system menu, and the MFC CMenu wrapper.
//
// A menu handle is a list of items kept by this layer: strings, separators and popups, each with
// a command id and state bits (checked, greyed, disabled). That list is the only state; the Qt
// menu bar of a window and the Qt popups are rebuilt from it when shown, so whatever was changed
// through these calls is what the operator sees. Items found "by command" are searched for
// depth-first through the popups, as Windows does.
//
// "Disabled" (MF_DISABLED without MF_GRAYED) keeps the item's normal look but never produces a
// command; "greyed" (MF_GRAYED) looks disabled as well. A greyed top-level popup cannot be opened.
//
// Menus belong to the GUI thread: every call here must be made on it.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

class CWnd;

typedef struct HMENU__* HMENU;

// Menu item flags.
#define MF_INSERT 0x00000000u
#define MF_CHANGE 0x00000080u
#define MF_APPEND 0x00000100u
#define MF_DELETE 0x00000200u
#define MF_REMOVE 0x00001000u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u
#define MF_ENABLED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_UNCHECKED 0x00000000u
#define MF_CHECKED 0x00000008u
#define MF_USECHECKBITMAPS 0x00000200u
#define MF_STRING 0x00000000u
#define MF_BITMAP 0x00000004u
#define MF_OWNERDRAW 0x00000100u
#define MF_POPUP 0x00000010u
#define MF_MENUBARBREAK 0x00000020u
#define MF_MENUBREAK 0x00000040u
#define MF_UNHILITE 0x00000000u
#define MF_HILITE 0x00000080u
#define MF_DEFAULT 0x00001000u
#define MF_SYSMENU 0x00002000u
#define MF_HELP 0x00004000u
#define MF_RIGHTJUSTIFY 0x00004000u
#define MFT_STRING MF_STRING
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RADIOCHECK 0x00000200u
#define MFS_GRAYED 0x00000003u
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_ENABLED MF_ENABLED

#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif
#ifndef ERROR_MENU_ITEM_NOT_FOUND
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#endif

// TrackPopupMenu flags.
#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

typedef struct tagTPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and, recursively, the popups it holds.
BOOL DestroyMenu(HMENU hMenu);
BOOL IsMenu(HMENU hMenu);

// uIDNewItem is the command id, or the popup's HMENU with MF_POPUP.
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL InsertMenuA(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL ModifyMenuA(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// DeleteMenu destroys a popup the item opened; RemoveMenu leaves it to the caller.
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);

// Previous check state (MF_CHECKED or MF_UNCHECKED), or (DWORD)-1 when there is no such item.
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
// Checks one item with a radio bullet and unchecks the others of first..last in the same menu.
BOOL CheckMenuRadioItem(HMENU hmenu, UINT first, UINT last, UINT check, UINT flags);
// Previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or -1 when there is no such item.
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
// The item's flags; for a popup item the high byte holds the popup's item count. (UINT)-1 when
// there is no such item.
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuItemCount(HMENU hMenu);
// The command id at a position; (UINT)-1 for a popup or a bad position.
UINT GetMenuItemID(HMENU hMenu, int nPos);
HMENU GetSubMenu(HMENU hMenu, int nPos);
// Copies up to cchMax - 1 characters and a terminating zero; returns the characters copied (the
// text length when lpString is null). 0 when there is no such item.
int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);

// The menu bar of a top-level window. SetMenu(hWnd, nullptr) removes the bar; the menu itself is
// not destroyed.
BOOL SetMenu(HWND hWnd, HMENU hMenu);
HMENU GetMenu(HWND hWnd);
BOOL DrawMenuBar(HWND hWnd);
// The window's system menu: a menu this layer keeps per window to which items can be appended;
// choosing one of them sends WM_SYSCOMMAND with its id to the window. bRevert drops the additions
// and returns null.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);

// Shows a popup at screen position (x, y) and waits until the operator chooses or dismisses it.
// With TPM_RETURNCMD the result is the chosen command (0 for none) and nothing is sent; without
// it, the choice is posted to hWnd as WM_COMMAND and the result is nonzero when an item was
// chosen. Headless runs answer through the modal responder (kind "menu").
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);

// The MFC menu object over a menu handle.
class CMenu {
public:
    CMenu() = default;
    // Destroys the attached menu, as MFC does.
    virtual ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;

    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    BOOL Attach(HMENU hMenu);
    HMENU Detach();
    // A CMenu for any handle: the attached object when there is one, else one the handle keeps
    // for its lifetime. Null for null.
    static CMenu* FromHandle(HMENU hMenu);

    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);
    BOOL InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);
    BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);
    BOOL DeleteMenu(UINT nPosition, UINT nFlags);
    BOOL RemoveMenu(UINT nPosition, UINT nFlags);
    UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck);
    BOOL CheckMenuRadioItem(UINT nIDFirst, UINT nIDLast, UINT nIDItem, UINT nFlags);
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
    UINT GetMenuState(UINT nID, UINT nFlags) const;
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int nPos) const;
    CMenu* GetSubMenu(int nPos) const;
    int GetMenuString(UINT nIDItem, LPSTR lpString, int nMaxCount, UINT nFlags) const;
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);
    BOOL TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, LPTPMPARAMS lptpm);
};

namespace platform::ui {

// One item of a menu as the layer keeps it (for tests and for the Qt views).
struct MenuItemView {
    UINT flags = 0; // MF_* bits: MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED, MFT_RADIOCHECK
    UINT id = 0;
    HMENU popup = nullptr;
    const char* text = "";
};

// The item at a position; false for a bad menu or position.
bool GetMenuItemView(HMENU menu, int position, MenuItemView& item);

// The popup TrackPopupMenu is showing (for a modal responder answering it), or null.
HMENU TrackedPopupMenu();

// What a modal responder sees for a popup menu: ModalRequest::Kind::Dialog with this as its type and
// the owner window; it answers with the chosen command (0 dismisses the menu). A command that is
// not an enabled item of the menu counts as a dismissal, as the operator could not have chosen it.
constexpr UINT kPopupMenuRequest = 0x7F01;

} // namespace platform::ui
