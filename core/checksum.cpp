/*
 * Computes the byte sum of stored data with the widest vector loop the build and processor allow,
 * and turns MD5 digests of texts into hex strings. ByteSum rejects null or empty input, then picks
 * the AVX2 loop when the build targets x86 with SSE2 and the processor reports AVX2. Otherwise it
 * uses the SSE2 loop, or the portable loop on builds without SSE2. The AVX2 loop hands its
 * leftover bytes to the SSE2 one. The MD5 helpers hash a zero-terminated text through ComputeMD5
 * and spell its 16 bytes with the digit table each passes.
 */
#include "core/checksum.h"

#include "platform/crypt/md5.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// Set only for x86 builds with SSE2. The AVX2 routine carries its own target attribute, so the
// rest of the file needs no AVX2 and ByteSum must check the processor before calling it.
#define REELO_BYTE_SUM_AVX2 1
#endif

namespace {

#if defined(__SSE2__)

// PSADBW against zero sums each 8-byte half of a 16-byte load into a 64-bit lane; four
// independent accumulators keep the loads in flight.
ULONGLONG ByteSumSse2(const uint8_t* p, size_t length)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero;
    __m128i acc1 = zero;
    __m128i acc2 = zero;
    __m128i acc3 = zero;
    // For 100 bytes: one 64-byte round, two 16-byte steps in the next loop, and the last 4 bytes
    // in the scalar loop.
    while (length >= 64) {
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        acc1 = _mm_add_epi64(acc1,
                             _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero));
        acc2 = _mm_add_epi64(acc2,
                             _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), zero));
        acc3 = _mm_add_epi64(acc3,
                             _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), zero));
        p += 64;
        length -= 64;
    }
    while (length >= 16) {
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        p += 16;
        length -= 16;
    }
    __m128i acc = _mm_add_epi64(_mm_add_epi64(acc0, acc1), _mm_add_epi64(acc2, acc3));
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    ULONGLONG sum = lanes[0] + lanes[1];
    while (length > 0) {
        sum += *p++;
        --length;
    }
    return sum;
}

#endif

#if defined(REELO_BYTE_SUM_AVX2)

// The same with 32-byte loads, for processors with AVX2 (chosen at start-up): twice the bytes per
// instruction. The SSE2 form takes the tail of fewer than 128 bytes.
[[gnu::target("avx2")]] ULONGLONG ByteSumAvx2(const uint8_t* p, size_t length)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc0 = zero;
    __m256i acc1 = zero;
    __m256i acc2 = zero;
    __m256i acc3 = zero;
    while (length >= 128) {
        acc0 = _mm256_add_epi64(
            acc0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
        acc1 = _mm256_add_epi64(
            acc1, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), zero));
        acc2 = _mm256_add_epi64(
            acc2, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), zero));
        acc3 = _mm256_add_epi64(
            acc3, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), zero));
        p += 128;
        length -= 128;
    }
    const __m256i acc = _mm256_add_epi64(_mm256_add_epi64(acc0, acc1), _mm256_add_epi64(acc2, acc3));
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
    // For 300 bytes: two 128-byte rounds here, then the remaining 44 bytes are summed by the SSE2
    // form from where p now points.
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + ByteSumSse2(p, length);
}

#endif

#if !defined(__SSE2__)

// Portable form: 32-bit partial sums over chunks short enough not to overflow
// (16 843 009 x 255 < 2^32), which compilers vectorise.
ULONGLONG ByteSumPortable(const uint8_t* p, size_t length)
{
    constexpr size_t kChunk = 1u << 24;
    ULONGLONG sum = 0;
    while (length > 0) {
        // With kChunk at 2^24 each 32-bit partial stays below 2^32. A 40 000 000-byte buffer is
        // taken as 16 777 216, 16 777 216 and 6 445 568 bytes.
        size_t n = length < kChunk ? length : kChunk;
        uint32_t partial = 0;
        for (size_t i = 0; i < n; ++i) {
            partial += p[i];
        }
        sum += partial;
        p += n;
        length -= n;
    }
    return sum;
}

#endif

CString MD5String(LPCSTR text, const char* digits)
{
    BYTE digest[16];
    // A null text is hashed as zero bytes.
    ComputeMD5(text, text != nullptr ? std::strlen(text) : 0, digest);
    char out[33];
    for (int i = 0; i < 16; ++i) {
        // Each digest byte gives its high nibble first, then its low one, so 0x3A becomes "3A"
        // with the upper-case table; 16 bytes fill the 32 digits before the terminator.
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    out[32] = '\0';
    return CString(out);
}

} // namespace

ULONGLONG ByteSum(const void* bytes, size_t length)
{
    if (bytes == nullptr || length == 0) {
        return 0;
    }
#if defined(REELO_BYTE_SUM_AVX2)
    // The processor check runs once, on the first call, and its answer is kept for the life of the
    // process.
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (avx2) {
        return ByteSumAvx2(static_cast<const uint8_t*>(bytes), length);
    }
#endif
#if defined(__SSE2__)
    return ByteSumSse2(static_cast<const uint8_t*>(bytes), length);
#else
    return ByteSumPortable(static_cast<const uint8_t*>(bytes), length);
#endif
}

void ComputeMD5(const void* bytes, size_t length, BYTE digest[16])
{
    // The message is hashed where it lies, with the 64-bit length of RFC 1321, so any length gives
    // the standard digest.
    if (bytes == nullptr) {
        // A null pointer with a nonzero length is hashed as the empty message instead of being
        // read.
        length = 0;
    }
    platform::crypt::Md5Digest(bytes, length, digest);
}

CString MD5StringUpper(LPCSTR text)
{
    return MD5String(text, "0123456789ABCDEF");
}

CString MD5StringLower(LPCSTR text)
{
    return MD5String(text, "0123456789abcdef");
}
