/*
 * Implements NString over one calloc'd buffer that Adopt swaps in. Assign, Concat, Left and
 * FormatV each build a complete new buffer first and only then hand it to Adopt, which frees the
 * old text. Because of that order, the source text may be the string's own. A failed allocation
 * leaves the string null instead of throwing.
 */
#include "core/nstring.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* NString::Allocate(size_t size) noexcept
{
    // calloc zeroes the block, so the byte after a text copied in with memcpy is already the
    // terminator.
    return static_cast<char*>(std::calloc(size, 1));
}

void NString::Adopt(char* text) noexcept
{
    // free of a null pointer does nothing, so adopting into an empty string needs no check.
    std::free(m_text);
    m_text = text;
}

NString::NString(const char* text) : m_text(nullptr)
{
    Assign(text);
}

NString::NString(char ch) : m_text(nullptr)
{
    char text[2] = {ch, '\0'};
    Assign(text);
}

NString::NString(const NString& other) : m_text(nullptr)
{
    Assign(other.m_text);
}

NString::~NString()
{
    std::free(m_text);
}

NString& NString::operator=(const NString& other)
{
    if (this != &other) {
        Assign(other.m_text);
    }
    return *this;
}

NString& NString::operator=(NString&& other) noexcept
{
    // Without this guard a self-move would free the text and then null it.
    if (this != &other) {
        Adopt(other.m_text);
        other.m_text = nullptr;
    }
    return *this;
}

NString& NString::operator=(const char* text)
{
    Assign(text);
    return *this;
}

void NString::Assign(const char* text)
{
    // The new text may be this string's own (or part of it): copy before freeing.
    char* copy = nullptr;
    if (text != nullptr) {
        size_t length = std::strlen(text);
        copy = Allocate(length + 1);
        if (copy != nullptr) {
            std::memcpy(copy, text, length);
        }
    }
    Adopt(copy);
}

void NString::Free() noexcept
{
    Adopt(nullptr);
}

int NString::StrLength(const char* text) noexcept
{
    // Lengths beyond INT_MAX are clamped, so GetLength never turns negative.
    return text != nullptr ? static_cast<int>(std::min<size_t>(std::strlen(text), INT_MAX)) : 0;
}

int NString::Compare(const char* a, const char* b) noexcept
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    // The loop stops at the first differing byte or at the end of a. When a ends first, *x is 0
    // and sorts below b's next byte, so "ab" < "abc". Compare(nullptr, "") is 0.
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
}

NString NString::Concat(const char* a, const char* b)
{
    NString result;
    if (a == nullptr || b == nullptr) {
        return result;
    }
    size_t lengthA = std::strlen(a);
    size_t lengthB = std::strlen(b);
    char* text = Allocate(lengthA + lengthB + 1);
    if (text != nullptr) {
        std::memcpy(text, a, lengthA);
        std::memcpy(text + lengthA, b, lengthB);
    }
    result.Adopt(text);
    return result;
}

NString NString::operator+(char ch) const
{
    char text[2] = {ch, '\0'};
    return Concat(m_text, text);
}

NString& NString::operator+=(const NString& other)
{
    return *this = Concat(m_text, other.m_text);
}

NString& NString::operator+=(const char* text)
{
    return *this = Concat(m_text, text);
}

NString& NString::operator+=(char ch)
{
    // Goes through operator+ and the move assignment, so the old text is freed only after the
    // joined copy exists.
    return *this = *this + ch;
}

NString NString::Left(int count) const
{
    NString result;
    if (m_text == nullptr) {
        return result;
    }
    // Negative counts give 0 characters, and counts past the end are cut to the length:
    // "abc".Left(10) is "abc".
    size_t length = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), std::strlen(m_text));
    char* text = Allocate(length + 1);
    if (text != nullptr) {
        std::memcpy(text, m_text, length);
    }
    result.Adopt(text);
    return result;
}

NString NString::Right(int count) const
{
    // The last characters: those of a reversed copy's beginning, turned back.
    NString reversed(*this);
    if (reversed.m_text == nullptr) {
        return reversed;
    }
    // Trace for "hello".Right(3): reversed "olleh", Left(3) "oll", turned back "llo".
    std::reverse(reversed.m_text, reversed.m_text + std::strlen(reversed.m_text));
    NString result = reversed.Left(count);
    if (result.m_text != nullptr) {
        std::reverse(result.m_text, result.m_text + std::strlen(result.m_text));
    }
    return result;
}

void NString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void NString::FormatV(const char* format, va_list args)
{
    if (format == nullptr) {
        Free();
        return;
    }
    // Measure first, then format into exactly that much room. The arguments may point into this
    // string's own text, which stays untouched until the new text is complete.
    va_list measure;
    va_copy(measure, args);
    // With a null buffer, vsnprintf only returns the length the text would have. A negative result
    // (a format error) clears the string.
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        Free();
        return;
    }
    // One byte more than measured, for the terminator: "%d" of 123 measures 3 and allocates 4.
    char* text = Allocate(static_cast<size_t>(needed) + 1);
    if (text != nullptr) {
        va_list write;
        va_copy(write, args);
        std::vsnprintf(text, static_cast<size_t>(needed) + 1, format, write);
        va_end(write);
    }
    Adopt(text);
}
