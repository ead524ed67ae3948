/*
 * RC4 keystream generator: the constructor mixes the key into the 256-byte permutation m_s, and
 * Process steps i and j through it, XORing one keystream byte into each data byte.
 */
#include "platform/crypt/rc4.h"

#include <utility>

namespace platform::crypt {

Rc4::Rc4(const uint8_t* key, size_t keyLength)
{
    static const uint8_t zeroKey = 0;
    if (key == nullptr || keyLength == 0) {
        key = &zeroKey;
        keyLength = 1;
    }
    if (keyLength > 256) {
        keyLength = 256;
    }
    for (int i = 0; i < 256; ++i) {
        m_s[i] = static_cast<uint8_t>(i);
    }
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + m_s[i] + key[i % keyLength]);
        std::swap(m_s[i], m_s[j]);
    }
}

void Rc4::Process(const uint8_t* in, uint8_t* out, size_t length)
{
    // i and j resume where the last call stopped, so data processed in several calls gives the
    // same output as in one call.
    uint8_t i = m_i;
    uint8_t j = m_j;
    for (size_t n = 0; n < length; ++n) {
        i = static_cast<uint8_t>(i + 1);
        uint8_t si = m_s[i];
        j = static_cast<uint8_t>(j + si);
        uint8_t sj = m_s[j];
        m_s[i] = sj;
        m_s[j] = si;
        out[n] = static_cast<uint8_t>(in[n] ^ m_s[static_cast<uint8_t>(si + sj)]);
    }
    m_i = i;
    m_j = j;
}

} // namespace platform::crypt
