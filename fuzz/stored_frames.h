// The stored frames of a fuzz input: a run of frames, each behind a 2-byte big-endian length (a
// last frame without room for its length takes the rest of the input, and a length past the input
// is cut to it), each handed out as an exact-size heap copy so that any read beyond it is caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace reelo::fuzz {

struct StoredFrame {
    std::unique_ptr<uint8_t[]> data; // length bytes (one byte for an empty frame)
    size_t length = 0;
    bool key = false;
};

// Cuts the frame at position and moves position past it. With keyBit the length's top bit marks a
// key frame (the low 15 bits the length); a frame without a length is a key frame when first.
inline StoredFrame CutStoredFrame(const uint8_t* input, size_t size, size_t& position, bool keyBit,
                                  bool first)
{
    StoredFrame frame;
    frame.length = size - position;
    frame.key = first;
    if (frame.length >= 2) {
        const size_t high = keyBit ? input[position] & 0x7F : input[position];
        frame.key = keyBit && (input[position] & 0x80) != 0;
        frame.length = std::min<size_t>((high << 8) | input[position + 1], frame.length - 2);
        position += 2;
    }
    frame.data = std::make_unique<uint8_t[]>(frame.length > 0 ? frame.length : 1);
    if (frame.length > 0) {
        std::memcpy(frame.data.get(), input + position, frame.length);
    }
    position += frame.length;
    return frame;
}

} // namespace reelo::fuzz
