// The JPEG inverse DCT on 256-bit vectors: a row of eight 32-bit lanes per register, the plain
// form's wrapped arithmetic exactly (this file is compiled for AVX2; JpegInverseDctIslow calls it
// only on processors that have it).
#include "codecs/jpeg/jpeg_block_primitives.h"

#if defined(__AVX2__)

#include "codecs/jpeg/jpeg_inverse_dct_pass.h"

#include <immintrin.h>

namespace {

struct Avx2Ops {
    using V = __m256i;
    __attribute__((always_inline)) static V Add(V a, V b) noexcept { return _mm256_add_epi32(a, b); }
    __attribute__((always_inline)) static V Sub(V a, V b) noexcept { return _mm256_sub_epi32(a, b); }
    __attribute__((always_inline)) static V Mul(V a, uint32_t c) noexcept
    {
        return _mm256_mullo_epi32(a, _mm256_set1_epi32(static_cast<int>(c)));
    }
    __attribute__((always_inline)) static V ShiftLeft(V a) noexcept
    {
        return _mm256_slli_epi32(a, kJpegIdctConstBits);
    }
    __attribute__((always_inline)) static V Zero() noexcept { return _mm256_setzero_si256(); }
};

template <int kBits> __attribute__((always_inline)) inline __m256i Descale(__m256i x) noexcept
{
    return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1 << (kBits - 1))), kBits);
}

// Transposes the 8 x 8 lanes of v in place.
__attribute__((always_inline)) inline void Transpose8(__m256i v[8]) noexcept
{
    __m256i t[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        const __m256i a = _mm256_unpacklo_epi32(v[i], v[i + 1]);
        const __m256i b = _mm256_unpackhi_epi32(v[i], v[i + 1]);
        const __m256i c = _mm256_unpacklo_epi32(v[i + 2], v[i + 3]);
        const __m256i d = _mm256_unpackhi_epi32(v[i + 2], v[i + 3]);
        t[i] = _mm256_unpacklo_epi64(a, c);
        t[i + 1] = _mm256_unpackhi_epi64(a, c);
        t[i + 2] = _mm256_unpacklo_epi64(b, d);
        t[i + 3] = _mm256_unpackhi_epi64(b, d);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2x128_si256(t[i], t[i + 4], 0x20);
        v[i + 4] = _mm256_permute2x128_si256(t[i], t[i + 4], 0x31);
    }
}

// kRowsZero: coefficient rows 4 to 7 are zero; kColumnsZero: coefficient columns 4 to 7 are zero.
template <bool kRowsZero, bool kColumnsZero>
__attribute__((always_inline)) inline void
InverseDct(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output, int step) noexcept
{
    // Column pass: lanes are columns, c[row].
    __m256i c[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        if (kRowsZero && r >= 4) {
            c[r] = _mm256_setzero_si256();
            continue;
        }
        const __m256i coefficient =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r)));
        const __m256i q =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r)));
        c[r] = _mm256_mullo_epi32(coefficient, q);
    }
    __m256i t[8];
    JpegIdctPass<Avx2Ops, kRowsZero>(c, t);
#pragma GCC unroll 8
    for (__m256i& v : t) {
        v = Descale<kJpegIdctConstBits - kJpegIdctPass1Bits>(v);
    }
    // Row pass: lanes are rows, t[column].
    Transpose8(t);
    __m256i r[8];
    JpegIdctPass<Avx2Ops, kColumnsZero>(t, r);
    // Descale, wrap modulo 1024 and level-shift (the saturation follows in the packs).
    const __m256i mask = _mm256_set1_epi32(1023);
    const __m256i shift = _mm256_set1_epi32(512 - 128);
    const __m256i half = _mm256_set1_epi32(512);
#pragma GCC unroll 8
    for (__m256i& v : r) {
        const __m256i x = Descale<kJpegIdctConstBits + kJpegIdctPass1Bits + 3>(v);
        v = _mm256_sub_epi32(_mm256_and_si256(_mm256_add_epi32(x, half), mask), shift);
    }
    Transpose8(r); // r[row], lanes are columns
    // Packs work within 128-bit halves: rows a, b, c, d come out as a0-3 b0-3 c0-3 d0-3 | a4-7 ...
    // and the permutation puts each row's halves together.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(r[i], r[i + 1]), _mm256_packs_epi32(r[i + 2], r[i + 3])),
            order);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        BYTE* out = output + i * step;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + step), _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * step), high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * step), _mm_unpackhi_epi64(high, high));
    }
}

} // namespace

void JpegInverseDctIslowAvx2(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                             int step) noexcept
{
    const __m256i* v = reinterpret_cast<const __m256i*>(coefficients);
    const __m256i low = _mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1));
    const __m256i high = _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
    const __m256i zero = _mm256_setzero_si256();
    // Bit pairs of the mask: 16-bit lanes; rows 4 to 7 are in high, columns 4 to 7 in the upper
    // 8 bytes of each 128-bit half.
    const bool rowsZero = _mm256_testz_si256(high, high) != 0;
    const unsigned columns =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_or_si256(low, high), zero)));
    const bool columnsZero = (columns & 0xFF00FF00u) == 0xFF00FF00u;
    JpegIdctByZeroQuadrants(rowsZero, columnsZero, [&]<bool kRowsZero, bool kColumnsZero>() {
        InverseDct<kRowsZero, kColumnsZero>(coefficients, quant, output, step);
    });
}

#endif
