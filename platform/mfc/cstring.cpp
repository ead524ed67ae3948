/*
 * Implements a growable narrow-character string whose text is kept NUL-terminated in m_data, with
 * its length in m_length and its allocated size, not counting the terminator, in m_capacity. A
 * capacity of zero means the string still points at the shared static empty text and owns nothing;
 * writes that grow the text reach Reserve, which allocates. AssignRaw and AppendRaw are the core
 * writers that the constructors, operators, formatting and editing methods funnel into. Methods
 * that rebuild the text compose it in a separate CString and move it in, so arguments pointing
 * into the old text stay readable. Bad indices throw an invalid-argument exception; lengths past
 * INT_MAX - 1 throw a memory exception.
 */
#include "platform/mfc/cstring.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/mfc/exceptions.h"

namespace {

// The text of every empty string that has not allocated; never written to.
char g_emptyText[1] = {'\0'};

// strlen and std::string sizes are size_t. Anything that cannot fit an int with room for the
// terminator throws instead of wrapping negative.
int CheckedLength(size_t length)
{
    if (length > static_cast<size_t>(INT_MAX - 1)) {
        AfxThrowMemoryException();
    }
    return static_cast<int>(length);
}

int SignOf(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Lets comparisons, searches and replacements treat a null argument as empty text.
const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool InSet(char ch, const char* set)
{
    // The NUL check matters: strchr finds the terminator of set when asked for '\0', which would
    // otherwise count as a member.
    return ch != '\0' && std::strchr(set, ch) != nullptr;
}

} // namespace

CString::CString() noexcept : m_data(g_emptyText), m_length(0), m_capacity(0) {}

// Starting from the default state means AssignRaw begins on the static empty text, so an empty
// source allocates nothing.
CString::CString(const CString& other) : CString()
{
    AssignRaw(other.m_data, other.m_length);
}

CString::CString(CString&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity)
{
    // The source goes back to the static empty text, so its destructor frees nothing that now
    // belongs here.
    other.m_data = g_emptyText;
    other.m_length = 0;
    other.m_capacity = 0;
}

CString::CString(const char* text) : CString()
{
    if (text != nullptr) {
        AssignRaw(text, CheckedLength(std::strlen(text)));
    }
}

CString::CString(const char* text, int length) : CString()
{
    // A non-positive length gives an empty string. The text is not scanned for a terminator, so
    // exactly length bytes are copied, NULs included.
    if (text != nullptr && length > 0) {
        AssignRaw(text, length);
    }
}

CString::CString(char ch, int repeat) : CString()
{
    if (repeat > 0) {
        Reserve(repeat);
        std::memset(m_data, static_cast<unsigned char>(ch), static_cast<size_t>(repeat));
        m_length = repeat;
        m_data[m_length] = '\0';
    }
}

CString::CString(const unsigned char* text) : CString(reinterpret_cast<const char*>(text)) {}

CString::CString(const std::string& text) : CString()
{
    AssignRaw(text.data(), CheckedLength(text.size()));
}

CString::CString(std::string_view text) : CString()
{
    AssignRaw(text.data(), CheckedLength(text.size()));
}

CString::~CString()
{
    // Only owned buffers are freed; capacity zero means m_data is g_emptyText.
    if (m_capacity > 0) {
        delete[] m_data;
    }
}

CString& CString::operator=(const CString& other)
{
    if (this != &other) {
        AssignRaw(other.m_data, other.m_length);
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    if (this != &other) {
        // Swapping hands the old buffer to other, which keeps it, emptied, until other is
        // destroyed or reused.
        std::swap(m_data, other.m_data);
        std::swap(m_length, other.m_length);
        std::swap(m_capacity, other.m_capacity);
        other.Empty();
    }
    return *this;
}

CString& CString::operator=(const char* text)
{
    SetString(text);
    return *this;
}

CString& CString::operator=(char ch)
{
    // Assigning a char gives a one-character string; assigning '\0' gives length 1 holding a NUL
    // byte.
    AssignRaw(&ch, 1);
    return *this;
}

CString& CString::operator=(const unsigned char* text)
{
    SetString(reinterpret_cast<const char*>(text));
    return *this;
}

CString& CString::operator=(const std::string& text)
{
    AssignRaw(text.data(), CheckedLength(text.size()));
    return *this;
}

void CString::SetString(const char* text)
{
    if (text == nullptr) {
        Empty();
        return;
    }
    AssignRaw(text, CheckedLength(std::strlen(text)));
}

void CString::SetString(const char* text, int length)
{
    if (text == nullptr || length <= 0) {
        Empty();
        return;
    }
    AssignRaw(text, length);
}

void CString::Reserve(int capacity)
{
    // Nothing is done when an owned buffer already fits. Capacity zero always allocates, even for
    // a request of zero.
    if (capacity <= m_capacity && m_capacity > 0) {
        return;
    }
    if (capacity < 0 || capacity > INT_MAX - 1) {
        AfxThrowMemoryException();
    }
    // The new capacity is the largest of the request, one and a half times the current capacity
    // and 15, capped at INT_MAX - 1. Growing from 20 to hold 25 gives 30.
    long long grown = static_cast<long long>(m_capacity) + m_capacity / 2;
    int newCapacity =
        static_cast<int>(std::min<long long>(std::max<long long>({capacity, grown, 15}), INT_MAX - 1));
    char* newData = nullptr;
    try {
        // Zero-filled so that text an API writes without its NUL never runs past the buffer.
        newData = new char[static_cast<size_t>(newCapacity) + 1]();
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    }
    // Copies the old text with its terminator; m_length is unchanged.
    std::memcpy(newData, m_data, static_cast<size_t>(m_length) + 1);
    // A string still on g_emptyText has capacity zero, so the static text is never deleted.
    if (m_capacity > 0) {
        delete[] m_data;
    }
    m_data = newData;
    m_capacity = newCapacity;
}

void CString::AssignRaw(const char* text, int length)
{
    if (length <= 0) {
        Empty();
        return;
    }
    // The current buffer is reused whenever it is large enough; capacity never shrinks here.
    if (length <= m_capacity) {
        // The source may be part of this string's own text.
        std::memmove(m_data, text, static_cast<size_t>(length));
    } else {
        // Built in a temporary so the source stays readable during the copy. The swap hands the
        // old buffer to fresh, which frees it on return.
        CString fresh;
        fresh.Reserve(length);
        std::memcpy(fresh.m_data, text, static_cast<size_t>(length));
        std::swap(m_data, fresh.m_data);
        std::swap(m_capacity, fresh.m_capacity);
    }
    m_length = length;
    m_data[m_length] = '\0';
}

void CString::AppendRaw(const char* text, int length)
{
    if (length <= 0) {
        return;
    }
    // Written as a subtraction so that m_length + length cannot overflow int.
    if (length > INT_MAX - 1 - m_length) {
        AfxThrowMemoryException();
    }
    int newLength = m_length + length;
    if (newLength > m_capacity) {
        // Grow geometrically; the source may lie inside this string, so the old text stays alive
        // until the new buffer holds everything.
        long long target =
            std::max<long long>(newLength, static_cast<long long>(m_capacity) + m_capacity / 2);
        // With capacity 20 and length 18, appending 5 asks for max(23, 30) = 30, so repeated
        // appends reallocate less and less often.
        CString fresh;
        fresh.Reserve(static_cast<int>(std::min<long long>(target, INT_MAX - 1)));
        std::memcpy(fresh.m_data, m_data, static_cast<size_t>(m_length));
        std::memcpy(fresh.m_data + m_length, text, static_cast<size_t>(length));
        std::swap(m_data, fresh.m_data);
        std::swap(m_capacity, fresh.m_capacity);
    } else {
        // memmove because the appended bytes may come from this string's own buffer.
        std::memmove(m_data + m_length, text, static_cast<size_t>(length));
    }
    m_length = newLength;
    m_data[m_length] = '\0';
}

void CString::Empty()
{
    m_length = 0;
    // An emptied string keeps its buffer for reuse; the static empty text is never written.
    if (m_capacity > 0) {
        m_data[0] = '\0';
    }
}

char CString::GetAt(int index) const
{
    // Indices cover only the text; the terminator at m_length is out of range.
    if (index < 0 || index >= m_length) {
        AfxThrowInvalidArgException();
    }
    return m_data[index];
}

void CString::SetAt(int index, char ch)
{
    if (index < 0 || index >= m_length) {
        AfxThrowInvalidArgException();
    }
    m_data[index] = ch;
}

CString& CString::operator+=(const CString& other)
{
    AppendRaw(other.m_data, other.m_length);
    return *this;
}

CString& CString::operator+=(const char* text)
{
    Append(text);
    return *this;
}

CString& CString::operator+=(char ch)
{
    AppendChar(ch);
    return *this;
}

void CString::Append(const char* text)
{
    if (text != nullptr) {
        AppendRaw(text, CheckedLength(std::strlen(text)));
    }
}

void CString::Append(const char* text, int length)
{
    if (text != nullptr && length > 0) {
        AppendRaw(text, length);
    }
}

void CString::Append(const CString& other)
{
    AppendRaw(other.m_data, other.m_length);
}

void CString::AppendChar(char ch)
{
    AppendRaw(&ch, 1);
}

CString operator+(const CString& a, const CString& b)
{
    CString result;
    // Reserving the combined length first means the two appends never reallocate.
    result.Reserve(a.m_length + b.m_length);
    result.AppendRaw(a.m_data, a.m_length);
    result.AppendRaw(b.m_data, b.m_length);
    return result;
}

CString operator+(const CString& a, const char* b)
{
    // A null right operand counts as empty text.
    int bLength = b != nullptr ? CheckedLength(std::strlen(b)) : 0;
    CString result;
    result.Reserve(a.m_length + bLength);
    result.AppendRaw(a.m_data, a.m_length);
    result.AppendRaw(b, bLength);
    return result;
}

CString operator+(const char* a, const CString& b)
{
    // A null left operand counts as empty text.
    int aLength = a != nullptr ? CheckedLength(std::strlen(a)) : 0;
    CString result;
    result.Reserve(aLength + b.m_length);
    result.AppendRaw(a, aLength);
    result.AppendRaw(b.m_data, b.m_length);
    return result;
}

CString operator+(const CString& a, char b)
{
    CString result;
    result.Reserve(a.m_length + 1);
    result.AppendRaw(a.m_data, a.m_length);
    result.AppendRaw(&b, 1);
    return result;
}

CString operator+(char a, const CString& b)
{
    CString result;
    result.Reserve(b.m_length + 1);
    result.AppendRaw(&a, 1);
    result.AppendRaw(b.m_data, b.m_length);
    return result;
}

int CString::Compare(const char* text) const noexcept
{
    // strcmp stops at the first NUL, and the result is reduced to -1, 0 or 1.
    return SignOf(std::strcmp(m_data, OrEmpty(text)));
}

int CString::CompareNoCase(const char* text) const noexcept
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_data);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(OrEmpty(text));
    // Compares byte by byte after tolower on the unsigned value. The loop ends at the first
    // difference, or at 0 once both texts end together.
    for (;; ++a, ++b) {
        int ca = std::tolower(*a);
        int cb = std::tolower(*b);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca == 0) {
            return 0;
        }
    }
}

