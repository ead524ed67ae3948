/*
 * Decodes a packed device-independent bitmap held in memory into a 32-bit Qt image. The header is
 * copied out of the buffer, checked for the one layout it accepts, and used to work out the padded
 * row length and where the pixels start after any colour table. Only then is the image allocated
 * and filled row by row, so a block that is too short yields a null image before any pixel is
 * read.
 */
#include "platform/ui/dib_image_internal.h"

#include "platform/win32/bitmap_types.h"

#include <cstring>

namespace platform::ui::detail {

QImage ImageFromPackedDib(const BYTE* dib, size_t size)
{
    // Bounding both sides keeps the stride product and the later row offsets far from overflow,
    // and keeps -biHeight representable.
    constexpr LONG kMaxSide = 32768;
    if (dib == nullptr || size < sizeof(BITMAPINFOHEADER)) {
        return QImage();
    }
    // Copied rather than cast, so the header can be read even when the buffer is not aligned.
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof(header));
    if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biCompression != BI_RGB || header.biWidth <= 0 ||
        header.biWidth > kMaxSide || header.biHeight == 0 || header.biHeight > kMaxSide ||
        header.biHeight < -kMaxSide || (header.biBitCount != 24 && header.biBitCount != 32)) {
        return QImage();
    }
    const int width = header.biWidth;
    const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // Rows are padded to whole 32-bit words: 3 pixels at 24 bits give (72 + 31) / 32 * 4 = 12
    // bytes.
    const size_t stride = (static_cast<size_t>(width) * header.biBitCount + 31) / 32 * 4;
    // Colour-table entries are 4 bytes each; a count over 256 is treated as no table at all.
    const size_t table = header.biClrUsed <= 256 ? header.biClrUsed * 4u : 0u;
    const size_t offset = sizeof(BITMAPINFOHEADER) + table;
    // Dividing the bytes left by the stride checks that every row is present without multiplying
    // height by stride.
    if (size < offset || (size - offset) / stride < static_cast<size_t>(height)) {
        return QImage();
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        return image;
    }
    const BYTE* pixels = dib + offset;
    const int step = header.biBitCount / 8;
    for (int row = 0; row < height; ++row) {
        // A positive height means bottom-up storage, so output row 0 reads the last stored row.
        const int source = header.biHeight > 0 ? height - 1 - row : row;
        const BYTE* in = pixels + stride * static_cast<size_t>(source);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < width; ++col) {
            // Stored pixels are blue, green, red; for 32-bit input the fourth byte is skipped.
            out[col] = qRgb(in[col * step + 2], in[col * step + 1], in[col * step]);
        }
    }
    return image;
}

} // namespace platform::ui::detail
