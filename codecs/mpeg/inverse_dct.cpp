#include "codecs/mpeg/inverse_dct.h"

#include "codecs/mpeg/inverse_dct_forms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kW1 = kIdctW1;
constexpr int kW2 = kIdctW2;
constexpr int kW3 = kIdctW3;
constexpr int kW4 = kIdctW4;
constexpr int kW5 = kIdctW5;
constexpr int kW6 = kIdctW6;
constexpr int kW7 = kIdctW7;

// One 8-point transform of x[0], x[step] ... x[7 * step] into out[0..7], scaled by
// 2^15 * sqrt(2) * 2 relative to the textbook transform (one half of the 2^31 of both passes).
// Acc is the accumulator type: int64_t always suffices; int32_t when every input is below 2^14 in
// magnitude (the sums then stay below 2^31).
template <typename Acc, typename T> inline void Transform8(const T* x, int step, Acc out[8])
{
    const Acc x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const Acc x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    const Acc a0 = kW4 * (x0 + x4);
    const Acc a1 = kW4 * (x0 - x4);
    const Acc t0 = kW2 * x2 + kW6 * x6;
    const Acc t1 = kW6 * x2 - kW2 * x6;
    const Acc e0 = a0 + t0, e3 = a0 - t0, e1 = a1 + t1, e2 = a1 - t1;
    const Acc o0 = kW1 * x1 + kW3 * x3 + kW5 * x5 + kW7 * x7;
    const Acc o1 = kW3 * x1 - kW7 * x3 - kW1 * x5 - kW5 * x7;
    const Acc o2 = kW5 * x1 - kW1 * x3 + kW7 * x5 + kW3 * x7;
    const Acc o3 = kW7 * x1 - kW5 * x3 + kW3 * x5 - kW1 * x7;
    out[0] = e0 + o0;
    out[7] = e0 - o0;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    out[2] = e2 + o2;
    out[5] = e2 - o2;
    out[3] = e3 + o3;
    out[4] = e3 - o3;
}

// The value of every sample of a block holding only the DC coefficient dc.
inline int DcValue(int dc)
{
    return (kW4 * (dc * 8) + (1 << 19)) >> 20;
}

// Where the transform's results go: back into the block, written as samples (PutBlock8x8) or
// added to the prediction (AddBlock8x8).
enum Output { kToBlock, kPut, kAdd };

struct Target {
    short* block;
    BYTE* destination;
    int stride;
};

#if defined(__SSE2__)
// The column pass of eight columns at once for row results below 2^14 in magnitude: the products
// and their sums are those of Transform8<int32_t>, exactly (pmaddwd forms them in 32 bits).
inline __m128i Pair(int even, int odd)
{
    return _mm_set_epi16(static_cast<short>(odd), static_cast<short>(even), static_cast<short>(odd),
                         static_cast<short>(even), static_cast<short>(odd), static_cast<short>(even),
                         static_cast<short>(odd), static_cast<short>(even));
}

