// Printing a page of pixels: the print dialog, a document of one page and the page's physical
// metrics, over Qt Print Support. The page is drawn at the printer's resolution (held to 300 dpi so
// that a page's bitmap stays a few tens of megabytes) with the origin at the printable area.
//
// Headless runs answer the dialog through the modal responder (ModalRequest::Kind::Dialog of type
// kPrintDialogRequest): IDOK prints, IDCANCEL cancels, anything else is a failure of the dialog.
// Tests send the output to a PDF file with SetPrintOutputFileForTests.
#pragma once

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

    // The print dialog without page ranges, selection or a print-to-file box. Accepted with a
    // usable printer; Cancelled when the operator cancelled (or no printer is there); Failed when
    // the dialog could not be shown.
    DialogResult ShowPrintDialog(HWND owner);
    PrintPageMetrics GetPageMetrics() const;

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

} // namespace platform::ui
