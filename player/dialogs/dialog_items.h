// The pieces the player's small modal dialogs build their templates from: a caption and client
// size with OK as the default button, the OK and Cancel push buttons, and a plain text label.
#pragma once

#include "platform/ui/dialog.h"

#include <vector>

// A template of that caption and client size holding items; OK is the default button.
platform::ui::DialogTemplate MakeDialogTemplate(const char* caption, int cx, int cy,
                                                std::vector<platform::ui::DialogItem> items);

// A control of that window class, text and id: visible child window with style added.
platform::ui::DialogItem MakeDialogItem(const char* className, const char* text, UINT id, DWORD style,
                                        const RECT& rect);

// The default "OK" push button (IDOK) and the "Cancel" push button (IDCANCEL) at rect.
platform::ui::DialogItem MakeOkButton(const RECT& rect);
platform::ui::DialogItem MakeCancelButton(const RECT& rect);

// A left-aligned static text without prefix characters.
platform::ui::DialogItem MakeTextLabel(const char* text, UINT id, const RECT& rect);

// Puts the language module's texts for OK and Cancel on the dialog's IDOK and IDCANCEL buttons.
void SetOkCancelTexts(CWnd& dialog);