__attribute__((always_inline)) inline void Transpose8x8(__m128i r[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Eight 8-point transforms at once: x[k] holds input k of each lane; out[n] the 32-bit results of
// lanes 0..3 (half 0) or 4..7 (half 1), as Transform8<int32_t> forms them. Inputs whose bit is
// clear in kInputs are zero, and their terms are left out (the sums are the same).
template <int kInputs>
__attribute__((always_inline)) inline void TransformLanes(const __m128i x[8], int half, __m128i out[8])
{
    auto unpack = [half](__m128i a, __m128i b) {
        return half == 0 ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
    };
    auto has = [](int k) { return (kInputs & (1 << k)) != 0; };
    const __m128i zero = _mm_setzero_si128();
    const __m128i u04 = unpack(x[0], has(4) ? x[4] : zero);
    const __m128i a0 = _mm_madd_epi16(u04, Pair(kW4, kW4));
    const __m128i a1 = has(4) ? _mm_madd_epi16(u04, Pair(kW4, -kW4)) : a0;
    __m128i e0 = a0, e1 = a1, e2 = a1, e3 = a0;
    if (has(2) || has(6)) {
        const __m128i u26 = unpack(has(2) ? x[2] : zero, has(6) ? x[6] : zero);
        const __m128i t0 = _mm_madd_epi16(u26, Pair(kW2, kW6));
        const __m128i t1 = _mm_madd_epi16(u26, Pair(kW6, -kW2));
        e0 = _mm_add_epi32(a0, t0);
        e3 = _mm_sub_epi32(a0, t0);
        e1 = _mm_add_epi32(a1, t1);
        e2 = _mm_sub_epi32(a1, t1);
    }
    __m128i o0 = zero, o1 = zero, o2 = zero, o3 = zero;
    if (has(1) || has(3)) {
        const __m128i u13 = unpack(has(1) ? x[1] : zero, has(3) ? x[3] : zero);
        o0 = _mm_madd_epi16(u13, Pair(kW1, kW3));
        o1 = _mm_madd_epi16(u13, Pair(kW3, -kW7));
        o2 = _mm_madd_epi16(u13, Pair(kW5, -kW1));
        o3 = _mm_madd_epi16(u13, Pair(kW7, -kW5));
    }
    if (has(5) || has(7)) {
        const __m128i u57 = unpack(has(5) ? x[5] : zero, has(7) ? x[7] : zero);
        o0 = _mm_add_epi32(o0, _mm_madd_epi16(u57, Pair(kW5, kW7)));
        o1 = _mm_add_epi32(o1, _mm_madd_epi16(u57, Pair(-kW1, -kW5)));
        o2 = _mm_add_epi32(o2, _mm_madd_epi16(u57, Pair(kW7, kW3)));
        o3 = _mm_add_epi32(o3, _mm_madd_epi16(u57, Pair(kW3, -kW1)));
    }
    out[0] = _mm_add_epi32(e0, o0);
    out[1] = _mm_add_epi32(e1, o1);
    out[2] = _mm_add_epi32(e2, o2);
    out[3] = _mm_add_epi32(e3, o3);
    out[4] = _mm_sub_epi32(e3, o3);
    out[5] = _mm_sub_epi32(e2, o2);
    out[6] = _mm_sub_epi32(e1, o1);
    out[7] = _mm_sub_epi32(e0, o0);
}

// Writes result row r; each row goes whole, which lets a following load of it take the stored
// value directly.
template <Output kOutput>
__attribute__((always_inline)) inline void Emit(const Target& to, int r, __m128i row)
{
    if (kOutput == kToBlock) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to.block + 8 * r), row);
        return;
    }
    BYTE* samples = to.destination + static_cast<ptrdiff_t>(r) * to.stride;
    if (kOutput == kAdd) {
        const __m128i prediction = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)), _mm_setzero_si128());
        row = _mm_adds_epi16(prediction, row);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples), _mm_packus_epi16(row, row));
}

template <Output kOutput> __attribute__((always_inline)) inline void Fill(const Target& to, __m128i value)
{
    for (int r = 0; r < 8; ++r) {
        Emit<kOutput>(to, r, value);
    }
}

// The column pass: x[j] holds row j of the row results (each below 2^14 in magnitude); rows whose
// bit is clear in kRows are zero.
template <int kRows, Output kOutput>
__attribute__((always_inline)) inline void ColumnsSse2(const __m128i x[8], const Target& to)
{
    const __m128i rounding = _mm_set1_epi32(1 << 19);
    __m128i left[8];
    __m128i right[8];
    TransformLanes<kRows>(x, 0, left);
    TransformLanes<kRows>(x, 1, right);
    for (int r = 0; r < 8; ++r) {
        const __m128i v0 = _mm_srai_epi32(_mm_add_epi32(left[r], rounding), 20);
        const __m128i v1 = _mm_srai_epi32(_mm_add_epi32(right[r], rounding), 20);
        Emit<kOutput>(to, r, _mm_packs_epi32(v0, v1));
    }
}

