/*
 * Drives a print job through the modal responder, which answers the print dialog in place of a
 * user. A cancel or abort answer leaves the job unable to start a document and writes no file. An
 * OK answer gives 300 dpi page metrics, then a document with one page and a DIB drawing is written
 * as a PDF to a path redirected for tests. The order is ShowPrintDialog, StartDoc, StartPage,
 * drawing, EndPage, EndDoc.
 */
#include "platform/ui/print_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "platform/win32/bitmap_types.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Installs a responder for its own lifetime that records each request's type and gives a fixed
// answer. The destructor clears it with an empty function. Copying is deleted because the lambda
// captures this.
class PrintAnswer {
public:
    explicit PrintAnswer(int answer)
    {
        platform::ui::SetModalResponder([this, answer](const platform::ui::ModalRequest& request) {
            types.push_back(request.type);
            return answer;
        });
    }
    ~PrintAnswer() { platform::ui::SetModalResponder({}); }
    PrintAnswer(const PrintAnswer&) = delete;
    PrintAnswer& operator=(const PrintAnswer&) = delete;
    std::vector<UINT> types;
};

TEST(UiPrintDialog, TheDialogsAnswerDecidesAndThePageIsDrawn)
{
    reelo::test::EnsureQtApp();
    const std::string folder = reelo::test::FreshScratchSubfolder("print_dialog");
    const std::string pdf = folder + "/page.pdf";
    // Redirects output into a fresh folder, so the exists check below cannot see a file from an
    // earlier run.
    platform::ui::SetPrintOutputFileForTests(pdf);
    struct Case {
        int answer;
        platform::ui::CPrintJob::DialogResult result;
    };
    const Case cases[] = {
        {IDCANCEL, platform::ui::CPrintJob::DialogResult::Cancelled},
        {IDABORT, platform::ui::CPrintJob::DialogResult::Failed},
    };
    // Each refused answer maps to its own result, raises exactly one print-dialog request and
    // leaves StartDoc failing.
    for (const auto& c : cases) {
        PrintAnswer answer(c.answer);
        platform::ui::CPrintJob job;
        EXPECT_EQ(job.ShowPrintDialog(nullptr), c.result);
        EXPECT_EQ(answer.types, std::vector<UINT>{platform::ui::kPrintDialogRequest});
        EXPECT_FALSE(job.StartDoc("Never"));
    }
    EXPECT_FALSE(std::filesystem::exists(pdf));

    PrintAnswer answer(IDOK);
    platform::ui::CPrintJob job;
    ASSERT_EQ(job.ShowPrintDialog(nullptr), platform::ui::CPrintJob::DialogResult::Accepted);
    const platform::ui::PrintPageMetrics page = job.GetPageMetrics();
    EXPECT_EQ(page.dotsPerInch, 300);
    // A paper of A4 or Letter size at 300 dpi, with the printable area inside it.
    EXPECT_GT(page.physicalWidth, 2400);
    EXPECT_LT(page.physicalWidth, 2600);
    EXPECT_GT(page.physicalHeight, 3200);
    EXPECT_LT(page.physicalHeight, 3600);
    EXPECT_GE(page.offsetX, 0);
    EXPECT_GE(page.offsetY, 0);
    ASSERT_TRUE(job.StartDoc("Test page"));
    ASSERT_TRUE(job.StartPage());
    // A 2 x 2 DIB, and one whose rows are not all there.
    std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 2 * 8, 0x80);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = 2;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::memcpy(dib.data(), &header, sizeof(header));
    EXPECT_TRUE(job.DrawDib(10, 10, dib.data(), dib.size()));
    // One byte short of the pixel data must be refused.
    EXPECT_FALSE(job.DrawDib(10, 10, dib.data(), dib.size() - 1));
    EXPECT_TRUE(job.EndPage());
    EXPECT_TRUE(job.EndDoc());
    // Clears the redirect so later tests do not write here.
    platform::ui::SetPrintOutputFileForTests("");
    std::ifstream in(pdf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(text.size(), 100u);
    EXPECT_EQ(text.substr(0, 5), "%PDF-");
    EXPECT_NE(text.find("/Type /Page"), std::string::npos);
}

} // namespace
