/*
 * Builds the variable-length code tables used to parse MPEG-2 slice, macroblock and block data,
 * and maps quantiser_scale_code to a quantiser scale. The constant arrays give each code word as a
 * string of '0' and '1' characters together with the value its decoding yields. The Mpeg2VlcTables
 * constructor turns these arrays into lookup tables, and GetMpeg2VlcTables builds one shared
 * instance on first use. DCT coefficient codes are stored as (run, level, bits) rows and expanded
 * in two ways: as plain tables whose value packs run and level, and as two-level tables in which
 * the sign bit is part of each code word.
 */
#include "codecs/mpeg2/mpeg2_tables.h"

#include <algorithm>
#include <cstring>
#include <string>

// Values 1 to 33 are address increments. The last two rows map to the escape and stuffing markers
// rather than to increments, so the slice parser must check for those two values before it adds
// the result to the macroblock address.
const VlcCode kMbAddressIncrementCodes[35] = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"00011", 6},
    {"00010", 7},
    {"0000111", 8},
    {"0000110", 9},
    {"00001011", 10},
    {"00001010", 11},
    {"00001001", 12},
    {"00001000", 13},
    {"00000111", 14},
    {"00000110", 15},
    {"0000010111", 16},
    {"0000010110", 17},
    {"0000010101", 18},
    {"0000010100", 19},
    {"0000010011", 20},
    {"0000010010", 21},
    {"00000100011", 22},
    {"00000100010", 23},
    {"00000100001", 24},
    {"00000100000", 25},
    {"00000011111", 26},
    {"00000011110", 27},
    {"00000011101", 28},
    {"00000011100", 29},
    {"00000011011", 30},
    {"00000011010", 31},
    {"00000011001", 32},
    {"00000011000", 33},
    {"00000001000", kMbAddressEscape},
    {"00000001111", kMbAddressStuffing},
};

// Each value is a set of kMb flags. Every I-picture macroblock is intra, and the longer code also
// sets kMbQuant.
const VlcCode kMbTypeICodes[2] = {
    {"1", kMbIntra},
    {"01", kMbIntra | kMbQuant},
};

// The P-picture macroblock_type codes. Rows without kMbIntra set kMbMotionForward, kMbPattern or
// both.
const VlcCode kMbTypePCodes[7] = {
    {"1", kMbMotionForward | kMbPattern},
    {"01", kMbPattern},
    {"001", kMbMotionForward},
    {"00011", kMbIntra},
    {"00010", kMbQuant | kMbMotionForward | kMbPattern},
    {"00001", kMbQuant | kMbPattern},
    {"000001", kMbQuant | kMbIntra},
};

// The B-picture macroblock_type codes. Every row without kMbIntra names at least one prediction
// direction.
const VlcCode kMbTypeBCodes[11] = {
    {"10", kMbMotionForward | kMbMotionBackward},
    {"11", kMbMotionForward | kMbMotionBackward | kMbPattern},
    {"010", kMbMotionBackward},
    {"011", kMbMotionBackward | kMbPattern},
    {"0010", kMbMotionForward},
    {"0011", kMbMotionForward | kMbPattern},
    {"00011", kMbIntra},
    {"00010", kMbQuant | kMbMotionForward | kMbMotionBackward | kMbPattern},
    {"000011", kMbQuant | kMbMotionForward | kMbPattern},
    {"000010", kMbQuant | kMbMotionBackward | kMbPattern},
    {"000001", kMbQuant | kMbIntra},
};

