// Window operations on 8-bit grey pictures for the cascade detectors: mirroring, integral and
// squared-integral images, the standard deviation of a window through them, shrinking by area
// averaging and the square maximum filter. Rows have their own steps (in elements of the buffer's
// type); the callers size the buffers.
#pragma once

#include "platform/win32/win_types.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace va_integral {

// Row y of the destination becomes row height - 1 - y of the source (width bytes of each).
void FlipRows(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
              int height);

// The integral images of a width x height block: sum and squaredSum hold (height + 1) rows of
// (width + 1) entries; entry (x, y) is the sum of the pixels (values, squares) left of x and above
// y, so row 0 and column 0 are 0. The sums wrap modulo 2^32 and 2^64: the sum of any rectangle,
// taken as the difference of its four corners in the same arithmetic, is exact as long as it fits
// (255 x 255 x area < 2^64 always; 255 x area < 2^32 for areas up to 16 million pixels).
// False (nothing written) for empty sizes.
bool IntegralImages(const BYTE* source, int sourceStep, int width, int height, uint32_t* sum, int sumStep,
                    uint64_t* squaredSum, int squaredStep);

// The standard deviation of the pixels of the w x h rectangle whose top-left corner is (x, y), from
// the integral images at the corner entry (x, y): sqrt(max(0, squares / n - (sum / n)^2)).
inline float WindowDeviation(const uint32_t* sum, int sumStep, const uint64_t* squaredSum, int squaredStep,
                             int w, int h)
{
    const uint32_t s = sum[0] - sum[w] - sum[static_cast<ptrdiff_t>(h) * sumStep] +
                       sum[static_cast<ptrdiff_t>(h) * sumStep + w];
    const uint64_t q = squaredSum[0] - squaredSum[w] - squaredSum[static_cast<ptrdiff_t>(h) * squaredStep] +
                       squaredSum[static_cast<ptrdiff_t>(h) * squaredStep + w];
    const double area = static_cast<double>(w) * h;
    const double mean = s / area;
    const double variance = static_cast<double>(q) / area - mean * mean;
    return variance > 0 ? static_cast<float>(std::sqrt(variance)) : 0.0f;
}

// Shrinks a picture by area averaging (super-sampling): each destination pixel is the mean of the
// source area it covers, weighted by the covered fraction of each source pixel, rounded. False
// (nothing written) unless 1 <= destination size <= source size in both directions.
bool ResizeSuperSample(const BYTE* source, int sourceStep, int sourceWidth, int sourceHeight,
                       BYTE* destination, int destinationStep, int destinationWidth, int destinationHeight);

// The maximum over the (2 x radius + 1) square centred on each pixel, the picture's edge pixels
// repeated beyond it (a dilation with a square mask), in place. work is scratch space.
void MaxFilterSquare(BYTE* pixels, int step, int width, int height, int radius, std::vector<BYTE>& work);

} // namespace va_integral
