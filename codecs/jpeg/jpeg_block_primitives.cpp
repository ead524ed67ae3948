#include "codecs/jpeg/jpeg_block_primitives.h"

#include "codecs/jpeg/jpeg_annex_k_tables.h"
#include "codecs/jpeg/jpeg_inverse_dct_pass.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Huffman decoding structure (T.81 Annex C, F.2.2.3) ----------------------------------------

BOOL BuildJpegHuffmanDecoding(const BYTE counts[16], const BYTE* values, int valueCount,
                              JpegHuffmanDecoding* decoding) noexcept
{
    int total = 0;
    for (int l = 0; l < 16; ++l) {
        total += counts[l];
    }
    if (total > 256 || total > valueCount || values == nullptr) {
        return FALSE;
    }
    std::memset(decoding->lookup, 0, sizeof(decoding->lookup));
    std::memcpy(decoding->values, values, static_cast<size_t>(total));
    std::memset(decoding->values + total, 0, sizeof(decoding->values) - static_cast<size_t>(total));
    // Codes are assigned in order of length, each length continuing from the previous length's
    // next code shifted left by one (Figures C.1 to C.3).
    int32_t code = 0;
    int index = 0;
    decoding->maxcode[0] = -1;
    decoding->valueOffset[0] = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = counts[length - 1];
        if (n == 0) {
            decoding->maxcode[length] = -1;
            decoding->valueOffset[length] = 0;
        } else {
            decoding->valueOffset[length] = index - code;
            for (int i = 0; i < n; ++i, ++index, ++code) {
                if (code >= (1 << length)) {
                    return FALSE; // more codes of this length than it can hold
                }
                if (length <= JpegHuffmanDecoding::kLookupBits) {
                    const int shift = JpegHuffmanDecoding::kLookupBits - length;
                    const uint16_t entry = static_cast<uint16_t>((length << 8) | values[index]);
                    for (int fill = 0; fill < (1 << shift); ++fill) {
                        decoding->lookup[(code << shift) | fill] = entry;
                    }
                }
            }
            decoding->maxcode[length] = code - 1;
        }
        code <<= 1;
    }
    // Codes and their extra bits that fit the lookahead together give the coefficient at once.
    constexpr int kBits = JpegHuffmanDecoding::kLookupBits;
    for (int look = 0; look < (1 << kBits); ++look) {
        decoding->fastAc[look] = 0;
        const uint16_t entry = decoding->lookup[look];
        if (entry == 0) {
            continue;
        }
        const int length = entry >> 8;
        const int symbol = entry & 0xFF;
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (symbol == 0) {
            decoding->fastAc[look] = kJpegFastAcEndOfBlock | (kJpegFastAcEndRun << 8) | length;
            continue;
        }
        if (size == 0 || length + size > kBits) {
            continue;
        }
        const int raw = (look >> (kBits - length - size)) & ((1 << size) - 1);
        const int value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
        decoding->fastAc[look] =
            static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (run << 8) | (length + size);
    }
    return TRUE;
}

// ---- Sequential block decoding (T.81 F.2.2.1, F.2.2.2) -----------------------------------------

