// MD5 message digest (RFC 1321).
//
// The compression function works on the caller's bytes in place, 64 bytes at a time; only the
// tail of a message that does not fill a block is copied into the context's own block buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::crypt {

constexpr size_t kMd5DigestSize = 16;
constexpr size_t kMd5BlockSize = 64;

class Md5 {
public:
    Md5() { Reset(); }

    // Starts a new message.
    void Reset();
    // Adds bytes to the message.
    void Update(const void* data, size_t length);
    // Pads the message, writes the 16-byte digest (the four state words, low byte first) and
    // leaves the context ready for a new message.
    void Final(uint8_t digest[kMd5DigestSize]);

private:
    uint32_t m_state[4];
    uint64_t m_length; // message length in bytes so far
    uint8_t m_block[kMd5BlockSize];
    size_t m_blockUsed;
};

// Runs the compression function over count complete 64-byte blocks.
void Md5Compress(uint32_t state[4], const uint8_t* blocks, size_t count);

// The digest of one message in one call.
void Md5Digest(const void* data, size_t length, uint8_t digest[kMd5DigestSize]);

} // namespace platform::crypt