int CString::Collate(const char* text) const
{
    return SignOf(std::strcoll(m_data, OrEmpty(text)));
}

int CString::CollateNoCase(const char* text) const
{
    // Works on lowered copies so this string keeps its case; strcoll then applies the current
    // locale's order.
    CString a(*this);
    CString b(text);
    a.MakeLower();
    b.MakeLower();
    return SignOf(std::strcoll(a.m_data, b.m_data));
}

CString CString::Left(int count) const
{
    // Counts are clamped to [0, length]: Left(-1) is empty, and Left(100) on "abc" gives "abc".
    count = std::clamp(count, 0, m_length);
    return CString(m_data, count);
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, m_length);
    // Right(2) on "hello" starts at index 3 and gives "lo".
    return CString(m_data + (m_length - count), count);
}

CString CString::Mid(int first) const
{
    return Mid(first, m_length);
}

CString CString::Mid(int first, int count) const
{
    first = std::clamp(first, 0, m_length);
    // Mid(2, 10) on "hello" clamps the count to 3 and gives "llo"; a start past the end gives an
    // empty string.
    count = std::clamp(count, 0, m_length - first);
    if (first == 0 && count == m_length) {
        return *this;
    }
    return CString(m_data + first, count);
}

CString CString::SpanIncluding(const char* charSet) const
{
    // strspn counts the leading characters found in charSet: SpanIncluding("0123456789") on
    // "42abc" gives "42".
    return Left(static_cast<int>(std::strspn(m_data, OrEmpty(charSet))));
}

