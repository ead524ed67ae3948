// CMpegPsVideoDecoder: program-stream buffers (codec type 10) holding MPEG-1 or MPEG-2 video, decoded
// by the built-in engine (codecs/mpeg2): the video PES packets of each buffer are gathered by the
// demultiplexer and handed to the decoder, which keeps its anchor pictures between buffers.
//
// The engines open on the first buffer that brings a sequence header and stay open until a buffer
// fails (no video, a refused header, a damaged picture) or the object goes: after a failure the
// class is closed, so a flush that follows returns 0 and the next buffer must open it again.
// Decode without data flushes: the anchor picture held back for display order comes out.
//
// Pictures come out as YV12 with the output header of every decoder class; 4:2:2 chroma is
// reduced to 4:2:0 by averaging each pair of chroma rows. The engine gives pictures out in
// display order, an I or P picture with the next I or P picture, so an open stream reports a
// reorder delay of one frame and takes part in the display-order chain of CVideoDecoder the way
// CMpeg4VideoDecoder does; a buffer that brings no picture still counts as decoded.
#pragma once

#include "codecs/mpeg2/mpeg2_decoder.h"
#include "codecs/mpeg2/mpeg_ps_demux.h"
#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

#include <deque>
#include <memory>
#include <vector>

class CMpegPsVideoDecoder : public CVideoDecoder {
public:
    CMpegPsVideoDecoder();
    ~CMpegPsVideoDecoder() override;

    // One program-stream buffer (or elementary video); no data or length 0 flushes. Nonzero on
    // success; a flush succeeds when a picture came out.
    int Decode(const BYTE* data, int length) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;
    // Display order (see CVideoDecoder).
    void BeginChain() override;
    LONG GetChainFramesFed() const override { return m_chainFed; }
    void SetChainTarget(LONG ordinal) override;
    LONG GetChainTarget() const override { return m_target; }
    BOOL HasChainTarget() const override;
    int GetReorderDelay() const override;
    BOOL DrainPictures(BOOL complete) override;

    static constexpr LONG kNoChainTarget = 0x7FFFFFFF;
    static constexpr size_t kMaxWaitingPictures = 16;

    // Whether the engines are open.
    bool IsOpen() const { return m_open; }
    // The number of the output picture in its chain (-1: none yet).
    LONG GetOutputOrdinal() const { return m_outputOrdinal; }

private:
    struct Picture {
        std::vector<BYTE> pixels;
        int width = 0;
        int height = 0;
        LONG ordinal = 0;
    };

    // Decodes the buffer; false when it fails. Pictures that come out are placed.
    bool DecodeBuffer(const BYTE* data, int length);
    void CloseEngines();
    static Picture ConvertPicture(const Mpeg2FrameStore& store, const Mpeg2SequenceParameters& sequence);
    void PlacePicture(Picture&& picture);
    void MakeOutput(Picture& picture);
    void ClearOutputHeader();

    std::unique_ptr<CMpeg2Decoder> m_decoder;
    MpegDemuxOutput m_demux;
    bool m_open = false;

    LONG m_chainFed = 0;
    LONG m_nextOrdinal = 0;
    LONG m_target = kNoChainTarget;
    LONG m_outputOrdinal = -1;
    std::deque<Picture> m_waiting;
    std::vector<BYTE> m_output;
};

// The creator the decoder factory installs.
std::unique_ptr<CVideoDecoder> CreateMpegPsVideoDecoder(const VideoDecoderCreateParams& params);
