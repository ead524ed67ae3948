// The inverse DCT on 256-bit vectors. The row pass takes two rows per register and forms each
// result as a sum of pmaddwd products; the column pass takes all eight columns at once, columns
// 0..3 in the lower half of a register and 4..7 in the upper, with rows paired for pmaddwd. The
// products and sums are those of the plain form's 32-bit arithmetic, so the results are its
// results exactly.
#include "codecs/mpeg/inverse_dct_forms.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

#define REELO_AVX2 __attribute__((target("avx2")))
#define REELO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

enum Output { kToBlock, kPut, kAdd };

// Four (a, b) pairs of 16-bit factors in each half, lane c of a half multiplying the pair of
// inputs held in that lane.
REELO_AVX2_INLINE __m256i Pairs(int a0, int b0, int a1, int b1, int a2, int b2, int a3, int b3)
{
    const __m128i half = _mm_set_epi16(static_cast<short>(b3), static_cast<short>(a3), static_cast<short>(b2),
                                       static_cast<short>(a2), static_cast<short>(b1), static_cast<short>(a1),
                                       static_cast<short>(b0), static_cast<short>(a0));
    return _mm256_broadcastsi128_si256(half);
}

// One (a, b) pair in every lane.
REELO_AVX2_INLINE __m256i Pair(int a, int b)
{
    return _mm256_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// The row pass of the two rows in r (one per half): each half of the result holds its row's eight
// results, rounded to 11 fraction bits less and saturated to 16 bits.
REELO_AVX2_INLINE __m256i RowPair(__m256i r)
{
    const __m256i u = _mm256_unpacklo_epi16(r, _mm256_unpackhi_epi64(r, r)); // x0 x4 x1 x5 x2 x6 x3 x7
    const __m256i p04 = _mm256_shuffle_epi32(u, 0x00);
    const __m256i p15 = _mm256_shuffle_epi32(u, 0x55);
    const __m256i p26 = _mm256_shuffle_epi32(u, 0xAA);
    const __m256i p37 = _mm256_shuffle_epi32(u, 0xFF);
    // Results 0..3 and 4..7 share their even terms of x0 and x4 (a0 a1 a1 a0).
    const __m256i even = _mm256_add_epi32(_mm256_madd_epi16(p04, Pairs(kIdctW4, kIdctW4, kIdctW4, -kIdctW4,
                                                                       kIdctW4, -kIdctW4, kIdctW4, kIdctW4)),
                                          _mm256_set1_epi32(1 << 10));
    const __m256i lo = _mm256_add_epi32(
        _mm256_add_epi32(even, _mm256_madd_epi16(p26, Pairs(kIdctW2, kIdctW6, kIdctW6, -kIdctW2, -kIdctW6,
                                                            kIdctW2, -kIdctW2, -kIdctW6))),
        _mm256_add_epi32(_mm256_madd_epi16(p15, Pairs(kIdctW1, kIdctW5, kIdctW3, -kIdctW1, kIdctW5, kIdctW7,
                                                      kIdctW7, kIdctW3)),
                         _mm256_madd_epi16(p37, Pairs(kIdctW3, kIdctW7, -kIdctW7, -kIdctW5, -kIdctW1, kIdctW3,
                                                      -kIdctW5, -kIdctW1))));
    const __m256i hi = _mm256_add_epi32(
        _mm256_add_epi32(even, _mm256_madd_epi16(p26, Pairs(-kIdctW2, -kIdctW6, -kIdctW6, kIdctW2, kIdctW6,
                                                            -kIdctW2, kIdctW2, kIdctW6))),
        _mm256_add_epi32(_mm256_madd_epi16(p15, Pairs(-kIdctW7, -kIdctW3, -kIdctW5, -kIdctW7, -kIdctW3,
                                                      kIdctW1, -kIdctW1, -kIdctW5)),
                         _mm256_madd_epi16(p37, Pairs(kIdctW5, kIdctW1, kIdctW1, -kIdctW3, kIdctW7, kIdctW5,
                                                      -kIdctW3, -kIdctW7))));
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11));
}

