// Frames for test footage: opaque stored frames (a tagged 40-byte frame header and pseudo-random
// payload bytes), decodable stored frames (H.264 through libx264, baseline JPEG through
// libjpeg-turbo, MPEG-4 Part 2 through libavcodec's mpeg4 encoder) of a moving test pattern,
// MPEG-2 video pictures (libavcodec's mpeg2video encoder, or a fake picture header for scan tests)
// and MPEG-1 Layer II audio frames (libavcodec's mp2 encoder).
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reelo::test {

// One frame as it is stored, with the kind a reader takes from it.
struct FramePayload {
    std::vector<BYTE> bytes;
    int kind = 0; // frame kind (1 intra, 2 predicted, 3 bidirectional, 5 key)
    bool key = false;
};

// count stored frames: a 40-byte header (biSize 40, the size, codecLetters plus a kind letter as
// biCompression, biSizeImage the payload length) and payloadSize +/- a few pseudo-random bytes.
// Every keyInterval-th frame (frame 0 first) is a key frame ("G" for "MJP", "I" for "JPE", "K" for
// the others), the rest "P". The kinds are those ReadFrameCodecTag reads from the tags.
std::vector<FramePayload> MakeOpaqueStoredFrames(int count, int width, int height,
                                                 const std::string& codecLetters, size_t payloadSize,
                                                 int keyInterval = 10, uint32_t seed = 1);

// Paints picture index into planar YUV 4:2:0 planes: Y (yStride), then U and V (uvStride), chroma
// planes width / 2 x height / 2.
using FixturePicturePainter =
    std::function<void(int index, BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride)>;

// Decodable stored frames of a moving test pattern (or of the painter's pictures); empty when the
// encoder is missing.
std::vector<FramePayload> MakeH264StoredFrames(int count, int width, int height, int keyInterval = 10,
                                               const FixturePicturePainter& painter = {});
// Every frame a key frame "JPEI" with biClrImportant 1 (decoded through the JPEG library).
std::vector<FramePayload> MakeJpegStoredFrames(int count, int width, int height, int quality = 75,
                                               const FixturePicturePainter& painter = {});
std::vector<FramePayload> MakeMpeg4StoredFrames(int count, int width, int height, int keyInterval = 10,
                                                const FixturePicturePainter& painter = {});

// A baseline JPEG picture of the test pattern at position index (or of the painter's picture index).
std::vector<BYTE> EncodeJpegPicture(int width, int height, int index, int quality = 75,
                                    const FixturePicturePainter& painter = {});

// MPEG-2 video pictures in decode order (every group of pictures closed): the elementary-stream
// bytes of one picture (with the sequence and GOP headers in front of every I picture) and its
// coding type (1 I, 2 P, 3 B).
struct MpegPicture {
    std::vector<BYTE> data;
    int codingType = 0;
};
std::vector<MpegPicture> EncodeMpeg2Pictures(int count, int width, int height, int keyInterval = 10,
                                             int bFrames = 0);
// A fake picture for scan tests: the picture start code 00 00 01 00, a picture header with the
// coding type, then bytes that never form a start code, size bytes in all (at least 8).
std::vector<BYTE> MakeOpaqueMpegPicture(int codingType, size_t size, uint32_t seed = 1);
// The frame kind GetMpegFrameKind reads for a coding type (I 5, P 2, B 3, else 0).
int FrameKindOfCodingType(int codingType);
// Offset of the first picture start code 00 00 01 00 in the bytes; -1 when there is none.
long FindPictureStartCode(const std::vector<BYTE>& bytes);

// MPEG-1 Layer II audio frames of a tone (1152 samples each); empty when the encoder is missing.
std::vector<std::vector<BYTE>> EncodeMp2Audio(int sampleRate, int channels, int frameCount);

// The encoders this build of libavcodec offers.
bool HasLibavcodecEncoder(const char* name);

// Fills a planar YUV 4:2:0 picture with the test pattern at position index (moves with it).
void FillTestPatternYuv420(BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride, int width, int height,
                           int index);

} // namespace reelo::test
