// The pixel primitives of the recorder-side analytics, on 8-bit pictures with packed rows (the row
// step is the width) unless a step is given.
//
// The hot operations come in up to three forms with bit-identical results: plain C++, SSE2 and
// AVX2. The free functions below run the best form this processor offers, chosen once at start-up;
// GetVaPixelOps gives each form on its own (tests compare them, benchmarks time them).
//
// The 3 x 3 neighbourhood operations write only the interior of the destination (rows and columns
// 1 .. size - 2) and leave its outer border as it was; source and destination must not overlap.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

namespace va_pixel {

enum class Form { Plain, Sse2, Avx2 };

// One form's functions.
struct Ops {
    const char* name;
    // out = |a - b| per byte.
    void (*absDiff)(const BYTE* a, const BYTE* b, BYTE* out, size_t count);
    // out = 255 where src > value (unsigned), else 0. out may be src.
    void (*compareGreater)(const BYTE* src, BYTE value, BYTE* out, size_t count);
    // out = a AND b, a OR b per byte. out may be a or b.
    void (*andBytes)(const BYTE* a, const BYTE* b, BYTE* out, size_t count);
    void (*orBytes)(const BYTE* a, const BYTE* b, BYTE* out, size_t count);
    // The interior of dst becomes the 3 x 3 minimum, maximum or rounded mean ((sum + 4) / 9) of src.
    void (*erode3x3)(const BYTE* src, BYTE* dst, int width, int height);
    void (*dilate3x3)(const BYTE* src, BYTE* dst, int width, int height);
    void (*boxMean3x3)(const BYTE* src, BYTE* dst, int width, int height);
    // The sum of count bytes.
    uint64_t (*sum)(const BYTE* pixels, size_t count);
    // Sums of absolute differences of two B x B blocks (full pixels).
    int (*sad4x4)(const BYTE* a, int stepA, const BYTE* b, int stepB);
    int (*sad8x8)(const BYTE* a, int stepA, const BYTE* b, int stepB);
    int (*sad16x16)(const BYTE* a, int stepA, const BYTE* b, int stepB);
};

// The functions of a form; null when this processor (or this build) lacks the form.
const Ops* GetVaPixelOps(Form form);
// The form the free functions run.
Form GetBestVaPixelForm();

void AbsDiff(const BYTE* a, const BYTE* b, BYTE* out, size_t count);
void CompareGreater(const BYTE* src, BYTE value, BYTE* out, size_t count);
void And(const BYTE* a, const BYTE* b, BYTE* out, size_t count);
void Or(const BYTE* a, const BYTE* b, BYTE* out, size_t count);
void Erode3x3(const BYTE* src, BYTE* dst, int width, int height);
void Dilate3x3(const BYTE* src, BYTE* dst, int width, int height);
void BoxMean3x3(const BYTE* src, BYTE* dst, int width, int height);
uint64_t Sum(const BYTE* pixels, size_t count);
int Sad4x4(const BYTE* a, int stepA, const BYTE* b, int stepB);
int Sad8x8(const BYTE* a, int stepA, const BYTE* b, int stepB);
int Sad16x16(const BYTE* a, int stepA, const BYTE* b, int stepB);

// The block difference of the change detectors: the sum of absolute differences of two B x B
// blocks scaled to S x 16 / (B x B x 5), that is the mean absolute difference times 3.2. B is 4, 8
// or 16 as a rule; any other positive size is summed plainly; 0 for a size below 1.
int BlockSad(const BYTE* a, int stepA, const BYTE* b, int stepB, int blockSize);

// Plain forms only (no analytics class calls them per frame).
// The interior of dst becomes the 3 x 3 median of src.
void Median3x3(const BYTE* src, BYTE* dst, int width, int height);
// Sobel filters over the whole picture, the border replicated (a pixel outside the picture takes
// the value of the nearest one inside), saturated to 0 .. 255. Applied as convolutions, as image
// libraries do: the horizontal-edge filter gives the weighted row below minus the row above
// (weights 1 2 1), the vertical-edge filter the weighted column to the left minus the column to
// the right.
void SobelHorizontal(const BYTE* src, BYTE* dst, int width, int height);
void SobelVertical(const BYTE* src, BYTE* dst, int width, int height);
// Grey morphology with a size x size square of ones anchored at its centre (size / 2): over the
// (width - size + 1) x (height - size + 1) pixels from (size / 2, size / 2), dst becomes the minimum
// (erode) or maximum of the window of src. Nothing for a size below 1 or above the picture.
void MorphologySquare(const BYTE* src, BYTE* dst, int width, int height, int size, bool erode);
// The sum of a width x height rectangle whose top-left pixel is topLeft, rows step bytes apart.
uint64_t SumRect(const BYTE* topLeft, int step, int width, int height);
// The sums of every windowWidth x windowHeight window of a packed picture: out holds
// (width - windowWidth + 1) x (height - windowHeight + 1) values, row by row, the value at (x, y)
// being the sum of the window whose top-left pixel is (x, y). Nothing when the window does not fit.
// (Windows of up to 16843009 pixels cannot overflow.)
void SumWindows(const BYTE* src, int width, int height, int windowWidth, int windowHeight, uint32_t* out);

// The vector forms, each in a file compiled with its own instruction set; for the dispatcher and the
// tests. Null when the build has no such form. The AVX2 form may run only where the processor has
// AVX2.
const Ops* GetSse2Ops();
const Ops* GetAvx2Ops();
// The 4 x 4 sum of absolute differences of the SSE2 form, shared with the AVX2 form.
int Sad4x4Sse2(const BYTE* a, int stepA, const BYTE* b, int stepB);

} // namespace va_pixel
