#include "decode/pcm_audio_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes of one sample frame (one whole sample of every channel). The channels and the sample size
// decide it: a block alignment that a damaged header gives otherwise (3 for one 16-bit channel)
// would cut samples apart. Only a header that names neither falls back to its block alignment, else
// one byte.
DWORD SampleFrameBytes(const WAVEFORMATEX& format)
{
    const DWORD bytes = static_cast<DWORD>(format.nChannels) * ((format.wBitsPerSample + 7u) / 8u);
    if (bytes != 0) {
        return bytes;
    }
    return std::max<DWORD>(format.nBlockAlign, 1);
}

} // namespace

DWORD CPcmAudioCodec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                              BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    (void)limit;
    if (sourceFormat == nullptr) {
        return 0;
    }
    // Only whole sample frames: a trailing part of a frame would shift every sample after it when
    // the output is joined to the next clip's. The output format tells the frame as it is.
    const DWORD frame = SampleFrameBytes(*sourceFormat);
    if (outputFormat != nullptr) {
        *outputFormat = *sourceFormat;
        outputFormat->nBlockAlign = static_cast<WORD>(std::min<DWORD>(frame, 0xFFFF));
        outputFormat->nAvgBytesPerSec = sourceFormat->nSamplesPerSec * outputFormat->nBlockAlign;
    }
    if (source == nullptr || destination == nullptr) {
        return 0;
    }
    DWORD length = std::min(sourceLength, capacity);
    length -= length % frame;
    if (length > 0) {
        std::memmove(destination, source, length);
    }
    return length;
}
