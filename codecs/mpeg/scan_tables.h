// The coefficient scans the MPEG video standards share, each the position in the block (raster
// order) of the n-th coefficient. The MPEG-1/2 and MPEG-4 decoders know them under names of their
// own, which refer to these tables.
#pragma once

#include "platform/win32/win_types.h"

// The zigzag order of ITU-T H.262 (7.3, alternate_scan 0) and ISO/IEC 14496-2 (7.4.2).
extern const BYTE kMpegZigzagScan[64];
// The alternate scan of ITU-T H.262 (7.3, alternate_scan 1), which ISO/IEC 14496-2 (7.4.2) calls
// the alternate-vertical scan.
extern const BYTE kMpegAlternateScan[64];
