// The 8 x 8 inverse discrete cosine transform of the MPEG video decoders, accurate to IEEE Std
// 1180-1990 (separable, 32-bit fixed point with 14-bit cosines, rows then columns), and the block
// writes that follow it.
#pragma once

#include "platform/win32/win_types.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Transforms 64 coefficients (raster order, each within -2048..2047) in place into sample
// differences.
void InverseDct8x8(short block[64]) noexcept;
// The same in plain C++, without vector instructions; InverseDct8x8 gives exactly its results.
void InverseDct8x8Reference(short block[64]) noexcept;
// InverseDct8x8 held to the base vector instructions whatever the processor offers (InverseDct8x8
// picks the widest form the processor runs); the same results.
void InverseDct8x8Sse2(short block[64]) noexcept;

// Sets the 64 coefficients to zero with whole-vector stores (a plain clear of 128 bytes becomes a
// string instruction whose start-up costs more than the stores).
inline void ClearBlock8x8(short block[64]) noexcept
{
#if defined(__SSE2__)
    // Eight stores written out: a loop of them is turned back into the string instruction.
    const __m128i zero = _mm_setzero_si128();
    __m128i* v = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(v, zero);
    _mm_storeu_si128(v + 1, zero);
    _mm_storeu_si128(v + 2, zero);
    _mm_storeu_si128(v + 3, zero);
    _mm_storeu_si128(v + 4, zero);
    _mm_storeu_si128(v + 5, zero);
    _mm_storeu_si128(v + 6, zero);
    _mm_storeu_si128(v + 7, zero);
#else
    std::fill(block, block + 64, short{0});
#endif
}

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
