/*
 * Renders a window's widget into a 32-bit ARGB image and returns it either as a WindowPicture
 * pixel array or as a PNG file.
 */
#include "platform/ui/screenshot.h"

#include "platform/ui/window_class_internal.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace platform::ui {

namespace {

QImage Grab(HWND hwnd)
{
    QWidget* widget = WidgetFromHandle(hwnd);
    if (!widget) {
        return {};
    }
    // A top-level window's widget holds its menu bar above the client area.
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

WindowPicture GrabWindowPicture(HWND hwnd)
{
    WindowPicture picture;
    const QImage image = Grab(hwnd);
    if (image.isNull()) {
        return picture;
    }
    picture.width = image.width();
    picture.height = image.height();
    picture.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        // Copying row by row through constScanLine leaves the rows back to back in the vector,
        // whatever the image's line stride.
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::copy(row, row + picture.width,
                  picture.pixels.begin() + static_cast<ptrdiff_t>(y) * picture.width);
    }
    return picture;
}

bool SaveWindowPicture(HWND hwnd, LPCSTR path)
{
    const QImage image = Grab(hwnd);
    // A null path fails before anything is written; the path is decoded from the local 8-bit
    // encoding, and PNG is written whatever the extension.
    return !image.isNull() && path && image.save(QString::fromLocal8Bit(path), "PNG");
}

} // namespace platform::ui
