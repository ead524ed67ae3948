/*
 * While it lives, a modal responder answers message boxes with OK and keeps each request whole. It
 * types the path into the file save dialog and confirms it, and cancels every other dialog.
 * BoxTexts takes the texts from the kept requests.
 */
#include "tests/support/player_save_operator.h"

#include "platform/ui/common_dialogs.h"
#include "platform/ui/window_api.h"

#include <utility>

namespace reelo::test {

SaveDialogOperator::SaveDialogOperator(std::string path) : m_path(std::move(path))
{
    platform::ui::SetModalResponder([this](const platform::ui::ModalRequest& request) {
        if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
            boxes.push_back(request);
            return IDOK;
        }
        // With an empty path, the save request falls through to Cancel like any other dialog.
        if (request.type == platform::ui::kFileSaveRequest && !m_path.empty()) {
            SetWindowTextA(request.window, m_path.c_str());
            return IDOK;
        }
        return IDCANCEL;
    });
}

SaveDialogOperator::~SaveDialogOperator()
{
    // The lambda captures this, so clearing the responder keeps later requests from reaching a
    // destroyed operator.
    platform::ui::SetModalResponder({});
}

std::vector<std::string> SaveDialogOperator::BoxTexts() const
{
    std::vector<std::string> texts;
    for (const platform::ui::ModalRequest& box : boxes) {
        texts.push_back(box.text);
    }
    return texts;
}

} // namespace reelo::test