// The row pass of the rows in one half (0: rows 0..3, 1: rows 4..7) of the transposed block t
// (t[k]: coefficient k of each row), rounded to 11 fraction bits less; rows holding only a DC
// coefficient give 8 x DC, as the plain form gives them. Ors each result plus 2^14 into
// outOfRange: a bit above the 15 lowest set there tells of a result outside -2^14..2^14 - 1.
template <int kInputs>
__attribute__((always_inline)) inline void RowHalf(const __m128i t[8], int half, int dcOnlyRows,
                                                   __m128i results[8], __m128i& outOfRange)
{
    const __m128i rounding = _mm_set1_epi32(1 << 10);
    const __m128i bias = _mm_set1_epi32(1 << 14);
    TransformLanes<kInputs>(t, half, results);
    const int bits = (dcOnlyRows >> (4 * half)) & 15;
    const __m128i mask =
        _mm_set_epi32((bits & 8) ? -1 : 0, (bits & 4) ? -1 : 0, (bits & 2) ? -1 : 0, (bits & 1) ? -1 : 0);
    const __m128i dc16 = half == 0 ? _mm_unpacklo_epi16(t[0], t[0]) : _mm_unpackhi_epi16(t[0], t[0]);
    const __m128i dc = _mm_and_si128(mask, _mm_slli_epi32(_mm_srai_epi32(dc16, 16), 3));
    __m128i range = _mm_setzero_si128();
    for (int n = 0; n < 8; ++n) {
        __m128i v = _mm_srai_epi32(_mm_add_epi32(results[n], rounding), 11);
        if (bits != 0) {
            v = _mm_or_si128(dc, _mm_andnot_si128(mask, v));
        }
        range = _mm_or_si128(range, _mm_add_epi32(v, bias));
        results[n] = v;
    }
    outOfRange = _mm_or_si128(outOfRange, range);
}

// Four (a, b) pairs of 16-bit factors, lane c multiplying the pair of inputs held in that lane.
inline __m128i Pairs(int a0, int b0, int a1, int b1, int a2, int b2, int a3, int b3)
{
    return _mm_set_epi16(static_cast<short>(b3), static_cast<short>(a3), static_cast<short>(b2),
                         static_cast<short>(a2), static_cast<short>(b1), static_cast<short>(a1),
                         static_cast<short>(b0), static_cast<short>(a0));
}

// The row pass of one row x (with AC terms) on its own, without transposing: each result as the
// sum of its products, which are those of Transform8<int32_t>. Range as RowHalf.
__attribute__((always_inline)) inline __m128i RowSingle(__m128i x, __m128i& outOfRange)
{
    const __m128i u = _mm_unpacklo_epi16(x, _mm_unpackhi_epi64(x, x)); // x0 x4 x1 x5 x2 x6 x3 x7
    const __m128i p04 = _mm_shuffle_epi32(u, 0x00);
    const __m128i p15 = _mm_shuffle_epi32(u, 0x55);
    const __m128i p26 = _mm_shuffle_epi32(u, 0xAA);
    const __m128i p37 = _mm_shuffle_epi32(u, 0xFF);
    const __m128i lo =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, Pairs(kW4, kW4, kW4, -kW4, kW4, -kW4, kW4, kW4)),
                                    _mm_madd_epi16(p26, Pairs(kW2, kW6, kW6, -kW2, -kW6, kW2, -kW2, -kW6))),
                      _mm_add_epi32(_mm_madd_epi16(p15, Pairs(kW1, kW5, kW3, -kW1, kW5, kW7, kW7, kW3)),
                                    _mm_madd_epi16(p37, Pairs(kW3, kW7, -kW7, -kW5, -kW1, kW3, -kW5, -kW1))));
    const __m128i hi =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, Pairs(kW4, kW4, kW4, -kW4, kW4, -kW4, kW4, kW4)),
                                    _mm_madd_epi16(p26, Pairs(-kW2, -kW6, -kW6, kW2, kW6, -kW2, kW2, kW6))),
                      _mm_add_epi32(_mm_madd_epi16(p15, Pairs(-kW7, -kW3, -kW5, -kW7, -kW3, kW1, -kW1, -kW5)),
                                    _mm_madd_epi16(p37, Pairs(kW5, kW1, kW1, -kW3, kW7, kW5, -kW3, -kW7))));
    const __m128i rounding = _mm_set1_epi32(1 << 10);
    const __m128i bias = _mm_set1_epi32(1 << 14);
    const __m128i vlo = _mm_srai_epi32(_mm_add_epi32(lo, rounding), 11);
    const __m128i vhi = _mm_srai_epi32(_mm_add_epi32(hi, rounding), 11);
    outOfRange = _mm_or_si128(outOfRange, _mm_or_si128(_mm_add_epi32(vlo, bias), _mm_add_epi32(vhi, bias)));
    return _mm_packs_epi32(vlo, vhi);
}

