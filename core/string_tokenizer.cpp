/*
 * Implements the tokenizer walk and the list helpers built on it. HasMoreTokens finds where the
 * next token starts and remembers it; NextToken reuses that start unless the delimiter set changed
 * in between; CountTokens repeats the same skip-and-scan from the current position without storing
 * anything. SplitString drives a tokenizer over a text. The sorts are bubble sorts that exchange
 * the strings held in the list's own nodes.
 */
#include "core/string_tokenizer.h"

#include "core/event_log.h"
#include "platform/win32/last_error.h"

#include <cstring>
#include <utility>

namespace {

constexpr UINT kSortErrorCategory = 32;

// Byte-wise comparison of 8-bit texts, as unsigned bytes up to the first NUL.
int CompareBytes(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

unsigned char FoldAscii(unsigned char ch)
{
    // Only A to Z are folded; bytes of 128 and above stay as they are, so non-ASCII letters
    // compare by byte value.
    return (ch >= 'A' && ch <= 'Z') ? static_cast<unsigned char>(ch - 'A' + 'a') : ch;
}

// As CompareBytes, with ASCII letters compared as lower case.
int CompareBytesNoCase(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const int cx = FoldAscii(*x);
        const int cy = FoldAscii(*y);
        if (cx != cy || cx == 0) {
            // The result is the difference of the folded bytes: 'B' against 'a' gives 'b' - 'a' =
            // 1. The loop ends at the first difference or at the shared terminator.
            return cx - cy;
        }
    }
}

} // namespace

CStringTokenizer::CStringTokenizer(const CString& text, LPCTSTR delimiters, BOOL returnDelimiters)
    : m_text(text), m_length(text.GetLength()), m_returnDelimiters(returnDelimiters)
{
    SetDelimiters(delimiters != nullptr ? delimiters : kDefaultTokenDelimiters);
}

void CStringTokenizer::SetDelimiters(LPCTSTR delimiters)
{
    m_delimiters = delimiters;
    m_highestDelimiter = 0;
    for (int i = 0; i < m_delimiters.GetLength(); ++i) {
        // The comparison is signed, so bytes 0x80 and above are negative and never raise the
        // highest; an empty set leaves it at 0.
        const auto ch = static_cast<signed char>(m_delimiters.GetAt(i));
        if (i == 0 || ch > m_highestDelimiter) {
            m_highestDelimiter = ch;
        }
    }
}

bool CStringTokenizer::IsDelimiter(char ch) const
{
    // Quick reject: with the default set the highest is the blank, so every letter or digit is
    // refused without searching the set. Bytes 0x80 and above are negative here and always fall
    // through to the search.
    if (static_cast<signed char>(ch) > m_highestDelimiter) {
        return false;
    }
    return m_delimiters.View().find(ch) != std::string_view::npos;
}

int CStringTokenizer::SkipDelimiters(int position) const
{
    // An empty set gives -1, the same value as the start before the first character.
    if (m_delimiters.IsEmpty()) {
        return -1;
    }
    if (!m_returnDelimiters) {
        // Only the characters after position are looked at, and delimiters are skipped only when
        // they are not to be returned as tokens.
        while (position < m_length - 1 && IsDelimiter(m_text.GetString()[position + 1])) {
            ++position;
        }
    }
    return position;
}

int CStringTokenizer::FindTokenEnd(int start) const
{
    int i = start;
    // Example "a,b" with ",": from -1, text[0] 'a' moves i to 0 and text[1] ',' stops it, so the
    // token is Mid(0, 1) = "a". From 1, text[2] 'b' moves i to 2, the end, so the token is "b".
    while (i < m_length - 1 && !IsDelimiter(m_text.GetString()[i + 1])) {
        ++i;
    }
    // With return-delimiters, a start followed directly by a delimiter makes that one delimiter
    // the token: in ",b" from -1 the token is ",".
    if (m_returnDelimiters && i == start) {
        return start + 1; // the delimiter itself is the token
    }
    return i;
}

BOOL CStringTokenizer::HasMoreTokens()
{
    if (m_delimiters.IsEmpty()) {
        return FALSE; // without delimiters the walk would never advance
    }
    const int start = SkipDelimiters(m_position);
    // NextToken uses this start directly unless the delimiter set is changed before it, which
    // forces a rescan.
    m_nextStart = start;
    return start < m_length - 1;
}

