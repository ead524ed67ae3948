/*
 * Converts between bytes and base64 text and keeps both forms of the last call in two malloc
 * buffers that the codec owns. Encode copies the bytes into the decoded buffer and writes groups
 * of four characters into the encoded one. Decode copies the text without its whitespace into the
 * encoded buffer, validates it, and joins groups of four values back into the decoded buffer. Each
 * new input clears, and may reallocate, its buffer, so input that points into one of these buffers
 * is copied aside first. A separate small owner frees one malloc block when it leaves scope.
 */
#include "core/base64_codec.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr BYTE kNotBase64 = 254;
constexpr BYTE kPadValue = 255;
constexpr uint64_t kBufferStep = 4096;

// Byte to 6-bit value. Each alphabet character and its twin with the high bit set map to the
// character's value; '=' and its twin (189) to kPadValue; everything else to kNotBase64.
constexpr std::array<BYTE, 256> MakeDecodeTable()
{
    std::array<BYTE, 256> table{};
    for (auto& v : table) {
        v = kNotBase64;
    }
    // The alphabet is all 7-bit, so c + 128 never passes 255 and never lands on another alphabet
    // character.
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(kAlphabet[i]);
        table[c] = static_cast<BYTE>(i);
        table[c + 128] = static_cast<BYTE>(i);
    }
    table[static_cast<unsigned char>(kPad)] = kPadValue;
    table[static_cast<unsigned char>(kPad) + 128] = kPadValue;
    return table;
}

constexpr std::array<BYTE, 256> kDecodeTable = MakeDecodeTable();

// Grows buffer to more than size bytes in 4 KiB steps (so a text of size characters always keeps
// its terminator) and clears it.
template <class T> bool GrowAndClear(T*& buffer, DWORD& capacity, DWORD size)
{
    // Reallocates only when the buffer is missing or not larger than size; otherwise the block is
    // kept and only cleared. Example: size 4096 gives (1 + 1) * 4096 = 8192, and size 0 gives
    // 4096.
    if (capacity <= size || buffer == nullptr) {
        const uint64_t newCapacity = (static_cast<uint64_t>(size) / kBufferStep + 1) * kBufferStep;
        // The old block is freed before malloc. On failure the pointer and capacity are left at
        // null and 0, not dangling.
        std::free(buffer);
        buffer = nullptr;
        capacity = 0;
        // Only a size near the DWORD maximum can round past it: 0xFFFFFFFF would need 2^32 bytes
        // and is refused.
        if (newCapacity > 0xFFFFFFFFu) {
            return false;
        }
        buffer = static_cast<T*>(std::malloc(static_cast<size_t>(newCapacity)));
        if (buffer == nullptr) {
            return false;
        }
        capacity = static_cast<DWORD>(newCapacity);
    }
    std::memset(buffer, 0, capacity);
    return true;
}

// True when p points into the buffer of the given capacity.
bool Overlaps(const void* p, const void* buffer, DWORD capacity)
{
    if (p == nullptr || buffer == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(buffer);
    return address >= start && address < start + capacity;
}

} // namespace

CBase64Codec::~CBase64Codec()
{
    std::free(m_decoded);
    std::free(m_encoded);
}

BOOL CBase64Codec::EncodeString(LPCSTR text)
{
    if (text == nullptr) {
        return FALSE;
    }
    const size_t length = std::strlen(text);
    // With a 64-bit size_t, a text longer than a DWORD can count is refused rather than cut.
    if (length > 0xFFFFFFFFu) {
        return FALSE;
    }
    return Encode(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(length), 0);
}

