// CJpeg2000VideoDecoder: JPEG-2000 stored frames (codec type 6), whose payloads are JP2 files,
// decoded with OpenJPEG.
//
// Component 0 gives the Y plane; with exactly three components, component 2 gives the V plane and
// component 1 the U plane (a component at full resolution is sampled at every other sample and
// row, one at half resolution is taken as it is); with any other component count both chroma
// planes are 128. Every component is checked to cover the samples read from it.
#pragma once

#include "decode/video_decoder.h"

#include <memory>
#include <vector>

class CJpeg2000VideoDecoder : public CVideoDecoder {
public:
    CJpeg2000VideoDecoder();
    ~CJpeg2000VideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    // 1 with the picture as the output; 0 with the buffer freed and the header's size cleared.
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

private:
    void Fail();

    std::vector<BYTE> m_buffer;
    bool m_hasPicture = false;
};

std::unique_ptr<CVideoDecoder> CreateJpeg2000VideoDecoder(const VideoDecoderCreateParams& params);