namespace {

// Tops the bit buffer up to more than 56 bits.
__attribute__((always_inline)) inline void FillBits(const BYTE* data, int size, int* position,
                                                    JpegEntropyState* s, int* marker) noexcept
{
    while (s->count <= 56) {
        if (!s->stopped) {
            int p = *position;
            if (size - p >= 8) {
                // A word at a time while the bytes that fit hold no 0xFF (the test may also flag a
                // byte before a 0xFF; the bytes are then taken one by one).
                uint64_t word;
                std::memcpy(&word, data + p, sizeof(word));
                word = __builtin_bswap64(word);
                const int n = (64 - s->count) >> 3;
                const uint64_t inverted = ~word;
                const uint64_t ffBytes =
                    (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
                const uint64_t taken = ~0ull << (64 - 8 * n);
                if ((ffBytes & taken) == 0) {
                    // Two shifts: n may be 8.
                    s->bits = ((s->bits << (4 * n)) << (4 * n)) | (word >> (64 - 8 * n));
                    s->count += 8 * n;
                    *position = p + n;
                    continue;
                }
            }
            if (p < size) {
                const BYTE b = data[p];
                if (b != 0xFF) {
                    *position = p + 1;
                    s->bits = (s->bits << 8) | b;
                    s->count += 8;
                    continue;
                }
                if (p + 1 < size && data[p + 1] == 0x00) {
                    // A stuffed zero byte after a 0xFF data byte.
                    *position = p + 2;
                    s->bits = (s->bits << 8) | 0xFF;
                    s->count += 8;
                    continue;
                }
                // A marker, possibly behind fill bytes 0xFF.
                ++p;
                while (p < size && data[p] == 0xFF) {
                    ++p;
                }
                if (p < size) {
                    *marker = data[p];
                    *position = p + 1;
                } else {
                    *marker = 0xFF;
                    *position = p;
                }
            }
            s->stopped = true;
        }
        s->bits <<= 8;
        s->count += 8;
        s->padded += 8;
    }
}

// The next Huffman symbol; -1 for a code the table does not hold. The buffer holds at least 16 bits.
inline int DecodeSymbol(JpegEntropyState* s, const JpegHuffmanDecoding& table) noexcept
{
    const uint32_t look = static_cast<uint32_t>(s->bits >> (s->count - JpegHuffmanDecoding::kLookupBits)) &
                          ((1u << JpegHuffmanDecoding::kLookupBits) - 1);
    const uint16_t entry = table.lookup[look];
    if (entry != 0) {
        s->count -= entry >> 8;
        return entry & 0xFF;
    }
    for (int length = JpegHuffmanDecoding::kLookupBits + 1; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>((s->bits >> (s->count - length)) & ((1u << length) - 1));
        if (code <= table.maxcode[length]) {
            s->count -= length;
            return table.values[(code + table.valueOffset[length]) & 0xFF];
        }
    }
    return -1;
}

// RECEIVE and EXTEND (F.2.2.1): the next n bits (1..16) as a signed difference.
inline int ReceiveExtend(JpegEntropyState* s, int n) noexcept
{
    s->count -= n;
    const int value = static_cast<int>((s->bits >> s->count) & ((1u << n) - 1));
    return value < (1 << (n - 1)) ? value - (1 << n) + 1 : value;
}

} // namespace

int DecodeJpegHuffmanSymbol(JpegEntropyState* state, const JpegHuffmanDecoding& table) noexcept
{
    return DecodeSymbol(state, table);
}

int DecodeJpegBlock(const BYTE* data, int size, int* position, JpegEntropyState* state, int16_t* dcPredictor,
                    const JpegHuffmanDecoding& dc, const JpegHuffmanDecoding& ac, int16_t coefficients[64],
                    int* marker) noexcept
{
    JpegEntropyState s = *state;
    if (s.count < 32) {
        FillBits(data, size, position, &s, marker);
    }
    const int t = DecodeSymbol(&s, dc);
    if (t < 0 || t > 15) {
        *state = s;
        return -1;
    }
    int diff = 0;
    if (t != 0) {
        diff = ReceiveExtend(&s, t);
    }
    *dcPredictor = static_cast<int16_t>(*dcPredictor + diff);
    coefficients[0] = *dcPredictor;
    int last = 0;
    for (int k = 1; k < 64;) {
        if (s.count < 32) {
            FillBits(data, size, position, &s, marker);
        }
        const int32_t fast =
            ac.fastAc[static_cast<uint32_t>(s.bits >> (s.count - JpegHuffmanDecoding::kLookupBits)) &
                      ((1u << JpegHuffmanDecoding::kLookupBits) - 1)];
        if (fast != 0) {
            s.count -= fast & 0xFF;
            k += (fast >> 8) & 0x7F;
            if (k > 63) {
                if ((fast & kJpegFastAcEndOfBlock) != 0) {
                    break;
                }
                *state = s;
                return -1;
            }
            coefficients[kJpegZigzagToNatural[k]] = static_cast<int16_t>(fast >> 16);
            last = k;
            ++k;
            continue;
        }
        const int rs = DecodeSymbol(&s, ac);
        if (rs < 0) {
            *state = s;
            return -1;
        }
        const int r = rs >> 4;
        const int n = rs & 15;
        if (n == 0) {
            if (r != 15) {
                break; // end of block
            }
            k += 16;
            continue;
        }
        k += r;
        if (k > 63) {
            *state = s;
            return -1;
        }
        coefficients[kJpegZigzagToNatural[k]] = static_cast<int16_t>(ReceiveExtend(&s, n));
        last = k;
        ++k;
    }
    *state = s;
    // Bits fed after the input stopped are zeros, not data.
    return s.count < s.padded ? -1 : last;
}

// ---- Inverse DCT (T.81 A.3.3) ------------------------------------------------------------------

namespace {

constexpr int kConstBits = kJpegIdctConstBits;
constexpr int kPass1Bits = kJpegIdctPass1Bits;

// Eight 8-point inverse transforms side by side: lane l of in[k] is input k of transform l; t[k]
// receives output k scaled by 2^13. The arithmetic is 32-bit and wraps (unsigned), as the usual
// 32-bit vector forms of this transform do: a valid 8-bit block never comes near the limits, and a
// damaged one gives a defined (if meaningless) result. The lanes vectorise.
__attribute__((always_inline)) inline void Idct8Lanes(const uint32_t in[8][8], uint32_t t[8][8]) noexcept
{
    for (int l = 0; l < 8; ++l) {
        const uint32_t in0 = in[0][l], in1 = in[1][l], in2 = in[2][l], in3 = in[3][l];
        const uint32_t in4 = in[4][l], in5 = in[5][l], in6 = in[6][l], in7 = in[7][l];
        // Even part.
        const uint32_t z1 = (in2 + in6) * kC0_541196100;
        const uint32_t e2 = z1 - in6 * kC1_847759065;
        const uint32_t e3 = z1 + in2 * kC0_765366865;
        const uint32_t e0 = (in0 + in4) << kConstBits;
        const uint32_t e1 = (in0 - in4) << kConstBits;
        const uint32_t s10 = e0 + e3;
        const uint32_t s13 = e0 - e3;
        const uint32_t s11 = e1 + e2;
        const uint32_t s12 = e1 - e2;
        // Odd part.
        const uint32_t a1 = in7 + in1;
        const uint32_t a2 = in5 + in3;
        const uint32_t a3 = in7 + in3;
        const uint32_t a4 = in5 + in1;
        const uint32_t z5 = (a3 + a4) * kC1_175875602;
        const uint32_t m1 = 0u - a1 * kC0_899976223;
        const uint32_t m2 = 0u - a2 * kC2_562915447;
        const uint32_t m3 = z5 - a3 * kC1_961570560;
        const uint32_t m4 = z5 - a4 * kC0_390180644;
        const uint32_t o0 = in7 * kC0_298631336 + m1 + m3;
        const uint32_t o1 = in5 * kC2_053119869 + m2 + m4;
        const uint32_t o2 = in3 * kC3_072711026 + m2 + m3;
        const uint32_t o3 = in1 * kC1_501321110 + m1 + m4;
        t[0][l] = s10 + o3;
        t[7][l] = s10 - o3;
        t[1][l] = s11 + o2;
        t[6][l] = s11 - o2;
        t[2][l] = s12 + o1;
        t[5][l] = s12 - o1;
        t[3][l] = s13 + o0;
        t[4][l] = s13 - o0;
    }
}

// Rounding shift of a wrapped 32-bit value.
inline int32_t Descale(uint32_t x, int n) noexcept
{
    return static_cast<int32_t>(x + (1u << (n - 1))) >> n;
}

// Level shift and saturation of a transform output; values far outside the sample range wrap
// modulo 1024 first, as a 10-bit range-limit table does.
inline BYTE LimitSample(int32_t x) noexcept
{
    const int32_t wrapped = static_cast<int32_t>((static_cast<uint32_t>(x) + 512u) & 1023u) - 512 + 128;
    return static_cast<BYTE>(wrapped < 0 ? 0 : (wrapped > 255 ? 255 : wrapped));
}

// Both passes over dequantised coefficients c[row][column] (wrapped 32-bit): the column pass, then
// the row pass on its transposed output; result[column][row] holds the row pass's outputs scaled by
// 2^18.
__attribute__((always_inline)) inline void InverseDctPasses(const uint32_t c[8][8],
                                                            uint32_t result[8][8]) noexcept
{
    alignas(32) uint32_t t[8][8];
    Idct8Lanes(c, t); // t[row][column]
    uint32_t* flat = &t[0][0];
    for (int i = 0; i < 64; ++i) {
        flat[i] = static_cast<uint32_t>(Descale(flat[i], kConstBits - kPass1Bits));
    }
    alignas(32) uint32_t w[8][8];
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            w[k][r] = t[r][k];
        }
    }
    Idct8Lanes(w, result); // result[column][row]
}

