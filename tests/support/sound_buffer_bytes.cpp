#include "tests/support/sound_buffer_bytes.h"

namespace reelo::test {

std::vector<BYTE> SoundBufferBytes(LPDIRECTSOUNDBUFFER buffer)
{
    LPVOID part = nullptr;
    DWORD bytes = 0;
    if (buffer == nullptr ||
        buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER) != DS_OK) {
        return {};
    }
    std::vector<BYTE> copy(static_cast<BYTE*>(part), static_cast<BYTE*>(part) + bytes);
    buffer->Unlock(part, bytes, nullptr, 0);
    return copy;
}

} // namespace reelo::test
