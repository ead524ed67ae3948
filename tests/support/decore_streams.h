// MPEG-2 video as the recorders store it for the external decoder interface: every stored frame is
// one coded picture (with the sequence and group headers the encoder put in front of it) inside a
// video PES packet of stream 0xE0, so that it begins 00 00 01 E0. The pictures are coded at test
// time with libavcodec's mpeg2video encoder (see mpeg2_streams.h), and decoded by libavcodec for
// reference.
#pragma once

#include "tests/support/encoded_streams.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg2_test_writer.h"

#include <cstdint>
#include <vector>

namespace reelo::test {

// One picture in a PES packet: header with a PTS (PES_header_data_length 5), the payload right
// behind it. PES_packet_length is the packet's length, or 0 (unbounded) when it does not fit 16 bits.
std::vector<uint8_t> WrapDecoreFrame(const std::vector<uint8_t>& picture, int64_t pts);

// picture_coding_type (1 I, 2 P, 3 B) of the first picture header in the bytes; 0 when none.
int Mpeg2PictureCodingType(const std::vector<uint8_t>& bytes);

struct DecoreTestStream {
    int width = 0;
    int height = 0;
    // The stored frames in coding order; key marks an I picture.
    std::vector<EncodedPicture> frames;
    // picture_coding_type of each frame.
    std::vector<int> types;
    // libavcodec's decode of each frame's picture, in coding order (element i is picture i).
    std::vector<Yv12Picture> reference;
    // The coded frame (index into reference) each stored frame belongs to; empty when every stored
    // frame is one coded frame.
    std::vector<int> codedFrame;
};

// count pictures of the moving test pattern coded with encoding, as stored frames with their
// reference pictures. Empty frames when the encoder is missing or refuses the settings.
DecoreTestStream MakeDecoreTestStream(int width, int height, int count, const Mpeg2TestEncoding& encoding);

// The frames of our MPEG-2 writer (coding order) as stored frames: each coded frame in a PES packet
// of its own, or with splitFields each field picture of a field-coded frame in a packet of its own
// (the sequence header stays with the first). key and types follow the first picture header of
// each stored frame; reference holds libavcodec's decode of each coded frame. Empty frames when
// libavcodec does not decode the stream.
DecoreTestStream MakeDecoreWriterStream(const Mpeg2WriterStream& writer,
                                        const std::vector<Mpeg2WriterFrame>& frames, bool splitFields);

// Decodes the coded pictures with libavcodec (one thread, bit-exact) and returns them by coding
// order: element i is the picture that coded picture i holds. Empty when the decode fails.
std::vector<Yv12Picture> DecodeMpeg2ByCodingOrder(const std::vector<EncodedPicture>& pictures);

} // namespace reelo::test
