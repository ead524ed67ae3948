/*
 * Implements CPrintJob on a QPrinter and a QPainter kept in a private State, with two process-wide
 * test settings behind one mutex. ShowPrintDialog picks where the output goes: the test PDF file
 * if one is set, else a new PDF file when no printer is found, else the printer chosen in the
 * dialog. It then asks the modal responder or shows QPrintDialog, and only an accepted, valid
 * printer marks the job usable. StartDoc begins painting, DrawDib paints images, and EndDoc or
 * AbortDoc closes the painter; the destructor aborts a document still open. StartPage and EndPage
 * only report whether a document is open, so a job never advances to a second sheet.
 */
#include "platform/ui/print_dialog.h"

#include "platform/ui/controls_internal.h"
#include "platform/ui/dib_image_internal.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/last_error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

#include <cstring>
#include <mutex>

namespace platform::ui {

namespace {

// Applied after the dialog however it was answered, so GetPageMetrics reports pixels at this
// density; a paper 8.5 inches wide is 8.5 × 300 = 2550 device pixels across.
constexpr int kPrintResolution = 300;

// Both test settings are read and written only under this lock.
std::mutex g_outputLock;
std::string g_outputFile; // guarded by g_outputLock
bool g_noPrinter = false; // guarded by g_outputLock

// Returns a copy, so the caller uses the path after the lock is released.
std::string PrintOutputFile()
{
    std::lock_guard<std::mutex> guard(g_outputLock);
    return g_outputFile;
}

// The test switch wins over the real printer list, and the lock is released before Qt is queried
// for printers.
bool PrinterInstalled()
{
    {
        std::lock_guard<std::mutex> guard(g_outputLock);
        if (g_noPrinter) {
            return false;
        }
    }
    return !QPrinterInfo::availablePrinters().isEmpty();
}

// A new PDF file in the user's documents folder (else the home folder), named after the time.
QString DefaultPdfPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    const QString stem =
        QStringLiteral("Print ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    QString path = QDir(folder).filePath(stem + QStringLiteral(".pdf"));
    // When the plain name is taken, " (2)", " (3)" and so on up to " (999)" are tried; if all of
    // them exist, the last path tried is returned anyway.
    for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n) {
        path = QDir(folder).filePath(stem + QStringLiteral(" (%1).pdf").arg(n));
    }
    return path;
}

} // namespace

// accepted is set only by a successful ShowPrintDialog; started is true from a successful StartDoc
// until EndDoc or AbortDoc.
struct CPrintJob::State {
    QPrinter printer{QPrinter::HighResolution};
    QPainter painter;
    bool accepted = false;
    bool started = false;
};

CPrintJob::CPrintJob() : m_state(std::make_unique<State>()) {}

// AbortDoc discards the open document rather than finishing it.
CPrintJob::~CPrintJob()
{
    if (m_state->started) {
        AbortDoc();
    }
}

void SetPrintOutputFileForTests(const std::string& pdfPath)
{
    std::lock_guard<std::mutex> guard(g_outputLock);
    g_outputFile = pdfPath;
}

void SetNoPrinterForTests(bool noPrinter)
{
    std::lock_guard<std::mutex> guard(g_outputLock);
    g_noPrinter = noPrinter;
}

std::string CPrintJob::GetOutputFile() const
{
    const QPrinter& printer = m_state->printer;
    // Only PDF output reports a file; with native printer output the result is empty, whatever
    // file name the printer holds.
    return printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName().toStdString()
                                                         : std::string();
}

