// CHikVideoDecoder: "HIK" stored frames (codec type 7), an H.264 stream in the vendor's format,
// decoded through the vendor decoder interface (decode/hik_h264_binding.h).
//
// A key frame's payload opens with a 40-byte stream header: the decoder handle is made from it and
// kept while later key frames carry the same header; a different header makes a new handle. The
// stream data behind the header, and the whole payload of other frames, is fed to the handle, and
// one picture is taken out per frame. Frames before the first key frame produce nothing.
#pragma once

#include "decode/hik_h264_binding.h"
#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

class CHikVideoDecoder : public CVideoDecoder {
public:
    // Uses the process-wide interface.
    CHikVideoDecoder();
    // Uses the given interface (which must outlive the decoder).
    explicit CHikVideoDecoder(const CHikDecoderApi* api);
    ~CHikVideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

    // Makes the handle for a stream header (40 bytes), unless the open handle was made from the
    // same header.
    void OpenStream(const BYTE* streamHeader);
    void CloseStream();

    HK_STD_HANDLE GetHandle() const { return m_handle; }

private:
    void ClearFrameOut();
    // Feeds stream data to the handle; when the handle's buffer is full (error 10), takes one
    // picture out and offers the data once more.
    bool InputData(const BYTE* data, DWORD length);
    // Blanks the bottom rows of a 176 x 128 picture, which that decoder leaves unset.
    void BlankSmallPictureBottom();

    const CHikDecoderApi* m_api;
    BYTE* m_streamHeader = nullptr; // heap block of 40 bytes: the header of the open handle
    HK_STD_HANDLE m_handle = nullptr;
    HK_STD_FRAME_OUT m_frameOut{};
};

// The creator the decoder factory makes this class with.
std::unique_ptr<CVideoDecoder> CreateHikVideoDecoder(const VideoDecoderCreateParams& params);
