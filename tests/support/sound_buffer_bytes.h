// What a sound buffer holds, read through a lock of the whole buffer.
#pragma once

#include "platform/dsound/dsound.h"
#include "platform/win32/win_types.h"

#include <vector>

namespace reelo::test {

// A copy of every byte of the buffer; empty without a buffer or when the lock fails.
std::vector<BYTE> SoundBufferBytes(LPDIRECTSOUNDBUFFER buffer);

} // namespace reelo::test