CPrintJob::DialogResult CPrintJob::ShowPrintDialog(HWND owner)
{
    QPrinter& printer = m_state->printer;
    const std::string file = PrintOutputFile();
    // Without a printer the page can still be kept: the dialog offers a PDF file instead.
    const bool toFile = file.empty() && !PrinterInstalled();
    if (!file.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(file));
    } else if (toFile) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(DefaultPdfPath());
    }
    const std::string offer =
        toFile ? "Print to File (PDF): " + printer.outputFileName().toStdString() : std::string();
    bool answered = false;
    // Kind 1 makes a Dialog request, with the owner as its window and an empty text unless the
    // page falls back to a file.
    const int answer = detail::AskResponder(&answered, 1, owner, offer, "Print", kPrintDialogRequest);
    if (answered) {
        if (answer == IDCANCEL) {
            return DialogResult::Cancelled;
        }
        if (answer != IDOK) {
            return DialogResult::Failed;
        }
    } else {
        // QPrintDialog is shown only on the GUI thread; from any other thread without a responder
        // the dialog counts as failed.
        if (!detail::IsGuiThread()) {
            return DialogResult::Failed;
        }
        QPrintDialog dialog(&printer, WidgetFromHandle(owner));
        dialog.setOption(QAbstractPrintDialog::PrintToFile, toFile);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        if (dialog.exec() != QDialog::Accepted) {
            return DialogResult::Cancelled;
        }
    }
    // Set on both paths and after the operator's choices, so the page is always measured and drawn
    // at this resolution.
    printer.setResolution(kPrintResolution);
    // An unusable printer is reported as Cancelled, not Failed, and accepted stays false, so
    // StartDoc refuses the job.
    if (!printer.isValid()) {
        return DialogResult::Cancelled;
    }
    m_state->accepted = true;
    return DialogResult::Accepted;
}

PrintPageMetrics CPrintJob::GetPageMetrics() const
{
    PrintPageMetrics metrics;
    const QPrinter& printer = m_state->printer;
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    metrics.physicalWidth = static_cast<int>(paper.width());
    metrics.physicalHeight = static_cast<int>(paper.height());
    // The printable area's top-left corner measured from the paper's corner; fractions of a pixel
    // are cut off.
    metrics.offsetX = static_cast<int>(page.left() - paper.left());
    metrics.offsetY = static_cast<int>(page.top() - paper.top());
    metrics.dotsPerInch = printer.resolution();
    return metrics;
}

BOOL CPrintJob::StartDoc(LPCSTR name)
{
    // StartDoc is refused before an accepted dialog and while a document is already open; a null
    // name gives an empty document name.
    if (!m_state->accepted || m_state->started) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m_state->printer.setDocName(controls::FromAnsi(name != nullptr ? name : ""));
    // Beginning the painter opens the printer or the PDF file; on failure started stays false, so
    // the destructor has nothing to abort.
    if (!m_state->painter.begin(&m_state->printer)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    m_state->started = true;
    return TRUE;
}

BOOL CPrintJob::StartPage()
{
    // No new sheet is started here; this only reports that painting is active.
    return m_state->started && m_state->painter.isActive() ? TRUE : FALSE;
}

BOOL CPrintJob::DrawDib(int x, int y, const BYTE* dib, size_t size)
{
    if (!m_state->started) {
        return FALSE;
    }
    // Any data the decoder cannot read gives FALSE with nothing drawn.
    const QImage image = detail::ImageFromPackedDib(dib, size);
    if (image.isNull()) {
        return FALSE;
    }
    // The image is drawn at its own size, without scaling, so one DIB pixel covers one device
    // pixel.
    m_state->painter.drawImage(QPoint(x, y), image);
    return TRUE;
}

BOOL CPrintJob::EndPage()
{
    return m_state->started ? TRUE : FALSE;
}

BOOL CPrintJob::EndDoc()
{
    if (!m_state->started) {
        return FALSE;
    }
    // started is cleared before end(), so a failed end still leaves the job closed and the
    // destructor does not abort it again.
    m_state->started = false;
    return m_state->painter.end() ? TRUE : FALSE;
}

void CPrintJob::AbortDoc()
{
    if (m_state->started) {
        m_state->printer.abort();
        m_state->painter.end();
        m_state->started = false;
    }
}

} // namespace platform::ui
