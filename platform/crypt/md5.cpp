/*
 * Computes MD5 digests. Md5 buffers input and hands complete 64-byte blocks to Md5Compress, which
 * mixes each block into the four-word state. Update compresses as many whole blocks as it can
 * straight from the caller's buffer and copies only a partial block into m_block, so m_blockUsed
 * stays below 64 between calls. Final pads the last block, appends the bit length and writes the
 * state out low byte first, and Md5Digest wraps one Update and one Final.
 */
#include "platform/crypt/md5.h"

#include <bit>
#include <cstring>

namespace platform::crypt {
namespace {

// Message words are little-endian 32-bit values.
inline uint32_t LoadLe32(const uint8_t* p)
{
    // memcpy reads the four bytes without needing p to be 4-byte aligned, since block pointers
    // come straight from caller data at any offset; on a big-endian host the value is then swapped
    // so every host reads the same number.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap32(v);
    }
    return v;
}

// Mirror of LoadLe32: swaps first on a big-endian host so the bytes always land low byte first,
// and writes through memcpy so p need not be aligned.
inline void StoreLe32(uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap32(v);
    }
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t Rotl(uint32_t v, int s)
{
    return std::rotl(v, s);
}

// The four rounds of RFC 1321, section 3.4. The word and the sine constant are added first so that
// they do not wait for the previous step's result. G is written as the sum of two disjoint masks,
// which lets its two halves be computed independently.
#define MD5_F(a, b, c, d, k, s, t)                                                                           \
    a += LoadLe32(block + 4 * (k)) + (t);                                                                    \
    a += (d) ^ ((b) & ((c) ^ (d)));                                                                          \
    a = Rotl(a, s) + (b)
#define MD5_G(a, b, c, d, k, s, t)                                                                           \
    a += LoadLe32(block + 4 * (k)) + (t);                                                                    \
    a += (c) & ~(d);                                                                                         \
    a += (b) & (d);                                                                                          \
    a = Rotl(a, s) + (b)
#define MD5_H(a, b, c, d, k, s, t)                                                                           \
    a += LoadLe32(block + 4 * (k)) + (t);                                                                    \
    a += (b) ^ (c) ^ (d);                                                                                    \
    a = Rotl(a, s) + (b)
#define MD5_I(a, b, c, d, k, s, t)                                                                           \
    a += LoadLe32(block + 4 * (k)) + (t);                                                                    \
    a += (c) ^ ((b) | ~(d));                                                                                 \
    a = Rotl(a, s) + (b)

} // namespace

// Works through count consecutive 64-byte blocks, keeping the state in locals between them and
// writing it back once at the end; a count of zero leaves state unchanged. The macros read the
// block through this loop's block pointer, so they only work inside the loop.
void Md5Compress(uint32_t state[4], const uint8_t* blocks, size_t count)
{
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (const uint8_t* block = blocks; count > 0; --count, block += kMd5BlockSize) {
        // Kept for the feed-forward after the 64 steps.
        const uint32_t aa = a;
        const uint32_t bb = b;
        const uint32_t cc = c;
        const uint32_t dd = d;

        // Each step updates one word, and the argument order rotates one place per step (a, d, c,
        // b), so every four steps update each word once.
        MD5_F(a, b, c, d, 0, 7, 0xd76aa478u);
        MD5_F(d, a, b, c, 1, 12, 0xe8c7b756u);
        MD5_F(c, d, a, b, 2, 17, 0x242070dbu);
        MD5_F(b, c, d, a, 3, 22, 0xc1bdceeeu);
        MD5_F(a, b, c, d, 4, 7, 0xf57c0fafu);
        MD5_F(d, a, b, c, 5, 12, 0x4787c62au);
        MD5_F(c, d, a, b, 6, 17, 0xa8304613u);
        MD5_F(b, c, d, a, 7, 22, 0xfd469501u);
        MD5_F(a, b, c, d, 8, 7, 0x698098d8u);
        MD5_F(d, a, b, c, 9, 12, 0x8b44f7afu);
        MD5_F(c, d, a, b, 10, 17, 0xffff5bb1u);
        MD5_F(b, c, d, a, 11, 22, 0x895cd7beu);
        MD5_F(a, b, c, d, 12, 7, 0x6b901122u);
        MD5_F(d, a, b, c, 13, 12, 0xfd987193u);
        MD5_F(c, d, a, b, 14, 17, 0xa679438eu);
        MD5_F(b, c, d, a, 15, 22, 0x49b40821u);

        MD5_G(a, b, c, d, 1, 5, 0xf61e2562u);
        MD5_G(d, a, b, c, 6, 9, 0xc040b340u);
        MD5_G(c, d, a, b, 11, 14, 0x265e5a51u);
        MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aau);
        MD5_G(a, b, c, d, 5, 5, 0xd62f105du);
        MD5_G(d, a, b, c, 10, 9, 0x02441453u);
        MD5_G(c, d, a, b, 15, 14, 0xd8a1e681u);
        MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8u);
        MD5_G(a, b, c, d, 9, 5, 0x21e1cde6u);
        MD5_G(d, a, b, c, 14, 9, 0xc33707d6u);
        MD5_G(c, d, a, b, 3, 14, 0xf4d50d87u);
        MD5_G(b, c, d, a, 8, 20, 0x455a14edu);
        MD5_G(a, b, c, d, 13, 5, 0xa9e3e905u);
        MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8u);
        MD5_G(c, d, a, b, 7, 14, 0x676f02d9u);
        MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8au);

        MD5_H(a, b, c, d, 5, 4, 0xfffa3942u);
        MD5_H(d, a, b, c, 8, 11, 0x8771f681u);
        MD5_H(c, d, a, b, 11, 16, 0x6d9d6122u);
        MD5_H(b, c, d, a, 14, 23, 0xfde5380cu);
        MD5_H(a, b, c, d, 1, 4, 0xa4beea44u);
        MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9u);
        MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60u);
        MD5_H(b, c, d, a, 10, 23, 0xbebfbc70u);
        MD5_H(a, b, c, d, 13, 4, 0x289b7ec6u);
        MD5_H(d, a, b, c, 0, 11, 0xeaa127fau);
        MD5_H(c, d, a, b, 3, 16, 0xd4ef3085u);
        MD5_H(b, c, d, a, 6, 23, 0x04881d05u);
        MD5_H(a, b, c, d, 9, 4, 0xd9d4d039u);
        MD5_H(d, a, b, c, 12, 11, 0xe6db99e5u);
        MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8u);
        MD5_H(b, c, d, a, 2, 23, 0xc4ac5665u);

        MD5_I(a, b, c, d, 0, 6, 0xf4292244u);
        MD5_I(d, a, b, c, 7, 10, 0x432aff97u);
        MD5_I(c, d, a, b, 14, 15, 0xab9423a7u);
        MD5_I(b, c, d, a, 5, 21, 0xfc93a039u);
        MD5_I(a, b, c, d, 12, 6, 0x655b59c3u);
        MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92u);
        MD5_I(c, d, a, b, 10, 15, 0xffeff47du);
        MD5_I(b, c, d, a, 1, 21, 0x85845dd1u);
        MD5_I(a, b, c, d, 8, 6, 0x6fa87e4fu);
        MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0u);
        MD5_I(c, d, a, b, 6, 15, 0xa3014314u);
        MD5_I(b, c, d, a, 13, 21, 0x4e0811a1u);
        MD5_I(a, b, c, d, 4, 6, 0xf7537e82u);
        MD5_I(d, a, b, c, 11, 10, 0xbd3af235u);
        MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bbu);
        MD5_I(b, c, d, a, 9, 21, 0xeb86d391u);

        // Feed-forward: the block's starting state is added back, modulo 2^32, before the next
        // block begins.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void Md5::Reset()
{
    // Fixed starting words of the algorithm; because Final calls Reset, every later message on the
    // same object also starts from these.
    m_state[0] = 0x67452301u;
    m_state[1] = 0xefcdab89u;
    m_state[2] = 0x98badcfeu;
    m_state[3] = 0x10325476u;
    m_length = 0;
    m_blockUsed = 0;
}