__attribute__((always_inline)) inline void
InverseDctToSamples(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output, int step) noexcept
{
    alignas(32) uint32_t c[8][8];
    uint32_t* flat = &c[0][0];
    for (int i = 0; i < 64; ++i) {
        flat[i] =
            static_cast<uint32_t>(static_cast<int32_t>(coefficients[i]) * static_cast<int32_t>(quant[i]));
    }
    alignas(32) uint32_t result[8][8];
    InverseDctPasses(c, result);
    alignas(32) BYTE samples[8][8]; // samples[column][row]
    const uint32_t* resultFlat = &result[0][0];
    BYTE* samplesFlat = &samples[0][0];
    for (int i = 0; i < 64; ++i) {
        samplesFlat[i] = LimitSample(Descale(resultFlat[i], kConstBits + kPass1Bits + 3));
    }
    for (int r = 0; r < 8; ++r) {
        BYTE* out = output + r * step;
        for (int k = 0; k < 8; ++k) {
            out[k] = samples[k][r];
        }
    }
}

#if defined(__SSE2__)

// The same transform on 128-bit vectors, with exactly the plain form's wrapped 32-bit arithmetic.

// x * c modulo 2^32 in each 32-bit lane, for c in 0..65535 held in both 16-bit halves of the
// lane: the low half of x times c in full (low and high products), plus the high half of x times c
// modulo 2^16 in the high half.
__attribute__((always_inline)) inline __m128i MulLanes(__m128i x, __m128i c) noexcept
{
    const __m128i low = _mm_mullo_epi16(x, c);
    const __m128i high = _mm_mulhi_epu16(x, c);
    return _mm_add_epi32(low, _mm_slli_epi32(high, 16));
}

