// CG7221Codec: ITU-T G.722.1 transform coding (WAVE format tags 8000 = 16 kbit/s, 8001 =
// 32 kbit/s) of 16 kHz, 16-bit PCM, one channel. A frame of 320 samples (640 bytes of PCM) codes
// into rate / 400 bytes (40 or 80). The stored frame is a run of 16-bit little-endian words whose
// bits are read from the most significant down.
//
// The coder: a modulated lapped transform (sine window, DCT-IV) of the frame with the previous
// one; 14 regions of 20 coefficients with a coded power envelope; a categorisation of the regions
// (16 steps chosen by 4 rate-control bits) that fixes each region's quantizer; scalar-quantised
// vectors coded with one Huffman table per category; and noise fill for the regions and
// coefficients that carry no bits. The decoder repeats the last good frame's spectrum once for a
// frame that fails the stream's consistency checks.
#pragma once

#include "decode/audio_codec.h"

#include <cstdint>
#include <memory>

namespace g7221 {
struct EncoderState;
struct DecoderState;
} // namespace g7221

class CG7221Codec : public CAudioCodec {
public:
    // The operation the present state serves: 0 encodes, any other value decodes.
    static constexpr int kEncodeMode = 0;
    static constexpr int kDecodeMode = 1;

    static constexpr DWORD kFramePcmBytes = 640; // 320 samples

    explicit CG7221Codec(int mode = kDecodeMode);
    ~CG7221Codec() override;

    // Decodes the whole frames of sourceLength that fit in capacity (640 bytes of PCM each); a
    // trailing partial frame is not decoded. The output is PCM at the source rate, one channel.
    // Tag 8000 is read at 16 kbit/s, any other tag at 32 kbit/s.
    DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                  DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit) override;

    // Encodes 16-bit PCM (length bytes) into frames at 16 kbit/s for tag 8000, 32 kbit/s for any
    // other tag, at most capacity bytes of them. Every whole 640 bytes is one frame; remaining
    // bytes are copied to the start of the encoder's own frame buffer (silence when the encoder
    // state was made; beyond the copy it keeps what an earlier partial frame left) and encoded as
    // one more frame. Returns the bytes written.
    DWORD Encode(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity, WORD tag);

    // Keeps the state while the rate is unchanged and the state of the present mode exists;
    // otherwise frees both states and makes the one the mode needs (the decoder's random
    // generator seeded with 1s, everything else zero). 16000 or 32000 bits per second.
    void SetRate(DWORD bitRate);

    int Mode() const { return m_mode; }
    DWORD BitRate() const { return m_bitRate; }
    DWORD BytesPerFrame() const { return m_bytesPerFrame; }

private:
    void UseMode(int mode, DWORD bitRate);
    void DecodeFrame(const BYTE* frame, BYTE* pcm);
    void EncodeFrame(const BYTE* pcm, BYTE* frame);

    std::unique_ptr<g7221::EncoderState> m_encoder;
    std::unique_ptr<g7221::DecoderState> m_decoder;
    int m_mode;
    DWORD m_bitRate = 0;
    DWORD m_bytesPerFrame = 0;
};
