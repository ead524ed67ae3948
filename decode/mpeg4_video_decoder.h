// CMpeg4VideoDecoder: MPEG-4 Part 2 stored frames (codec type 4, tags "MP4I", "MP4P", "MP4B",
// "MP4K" and the recorders' "MP4E") decoded by the built-in engine (codecs/mpeg4/mpeg4_decoder.h),
// and, in map mode, the MPEG-4 payloads of the recorders' motion-JPEG footage, whose I-VOPs carry a
// 2-bit reference entry before every macroblock.
//
// The engine's context is set up afresh whenever a frame brings configuration headers (a video
// object start code followed by its video object layer) that differ from the last ones seen;
// frames with the same headers, or without any, continue the open stream. A frame tagged "MP4E"
// is decoded as the recorders' non-reference P picture.
//
// Pictures come out as YV12 with the 40-byte output header of every decoder class. Streams whose
// layer allows B-VOPs (low_delay 0) give their pictures in display order: an I- or P-VOP's picture
// comes out with the next I- or P-VOP (DrainPictures gives out the last one), so such a stream
// reports a reorder delay of one frame and takes part in the display-order chain of CVideoDecoder
// (CDisplayOrderDecoder): pictures are numbered from the chain's key frame, those up to the wanted
// one become the output, later ones wait (at most kMaxWaitingPictures). A frame of such a stream that brings
// no picture still counts as decoded; in other streams a frame without a new picture fails.
#pragma once

#include "codecs/mpeg4/mpeg4_decoder.h"
#include "decode/display_order_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

// A picture of the MPEG-4 engine, with the macroblock map of its I-VOP in map mode.
struct Mpeg4DisplayPicture : DisplayOrderPicture {
    std::vector<BYTE> mapEntries;
    int mapColumns = 0;
    int mapRows = 0;
};

class CMpeg4VideoDecoder : public CDisplayOrderDecoder<Mpeg4DisplayPicture> {
public:
    // mapMode nonzero: the payloads of motion-JPEG footage, with the macroblock map.
    explicit CMpeg4VideoDecoder(int mapMode = 0);
    ~CMpeg4VideoDecoder() override;

    // A stored frame: header and payload in length bytes (0 when they do not fit).
    int Decode(const BYTE* data, int length) override;
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    // Display order (see CVideoDecoder).
    void BeginChain() override;
    int GetReorderDelay() const override;
    // Gives out the picture the engine holds back for display order, when there is one.
    BOOL DrainPictures(BOOL complete) override;

    // Decodes one MPEG-4 payload (length bytes); eFlag marks the recorders' "E" picture. Nonzero
    // when a new picture is in the output.
    int DecodeMpeg4Payload(const BYTE* data, int length, BOOL eFlag);

    // Map mode: the 2-bit entry of every macroblock of the last picture, row by row (empty without
    // map mode or before the first picture), and the macroblock columns and rows.
    const std::vector<BYTE>& GetMacroblockMapEntries() const { return m_mapEntries; }
    int GetMacroblockColumns() const { return m_mapColumns; }
    int GetMacroblockRows() const { return m_mapRows; }

    // The engine's context, for diagnostics.
    const Mpeg4DecoderContext& GetContext() const { return *m_context; }
    // How many times the engine was set up (a new stream configuration each time).
    int GetStreamOpenCount() const { return m_streamOpenCount; }

private:
    BOOL OpenOrReuseStream(const BYTE* data, int length);
    // -1 failure, 0 decoded without a new picture, 1 a new picture (numbered and placed).
    int DecodePayload(const BYTE* data, int length, BOOL eFlag);
    BOOL CopyMpeg4Picture();
    // The output picture and, in map mode, its macroblock map.
    void MakeOutput(Mpeg4DisplayPicture& picture) override;

    std::unique_ptr<Mpeg4DecoderContext> m_context;
    BOOL m_contextOpen = FALSE;
    std::vector<BYTE> m_streamHeader;
    int m_mapMode;
    std::vector<BYTE> m_mapEntries;
    int m_mapColumns = 0;
    int m_mapRows = 0;
    int m_streamOpenCount = 0;
};

// The creator the decoder factory installs (no map).
std::unique_ptr<CVideoDecoder> CreateMpeg4VideoDecoder(const VideoDecoderCreateParams& params);

// The picture size of an MPEG-4 stream head (the headers of data, length bytes) read by the
// built-in engine; 0 x 0 when it cannot read them. TRUE when a size was found.
BOOL ProbeMpeg4FrameSize(const BYTE* data, int length, int* width, int* height);
