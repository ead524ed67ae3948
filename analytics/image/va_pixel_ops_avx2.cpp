// The AVX2 form of the analytics pixel primitives. This file alone is compiled with AVX2 enabled,
// and its functions run only where the processor reports AVX2.
#include "analytics/image/va_pixel_ops.h"

#if defined(__AVX2__)

#include "analytics/image/va_pixel_kernels.h"

#include <immintrin.h>

namespace {

// Supplies the 32-byte operations that the vector kernel templates are instantiated with in
// kAvx2Ops; the SSE2 traits offer the same members on 16 bytes, so both forms run one kernel body
// and give the same results.
struct Avx2 {
    using T = __m256i;
    static constexpr int N = 32;
    static T Load(const BYTE* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(BYTE* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static T Zero() { return _mm256_setzero_si256(); }
    static T Set1(BYTE v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static T Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static T Min(T a, T b) { return _mm256_min_epu8(a, b); }
    static T Max(T a, T b) { return _mm256_max_epu8(a, b); }
    // Saturating subtraction both ways leaves 0 on one side and the true difference on the other,
    // so OR yields |a - b|: for a = 10 and b = 30, 10 - 30 saturates to 0 and 30 - 10 is 20,
    // giving 20.
    static T AbsDiff(T a, T b) { return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)); }
    // a > value exactly where a - value (saturated at 0) is not 0.
    static T Greater(T a, T value)
    {
        // The comparison with zero gives 0xFF where a <= value, and XOR with all ones inverts
        // that, so unsigned bytes compare correctly without a signed compare: a = 200 and value =
        // 100 leave 100, so the lane becomes 255.
        return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(a, value), Zero()), _mm256_set1_epi8(-1));
    }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T Or(T a, T b) { return _mm256_or_si256(a, b); }
    // Unpacking and packing both work within each 128-bit half, so Narrow(WidenLow, WidenHigh)
    // gives the bytes back in their order.
    static T WidenLow(T v) { return _mm256_unpacklo_epi8(v, Zero()); }
    static T WidenHigh(T v) { return _mm256_unpackhi_epi8(v, Zero()); }
    static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
    // An unsigned 16 x 16 bit multiply that keeps only the upper 16 bits of each 32-bit product,
    // that is (a * b) >> 16 per lane.
    static T MulHigh16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
    // Packing saturates each signed 16-bit lane to 0 .. 255.
    static T Narrow(T low, T high) { return _mm256_packus_epi16(low, high); }
    // SAD against zero adds each run of 8 bytes into one of the four 64-bit lanes, so every call
    // adds at most 8 x 255 = 2040 to a lane.
    static T SumBytes(T total, T v) { return _mm256_add_epi64(total, _mm256_sad_epu8(v, Zero())); }
    static uint64_t Total(T total)
    {
        // Adds the two 128-bit halves, then the two 64-bit lanes of the result.
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
    }
};

inline __m128i Load128(const BYTE* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i LoadLow64(const BYTE* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Two 128-bit rows in one vector.
inline __m256i Pair(__m128i low, __m128i high)
{
    // The first row fills bytes 0 .. 15 and the second fills bytes 16 .. 31.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline int Total32(__m256i sad)
{
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
    // Each SAD total sits in the low bits of a 64-bit lane; a 16 x 16 block reaches at most 65280,
    // so 32-bit reads lose nothing.
    return _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half));
}

// Four 8-byte rows in one vector.
inline __m256i Rows8x4(const BYTE* p, int step)
{
    // Rows 0 and 1 fill the low 128 bits and rows 2 and 3 the high ones; each load reads exactly 8
    // bytes, so nothing past the block's row is touched.
    return Pair(_mm_unpacklo_epi64(LoadLow64(p), LoadLow64(p + step)),
                _mm_unpacklo_epi64(LoadLow64(p + 2 * step), LoadLow64(p + 3 * step)));
}

int Sad8x8Avx2(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    // Each SAD yields four 64-bit partial sums, one per 8-byte row, and adding the two vectors
    // covers all 8 rows.
    const __m256i top = _mm256_sad_epu8(Rows8x4(a, stepA), Rows8x4(b, stepB));
    const __m256i bottom = _mm256_sad_epu8(Rows8x4(a + 4 * stepA, stepA), Rows8x4(b + 4 * stepB, stepB));
    return Total32(_mm256_add_epi64(top, bottom));
}

int Sad16x16Avx2(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    __m256i total = _mm256_setzero_si256();
    // Two 16-byte rows per pass, one in each half, so 8 passes cover the 16 rows.
    for (int y = 0; y < 16; y += 2) {
        const __m256i rowsA = Pair(Load128(a), Load128(a + stepA));
        const __m256i rowsB = Pair(Load128(b), Load128(b + stepB));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(rowsA, rowsB));
        a += 2 * stepA;
        b += 2 * stepB;
    }
    return Total32(total);
}

// The 4 x 4 entry reuses the SSE2 function, since a 4 x 4 block fills only 128 bits.
constexpr va_pixel::Ops kAvx2Ops = {"avx2",
                                    &AbsDiffVector<Avx2>,
                                    &CompareGreaterVector<Avx2>,
                                    &AndVector<Avx2>,
                                    &OrVector<Avx2>,
                                    &Erode3x3Vector<Avx2>,
                                    &Dilate3x3Vector<Avx2>,
                                    &BoxMean3x3Vector<Avx2>,
                                    &SumVector<Avx2>,
                                    &va_pixel::Sad4x4Sse2,
                                    &Sad8x8Avx2,
                                    &Sad16x16Avx2};

} // namespace

// The table may be used only after the processor reports AVX2.
const va_pixel::Ops* va_pixel::GetAvx2Ops()
{
    return &kAvx2Ops;
}

#else

const va_pixel::Ops* va_pixel::GetAvx2Ops()
{
    // Built without AVX2, the form is reported absent.
    return nullptr;
}

#endif
