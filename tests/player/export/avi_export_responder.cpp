/*
 * Builds a modal responder that answers each modal request of the AVI export dialog as an operator
 * would, and records the text of every message box. ExportThroughAviDialog installs that
 * responder, runs the dialog modally and removes the responder again. ExportedThroughAviDialog
 * fills in the tests' labels and checks that the only message box reported success.
 * PressCancelDuringExport is called from the export's own thread: it queues a Cancel and then
 * waits until the dialog reports that a stop was requested.
 */
#include "tests/player/export/avi_export_responder.h"

#include "platform/ui/common_dialogs.h"
#include "platform/ui/window_api.h"
#include "player/export/avi_export_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace reelo::test {

platform::ui::ModalResponder AviExportResponder(std::string path, std::vector<std::string>* boxes,
                                                std::function<void(HWND dialog)> drive,
                                                std::function<int(const std::string& text)> answer)
{
    // boxes is captured as a raw pointer, so the vector it points to must outlive the responder's
    // installation; ExportThroughAviDialog keeps the vector on its stack and uninstalls the
    // responder before returning.
    return [path = std::move(path), boxes, drive = std::move(drive),
            answer = std::move(answer)](const platform::ui::ModalRequest& request) {
        if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
            // The text is recorded before answer runs, so the record keeps every box, including
            // ones the callback answers with something other than OK.
            boxes->push_back(request.text);
            return answer ? answer(request.text) : IDOK;
        }
        if (request.type == platform::ui::kFileSaveRequest) {
            // The chosen path is put into the save dialog's window text, and IDOK then accepts it
            // as the file name.
            SetWindowTextA(request.window, path.c_str());
            return IDOK;
        }
        // Any other modal request is taken to be the export dialog itself.
        if (drive) {
            drive(request.window);
        } else {
            // SendMessage runs the Create AVI command synchronously inside the dialog's own
            // message handling.
            SendMessageA(request.window, WM_COMMAND, CAVIExportDlg::kCreateAviId, 0);
        }
        // kModalNoAnswer leaves the dialog running its own modal loop, so the export continues
        // until the dialog ends itself.
        return platform::ui::kModalNoAnswer;
    };
}

void PressCancelDuringExport(CAVIExportDlg& dialog)
{
    // The message is posted rather than sent, so it is queued for the dialog's thread and this
    // export thread does not block on it. The loop then spins, yielding, until the dialog reports
    // the stop or 60 seconds pass.
    PostMessageA(dialog.GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dialog.IsStopRequested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

std::vector<std::string> ExportThroughAviDialog(const AVIExportRequest& request, const std::string& path)
{
    std::vector<std::string> boxes;
    platform::ui::SetModalResponder(AviExportResponder(path, &boxes));
    {
        CAVIExportDlg dialog(request);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.GetLastResult(), AVExportResult::Succeeded);
    }
    // The responder is cleared before boxes goes out of scope; otherwise a later modal request
    // would write through a dangling pointer.
    platform::ui::SetModalResponder({});
    return boxes;
}

::testing::AssertionResult ExportedThroughAviDialog(AVIExportRequest request, const std::string& folder,
                                                    const char* name)
{
    // These fields overwrite whatever the caller set, which is why request is taken by value.
    request.frameRate = 25.0;
    request.siteName = "Test Site";
    request.cameraName = "Camera 1";
    request.defaultName = name;
    const std::vector<std::string> boxes = ExportThroughAviDialog(request, folder + "/" + name);
    // The match is exact: one box with precisely this text; no box, extra boxes or other wording
    // all fail.
    if (boxes.size() == 1 && boxes[0] == "The selected footage has been successfully exported.") {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // The failure message gives the count and quotes each box, so a surprise dialog text shows up
    // in the test output.
    failure << boxes.size() << " message boxes instead of the one telling of success:";
    for (const std::string& box : boxes) {
        failure << " \"" << box << "\"";
    }
    return failure;
}

} // namespace reelo::test
