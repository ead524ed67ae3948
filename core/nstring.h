// NString: a small heap string of 8-bit text holding one pointer, null for the empty string.
//
// Every operation that produces text allocates a fresh copy. In comparisons a null text counts as
// an empty text; concatenation does not: joining with a null side gives null, so appending to a
// default-constructed string leaves it null while appending to a string holding "" works.
#pragma once

#include <cstdarg>
#include <cstddef>

#if defined(__GNUC__)
#define NSTRING_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define NSTRING_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

class NString {
public:
    NString() noexcept : m_text(nullptr) {}
    NString(const char* text);
    NString(char ch);
    NString(const NString& other);
    NString(NString&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    ~NString();

    NString& operator=(const NString& other);
    NString& operator=(NString&& other) noexcept;
    NString& operator=(const char* text);

    // Frees the current text, then stores a copy of text (nothing for a null pointer).
    void Assign(const char* text);
    void Free() noexcept;
    const char* GetString() const noexcept { return m_text; }
    bool IsEmpty() const noexcept { return m_text == nullptr || m_text[0] == '\0'; }
    int GetLength() const noexcept { return StrLength(m_text); }
    static int StrLength(const char* text) noexcept;

    bool operator==(const NString& other) const noexcept { return Compare(m_text, other.m_text) == 0; }
    bool operator!=(const NString& other) const noexcept { return Compare(m_text, other.m_text) != 0; }
    bool operator<(const NString& other) const noexcept { return Compare(m_text, other.m_text) < 0; }
    bool operator<=(const NString& other) const noexcept { return Compare(m_text, other.m_text) <= 0; }
    bool operator>(const NString& other) const noexcept { return Compare(m_text, other.m_text) > 0; }
    bool operator>=(const NString& other) const noexcept { return Compare(m_text, other.m_text) >= 0; }

    // a followed by b; null when either is null (or the allocation fails).
    static NString Concat(const char* a, const char* b);
    NString operator+(const NString& other) const { return Concat(m_text, other.m_text); }
    NString operator+(const char* text) const { return Concat(m_text, text); }
    NString operator+(char ch) const;
    NString& operator+=(const NString& other);
    NString& operator+=(const char* text);
    NString& operator+=(char ch);

    NString Left(int count) const;
    NString Right(int count) const;

    // Replaces the text by the printf-style formatting of the arguments.
    void Format(const char* format, ...) NSTRING_PRINTF_FORMAT(2, 3);
    void FormatV(const char* format, va_list args);

private:
    // Byte-wise comparison as unsigned values, null as "".
    static int Compare(const char* a, const char* b) noexcept;
    // Takes ownership of a buffer from Allocate.
    void Adopt(char* text) noexcept;
    static char* Allocate(size_t size) noexcept; // zeroed; null on failure

    char* m_text;
};