CString CString::SpanExcluding(const char* charSet) const
{
    // strcspn counts the leading characters not in charSet: SpanExcluding(";") on "key;rest" gives
    // "key".
    return Left(static_cast<int>(std::strcspn(m_data, OrEmpty(charSet))));
}

int CString::Find(char ch, int start) const noexcept
{
    if (start < 0) {
        start = 0;
    }
    // A start at or past the end finds nothing. memchr runs over the stored length, so an embedded
    // NUL does not stop the search.
    if (start >= m_length) {
        return -1;
    }
    const void* hit =
        std::memchr(m_data + start, static_cast<unsigned char>(ch), static_cast<size_t>(m_length - start));
    return hit != nullptr ? static_cast<int>(static_cast<const char*>(hit) - m_data) : -1;
}

int CString::Find(const char* sub, int start) const noexcept
{
    if (sub == nullptr) {
        return -1;
    }
    if (start < 0) {
        start = 0;
    }
    // Unlike the char search, start may equal the length, where only an empty sub can match.
    if (start > m_length) {
        return -1;
    }
    size_t hit = View().find(sub, static_cast<size_t>(start));
    return hit == std::string_view::npos ? -1 : static_cast<int>(hit);
}

int CString::ReverseFind(char ch) const noexcept
{
    for (int i = m_length - 1; i >= 0; --i) {
        if (m_data[i] == ch) {
            return i;
        }
    }
    return -1;
}

