// The coefficient scan the MPEG video standards share: the zigzag order of ITU-T H.262 (7.3,
// alternate_scan 0) and ISO/IEC 14496-2 (7.4.2), the position in the block (raster order) of the
// n-th coefficient. The MPEG-1/2 and MPEG-4 decoders know it under names of their own, which refer
// to this table.
#pragma once

#include "platform/win32/win_types.h"

extern const BYTE kMpegZigzagScan[64];
