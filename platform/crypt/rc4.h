// RC4 stream cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::crypt {

class Rc4 {
public:
    // Key schedule for a key of 1 to 256 bytes (a longer key is cut to 256 bytes, an empty key
    // treated as one zero byte).
    Rc4(const uint8_t* key, size_t keyLength);

    // XORs length bytes of key stream into the data; in and out may be the same buffer.
    void Process(const uint8_t* in, uint8_t* out, size_t length);

private:
    uint8_t m_s[256];
    uint8_t m_i = 0;
    uint8_t m_j = 0;
};

} // namespace platform::crypt