__attribute__((always_inline)) inline __m128i Splat(uint32_t c) noexcept
{
    return _mm_set1_epi32(static_cast<int>(c | (c << 16)));
}

// The 32-bit lane operations of the pass on 128-bit vectors.
struct Sse2Ops {
    using V = __m128i;
    __attribute__((always_inline)) static V Add(V a, V b) noexcept { return _mm_add_epi32(a, b); }
    __attribute__((always_inline)) static V Sub(V a, V b) noexcept { return _mm_sub_epi32(a, b); }
    __attribute__((always_inline)) static V Mul(V a, uint32_t c) noexcept { return MulLanes(a, Splat(c)); }
    __attribute__((always_inline)) static V ShiftLeft(V a) noexcept
    {
        return _mm_slli_epi32(a, kJpegIdctConstBits);
    }
    __attribute__((always_inline)) static V Zero() noexcept { return _mm_setzero_si128(); }
};

template <int kBits> __attribute__((always_inline)) inline __m128i DescaleVector(__m128i x) noexcept
{
    return _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(1 << (kBits - 1))), kBits);
}

// Transposes the 4 x 4 block of lanes a[0..3] in place.
__attribute__((always_inline)) inline void Transpose4(__m128i& a0, __m128i& a1, __m128i& a2,
                                                      __m128i& a3) noexcept
{
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a2, a3);
    a0 = _mm_unpacklo_epi64(b0, b2);
    a1 = _mm_unpackhi_epi64(b0, b2);
    a2 = _mm_unpacklo_epi64(b1, b3);
    a3 = _mm_unpackhi_epi64(b1, b3);
}

