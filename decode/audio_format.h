// WAVE format helpers: the WAVE format tags of the recorders' audio codec numbers, the format
// blocks of every coding the program handles, millisecond and byte conversions, the size of the
// WAV header the recorders write before clip data, and a few sample helpers.
#pragma once

#include "core/date_time_ms.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

#define WAVE_FORMAT_G726 100
#define WAVE_FORMAT_G7221_16K 8000
#define WAVE_FORMAT_G7221_32K 8001

// The WAVE format tag of a clip entry's codec number: 1 -> 2 (Microsoft ADPCM), 2 -> 49 (GSM 6.10),
// 3 -> 80 (MPEG audio), 4 -> 8001 (G.722.1 at 32 kbit/s), 5 -> 8000 (G.722.1 at 16 kbit/s), any
// other -> 1 (PCM).
WORD FormatTagFromAudioCodec(int codec);

// milliseconds x average bytes per second / 1000, computed without overflow; a result beyond 32
// bits is 0xFFFFFFFF. 0 for a null format.
DWORD MillisecondsToBytes(DWORD milliseconds, const WAVEFORMATEX* format);

// bits per sample x channels x rate / 8 (saturating like MillisecondsToBytes); 0 for null.
DWORD GetPcmBytesPerSecond(const WAVEFORMATEX* format);

// Fills format as PCM: tag 1, the channels and rate, block alignment channels x bits / 8, average
// bytes per second rate x block alignment, the bits, extra size 0. Returns the block alignment.
WORD InitPcmFormat(WAVEFORMATEX* format, DWORD samplesPerSecond, WORD channels, WORD bitsPerSample = 16);

// The start of a mono codec's conversion: with a source format, outputFormat (when given) becomes
// 16-bit mono PCM at the source's rate. True when the source format, the source and the destination
// are all there.
bool StartMonoPcmConversion(const BYTE* source, const WAVEFORMATEX* sourceFormat, const BYTE* destination,
                            WAVEFORMATEX* outputFormat);

// The extra bytes of a tag's format block behind its 18 bytes: 32 for tag 2, 2 for tag 49, none for
// the others.
WORD GetFormatExtraSize(WORD tag);

// Fills format for tag at the rate and channels:
//   1, 80     PCM-like: 16 bits, block alignment 2 x channels, average bytes rate x alignment
//   2         Microsoft ADPCM: 4 bits, blocks of 512 bytes, average 2 x rate; 32 extra bytes
//             (1012 samples per block and the 7 standard coefficient pairs)
//   6, 7      G.711: 8 bits, alignment 1, average = rate
//   49        GSM 6.10: 0 bits, 65-byte blocks, average 2 x rate; 2 extra bytes (320 samples)
//   100       G.726: 8 bits, alignment 1, average = bitRate (the bit rate in bits per second)
//   8000      G.722.1 at 16 kbit/s: 1 bit, 40-byte frames, average rate / 8
//   8001      G.722.1 at 32 kbit/s: 2 bits, 80-byte frames, average rate / 4
// The block stays as it is when it already holds the tag, rate and channels and bitRate is 0 or
// equal to its average bytes per second, and for any tag outside the table.
// formatSize is the size of the block: the extra bytes are written (and counted in cbSize) only
// when it has room for them; a plain 18-byte block gets cbSize 0.
void InitFormatForTag(WAVEFORMATEX* format, WORD tag, DWORD samplesPerSecond, WORD channels, DWORD bitRate,
                      DWORD formatSize = sizeof(WAVEFORMATEX));

// Bytes before the data of a WAV file written for the tag: 90 for tag 2, 60 for tag 49, else 44.
DWORD GetWavHeaderSize(WORD tag);

// The loudness of byteLength bytes of 16-bit samples: their root mean square in sixteenths of full
// scale (0 to 16), so that 6.25 times it is a percentage. 0 for no samples.
double ComputeLevel(const short* samples, DWORD byteLength);

// Milliseconds of byteCount bytes of 16-bit PCM: bytes x 1000 / rate / 2 / channels, rounded to
// nearest. 0 when the rate or channels are 0.
DWORD BytesToMilliseconds(DWORD byteCount, DWORD samplesPerSecond, WORD channels);

// Bytes of 16-bit PCM in milliseconds: milliseconds x rate x channels / 500, at most 0x7FFFFFFF.
DWORD MillisecondsToPcmBytes(DWORD milliseconds, DWORD samplesPerSecond, WORD channels);

// Nearest-sample rate change of 16-bit mono samples: the output is inputBytes x newRate / oldRate
// bytes lowered to an even count (and to outputCapacity), output sample i being input sample
// i x oldRate / newRate. Returns the bytes written; 0 when a rate is 0.
DWORD ResamplePcm16(const short* input, DWORD inputBytes, DWORD oldRate, DWORD newRate, short* output,
                    DWORD outputCapacity);

// Moves time to the previous multiple of 40 ms (with next, to the next one); a time on a multiple
// stays.
void RoundTimeTo40Ms(CDateTimeMs& time, bool next = false);

// The largest magnitude among byteLength / 2 16-bit samples (32768 for -32768).
DWORD GetPcm16Peak(const short* samples, DWORD byteLength);

// Scales byteLength / 2 samples so that a sample of magnitude peak becomes full scale (32767),
// saturating. Nothing happens for a peak of 0.
void ScalePcm16ToPeak(short* samples, DWORD byteLength, DWORD peak);

// The gain of a volume step 0..15 in sixteenths: step + 1 (16 sixteenths at step 15); steps outside
// are clamped.
int GetGainSixteenths(int step);
