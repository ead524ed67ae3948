// The sixteen 4 x 4 sums of absolute differences of a 16 x 16 macroblock, as block-matching motion
// estimation computes them: sub-blocks row by row from the top left, each sum over 16 pixel pairs
// (at most 4080, so 16 bits hold it).
//
// Two forms with identical results: plain C++ (built on the plain 4 x 4 sum) and SSE2 (every row of
// the macroblock loaded once). MacroblockSads4x4 runs the SSE2 form where the build has it.
#pragma once

#include "analytics/image/va_pixel_ops.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

namespace va_pixel {

using MacroblockSadsFunction = void (*)(const BYTE* a, int stepA, const BYTE* b, int stepB,
                                        uint16_t sads[16]);

// The form's function; null when this build lacks it (the SSE2 form outside x86, and AVX2, which
// has no form of its own here).
MacroblockSadsFunction GetMacroblockSads4x4(Form form);

void MacroblockSads4x4(const BYTE* a, int stepA, const BYTE* b, int stepB, uint16_t sads[16]);

} // namespace va_pixel
