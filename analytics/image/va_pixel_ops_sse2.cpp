// The SSE2 form of the analytics pixel primitives.
#include "analytics/image/va_pixel_ops.h"

#if defined(__SSE2__)

#include "analytics/image/va_pixel_kernels.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// The 16-byte counterpart of the AVX2 traits for the shared kernel templates.
struct Sse2 {
    using T = __m128i;
    static constexpr int N = 16;
    static T Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(BYTE* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static T Zero() { return _mm_setzero_si128(); }
    static T Set1(BYTE v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static T Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static T Min(T a, T b) { return _mm_min_epu8(a, b); }
    static T Max(T a, T b) { return _mm_max_epu8(a, b); }
    static T AbsDiff(T a, T b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
    // a > value exactly where a - value (saturated at 0) is not 0.
    static T Greater(T a, T value)
    {
        // The comparison with zero marks a <= value, and XOR with all ones turns that into a >
        // value for unsigned bytes.
        return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(a, value), Zero()), _mm_set1_epi8(-1));
    }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T Or(T a, T b) { return _mm_or_si128(a, b); }
    static T WidenLow(T v) { return _mm_unpacklo_epi8(v, Zero()); }
    static T WidenHigh(T v) { return _mm_unpackhi_epi8(v, Zero()); }
    static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
    static T MulHigh16(T a, T b) { return _mm_mulhi_epu16(a, b); }
    static T Narrow(T low, T high) { return _mm_packus_epi16(low, high); }
    // SAD against zero sums each half of 8 bytes into one of the two 64-bit lanes.
    static T SumBytes(T total, T v) { return _mm_add_epi64(total, _mm_sad_epu8(v, Zero())); }
    static uint64_t Total(T total)
    {
        // Adds the two 64-bit lane sums.
        return static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    }
};

inline __m128i LoadLow64(const BYTE* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i LoadLow32(const BYTE* p)
{
    // Copying into an int reads exactly 4 bytes at any alignment without a pointer cast, so a
    // 4-wide block reads nothing past its row.
    int v = 0;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

inline int Total32(__m128i sad)
{
    // Adds the two 64-bit SAD lanes; 32 bits are enough since a 16 x 16 total is at most 65280.
    return _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sad, sad));
}

} // namespace

// Four rows of four bytes fill one 128-bit vector: the AVX2 form uses this one too.
int va_pixel::Sad4x4Sse2(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    // Rows 0 and 1 join in the low 64 bits and rows 2 and 3 in the high ones, so bytes 0 .. 15
    // hold rows 0 .. 3 in order and one SAD covers the block in two partial sums.
    const __m128i rowsA =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadLow32(a), LoadLow32(a + stepA)),
                           _mm_unpacklo_epi32(LoadLow32(a + 2 * stepA), LoadLow32(a + 3 * stepA)));
    const __m128i rowsB =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadLow32(b), LoadLow32(b + stepB)),
                           _mm_unpacklo_epi32(LoadLow32(b + 2 * stepB), LoadLow32(b + 3 * stepB)));
    return Total32(_mm_sad_epu8(rowsA, rowsB));
}

namespace {

int Sad8x8Sse2(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    __m128i total = _mm_setzero_si128();
    // Two 8-byte rows fill one vector, so 4 passes cover the 8 rows.
    for (int y = 0; y < 8; y += 2) {
        const __m128i rowsA = _mm_unpacklo_epi64(LoadLow64(a), LoadLow64(a + stepA));
        const __m128i rowsB = _mm_unpacklo_epi64(LoadLow64(b), LoadLow64(b + stepB));
        total = _mm_add_epi64(total, _mm_sad_epu8(rowsA, rowsB));
        a += 2 * stepA;
        b += 2 * stepB;
    }
    return Total32(total);
}

int Sad16x16Sse2(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    __m128i total = _mm_setzero_si128();
    // One full 16-byte row per pass, giving two partial sums of 8 bytes each.
    for (int y = 0; y < 16; ++y) {
        total = _mm_add_epi64(total, _mm_sad_epu8(Sse2::Load(a), Sse2::Load(b)));
        a += stepA;
        b += stepB;
    }
    return Total32(total);
}

// Every entry has the same results as the plain form, so the dispatcher can pick this table in its
// place.
constexpr va_pixel::Ops kSse2Ops = {"sse2",
                                    &AbsDiffVector<Sse2>,
                                    &CompareGreaterVector<Sse2>,
                                    &AndVector<Sse2>,
                                    &OrVector<Sse2>,
                                    &Erode3x3Vector<Sse2>,
                                    &Dilate3x3Vector<Sse2>,
                                    &BoxMean3x3Vector<Sse2>,
                                    &SumVector<Sse2>,
                                    &va_pixel::Sad4x4Sse2,
                                    &Sad8x8Sse2,
                                    &Sad16x16Sse2};

} // namespace

const va_pixel::Ops* va_pixel::GetSse2Ops()
{
    return &kSse2Ops;
}

#else

const va_pixel::Ops* va_pixel::GetSse2Ops()
{
    // Built without SSE2, the form is reported absent.
    return nullptr;
}

#endif
