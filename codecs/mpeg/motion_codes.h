// The motion_code words the MPEG video standards share, the sign bit included (0 positive, 1
// negative): ISO/IEC 14496-2 Table B-12 (-32..32). ITU-T H.262 Table B-10 (-16..16) is its first
// 33 rows, the words up to 11 bits; MPEG-4 adds longer words for 17..32. The MPEG-1/2 and MPEG-4
// decoders know the table under names of their own, which refer to this one.
#pragma once

#include "codecs/mpeg/vlc_table.h"

inline constexpr int kMpegMotionCodeCount = 65;  // -32..32
inline constexpr int kMpeg2MotionCodeCount = 33; // -16..16, the first rows
extern const VlcCode kMpegMotionCodes[kMpegMotionCodeCount];
