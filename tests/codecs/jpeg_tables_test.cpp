// The JPEG decoder's building blocks: block layouts, the byte reader and writer, row-pair
// averaging, the macroblock map, the typical Huffman tables and the inverse DCT's accuracy.
#include "codecs/jpeg/jpeg_annex_k_tables.h"
#include "codecs/jpeg/jpeg_block_primitives.h"
#include "codecs/jpeg/jpeg_tables.h"
#include "codecs/jpeg/macroblock_map.h"
#include "platform/mfc/exceptions.h"

#include <cstring>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Each case builds a layout and compares its whole offset list, in order, with the expected list.
// Every offset is a whole number of line steps down plus a horizontal position within the row of
// MCUs.
TEST(JpegBlockLayout, OffsetTable)
{
    struct LayoutCase {
        bool chroma;
        int code, columns, rows, h, v;
        std::vector<int32_t> expected;
    };
    // In the first case a 4:2:0 MCU holds four luma blocks. The first MCU gives 0 and 8 on its top
    // row, and 8 × 32 = 256 and 264 eight lines down. The second MCU column repeats these 16
    // samples to the right: 16, 24, 272, 280. In the chroma cases the next MCU row starts at 4 ×
    // 16 = 64 (4:2:2) or 8 × 16 = 128 (4:2:0).
    const LayoutCase cases[] = {
        // 4:2:0 luma, 2 MCU columns (line step 32).
        {false, 3, 2, 1, 2, 2, {0, 8, 256, 264, 16, 24, 272, 280}},
        // 4:2:2 chroma, 2 x 2 MCUs: line step 16, 4 rows per MCU row.
        {true, 1, 2, 2, 1, 1, {0, 8, 64, 72}},
        // 4:2:2 luma, 2 x 2 MCUs: line step 32, 8 rows per MCU row.
        {false, 1, 2, 2, 2, 1, {0, 8, 16, 24, 256, 264, 272, 280}},
        // 4:2:0 chroma, 2 x 2 MCUs: line step 16.
        {true, 3, 2, 2, 1, 1, {0, 8, 128, 136}},
    };
    for (const LayoutCase& c : cases) {
        CJpegBlockLayout layout;
        // Build reports failure by returning false, and ASSERT ends the test there because the
        // offsets would then mean nothing.
        ASSERT_TRUE(layout.Build(c.chroma, c.code, c.columns, c.rows, c.h, c.v));
        ASSERT_EQ(layout.GetCount(), c.expected.size());
        EXPECT_EQ(std::vector<int32_t>(layout.GetOffsets(), layout.GetOffsets() + layout.GetCount()),
                  c.expected);
    }
}

TEST(JpegByteReader, ReadsBigEndianAndThrowsAtTheEnd)
{
    // The reader returns big-endian values, so the first word of these bytes is 0x12 × 256 + 0x34
    // = 0x1234.
    const BYTE data[4] = {0x12, 0x34, 0x56, 0x78};
    CJpegByteReader reader;
    reader.SetSource(data, 4);
    int value = 0;
    reader.ReadWord(&value);
    EXPECT_EQ(value, 0x1234);
    BYTE block[2];
    // A block that would end exactly at the end of the data is refused.
    bool threw = false;
    try {
        reader.ReadBlock(block, 2);
    } catch (CException* e) {
        e->Delete();
        threw = true;
    }
    EXPECT_TRUE(threw);
    // The refused read leaves the position at 2, so the next read starts at 0x56.
    EXPECT_EQ(reader.GetPosition(), 2);
    reader.ReadBlock(block, 1);
    EXPECT_EQ(block[0], 0x56);
    // Reading the last single byte (0x78) succeeds, although a block ending at the same place was
    // refused. Only the read after it, at position 4, throws.
    reader.ReadByte(&value);
    threw = false;
    try {
        reader.ReadByte(&value);
    } catch (CException* e) {
        e->Delete();
        threw = true;
    }
    EXPECT_TRUE(threw);

    BYTE out[3] = {};
    CJpegByteWriter writer;
    // The writer reports errors as return codes instead of exceptions.
    writer.SetBuffer(out, 3);
    EXPECT_EQ(writer.WriteWord(0xABCD), kJpegOk);
    // With 2 of the 3 bytes used, a one-byte block that would fill the buffer exactly is refused,
    // but the single WriteByte after it fits. out[2] ends as 0xEF, so the refused block wrote
    // nothing.
    EXPECT_EQ(writer.WriteBlock(data, 1), kJpegBufferTooSmall);
    EXPECT_EQ(writer.WriteByte(0xEF), kJpegOk);
    EXPECT_EQ(writer.WriteByte(0), kJpegBufferTooSmall);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(out[2], 0xEF);
}

