// A stand-in for the operator of a window test: while it lives it answers message boxes with OK
// and keeps their texts, answers the requests a test's operator takes itself, and hands every other
// dialog to a driver before closing it with Cancel.
#pragma once

#include "platform/ui/modal_responder.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelo::test {

class DialogOperator {
public:
    DialogOperator();
    virtual ~DialogOperator();
    DialogOperator(const DialogOperator&) = delete;
    DialogOperator& operator=(const DialogOperator&) = delete;

    // Runs the driven dialogs (given their window) before they are closed; none leaves them as they are.
    std::function<void(HWND)> drive;
    // The texts of the message boxes, and the types of the driven dialogs, in order.
    std::vector<std::string> boxes;
    std::vector<UINT> dialogs;

protected:
    // The answer to a request the test's operator takes itself; none for a dialog to drive.
    virtual std::optional<int> Answer(const platform::ui::ModalRequest& request);
};

} // namespace reelo::test
