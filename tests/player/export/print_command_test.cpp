// Printing the current feed's picture from the main window's Print button, to a PDF file: the page
// is written and the operator is told which file it went to.
#include "platform/ui/modal_responder.h"
#include "platform/ui/print_dialog.h"
#include "player/export/still_image.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::ui::ModalRequest;

class PrintCommandTest : public reelo::test::PlayerWindowTest {
protected:
    PrintCommandTest() : PlayerWindowTest(true, "print-command") {}
};

TEST_F(PrintCommandTest, PrintingToAFileNamesTheFile)
{
    const std::vector<std::string> files =
        reelo::test::MakeMlhfFiles(m_folder, "feed", 1, reelo::test::SmallH264Footage(10));
    InstallStillWriters(); // as the program does at start
    CPlayerDlg& dialog = Open(files);
    const std::string pdf = m_folder + "/still.pdf";
    // Printing goes to this PDF file; it is reset below so later tests print as usual.
    platform::ui::SetPrintOutputFileForTests(pdf);
    std::vector<ModalRequest> boxes;
    int printDialogs = 0;
    // Answers IDOK to every request, recording message boxes and counting print dialogs.
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        if (request.kind == ModalRequest::Kind::MessageBox) {
            boxes.push_back(request);
        } else if (request.type == platform::ui::kPrintDialogRequest) {
            ++printDialogs;
        }
        return IDOK;
    });
    // SendMessageA returns only after the command is handled, so every modal request has been made
    // before the responder is removed.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_PRINT, 0);
    platform::ui::SetModalResponder({});
    platform::ui::SetPrintOutputFileForTests("");
    EXPECT_EQ(printDialogs, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Selected still image has been sent to printer.\nThe page was saved as the PDF file:\n" + pdf);
    EXPECT_EQ(boxes[0].caption, "Print");
    std::ifstream in(pdf, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every PDF file begins with "%PDF-".
    EXPECT_EQ(file.substr(0, 5), "%PDF-");
}

} // namespace
