/*
 * Test helpers for sound buffers: they copy a buffer's contents through a lock, make a fixed
 * non-zero byte pattern, and fill in a PCM format.
 */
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

std::vector<BYTE> NonZeroBytes(size_t length, size_t seed, size_t step, size_t seedStep)
{
    std::vector<BYTE> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The modulo gives 0 to 250, so each byte is 1 to 251. For example, with i 3, step 1, seed
        // 2 and seedStep 1 the byte is 6.
        bytes[i] = static_cast<BYTE>(1 + (i * step + seed * seedStep) % 251);
    }
    return bytes;
}

WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    // For example, 2 channels of 16 bits give a 4-byte block, so 44100 Hz comes to 176400 bytes a
    // second.
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = bits;
    return format;
}

} // namespace reelo::test
