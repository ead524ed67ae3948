/*
 * Fills platform::ui dialog templates and items for the player's small dialogs: every item becomes
 * a visible child window, buttons and labels get fixed styles, and SetOkCancelTexts swaps the
 * English button captions for the language module's once the controls exist.
 */
#include "player/dialogs/dialog_items.h"

#include "core/language_texts.h"
#include "platform/ui/controls.h"

#include <utility>

platform::ui::DialogTemplate MakeDialogTemplate(const char* caption, int cx, int cy,
                                                std::vector<platform::ui::DialogItem> items)
{
    platform::ui::DialogTemplate t;
    t.caption = caption;
    t.cx = cx;
    t.cy = cy;
    t.items = std::move(items);
    // Enter in the dialog presses OK.
    t.defaultButton = IDOK;
    return t;
}

platform::ui::DialogItem MakeDialogItem(const char* className, const char* text, UINT id, DWORD style,
                                        const RECT& rect)
{
    platform::ui::DialogItem item;
    item.className = className;
    item.text = text;
    item.id = id;
    // The child and visible styles are always added, so callers pass only the control's own
    // styles.
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.rect = rect;
    return item;
}

platform::ui::DialogItem MakeOkButton(const RECT& rect)
{
    return {WC_BUTTONA, "OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, rect};
}

platform::ui::DialogItem MakeCancelButton(const RECT& rect)
{
    return {WC_BUTTONA, "Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, rect};
}

platform::ui::DialogItem MakeTextLabel(const char* text, UINT id, const RECT& rect)
{
    return {WC_STATICA, text, id, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, rect};
}

void SetOkCancelTexts(CWnd& dialog)
{
    // Needs the dialog's controls to exist, so it is called from OnInitDialog after the base
    // initialisation.
    dialog.SetDlgItemText(IDOK, LoadLangStringDefault(TextId::Ok));
    dialog.SetDlgItemText(IDCANCEL, LoadLangStringDefault(TextId::Cancel));
}
