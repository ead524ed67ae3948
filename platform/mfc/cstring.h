// CString: the MFC string of 8-bit (ANSI) text with value semantics.
//
// The text is kept in an owned, always NUL-terminated buffer. Positions and lengths are int as in
// MFC. Reading outside the text (GetAt, operator[], SetAt with a bad index) throws
// CInvalidArgException instead of touching memory that is not the string's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

#ifndef _T
#define _T(x) x
#endif
#ifndef _TEXT
#define _TEXT(x) x
#endif
#ifndef TEXT
#define TEXT(x) x
#endif

#if defined(__GNUC__)
#define REELO_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define REELO_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

class CString {
public:
    CString() noexcept;
    CString(const CString& other);
    CString(CString&& other) noexcept;
    CString(const char* text);             // a null pointer gives the empty string
    CString(const char* text, int length); // at most length characters (stops at none)
    CString(char ch, int repeat = 1);      // ch repeated (nothing when repeat <= 0)
    CString(const unsigned char* text);    // as const char*
    explicit CString(const std::string& text);
    explicit CString(std::string_view text);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text);
    CString& operator=(char ch);
    CString& operator=(const unsigned char* text);
    CString& operator=(const std::string& text);

    // Access.
    int GetLength() const noexcept { return m_length; }
    int GetAllocLength() const noexcept { return m_capacity; }
    bool IsEmpty() const noexcept { return m_length == 0; }
    void Empty();
    char GetAt(int index) const;
    void SetAt(int index, char ch);
    char operator[](int index) const { return GetAt(index); }
    operator LPCTSTR() const noexcept { return m_data; }
    const char* GetString() const noexcept { return m_data; }
    std::string_view View() const noexcept { return std::string_view(m_data, static_cast<size_t>(m_length)); }
    std::string ToStdString() const { return std::string(m_data, static_cast<size_t>(m_length)); }
    void SetString(const char* text);
    void SetString(const char* text, int length);

    // Concatenation.
    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    CString& operator+=(const unsigned char* text) { return *this += reinterpret_cast<const char*>(text); }
    void Append(const char* text);
    void Append(const char* text, int length);
    void Append(const CString& other);
    void AppendChar(char ch);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    // Comparison: Compare is case-sensitive byte order, CompareNoCase ignores ASCII case, Collate
    // and CollateNoCase use the current C locale's collation.
    int Compare(const char* text) const noexcept;
    int CompareNoCase(const char* text) const noexcept;
    int Collate(const char* text) const;
    int CollateNoCase(const char* text) const;

    // Extraction.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanIncluding(const char* charSet) const;
    CString SpanExcluding(const char* charSet) const;

    // Searching; results are positions or -1.
    int Find(char ch, int start = 0) const noexcept;
    int Find(const char* sub, int start = 0) const noexcept;
    int ReverseFind(char ch) const noexcept;
    int FindOneOf(const char* charSet) const noexcept;

    // Editing; the counting operations return what they counted or the new length.
    int Replace(char oldCh, char newCh);
    int Replace(const char* oldText, const char* newText);
    int Remove(char ch);
    int Insert(int index, char ch);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& TrimLeft();
    CString& TrimLeft(char target);
    CString& TrimLeft(const char* targets);
    CString& TrimRight();
    CString& TrimRight(char target);
    CString& TrimRight(const char* targets);
    CString& Trim();
    CString& Trim(char target);
    CString& Trim(const char* targets);
    void Truncate(int length);

    // Tokenize: the next token at or after start, delimited by any of tokens; start moves past it
    // and becomes -1 (with an empty result) when nothing is left.
    CString Tokenize(const char* tokens, int& start) const;

    // printf-style formatting, sized exactly.
    void Format(const char* format, ...) REELO_PRINTF_FORMAT(2, 3);
    void FormatV(const char* format, va_list args);
    void AppendFormat(const char* format, ...) REELO_PRINTF_FORMAT(2, 3);
    void AppendFormatV(const char* format, va_list args);

    // Direct buffer access. GetBuffer(n) returns a writable buffer of at least n + 1 characters
    // holding the current text; ReleaseBuffer(n) sets the length to n, or to the position of the
    // first NUL when n is -1. The length does not change before ReleaseBuffer.
    char* GetBuffer();
    char* GetBuffer(int minBufferLength);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);
    void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
    char* LockBuffer();
    void UnlockBuffer() noexcept {}
    void Preallocate(int length);
    void FreeExtra();

    static int StringLength(const char* text) noexcept;

private:
    void Reserve(int capacity); // capacity excludes the NUL
    void AssignRaw(const char* text, int length);
    void AppendRaw(const char* text, int length);
    bool IsTrimChar(char ch, const char* targets) const noexcept;

    char* m_data;
    int m_length;
    int m_capacity; // 0 while m_data points at the shared empty text
};

// Comparison operators between CString and text, by content (Compare). Exact overloads for each pair
// of types so that they win over the built-in pointer comparison reached through operator LPCTSTR.
bool operator==(const CString& a, const CString& b) noexcept;
bool operator==(const CString& a, const char* b) noexcept;
bool operator==(const char* a, const CString& b) noexcept;
bool operator!=(const CString& a, const CString& b) noexcept;
bool operator!=(const CString& a, const char* b) noexcept;
bool operator!=(const char* a, const CString& b) noexcept;
bool operator<(const CString& a, const CString& b) noexcept;
bool operator<(const CString& a, const char* b) noexcept;
bool operator<(const char* a, const CString& b) noexcept;
bool operator>(const CString& a, const CString& b) noexcept;
bool operator>(const CString& a, const char* b) noexcept;
bool operator>(const char* a, const CString& b) noexcept;
bool operator<=(const CString& a, const CString& b) noexcept;
bool operator<=(const CString& a, const char* b) noexcept;
bool operator<=(const char* a, const CString& b) noexcept;
bool operator>=(const CString& a, const CString& b) noexcept;
bool operator>=(const CString& a, const char* b) noexcept;
bool operator>=(const char* a, const CString& b) noexcept;

// Hashing for use as a key in standard containers.
template <> struct std::hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string_view>()(s.View()); }
};

typedef CString CStringA;
