// CFFmpegVideoDecoder: H.264, H.263 and HEVC stored frames (codec types 8, 9, 11 and 12) decoded
// by FFmpeg's libavcodec through the run-time binding (decode/ffmpeg_binding.h).
//
// One codec context per channel. It opens at the first key frame and is opened afresh at a later
// key frame whose payload is more than three times smaller or larger than the one it was opened
// with, after 1500 frames, or after 30 seconds and 90 frames. It is closed after 30 calls in a row
// without a picture; until then every call reports success, so that the channel keeps showing its
// last picture over a short run of undecodable frames. H.264 payloads may carry two vendor headers
// in front of the stream, which are skipped. Pictures come out as planar YV12 with the 40-byte
// output header of every decoder class.
#pragma once

#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

#include <cstdint>

class CFFmpegApi;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CFFmpegVideoDecoder : public CVideoDecoder {
public:
    // codecId is one of kFFmpegCodecH264, kFFmpegCodecH263, kFFmpegCodecHevc (decode/video_decoder.h).
    explicit CFFmpegVideoDecoder(int codecId);
    // The same with a given table; null stands for FFmpeg not being available.
    CFFmpegVideoDecoder(int codecId, CFFmpegApi* api);
    ~CFFmpegVideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

    // The state of the open rules, for diagnostics.
    DWORD GetFramesSinceOpen() const { return m_framesSinceOpen; }
    DWORD GetLengthAtOpen() const { return m_lengthAtOpen; }
    int GetCallsSincePicture() const { return m_callsSincePicture; }
    bool IsOpen() const { return m_context != nullptr; }

    // Frames whose payload is at least this long may carry the vendor headers.
    static constexpr DWORD kVendorHeaderMinLength = 200;
    // Calls without a picture after which the context is closed and failure reported.
    static constexpr int kCallsWithoutPictureLimit = 30;

protected:
    // The millisecond clock of the open rules (GetTickCount).
    virtual DWORD CurrentTick() const;

private:
    BOOL OpenCodec(DWORD payloadLength);
    void CloseCodec();
    // Skips the vendor headers in front of an H.264 payload; adjusts payload and length.
    void StripVendorHeaders(const VideoFrameHeader* header, const BYTE*& payload, DWORD& length) const;
    // Sends the payload and takes out every picture it yields (the last one is kept). True when a
    // picture came out.
    bool DecodePayload(const BYTE* payload, DWORD length);
    bool TakePicture();
    bool CopyPictureToYV12(const AVFrame* frame);

    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    BYTE* m_output = nullptr; // heap block
    DWORD m_openTime = 0;
    DWORD m_framesSinceOpen = 0;
    CFFmpegApi* m_api = nullptr;
    int32_t m_codecId = 0;
    int32_t m_callsSincePicture = 0;
    DWORD m_lengthAtOpen = 0;
};

// The creator the decoder factory makes this class with.
std::unique_ptr<CVideoDecoder> CreateFFmpegVideoDecoder(const VideoDecoderCreateParams& params);
