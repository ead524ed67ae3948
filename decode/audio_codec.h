// CAudioCodec: the base of the audio codec classes that turn recorded audio of one WAVE format tag
// into 16-bit PCM (CAudioDecoder picks the codec by tag).
//
// Every conversion is bounded by the destination's capacity: a codec never writes more than
// capacity bytes, and stops at the last whole unit (sample, group, frame) that fits.
#pragma once

#include "decode/audio_format.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

class CAudioCodec {
public:
    CAudioCodec() = default;
    CAudioCodec(const CAudioCodec&) = delete;
    CAudioCodec& operator=(const CAudioCodec&) = delete;
    virtual ~CAudioCodec() = default;

    // Converts sourceLength bytes of source, in sourceFormat, into 16-bit PCM at destination (at most
    // capacity bytes) and fills *outputFormat (when not null) with the PCM format produced. limit
    // matters only to the MPEG audio codec (how far its packet scan may run). Returns the bytes
    // written; the base converts nothing and returns 0.
    virtual DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                          BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
    {
        (void)source;
        (void)sourceLength;
        (void)sourceFormat;
        (void)destination;
        (void)capacity;
        (void)outputFormat;
        (void)limit;
        return 0;
    }
};
