// Packed DIBs (BITMAPINFOHEADER, colour table, rows padded to 4 bytes) as Qt images, for the
// clipboard and printing parts of this layer.
#pragma once

#include "platform/win32/win_types.h"

#include <QImage>

#include <cstddef>

namespace platform::ui::detail {

// The image of a packed DIB of size bytes: BI_RGB, 24 or 32 bits per pixel, bottom-up or top-down.
// A null image for anything else, or when the rows the header announces are not all in the block.
QImage ImageFromPackedDib(const BYTE* dib, size_t size);

} // namespace platform::ui::detail
