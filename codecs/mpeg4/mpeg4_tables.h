// Constant tables of the MPEG-4 Part 2 decoder (ISO/IEC 14496-2 Annex B and clause 7.4; the short
// header's tables are those of ITU-T H.263), and the VLC tables built from them.
#pragma once

#include "codecs/mpeg/motion_codes.h"
#include "codecs/mpeg/scan_tables.h"
#include "codecs/mpeg/vlc_table.h"
#include "platform/win32/win_types.h"

// One entry of a transform-coefficient table: the code word without its sign bit.
struct TcoefCode {
    int last;
    int run;
    int level;
    const char* bits;
};

inline constexpr int kTcoefCodeCount = 102;
extern const TcoefCode kIntraTcoefCodes[kTcoefCodeCount]; // Table B-16
extern const TcoefCode kInterTcoefCodes[kTcoefCodeCount]; // Table B-17 (H.263 Table 16)
inline constexpr const char* kTcoefEscapeBits = "0000011";

// The code tables in engine form; values as documented per table.
extern const VlcCode kIntraMcbpcCodes[9];  // value = mb_type (3, 4) * 4 + cbpc; stuffing 255
extern const VlcCode kInterMcbpcCodes[21]; // value = mb_type (0..4) * 4 + cbpc; stuffing 255
extern const VlcCode kCbpyCodes[16];       // value = cbpy of an intra macroblock
extern const VlcCode kDcSizeLumaCodes[13]; // value = dct_dc_size_luminance
extern const VlcCode kDcSizeChromaCodes[13];
extern const VlcCode kBMbTypeCodes[4]; // value: 0 direct, 1 interpolated, 2 backward, 3 forward
extern const VlcCode kDbquantCodes[3]; // value = dbquant change

// value = motion_code -32..32 (sign bit included)
inline constexpr const VlcCode (&kMotionCodes)[kMpegMotionCodeCount] =
    kMpegMotionCodes; // codecs/mpeg/motion_codes.h

inline constexpr int kMcbpcStuffing = 255;

// Scans (position in the block, raster order, of the n-th coefficient).
inline constexpr const BYTE (&kZigzagScan)[64] = kMpegZigzagScan; // codecs/mpeg/scan_tables.h
extern const BYTE kAlternateHorizontalScan[64];
inline constexpr const BYTE (&kAlternateVerticalScan)[64] = kMpegAlternateScan; // codecs/mpeg/scan_tables.h

// The default quantisation matrices of quant_type 1, raster order.
extern const BYTE kDefaultIntraMatrix[64];
extern const BYTE kDefaultInterMatrix[64];

// The DC scaler for a quantiser 1..31 (Table 7-1).
int LumaDcScaler(int quantiser) noexcept;
int ChromaDcScaler(int quantiser) noexcept;

// A decoded coefficient event: code index into a TcoefCode table, or the escape.
inline constexpr int kTcoefEscape = 200;
inline constexpr int kTcoefSignedEscape = 1000;

// The engine tables and the escape-mode limits, built once on first use.
struct Mpeg4VlcTables {
    Mpeg4VlcTables();
    CVlcTable intraMcbpc;
    CVlcTable interMcbpc;
    CVlcTable cbpy;
    CVlcTable dcSizeLuma;
    CVlcTable dcSizeChroma;
    CVlcTable motion;
    CVlcTable bMbType;
    CVlcTable dbquant;
    CVlcTable intraTcoef; // value = index into kIntraTcoefCodes or kTcoefEscape
    CVlcTable interTcoef;
    // The same with the sign bit: value = index * 2 + sign, or kTcoefSignedEscape.
    CTwoLevelVlcTable intraTcoefSigned;
    CTwoLevelVlcTable interTcoefSigned;
    // LMAX and RMAX of the escape modes 1 and 2 (7.4.1.3): [table][last][run or level].
    BYTE maxLevel[2][2][64];
    BYTE maxRun[2][2][64];
};
const Mpeg4VlcTables& GetMpeg4VlcTables();