// The 64 16-bit values at v as eight rows of two 4-lane halves, sign-extended and multiplied by q.
__attribute__((always_inline)) inline void DequantiseRow(const int16_t* coefficients, const uint16_t* quant,
                                                         __m128i& left, __m128i& right) noexcept
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant));
    const __m128i sign = _mm_srai_epi16(c, 15);
    // Each 32-bit lane: the sign-extended coefficient, and the quantiser in both halves.
    left = MulLanes(_mm_unpacklo_epi16(c, sign), _mm_unpacklo_epi16(q, q));
    right = MulLanes(_mm_unpackhi_epi16(c, sign), _mm_unpackhi_epi16(q, q));
}

// kRowsZero: coefficient rows 4 to 7 are zero; kColumnsZero: coefficient columns 4 to 7 are zero.
template <bool kRowsZero, bool kColumnsZero>
__attribute__((always_inline)) inline void
InverseDctVector(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output, int step) noexcept
{
    // Column pass: lanes are columns, c[half][row].
    __m128i c[2][8];
#pragma GCC unroll 8
    for (int r = 0; r < (kRowsZero ? 4 : 8); ++r) {
        DequantiseRow(coefficients + r * 8, quant + r * 8, c[0][r], c[1][r]);
    }
    __m128i t[2][8];
    JpegIdctPass<Sse2Ops, kRowsZero>(c[0], t[0]);
    if constexpr (!kColumnsZero) {
        JpegIdctPass<Sse2Ops, kRowsZero>(c[1], t[1]);
    }
    // Descale and transpose: w[rowHalf][column] holds rows 4 * rowHalf .. + 3 as lanes.
    __m128i w[2][8];
#pragma GCC unroll 8
    for (int half = 0; half < (kColumnsZero ? 1 : 2); ++half) {
#pragma GCC unroll 8
        for (int rowHalf = 0; rowHalf < 2; ++rowHalf) {
            __m128i a0 = DescaleVector<kConstBits - kPass1Bits>(t[half][4 * rowHalf]);
            __m128i a1 = DescaleVector<kConstBits - kPass1Bits>(t[half][4 * rowHalf + 1]);
            __m128i a2 = DescaleVector<kConstBits - kPass1Bits>(t[half][4 * rowHalf + 2]);
            __m128i a3 = DescaleVector<kConstBits - kPass1Bits>(t[half][4 * rowHalf + 3]);
            Transpose4(a0, a1, a2, a3);
            w[rowHalf][4 * half] = a0;
            w[rowHalf][4 * half + 1] = a1;
            w[rowHalf][4 * half + 2] = a2;
            w[rowHalf][4 * half + 3] = a3;
        }
    }
    // Row pass: lanes are rows, r[rowHalf][column].
    __m128i r[2][8];
    JpegIdctPass<Sse2Ops, kColumnsZero>(w[0], r[0]);
    JpegIdctPass<Sse2Ops, kColumnsZero>(w[1], r[1]);
    // Descale, wrap modulo 1024 and level-shift (the saturation follows in the packs), transpose back
    // to rows of samples and store.
    const __m128i mask = _mm_set1_epi32(1023);
    const __m128i shift = _mm_set1_epi32(512 - 128);
    const __m128i half = _mm_set1_epi32(512);
#pragma GCC unroll 8
    for (int rowHalf = 0; rowHalf < 2; ++rowHalf) {
        __m128i v[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m128i x = DescaleVector<kConstBits + kPass1Bits + 3>(r[rowHalf][k]);
            v[k] = _mm_sub_epi32(_mm_and_si128(_mm_add_epi32(x, half), mask), shift);
        }
        Transpose4(v[0], v[1], v[2], v[3]); // v[i]: row 4 * rowHalf + i, columns 0..3
        Transpose4(v[4], v[5], v[6], v[7]); // v[4 + i]: the same row, columns 4..7
        const __m128i rows01 = _mm_packus_epi16(_mm_packs_epi32(v[0], v[4]), _mm_packs_epi32(v[1], v[5]));
        const __m128i rows23 = _mm_packus_epi16(_mm_packs_epi32(v[2], v[6]), _mm_packs_epi32(v[3], v[7]));
        BYTE* out = output + 4 * rowHalf * step;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + step), _mm_unpackhi_epi64(rows01, rows01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * step), rows23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * step), _mm_unpackhi_epi64(rows23, rows23));
    }
}

