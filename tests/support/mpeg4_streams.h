// MPEG-4 Part 2 and H.263 sequences made at test time with libavcodec's encoders (mpeg4, libxvid,
// h263), one thread and bit-exact, and their reference decode through libavcodec's mpeg4 or h263
// decoder.
#pragma once

#include "tests/support/encoded_streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace reelo::test {

struct Mpeg4TestEncoding {
    const char* encoder = "mpeg4"; // "mpeg4", "libxvid" or "h263"
    int keyInterval = 12;
    int bFrames = 0;
    int quantiser = 4; // a fixed quantiser (qscale)
    bool fourMotionVectors = false;
    bool acPrediction = false;
    bool mpegQuantisation = false;
    bool dataPartitioning = false;
    int packetSize = 0; // video packets of about this many bytes (resync markers); 0 none
    // Removes the visual object header (00 00 01 B5 ...) from every picture: libavcodec writes
    // visual_object_verid 5 when it codes B-VOPs.
    bool stripVisualObject = false;
    int motion = 2; // how far the pattern moves per picture, in samples
};

// count pictures of a moving pattern, coded; the pictures in coding order. Empty when the encoder
// is missing or refuses the settings.
std::vector<EncodedPicture> EncodeMpeg4Sequence(int width, int height, int count,
                                                const Mpeg4TestEncoding& encoding);

// The source picture `index` of EncodeMpeg4Sequence as YV12.
Yv12Picture Mpeg4SourcePicture(int width, int height, int index, int motion);

// The settings the test-stream encoders share: a libavcodec encoder at 25 pictures a second, one
// thread, bit-exact, a fixed quantiser (qscale), key pictures every keyInterval with at most
// bFrames B pictures between anchors. With closedGroups and B pictures, groups are closed and no
// scene-change key picture is made (nothing refers across a key picture).
struct TestEncoderSettings {
    const char* encoder;
    AVPixelFormat pixelFormat;
    int keyInterval;
    int bFrames;
    int quantiser;
    bool closedGroups;
};

// Encodes count width x height pictures: configure sets what else the encoder needs before it
// opens, fill draws picture i into the frame, and each packet's bytes go through transform when
// one is given. The pictures in coding order; empty when the encoder is missing or refuses the
// settings or a picture.
std::vector<EncodedPicture>
EncodeTestPictures(const TestEncoderSettings& settings, int width, int height, int count,
                   const std::function<void(AVCodecContext*)>& configure,
                   const std::function<void(AVFrame*, int)>& fill,
                   const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& transform = {});

// Decodes the coded pictures with libavcodec (mpeg4 decoder, or h263 for short-header streams),
// one thread, bit-exact, and drains it: every picture in display order as YV12.
std::vector<Yv12Picture> DecodeMpeg4WithLibavcodec(const std::vector<EncodedPicture>& pictures,
                                                   bool shortHeader);

// The coded pictures of an EncodeMpeg4Sequence stream written by libavformat as an AVI file
// ("avi", video tag XVID) or an MP4 file ("mp4", headers in the sample description). Empty when
// the muxer is missing or refuses.
std::vector<uint8_t> MuxMpeg4Stream(const std::vector<EncodedPicture>& pictures, int width, int height,
                                    const char* format);

// Comparison of two YV12 pictures of one size.
struct PictureDifference {
    int maxDifference = 0;
    double equalFraction = 0;
    double psnr = 0; // 99 for identical pictures
};
PictureDifference ComparePictures(const Yv12Picture& a, const Yv12Picture& b);

// A macroblock of the DC-only writer: flat 16 x 16 luma and 8 x 8 chroma samples, or (P-VOPs) not
// coded, or (map-mode I-VOPs) a nonzero map entry with no data.
struct DcOnlyMacroblock {
    bool coded = true;
    int mapEntry = 0;
    int stuffing = 0; // MCBPC stuffing code words in front of the macroblock's MCBPC
    int y = 128;
    int cb = 128;
    int cr = 128;
};

// A small MPEG-4 writer of our own: one VOP (with the VO and VOL headers in front when
// withHeaders) of a width x height picture (5-bit time increments, quantiser 4, DC by its own VLC,
// no AC coefficients). I-VOPs code every macroblock as intra; P-VOPs code each macroblock as
// intra or not coded; mapMode writes the recorders' map-mode I-VOP (8 bits, then a 2-bit entry
// before every macroblock, macroblocks with a nonzero entry carrying nothing).
std::vector<uint8_t> WriteDcOnlyVop(int width, int height, bool predicted,
                                    const std::vector<DcOnlyMacroblock>& macroblocks, int timeIncrement,
                                    bool withHeaders, bool mapMode = false);

} // namespace reelo::test