CString CStringTokenizer::NextToken(LPCTSTR newDelimiters)
{
    if (newDelimiters != nullptr && newDelimiters[0] != '\0') {
        SetDelimiters(newDelimiters);
        m_delimitersChanged = TRUE;
    }
    if (m_delimiters.IsEmpty()) {
        return CString();
    }
    int start = m_nextStart;
    // -1 also means that nothing was remembered. Rescanning from m_position then gives the same
    // start, so the two meanings never conflict.
    if (start == -1 || m_delimitersChanged) {
        start = SkipDelimiters(m_position);
    }
    m_nextStart = -1;
    m_delimitersChanged = FALSE;
    // When no token is left, the position still moves past the skipped delimiters.
    m_position = start;
    if (start < m_length - 1) {
        const int end = FindTokenEnd(start);
        m_position = end;
        return m_text.Mid(start + 1, end - start);
    }
    return CString();
}

int CStringTokenizer::CountTokens()
{
    if (m_delimiters.IsEmpty()) {
        return 0;
    }
    int count = 0;
    // The walk uses a copy of the position, so the tokenizer's position and remembered start are
    // unchanged.
    int position = m_position;
    if (position >= m_length - 1) {
        return 0;
    }
    for (;;) {
        const int start = SkipDelimiters(position);
        if (start >= m_length - 1) {
            break;
        }
        position = FindTokenEnd(start);
        ++count;
        if (position >= m_length - 1) {
            break;
        }
    }
    return count;
}

BOOL SplitString(CStringList& list, const CString& text, LPCTSTR delimiters, BOOL keepEmpty,
                 BOOL skipDuplicates)
{
    list.RemoveAll();
    if (delimiters != nullptr && delimiters[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null delimiters reaches the tokenizer, which selects the default set; only an empty
    // non-null set is refused above.
    CStringTokenizer tokenizer(text, delimiters, FALSE);
    while (tokenizer.HasMoreTokens()) {
        CString token = tokenizer.NextToken();
        if (token.IsEmpty() && !keepEmpty) {
            continue;
        }
        // Each token is looked up linearly in the list, exactly and case-sensitively. Empty tokens
        // are never looked up, so they may repeat.
        if (skipDuplicates && !token.IsEmpty() && list.Find(token) != nullptr) {
            continue;
        }
        list.AddTail(token);
    }
    return TRUE;
}

CString JoinStringList(const CStringList& list, LPCTSTR separator)
{
    CString joined;
    POSITION position = list.GetHeadPosition();
    bool first = true;
    while (position != nullptr) {
        if (!first && separator != nullptr) {
            joined += separator;
        }
        joined += list.GetNext(position);
        first = false;
    }
    return joined;
}

void SortStringList(CStringList& list)
{
    try {
        // Passes repeat until one makes no swap; a list of 0 or 1 strings is left as it is.
        while (list.GetCount() >= 2) {
            bool swapped = false;
            POSITION position = list.GetHeadPosition();
            POSITION next = position;
            list.GetNext(next);
            while (next != nullptr) {
                CString& current = list.GetAt(position);
                CString& following = list.GetAt(next);
                // Only a strictly smaller follower is swapped, so equal strings keep their order.
                if (CompareBytes(following, current) < 0) {
                    // The strings held in the two nodes are exchanged while the nodes stay in
                    // place, so both positions stay valid for the walk.
                    std::swap(current, following);
                    swapped = true;
                }
                position = next;
                list.GetNext(next);
            }
            if (!swapped) {
                break;
            }
        }
    } catch (CException* e) {
        ReportExceptionError(e, kSortErrorCategory, 0, nullptr);
    } catch (...) {
        ReportWin32Error(GetLastError(), kSortErrorCategory, 0, nullptr);
    }
}

int SwapIfGreaterNoCase(CStringList& list, INT_PTR index)
{
    // FindIndex walks from the head, so each call costs up to index steps.
    POSITION first = list.FindIndex(index);
    POSITION second = list.FindIndex(index + 1);
    if (first == nullptr || second == nullptr) {
        return 0;
    }
    CString& a = list.GetAt(first);
    CString& b = list.GetAt(second);
    if (CompareBytesNoCase(a, b) <= 0) {
        return 0;
    }
    std::swap(a, b);
    return 1;
}

INT_PTR SortStringListNoCase(CStringList& list)
{
    // Each pass stops at the last node; passes repeat until one makes no swap.
    while (!list.IsEmpty()) {
        bool swapped = false;
        // The same pass as SwapIfGreaterNoCase over positions 0 .. count - 1, walking the list
        // instead of looking every position up from the head.
        POSITION position = list.GetHeadPosition();
        while (position != nullptr) {
            POSITION next = position;
            list.GetNext(next);
            if (next == nullptr) {
                break;
            }
            CString& a = list.GetAt(position);
            CString& b = list.GetAt(next);
            if (CompareBytesNoCase(a, b) > 0) {
                std::swap(a, b);
                swapped = true;
            }
            position = next;
        }
        if (!swapped) {
            break;
        }
    }
    return list.GetCount();
}
