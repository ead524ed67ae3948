// Constant tables of the MPEG-1/2 video decoder (ITU-T H.262 | ISO/IEC 13818-2 Annex B, clauses
// 6.3.11 and 7.3 to 7.4; MPEG-1 uses the same codes), and the VLC tables built from them.
#pragma once

#include "codecs/mpeg/motion_codes.h"
#include "codecs/mpeg/scan_tables.h"
#include "codecs/mpeg/vlc_table.h"
#include "platform/win32/win_types.h"

#include <vector>

// macroblock_type flags (Tables B-2 to B-4).
inline constexpr int kMbIntra = 1;
inline constexpr int kMbPattern = 2;
inline constexpr int kMbMotionBackward = 4;
inline constexpr int kMbMotionForward = 8;
inline constexpr int kMbQuant = 16;

// Table B-1: value = macroblock_address_increment 1..33, or the escape (adds 33) and the MPEG-1
// stuffing code.
inline constexpr int kMbAddressEscape = 100;
inline constexpr int kMbAddressStuffing = 101;
extern const VlcCode kMbAddressIncrementCodes[35];

extern const VlcCode kMbTypeICodes[2];  // Table B-2, value = flags
extern const VlcCode kMbTypePCodes[7];  // Table B-3
extern const VlcCode kMbTypeBCodes[11]; // Table B-4

// Table B-9: value = coded_block_pattern_420 0..63 (0 is an MPEG-2 code only).
extern const VlcCode kCodedBlockPatternCodes[64];

// Table B-10 with the sign bit: value = motion_code -16..16.
inline constexpr const VlcCode* kMotionCodeCodes = kMpegMotionCodes; // codecs/mpeg/motion_codes.h
inline constexpr int kMotionCodeCodeCount = kMpeg2MotionCodeCount;

// Table B-11: value = dmvector -1..1.
extern const VlcCode kDmvectorCodes[3];

// Tables B-12 and B-13: value = dct_dc_size 0..11.
extern const VlcCode kDcSizeLuminanceCodes[12];
extern const VlcCode kDcSizeChrominanceCodes[12];

// Tables B-14 and B-15: one run/level pair per code word, the sign bit not included. In table
// zero the pair 0/1 has the code '1' as the first coefficient of a non-intra block and '11'
// elsewhere (where '10' is the end of block).
struct DctCoefficientCode {
    int run;
    int level;
    const char* bits;
};
inline constexpr int kDctCoefficientCodeCount = 111;
extern const DctCoefficientCode kDctCoefficientTableZero[kDctCoefficientCodeCount];
extern const DctCoefficientCode kDctCoefficientTableOne[kDctCoefficientCodeCount];
inline constexpr const char* kDctEscapeBits = "000001";
inline constexpr const char* kDctEndOfBlockZeroBits = "10";
inline constexpr const char* kDctEndOfBlockOneBits = "0110";
inline constexpr const char* kDctFirstCoefficientBits = "1"; // 0/1, first non-intra coefficient

// Values of the coefficient VLC tables: run * 256 + level, or these.
inline constexpr int kDctEndOfBlock = -1;
inline constexpr int kDctEscape = -2;
constexpr int DctRun(int value) noexcept
{
    return value >> 8;
}
constexpr int DctLevel(int value) noexcept
{
    return value & 0xFF;
}

// Values of the coefficient tables that read the sign bit along: run * 256 + level + 128, level
// signed (always positive, apart from kDctEndOfBlock and kDctEscape).
constexpr int SignedDctValue(int run, int level) noexcept
{
    return run * 256 + level + 128;
}
constexpr int SignedDctRun(int value) noexcept
{
    return value >> 8;
}
constexpr int SignedDctLevel(int value) noexcept
{
    return (value & 0xFF) - 128;
}

// Scans (position in the block, raster order, of the n-th coefficient): zigzag and alternate
// (7.3.1).
inline constexpr const BYTE (&kMpeg2ZigzagScan)[64] = kMpegZigzagScan;       // codecs/mpeg/scan_tables.h
inline constexpr const BYTE (&kMpeg2AlternateScan)[64] = kMpegAlternateScan; // codecs/mpeg/scan_tables.h

// The default intra matrix (raster order); the default non-intra matrix is 16 everywhere (6.3.11).
extern const BYTE kMpeg2DefaultIntraMatrix[64];
inline constexpr int kMpeg2DefaultNonIntraWeight = 16;

// quantiser_scale for quantiser_scale_code 1..31 (Table 7-6): linear (q_scale_type 0) is
// 2 * code; the non-linear table is below (entry 0 unused).
extern const BYTE kNonLinearQuantiserScale[32];
int QuantiserScale(int quantiserScaleCode, bool nonLinear) noexcept;

// The engine tables, built once on first use.
struct Mpeg2VlcTables {
    Mpeg2VlcTables();
    CVlcTable mbAddressIncrement;
    CVlcTable mbTypeI;
    CVlcTable mbTypeP;
    CVlcTable mbTypeB;
    CVlcTable codedBlockPattern;
    CVlcTable motionCode;
    CVlcTable dmvector;
    CVlcTable dcSizeLuminance;
    CVlcTable dcSizeChrominance;
    CVlcTable dctZeroFirst; // first coefficient of a non-intra block: '1' is 0/1, no end of block
    CVlcTable dctZero;      // every other coefficient of table zero
    CVlcTable dctOne;       // intra blocks with intra_vlc_format 1
    // The same three coefficient tables in two levels with the sign bit read along (the ones the
    // picture decoder uses): values as SignedDctValue, end of block and escape as above.
    CTwoLevelVlcTable fastDctZeroFirst;
    CTwoLevelVlcTable fastDctZero;
    CTwoLevelVlcTable fastDctOne;
};
const Mpeg2VlcTables& GetMpeg2VlcTables();
