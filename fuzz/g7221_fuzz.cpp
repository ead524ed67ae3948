// Feeds arbitrary bytes to the G.722.1 decoder through the audio decoder, as an audio reader hands
// recorded clips to it. The first two bytes choose the rate (8000 or 8001) and the destination's
// capacity; the rest is the clip, decoded in two calls so that the second continues the first's
// overlap, noise generator and concealment state. Every decode must stay inside the source and
// the exact-size destination, whatever the bytes; the decoded samples are encoded again to
// exercise the encoder and its partial-frame buffer as well.
#include "audio_decode_halves.h"
#include "decode/audio_decoder.h"
#include "decode/g7221_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // Byte 0, bit 0: 16 kbit/s (tag 8000) or 32 kbit/s (8001). Byte 0 high 4 bits and byte 1:
    // the capacity in bytes (up to 4095).
    const WORD tag = (data[0] & 1u) != 0 ? 8001 : 8000;
    const DWORD capacity = (static_cast<DWORD>(data[1]) << 4) | (data[0] >> 4);
    const size_t length = size - 2;

    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.nAvgBytesPerSec = tag == 8000 ? 2000 : 4000;
    format.nBlockAlign = tag == 8000 ? 40 : 80;

    const AudioDecodeHalves halves = DecodeInTwoHalves(data + 2, length, format, capacity, 640);
    const DWORD decoded = halves.decoded;
    BYTE* destination = halves.destination.get();
    const DWORD pcmLength = decoded + (data[0] & 0x0Eu) * 11u;
    auto pcm = std::make_unique<BYTE[]>(pcmLength > 0 ? pcmLength : 1);
    if (decoded > 0) {
        std::memcpy(pcm.get(), destination, decoded);
    }
    std::memset(pcm.get() + decoded, data[0], pcmLength - decoded);
    const DWORD frameBytes = tag == 8000 ? 40 : 80;
    const DWORD room = (pcmLength / 640 + 1) * frameBytes;
    auto coded = std::make_unique<BYTE[]>(room);
    CG7221Codec encoder(CG7221Codec::kEncodeMode);
    const DWORD written = encoder.Encode(pcm.get(), pcmLength, coded.get(), room, tag);
    if (written > room || written % frameBytes != 0) {
        __builtin_trap();
    }
    return 0;
}