// The whole transform, its results written as kOutput says; false (block and destination
// untouched) when a row result reaches 2^14 in magnitude: the plain form then takes its wider path.
template <Output kOutput> __attribute__((always_inline)) inline bool InverseDctVector(const Target& to)
{
    short* const block = to.block;
    __m128i t[8];
    const __m128i zero = _mm_setzero_si128();
    int dcOnlyRows = 0;
    int nonzeroRows = 0;
    __m128i lower = zero; // rows 0..3 ored
    __m128i upper = zero; // rows 4..6 ored
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        t[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * j));
        const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(t[j], zero));
        if ((zeros & 0xFFFC) == 0xFFFC) {
            dcOnlyRows |= 1 << j;
        }
        if (zeros != 0xFFFF) {
            nonzeroRows |= 1 << j;
        }
        if (j < 4) {
            lower = _mm_or_si128(lower, t[j]);
        } else if (j < 7) {
            upper = _mm_or_si128(upper, t[j]);
        }
    }
    if (nonzeroRows == 0) {
        // All zero: so are the results.
        if (kOutput != kAdd) {
            Fill<kOutput>(to, zero);
        }
        return true;
    }
    if (nonzeroRows == 1 && (dcOnlyRows & 1) != 0) {
        // Only a DC coefficient: rows give 8 x DC in row 0, and every column is flat.
        Fill<kOutput>(to, _mm_set1_epi16(static_cast<short>(DcValue(block[0]))));
        return true;
    }
    __m128i outOfRange = zero;
    __m128i packed[8]; // the row results, row j in packed[j]
    auto rowOnItsOwn = [&](int j) {
        if ((nonzeroRows & (1 << j)) == 0) {
            return zero;
        }
        if ((dcOnlyRows & (1 << j)) != 0) {
            return _mm_set1_epi16(static_cast<short>(block[8 * j] * 8)); // within -2^14..2^14 - 8
        }
        return RowSingle(t[j], outOfRange);
    };
    if (__builtin_popcount(static_cast<unsigned>(nonzeroRows)) <= 3) {
        // Few rows (MPEG-2's mismatch control often adds row 7's last coefficient): each on its own.
        for (int j = 0; j < 8; ++j) {
            packed[j] = rowOnItsOwn(j);
        }
    } else {
        // Rows 4..6 zero: rows 0..3 through the vector row pass, row 7 on its own.
        const bool lowerOnly = (nonzeroRows & 0x70) == 0;
        const __m128i columns = lowerOnly ? lower : _mm_or_si128(_mm_or_si128(lower, upper), t[7]);
        // Columns 4..7 of those rows all zero: the row pass needs inputs 0..3 only.
        const bool fourColumns = (_mm_movemask_epi8(_mm_cmpeq_epi16(columns, zero)) & 0xFF00) == 0xFF00;
        const __m128i last = lowerOnly ? rowOnItsOwn(7) : zero;
        Transpose8x8(t); // t[k]: coefficient k of rows 0..7
        __m128i results[2][8];
        for (int half = 0; half < (lowerOnly ? 1 : 2); ++half) {
            if (fourColumns) {
                RowHalf<0x0F>(t, half, dcOnlyRows, results[half], outOfRange);
            } else {
                RowHalf<0xFF>(t, half, dcOnlyRows, results[half], outOfRange);
            }
        }
        for (int n = 0; n < 8; ++n) {
            // Column n of the row results.
            packed[n] = _mm_packs_epi32(results[0][n], lowerOnly ? zero : results[1][n]);
        }
        Transpose8x8(packed);
        if (lowerOnly) {
            packed[7] = last;
        }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_andnot_si128(_mm_set1_epi32(0x7FFF), outOfRange), zero)) !=
        0xFFFF) {
        return false;
    }
    if (nonzeroRows == 1) {
        // Only the first row: every column is flat, kW4 times its row result.
        const __m128i rounding = _mm_set1_epi32(1 << 19);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(packed[0], zero), Pair(kW4, 0));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(packed[0], zero), Pair(kW4, 0));
        Fill<kOutput>(to, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, rounding), 20),
                                          _mm_srai_epi32(_mm_add_epi32(hi, rounding), 20)));
    } else if ((nonzeroRows & ~0x81) == 0) {
        ColumnsSse2<0x81, kOutput>(packed, to);
    } else if ((nonzeroRows & 0xF0) == 0) {
        ColumnsSse2<0x0F, kOutput>(packed, to);
    } else if ((nonzeroRows & 0x70) == 0) {
        ColumnsSse2<0x8F, kOutput>(packed, to);
    } else {
        ColumnsSse2<0xFF, kOutput>(packed, to);
    }
    return true;
}

