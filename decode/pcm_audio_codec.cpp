#include "decode/pcm_audio_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes of one sample frame (one sample of every channel): the block alignment, else what the
// channels and sample size give, else one byte.
DWORD SampleFrameBytes(const WAVEFORMATEX& format)
{
    if (format.nBlockAlign != 0) {
        return format.nBlockAlign;
    }
    const DWORD bytes = static_cast<DWORD>(format.nChannels) * ((format.wBitsPerSample + 7u) / 8u);
    return std::max<DWORD>(bytes, 1);
}

} // namespace

DWORD CPcmAudioCodec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                              BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    (void)limit;
    if (sourceFormat == nullptr) {
        return 0;
    }
    if (outputFormat != nullptr) {
        *outputFormat = *sourceFormat;
    }
    if (source == nullptr || destination == nullptr) {
        return 0;
    }
    // Only whole sample frames: a trailing part of a frame would shift every sample after it when
    // the output is joined to the next clip's.
    const DWORD frame = SampleFrameBytes(*sourceFormat);
    DWORD length = std::min(sourceLength, capacity);
    length -= length % frame;
    if (length > 0) {
        std::memmove(destination, source, length);
    }
    return length;
}
