/*
 * Checks the MPEG-2 variable-length code tables and related constants. Each table's code words are
 * gathered as VlcCode lists and checked for form, prefix-freeness and Kraft sum. Each word is then
 * packed into bytes and decoded through the built table. Further tests check the value sets,
 * compare the scans and motion codes with the MPEG-4 ones, and spot-check the default intra matrix
 * and quantiser scales. The last test checks that the two-level coefficient tables decode every
 * 17-bit pattern as the flat ones followed by a sign bit.
 */
#include "codecs/mpeg2/mpeg2_tables.h"
#include "codecs/mpeg4/mpeg4_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// A code list paired with the decode table built for it, so the list's shape and the table's
// behaviour can both be checked.
struct Mpeg2NamedCodes {
    const char* name;
    std::vector<VlcCode> codes;
    int missing; // 4096ths of the code space no code word covers
    const CVlcTable* table;
};

// Turns a coefficient table into code words whose value is run*256+level, e.g. run 2, level 4
// gives 516. The first-coefficient form swaps the word for run 0, level 1 to
// kDctFirstCoefficientBits; escape is always appended, end of block only when given.
std::vector<VlcCode> Mpeg2DctCodes(const DctCoefficientCode* codes, const char* endOfBlock, bool first)
{
    std::vector<VlcCode> table;
    for (int i = 0; i < kDctCoefficientCodeCount; ++i) {
        const bool firstPair = first && codes[i].run == 0 && codes[i].level == 1;
        table.push_back(
            {firstPair ? kDctFirstCoefficientBits : codes[i].bits, codes[i].run * 256 + codes[i].level});
    }
    table.push_back({kDctEscapeBits, kDctEscape});
    // The first-coefficient table has no end-of-block word, so its caller passes nullptr.
    if (endOfBlock != nullptr) {
        table.push_back({endOfBlock, kDctEndOfBlock});
    }
    return table;
}

std::vector<Mpeg2NamedCodes> Mpeg2AllCodes()
{
    const Mpeg2VlcTables& t = GetMpeg2VlcTables();
    // Copies a fixed-size array into a vector so every entry of the returned list has the same
    // type.
    auto of = [](const VlcCode* codes, int count) { return std::vector<VlcCode>(codes, codes + count); };
    // The uncovered parts are those the standard leaves unused: address increment 0000 0000,
    // 0000 0010 and six 11-bit 0000 0001 xxx words; macroblock types 00 / 000000; motion codes
    // 0000 000 and 0000 0010; coded_block_pattern 0000 0000 0; coefficients 0000 0000 0000 in
    // table zero, and in table one also the words table zero gives to 0/8..0/15, 1/5 and 2/4.
    return {
        {"macroblock_address_increment", of(kMbAddressIncrementCodes, 35), 44, &t.mbAddressIncrement},
        {"macroblock_type I", of(kMbTypeICodes, 2), 1024, &t.mbTypeI},
        {"macroblock_type P", of(kMbTypePCodes, 7), 64, &t.mbTypeP},
        {"macroblock_type B", of(kMbTypeBCodes, 11), 64, &t.mbTypeB},
        {"coded_block_pattern", of(kCodedBlockPatternCodes, 64), 8, &t.codedBlockPattern},
        {"motion_code", of(kMotionCodeCodes, kMotionCodeCodeCount), 48, &t.motionCode},
        {"dmvector", of(kDmvectorCodes, 3), 0, &t.dmvector},
        {"dct_dc_size_luminance", of(kDcSizeLuminanceCodes, 12), 0, &t.dcSizeLuminance},
        {"dct_dc_size_chrominance", of(kDcSizeChrominanceCodes, 12), 0, &t.dcSizeChrominance},
        {"DCT table zero, first", Mpeg2DctCodes(kDctCoefficientTableZero, nullptr, true), 1, &t.dctZeroFirst},
        {"DCT table zero", Mpeg2DctCodes(kDctCoefficientTableZero, kDctEndOfBlockZeroBits, false), 1,
         &t.dctZero},
        {"DCT table one", Mpeg2DctCodes(kDctCoefficientTableOne, kDctEndOfBlockOneBits, false), 9, &t.dctOne},
    };
}

// The code word's bits, left-aligned in a buffer, followed by ones or zeros.
std::vector<BYTE> Mpeg2PackCode(const char* bits, bool fillOnes)
{
    // Four bytes prefilled with ones or zeros, so the caller can check that the bits after the
    // word do not change the decode.
    std::vector<BYTE> bytes(4, fillOnes ? 0xFF : 0x00);
    for (size_t i = 0; i < std::strlen(bits); ++i) {
        // Bit i goes to byte i/8, most significant bit first, e.g. bit 10 uses mask 0x20 in byte
        // 1.
        const BYTE mask = static_cast<BYTE>(0x80 >> (i % 8));
        if (bits[i] == '1') {
            bytes[i / 8] |= mask;
        } else {
            bytes[i / 8] &= static_cast<BYTE>(~mask);
        }
    }
    return bytes;
}

