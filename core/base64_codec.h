// Base64 (RFC 4648 alphabet, "=" padding) with buffers of its own, and the scoped owner of a
// malloc block.
//
// The codec keeps both forms of the last operation: the bytes and the zero-terminated text. Both
// buffers grow in 4 KiB steps (always at least one byte more than asked, so the text keeps its
// terminator) and are cleared whenever they are reallocated for new input.
//
// Decoding ignores whitespace (bytes 7 to 13 and blanks). A byte with its high bit set decodes as
// the same byte without it, so 0xD9 reads as 'Y' and 0xBD as '='; stored texts may carry such
// bytes. Any other byte outside the alphabet, and a pad character anywhere but in the run that
// fills up a last group of 2 or 3 characters, makes the text invalid: Decode then returns false
// and leaves the decoded buffer empty.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>

class CBase64Codec {
public:
    CBase64Codec() = default;
    CBase64Codec(const CBase64Codec&) = delete;
    CBase64Codec& operator=(const CBase64Codec&) = delete;
    virtual ~CBase64Codec();

    // Encodes the characters of a zero-terminated text without line breaks; null does nothing.
    virtual BOOL EncodeString(LPCSTR text);
    // Encodes count bytes. With a line length L other than 0, CR LF follows every group of four
    // characters that takes the line to L or more characters. False when the buffers cannot be
    // allocated (both forms are then empty).
    virtual BOOL Encode(const BYTE* bytes, DWORD count, DWORD lineLength);
    // Decodes the characters of a zero-terminated text; null does nothing and returns false.
    virtual BOOL DecodeString(LPCSTR text);
    // Decodes count characters. False when the text is not valid base64 (see above) or the
    // buffers cannot be allocated; the decoded form is then empty.
    virtual BOOL Decode(LPCSTR text, DWORD count);
    // The decoded bytes (GetDecodedLength of them) and the encoded text; null before the first use.
    virtual BYTE* GetDecoded();
    virtual LPSTR GetEncoded();
    // Make the buffer hold more than size bytes, cleared, with a length of 0. False when the
    // allocation fails (the buffer is then released).
    virtual BOOL AllocEncoded(DWORD size);
    virtual BOOL AllocDecoded(DWORD size);
    // Takes the text to decode, without its whitespace.
    virtual BOOL SetEncodedInput(LPCSTR text, DWORD count);
    // Takes the bytes to encode.
    virtual BOOL SetDecodedInput(const BYTE* bytes, DWORD count);
    virtual DWORD GetDecodedLength();
    // Three bytes to four characters of the alphabet.
    virtual void EncodeQuantum(const BYTE* group, LPSTR output);
    // Four 6-bit values to three bytes; returns how many of the three bytes differ from 255.
    virtual int DecodeQuantum(const BYTE* values, BYTE* output);
    // The 24 bits of three bytes as four 6-bit values, high bits first.
    virtual void SplitQuantum(const BYTE* group, BYTE* values);
    // Four 6-bit values as three bytes, high bits first.
    virtual void JoinQuantum(const BYTE* values, BYTE* output);
    // Bytes 7 to 13 and the blank.
    virtual BOOL IsWhitespace(BYTE byte);

private:
    BYTE* m_decoded = nullptr;
    char* m_encoded = nullptr;
    DWORD m_decodedCapacity = 0;
    DWORD m_encodedCapacity = 0;
    DWORD m_decodedLength = 0;
    DWORD m_encodedLength = 0;
};

// Owns one block from malloc and frees it when it goes out of scope.
class CMallocBuffer {
public:
    explicit CMallocBuffer(void* block = nullptr) noexcept : m_block(block) {}
    CMallocBuffer(const CMallocBuffer&) = delete;
    CMallocBuffer& operator=(const CMallocBuffer&) = delete;
    ~CMallocBuffer();

    void* Get() const noexcept { return m_block; }
    // Frees the block held and takes the new one.
    void Reset(void* block = nullptr) noexcept;

private:
    void* m_block;
};
