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
        const int32_t fast =
            ac.fastAc[static_cast<uint32_t>(s.bits >> (s.count - JpegHuffmanDecoding::kLookupBits)) &
                      ((1u << JpegHuffmanDecoding::kLookupBits) - 1)];
        if (fast != 0) {
            s.count -= fast & 0xFF;
            k += (fast >> 8) & 15;
            if (k > 63) {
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

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// The rotation constants of the factorisation, scaled by 2^13 and rounded.
constexpr uint32_t kC0_298631336 = 2446;
constexpr uint32_t kC0_390180644 = 3196;
constexpr uint32_t kC0_541196100 = 4433;
constexpr uint32_t kC0_765366865 = 6270;
constexpr uint32_t kC0_899976223 = 7373;
constexpr uint32_t kC1_175875602 = 9633;
constexpr uint32_t kC1_501321110 = 12299;
constexpr uint32_t kC1_847759065 = 15137;
constexpr uint32_t kC1_961570560 = 16069;
constexpr uint32_t kC2_053119869 = 16819;
constexpr uint32_t kC2_562915447 = 20995;
constexpr uint32_t kC3_072711026 = 25172;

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

__attribute__((target("avx2"))) void InverseDctToSamplesAvx2(const int16_t coefficients[64],
                                                             const uint16_t quant[64], BYTE* output,
                                                             int step) noexcept
{
    InverseDctToSamples(coefficients, quant, output, step);
}

void InverseDctToSamplesDefault(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                                int step) noexcept
{
    InverseDctToSamples(coefficients, quant, output, step);
}

using InverseDctFunction = void (*)(const int16_t*, const uint16_t*, BYTE*, int) noexcept;

// The same integer arithmetic either way; the wider vectors only make it faster.
InverseDctFunction ChooseInverseDct() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &InverseDctToSamplesAvx2 : &InverseDctToSamplesDefault;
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
