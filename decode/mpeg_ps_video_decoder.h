// CMpegPsVideoDecoder: program-stream buffers (codec type 10) holding MPEG-1 or MPEG-2 video, decoded
// by the built-in engines (codecs/mpeg2): each buffer is copied with kMpegPsInputPadding zero bytes
// behind it and read through the memory source; the demultiplexer gathers its video PES packets
// and the decoder takes its pictures one by one, keeping its anchor pictures between buffers.
//
// The engines open on the first buffer that brings a sequence header (MpegSourceOpen,
// MpegDemuxCreate, MpegDemuxRefillStreams, Mpeg2DecoderCreate, Mpeg2DecoderOpen); every later
// buffer goes through MpegSourceSetData, MpegDemuxReset, MpegDemuxRefillStreams and
// Mpeg2DecodeNextFrame. They stay open until a buffer fails (refused data, no video, a refused
// header, a damaged picture) or the object goes: after a failure the class is closed, so a flush
// that follows returns 0 and the next buffer must open it again. Decode without data flushes
// through Mpeg2DecodeLastFrame: one picture held back for display order comes out per call.
//
// Pictures come out as YV12 with the output header of every decoder class; 4:2:2 chroma is
// reduced to 4:2:0 by averaging each pair of chroma rows. The engine gives pictures out in
// display order, an I or P picture with the next I or P picture, so an open stream reports a
// reorder delay of one frame and takes part in the display-order chain of CVideoDecoder
// (CDisplayOrderDecoder) the way CMpeg4VideoDecoder does; a buffer that brings no picture still counts as
// decoded.
#pragma once

#include "codecs/mpeg2/mpeg2_decoder_context.h"
#include "codecs/mpeg2/mpeg_demux.h"
#include "codecs/mpeg2/mpeg_source.h"
#include "decode/display_order_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CMpegPsVideoDecoder : public CDisplayOrderDecoder<> {
public:
    CMpegPsVideoDecoder();
    ~CMpegPsVideoDecoder() override;

    // One program-stream buffer (or elementary video); no data or length 0 flushes. Nonzero on
    // success; a flush succeeds when a picture came out.
    int Decode(const BYTE* data, int length) override;
    // Display order (see CVideoDecoder).
    void BeginChain() override;
    int GetReorderDelay() const override;
    BOOL DrainPictures(BOOL complete) override;

    // Zero bytes kept behind each copied buffer.
    static constexpr int kMpegPsInputPadding = 10240;

    // Whether the engines are open.
    bool IsOpen() const { return m_context != nullptr; }

private:
    using Picture = DisplayOrderPicture;

    // Decodes the buffer; false when it fails. Pictures that come out are placed.
    bool DecodeBuffer(const BYTE* data, int length);
    // Opens the demultiplexer and the decoder on the copied buffer; the decoder's first picture is
    // decoded. False when either refuses (the engines are then closed).
    bool OpenEngines(const BYTE* data, int length);
    void CloseEngines();
    // The picture of a frame record, width x height of the sequence, as YV12.
    Picture ConvertPicture(const Mpeg2FrameRecord& record) const;

    std::vector<BYTE> m_input; // the buffer being decoded, with its zero padding
    MpegSource m_source;
    MpegDemuxContext* m_demux = nullptr;      // owned
    Mpeg2DecoderContext* m_context = nullptr; // owned; null while closed
};

// The creator the decoder factory installs.
std::unique_ptr<CVideoDecoder> CreateMpegPsVideoDecoder(const VideoDecoderCreateParams& params);
