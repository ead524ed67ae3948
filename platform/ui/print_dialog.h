// Printing a page of pixels: the print dialog, a document of one page and the page's physical
// metrics, over Qt Print Support. The page is drawn at the printer's resolution (held to 300 dpi so
// that a page's bitmap stays a few tens of megabytes) with the origin at the printable area.
//
// Without an installed printer the page goes to a PDF file: the dialog offers printing to a file,
// preset to a new file in the user's documents folder (else the home folder), which the operator
// may change there.
//
// Headless runs answer the dialog through the modal responder (ModalRequest::Kind::Dialog of type
// kPrintDialogRequest): IDOK prints, IDCANCEL cancels, anything else is a failure of the dialog.
// When the page goes to a PDF file, the request's text is "Print to File (PDF): " and the file's
// path. Tests send the output to a PDF file with SetPrintOutputFileForTests.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform::ui {

constexpr UINT kPrintDialogRequest = 0x7F05;

// Device pixels, as GetDeviceCaps gives PHYSICALWIDTH, PHYSICALHEIGHT, PHYSICALOFFSETX and
// PHYSICALOFFSETY.
struct PrintPageMetrics {
    int physicalWidth = 0;
    int physicalHeight = 0;
    int offsetX = 0;
    int offsetY = 0;
    int dotsPerInch = 0;
};

class CPrintJob {
public:
    enum class DialogResult { Accepted, Cancelled, Failed };

    CPrintJob();
    // Aborts a document that was started and not ended.
    ~CPrintJob();
    CPrintJob(const CPrintJob&) = delete;
    CPrintJob& operator=(const CPrintJob&) = delete;

    // The print dialog without page ranges or selection, and without a print-to-file box unless no
    // printer is installed. Accepted with a usable printer or file; Cancelled when the operator
    // cancelled; Failed when the dialog could not be shown.
    DialogResult ShowPrintDialog(HWND owner);
    PrintPageMetrics GetPageMetrics() const;
    // The PDF file the page goes to; empty when it goes to a printer.
    std::string GetOutputFile() const;

    BOOL StartDoc(LPCSTR name);
    BOOL StartPage();
    // Draws a packed DIB of size bytes (BITMAPINFOHEADER, colour table, rows padded to 4 bytes;
    // 24 or 32 bits per pixel) at (x, y) of the printable area, one DIB pixel per device pixel.
    BOOL DrawDib(int x, int y, const BYTE* dib, size_t size);
    BOOL EndPage();
    BOOL EndDoc();
    void AbortDoc();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Where printed documents go in this process: a PDF file (empty: the printer chosen in the dialog).
void SetPrintOutputFileForTests(const std::string& pdfPath);
// Makes the machine look as if it had no printer installed (for tests); false: as it is.
void SetNoPrinterForTests(bool noPrinter);

} // namespace platform::ui
