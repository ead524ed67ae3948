// A stand-in for the operator at a save dialog: while it lives it types a path into the file
// dialog and keeps the message boxes it answers with OK.
#pragma once

#include "platform/ui/modal_responder.h"

#include <string>
#include <vector>

namespace reelo::test {

class SaveDialogOperator {
public:
    // The save dialog is answered with path (Cancel when it is empty), other dialogs with Cancel.
    explicit SaveDialogOperator(std::string path);
    ~SaveDialogOperator();
    SaveDialogOperator(const SaveDialogOperator&) = delete;
    SaveDialogOperator& operator=(const SaveDialogOperator&) = delete;

    // The texts of the message boxes, in order.
    std::vector<std::string> BoxTexts() const;

    std::vector<platform::ui::ModalRequest> boxes;

private:
    std::string m_path;
};

} // namespace reelo::test