TEST(Mpeg2Tables, EveryCodeTableIsPrefixFreeAndCoversWhatTheStandardUses)
{
    for (const Mpeg2NamedCodes& table : Mpeg2AllCodes()) {
        SCOPED_TRACE(table.name);
        const VlcCheck check = CheckVlcCodes(table.codes.data(), static_cast<int>(table.codes.size()));
        EXPECT_TRUE(check.wellFormed);
        EXPECT_TRUE(check.prefixFree);
        // A complete prefix code has Kraft sum 1; each table falls short by its uncovered share,
        // e.g. 1024/4096 for macroblock_type I.
        EXPECT_DOUBLE_EQ(check.kraftSum, 1.0 - table.missing / 4096.0);
    }
}

TEST(Mpeg2Tables, EveryCodeWordDecodesToItsValueWhateverFollows)
{
    for (const Mpeg2NamedCodes& table : Mpeg2AllCodes()) {
        SCOPED_TRACE(table.name);
        for (const VlcCode& code : table.codes) {
            SCOPED_TRACE(code.bits);
            for (const bool fillOnes : {false, true}) {
                const std::vector<BYTE> bytes = Mpeg2PackCode(code.bits, fillOnes);
                CBitReader reader(bytes.data(), bytes.size());
                EXPECT_EQ(table.table->Decode(reader), code.value);
                // The reader must stop right after the word: a 6-bit word leaves bit position 6,
                // an 8-bit word leaves 0. Only the bit within the byte is compared here.
                EXPECT_EQ(reader.GetBitPosition(), static_cast<int>(std::strlen(code.bits) % 8));
            }
        }
    }
}

TEST(Mpeg2Tables, ValueSetsAreThoseOfTheStandard)
{
    std::set<int> increments;
    for (const VlcCode& code : kMbAddressIncrementCodes) {
        increments.insert(code.value);
    }
    // A duplicate value would shrink the set below 35.
    EXPECT_EQ(increments.size(), 35u);
    EXPECT_EQ(*increments.begin(), 1);
    std::set<int> patterns;
    for (const VlcCode& code : kCodedBlockPatternCodes) {
        patterns.insert(code.value);
    }
    EXPECT_EQ(patterns.size(), 64u);
    EXPECT_EQ(*patterns.rbegin(), 63);
    // Both coefficient tables code the same 111 run/level pairs, each once.
    std::set<std::pair<int, int>> zero;
    std::set<std::pair<int, int>> one;
    for (int i = 0; i < kDctCoefficientCodeCount; ++i) {
        zero.insert({kDctCoefficientTableZero[i].run, kDctCoefficientTableZero[i].level});
        one.insert({kDctCoefficientTableOne[i].run, kDctCoefficientTableOne[i].level});
    }
    EXPECT_EQ(zero.size(), 111u);
    // Set equality compares the run/level pairs only, not the code words given to them.
    EXPECT_EQ(zero, one);
    // Largest levels per run of the tables (beyond them the escape codes the pair).
    const std::pair<int, int> extremes[] = {{0, 40}, {1, 18}, {2, 5}, {3, 4}, {16, 2}, {31, 1}};
    for (const auto& pair : extremes) {
        EXPECT_TRUE(zero.count(pair)) << pair.first << "/" << pair.second;
        // The next level up must be absent, so each listed level is the largest one its run has.
        EXPECT_FALSE(zero.count({pair.first, pair.second + 1})) << pair.first << "/" << pair.second + 1;
    }
}

TEST(Mpeg2Tables, ScansAndMotionCodesAgreeWithTheMpeg4Tables)
{
    // The scan orders must equal the MPEG-4 zigzag and alternate vertical scans byte for byte.
    EXPECT_EQ(0, std::memcmp(kMpeg2ZigzagScan, kZigzagScan, 64));
    EXPECT_EQ(0, std::memcmp(kMpeg2AlternateScan, kAlternateVerticalScan, 64));
    for (const BYTE* scan : {kMpeg2ZigzagScan, kMpeg2AlternateScan}) {
        std::vector<BYTE> sorted(scan, scan + 64);
        // Sorting each scan must give 0..63, so every coefficient position appears exactly once.
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(sorted[i], i);
        }
    }
    // MPEG-4's motion codes extend H.262's (-16..16) with longer words for 17..32.
    int matched = 0;
    for (const VlcCode& ours : std::span(kMotionCodeCodes, kMotionCodeCodeCount)) {
        // Only values present in both tables are compared, and each such value must have the same
        // bit string in both.
        for (const VlcCode& theirs : kMotionCodes) {
            if (theirs.value == ours.value) {
                EXPECT_STREQ(theirs.bits, ours.bits) << ours.value;
                ++matched;
            }
        }
    }
    // 33 matches is the count of the range -16..16, each value found once in the MPEG-4 table.
    EXPECT_EQ(matched, 33);
}

