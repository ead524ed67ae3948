// CPcmAudioCodec: linear PCM (WAVE format tag 1), passed through unchanged.
#pragma once

#include "decode/audio_codec.h"

class CPcmAudioCodec : public CAudioCodec {
public:
    // Copies the source's whole sample frames (one whole sample of every channel each, whatever
    // block alignment the format claims), as many as fit in capacity; a trailing part of a frame is
    // left out. The output format is the source format with the block alignment and byte rate of
    // those frames.
    DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                  DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit) override;
};