int CString::FindOneOf(const char* charSet) const noexcept
{
    // An empty set matches nothing rather than everything.
    if (charSet == nullptr || charSet[0] == '\0') {
        return -1;
    }
    size_t hit = View().find_first_of(charSet);
    return hit == std::string_view::npos ? -1 : static_cast<int>(hit);
}

int CString::Replace(char oldCh, char newCh)
{
    if (oldCh == newCh) {
        return 0;
    }
    int count = 0;
    for (int i = 0; i < m_length; ++i) {
        if (m_data[i] == oldCh) {
            m_data[i] = newCh;
            ++count;
        }
    }
    return count;
}

int CString::Replace(const char* oldText, const char* newText)
{
    if (oldText == nullptr || oldText[0] == '\0') {
        return 0;
    }
    std::string_view from(oldText);
    std::string_view to(OrEmpty(newText));
    std::string_view text = View();
    int count = 0;
    // The first pass counts non-overlapping matches so the result can be reserved once. Replacing
    // "aa" in "aaaa" counts 2, not 3.
    for (size_t pos = text.find(from); pos != std::string_view::npos;
         pos = text.find(from, pos + from.size())) {
        ++count;
    }
    if (count == 0) {
        return 0;
    }
    // Replacing "-" with "--" in "a-b-c" finds two matches, so the new length is 5 + 2 * (2 - 1) =
    // 7.
    long long newLength =
        m_length + static_cast<long long>(count) * (static_cast<long long>(to.size()) - from.size());
    if (newLength > INT_MAX - 1) {
        AfxThrowMemoryException();
    }
    // Built in a separate string because newText may point into this one; the old text lives until
    // the move below.
    CString result;
    result.Reserve(static_cast<int>(newLength));
    size_t last = 0;
    for (size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, last)) {
        result.AppendRaw(m_data + last, static_cast<int>(pos - last));
        result.AppendRaw(to.data(), static_cast<int>(to.size()));
        last = pos + from.size();
    }
    // Copies the tail after the last match.
    result.AppendRaw(m_data + last, static_cast<int>(text.size() - last));
    *this = std::move(result);
    return count;
}