TEST(Mpeg2Tables, MatricesAndQuantiserScales)
{
    // Spot checks of the default intra matrix as index and expected value, including the first and
    // last entries.
    const int corners[][2] = {{0, 8}, {1, 16}, {7, 34}, {8, 16}, {56, 27}, {62, 69}, {63, 83}};
    for (const auto& corner : corners) {
        EXPECT_EQ(kMpeg2DefaultIntraMatrix[corner[0]], corner[1]) << corner[0];
    }
    // Each row is code, linear scale, non-linear scale. The linear scale is twice the code; e.g.
    // code 9 gives 18 linear and 10 non-linear.
    const int scales[][3] = {{1, 2, 1},    {8, 16, 8},   {9, 18, 10},  {16, 32, 24},
                             {17, 34, 28}, {24, 48, 56}, {25, 50, 64}, {31, 62, 112}};
    for (const auto& scale : scales) {
        EXPECT_EQ(QuantiserScale(scale[0], false), scale[1]) << scale[0];
        EXPECT_EQ(QuantiserScale(scale[0], true), scale[2]) << scale[0];
    }
    // The non-linear table must rise strictly over codes 1 to 31.
    for (int code = 2; code < 32; ++code) {
        EXPECT_LT(kNonLinearQuantiserScale[code - 1], kNonLinearQuantiserScale[code]) << code;
    }
}

// The two-level coefficient tables decode every 17-bit pattern as the flat ones followed by the
// sign bit do: the same run and signed level (or end of block, escape, no code word) and the same
// number of bits.
TEST(Mpeg2Tables, TwoLevelCoefficientTablesDecodeAsTheFlatOnesWithTheSign)
{
    const Mpeg2VlcTables& tables = GetMpeg2VlcTables();
    const struct {
        const char* name;
        const CVlcTable& flat;
        const CTwoLevelVlcTable& fast;
    } pairs[] = {{"zero, first coefficient", tables.dctZeroFirst, tables.fastDctZeroFirst},
                 {"zero", tables.dctZero, tables.fastDctZero},
                 {"one", tables.dctOne, tables.fastDctOne}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        int differences = 0;
        int invalid = 0;
        int negative = 0;
        // Each of the 0x20000 patterns is placed at the start of its own buffer, and both readers
        // decode it.
        for (unsigned pattern = 0; pattern < 0x20000; ++pattern) {
            // The pattern fills the first 17 bits, top bit first. Fixed filler bits follow, then
            // zero bytes, so the readers have bits beyond the pattern.
            const BYTE bytes[] = {static_cast<BYTE>(pattern >> 9),
                                  static_cast<BYTE>(pattern >> 1),
                                  static_cast<BYTE>((pattern & 1) << 7 | 0x2A),
                                  0x55,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
            CBitReader flatReader(bytes, sizeof(bytes));
            CBitReader fastReader(bytes, sizeof(bytes));
            int expected = pair.flat.Decode(flatReader);
            // Escape, end of block and invalid results have no sign bit. Any other result reads
            // one more bit and is turned into the signed form the fast table returns.
            if (expected != kVlcInvalid && expected != kDctEndOfBlock && expected != kDctEscape) {
                const bool minus = flatReader.ReadBits(1) != 0;
                negative += minus ? 1 : 0;
                expected = SignedDctValue(DctRun(expected), minus ? -DctLevel(expected) : DctLevel(expected));
            }
            const int fast = pair.fast.Decode(fastReader);
            invalid += expected == kVlcInvalid ? 1 : 0;
            // The two readers must agree on the value and also on the byte and bit position where
            // they stop.
            if (expected != fast || flatReader.GetBytePosition() != fastReader.GetBytePosition() ||
                flatReader.GetBitPosition() != fastReader.GetBitPosition()) {
                ++differences;
            }
        }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(invalid, 0); // the patterns include bits that are no code word
        // At least one pattern must give a negative level, so the sign path is exercised.
        EXPECT_GT(negative, 0);
    }
    // Round trip of the packed signed value at run 31 with level -40, and at run 0 with level 40.
    EXPECT_EQ(SignedDctRun(SignedDctValue(31, -40)), 31);
    EXPECT_EQ(SignedDctLevel(SignedDctValue(31, -40)), -40);
    EXPECT_EQ(SignedDctLevel(SignedDctValue(0, 40)), 40);
}

} // namespace
