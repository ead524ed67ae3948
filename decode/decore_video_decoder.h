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
// picture, any other frame reads on to its picture header; then the picture is decoded. Frames
// over kMaxFrameLength bytes, a buffer that cannot be had, and any exception from the interface
// fail the frame.
//
// Display order: the interface gives its pictures out in display order with a delay of one
// reference picture (CDisplayOrderDecoder keeps the chain). After a key frame (which restarts its output
// count) the key frame's own picture comes out at once, the next frame gives that picture out once more, and
// every later frame gives out the next picture in display order; the last reference picture stays held. The
// class copies each picture as it comes out and numbers it in the chain of CVideoDecoder: the key
// frame's picture takes the key frame's number, the k-th frame after it (k >= 2) gives picture
// key + k - 1, and the repeat is dropped. The held reference picture is taken out by decoding the
// last reference frame once more (the interface then hands out the picture it held): when a
// drain asks for it with the whole stream given, and before a key frame that continues a chain.
// Pictures of frames after a drain are not shown until the next key frame.
#pragma once

#include "codecs/decore/decore_api.h"
#include "decode/display_order_decoder.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CDecoreVideoDecoder : public CDisplayOrderDecoder<> {
public:
    // Takes a channel slot and binds its interface (CDecoreApi's library search).
    CDecoreVideoDecoder();
    // The same over an interface made by the caller (a bound library, for tests).
    explicit CDecoreVideoDecoder(std::unique_ptr<CDecoreApi> api);
    // Ends the stream, frees the interface's stores, leaves it and gives the slot back.
    ~CDecoreVideoDecoder() override;

    // One PES packet of length bytes. Nonzero on success. The output picture (GetOutput: YV12,
    // the coded size) is the wanted picture of the chain, else the last picture that came out.
    int Decode(const BYTE* data, int length) override;
    // Display order (see CVideoDecoder).
    void BeginChain() override;
    int GetReorderDelay() const override;
    BOOL DrainPictures(BOOL complete) override;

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
    using Picture = DisplayOrderPicture;
    // Frames since the key frame: none seen in this chain, or drained (nothing shown until the
    // next key frame).
    static constexpr int kNoKeyFrame = -1;
    static constexpr int kDrained = -2;

    void Open();
    // Runs the interface over one packet; the result of DecodePicture, 0 on failure.
    int DecodePacket(const BYTE* data, int length, bool key);
    // Copies the interface's current output picture (the size of the last decode); false when there
    // is none.
    bool CopyPicture(Picture* picture);
    // Decodes the last reference frame again so that the interface hands out the picture it held,
    // numbered ordinal. False when the decode or the copy failed.
    bool TakeHeldPicture(LONG ordinal);

    std::unique_ptr<CDecoreApi> m_api;
    int m_channelSlot = kNoChannelSlot;
    int m_streamReady = 0;
    std::vector<BYTE> m_input;
    int m_pictureWidth = 0; // the size the last decode reported
    int m_pictureHeight = 0;

    LONG m_keyOrdinal = 0;             // the chain number of the last key frame
    int m_sinceKey = kNoKeyFrame;      // frames decoded after it
    std::vector<BYTE> m_lastReference; // the last I or P frame decoded
};

// The creator the decoder factory installs.
std::unique_ptr<CVideoDecoder> CreateDecoreVideoDecoder(const VideoDecoderCreateParams& params);
