// The 8 x 8 inverse discrete cosine transform of the MPEG video decoders, accurate to IEEE Std
// 1180-1990 (separable, 32-bit fixed point with 14-bit cosines, rows then columns), and the block
// writes that follow it.
#pragma once

#include "platform/win32/win_types.h"

// Transforms 64 coefficients (raster order, each within -2048..2047) in place into sample
// differences.
void InverseDct8x8(short block[64]) noexcept;
// The same in plain C++, without vector instructions; InverseDct8x8 gives exactly its results.
void InverseDct8x8Reference(short block[64]) noexcept;
// InverseDct8x8 held to the base vector instructions whatever the processor offers (InverseDct8x8
// picks the widest form the processor runs); the same results.
void InverseDct8x8Sse2(short block[64]) noexcept;

// Writes a transformed intra block: each value saturated to 0..255.
void PutBlock8x8(const short block[64], BYTE* destination, int stride) noexcept;

// Adds a transformed inter block to the prediction already in destination, saturating to 0..255.
void AddBlock8x8(const short block[64], BYTE* destination, int stride) noexcept;

// InverseDct8x8 followed by PutBlock8x8 or AddBlock8x8 in one step, with exactly their samples;
// the results go to destination directly, and block is left holding unspecified values.
void InverseDctPutBlock8x8(short block[64], BYTE* destination, int stride) noexcept;
void InverseDctAddBlock8x8(short block[64], BYTE* destination, int stride) noexcept;

// The transform of a block whose only nonzero coefficient is the DC term dc (-2048..2047) is one
// value everywhere: these write it (saturated) or add it to the prediction in destination, with
// exactly the samples InverseDct8x8 followed by PutBlock8x8 or AddBlock8x8 gives, without the
// coefficient block.
void PutDcBlock8x8(int dc, BYTE* destination, int stride) noexcept;
void AddDcBlock8x8(int dc, BYTE* destination, int stride) noexcept;