// Three stages: top up a partly filled m_block and compress it once full, compress all whole
// blocks directly from data, then buffer the tail. Example with 60 bytes buffered and 10 given: 4
// bytes complete the block, which is compressed, no whole block remains, and the last 6 bytes are
// buffered, so m_blockUsed becomes 6.
void Md5::Update(const void* data, size_t length)
{
    if (length == 0) {
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Counts every byte, buffered or not, for the length field Final appends.
    m_length += length;
    if (m_blockUsed > 0) {
        size_t take = kMd5BlockSize - m_blockUsed;
        if (take > length) {
            take = length;
        }
        std::memcpy(m_block + m_blockUsed, p, take);
        m_blockUsed += take;
        p += take;
        length -= take;
        // The input ran out before the block filled; the bytes wait for the next Update or Final.
        if (m_blockUsed < kMd5BlockSize) {
            return;
        }
        Md5Compress(m_state, m_block, 1);
        m_blockUsed = 0;
    }
    // Example: 200 bytes left give 3 whole blocks (192 bytes) compressed in place and 8 bytes
    // buffered.
    size_t whole = length / kMd5BlockSize;
    if (whole > 0) {
        Md5Compress(m_state, p, whole);
        p += whole * kMd5BlockSize;
        length -= whole * kMd5BlockSize;
    }
    if (length > 0) {
        std::memcpy(m_block, p, length);
        m_blockUsed = length;
    }
}

void Md5::Final(uint8_t digest[kMd5DigestSize])
{
    // Padding: one 1 bit, zeros up to 56 bytes into a block, then the message length in bits as a
    // little-endian 64-bit number (modulo 2^64).
    const uint64_t bits = m_length * 8;
    // m_blockUsed is below 64 here because Update never leaves a full block buffered, so this
    // write stays inside m_block.
    m_block[m_blockUsed++] = 0x80;
    // If the 0x80 byte pushed the block past 56 bytes the length no longer fits: the rest is
    // zeroed and compressed, and the length goes into a fresh block. Example: 55 buffered bytes
    // become 56 and fit; 56 become 57 and need a second block.
    if (m_blockUsed > kMd5BlockSize - 8) {
        std::memset(m_block + m_blockUsed, 0, kMd5BlockSize - m_blockUsed);
        Md5Compress(m_state, m_block, 1);
        m_blockUsed = 0;
    }
    std::memset(m_block + m_blockUsed, 0, kMd5BlockSize - 8 - m_blockUsed);
    // Low word at offset 56, high word at 60, giving the 64-bit bit count low byte first.
    StoreLe32(m_block + 56, static_cast<uint32_t>(bits));
    StoreLe32(m_block + 60, static_cast<uint32_t>(bits >> 32));
    Md5Compress(m_state, m_block, 1);
    for (int i = 0; i < 4; ++i) {
        StoreLe32(digest + 4 * i, m_state[i]);
    }
    // Clears the length and the buffered count so the same object can hash a new message.
    Reset();
}

void Md5Digest(const void* data, size_t length, uint8_t digest[kMd5DigestSize])
{
    Md5 md5;
    md5.Update(data, length);
    md5.Final(digest);
}

} // namespace platform::crypt
