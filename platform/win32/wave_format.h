// The WAVE format block (WAVEFORMATEX) and the format tags the program meets.
#pragma once

#include "platform/win32/win_types.h"

#pragma pack(push, 1)
// 18 bytes, as stored in files and exchanged with codecs; cbSize extra bytes may follow in a
// larger block.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_ADPCM 2
#define WAVE_FORMAT_ALAW 6
#define WAVE_FORMAT_MULAW 7
#define WAVE_FORMAT_GSM610 49
#define WAVE_FORMAT_MPEG 80
#define WAVE_FORMAT_MSAUDIO2 353
