// Half-sample motion compensation and edge extension of the MPEG video decoders.
//
// Prediction blocks are read from a reference plane at a position in half samples; the
// half-sample interpolations are those of ISO/IEC 14496-2 (7.6.2) with rounding control:
// (a + b + 1 - r) / 2 between two samples and (a + b + c + d + 2 - r) / 4 between four, r the
// rounding type (0 or 1). MPEG-1/2 use r = 0.
#pragma once

#include "platform/win32/win_types.h"

// Writes the width x height block (width 8 or 16) at source (the integer position) into
// destination, interpolated by halfX and halfY (0 or 1).
void PredictBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride, int width,
                  int height, int halfX, int halfY, int rounding) noexcept;

// Averages the block in destination with the prediction described as for PredictBlock, rounding
// up ((a + b + 1) / 2): the bidirectional prediction.
void AveragePredictBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride,
                         int width, int height, int halfX, int halfY, int rounding) noexcept;

// PredictBlock and AveragePredictBlock in plain C++, without vector instructions; those give exactly
// their results.
void PredictBlockReference(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride,
                           int width, int height, int halfX, int halfY, int rounding) noexcept;
void AveragePredictBlockReference(BYTE* destination, int destinationStride, const BYTE* source,
                                  int sourceStride, int width, int height, int halfX, int halfY,
                                  int rounding) noexcept;

// Copies a width x height block.
void CopyBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride, int width,
               int height) noexcept;

// Fills a border of `border` samples on every side of a width x height plane (plane points at its
// first picture sample) by repeating the nearest picture sample; the plane's buffer must hold the
// border.
void ExtendPlaneEdges(BYTE* plane, int stride, int width, int height, int border) noexcept;

// Limits a block position in half samples along one axis so that the block of `size` samples,
// with the one extra sample a half-sample position reads, lies within the plane of `extent`
// samples widened by `border` on both sides. The limited block reads the same samples as the
// unlimited one would from an infinitely extended plane.
inline int LimitHalfSamplePosition(int position, int size, int extent, int border) noexcept
{
    const int low = -2 * border;
    const int high = 2 * (extent + border - size);
    return position < low ? low : (position > high ? high : position);
}
