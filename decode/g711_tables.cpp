#include "decode/g711_tables.h"

#include <array>
#include <cstddef>

namespace {

// A-law (G.711 table 1): even bits inverted (XOR 0x55); bit 7 set for positive values; 3-bit
// segment and 4-bit step. The 13-bit decoder output is the middle of the step's interval.
constexpr int16_t ExpandALaw(int code)
{
    const int c = code ^ 0x55;
    const int segment = (c >> 4) & 7;
    const int step = c & 15;
    const int magnitude = segment == 0 ? 2 * step + 1 : (2 * step + 33) << (segment - 1);
    const int value = magnitude * 8; // 13-bit to 16-bit
    return static_cast<int16_t>((c & 0x80) ? value : -value);
}

// mu-law (G.711 table 2): all bits inverted; bit 7 set for negative values; 3-bit segment and
// 4-bit step, with the bias of 33 removed. The 14-bit decoder output is scaled by 4.
constexpr int16_t ExpandMuLaw(int code)
{
    const int c = ~code & 0xFF;
    const int segment = (c >> 4) & 7;
    const int step = c & 15;
    const int magnitude = ((2 * step + 33) << segment) - 33;
    const int value = magnitude * 4; // 14-bit to 16-bit
    return static_cast<int16_t>((c & 0x80) ? -value : value);
}

template <int16_t (*Expand)(int)> constexpr std::array<int16_t, 256> MakeTable()
{
    std::array<int16_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        table[static_cast<std::size_t>(code)] = Expand(code);
    }
    return table;
}

constexpr std::array<int16_t, 256> kALaw = MakeTable<ExpandALaw>();
constexpr std::array<int16_t, 256> kMuLaw = MakeTable<ExpandMuLaw>();

// The extremes of the recommendation's tables.
static_assert(kALaw[0xD5] == 8 && kALaw[0x55] == -8 && kALaw[0xAA] == 32256 && kALaw[0x2A] == -32256);
static_assert(kMuLaw[0xFF] == 0 && kMuLaw[0x7F] == 0 && kMuLaw[0x80] == 32124 && kMuLaw[0x00] == -32124);

} // namespace

constinit const std::array<int16_t, 256> kG711ALawTable = kALaw;
constinit const std::array<int16_t, 256> kG711MuLawTable = kMuLaw;
