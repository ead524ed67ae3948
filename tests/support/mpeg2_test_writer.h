// A small MPEG-2 video writer of our own (ITU-T H.262 syntax) for what libavcodec's encoder cannot
// make: field pictures (field and 16x8 motion, the second field of a P frame predicting from the
// first), dual prime in frame and field pictures, 4:4:4 and 11-bit intra DC. The picture content is
// pseudo-random: intra blocks carry a DC and a few AC coefficients, predicted macroblocks random
// vectors (kept so that every prediction lies inside the picture), field selects and small
// residuals, with skipped macroblocks between them. Its pictures are meant to be decoded by
// libavcodec and by our decoder and compared.
#pragma once

#include "tests/support/encoded_streams.h"

#include <cstdint>
#include <vector>

namespace reelo::test {

struct Mpeg2WriterStream {
    int width = 176; // the stores are whole macroblocks; predictions stay inside width x height
    int height = 128;
    int chromaFormat = 1;     // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int intraDcPrecision = 0; // 0..3: 8..11 bits
    bool topFieldFirst = true;
    bool concealmentVectors = false; // intra macroblocks carry concealment motion vectors
    uint32_t seed = 1;
};

struct Mpeg2WriterFrame {
    bool fieldPictures = false; // two field pictures (the first of the parity top_field_first says)
    int codingType = 1;         // 1 I, 2 P, 3 B: of the frame picture or of the first field
    int secondFieldType = 0;    // field pictures: the second field's type (0: as the first)
    // The motion type of predicted macroblocks: frame pictures 1 field, 2 frame, 3 dual prime;
    // field pictures 1 field, 2 16x8, 3 dual prime. B pictures use field (or frame) motion
    // instead of dual prime; a macroblock whose vectors would leave the picture falls back to a
    // zero-vector prediction.
    int motionType = 2;
    int temporalReference = 0;
};

// A frame of the writer: frame or field pictures of codingType with motionType; secondFieldType 0
// gives the second field the first's type.
Mpeg2WriterFrame Mpeg2Frame(bool fieldPictures, int codingType, int motionType, int temporalReference,
                            int secondFieldType = 0);

// A group in coding order (display order I B B P B B P) of field pictures or frame pictures: the I
// frame with motion type iMotion and a second field of secondIType (0: as the first), the P and B
// pictures with the two motion types given in turn.
std::vector<Mpeg2WriterFrame> Mpeg2FieldGroup(bool fields, int firstMotion, int secondMotion, int iMotion = 0,
                                              int secondIType = 0);

// The coded frames in the order given (coding order): one element per frame (the frame picture or
// both field pictures), the first with the sequence header and its extension in front.
std::vector<EncodedPicture> WriteMpeg2TestStream(const Mpeg2WriterStream& stream,
                                                 const std::vector<Mpeg2WriterFrame>& frames);

} // namespace reelo::test
