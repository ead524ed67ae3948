// MPEG-1 and MPEG-2 video sequences made at test time with libavcodec's encoders (mpeg1video,
// mpeg2video), one thread and bit-exact, their reference decode through libavcodec, and the view
// of a decoded frame store as a YV12 picture.
#pragma once

#include "tests/support/encoded_streams.h"

#include <cstdint>
#include <vector>

struct Mpeg2FrameStore;

namespace reelo::test {

struct Mpeg2TestEncoding {
    const char* encoder = "mpeg2video"; // or "mpeg1video"
    int keyInterval = 12;               // 1: intra pictures only
    int bFrames = 0;
    int quantiser = 4;                              // a fixed quantiser (qscale)
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P; // AV_PIX_FMT_YUV422P for 4:2:2 (mpeg2video)
    bool intraVlc = false;                          // intra_vlc_format 1
    bool nonLinearQuant = false;                    // q_scale_type 1
    bool alternateScan = false;
    int intraDcPrecision = 0; // 0..3: 8..11 bits
    bool interlaced = false;  // field DCT and field motion
    int motion = 2;
};

// count pictures of a moving pattern (that of Mpeg4SourcePicture), coded; one element per coded
// picture in coding order, the first with the sequence header in front. Empty when the encoder is
// missing or refuses the settings.
std::vector<EncodedPicture> EncodeMpeg2Sequence(int width, int height, int count,
                                                const Mpeg2TestEncoding& encoding);

// Decodes the coded pictures with libavcodec (mpeg2video decoder, which takes MPEG-1 too), one
// thread, bit-exact, and drains it: every picture in display order as YV12.
std::vector<Yv12Picture> DecodeMpeg2WithLibavcodec(const std::vector<EncodedPicture>& pictures);

// The video bytes wrapped in an MPEG-2 program stream: a pack header in front of every packet and
// video PES packets (stream 0xE0, a PTS each) of at most packetSize payload bytes.
std::vector<uint8_t> WrapMpeg2ProgramStream(const std::vector<uint8_t>& video, int packetSize);

// The width x height picture of a frame store as YV12 (chroma reduced as ReferenceToYv12 does).
Yv12Picture Mpeg2StoreToYv12(const Mpeg2FrameStore& store, int width, int height, int chromaFormat);

} // namespace reelo::test