// Rows holding only a DC term give 8 x DC in the plain form (the transform's own value differs
// by one for some DC terms beyond 1024 in magnitude): those halves of the row results p of the
// row pair r take it. Eight times DC is formed with saturation, so that a value beyond 16 bits
// still fails the range check.
REELO_AVX2_INLINE __m256i WithDcRows(__m256i r, __m256i p)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ac =
        _mm256_and_si256(r, _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0));
    const __m256i zeroWords = _mm256_cmpeq_epi64(ac, zero);
    const __m256i dcOnly = _mm256_and_si256(zeroWords, _mm256_shuffle_epi32(zeroWords, 0x4E));
    const __m256i dc = _mm256_shuffle_epi8(r, _mm256_set1_epi16(0x0100));
    const __m256i dc2 = _mm256_adds_epi16(dc, dc);
    const __m256i dc4 = _mm256_adds_epi16(dc2, dc2);
    return _mm256_blendv_epi8(p, _mm256_adds_epi16(dc4, dc4), dcOnly);
}

// The row pass of row pair r into p when the pair has a coefficient (nonzero: its bits of the
// block's nonzero mask; dcOnly: its rows holding only a DC term); each result plus 2^14 ored into
// range, whose sign bits then tell of a result outside -2^14..2^14 - 1.
REELO_AVX2_INLINE void RowPass(__m256i r, __m256i& p, __m256i& range, uint32_t nonzero, uint32_t dcOnly)
{
    if (nonzero == 0) {
        return;
    }
    p = RowPair(r);
    if (dcOnly != 0) {
        p = WithDcRows(r, p);
    }
    range = _mm256_or_si256(range, _mm256_add_epi16(p, _mm256_set1_epi16(0x4000)));
}

// Two rows of column results with the remaining 20 fraction bits (their rounding already added)
// shifted off, saturated to 16 bits: columns 0..3 of both in the lower half, 4..7 in the upper.
REELO_AVX2_INLINE __m256i PackColumns(__m256i first, __m256i second)
{
    return _mm256_packs_epi32(_mm256_srai_epi32(first, 20), _mm256_srai_epi32(second, 20));
}

// Row 7's results for a row holding only a last coefficient of 1 (upper half), with a zero row 6
// (lower half): the odd terms of x7 alone, rounded as RowPair rounds.
REELO_AVX2_INLINE __m256i LastCoefficientOneRows()
{
    constexpr int kRounding = 1 << 10;
    return _mm256_setr_epi16(
        0, 0, 0, 0, 0, 0, 0, 0, (kIdctW7 + kRounding) >> 11, (-kIdctW5 + kRounding) >> 11,
        (kIdctW3 + kRounding) >> 11, (-kIdctW1 + kRounding) >> 11, (kIdctW1 + kRounding) >> 11,
        (-kIdctW3 + kRounding) >> 11, (kIdctW5 + kRounding) >> 11, (-kIdctW7 + kRounding) >> 11);
}

// Stores four rows of samples held as bytes: lower half rows n..n+3 columns 0..3, upper half their
// columns 4..7.
REELO_AVX2_INLINE void StoreFourRows(__m256i bytes, BYTE* destination, ptrdiff_t stride)
{
    const __m256i rows = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i lower = _mm256_castsi256_si128(rows);
    const __m128i upper = _mm256_extracti128_si256(rows, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), lower);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + stride), _mm_unpackhi_epi64(lower, lower));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 2 * stride), upper);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 3 * stride), _mm_unpackhi_epi64(upper, upper));
}

// The prediction of rows n and n + 1 as 16-bit values laid out as the column pass's results.
REELO_AVX2_INLINE __m256i LoadTwoRows(const BYTE* row, ptrdiff_t stride)
{
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi32(first, second));
}