TEST(JpegRowAveraging, RoundsHalfUpOnEveryCpu)
{
    BYTE source[64];
    // Even source rows hold 1 and odd rows hold 2, so every untouched pair averages 1.5 and must
    // round half up to 2.
    for (int i = 0; i < 64; ++i) {
        source[i] = static_cast<BYTE>((i / 8) % 2 == 0 ? 1 : 2);
    }
    // Edge cases: rows 0 and 1 of column 0 average (255 + 254) / 2 = 254.5, which rounds to 255
    // with no wrap past a byte. Rows 2 and 3 of column 1 average (0 + 3) / 2 = 1.5, which rounds
    // to 2.
    source[0] = 255;
    source[8] = 254;
    source[17] = 0;
    source[25] = 3;
    BYTE out[4 * 10];
    // There are four output rows of 8 bytes each at a stride of 10, so out[10] and out[11] start
    // the second row. The 0xEE fill shows which bytes the call leaves alone.
    std::memset(out, 0xEE, sizeof(out));
    AverageRowPairs8x8(source, out, 10);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[11], 2);
    EXPECT_EQ(out[10], 2);
    EXPECT_EQ(out[8], 0xEE); // nothing written between rows
}

TEST(MacroblockMap, SetPackUnpackAndBounds)
{
    CMacroblockMap map;
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetAt(0), 0);
    // Packed entries take two bits each, with the first entry in the top bits. 0x1B is 00 01 10
    // 11, giving 0, 1, 2, 3, and 0x40 is 01 00, giving 1, 0.
    const BYTE packed[2] = {0x1B, 0x40};
    ASSERT_TRUE(map.Set(packed, 6, TRUE));
    const int expected[6] = {0, 1, 2, 3, 1, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(map.GetAt(i), expected[i]);
    }
    // Indices outside the map, past the end or negative, read as 0 instead of failing.
    EXPECT_EQ(map.GetAt(6), 0);
    EXPECT_EQ(map.GetAt(-1), 0);
    const BYTE unpacked[5] = {3, 3, 3, 3, 1};
    // Packing {3, 3, 3, 3, 1} gives 0xFF for the first four entries and 0x40 for the fifth, with
    // the unused low bits zero. GetPacked returns ceil(5 / 4) = 2 bytes, while GetUnpacked returns
    // one byte per entry.
    ASSERT_TRUE(map.Set(unpacked, 5, FALSE));
    const BYTE* bytes = nullptr;
    ASSERT_EQ(map.GetPacked(&bytes), 2);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x40);
    ASSERT_EQ(map.GetUnpacked(&bytes), 5);
    EXPECT_EQ(bytes[4], 1);
    // A count of zero empties the map even though the source pointer is valid.
    ASSERT_TRUE(map.Set(packed, 0, TRUE));
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetAt(0), 0);
    EXPECT_EQ(map.GetPacked(&bytes), 0);
}

// Every typical table is a complete prefix code within the Kraft bound, and every code decodes to
// its symbol.
TEST(JpegTypicalTables, KraftPrefixAndDecode)
{
    const JpegTypicalHuffmanTable* tables[] = {&kJpegTableK3, &kJpegTableK4, &kJpegTableK5, &kJpegTableK6};
    for (const JpegTypicalHuffmanTable* table : tables) {
        // total must equal valueCount. The Kraft sum of counts[l] / 2^(l+1) over lengths 1 to 16
        // must stay strictly below 1, which leaves at least one 16-bit pattern unused as a code.
        int total = 0;
        double kraft = 0;
        for (int l = 0; l < 16; ++l) {
            total += table->counts[l];
            kraft += table->counts[l] / std::pow(2.0, l + 1);
        }
        EXPECT_EQ(total, table->valueCount);
        EXPECT_LT(kraft, 1.0);
        JpegHuffmanDecoding decoding;
        ASSERT_TRUE(BuildJpegHuffmanDecoding(table->counts, table->values, table->valueCount, &decoding));
        // Canonical codes (Annex C), then check prefixes and decode each.
        std::vector<std::pair<uint32_t, int>> codes;
        // Codes of one length are consecutive, and moving to the next length doubles the next free
        // code. For example, counts of 0, 1 and 5 for lengths 1 to 3 give 00, then 010, 011, 100,
        // 101, 110.
        uint32_t code = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < table->counts[l - 1]; ++i) {
                codes.emplace_back(code++, l);
            }
            code <<= 1;
        }
        for (size_t a = 0; a < codes.size(); ++a) {
            for (size_t b = 0; b < codes.size(); ++b) {
                // For each pair where code a is no longer than code b, the top bits of b (as many
                // as a has) must differ from a. At equal lengths this only checks that the two
                // codes differ.
                if (a != b && codes[a].second <= codes[b].second) {
                    ASSERT_NE(codes[b].first >> (codes[b].second - codes[a].second), codes[a].first);
                }
            }
            JpegEntropyState state;
            // The code followed by one bits (as fill bytes would be).
            state.bits =
                (uint64_t{codes[a].first} << (32 - codes[a].second)) | ((1u << (32 - codes[a].second)) - 1);
            // The code sits left-aligned in a 32-bit window, its first bit at bit 31, and all 32
            // bits count as available. A correct decode returns values[a] and uses exactly the
            // code's length, so a 3-bit code leaves count at 29.
            state.count = 32;
            EXPECT_EQ(DecodeJpegHuffmanSymbol(&state, decoding), table->values[a]);
            EXPECT_EQ(state.count, 32 - codes[a].second);
        }
    }
    // Too many codes of one length break the Kraft bound.
    JpegHuffmanDecoding decoding;
    // counts[0] = 3 asks for three 1-bit codes. 3 / 2 = 1.5 exceeds the bound, so the build must
    // refuse.
    BYTE counts[16] = {3};
    const BYTE values[3] = {0, 1, 2};
    EXPECT_FALSE(BuildJpegHuffmanDecoding(counts, values, 3, &decoding));
}

