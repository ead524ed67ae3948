#include "analytics/image/va_macroblock_sad.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace va_pixel {

namespace {

void MacroblockSads4x4Plain(const BYTE* a, int stepA, const BYTE* b, int stepB, uint16_t sads[16])
{
    const auto sad4x4 = GetVaPixelOps(Form::Plain)->sad4x4;
    for (int row = 0; row < 4; ++row) {
        const BYTE* rowA = a + static_cast<ptrdiff_t>(row) * 4 * stepA;
        const BYTE* rowB = b + static_cast<ptrdiff_t>(row) * 4 * stepB;
        for (int column = 0; column < 4; ++column) {
            sads[row * 4 + column] =
                static_cast<uint16_t>(sad4x4(rowA + column * 4, stepA, rowB + column * 4, stepB));
        }
    }
}

#if defined(__SSE2__)

// Each 16-byte row splits into its 4-byte groups with two byte sums a row: the groups at bytes 0
// and 8 (the other bytes masked off), and those at bytes 4 and 12 (each 64-bit half shifted down
// by 32 bits). Each sum lands in the low 16 bits of its 64-bit half.
void MacroblockSads4x4Sse2(const BYTE* a, int stepA, const BYTE* b, int stepB, uint16_t sads[16])
{
    const __m128i lowGroups = _mm_set_epi32(0, -1, 0, -1);
    for (int band = 0; band < 4; ++band) {
        __m128i evenGroups = _mm_setzero_si128(); // sub-blocks 0 and 2 of the band
        __m128i oddGroups = _mm_setzero_si128();  // sub-blocks 1 and 3
        for (int y = 0; y < 4; ++y) {
            const __m128i rowA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            const __m128i rowB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            evenGroups = _mm_add_epi64(
                evenGroups, _mm_sad_epu8(_mm_and_si128(rowA, lowGroups), _mm_and_si128(rowB, lowGroups)));
            oddGroups =
                _mm_add_epi64(oddGroups, _mm_sad_epu8(_mm_srli_epi64(rowA, 32), _mm_srli_epi64(rowB, 32)));
            a += stepA;
            b += stepB;
        }
        uint16_t* out = sads + band * 4;
        out[0] = static_cast<uint16_t>(_mm_extract_epi16(evenGroups, 0));
        out[1] = static_cast<uint16_t>(_mm_extract_epi16(oddGroups, 0));
        out[2] = static_cast<uint16_t>(_mm_extract_epi16(evenGroups, 4));
        out[3] = static_cast<uint16_t>(_mm_extract_epi16(oddGroups, 4));
    }
}

#endif

} // namespace

MacroblockSadsFunction GetMacroblockSads4x4(Form form)
{
    switch (form) {
    case Form::Plain:
        return &MacroblockSads4x4Plain;
    case Form::Sse2:
#if defined(__SSE2__)
        return &MacroblockSads4x4Sse2;
#else
        return nullptr;
#endif
    case Form::Avx2:
        return nullptr;
    }
    return nullptr;
}

void MacroblockSads4x4(const BYTE* a, int stepA, const BYTE* b, int stepB, uint16_t sads[16])
{
#if defined(__SSE2__)
    MacroblockSads4x4Sse2(a, stepA, b, stepB, sads);
#else
    MacroblockSads4x4Plain(a, stepA, b, stepB, sads);
#endif
}

} // namespace va_pixel