// Adds value to every sample of the prediction, saturating: one saturating byte add and subtract
// (a value beyond 255 in magnitude saturates every sample as 255 does).
REELO_AVX2_INLINE void AddFlat(int value, BYTE* destination, ptrdiff_t stride)
{
    const __m128i up = _mm_set1_epi8(static_cast<char>(value > 0 ? (value < 255 ? value : 255) : 0));
    const __m128i down = _mm_set1_epi8(static_cast<char>(value < 0 ? (value > -255 ? -value : 255) : 0));
    for (int r = 0; r < 8; r += 2) {
        __m128i* first = reinterpret_cast<__m128i*>(destination + r * stride);
        __m128i* second = reinterpret_cast<__m128i*>(destination + (r + 1) * stride);
        __m128i rows = _mm_unpacklo_epi64(_mm_loadl_epi64(first), _mm_loadl_epi64(second));
        rows = _mm_subs_epu8(_mm_adds_epu8(rows, up), down);
        _mm_storel_epi64(first, rows);
        _mm_storel_epi64(second, _mm_unpackhi_epi64(rows, rows));
    }
}

// Writes results s01 (lower half: rows 0 and 1, columns 0..3; upper half: their columns 4..7),
// s23, s45 and s67 as kOutput says.
template <Output kOutput>
REELO_AVX2_INLINE void Emit(__m256i s01, __m256i s23, __m256i s45, __m256i s67, short* block,
                            BYTE* destination, ptrdiff_t stride)
{
    if constexpr (kOutput == kToBlock) {
        __m256i* out = reinterpret_cast<__m256i*>(block);
        _mm256_storeu_si256(out, _mm256_permute4x64_epi64(s01, 0xD8));
        _mm256_storeu_si256(out + 1, _mm256_permute4x64_epi64(s23, 0xD8));
        _mm256_storeu_si256(out + 2, _mm256_permute4x64_epi64(s45, 0xD8));
        _mm256_storeu_si256(out + 3, _mm256_permute4x64_epi64(s67, 0xD8));
    } else {
        if constexpr (kOutput == kAdd) {
            s01 = _mm256_adds_epi16(s01, LoadTwoRows(destination, stride));
            s23 = _mm256_adds_epi16(s23, LoadTwoRows(destination + 2 * stride, stride));
            s45 = _mm256_adds_epi16(s45, LoadTwoRows(destination + 4 * stride, stride));
            s67 = _mm256_adds_epi16(s67, LoadTwoRows(destination + 6 * stride, stride));
        }
        StoreFourRows(_mm256_packus_epi16(s01, s23), destination, stride);
        StoreFourRows(_mm256_packus_epi16(s45, s67), destination + 4 * stride, stride);
    }
}