int CString::Remove(char ch)
{
    // Compacts in place, with kept characters sliding left over removed ones. Removing 'l' from
    // "hello" gives "heo" and returns 2.
    int out = 0;
    for (int i = 0; i < m_length; ++i) {
        if (m_data[i] != ch) {
            m_data[out++] = m_data[i];
        }
    }
    int removed = m_length - out;
    // When nothing was removed nothing is written, so a string on the static empty text stays
    // untouched.
    if (removed > 0) {
        m_length = out;
        m_data[m_length] = '\0';
    }
    return removed;
}

int CString::Insert(int index, char ch)
{
    // Goes through the text overload, so inserting '\0' changes nothing because that overload sees
    // empty text.
    char text[2] = {ch, '\0'};
    CString piece(text, 1);
    return Insert(index, piece.m_data);
}

int CString::Insert(int index, const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return m_length;
    }
    // The index is clamped: Insert(-5, "x") prepends, and an index past the end appends. The new
    // length is returned.
    index = std::clamp(index, 0, m_length);
    int textLength = CheckedLength(std::strlen(text));
    if (textLength > INT_MAX - 1 - m_length) {
        AfxThrowMemoryException();
    }
    CString result;
    result.Reserve(m_length + textLength);
    result.AppendRaw(m_data, index);
    result.AppendRaw(text, textLength);
    result.AppendRaw(m_data + index, m_length - index);
    *this = std::move(result);
    return m_length;
}

int CString::Delete(int index, int count)
{
    if (index < 0) {
        index = 0;
    }
    // A start past the end or a non-positive count changes nothing.
    if (count <= 0 || index >= m_length) {
        return m_length;
    }
    // Delete(3, 10) on "hello" removes "lo". The memmove's extra byte carries the terminator
    // along.
    count = std::min(count, m_length - index);
    std::memmove(m_data + index, m_data + index + count, static_cast<size_t>(m_length - index - count) + 1);
    m_length -= count;
    return m_length;
}

CString& CString::MakeUpper()
{
    for (int i = 0; i < m_length; ++i) {
        // The unsigned cast keeps bytes above 127 valid arguments for toupper.
        m_data[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m_data[i])));
    }
    return *this;
}

CString& CString::MakeLower()
{
    for (int i = 0; i < m_length; ++i) {
        m_data[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_data[i])));
    }
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(m_data, m_data + m_length);
    return *this;
}

bool CString::IsTrimChar(char ch, const char* targets) const noexcept
{
    if (targets == nullptr) {
        // A null set means whitespace as isspace defines it; the no-argument trims pass null.
        return std::isspace(static_cast<unsigned char>(ch)) != 0;
    }
    return InSet(ch, targets);
}

CString& CString::TrimLeft()
{
    return TrimLeft(static_cast<const char*>(nullptr));
}

CString& CString::TrimLeft(char target)
{
    char targets[2] = {target, '\0'};
    // A '\0' target trims nothing, since InSet can never match it.
    return target == '\0' ? *this : TrimLeft(static_cast<const char*>(targets));
}

CString& CString::TrimLeft(const char* targets)
{
    int first = 0;
    while (first < m_length && IsTrimChar(m_data[first], targets)) {
        ++first;
    }
    if (first > 0) {
        // The run is counted first and removed with one Delete.
        Delete(0, first);
    }
    return *this;
}

