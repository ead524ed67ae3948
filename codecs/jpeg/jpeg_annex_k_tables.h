// The typical Huffman tables of ITU-T T.81 Annex K.3 and the zigzag scan order of T.81 Figure A.6.
//
// A frame that carries no DHT segment is decoded with these tables (K.3 luminance DC, K.4
// chrominance DC, K.5 luminance AC, K.6 chrominance AC), each given as its BITS list (the number of
// codes of every length 1..16) and its HUFFVAL list (the symbols in order of increasing code).
#pragma once

#include "platform/win32/win_types.h"

struct JpegTypicalHuffmanTable {
    BYTE counts[16];
    const BYTE* values;
    int valueCount;
};

extern const JpegTypicalHuffmanTable kJpegTableK3; // DC, luminance
extern const JpegTypicalHuffmanTable kJpegTableK4; // DC, chrominance
extern const JpegTypicalHuffmanTable kJpegTableK5; // AC, luminance
extern const JpegTypicalHuffmanTable kJpegTableK6; // AC, chrominance

// kJpegZigzagToNatural[k]: the raster index (row * 8 + column) of the k-th coefficient in zigzag order.
extern const BYTE kJpegZigzagToNatural[64];
