// CMpegAudioCodec: the codec of WAVE format tag 80, MPEG-1 Layer II audio as the recorders store it:
// PES packets of stream 0xC0 (ISO/IEC 13818-1 clause 2.4.3.6), cut into clips of about one second
// whose frames may straddle the clip boundaries. A conversion gathers the packets' payloads, finds
// whole frames of the recorder form (CMpegAudioHeader::IsRecorderFormat) and decodes them one at a
// time with libmpg123 into 16-bit interleaved PCM.
//
// The recorders' audio packets have a fixed 10-byte header behind the length field:
//   00 00 01 C0, PES_packet_length L (16 bits, big-endian), 10 header bytes, L - 10 payload bytes.
#pragma once

#include "decode/audio_codec.h"
#include "decode/mpeg_audio_header.h"

#include <memory>
#include <vector>

struct mpg123_handle_struct;

// The first frame header in [start, end) that the bytes around it confirm, or null. A candidate
// passes CMpegAudioHeader::IsRecorderFormat and is confirmed by the header one frame length A
// (CMpegAudioHeader::GetLayer2FrameLength48k) later, which must pass IsRecorderFormat too; when that
// header would reach past end, by the header A bytes earlier, which must pass IsValid and lie at
// or after bufferStart (the start of the buffer that start lies in; start itself when omitted).
// Never reads before bufferStart or at or beyond end.
const BYTE* FindMpegAudioFrame(const BYTE* start, const BYTE* end, const BYTE* bufferStart);
inline const BYTE* FindMpegAudioFrame(const BYTE* start, const BYTE* end)
{
    return FindMpegAudioFrame(start, end, start);
}

class CMpegAudioCodec : public CAudioCodec {
public:
    CMpegAudioCodec();
    ~CMpegAudioCodec() override;

    // Decodes the frames of one clip. source holds the clip's sourceLength bytes followed by the
    // data that follows the clip, up to max(sourceLength, limit) readable bytes in all: the packet
    // scan runs over all of them, so that a frame straddling the clip's end is completed from the
    // first packet behind it (which never adds more than frame length - 1 bytes, so no frame of the
    // following clip is decoded). The source is not modified; sourceFormat is not read. Writes at
    // most capacity bytes (a frame whose PCM would not fit is not decoded) and returns the bytes
    // written; *outputFormat (when not null) receives the PCM format of the last frame decoded.
    DWORD Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat, BYTE* destination,
                  DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit) override;

    // Bytes per frame for the codec: the header's frame length when the header is valid and longer
    // than a header, else 576 (the recorders' 192 kbit/s frame).
    static int GetFrameLength(const CMpegAudioHeader& header);

    // The frame length fixed by the first header found; 0 until then.
    DWORD GetCurrentFrameLength() const { return m_frameLength; }
    const WAVEFORMATEX& GetOutputFormat() const { return m_outputFormat; }

private:
    struct DecoderDeleter {
        void operator()(mpg123_handle_struct* handle) const;
    };

    // Sets the output format and the samples per frame from a header of the recorder form; FALSE
    // (nothing changed) for any other header.
    BOOL ReadFrameFormat(const CMpegAudioHeader& header);
    // Decodes the length bytes of the frame at frame into destination (capacity bytes); returns the
    // PCM bytes written, 0 when the header is refused, the PCM would not fit or the decoder fails.
    DWORD DecodeFrame(const BYTE* frame, DWORD length, BYTE* destination, DWORD capacity);
    // A fresh feed on the decoder (after construction and after a failed frame).
    void ResetDecoder();

    WAVEFORMATEX m_outputFormat{};
    std::unique_ptr<mpg123_handle_struct, DecoderDeleter> m_decoder;
    WORD m_samplesPerFrame = 1152;
    DWORD m_frameLength = 0;
    std::vector<BYTE> m_gathered; // the clip's packet payloads, joined
};