TEST(JpegTypicalTables, ZigzagOrder)
{
    // Each entry gives the natural index row × 8 + column of a zigzag position. Position 2 is 8
    // (row 1, column 0), and position 9 is 24 (row 3, column 0).
    const BYTE start[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(kJpegZigzagToNatural[k], start[k]);
    }
    EXPECT_EQ(kJpegZigzagToNatural[61], 55);
    EXPECT_EQ(kJpegZigzagToNatural[62], 62);
    EXPECT_EQ(kJpegZigzagToNatural[63], 63);
}

// IEEE 1180-1990 accuracy of the inverse DCT: random blocks in three ranges and both signs, forward
// transformed in double precision, rounded and clipped to 12 bits; the integer inverse transform
// against the double-precision one, both clipped to [-256, 255].
TEST(JpegInverseDct, Ieee1180Accuracy)
{
    double basis[8][8];
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            // This is the orthonormal basis: sqrt(1/8) for u = 0 and sqrt(2/8) = 0.5 otherwise.
            // With it, the inverse lambda undoes the forward one apart from floating-point
            // rounding.
            basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
        }
    }
    // The transform is separable: it runs over rows into tmp, then over columns. The inverse uses
    // the same basis read transposed.
    auto forward = [&](const double in[64], double out[64]) {
        double tmp[64];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int x = 0; x < 8; ++x)
                    s += basis[u][x] * in[y * 8 + x];
                tmp[y * 8 + u] = s;
            }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    s += basis[v][y] * tmp[y * 8 + u];
                out[v * 8 + u] = s;
            }
    };
    auto inverse = [&](const double in[64], double out[64]) {
        double tmp[64];
        for (int v = 0; v < 8; ++v)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int u = 0; u < 8; ++u)
                    s += basis[u][x] * in[v * 8 + u];
                tmp[v * 8 + x] = s;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    s += basis[v][y] * tmp[v * 8 + x];
                out[y * 8 + x] = s;
            }
    };
    auto clip = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // Each pair {lo, hi} draws samples from -lo to hi, and they are negated when sign is -1.
    const int ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
    // A fixed seed makes any failure repeat on every run.
    std::mt19937 random(1180);
    for (const auto& range : ranges) {
        for (int sign : {1, -1}) {
            SCOPED_TRACE(testing::Message() << "range " << range[0] << " sign " << sign);
            constexpr int kBlocks = 10000;
            double errorSum[64] = {};
            double squareSum[64] = {};
            int peak = 0;
            std::uniform_int_distribution<int> sample(-range[0], range[1]);
            for (int b = 0; b < kBlocks; ++b) {
                double block[64];
                for (double& v : block)
                    v = sign * sample(random);
                double dct[64];
                forward(block, dct);
                int32_t coefficients[64];
                double reference[64];
                double rounded[64];
                for (int i = 0; i < 64; ++i) {
                    // Coefficients are rounded to nearest and clipped to 12 bits. The reference
                    // inverse gets the same clipped integers as the tested one, so only the
                    // inverse transform's error is measured.
                    coefficients[i] = static_cast<int32_t>(clip(std::floor(dct[i] + 0.5), -2048, 2047));
                    rounded[i] = coefficients[i];
                }
                inverse(rounded, reference);
                int32_t tested[64];
                JpegInverseDctIslowValues(coefficients, tested);
                for (int i = 0; i < 64; ++i) {
                    const int ref = static_cast<int>(clip(std::floor(reference[i] + 0.5), -256, 255));
                    const int got = static_cast<int>(clip(tested[i], -256, 255));
                    const int error = got - ref;
                    peak = std::max(peak, std::abs(error));
                    // errorSum is a signed bias per position in which opposite errors cancel, so
                    // squareSum is checked as well.
                    errorSum[i] += error;
                    squareSum[i] += error * error;
                }
            }
            double totalError = 0;
            double totalSquare = 0;
            for (int i = 0; i < 64; ++i) {
                EXPECT_LE(std::fabs(errorSum[i] / kBlocks), 0.015);
                EXPECT_LE(squareSum[i] / kBlocks, 0.06);
                totalError += errorSum[i];
                totalSquare += squareSum[i];
            }
            EXPECT_LE(peak, 1);
            EXPECT_LE(std::fabs(totalError / (64.0 * kBlocks)), 0.0015);
            EXPECT_LE(totalSquare / (64.0 * kBlocks), 0.02);
        }
    }
    // An all-zero block must come back exactly zero, with no bias added by rounding.
    int32_t zero[64] = {};
    int32_t out[64];
    JpegInverseDctIslowValues(zero, out);
    for (int v : out) {
        EXPECT_EQ(v, 0);
    }
}

