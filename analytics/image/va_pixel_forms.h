// The vector forms of the analytics pixel primitives (va_pixel_ops.h); each file of a form is
// compiled with its own instruction set.
#pragma once

#include "analytics/image/va_pixel_ops.h"

namespace va_pixel {

// Null when the build has no such form. The AVX2 form may run only where the processor has AVX2.
const Ops* GetSse2Ops();
const Ops* GetAvx2Ops();

// The 4 x 4 sum of absolute differences of the SSE2 form, shared with the AVX2 form.
int Sad4x4Sse2(const BYTE* a, int stepA, const BYTE* b, int stepB);

} // namespace va_pixel