// The column pass of the row results p01 (rows 0 and 1, one per half) .. p67, written as kOutput
// says; rows 1 and 5 are zero unless k15, likewise rows 2 and 6 (k26), 3 and 7 (k37), and their
// terms are left out.
template <Output kOutput, bool k15, bool k26, bool k37>
REELO_AVX2_INLINE void Columns(__m256i p01, __m256i p23, __m256i p45, __m256i p67, short* out,
                               BYTE* destination, ptrdiff_t step)
{
    // u04 holds rows 0 and 4 interleaved (columns 0..3 in the lower half, 4..7 in the upper), and
    // so on.
    const __m256i a = _mm256_unpacklo_epi16(p01, p45);
    const __m256i b = _mm256_unpackhi_epi16(p01, p45);
    const __m256i c = _mm256_unpacklo_epi16(p23, p67);
    const __m256i d = _mm256_unpackhi_epi16(p23, p67);
    const __m256i u04 = _mm256_permute2x128_si256(a, b, 0x20);
    const __m256i u15 = _mm256_permute2x128_si256(a, b, 0x31);
    const __m256i u26 = _mm256_permute2x128_si256(c, d, 0x20);
    const __m256i u37 = _mm256_permute2x128_si256(c, d, 0x31);
    const __m256i rounding = _mm256_set1_epi32(1 << 19);
    const __m256i a0 = _mm256_add_epi32(_mm256_madd_epi16(u04, Pair(kIdctW4, kIdctW4)), rounding);
    const __m256i a1 = _mm256_add_epi32(_mm256_madd_epi16(u04, Pair(kIdctW4, -kIdctW4)), rounding);
    __m256i e0 = a0;
    __m256i e1 = a1;
    __m256i e2 = a1;
    __m256i e3 = a0;
    if constexpr (k26) {
        const __m256i t0 = _mm256_madd_epi16(u26, Pair(kIdctW2, kIdctW6));
        const __m256i t1 = _mm256_madd_epi16(u26, Pair(kIdctW6, -kIdctW2));
        e0 = _mm256_add_epi32(a0, t0);
        e3 = _mm256_sub_epi32(a0, t0);
        e1 = _mm256_add_epi32(a1, t1);
        e2 = _mm256_sub_epi32(a1, t1);
    }
    __m256i o0 = _mm256_setzero_si256();
    __m256i o1 = o0;
    __m256i o2 = o0;
    __m256i o3 = o0;
    if constexpr (k15) {
        o0 = _mm256_madd_epi16(u15, Pair(kIdctW1, kIdctW5));
        o1 = _mm256_madd_epi16(u15, Pair(kIdctW3, -kIdctW1));
        o2 = _mm256_madd_epi16(u15, Pair(kIdctW5, kIdctW7));
        o3 = _mm256_madd_epi16(u15, Pair(kIdctW7, kIdctW3));
    }
    if constexpr (k37) {
        o0 = _mm256_add_epi32(o0, _mm256_madd_epi16(u37, Pair(kIdctW3, kIdctW7)));
        o1 = _mm256_add_epi32(o1, _mm256_madd_epi16(u37, Pair(-kIdctW7, -kIdctW5)));
        o2 = _mm256_add_epi32(o2, _mm256_madd_epi16(u37, Pair(-kIdctW1, kIdctW3)));
        o3 = _mm256_add_epi32(o3, _mm256_madd_epi16(u37, Pair(-kIdctW5, -kIdctW1)));
    }
    Emit<kOutput>(PackColumns(_mm256_add_epi32(e0, o0), _mm256_add_epi32(e1, o1)),
                  PackColumns(_mm256_add_epi32(e2, o2), _mm256_add_epi32(e3, o3)),
                  PackColumns(_mm256_sub_epi32(e3, o3), _mm256_sub_epi32(e2, o2)),
                  PackColumns(_mm256_sub_epi32(e1, o1), _mm256_sub_epi32(e0, o0)), out, destination, step);
}