// Each value is the coded block pattern itself, from 0 to 63. All 64 patterns appear once, so this
// table alone covers every macroblock that has up to six blocks coded.
const VlcCode kCodedBlockPatternCodes[64] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},
    {"10011", 12},     {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},
    {"01110", 44},     {"01101", 52},     {"01100", 56},     {"01011", 1},      {"01010", 61},
    {"01001", 2},      {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
    {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},   {"0010100", 33},
    {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},
    {"00011001", 21},  {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
    {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},  {"00010000", 43},
    {"00001111", 25},  {"00001110", 37},  {"00001101", 26},  {"00001100", 38},  {"00001011", 29},
    {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},  {"00000110", 46},
    {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
};

// The dmvector codes decode to a differential of 0, +1 or -1.
const VlcCode kDmvectorCodes[3] = {
    {"0", 0},
    {"10", 1},
    {"11", -1},
};

// Each value is the DC size for luminance blocks, from 0 to 11. The longest codes here are 9 bits.
const VlcCode kDcSizeLuminanceCodes[12] = {
    {"100", 0},   {"00", 1},     {"01", 2},      {"101", 3},      {"110", 4},        {"1110", 5},
    {"11110", 6}, {"111110", 7}, {"1111110", 8}, {"11111110", 9}, {"111111110", 10}, {"111111111", 11},
};

// The chrominance DC size codes use a different prefix scheme from luminance, and run to 10 bits.
const VlcCode kDcSizeChrominanceCodes[12] = {
    {"00", 0},     {"01", 1},      {"10", 2},       {"110", 3},       {"1110", 4},        {"11110", 5},
    {"111110", 6}, {"1111110", 7}, {"11111110", 8}, {"111111110", 9}, {"1111111110", 10}, {"1111111111", 11},
};

// Each row is run, level, then bits, for positive levels only. The sign bit follows the code word
// in the stream. Escape and end of block are added when the tables are built, and so is the
// separate code for run 0, level 1 at the first coefficient.
const DctCoefficientCode kDctCoefficientTableZero[kDctCoefficientCodeCount] = {
    {0, 1, "11"},
    {1, 1, "011"},
    {0, 2, "0100"},
    {2, 1, "0101"},
    {0, 3, "00101"},
    {3, 1, "00111"},
    {4, 1, "00110"},
    {1, 2, "000110"},
    {5, 1, "000111"},
    {6, 1, "000101"},
    {7, 1, "000100"},
    {0, 4, "0000110"},
    {2, 2, "0000100"},
    {8, 1, "0000111"},
    {9, 1, "0000101"},
    {0, 5, "00100110"},
    {0, 6, "00100001"},
    {1, 3, "00100101"},
    {3, 2, "00100100"},
    {10, 1, "00100111"},
    {11, 1, "00100011"},
    {12, 1, "00100010"},
    {13, 1, "00100000"},
    {0, 7, "0000001010"},
    {1, 4, "0000001100"},
    {2, 3, "0000001011"},
    {4, 2, "0000001111"},
    {5, 2, "0000001001"},
    {14, 1, "0000001110"},
    {15, 1, "0000001101"},
    {16, 1, "0000001000"},
    {0, 8, "000000011101"},
    {0, 9, "000000011000"},
    {0, 10, "000000010011"},
    {0, 11, "000000010000"},
    {1, 5, "000000011011"},
    {2, 4, "000000010100"},
    {3, 3, "000000011100"},
    {4, 3, "000000010010"},
    {6, 2, "000000011110"},
    {7, 2, "000000010101"},
    {8, 2, "000000010001"},
    {17, 1, "000000011111"},
    {18, 1, "000000011010"},
    {19, 1, "000000011001"},
    {20, 1, "000000010111"},
    {21, 1, "000000010110"},
    {0, 12, "0000000011010"},
    {0, 13, "0000000011001"},
    {0, 14, "0000000011000"},
    {0, 15, "0000000010111"},
    {1, 6, "0000000010110"},
    {1, 7, "0000000010101"},
    {2, 5, "0000000010100"},
    {3, 4, "0000000010011"},
    {5, 3, "0000000010010"},
    {9, 2, "0000000010001"},
    {10, 2, "0000000010000"},
    {22, 1, "0000000011111"},
    {23, 1, "0000000011110"},
    {24, 1, "0000000011101"},
    {25, 1, "0000000011100"},
    {26, 1, "0000000011011"},
    {0, 16, "00000000011111"},
    {0, 17, "00000000011110"},
    {0, 18, "00000000011101"},
    {0, 19, "00000000011100"},
    {0, 20, "00000000011011"},
    {0, 21, "00000000011010"},
    {0, 22, "00000000011001"},
    {0, 23, "00000000011000"},
    {0, 24, "00000000010111"},
    {0, 25, "00000000010110"},
    {0, 26, "00000000010101"},
    {0, 27, "00000000010100"},
    {0, 28, "00000000010011"},
    {0, 29, "00000000010010"},
    {0, 30, "00000000010001"},
    {0, 31, "00000000010000"},
    {0, 32, "000000000011000"},
    {0, 33, "000000000010111"},
    {0, 34, "000000000010110"},
    {0, 35, "000000000010101"},
    {0, 36, "000000000010100"},
    {0, 37, "000000000010011"},
    {0, 38, "000000000010010"},
    {0, 39, "000000000010001"},
    {0, 40, "000000000010000"},
    {1, 8, "000000000011111"},
    {1, 9, "000000000011110"},
    {1, 10, "000000000011101"},
    {1, 11, "000000000011100"},
    {1, 12, "000000000011011"},
    {1, 13, "000000000011010"},
    {1, 14, "000000000011001"},
    {1, 15, "0000000000010011"},
    {1, 16, "0000000000010010"},
    {1, 17, "0000000000010001"},
    {1, 18, "0000000000010000"},
    {6, 3, "0000000000010100"},
    {11, 2, "0000000000011010"},
    {12, 2, "0000000000011001"},
    {13, 2, "0000000000011000"},
    {14, 2, "0000000000010111"},
    {15, 2, "0000000000010110"},
    {16, 2, "0000000000010101"},
    {27, 1, "0000000000011111"},
    {28, 1, "0000000000011110"},
    {29, 1, "0000000000011101"},
    {30, 1, "0000000000011100"},
    {31, 1, "0000000000011011"},
};

// This table has the same row order and count as table zero. The short codes differ, while many of
// the long codes are the same.
const DctCoefficientCode kDctCoefficientTableOne[kDctCoefficientCodeCount] = {
    {0, 1, "10"},
    {1, 1, "010"},
    {0, 2, "110"},
    {2, 1, "00101"},
    {0, 3, "0111"},
    {3, 1, "00111"},
    {4, 1, "000110"},
    {1, 2, "00110"},
    {5, 1, "000111"},
    {6, 1, "0000110"},
    {7, 1, "0000100"},
    {0, 4, "11100"},
    {2, 2, "0000111"},
    {8, 1, "0000101"},
    {9, 1, "1111000"},
    {0, 5, "11101"},
    {0, 6, "000101"},
    {1, 3, "1111001"},
    {3, 2, "00100110"},
    {10, 1, "1111010"},
    {11, 1, "00100001"},
    {12, 1, "00100101"},
    {13, 1, "00100100"},
    {0, 7, "000100"},
    {1, 4, "00100111"},
    {2, 3, "11111100"},
    {4, 2, "11111101"},
    {5, 2, "000000100"},
    {14, 1, "000000101"},
    {15, 1, "000000111"},
    {16, 1, "0000001101"},
    {0, 8, "1111011"},
    {0, 9, "1111100"},
    {0, 10, "00100011"},
    {0, 11, "00100010"},
    {1, 5, "00100000"},
    {2, 4, "0000001100"},
    {3, 3, "000000011100"},
    {4, 3, "000000010010"},
    {6, 2, "000000011110"},
    {7, 2, "000000010101"},
    {8, 2, "000000010001"},
    {17, 1, "000000011111"},
    {18, 1, "000000011010"},
    {19, 1, "000000011001"},
    {20, 1, "000000010111"},
    {21, 1, "000000010110"},
    {0, 12, "11111010"},
    {0, 13, "11111011"},
    {0, 14, "11111110"},
    {0, 15, "11111111"},
    {1, 6, "0000000010110"},
    {1, 7, "0000000010101"},
    {2, 5, "0000000010100"},
    {3, 4, "0000000010011"},
    {5, 3, "0000000010010"},
    {9, 2, "0000000010001"},
    {10, 2, "0000000010000"},
    {22, 1, "0000000011111"},
    {23, 1, "0000000011110"},
    {24, 1, "0000000011101"},
    {25, 1, "0000000011100"},
    {26, 1, "0000000011011"},
    {0, 16, "00000000011111"},
    {0, 17, "00000000011110"},
    {0, 18, "00000000011101"},
    {0, 19, "00000000011100"},
    {0, 20, "00000000011011"},
    {0, 21, "00000000011010"},
    {0, 22, "00000000011001"},
    {0, 23, "00000000011000"},
    {0, 24, "00000000010111"},
    {0, 25, "00000000010110"},
    {0, 26, "00000000010101"},
    {0, 27, "00000000010100"},
    {0, 28, "00000000010011"},
    {0, 29, "00000000010010"},
    {0, 30, "00000000010001"},
    {0, 31, "00000000010000"},
    {0, 32, "000000000011000"},
    {0, 33, "000000000010111"},
    {0, 34, "000000000010110"},
    {0, 35, "000000000010101"},
    {0, 36, "000000000010100"},
    {0, 37, "000000000010011"},
    {0, 38, "000000000010010"},
    {0, 39, "000000000010001"},
    {0, 40, "000000000010000"},
    {1, 8, "000000000011111"},
    {1, 9, "000000000011110"},
    {1, 10, "000000000011101"},
    {1, 11, "000000000011100"},
    {1, 12, "000000000011011"},
    {1, 13, "000000000011010"},
    {1, 14, "000000000011001"},
    {1, 15, "0000000000010011"},
    {1, 16, "0000000000010010"},
    {1, 17, "0000000000010001"},
    {1, 18, "0000000000010000"},
    {6, 3, "0000000000010100"},
    {11, 2, "0000000000011010"},
    {12, 2, "0000000000011001"},
    {13, 2, "0000000000011000"},
    {14, 2, "0000000000010111"},
    {15, 2, "0000000000010110"},
    {16, 2, "0000000000010101"},
    {27, 1, "0000000000011111"},
    {28, 1, "0000000000011110"},
    {29, 1, "0000000000011101"},
    {30, 1, "0000000000011100"},
    {31, 1, "0000000000011011"},
};

// A 64-entry matrix of byte weights, eight per source row.
const BYTE kMpeg2DefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, //
                                           16, 16, 22, 24, 27, 29, 34, 37, //
                                           19, 22, 26, 27, 29, 34, 34, 38, //
                                           22, 22, 26, 27, 29, 34, 37, 40, //
                                           22, 26, 27, 29, 32, 35, 40, 48, //
                                           26, 27, 29, 32, 35, 40, 48, 58, //
                                           26, 27, 29, 34, 38, 46, 56, 69, //
                                           27, 29, 35, 38, 46, 56, 69, 83};

// This table is indexed by a 5-bit quantiser_scale_code. Entry 0 is never used for a valid code.
const BYTE kNonLinearQuantiserScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                           24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The result is the linear scale (twice the code) or an entry of the non-linear table. For
// example, code 9 in linear mode gives 18.
int QuantiserScale(int quantiserScaleCode, bool nonLinear) noexcept
{
    // Masking keeps the index inside the 32-entry table whatever the caller passes. For example,
    // 40 becomes 8, which gives 16 in linear mode.
    const int code = quantiserScaleCode & 31;
    return nonLinear ? kNonLinearQuantiserScale[code] : 2 * code;
}

namespace {

// Lists a DCT table as VlcCode rows whose value is run * 256 + level. For example, run 2, level 1
// gives 513. Escape is always appended, and end of block only when it is given.
std::vector<VlcCode> DctCodes(const DctCoefficientCode* codes, const char* endOfBlock, bool firstCoefficient)
{
    std::vector<VlcCode> table;
    for (int i = 0; i < kDctCoefficientCodeCount; ++i) {
        const char* bits = codes[i].bits;
        // At the first coefficient of a block, the run 0, level 1 row takes
        // kDctFirstCoefficientBits in place of its usual bits. All the other rows stay the same.
        if (firstCoefficient && codes[i].run == 0 && codes[i].level == 1) {
            bits = kDctFirstCoefficientBits;
        }
        table.push_back({bits, codes[i].run * 256 + codes[i].level});
    }
    table.push_back({kDctEscapeBits, kDctEscape});
    // The first-coefficient tables are built with a null endOfBlock, so they hold no end-of-block
    // code.
    if (endOfBlock != nullptr) {
        table.push_back({endOfBlock, kDctEndOfBlock});
    }
    return table;
}

// The strings the rows point to are static literals, so they stay valid while CVlcTable is being
// constructed from them.
CVlcTable MakeDctTable(const DctCoefficientCode* codes, const char* endOfBlock, bool firstCoefficient)
{
    const std::vector<VlcCode> table = DctCodes(codes, endOfBlock, firstCoefficient);
    return CVlcTable(table.data(), static_cast<int>(table.size()));
}

// The coefficient codes each followed by their sign bit ('0' positive), with end of block and
// escape as they are.
CTwoLevelVlcTable MakeFastDctTable(const DctCoefficientCode* codes, const char* endOfBlock,
                                   bool firstCoefficient)
{
    // The bits and their values are kept in parallel vectors, which makes bits[i] belong to
    // values[i].
    std::vector<std::string> bits;
    std::vector<int> values;
    for (int i = 0; i < kDctCoefficientCodeCount; ++i) {
        const std::string code = firstCoefficient && codes[i].run == 0 && codes[i].level == 1
                                     ? kDctFirstCoefficientBits
                                     : codes[i].bits;
        // Each code becomes two code words, one per sign bit, so a single lookup yields the signed
        // value. The escape and end-of-block codes get no sign bit.
        bits.push_back(code + "0");
        values.push_back(SignedDctValue(codes[i].run, codes[i].level));
        bits.push_back(code + "1");
        values.push_back(SignedDctValue(codes[i].run, -codes[i].level));
    }
    bits.push_back(kDctEscapeBits);
    values.push_back(kDctEscape);
    if (endOfBlock != nullptr) {
        bits.push_back(endOfBlock);
        values.push_back(kDctEndOfBlock);
    }
    // The c_str pointers are taken only after bits has stopped growing. Earlier pushes could
    // reallocate and move the strings, which would leave earlier pointers dangling. The pointers
    // need to last only through the constructor call below.
    std::vector<VlcCode> table;
    for (size_t i = 0; i < bits.size(); ++i) {
        table.push_back({bits[i].c_str(), values[i]});
    }
    return CTwoLevelVlcTable(table.data(), static_cast<int>(table.size()));
}

} // namespace

// The counts passed here must equal the array sizes above. Table one has no first-coefficient
// variant, so only table zero gets one, and only that variant lacks end of block.
Mpeg2VlcTables::Mpeg2VlcTables()
    : mbAddressIncrement(kMbAddressIncrementCodes, 35), mbTypeI(kMbTypeICodes, 2), mbTypeP(kMbTypePCodes, 7),
      mbTypeB(kMbTypeBCodes, 11), codedBlockPattern(kCodedBlockPatternCodes, 64),
      motionCode(kMotionCodeCodes, kMotionCodeCodeCount), dmvector(kDmvectorCodes, 3),
      dcSizeLuminance(kDcSizeLuminanceCodes, 12), dcSizeChrominance(kDcSizeChrominanceCodes, 12),
      dctZeroFirst(MakeDctTable(kDctCoefficientTableZero, nullptr, true)),
      dctZero(MakeDctTable(kDctCoefficientTableZero, kDctEndOfBlockZeroBits, false)),
      dctOne(MakeDctTable(kDctCoefficientTableOne, kDctEndOfBlockOneBits, false)),
      fastDctZeroFirst(MakeFastDctTable(kDctCoefficientTableZero, nullptr, true)),
      fastDctZero(MakeFastDctTable(kDctCoefficientTableZero, kDctEndOfBlockZeroBits, false)),
      fastDctOne(MakeFastDctTable(kDctCoefficientTableOne, kDctEndOfBlockOneBits, false))
{
}

// Builds a two-level lookup. The first primaryBits bits of a peek index m_primary. A primary entry
// with a length holds a decoded code. An entry that instead holds a non-negative value gives the
// offset of a secondary block, which the next m_secondaryBits bits index.
CTwoLevelVlcTable::CTwoLevelVlcTable(const VlcCode* codes, int count)
{
    for (int i = 0; i < count; ++i) {
        m_maxLength = std::max(m_maxLength, static_cast<int>(std::strlen(codes[i].bits)));
    }
    // The longest code sets the lookup width, capped at 24 bits. Any longer code is skipped by the
    // length check below and cannot be decoded through this table.
    m_maxLength = std::min(m_maxLength, 24);
    const int primaryBits = std::min(m_maxLength, kPrimaryBits);
    m_secondaryBits = m_maxLength - primaryBits;
    // Every secondary block has 2^m_secondaryBits entries, and this mask selects the bits that
    // index within one.
    m_secondaryMask = (DWORD{1} << m_secondaryBits) - 1;
    m_primary.assign(size_t{1} << primaryBits, Entry{});
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(std::strlen(codes[i].bits));
        if (length == 0 || length > m_maxLength) {
            continue;
        }
        DWORD code = 0;
        for (int b = 0; b < length; ++b) {
            code = (code << 1) | (codes[i].bits[b] == '1' ? 1u : 0u);
        }
        const Entry entry{codes[i].value, length};
        if (length <= primaryBits) {
            // A short code fills every primary entry that shares its leading bits. For example, if
            // primaryBits were 8, the code "011" would fill entries 96 to 127.
            const size_t first = size_t{code} << (primaryBits - length);
            for (size_t k = 0; k < (size_t{1} << (primaryBits - length)); ++k) {
                m_primary[first + k] = entry;
            }
            continue;
        }
        // A longer code: its first primaryBits bits select the block, the rest index it.
        Entry& prefix = m_primary[code >> (length - primaryBits)];
        // The prefix entry is read before any secondary block is created, so a slot already
        // holding a decoded code is never turned into a block offset.
        if (prefix.length != 0) {
            continue; // a shorter code covers the prefix (no prefix-free set)
        }
        // The first long code under a given prefix creates that prefix's block. Later codes with
        // the same prefix reuse it through prefix.value.
        if (prefix.value < 0) {
            prefix.value = static_cast<int>(m_secondary.size());
            m_secondary.resize(m_secondary.size() + (size_t{1} << m_secondaryBits), Entry{});
        }
        const DWORD rest = code & ((DWORD{1} << (length - primaryBits)) - 1);
        // The remaining bits are left-aligned in the block, and the code fills 2^(m_maxLength -
        // length) entries there. For example, with m_maxLength 16 and primaryBits 9, a 12-bit
        // code's 3 remaining bits are shifted by 4 and fill 16 entries.
        const size_t first = static_cast<size_t>(prefix.value) + (size_t{rest} << (m_maxLength - length));
        for (size_t k = 0; k < (size_t{1} << (m_maxLength - length)); ++k) {
            m_secondary[first + k] = entry;
        }
    }
}

// Returns one shared Mpeg2VlcTables. Building it takes many allocations, so it is done once rather
// than for each picture.
const Mpeg2VlcTables& GetMpeg2VlcTables()
{
    // Construction runs on the first call. The language makes concurrent first callers wait for
    // that construction, and later calls return the same object.
    static const Mpeg2VlcTables tables;
    return tables;
}
