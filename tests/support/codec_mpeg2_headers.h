// The headers of an MPEG-1/2 elementary stream read up to each picture, for the tests that decode
// a stream picture by picture through the picture engine.
#pragma once

#include "codecs/mpeg2/mpeg2_headers.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace reelo::test {

struct Mpeg2StreamHeaders {
    Mpeg2SequenceParameters sequence;
    Mpeg2QuantiserMatrices matrices{};
    bool haveSequence = false;
};

// Reads the headers in front of the first picture of data that follows a sequence header (this
// call's or an earlier one's): each sequence header updates headers, and onSequence runs after it
// with whether it was the stream's first; a group header is checked. Gives the picture header's
// parameters and the position behind it. False when a header is refused or no such picture comes.
bool ReadMpeg2HeadersToPicture(const std::vector<uint8_t>& data, Mpeg2StreamHeaders* headers,
                               const std::function<void(bool first)>& onSequence,
                               Mpeg2PictureParameters* picture, int* position);

} // namespace reelo::test
