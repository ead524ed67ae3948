// CG726Codec: ITU-T G.726 ADPCM (WAVE format tag 100) at 16, 24, 32 or 40 kbit/s, decoded to and
// encoded from 16-bit linear PCM, one channel. G726State is the coder state of the recommendation
// (adaptive quantizer, scale factor, adaptive predictor, tone and transition detectors), shared by
// the decoder and the encoder side.
//
// The stored form packs each group of 8 codes into 2, 3, 4 or 5 bytes, most significant bits first
// (the first code in the top bits of the group read as one big-endian word). The format block's
// average-bytes-per-second field holds the bit rate in bits per second.
#pragma once

#include "decode/audio_codec.h"
#include "decode/g726_tables.h"

#include <cstdint>
#include <memory>

// The 11-bit floating-point form of the predictor's stored samples (FLOATA, FLOATB): sign,
// 4-bit exponent, 6-bit mantissa.
struct G726Float {
    uint8_t sign = 0;
    uint8_t exp = 0;
    uint8_t mant = 32;
};

class G726State {
public:
    // codeBits 2 to 5; the state starts as the recommendation's reset state.
    explicit G726State(int codeBits);

    int CodeBits() const { return m_codeBits; }

    // Decodes one code (its low CodeBits() bits) into a 16-bit linear sample.
    int16_t Decode(unsigned code);
    // Encodes one 16-bit linear sample into a code of CodeBits() bits.
    unsigned Encode(int16_t sample);

private:
    void Predict();            // Y, SE and SEZ for the next sample
    int Update(unsigned code); // reconstructs and adapts; returns SR (14-bit range)

    int m_codeBits;
    const G726RateTables* m_tables;
    int m_codeMask;
    // Per-code forms of the magnitude tables.
    int16_t m_dqln[32];
    int16_t m_wi[32];
    int16_t m_fi[32];

    // Adaptive quantizer and its speed control.
    int m_yu = 544;   // fast scale factor (Q9)
    int m_yl = 34816; // slow scale factor (Q15)
    int m_dms = 0;
    int m_dml = 0;
    int m_ap = 0;
    // Adaptive predictor.
    int m_a[2] = {0, 0};
    int m_b[6] = {0, 0, 0, 0, 0, 0};
    G726Float m_dq[6];
    G726Float m_sr[2];
    int m_pk[2] = {0, 0}; // signs of the last two DQ + SEZ, 1 for negative
    int m_td = 0;         // tone detected
    // Prediction for the present sample.
    int m_y = 544;
    int m_se = 0;
    int m_sez = 0;
};

// Bytes per group of 8 codes for a bit rate in bits per second: 16000 -> 2, 24000 -> 3,
// 32000 -> 4, 40000 -> 5; 0 for any other rate.
DWORD G726BytesPerGroup(DWORD bitRate);

// Spreads groups of 8 codes packed in bytesPerGroup (2 to 5) bytes each into one code per byte,
// most significant bits first: codes receives groupCount x 8 bytes.
void UnpackG726Codes(const BYTE* source, DWORD groupCount, DWORD bytesPerGroup, BYTE* codes);

class CG726Codec : public CAudioCodec {
public:
    CG726Codec();
    ~CG726Codec() override;

    // Decodes the whole groups of sourceLength that fit in capacity bytes (16 bytes of PCM per
    // group); the output is PCM at the source rate, one channel. A bit rate other than the four
    // gives no samples.
    DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                  DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit) override;

    // Encodes 16-bit PCM (length bytes) at the bit rate in format's average-bytes field: one code
    // per output byte, unpacked; at most capacity codes. Returns the codes written.
    DWORD Encode(const BYTE* pcm, DWORD length, const WAVEFORMATEX* format, BYTE* destination,
                 DWORD capacity);

    // Keep the decoder (encoder) state while the rate is unchanged, else start a new one. False for
    // a rate other than the four.
    bool SetDecodeRate(DWORD bitRate);
    bool SetEncodeRate(DWORD bitRate);

private:
    static constexpr DWORD kBlockGroups = 10; // groups decoded per block (80 codes)

    void DecodeCodes(const BYTE* codes, DWORD count, BYTE* destination);

    std::unique_ptr<BYTE[]> m_codes; // unpack buffer of one block
    std::unique_ptr<G726State> m_decoder;
    std::unique_ptr<G726State> m_encoder;
    int m_decodeBits = 0;
    int m_encodeBits = 0;
};
