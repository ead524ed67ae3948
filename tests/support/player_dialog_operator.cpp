/*
 * While it lives, a modal responder answers message boxes with OK and records their texts, and
 * hands other requests to Answer. Requests Answer declines have their dialog type recorded and go
 * to the driver before Cancel.
 */
#include "tests/support/player_dialog_operator.h"

#include "platform/ui/window_api.h"

namespace reelo::test {

DialogOperator::DialogOperator()
{
    platform::ui::SetModalResponder([this](const platform::ui::ModalRequest& request) {
        if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
            boxes.push_back(request.text);
            return IDOK;
        }
        if (const std::optional<int> answer = Answer(request)) {
            return *answer;
        }
        // Only requests the overridable Answer declined reach here, so dialogs lists the driven
        // dialogs alone.
        dialogs.push_back(request.type);
        if (drive) {
            drive(request.window);
        }
        return IDCANCEL;
    });
}

DialogOperator::~DialogOperator()
{
    // The installed lambda captures this, so clearing it keeps later modal requests from reaching
    // a destroyed operator.
    platform::ui::SetModalResponder({});
}

std::optional<int> DialogOperator::Answer(const platform::ui::ModalRequest& /*request*/)
{
    return std::nullopt;
}

} // namespace reelo::test
