#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reelo::test {

// Bytes as lower-case hex digits, two a byte ("d41d8cd9..."), as digests are written down.
inline std::string HexText(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

} // namespace reelo::test
