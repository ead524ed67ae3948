/*
 * Reads a menu item's checked and greyed flags, and the resource id of the icon a dialog's push
 * button shows.
 */
#include "tests/support/player_menu_probes.h"
#include "platform/ui/controls.h"

#include "platform/ui/icons.h"
#include "platform/ui/window_api.h"

namespace reelo::test {

bool MenuItemChecked(HMENU menu, UINT item, UINT by)
{
    return (GetMenuState(menu, item, by) & MF_CHECKED) != 0;
}

bool MenuItemGreyed(HMENU menu, UINT item, UINT by)
{
    return (GetMenuState(menu, item, by) & MF_GRAYED) != 0;
}

UINT ButtonIconId(HWND dialog, UINT control)
{
    HWND button = GetDlgItem(dialog, static_cast<int>(control));
    if (!button) {
        return 0;
    }
    // BM_GETIMAGE with IMAGE_ICON returns the icon handle set on the button, or null when none is
    // set.
    HICON icon = reinterpret_cast<HICON>(SendMessageA(button, BM_GETIMAGE, IMAGE_ICON, 0));
    UINT id = 0;
    int cx = 0;
    int cy = 0;
    // When IconHandleInfo knows nothing of the handle, the result is 0, the same as for no icon;
    // the size it reports is unused.
    return icon && platform::ui::IconHandleInfo(icon, id, cx, cy) ? id : 0;
}

} // namespace reelo::test