BOOL CBase64Codec::Encode(const BYTE* bytes, DWORD count, DWORD lineLength)
{
    if (bytes == nullptr && count != 0) {
        return FALSE;
    }
    // Example: 10 bytes give 16 characters and 17 with the terminator. A line length of 76 adds
    // (76 + 16) / 76 * 2 = 2 bytes for CR LF, for 19 in all.
    uint64_t characters = (static_cast<uint64_t>(count) + 2) / 3 * 4;
    uint64_t capacity = characters + 1;
    if (lineLength != 0) {
        capacity += (lineLength + characters) / lineLength * 2;
    }
    // The margin below the DWORD maximum keeps GrowAndClear's round-up from overflowing. Any
    // failure leaves both forms empty.
    if (capacity >= 0xFFFFFFFFu - kBufferStep || !SetDecodedInput(bytes, count) ||
        !AllocEncoded(static_cast<DWORD>(capacity))) {
        AllocDecoded(0);
        AllocEncoded(0);
        return FALSE;
    }

    char* out = m_encoded;
    DWORD column = 0;
    DWORD i = 0;
    for (; count - i >= 3; i += 3) {
        EncodeQuantum(m_decoded + i, out);
        out += 4;
        if (lineLength != 0) {
            column += 4;
            // The break follows the group that reaches lineLength, so a length that is not a
            // multiple of 4 gives longer lines. With 6, breaks fall after every 8 characters.
            if (column >= lineLength) {
                *out++ = '\r';
                *out++ = '\n';
                column = 0;
            }
        }
    }
    const DWORD rest = count - i;
    if (rest > 0) {
        // Missing bytes are zeros, so the unused low bits come out as zero. Example: the single
        // byte 0x4D gives values 19 and 16, which are 'T' and 'Q', and then two pads: "TQ==".
        BYTE group[3] = {m_decoded[i], rest > 1 ? m_decoded[i + 1] : BYTE(0), 0};
        EncodeQuantum(group, out);
        out[3] = kPad;
        if (rest == 1) {
            out[2] = kPad;
        }
        out += 4;
    }
    *out = '\0';
    m_encodedLength = static_cast<DWORD>(out - m_encoded);
    return TRUE;
}

BOOL CBase64Codec::DecodeString(LPCSTR text)
{
    if (text == nullptr) {
        return FALSE;
    }
    const size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFu) {
        return FALSE;
    }
    return Decode(text, static_cast<DWORD>(length));
}

BOOL CBase64Codec::Decode(LPCSTR text, DWORD count)
{
    // A text of count characters decodes to at most three quarters of count bytes, so count bytes
    // always suffice.
    if ((text == nullptr && count != 0) || !SetEncodedInput(text, count) || !AllocDecoded(count)) {
        AllocDecoded(0);
        return FALSE;
    }

    // Every character must be in the alphabet (or a high-bit twin of one); pad characters may only
    // fill up the last group.
    const auto* in = reinterpret_cast<const BYTE*>(m_encoded);
    DWORD dataLength = m_encodedLength;
    // Only the trailing run of pads, high-bit twins included, counts as padding. A pad left inside
    // dataLength fails the alphabet check below, because kPadValue is above kNotBase64.
    while (dataLength > 0 && kDecodeTable[in[dataLength - 1]] == kPadValue) {
        --dataLength;
    }
    const DWORD padLength = m_encodedLength - dataLength;
    const DWORD lastGroup = dataLength % 4;
    // Example: "QQ==" leaves 2 data characters and 2 pads, and 2 + 2 = 4 is accepted. "Q==="
    // leaves a last group of 1 and "QUJD=" a full last group, so both are rejected.
    if (padLength > 0 && (lastGroup < 2 || lastGroup + padLength > 4)) {
        return FALSE; // pad characters only complete a last group of 2 or 3 characters
    }
    for (DWORD i = 0; i < dataLength; ++i) {
        if (kDecodeTable[in[i]] >= kNotBase64) {
            return FALSE;
        }
    }

    BYTE* out = m_decoded;
    BYTE values[4];
    DWORD i = 0;
    for (; dataLength - i >= 4; i += 4) {
        for (int k = 0; k < 4; ++k) {
            values[k] = kDecodeTable[in[i + k]];
        }
        JoinQuantum(values, out);
        out += 3;
    }
    // A last group of n characters (2 or 3) carries n - 1 bytes; a single character carries none.
    const DWORD rest = dataLength - i;
    if (rest > 1) {
        BYTE bytes[3];
        for (DWORD k = 0; k < 4; ++k) {
            values[k] = k < rest ? kDecodeTable[in[i + k]] : BYTE(0);
        }
        JoinQuantum(values, bytes);
        // Example: 3 characters carry 18 bits, so only the first 2 bytes are whole; the third byte
        // comes from the zero fill and is dropped.
        std::memcpy(out, bytes, rest - 1);
        out += rest - 1;
    }
    m_decodedLength = static_cast<DWORD>(out - m_decoded);
    return TRUE;
}

BYTE* CBase64Codec::GetDecoded()
{
    return m_decoded;
}

