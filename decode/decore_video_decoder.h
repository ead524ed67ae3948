// CDecoreVideoDecoder: MPEG-2 video frames stored as PES packets (codec type 2, each frame opens
// with 00 00 01 E0), decoded through the external decoder interface (CDecoreApi): an MpegDec
// library of the program's folder when one is free, else a built-in decoder of the object's own.
//
// Each object takes one of 16 process-wide channel slots for its life and decodes on that channel
// of its interface; the slot table is locked. When all 16 are taken the object gets no slot and
// decodes on channel 0 of its own interface, which no other object uses, so it never shares a
// slot with another decoder.
//
// Per frame the packet is copied into a buffer of its own with kDecoreStreamPadding zero bytes
// behind it (the interface reads ahead without bounds tests), the memory stream is started on it,
// and a key frame (an I picture by GetMpegFrameKind) looks for the sequence header and the I
// picture, any other frame reads on to its picture header; then the picture is decoded. The
// interface gives its pictures out with a delay of one reference picture; a decode that brings
// no picture yet succeeds with no output. Frames over kMaxFrameLength bytes, a buffer that cannot
// be had, and any exception from the interface fail the frame.
#pragma once

#include "codecs/decore/decore_api.h"
#include "decode/video_decoder.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CDecoreVideoDecoder : public CVideoDecoder {
public:
    // Takes a channel slot and binds its interface (CDecoreApi's library search).
    CDecoreVideoDecoder();
    // The same over an interface made by the caller (a bound library, for tests).
    explicit CDecoreVideoDecoder(std::unique_ptr<CDecoreApi> api);
    // Ends the stream, frees the interface's stores, leaves it and gives the slot back.
    ~CDecoreVideoDecoder() override;

    // One PES packet of length bytes. Nonzero on success.
    int Decode(const BYTE* data, int length) override;
    // The interface's picture of the last successful decode (YV12, the coded size), or null.
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

    static constexpr int kChannelCount = 16;
    static constexpr int kNoChannelSlot = -1;
    // The largest packet taken (a coded MPEG-2 picture stays far below it).
    static constexpr int kMaxFrameLength = 16 * 1024 * 1024;
    // The largest coded width and height a picture may report (14-bit sizes, whole macroblocks).
    static constexpr int kMaxPictureSize = 16384;

    // The slot held, or kNoChannelSlot.
    int GetChannelSlot() const noexcept { return m_channelSlot; }
    CDecoreApi* GetDecoreApi() const noexcept { return m_api.get(); }

private:
    void Open();

    std::unique_ptr<CDecoreApi> m_api;
    int m_channelSlot = kNoChannelSlot;
    int m_streamReady = 0;
    bool m_havePicture = false;
    std::vector<BYTE> m_input;
};

// The creator the decoder factory installs.
std::unique_ptr<CVideoDecoder> CreateDecoreVideoDecoder(const VideoDecoderCreateParams& params);
