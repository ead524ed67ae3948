// WriteMpeg4VolHeader: an MPEG-4 Part 2 (ISO/IEC 14496-2, 6.2.2 and 6.2.3) video object and video
// object layer header for a simple-profile rectangular picture.
#pragma once

#include "platform/win32/win_types.h"

// The largest header WriteMpeg4VolHeader writes.
inline constexpr int kMpeg4VolHeaderMaxSize = 24;

// Writes the VO and VOL start codes and a simple-profile VOL for a rectangular picture of width x
// height at the frame rate of rateIndex (0..30) into buffer (capacity bytes) and returns the number
// of bytes written; 0 for a rate index outside 0..30 or a buffer too small for the header.
int WriteMpeg4VolHeader(BYTE* buffer, SIZE_T capacity, int width, int height, int rateIndex);
