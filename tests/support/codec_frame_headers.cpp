/*
 * Builds a 48-byte stored frame: a 352 x 240 header tagged with the four given letters, followed
 * by 8 zero payload bytes.
 */
#include "tests/support/codec_frame_headers.h"

#include <cstring>

namespace reelo::test {

std::vector<BYTE> TaggedStoredFrame(const char tag[5])
{
    std::vector<BYTE> frame(48, 0);
    const VideoFrameHeader header =
        StoredFrameHeader(352, 240, MAKEFOURCC(tag[0], tag[1], tag[2], tag[3]), 8);
    std::memcpy(frame.data(), &header, sizeof(header));
    return frame;
}

} // namespace reelo::test
