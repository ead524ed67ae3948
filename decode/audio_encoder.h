// CAudioEncoder: 16-bit PCM into one target WAVE format, through the program's own G.711 (tags 6,
// 7), G.726 (100) and G.722.1 (8000, 8001) codecs or the audio compression manager (Microsoft
// ADPCM, GSM 6.10, Windows Media Audio 2 and whatever else an installed driver lists).
#pragma once

#include <memory>
#include <vector>

#include "decode/g711_codec.h"
#include "decode/g7221_codec.h"
#include "decode/g726_codec.h"
#include "platform/acm/acm.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

class CAudioEncoder {
public:
    CAudioEncoder();
    CAudioEncoder(const CAudioEncoder&) = delete;
    CAudioEncoder& operator=(const CAudioEncoder&) = delete;
    // Closes the encoder and frees both format blocks.
    virtual ~CAudioEncoder();

    // Makes the encoder ready to turn PCM of the rate, bits and channels into targetTag.
    //   6, 7: a G.711 codec; with mode set, an output format block for the tag and a PCM input
    //         block, without it no format block.
    //   100:  a G.726 codec and an output format block carrying bitRate (bits per second).
    //   8000, 8001: a G.722.1 codec in the given mode (FALSE encodes) and an output format block
    //         for the tag (16 kbit/s for 8000, 32 kbit/s for 8001).
    //   other tags: the last driver enumerated that lists the tag, its first format with the rate
    //         and channels as the output format, a PCM input format (mode and bitRate unused).
    // FALSE when nothing fits: ERROR_NOT_FOUND when no driver or driver format fits.
    BOOL Open(DWORD samplesPerSecond, WORD bitsPerSample, WORD targetTag, WORD channels, BOOL mode,
              DWORD bitRate);

    // Encodes length bytes of PCM into destination (at most capacity bytes); returns the bytes
    // written, 0 on failure.
    //   1:  the PCM is copied.
    //   6, 7: G.711, one byte per sample; 100: G.726, one code per byte (unpacked).
    //   8000, 8001: G.722.1 frames of 40 or 80 bytes per 640 bytes of PCM; a partial last frame
    //         is completed from the codec's own frame buffer.
    //   2:  the PCM is taken padded with silence to a multiple of 512 bytes, and the output is
    //       padded with zero bytes to a multiple of 512 where the capacity allows.
    //   49: PCM shorter than 640 bytes (one GSM 6.10 block) is taken padded with silence to 640.
    //   other tags: one conversion with room for length x ratio bytes (within capacity).
    // The caller's PCM is never written to.
    DWORD Encode(WORD targetTag, const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity);

    // Encode for the last PCM of a stream: the same, except that a compression manager codec that
    // holds back a partial frame (Windows Media Audio 2) is told this is the end, so that it
    // encodes what it holds, padded with silence, and drains its delay into destination. Without
    // this the last second or so of an export would stay inside the codec.
    DWORD EncodeLast(WORD targetTag, const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity);

    // The format of the encoded data (null before a successful Open of the compression manager's
    // path).
    WAVEFORMATEX* GetOutputFormat() const { return m_outputFormat; }

    // Closes the stream and driver; the format blocks stay until the next Open or the destructor.
    void Close();

private:
    BOOL FindAcmEncoderDriver(WORD tag);
    WAVEFORMATEX* GetDriverFormat();
    WAVEFORMATEX* MakePcmFormat() const;
    BOOL OpenStream();
    DWORD ConvertBlock(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity);
    DWORD ConvertLastBlock(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity);
    void FreeFormats();
    // The output format block of a built-in codec's tag; FALSE (last error: out of memory) when it
    // cannot be had.
    BOOL MakeOutputFormat(WORD targetTag, DWORD samplesPerSecond, WORD channels, DWORD bitRate);

    std::unique_ptr<CG7221Codec> m_g7221;
    std::unique_ptr<CG711Codec> m_g711;
    std::unique_ptr<CG726Codec> m_g726;
    WAVEFORMATEX* m_outputFormat = nullptr; // GlobalAlloc blocks
    WAVEFORMATEX* m_inputFormat = nullptr;
    HACMDRIVER m_driver = nullptr;
    HACMDRIVERID m_driverId = nullptr;
    HACMSTREAM m_stream = nullptr;
    BOOL m_found = FALSE; // a driver format with the wanted rate and channels was seen
    WORD m_targetTag = 1;
    WORD m_channels = 1;
    float m_ratio = 0.0f; // output over input average bytes per second, times 2
    DWORD m_samplesPerSecond = 0;
    DWORD m_bitsPerSample = 0;
    std::vector<BYTE> m_padded; // padded copies of the caller's PCM
};
