/*
 * Converts between G.711 codes and 16-bit linear PCM. Decoding looks each code byte up in the
 * expansion tables. Encoding finds the segment from the highest set bit of the sample's magnitude
 * and takes the next four bits as the step. Convert decodes a buffer once StartMonoPcmConversion
 * accepts it, and Encode packs little-endian PCM into one byte per sample.
 */
#include "decode/g711_codec.h"

#include "decode/g711_tables.h"

#include <algorithm>

int16_t G711ALawToLinear(BYTE code)
{
    return kG711ALawTable[code];
}

int16_t G711MuLawToLinear(BYTE code)
{
    return kG711MuLawTable[code];
}

BYTE G711LinearToALaw(int16_t sample)
{
    // 13-bit input; a negative value's magnitude is its one's complement, so that -1 falls into
    // the first step below zero.
    int value = sample >> 3;
    int mask = 0xD5; // positive: sign bit set, even bits inverted
    if (value < 0) {
        value = -value - 1;
        mask = 0x55;
    }
    value = std::min(value, 4095);
    int code;
    if (value < 32) {
        code = value >> 1;
    } else {
        // The highest set bit picks the segment; for example value 100 has bit 6 highest, so
        // segment 2, step (100 >> 2) & 15 = 9, code 0x29 before the mask.
        const int segment = 31 - __builtin_clz(static_cast<unsigned>(value)) - 4; // 1 to 7
        code = (segment << 4) | ((value >> segment) & 15);
    }
    return static_cast<BYTE>(code ^ mask);
}

BYTE G711LinearToMuLaw(int16_t sample)
{
    // 14-bit input, magnitude clipped to 8158 and biased by 33 so that each segment starts at a
    // power of two.
    int value = sample >> 2;
    int sign = 0;
    if (value < 0) {
        value = -value;
        sign = 0x80;
    }
    value = std::min(value, 8158) + 33;
    // The bias puts the largest magnitude at 8191, whose top bit 12 gives segment 7 and step 15.
    const int segment = 31 - __builtin_clz(static_cast<unsigned>(value)) - 5; // 0 to 7
    const int code = sign | (segment << 4) | ((value >> (segment + 1)) & 15);
    // Mu-law codes are stored with every bit inverted.
    return static_cast<BYTE>(~code & 0xFF);
}

DWORD CG711Codec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                          BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    (void)limit;
    if (!StartMonoPcmConversion(source, sourceFormat, destination, outputFormat)) {
        return 0;
    }
    const int16_t* table =
        sourceFormat->wFormatTag == WAVE_FORMAT_MULAW ? kG711MuLawTable.data() : kG711ALawTable.data();
    // Each code becomes two bytes, low byte first, so an odd capacity leaves its last byte unused.
    const DWORD count = std::min(sourceLength, capacity / 2);
    for (DWORD i = 0; i < count; ++i) {
        const auto value = static_cast<uint16_t>(table[source[i]]);
        destination[2 * i] = static_cast<BYTE>(value & 0xFF);
        destination[2 * i + 1] = static_cast<BYTE>(value >> 8);
    }
    return count * 2;
}

DWORD CG711Codec::Encode(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity, WORD tag)
{
    if (pcm == nullptr || destination == nullptr) {
        return 0;
    }
    // Only whole samples are encoded; an odd trailing byte of pcm is ignored.
    const DWORD count = std::min(length / 2, capacity);
    const bool muLaw = tag == WAVE_FORMAT_MULAW;
    for (DWORD i = 0; i < count; ++i) {
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        destination[i] = muLaw ? G711LinearToMuLaw(sample) : G711LinearToALaw(sample);
    }
    return count;
}
