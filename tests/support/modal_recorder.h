// A stand-in for the operator at message boxes and modal dialogs: while it lives it answers every
// request through the window layer's responder and keeps what was asked, in order.
#pragma once

#include "platform/ui/modal_responder.h"

#include <cstddef>
#include <vector>

namespace reelo::test {

class ModalRecorder {
public:
    // Message boxes get boxAnswer (IDOK, IDYES ...), dialogs dialogAnswer.
    explicit ModalRecorder(int boxAnswer = IDOK, int dialogAnswer = IDOK)
    {
        platform::ui::SetModalResponder(
            [this, boxAnswer, dialogAnswer](const platform::ui::ModalRequest& request) {
                m_requests.push_back(request);
                if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
                    m_boxes.push_back(request);
                    return boxAnswer;
                }
                return dialogAnswer;
            });
    }
    ~ModalRecorder() { platform::ui::SetModalResponder({}); }

    ModalRecorder(const ModalRecorder&) = delete;
    ModalRecorder& operator=(const ModalRecorder&) = delete;

    // Every request (boxes and dialogs), in order.
    const std::vector<platform::ui::ModalRequest>& Requests() const { return m_requests; }
    // The message boxes among them.
    const std::vector<platform::ui::ModalRequest>& Boxes() const { return m_boxes; }

    // Read like the list of requests.
    size_t size() const { return m_requests.size(); }
    bool empty() const { return m_requests.empty(); }
    const platform::ui::ModalRequest& operator[](size_t index) const { return m_requests.at(index); }
    void clear()
    {
        m_requests.clear();
        m_boxes.clear();
    }

private:
    std::vector<platform::ui::ModalRequest> m_requests;
    std::vector<platform::ui::ModalRequest> m_boxes;
};

} // namespace reelo::test