LPSTR CBase64Codec::GetEncoded()
{
    return m_encoded;
}

BOOL CBase64Codec::AllocEncoded(DWORD size)
{
    m_encodedLength = 0;
    return GrowAndClear(m_encoded, m_encodedCapacity, size) ? TRUE : FALSE;
}

BOOL CBase64Codec::AllocDecoded(DWORD size)
{
    m_decodedLength = 0;
    return GrowAndClear(m_decoded, m_decodedCapacity, size) ? TRUE : FALSE;
}

BOOL CBase64Codec::SetEncodedInput(LPCSTR text, DWORD count)
{
    // AllocEncoded clears the buffer or frees it, so text taken from it, such as GetEncoded, is
    // copied out first. The copy lies outside the buffer, so the recursive call goes straight on.
    if (Overlaps(text, m_encoded, m_encodedCapacity)) {
        // The text lies in the buffer about to be cleared (GetEncoded passed back in).
        const std::vector<char> copy(text, text + count);
        return SetEncodedInput(copy.data(), count);
    }
    if (!AllocEncoded(count)) {
        return FALSE;
    }
    DWORD kept = 0;
    for (DWORD i = 0; i < count; ++i) {
        // Whitespace is dropped before validation, which lets the CR LF breaks written by Encode
        // decode without error.
        if (!IsWhitespace(static_cast<BYTE>(text[i]))) {
            m_encoded[kept++] = text[i];
        }
    }
    m_encodedLength = kept;
    return TRUE;
}

BOOL CBase64Codec::SetDecodedInput(const BYTE* bytes, DWORD count)
{
    if (Overlaps(bytes, m_decoded, m_decodedCapacity)) {
        const std::vector<BYTE> copy(bytes, bytes + count);
        return SetDecodedInput(copy.data(), count);
    }
    if (!AllocDecoded(count)) {
        return FALSE;
    }
    if (count > 0) {
        std::memcpy(m_decoded, bytes, count);
    }
    m_decodedLength = count;
    return TRUE;
}

DWORD CBase64Codec::GetDecodedLength()
{
    return m_decodedLength;
}

void CBase64Codec::EncodeQuantum(const BYTE* group, LPSTR output)
{
    BYTE values[4];
    SplitQuantum(group, values);
    for (int k = 0; k < 4; ++k) {
        // The mask keeps the index inside the 64 characters whatever an override of SplitQuantum
        // returns.
        output[k] = kAlphabet[values[k] & 0x3F];
    }
}

int CBase64Codec::DecodeQuantum(const BYTE* values, BYTE* output)
{
    JoinQuantum(values, output);
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        if (output[k] != 255) {
            ++count;
        }
    }
    return count;
}

void CBase64Codec::SplitQuantum(const BYTE* group, BYTE* values)
{
    const uint32_t bits = (uint32_t(group[0]) << 16) | (uint32_t(group[1]) << 8) | group[2];
    values[0] = static_cast<BYTE>((bits >> 18) & 0x3F);
    values[1] = static_cast<BYTE>((bits >> 12) & 0x3F);
    values[2] = static_cast<BYTE>((bits >> 6) & 0x3F);
    values[3] = static_cast<BYTE>(bits & 0x3F);
}

void CBase64Codec::JoinQuantum(const BYTE* values, BYTE* output)
{
    const uint32_t bits = (uint32_t(values[0] & 0x3F) << 18) | (uint32_t(values[1] & 0x3F) << 12) |
                          (uint32_t(values[2] & 0x3F) << 6) | (values[3] & 0x3Fu);
    output[0] = static_cast<BYTE>(bits >> 16);
    output[1] = static_cast<BYTE>(bits >> 8);
    output[2] = static_cast<BYTE>(bits);
}

BOOL CBase64Codec::IsWhitespace(BYTE byte)
{
    // Covers bell, backspace, tab, line feed, vertical tab, form feed and carriage return (7 to
    // 13), plus the blank.
    return (byte >= 7 && byte <= 13) || byte == 32;
}

CMallocBuffer::~CMallocBuffer()
{
    std::free(m_block);
}

void CMallocBuffer::Reset(void* block) noexcept
{
    // Passing in the block already held must not free it, or the owner would keep a freed pointer.
    if (block != m_block) {
        std::free(m_block);
        m_block = block;
    }
}