// Picks the form for the block's zero quadrants.
__attribute__((always_inline)) inline void InverseDctVectorChoose(const int16_t coefficients[64],
                                                                  const uint16_t quant[64], BYTE* output,
                                                                  int step) noexcept
{
    const __m128i* v = reinterpret_cast<const __m128i*>(coefficients);
    const __m128i lowRows = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    const __m128i highRows = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v + 4), _mm_loadu_si128(v + 5)),
                                          _mm_or_si128(_mm_loadu_si128(v + 6), _mm_loadu_si128(v + 7)));
    const __m128i zero = _mm_setzero_si128();
    const bool rowsZero = _mm_movemask_epi8(_mm_cmpeq_epi16(highRows, zero)) == 0xFFFF;
    const bool columnsZero =
        (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(lowRows, highRows), zero)) & 0xFF00) == 0xFF00;
    JpegIdctByZeroQuadrants(rowsZero, columnsZero, [&]<bool kRowsZero, bool kColumnsZero>() {
        InverseDctVector<kRowsZero, kColumnsZero>(coefficients, quant, output, step);
    });
}

void InverseDctToSamplesSse2(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                             int step) noexcept
{
    InverseDctVectorChoose(coefficients, quant, output, step);
}

#endif

void InverseDctToSamplesPlain(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                              int step) noexcept
{
    InverseDctToSamples(coefficients, quant, output, step);
}

using InverseDctFunction = void (*)(const int16_t*, const uint16_t*, BYTE*, int) noexcept;

InverseDctFunction ChooseInverseDct() noexcept
{
#if defined(__SSE2__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &JpegInverseDctIslowAvx2 : &InverseDctToSamplesSse2;
#else
    return &InverseDctToSamplesPlain;
#endif
}

const InverseDctFunction g_inverseDct = ChooseInverseDct();

} // namespace

void JpegInverseDctIslow(const int16_t coefficients[64], const uint16_t quant[64], int lastIndex,
                         BYTE* output, int step) noexcept
{
    if (lastIndex == 0) {
        // Only the DC term: every sample of the block is the same.
        const uint32_t dc = static_cast<uint32_t>(static_cast<int32_t>(coefficients[0]) * quant[0])
                            << kPass1Bits;
        const BYTE value = LimitSample(Descale(dc, kPass1Bits + 3));
        for (int r = 0; r < 8; ++r) {
            std::memset(output + r * step, value, 8);
        }
        return;
    }
    g_inverseDct(coefficients, quant, output, step);
}

void JpegInverseDctIslowValues(const int32_t coefficients[64], int32_t out[64]) noexcept
{
    alignas(32) uint32_t c[8][8];
    uint32_t* flat = &c[0][0];
    for (int i = 0; i < 64; ++i) {
        flat[i] = static_cast<uint32_t>(coefficients[i]);
    }
    alignas(32) uint32_t result[8][8];
    InverseDctPasses(c, result);
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            out[r * 8 + k] = Descale(result[k][r], kConstBits + kPass1Bits + 3);
        }
    }
}

void JpegInverseDctIslowPlain(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                              int step) noexcept
{
    InverseDctToSamplesPlain(coefficients, quant, output, step);
}

#if defined(__SSE2__)
void JpegInverseDctIslowSse2(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                             int step) noexcept
{
    InverseDctToSamplesSse2(coefficients, quant, output, step);
}
#endif