template <Output kOutput> bool InverseDctSse2(const Target& to)
{
    return InverseDctVector<kOutput>(to);
}

bool InverseDctSse2ToBlockForm(short block[64], BYTE*, int) noexcept
{
    return InverseDctSse2ToBlock(block);
}

bool InverseDctAvx2ToBlockForm(short block[64], BYTE*, int) noexcept
{
    return InverseDctAvx2ToBlock(block);
}

// The vector transforms of this processor, by Output.
using InverseDctFunctions = std::array<bool (*)(short*, BYTE*, int) noexcept, 3>;

InverseDctFunctions ChooseInverseDct() noexcept
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return {&InverseDctAvx2ToBlockForm, &InverseDctAvx2Put, &InverseDctAvx2Add};
    }
    return {&InverseDctSse2ToBlockForm, &InverseDctSse2Put, &InverseDctSse2Add};
}

const InverseDctFunctions g_inverseDct = ChooseInverseDct();
#endif

inline BYTE Saturate(int value)
{
    return static_cast<BYTE>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// The transform of to.block by the vector code where the build has it and the block suits it,
// else by the reference code followed by the store kOutput names.
template <Output kOutput> void InverseDctTo(const Target& to) noexcept
{
#if defined(__SSE2__)
    if (g_inverseDct[kOutput](to.block, to.destination, to.stride)) {
        return;
    }
#endif
    InverseDct8x8Reference(to.block);
    if constexpr (kOutput == kPut) {
        PutBlock8x8(to.block, to.destination, to.stride);
    } else if constexpr (kOutput == kAdd) {
        AddBlock8x8(to.block, to.destination, to.stride);
    }
}

} // namespace

#if defined(__SSE2__)
bool InverseDctSse2ToBlock(short block[64]) noexcept
{
    return InverseDctSse2<kToBlock>({block, nullptr, 0});
}

bool InverseDctSse2Put(short block[64], BYTE* destination, int stride) noexcept
{
    return InverseDctSse2<kPut>({block, destination, stride});
}

bool InverseDctSse2Add(short block[64], BYTE* destination, int stride) noexcept
{
    return InverseDctSse2<kAdd>({block, destination, stride});
}
#endif

void InverseDct8x8(short block[64]) noexcept
{
    InverseDctTo<kToBlock>({block, nullptr, 0});
}

void InverseDctPutBlock8x8(short block[64], BYTE* destination, int stride) noexcept
{
    InverseDctTo<kPut>({block, destination, stride});
}

void InverseDctAddBlock8x8(short block[64], BYTE* destination, int stride) noexcept
{
    InverseDctTo<kAdd>({block, destination, stride});
}

void InverseDct8x8Sse2(short block[64]) noexcept
{
#if defined(__SSE2__)
    if (InverseDctSse2ToBlock(block)) {
        return;
    }
#endif
    InverseDct8x8Reference(block);
}

