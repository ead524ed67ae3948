// The decode step the audio fuzz targets share: a clip decoded by a fresh CAudioDecoder in two
// calls, so that the second continues the first's codec state, each from an exact-size copy into
// an exact-size destination, so that any access beyond either buffer is caught.
#pragma once

#include "decode/audio_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

struct AudioDecodeHalves {
    std::unique_ptr<BYTE[]> destination; // capacity bytes (at least 1)
    DWORD decoded = 0;                   // bytes of both calls together
};

// Decodes the length bytes of clip in the format: the first half, then the rest behind the first
// call's output. Traps when a call reports more bytes than its room, or (pcmMultiple nonzero) a
// length that is no multiple of pcmMultiple.
inline AudioDecodeHalves DecodeInTwoHalves(const uint8_t* clip, size_t length, const WAVEFORMATEX& format,
                                           DWORD capacity, DWORD pcmMultiple)
{
    auto source = std::make_unique<BYTE[]>(length > 0 ? length : 1);
    if (length > 0) {
        std::memcpy(source.get(), clip, length);
    }
    AudioDecodeHalves result;
    result.destination = std::make_unique<BYTE[]>(capacity > 0 ? capacity : 1);
    CAudioDecoder decoder;
    const DWORD firstLength = static_cast<DWORD>(length / 2);
    WAVEFORMATEX output{};
    const DWORD first =
        decoder.Decode(source.get(), firstLength, &format, result.destination.get(), capacity, &output, 0);
    if (first > capacity || (pcmMultiple != 0 && first % pcmMultiple != 0)) {
        __builtin_trap();
    }
    const DWORD second =
        decoder.Decode(source.get() + firstLength, static_cast<DWORD>(length) - firstLength, &format,
                       result.destination.get() + first, capacity - first, &output, 0);
    if (second > capacity - first || (pcmMultiple != 0 && second % pcmMultiple != 0)) {
        __builtin_trap();
    }
    result.decoded = first + second;
    return result;
}
