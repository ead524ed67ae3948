// Feeds arbitrary bytes to the G.726 and G.711 decoders through the audio decoder, as an audio
// reader hands recorded clips to it. The first two bytes choose the coding and the destination's
// capacity; the rest is the clip, decoded in two calls so that the second continues the first's
// history. Every decode must stay inside the source and the exact-size destination, whatever the
// bytes; the decoded samples are encoded again to exercise the encoder's state as well.
#include "audio_decode_halves.h"
#include "decode/audio_decoder.h"
#include "decode/g711_codec.h"
#include "decode/g726_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // Byte 0, low 3 bits: 16, 24, 32 or 40 kbit/s G.726, two rates without a group size, A-law,
    // mu-law. Byte 0 high 4 bits and byte 1: the capacity in bytes (up to 4095).
    static const DWORD kBitRates[] = {16000, 24000, 32000, 40000, 0, 33333};
    const unsigned selector = data[0] & 7u;
    const DWORD capacity = (static_cast<DWORD>(data[1]) << 4) | (data[0] >> 4);
    const size_t length = size - 2;

    WAVEFORMATEX format{};
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    if (selector < 6) {
        format.wFormatTag = 100;
        format.nAvgBytesPerSec = kBitRates[selector];
    } else {
        format.wFormatTag = selector == 6 ? WAVE_FORMAT_ALAW : WAVE_FORMAT_MULAW;
        format.nAvgBytesPerSec = 8000;
    }

    const AudioDecodeHalves halves = DecodeInTwoHalves(data + 2, length, format, capacity, 0);
    const DWORD decoded = halves.decoded;
    BYTE* destination = halves.destination.get();
    if (decoded > 0) {
        auto codes = std::make_unique<BYTE[]>(decoded / 2 + 1);
        if (format.wFormatTag == 100) {
            CG726Codec encoder;
            (void)encoder.Encode(destination, decoded, &format, codes.get(), decoded / 2);
        } else {
            (void)CG711Codec::Encode(destination, decoded, codes.get(), decoded / 2, format.wFormatTag);
        }
    }
    return 0;
}
