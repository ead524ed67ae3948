#include "codecs/jpeg/jpeg_block_primitives.h"

#include "codecs/jpeg/jpeg_annex_k_tables.h"

#include <cstring>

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
    return TRUE;
}

// ---- Sequential block decoding (T.81 F.2.2.1, F.2.2.2) -----------------------------------------

namespace {

// Tops the bit buffer up to more than 56 bits.
inline void FillBits(const BYTE* data, int size, int* position, JpegEntropyState* s, int* marker) noexcept
{
    while (s->count <= 56) {
        if (!s->stopped) {
            int p = *position;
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

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// The rotation constants of the factorisation, scaled by 2^13 and rounded.
constexpr int64_t kC0_298631336 = 2446;
constexpr int64_t kC0_390180644 = 3196;
constexpr int64_t kC0_541196100 = 4433;
constexpr int64_t kC0_765366865 = 6270;
constexpr int64_t kC0_899976223 = 7373;
constexpr int64_t kC1_175875602 = 9633;
constexpr int64_t kC1_501321110 = 12299;
constexpr int64_t kC1_847759065 = 15137;
constexpr int64_t kC1_961570560 = 16069;
constexpr int64_t kC2_053119869 = 16819;
constexpr int64_t kC2_562915447 = 20995;
constexpr int64_t kC3_072711026 = 25172;

// One 8-point inverse transform: in0..in7 to out[0..7] scaled by 2^13. 64-bit, so that no input
// of a damaged block can overflow.
struct Idct8 {
    int64_t t[8];

    void Run(int64_t in0, int64_t in1, int64_t in2, int64_t in3, int64_t in4, int64_t in5, int64_t in6,
             int64_t in7) noexcept
    {
        // Even part.
        const int64_t z1 = (in2 + in6) * kC0_541196100;
        const int64_t e2 = z1 - in6 * kC1_847759065;
        const int64_t e3 = z1 + in2 * kC0_765366865;
        const int64_t e0 = (in0 + in4) * (1 << kConstBits);
        const int64_t e1 = (in0 - in4) * (1 << kConstBits);
        const int64_t s10 = e0 + e3;
        const int64_t s13 = e0 - e3;
        const int64_t s11 = e1 + e2;
        const int64_t s12 = e1 - e2;
        // Odd part.
        const int64_t a1 = in7 + in1;
        const int64_t a2 = in5 + in3;
        const int64_t a3 = in7 + in3;
        const int64_t a4 = in5 + in1;
        const int64_t z5 = (a3 + a4) * kC1_175875602;
        const int64_t m1 = a1 * -kC0_899976223;
        const int64_t m2 = a2 * -kC2_562915447;
        const int64_t m3 = a3 * -kC1_961570560 + z5;
        const int64_t m4 = a4 * -kC0_390180644 + z5;
        const int64_t o0 = in7 * kC0_298631336 + m1 + m3;
        const int64_t o1 = in5 * kC2_053119869 + m2 + m4;
        const int64_t o2 = in3 * kC3_072711026 + m2 + m3;
        const int64_t o3 = in1 * kC1_501321110 + m1 + m4;
        t[0] = s10 + o3;
        t[7] = s10 - o3;
        t[1] = s11 + o2;
        t[6] = s11 - o2;
        t[2] = s12 + o1;
        t[5] = s12 - o1;
        t[3] = s13 + o0;
        t[4] = s13 - o0;
    }
};

inline int32_t Descale(int64_t x, int n) noexcept
{
    return static_cast<int32_t>((x + (int64_t{1} << (n - 1))) >> n);
}

// Level shift and saturation of a transform output; values far outside the sample range wrap
// modulo 1024 first, as a 10-bit range-limit table does.
inline BYTE LimitSample(int32_t x) noexcept
{
    const int32_t wrapped = ((x + 512) & 1023) - 512 + 128;
    return static_cast<BYTE>(wrapped < 0 ? 0 : (wrapped > 255 ? 255 : wrapped));
}

// Column pass into the workspace (values scaled by 2^kPass1Bits).
template <class Input> inline void ColumnPass(const Input& input, int32_t workspace[64]) noexcept
{
    Idct8 idct;
    for (int c = 0; c < 8; ++c) {
        const int32_t in1 = input(8 + c), in2 = input(16 + c), in3 = input(24 + c), in4 = input(32 + c);
        const int32_t in5 = input(40 + c), in6 = input(48 + c), in7 = input(56 + c);
        if ((in1 | in2 | in3 | in4 | in5 | in6 | in7) == 0) {
            const int32_t value = static_cast<int32_t>(input(c) * (1 << kPass1Bits));
            for (int r = 0; r < 8; ++r) {
                workspace[r * 8 + c] = value;
            }
            continue;
        }
        idct.Run(input(c), in1, in2, in3, in4, in5, in6, in7);
        for (int r = 0; r < 8; ++r) {
            workspace[r * 8 + c] = Descale(idct.t[r], kConstBits - kPass1Bits);
        }
    }
}

} // namespace

void JpegInverseDctIslow(const int16_t coefficients[64], const uint16_t quant[64], int lastIndex,
                         BYTE* output, int step) noexcept
{
    if (lastIndex == 0) {
        const int64_t dc = int64_t{coefficients[0]} * quant[0] * (1 << kPass1Bits);
        const BYTE value = LimitSample(Descale(dc, kPass1Bits + 3));
        for (int r = 0; r < 8; ++r) {
            std::memset(output + r * step, value, 8);
        }
        return;
    }
    int32_t workspace[64];
    ColumnPass([&](int i) { return static_cast<int32_t>(coefficients[i]) * quant[i]; }, workspace);
    Idct8 idct;
    for (int r = 0; r < 8; ++r) {
        const int32_t* w = workspace + r * 8;
        BYTE* out = output + r * step;
        idct.Run(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        for (int c = 0; c < 8; ++c) {
            out[c] = LimitSample(Descale(idct.t[c], kConstBits + kPass1Bits + 3));
        }
    }
}

void JpegInverseDctIslowValues(const int32_t coefficients[64], int32_t out[64]) noexcept
{
    int32_t workspace[64];
    ColumnPass([&](int i) { return coefficients[i]; }, workspace);
    Idct8 idct;
    for (int r = 0; r < 8; ++r) {
        const int32_t* w = workspace + r * 8;
        idct.Run(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        for (int c = 0; c < 8; ++c) {
            out[r * 8 + c] = Descale(idct.t[c], kConstBits + kPass1Bits + 3);
        }
    }
}
