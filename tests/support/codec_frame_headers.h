// Stored frame headers for the decoder tests: the 40-byte header in front of every stored video
// frame (decode/video_frame_header.h), as it lies in memory.
#pragma once

#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <vector>

namespace reelo::test {

// The header of a width x height frame of the codec tagged tag, payloadSize bytes behind it (inline:
// the fuzz targets, which link no test support, use it too).
inline VideoFrameHeader StoredFrameHeader(int width, int height, DWORD tag, size_t payloadSize,
                                          DWORD clrImportant = 0)
{
    VideoFrameHeader header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biCompression = tag;
    header.biSizeImage = static_cast<DWORD>(payloadSize);
    header.biClrImportant = clrImportant;
    return header;
}

// A 352 x 240 stored frame tagged with the four letters of tag: its header and 8 zero payload
// bytes.
std::vector<BYTE> TaggedStoredFrame(const char tag[5]);

} // namespace reelo::test
