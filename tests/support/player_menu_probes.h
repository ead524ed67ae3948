// What a window test reads off menus and buttons: the checked and greyed states of a menu item,
// and the icon a push button shows.
#pragma once

#include "platform/ui/menu.h"
#include "platform/win32/win_types.h"

namespace reelo::test {

// Whether the item (a command id, or a position with MF_BYPOSITION) is checked, or greyed.
bool MenuItemChecked(HMENU menu, UINT item, UINT by = MF_BYCOMMAND);
bool MenuItemGreyed(HMENU menu, UINT item, UINT by = MF_BYCOMMAND);

// The resource id of the icon the dialog's button shows; 0 without a button or an icon.
UINT ButtonIconId(HWND dialog, UINT control);

} // namespace reelo::test
