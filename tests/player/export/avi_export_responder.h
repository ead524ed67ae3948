// Runs the AVI export dialog as the operator does, for the export tests.
#pragma once

#include "platform/ui/modal_responder.h"
#include "player/export/avi_export_dlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace reelo::test {

// A modal responder for the AVI export dialog: each message box's text is added to *boxes and the
// box answered by answer (OK when none is given); the file dialog is answered with path; the export
// dialog itself is handed to drive, which presses "Create AVI" when none is given, and then runs on
// as it would for the operator.
platform::ui::ModalResponder AviExportResponder(std::string path, std::vector<std::string>* boxes,
                                                std::function<void(HWND dialog)> drive = {},
                                                std::function<int(const std::string& text)> answer = {});

// The operator presses Cancel in the export dialog while a frame is exported: called on the export's
// thread (by a test's source), it posts the Cancel and holds the frame until the export is asked to
// stop (60 s at the most).
void PressCancelDuringExport(CAVIExportDlg& dialog);

// Exports request into path through the AVI export dialog with AviExportResponder's answers;
// expects the dialog to end with IDOK and the export to succeed. The texts of the message boxes it
// showed.
std::vector<std::string> ExportThroughAviDialog(const AVIExportRequest& request, const std::string& path);

// Exports request through the AVI export dialog into folder/name, labelled as the tests' footage
// is (25 frames a second, "Test Site", "Camera 1", name offered): success when the one message box
// shown says the footage was exported.
::testing::AssertionResult ExportedThroughAviDialog(AVIExportRequest request, const std::string& folder,
                                                    const char* name);

} // namespace reelo::test
