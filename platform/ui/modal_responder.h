// Answering message boxes and modal dialogs without a person (tests, headless command runs).
//
// With a responder installed, MessageBoxA asks it instead of showing a box, and CDialog::DoModal asks
// it once the dialog is initialised (the dialog exists and may be driven through its messages from
// within the responder). The responder runs on the thread that opened the box or dialog.
#pragma once

#include "platform/ui/window_api.h"

#include <functional>
#include <string>

namespace platform::ui {

struct ModalRequest {
    enum class Kind { MessageBox, Dialog };
    Kind kind = Kind::MessageBox;
    HWND window = nullptr; // the dialog (Dialog), or the owner (MessageBox)
    std::string text;      // message box text; empty for a dialog
    std::string caption;   // box caption, or the dialog's title
    UINT type = 0;         // MB_* flags of a box; the template id of a dialog
};

// A responder's answer for a dialog that should run its loop as usual (ended by EndDialog).
constexpr int kModalNoAnswer = -1;

// Returns the button (IDOK, IDYES ...) or the dialog's result; for a dialog, kModalNoAnswer runs
// the dialog's modal loop, and a dialog ended by EndDialog within the responder returns that code.
using ModalResponder = std::function<int(const ModalRequest&)>;

// Installs the responder (an empty one removes it). Returns the previous one.
ModalResponder SetModalResponder(ModalResponder responder);

} // namespace platform::ui
