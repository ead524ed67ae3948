// Pictures loaded from memory by the system's picture loader, in place of the OLE picture object
// (OleLoadPicture over a stream on global memory). Any format the loader knows is accepted (JPEG,
// PNG, BMP, GIF ...).
#pragma once

#include "platform/win32/win_types.h"

namespace platform::image {

// The picture's size in pixels; FALSE when the bytes are not a picture the loader can read.
BOOL ReadPictureSize(const BYTE* data, SIZE_T size, int* width, int* height);

// Renders the picture scaled to width x height (smooth scaling off, as COLORONCOLOR stretching) into
// bgr: top-down rows of width * 3 bytes of packed 24-bit BGR. FALSE when the picture cannot be read
// or the size is not positive.
BOOL RenderPictureBgr24(const BYTE* data, SIZE_T size, int width, int height, BYTE* bgr);

} // namespace platform::image
