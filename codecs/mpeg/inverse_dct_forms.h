// The inverse DCT's fixed-point cosines and its vector forms, shared by inverse_dct.cpp (the plain
// and base vector forms, and the choice among them) and inverse_dct_avx2.cpp.
#pragma once

#include "platform/win32/win_types.h"

// cos(k * pi / 16) * sqrt(2) * 2^14, rounded; the cos(pi / 4) term one below 2^14, which keeps the
// results of the common integer decoders (and their rounding of flat blocks) within reach.
constexpr int kIdctW1 = 22725;
constexpr int kIdctW2 = 21407;
constexpr int kIdctW3 = 19266;
constexpr int kIdctW4 = 16383;
constexpr int kIdctW5 = 12873;
constexpr int kIdctW6 = 8867;
constexpr int kIdctW7 = 4520;

#if defined(__SSE2__)
// The vector forms: 128-bit (SSE2) and 256-bit (for processors with AVX2 only). Each gives exactly
// the plain form's results (InverseDct8x8Reference, then PutBlock8x8 or AddBlock8x8), or returns
// false, with block and destination untouched, when a row result reaches 2^14 in magnitude (the
// plain form's wider path). Put and Add leave block as it was.
bool InverseDctSse2ToBlock(short block[64]) noexcept;
bool InverseDctSse2Put(short block[64], BYTE* destination, int stride) noexcept;
bool InverseDctSse2Add(short block[64], BYTE* destination, int stride) noexcept;
#endif

#if defined(__x86_64__) || defined(__i386__)
bool InverseDctAvx2ToBlock(short block[64]) noexcept;
bool InverseDctAvx2Put(short block[64], BYTE* destination, int stride) noexcept;
bool InverseDctAvx2Add(short block[64], BYTE* destination, int stride) noexcept;
#endif
