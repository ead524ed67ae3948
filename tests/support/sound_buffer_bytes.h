// What a sound buffer holds, read through a lock of the whole buffer; the formats tests make
// buffers in.
#pragma once

#include "platform/dsound/dsound.h"
#include "platform/win32/win_types.h"

#include <vector>

namespace reelo::test {

// A copy of every byte of the buffer; empty without a buffer or when the lock fails.
std::vector<BYTE> SoundBufferBytes(LPDIRECTSOUNDBUFFER buffer);

// Bytes that are never 0, so that sound written into a buffer is told from silence:
// 1 + (i * step + seed * seedStep) % 251 at position i.
std::vector<BYTE> NonZeroBytes(size_t length, size_t seed, size_t step = 1, size_t seedStep = 1);

// The PCM format of the rate, channel count and sample size.
WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits);

} // namespace reelo::test
