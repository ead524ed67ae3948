// CG711Codec: ITU-T G.711 log PCM (WAVE format tags 6 A-law and 7 mu-law), one byte per sample,
// decoded to and encoded from 16-bit linear PCM, one channel.
#pragma once

#include "decode/audio_codec.h"

#include <cstdint>

// One G.711 code to its 16-bit linear sample (the 13-bit A-law or 14-bit mu-law value scaled up).
int16_t G711ALawToLinear(BYTE code);
int16_t G711MuLawToLinear(BYTE code);
// One 16-bit linear sample to its G.711 code.
BYTE G711LinearToALaw(int16_t sample);
BYTE G711LinearToMuLaw(int16_t sample);

class CG711Codec : public CAudioCodec {
public:
    // Decodes one sample per source byte, mu-law for tag 7 and A-law otherwise, as many as fit in
    // capacity bytes; the output is PCM at the source rate, one channel.
    DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                  DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit) override;

    // Encodes 16-bit PCM (length bytes) into one byte per sample, mu-law for tag 7 and A-law
    // otherwise; at most capacity bytes. Returns the bytes written (length / 2 when they fit).
    static DWORD Encode(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity, WORD tag);
};