// Every form of the transform gives the plain form's samples: random blocks with every pattern of zero
// quadrants (the vector form's shortcuts), small and extreme coefficients (whose arithmetic wraps),
// and quantisers up to the 16-bit limit; the DC-only shortcut too.
TEST(JpegInverseDct, VectorFormsMatchThePlainForm)
{
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> small(-64, 64);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::uniform_int_distribution<int> quantByte(1, 255);
    std::uniform_int_distribution<int> quantWide(0, 65535);
    const int16_t extremes[] = {-32768, 32767, -32767, 32766, -1, 1, 0};
    // Kinds and zero patterns cycle every 16 trials, so each of the 16 pairings runs 20000 / 16 =
    // 1250 times.
    for (int trial = 0; trial < 20000; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const int kind = trial % 4;              // small, full range, extremes, DC only
        const int zeroPattern = (trial / 4) % 4; // bit 0: rows 4-7 zero, bit 1: columns 4-7 zero
        // The arrays are aligned to 16 bytes to suit the vector forms.
        alignas(16) int16_t coefficients[64];
        alignas(16) uint16_t quant[64];
        for (int i = 0; i < 64; ++i) {
            const int row = i / 8;
            const int column = i % 8;
            int16_t value = 0;
            if (kind == 0) {
                // Only about a third of the coefficients stay nonzero, which gives sparse blocks.
                value = static_cast<int16_t>(small(random) * (random() % 3 == 0 ? 1 : 0));
            } else if (kind == 1) {
                value = static_cast<int16_t>(full(random));
            } else if (kind == 2) {
                value = extremes[random() % 7];
            } else {
                value = i == 0 ? static_cast<int16_t>(full(random)) : 0;
            }
            // Pattern 3 clears both halves and leaves only the top-left 4 × 4 quadrant.
            if (((zeroPattern & 1) && row >= 4) || ((zeroPattern & 2) && column >= 4)) {
                value = 0;
            }
            coefficients[i] = value;
            // trial % 8 == 7 falls only on kind 3 with an odd zero pattern, so 16-bit quantisers
            // meet DC-only blocks. Every other trial uses 1 to 255.
            quant[i] = static_cast<uint16_t>(trial % 8 == 7 ? quantWide(random) : quantByte(random));
        }
        // lastIndex is the last zigzag position holding a nonzero coefficient, and it stays 0 when
        // only DC or nothing is set.
        int lastIndex = 0;
        for (int k = 0; k < 64; ++k) {
            if (coefficients[kJpegZigzagToNatural[k]] != 0) {
                lastIndex = k;
            }
        }
        // There are eight output rows at stride 12. Both buffers start as 0xAA and are compared
        // whole, so a write into the four bytes after any row by one form and not the other fails
        // the test.
        BYTE expected[8 * 12];
        BYTE tested[8 * 12];
        std::memset(expected, 0xAA, sizeof(expected));
        std::memset(tested, 0xAA, sizeof(tested));
        JpegInverseDctIslowPlain(coefficients, quant, expected, 12);
        JpegInverseDctIslow(coefficients, quant, lastIndex, tested, 12);
        ASSERT_EQ(0, std::memcmp(expected, tested, sizeof(expected)));
#if defined(__SSE2__)
        std::memset(tested, 0xAA, sizeof(tested));
        JpegInverseDctIslowSse2(coefficients, quant, tested, 12);
        ASSERT_EQ(0, std::memcmp(expected, tested, sizeof(expected)));
        if (__builtin_cpu_supports("avx2")) {
            std::memset(tested, 0xAA, sizeof(tested));
            JpegInverseDctIslowAvx2(coefficients, quant, tested, 12);
            ASSERT_EQ(0, std::memcmp(expected, tested, sizeof(expected)));
        }
#endif
    }
}

} // namespace
