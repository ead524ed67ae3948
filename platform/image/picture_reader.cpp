/*
 * Decodes a picture held in memory with Qt's image reader. Both entry points build, through
 * StartReader, a QBuffer over the caller's bytes without copying them and attach it to a
 * QImageReader on the stack. The bytes therefore need to stay valid only for the call.
 * ReadPictureSize asks the reader for the size and decodes only when the header does not give it.
 * RenderPictureBgr24 decodes the whole picture, stretches it when its size differs from the one
 * requested, and copies the rows into the caller's packed BGR buffer.
 */
#include "platform/image/picture_reader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace platform::image {

namespace {

// Points the reader at the picture's bytes, read in place through the buffer; false for no bytes
// or more than a Qt buffer holds.
bool StartReader(const BYTE* data, SIZE_T size, QBuffer& buffer, QImageReader& reader)
{
    // The cast to int on the next line needs size to fit in a signed 32-bit count, so larger
    // inputs are refused rather than truncated.
    if (data == nullptr || size == 0 || size > static_cast<SIZE_T>(0x7FFFFFFF)) {
        return false;
    }
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    return true;
}

QImage LoadImage(const BYTE* data, SIZE_T size)
{
    QBuffer buffer;
    QImageReader reader;
    if (!StartReader(data, size, buffer, reader)) {
        return QImage();
    }
    // Orientation metadata is not applied, so the decoded pixels keep the stored orientation and
    // match the dimensions ReadPictureSize takes from the header.
    reader.setAutoTransform(false);
    return reader.read();
}

} // namespace

BOOL ReadPictureSize(const BYTE* data, SIZE_T size, int* width, int* height)
{
    QBuffer buffer;
    QImageReader reader;
    if (!StartReader(data, size, buffer, reader)) {
        return FALSE;
    }
    // Some formats give no size without decoding; the whole picture is then decoded once to learn
    // it.
    QSize pictureSize = reader.size();
    if (!pictureSize.isValid()) {
        const QImage image = reader.read();
        if (image.isNull()) {
            return FALSE;
        }
        pictureSize = image.size();
    }
    *width = pictureSize.width();
    *height = pictureSize.height();
    return TRUE;
}

BOOL RenderPictureBgr24(const BYTE* data, SIZE_T size, int width, int height, BYTE* bgr)
{
    if (width <= 0 || height <= 0 || bgr == nullptr) {
        return FALSE;
    }
    QImage image = LoadImage(data, size);
    if (image.isNull()) {
        return FALSE;
    }
    if (image.width() != width || image.height() != height) {
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    // BGR888 holds the bytes in B, G, R order.
    image = image.convertToFormat(QImage::Format_BGR888);
    if (image.isNull()) {
        return FALSE;
    }
    // QImage rows can be padded to a multiple of four bytes, so each row is copied on its own. For
    // width 5, 15 bytes go out per row while the scan line may span 16.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::memcpy(bgr + rowBytes * y, image.constScanLine(y), rowBytes);
    }
    return TRUE;
}

} // namespace platform::image
