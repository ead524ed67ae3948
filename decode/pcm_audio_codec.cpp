#include "decode/pcm_audio_codec.h"

#include <algorithm>
#include <cstring>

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
    DWORD length = sourceLength;
    if (length > capacity) {
        // Stop at the last whole sample frame that fits.
        const DWORD frame = std::max<DWORD>(sourceFormat->nBlockAlign, 1);
        length = capacity - capacity % frame;
    }
    if (length > 0) {
        std::memmove(destination, source, length);
    }
    return length;
}