void InverseDct8x8Reference(short block[64]) noexcept
{
    // Rows: kept with 11 fraction bits less; columns: the remaining 20 bits rounded off.
    int rows[64];
    int nonzeroRows = 0;
    int largest = 0;
    for (int r = 0; r < 8; ++r) {
        const short* in = block + 8 * r;
        int* row = rows + 8 * r;
        if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
            const int dc = in[0] * 8;
            for (int c = 0; c < 8; ++c) {
                row[c] = dc;
            }
            if (dc != 0) {
                nonzeroRows |= 1 << r;
                largest = std::max(largest, std::abs(dc));
            }
            continue;
        }
        int32_t out[8];
        Transform8<int32_t>(in, 1, out);
        nonzeroRows |= 1 << r;
        for (int c = 0; c < 8; ++c) {
            row[c] = (out[c] + (1 << 10)) >> 11;
            largest = std::max(largest, std::abs(row[c]));
        }
    }
    if (nonzeroRows == 0) {
        std::fill(block, block + 64, short{0});
        return;
    }
    if (nonzeroRows == 1) {
        // Only the first row: every column is flat.
        for (int c = 0; c < 8; ++c) {
            const int value = static_cast<int>((int64_t{kW4} * rows[c] + (int64_t{1} << 19)) >> 20);
            for (int r = 0; r < 8; ++r) {
                block[8 * r + c] = static_cast<short>(value);
            }
        }
        return;
    }
    for (int c = 0; c < 8; ++c) {
        int64_t out[8];
        if (largest < (1 << 14)) {
            int32_t narrow[8];
            Transform8<int32_t>(rows + c, 8, narrow);
            for (int r = 0; r < 8; ++r) {
                out[r] = narrow[r];
            }
        } else {
            Transform8<int64_t>(rows + c, 8, out);
        }
        for (int r = 0; r < 8; ++r) {
            int64_t value = (out[r] + (int64_t{1} << 19)) >> 20;
            value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
            block[8 * r + c] = static_cast<short>(value);
        }
    }
}

void PutBlock8x8(const short block[64], BYTE* destination, int stride) noexcept
{
#if defined(__SSE2__)
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 8));
        const __m128i packed = _mm_packus_epi16(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + static_cast<ptrdiff_t>(r) * stride),
                         packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + static_cast<ptrdiff_t>(r + 1) * stride),
                         _mm_srli_si128(packed, 8));
    }
#else
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            destination[c] = Saturate(block[8 * r + c]);
        }
        destination += stride;
    }
#endif
}

void AddBlock8x8(const short block[64], BYTE* destination, int stride) noexcept
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        BYTE* row = destination + static_cast<ptrdiff_t>(r) * stride;
        const __m128i prediction =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
        const __m128i sum =
            _mm_adds_epi16(prediction, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(sum, sum));
    }
#else
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            destination[c] = Saturate(destination[c] + block[8 * r + c]);
        }
        destination += stride;
    }
#endif
}

void PutDcBlock8x8(int dc, BYTE* destination, int stride) noexcept
{
    const BYTE value = Saturate(DcValue(dc));
    for (int r = 0; r < 8; ++r, destination += stride) {
        std::memset(destination, value, 8);
    }
}

void AddDcBlock8x8(int dc, BYTE* destination, int stride) noexcept
{
    const int value = DcValue(dc);
#if defined(__SSE2__)
    // |value| stays below 256 for every dc in range: one saturating byte add or subtract.
    const __m128i up = _mm_set1_epi8(static_cast<char>(value > 0 ? std::min(value, 255) : 0));
    const __m128i down = _mm_set1_epi8(static_cast<char>(value < 0 ? std::min(-value, 255) : 0));
    for (int r = 0; r < 8; ++r, destination += stride) {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(destination));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination),
                         _mm_subs_epu8(_mm_adds_epu8(row, up), down));
    }
#else
    for (int r = 0; r < 8; ++r, destination += stride) {
        for (int c = 0; c < 8; ++c) {
            destination[c] = Saturate(destination[c] + value);
        }
    }
#endif
}
