// Small coded video sequences made at test time with libavcodec's encoders (H.264 through libx264,
// HEVC through libx265, H.263 through the native h263 encoder), a reference decode of such
// sequences straight through libavcodec, and the stored-frame wrapping the footage readers hand to
// the decoders (a 40-byte header, then the payload).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reelo::test {

enum class TestCodec { H264, Hevc, H263 };

struct EncodedPicture {
    std::vector<uint8_t> data; // the coded picture (Annex B for H.264 and HEVC)
    bool key = false;
};

// A decoded picture in the layout the decoders hand out: planar YV12 (Y, then V, then U, chroma
// planes width/2 x height/2, rows without gaps).
struct Yv12Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Encodes count pictures of a moving test pattern, a key picture every keyInterval pictures, one
// coded picture out per picture in (no B pictures), key pictures decodable on their own (parameter
// sets repeated). Empty when the encoder is not available. H.263 takes only its standard sizes
// (128x96, 176x144, 352x288, ...). preset is the x264/x265 speed preset.
std::vector<EncodedPicture> EncodeTestSequence(TestCodec codec, int width, int height, int count,
                                               int keyInterval = 10, const char* preset = "ultrafast");

// Decodes the pictures in order directly with libavcodec. Element i is the last picture that
// picture i brought out, or nothing.
std::vector<std::optional<Yv12Picture>> DecodeWithLibavcodec(TestCodec codec,
                                                             const std::vector<EncodedPicture>& pictures);

// A stored frame: the 40-byte header (biSize 40, the size, the four tag letters as biCompression,
// biSizeImage the payload length) followed by the payload. tag is e.g. "264K" or "HIKP".
std::vector<uint8_t> MakeStoredFrame(const std::string& tag, int width, int height,
                                     const std::vector<uint8_t>& payload);

// The tag letters of a codec ("264", "265", "263").
std::string CodecTagLetters(TestCodec codec);

} // namespace reelo::test
