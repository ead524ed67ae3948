// The stored frames after the one a frame decoder is given, from a list: what CFrameDecoder's
// decode chain peeks at, one by one, until the list ends.
#pragma once

#include "decode/frame_decoder.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace reelo::test {

class FrameListLookAhead : public CFrameLookAhead {
public:
    explicit FrameListLookAhead(std::vector<std::vector<uint8_t>> frames) : m_frames(std::move(frames)) {}

    Peek PeekFrame(const BYTE** frame, int* length) override
    {
        if (m_next >= m_frames.size()) {
            return Peek::End;
        }
        *frame = m_frames[m_next].data();
        *length = static_cast<int>(m_frames[m_next].size());
        return Peek::Frame;
    }
    void Advance() override { ++m_next; }
    void Drained() override { drained = true; }

    bool drained = false; // the decoder gave out what it held for want of further frames

private:
    std::vector<std::vector<uint8_t>> m_frames;
    size_t m_next = 0;
};

} // namespace reelo::test
