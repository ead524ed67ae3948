// Recorded clips of Microsoft ADPCM, GSM 6.10 and linear PCM through their decoders, as the audio
// decoder hands them over. Byte 0 chooses the format (low 3 bits) and with byte 1 the destination's
// capacity; the rest is the clip, converted in two calls into an exact-size destination, so that
// every access beyond the clip or the destination is caught and a count beyond the room traps.
#include "decode/acm_audio_codec.h"
#include "decode/pcm_audio_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr WORD kAdpcm = 2;
constexpr WORD kGsm610 = 49;

struct Choice {
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD bits;
};

// The compression manager formats a recorder writes; one codec each, set up once (a codec closes
// its driver and waits for it to settle whenever the format changes).
constexpr std::array<Choice, 6> kChoices = {{
    {kAdpcm, 1, 8000, 4},
    {kAdpcm, 2, 8000, 4},
    {kAdpcm, 1, 22050, 4},
    {kGsm610, 1, 8000, 0},
    {kGsm610, 1, 16000, 0},
    {kAdpcm, 1, 12345, 4}, // a rate no driver lists: refused
}};

WAVEFORMATEX MakeFormat(const Choice& choice)
{
    WAVEFORMATEX format{};
    format.wFormatTag = choice.tag;
    format.nChannels = choice.channels;
    format.nSamplesPerSec = choice.rate;
    format.wBitsPerSample = choice.bits;
    format.nBlockAlign = choice.tag == kGsm610 ? 65 : 512;
    format.nAvgBytesPerSec = choice.rate / 2;
    return format;
}

// Converts the clip in two calls; traps when a call reports more than its room.
void ConvertInTwoHalves(CAudioCodec& codec, const uint8_t* clip, size_t length, const WAVEFORMATEX& format,
                        DWORD capacity)
{
    auto source = std::make_unique<BYTE[]>(length > 0 ? length : 1);
    if (length > 0) {
        std::memcpy(source.get(), clip, length);
    }
    auto destination = std::make_unique<BYTE[]>(capacity > 0 ? capacity : 1);
    WAVEFORMATEX output{};
    const DWORD firstLength = static_cast<DWORD>(length / 2);
    const DWORD first =
        codec.Convert(source.get(), firstLength, &format, destination.get(), capacity, &output, 0);
    if (first > capacity) {
        __builtin_trap();
    }
    const DWORD second = codec.Convert(source.get() + firstLength, static_cast<DWORD>(length) - firstLength,
                                       &format, destination.get() + first, capacity - first, &output, 0);
    if (second > capacity - first) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Clips of a few seconds; bounds the work of one input.
    if (size < 2 || size > 128 * 1024) {
        return 0;
    }
    const unsigned selector = data[0] & 7u;
    const uint8_t* clip = data + 2;
    const size_t length = size - 2;
    if (selector < kChoices.size()) {
        static std::array<std::unique_ptr<CAcmAudioCodec>, kChoices.size()> codecs;
        std::unique_ptr<CAcmAudioCodec>& codec = codecs[selector];
        if (codec == nullptr) {
            codec = std::make_unique<CAcmAudioCodec>();
        }
        // Bits 3 to 7 of byte 0 and byte 1: up to 8191 bytes of room.
        const DWORD capacity = (static_cast<DWORD>(data[1]) << 5) | (data[0] >> 3);
        ConvertInTwoHalves(*codec, clip, length, MakeFormat(kChoices[selector]), capacity);
        return 0;
    }
    // Linear PCM: byte 1 gives channels, sample size and block alignment (0: from the other two).
    static const WORD kBits[] = {8, 16, 0, 24};
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(1 + (data[1] & 1));
    format.wBitsPerSample = kBits[(data[1] >> 1) & 3];
    format.nBlockAlign = static_cast<WORD>(data[1] >> 3);
    format.nSamplesPerSec = 8000;
    CPcmAudioCodec codec;
    ConvertInTwoHalves(codec, clip, length, format, selector == 6 ? 4096 : static_cast<DWORD>(length / 3));
    return 0;
}