CString& CString::TrimRight()
{
    return TrimRight(static_cast<const char*>(nullptr));
}

CString& CString::TrimRight(char target)
{
    char targets[2] = {target, '\0'};
    return target == '\0' ? *this : TrimRight(static_cast<const char*>(targets));
}

CString& CString::TrimRight(const char* targets)
{
    int end = m_length;
    while (end > 0 && IsTrimChar(m_data[end - 1], targets)) {
        --end;
    }
    if (end < m_length) {
        Truncate(end);
    }
    return *this;
}

CString& CString::Trim()
{
    // Trimming the right side first leaves less text to shift when the left side is deleted.
    TrimRight();
    return TrimLeft();
}

CString& CString::Trim(char target)
{
    TrimRight(target);
    return TrimLeft(target);
}

CString& CString::Trim(const char* targets)
{
    TrimRight(targets);
    return TrimLeft(targets);
}

void CString::Truncate(int length)
{
    if (length < 0) {
        length = 0;
    }
    // Only shortens; a larger length leaves the string as it is.
    if (length < m_length) {
        m_length = length;
        m_data[m_length] = '\0';
    }
}

CString CString::Tokenize(const char* tokens, int& start) const
{
    // start is the caller's cursor between calls; -1 or a value past the end means the text is
    // used up.
    if (start >= 0 && start < m_length) {
        // With no delimiters, the rest of the text is one token and start moves to the end.
        if (tokens == nullptr || tokens[0] == '\0') {
            CString rest = Mid(start);
            start = m_length;
            return rest;
        }
        int from = start;
        // Delimiters before a token are skipped, so empty tokens between adjacent delimiters are
        // never returned.
        while (from < m_length && InSet(m_data[from], tokens)) {
            ++from;
        }
        if (from < m_length) {
            int until = from;
            while (until < m_length && !InSet(m_data[until], tokens)) {
                ++until;
            }
            // start moves one past the delimiter that ended the token. On "a,b" with "," the first
            // call returns "a" with start 2, the next returns "b" with start 4, and the third
            // returns empty with start -1.
            start = until + 1;
            return Mid(from, until - from);
        }
    }
    // An empty result together with start -1 tells the caller there are no more tokens.
    start = -1;
    return CString();
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args)
{
    // The arguments may point into this string's text: keep it until the new text is complete.
    CString result;
    result.AppendFormatV(format, args);
    *this = std::move(result);
}

void CString::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CString::AppendFormatV(const char* format, va_list args)
{
    if (format == nullptr) {
        return;
    }
    // Format into storage apart from this string: an argument may point into its own text.
    char local[512];
    va_list measure;
    // va_copy is used because vsnprintf consumes the list, and it may be read again below.
    va_copy(measure, args);
    int needed = std::vsnprintf(local, sizeof(local), format, measure);
    va_end(measure);
    // A negative result is a formatting error and zero means empty output; either way the string
    // is left unchanged.
    if (needed <= 0) {
        return;
    }
    // Output of 511 characters fits, with its NUL, in the 512-byte buffer; 512 or more takes the
    // second pass.
    if (static_cast<size_t>(needed) < sizeof(local)) {
        AppendRaw(local, needed);
        return;
    }
    if (needed > INT_MAX - 1 - m_length) {
        AfxThrowMemoryException();
    }
    CString result;
    result.Reserve(m_length + needed);
    result.AppendRaw(m_data, m_length);
    va_list write;
    va_copy(write, args);
    // vsnprintf gets needed + 1 bytes, so the NUL lands in the spare byte Reserve keeps past the
    // capacity.
    int written =
        std::vsnprintf(result.m_data + result.m_length, static_cast<size_t>(needed) + 1, format, write);
    va_end(write);
    if (written != needed) {
        return; // the arguments changed between the passes; keep the text as it was
    }
    // The length is set here because vsnprintf wrote the bytes directly rather than through
    // AppendRaw.
    result.m_length += needed;
    result.m_data[result.m_length] = '\0';
    *this = std::move(result);
}

