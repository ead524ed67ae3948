// The block primitives of the JPEG frame decoder (ITU-T T.81):
// - the Huffman decoding structure built from BITS and HUFFVAL (Annex C, F.2.2.3);
// - the entropy decoder state and the sequential decoding of one 8 x 8 block of quantised
//   coefficients (F.2.2.1, F.2.2.2), which removes byte stuffing and stops at a marker;
// - dequantisation with the integer inverse DCT, level shift and saturation of one block (A.3.3).
//
// The inverse DCT is the accurate integer form of the Loeffler-Ligtenberg-Moschytz factorisation
// with 13-bit constants and two extra bits of precision between the column and the row pass, the
// form commonly called "islow"; its output wraps like the usual 10-bit range-limit table. The
// results are fixed by these choices and the same on every CPU.
#pragma once

#include "platform/win32/win_types.h"

#include <cstdint>

// The decoding structure of one Huffman table.
struct JpegHuffmanDecoding {
    static constexpr int kLookupBits = 10;
    // For the codes of up to kLookupBits bits, indexed by the next kLookupBits bits of the data:
    // (code length << 8) | symbol; 0 when the code is longer.
    uint16_t lookup[1 << kLookupBits];
    // maxcode[l]: the largest code of length l (-1 when there is none), l = 1..16.
    int32_t maxcode[17];
    // For codes of length l, the symbol index is code + valueOffset[l].
    int32_t valueOffset[17];
    BYTE values[256];
    // For AC tables: when the next kLookupBits bits hold a whole code of a nonzero coefficient and its
    // extra bits, (coefficient << 16) | (run << 8) | bits used; for the end-of-block code,
    // kJpegFastAcEndOfBlock | (kJpegFastAcEndRun << 8) | bits used (a run that passes any block's
    // end); else 0.
    int32_t fastAc[1 << kLookupBits];
};

inline constexpr int32_t kJpegFastAcEndOfBlock = 0x8000;
inline constexpr int32_t kJpegFastAcEndRun = 64;

// Builds the structure (T.81 Annex C). False when the counts are not a valid code: more than 256
// symbols, more symbols than valueCount, or more codes of a length than that length can hold (the
// Kraft inequality).
BOOL BuildJpegHuffmanDecoding(const BYTE counts[16], const BYTE* values, int valueCount,
                              JpegHuffmanDecoding* decoding) noexcept;

// The entropy decoder's bit buffer. Bits enter from the data with stuffed zero bytes removed; at a
// marker or at the end of the data the input stops and zero bits are fed instead, which a decode
// must not consume.
struct JpegEntropyState {
    uint64_t bits = 0; // the low `count` bits are unread, first bit highest
    int count = 0;     // unread bits
    int padded = 0;    // of the unread bits, how many were fed after the input stopped
    bool stopped = false;

    void Reset() noexcept { *this = JpegEntropyState(); }
};

// The next Huffman symbol from the state's bits (at least 16 must be unread); -1 for a code the
// table does not hold.
int DecodeJpegHuffmanSymbol(JpegEntropyState* state, const JpegHuffmanDecoding& table) noexcept;

// Decodes one block's 64 quantised coefficients into coefficients[] (raster order; the caller
// zeroes the array) from data[*position..size), updating *dcPredictor and *position. A marker met
// in the data is stored in *marker (its code byte; 0xFF when the data ends inside a run of 0xFF
// bytes) and stops the input. Returns the zigzag index of the last coded coefficient (0 when only
// the DC term is coded), or -1 when the data is not a valid block: an unknown code, a coefficient
// past the end of the block, or a block that needs bits beyond the end of the data or past a marker.
int DecodeJpegBlock(const BYTE* data, int size, int* position, JpegEntropyState* state, int16_t* dcPredictor,
                    const JpegHuffmanDecoding& dc, const JpegHuffmanDecoding& ac, int16_t coefficients[64],
                    int* marker) noexcept;

// Dequantises (quant in raster order), inverse-transforms, level-shifts and saturates one block to
// 8 rows of 8 samples at output, rows step bytes apart. lastIndex is DecodeJpegBlock's result; 0
// takes the DC-only shortcut, which gives the same samples as the full transform.
void JpegInverseDctIslow(const int16_t coefficients[64], const uint16_t quant[64], int lastIndex,
                         BYTE* output, int step) noexcept;

// The full transform of JpegInverseDctIslow (no shortcut) in plain C++, and held to the base vector
// instructions (JpegInverseDctIslow picks the widest form the processor runs, and skips the parts
// that zero quadrants of coefficients leave unchanged): every form gives exactly the same samples
// for every block, extreme coefficients included.
void JpegInverseDctIslowPlain(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                              int step) noexcept;
#if defined(__SSE2__)
void JpegInverseDctIslowSse2(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                             int step) noexcept;
// The form on 256-bit vectors: only for processors with AVX2.
void JpegInverseDctIslowAvx2(const int16_t coefficients[64], const uint16_t quant[64], BYTE* output,
                             int step) noexcept;
#endif

// The same transform without level shift and saturation: out[y * 8 + x] from dequantised
// coefficients in raster order (for accuracy measurements).
void JpegInverseDctIslowValues(const int32_t coefficients[64], int32_t out[64]) noexcept;
