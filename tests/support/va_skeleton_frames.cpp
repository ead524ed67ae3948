/*
 * Writes sensor skeleton frames byte by byte: MakeSkeletonFrame zero-fills the header and all six
 * records, then copies each given skeleton's fields into its own record through the little-endian
 * writers below.
 */
#include "tests/support/va_skeleton_frames.h"

#include <cstring>

namespace reelo::test {

namespace {

void PutU32(std::vector<BYTE>& bytes, size_t offset, uint32_t value)
{
    // Least significant byte first, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
    }
}

void PutF32(std::vector<BYTE>& bytes, size_t offset, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(bytes, offset, bits);
}

} // namespace

std::vector<BYTE> MakeSkeletonFrame(const std::vector<SkeletonSpec>& skeletons)
{
    std::vector<BYTE> frame(48 + 6 * 608, 0);
    // Skeletons beyond the sixth are dropped, and records left unwritten stay zero, so their state
    // is 0.
    for (size_t k = 0; k < skeletons.size() && k < 6; ++k) {
        const SkeletonSpec& s = skeletons[k];
        const size_t base = 48 + 608 * k;
        PutU32(frame, base + 0, s.state);
        PutU32(frame, base + 4, s.trackingId);
        PutF32(frame, base + 20, s.x);
        PutF32(frame, base + 24, s.y);
        PutF32(frame, base + 28, s.z);
        PutU32(frame, base + 36, static_cast<uint32_t>(s.centreX));
        PutU32(frame, base + 40, static_cast<uint32_t>(s.centreY));
        for (int i = 0; i < 20; ++i) {
            PutU32(frame, base + 364 + 8 * i, static_cast<uint32_t>(s.centreX));
            // Twenty points share centreX and step 10 pixels down from centreY - 100; with the
            // default 240 they run from 140 to 330.
            PutU32(frame, base + 368 + 8 * i, static_cast<uint32_t>(s.centreY - 100 + 10 * i));
            PutU32(frame, base + 524 + 4 * i, 2);
        }
    }
    return frame;
}

} // namespace reelo::test
