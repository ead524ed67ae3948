// Bit strings for the tests of bit-level decoders: code words written as '0' and '1' characters.
#pragma once

#include "platform/win32/win_types.h"

#include <string>
#include <vector>

namespace reelo::test {

// The low `length` bits of the value, most significant first.
inline std::string BitString(unsigned value, int length)
{
    std::string bits;
    for (int i = length - 1; i >= 0; --i) {
        bits += ((value >> i) & 1) != 0 ? '1' : '0';
    }
    return bits;
}

// '0' and '1' characters packed most significant bit first into an exact-size buffer (the sanitizer
// sees over-reads); the last byte padded with zeros.
inline std::vector<BYTE> PackBitString(const std::string& bits)
{
    std::vector<BYTE> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            bytes[i / 8] = static_cast<BYTE>(bytes[i / 8] | (0x80 >> (i % 8)));
        }
    }
    return bytes;
}

} // namespace reelo::test