char* CString::GetBuffer()
{
    return GetBuffer(m_length);
}

char* CString::GetBuffer(int minBufferLength)
{
    // At least one byte, so even an empty string gets an owned, writable buffer.
    Reserve(std::max({minBufferLength, m_length, 1}));
    return m_data;
}

char* CString::GetBufferSetLength(int length)
{
    if (length < 0) {
        length = 0;
    }
    Reserve(std::max(length, 1));
    if (length > m_length) {
        // Growing exposes zeroed bytes rather than leftover contents.
        std::memset(m_data + m_length, 0, static_cast<size_t>(length - m_length));
    }
    m_length = length;
    m_data[m_length] = '\0';
    return m_data;
}

void CString::ReleaseBuffer(int newLength)
{
    // No buffer was ever handed out, so there is nothing to measure.
    if (m_capacity == 0) {
        m_length = 0;
        return;
    }
    if (newLength < 0) {
        // A negative length means measuring up to the first NUL, bounded by capacity so that text
        // written without its terminator is still measured inside the buffer.
        newLength = static_cast<int>(strnlen(m_data, static_cast<size_t>(m_capacity)));
    }
    // Clamped to capacity so the terminator lands within the allocation's spare byte.
    newLength = std::min(newLength, m_capacity);
    m_length = newLength;
    m_data[m_length] = '\0';
}

char* CString::LockBuffer()
{
    return GetBuffer(m_length);
}

void CString::Preallocate(int length)
{
    Reserve(std::max(length, 1));
}

void CString::FreeExtra()
{
    // Reallocates only when more than 16 bytes would be freed; the copy gets a buffer sized to the
    // text, with a minimum of 15.
    if (m_capacity > m_length + 16) {
        CString copy(m_data, m_length);
        *this = std::move(copy);
    }
}

int CString::StringLength(const char* text) noexcept
{
    // A null text counts as zero.
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

bool operator==(const CString& a, const CString& b) noexcept
{
    return a.View() == b.View();
}
bool operator==(const CString& a, const char* b) noexcept
{
    // Comparisons with a const char* go through Compare, which treats null as empty.
    return a.Compare(b) == 0;
}
bool operator==(const char* a, const CString& b) noexcept
{
    return b.Compare(a) == 0;
}
bool operator!=(const CString& a, const CString& b) noexcept
{
    return !(a == b);
}
bool operator!=(const CString& a, const char* b) noexcept
{
    return !(a == b);
}
bool operator!=(const char* a, const CString& b) noexcept
{
    return !(a == b);
}
bool operator<(const CString& a, const CString& b) noexcept
{
    return a.Compare(b) < 0;
}
bool operator<(const CString& a, const char* b) noexcept
{
    return a.Compare(b) < 0;
}
bool operator<(const char* a, const CString& b) noexcept
{
    // The operands are swapped for the Compare call, so the sign test is reversed: a < b holds
    // when b compares greater than a.
    return b.Compare(a) > 0;
}
bool operator>(const CString& a, const CString& b) noexcept
{
    return a.Compare(b) > 0;
}
bool operator>(const CString& a, const char* b) noexcept
{
    return a.Compare(b) > 0;
}
bool operator>(const char* a, const CString& b) noexcept
{
    return b.Compare(a) < 0;
}
bool operator<=(const CString& a, const CString& b) noexcept
{
    return a.Compare(b) <= 0;
}
bool operator<=(const CString& a, const char* b) noexcept
{
    return a.Compare(b) <= 0;
}
bool operator<=(const char* a, const CString& b) noexcept
{
    return b.Compare(a) >= 0;
}
bool operator>=(const CString& a, const CString& b) noexcept
{
    return a.Compare(b) >= 0;
}
bool operator>=(const CString& a, const char* b) noexcept
{
    return a.Compare(b) >= 0;
}
bool operator>=(const char* a, const CString& b) noexcept
{
    return b.Compare(a) <= 0;
}