template <Output kOutput>
REELO_AVX2_INLINE bool Transform(const short* block, short* out, BYTE* destination, int stride)
{
    const ptrdiff_t step = stride;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i r23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16));
    const __m256i r45 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const __m256i r67 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 48));
    // One bit per coefficient that is not zero, a byte per row: rows 0 2 1 3 in nonzero[0], rows
    // 4 6 5 7 in nonzero[1] (the lanes of the byte packs).
    const uint32_t nonzero0 =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_packs_epi16(r01, r23), zero)));
    const uint32_t nonzero1 =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_packs_epi16(r45, r67), zero)));
    if (((nonzero0 & ~1u) | nonzero1) == 0) {
        // At most a DC coefficient: every row but the first is zero and every column flat, kW4 times
        // 8 x DC, rounded.
        if (nonzero0 == 0) {
            if constexpr (kOutput != kAdd) {
                Emit<kOutput>(zero, zero, zero, zero, out, destination, step);
            }
            return true;
        }
        const int value = static_cast<int>((int64_t{kIdctW4} * (block[0] * 8) + (1 << 19)) >> 20);
        if constexpr (kOutput == kAdd) {
            AddFlat(value, destination, step);
        } else {
            const __m256i flat = _mm256_set1_epi16(static_cast<short>(value));
            Emit<kOutput>(flat, flat, flat, flat, out, destination, step);
        }
        return true;
    }
    // Rows with AC terms: bit 7 of their byte set.
    const uint32_t ac0 = (((nonzero0 & 0xFEFEFEFEu) >> 1) + 0x7F7F7F7Fu) & 0x80808080u;
    const uint32_t ac1 = (((nonzero1 & 0xFEFEFEFEu) >> 1) + 0x7F7F7F7Fu) & 0x80808080u;
    const uint32_t dcOnly0 = nonzero0 & ~(ac0 >> 7) & 0x01010101u;
    const uint32_t dcOnly1 = nonzero1 & ~(ac1 >> 7) & 0x01010101u;

    __m256i p01 = zero;
    __m256i p23 = zero;
    __m256i p45 = zero;
    __m256i p67 = zero;
    __m256i range = zero;
    // Rows 0 1 (bytes 0 and 2 of nonzero0), 2 3 (bytes 1 and 3), likewise rows 4..7 in nonzero1.
    RowPass(r01, p01, range, nonzero0 & 0x00FF00FFu, dcOnly0 & 0x00FF00FFu);
    RowPass(r23, p23, range, nonzero0 & 0xFF00FF00u, dcOnly0 & 0xFF00FF00u);
    RowPass(r45, p45, range, nonzero1 & 0x00FF00FFu, dcOnly1 & 0x00FF00FFu);
    if ((nonzero1 & 0xFF00FF00u) == 0x80000000u && block[63] == 1) {
        // Row 6 zero and row 7 holding only a last coefficient of 1, as MPEG-2's mismatch control
        // leaves most blocks: row 7's results are constants.
        p67 = LastCoefficientOneRows();
    } else {
        RowPass(r67, p67, range, nonzero1 & 0xFF00FF00u, dcOnly1 & 0xFF00FF00u);
    }
    // Every row result within -2^14..2^14 - 1 (bias added, the sign bit clear), as the column
    // pass's 32-bit sums need.
    if (!_mm256_testz_si256(range, _mm256_set1_epi16(static_cast<short>(0x8000)))) {
        return false;
    }

    // Rows 1 and 5 (byte 2 of each mask), 2 and 6 (byte 1), 3 and 7 (byte 3): the column pass
    // leaves out the terms of row pairs without a coefficient.
    const uint32_t both = nonzero0 | nonzero1;
    switch (((both >> 16) & 0xFF ? 1 : 0) | ((both >> 8) & 0xFF ? 2 : 0) | (both >> 24 ? 4 : 0)) {
    case 0:
        Columns<kOutput, false, false, false>(p01, p23, p45, p67, out, destination, step);
        break;
    case 1:
        Columns<kOutput, true, false, false>(p01, p23, p45, p67, out, destination, step);
        break;
    case 2:
        Columns<kOutput, false, true, false>(p01, p23, p45, p67, out, destination, step);
        break;
    case 3:
        Columns<kOutput, true, true, false>(p01, p23, p45, p67, out, destination, step);
        break;
    case 4:
        Columns<kOutput, false, false, true>(p01, p23, p45, p67, out, destination, step);
        break;
    case 5:
        Columns<kOutput, true, false, true>(p01, p23, p45, p67, out, destination, step);
        break;
    case 6:
        Columns<kOutput, false, true, true>(p01, p23, p45, p67, out, destination, step);
        break;
    default:
        Columns<kOutput, true, true, true>(p01, p23, p45, p67, out, destination, step);
        break;
    }
    return true;
}

} // namespace

REELO_AVX2 bool InverseDctAvx2ToBlock(short block[64]) noexcept
{
    return Transform<kToBlock>(block, block, nullptr, 0);
}

REELO_AVX2 bool InverseDctAvx2Put(short block[64], BYTE* destination, int stride) noexcept
{
    return Transform<kPut>(block, nullptr, destination, stride);
}

REELO_AVX2 bool InverseDctAvx2Add(short block[64], BYTE* destination, int stride) noexcept
{
    return Transform<kAdd>(block, nullptr, destination, stride);
}

#endif
