// Small coded video sequences made at test time with libavcodec's encoders (H.264 through libx264,
// HEVC through libx265, H.263 through the native h263 encoder), a reference decode of such
// sequences straight through libavcodec, and the stored-frame wrapping the footage readers hand to
// the decoders (a 40-byte header, then the payload).
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelo::test {

enum class TestCodec { H264, Hevc, H263 };

struct EncodedPicture {
    std::vector<uint8_t> data; // the coded picture (Annex B for H.264 and HEVC)
    bool key = false;
    // The picture's place in display order (the number of the picture given to the encoder).
    int displayIndex = -1;
};

// A decoded picture in the layout the decoders hand out: planar YV12 (Y, then V, then U, chroma
// planes width/2 x height/2, rows without gaps).
struct Yv12Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// How a test sequence is coded.
struct TestEncoding {
    int keyInterval = 10;
    const char* preset = "ultrafast"; // the x264/x265 speed preset
    // H.264 and HEVC: B pictures between reference pictures. With B pictures the coded pictures
    // come in decoding order, each group of pictures closed (nothing refers across a key picture).
    int bFrames = 0;
    // B pictures that other B pictures refer to (a B-pyramid); needs bFrames >= 2.
    bool bPyramid = false;
    // H.264: the profile ("main", "high", "high422", "high10"); null leaves the encoder's choice.
    const char* profile = nullptr;
    // The layout of the pictures given to the encoder: 8-bit 4:2:0, or for H.264 8-bit 4:2:2
    // (AV_PIX_FMT_YUV422P) or 10-bit 4:2:0 / 4:2:2 (AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P10),
    // which libx264 codes in that layout.
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    // 8-bit 4:2:0 only: paints picture index into the Y, U and V planes (strides of Y, then of U
    // and V) instead of the moving test pattern.
    std::function<void(int index, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride)> painter;
};

// Encodes count pictures of a moving test pattern, a key picture every keyInterval pictures, one
// coded picture out per picture in (no B pictures), key pictures decodable on their own (parameter
// sets repeated). Empty when the encoder is not available. H.263 takes only its standard sizes
// (128x96, 176x144, 352x288, ...). preset is the x264/x265 speed preset.
std::vector<EncodedPicture> EncodeTestSequence(TestCodec codec, int width, int height, int count,
                                               int keyInterval = 10, const char* preset = "ultrafast");
// The same with the coding chosen (B pictures, profile, layout). Empty when the encoder is not
// available or refuses the coding.
std::vector<EncodedPicture> EncodeTestSequence(TestCodec codec, int width, int height, int count,
                                               const TestEncoding& encoding);

// Decodes the pictures in order directly with libavcodec. Element i is the last picture that
// picture i brought out, or nothing.
std::vector<std::optional<Yv12Picture>> DecodeWithLibavcodec(TestCodec codec,
                                                             const std::vector<EncodedPicture>& pictures);

// Decodes the pictures in order directly with libavcodec and drains it at the end: every picture
// it gives out, in the order it gives them (display order), turned into YV12 by
// ReferenceToYv12.
std::vector<Yv12Picture> DecodeDisplayOrderWithLibavcodec(TestCodec codec,
                                                          const std::vector<EncodedPicture>& pictures);

// As DecodeDisplayOrderWithLibavcodec for any libavcodec decoder (codecId an AVCodecID), one
// thread, bit-exact, each packet padded as libavcodec asks; empty when the decoder is missing or
// does not open.
std::vector<Yv12Picture> DecodeBitExactWithLibavcodec(int codecId,
                                                      const std::vector<EncodedPicture>& pictures);

// A plain reference of the conversion to 8-bit YV12: samples of more than 8 bits keep their top 8
// bits; each chroma sample of the 4:2:0 result is the rounded mean of the source chroma samples its
// 2 x 2 luma block covers (4:2:2: two, 4:4:4: four); monochrome gets 128. Planar YUV layouts
// only; an empty picture for any other.
Yv12Picture ReferenceToYv12(const AVFrame* frame);

// A stored frame: the 40-byte header (biSize 40, the size, the four tag letters as biCompression,
// biSizeImage the payload length) followed by the payload. tag is e.g. "264K" or "HIKP".
std::vector<uint8_t> MakeStoredFrame(const std::string& tag, int width, int height,
                                     const std::vector<uint8_t>& payload);

// The tag letters of a codec ("264", "265", "263").
std::string CodecTagLetters(TestCodec codec);

} // namespace reelo::test
