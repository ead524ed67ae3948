// Splitting texts into tokens and the string-list helpers built on it.
//
// CStringTokenizer walks a text token by token; tokens are separated by runs of delimiter
// characters, or, with return-delimiters set, every delimiter is a one-character token of its own.
// Positions index the character before the next one to look at (-1 before the first), so the walk
// is over when the position reaches length - 1. An empty delimiter set is refused: such a
// tokenizer has no tokens.
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

inline constexpr char kDefaultTokenDelimiters[] = " \t\r\n\f\v";

class CStringTokenizer {
public:
    // delimiters null selects the default set (blank, tab, CR, LF, form feed, vertical tab).
    CStringTokenizer(const CString& text, LPCTSTR delimiters = nullptr, BOOL returnDelimiters = FALSE);
    virtual ~CStringTokenizer() = default;

    // True when a token follows the current position; remembers where it starts.
    BOOL HasMoreTokens();

    // The next token, moving past it; empty when none is left. A non-empty newDelimiters replaces
    // the delimiter set from this call on.
    CString NextToken(LPCTSTR newDelimiters = nullptr);

    // The number of tokens left, without moving.
    int CountTokens();

protected:
    int SkipDelimiters(int position) const;
    int FindTokenEnd(int start) const;
    bool IsDelimiter(char ch) const;

private:
    void SetDelimiters(LPCTSTR delimiters);

    int m_position = -1;
    int m_nextStart = -1;
    CString m_text;
    int m_length;
    CString m_delimiters;
    BOOL m_returnDelimiters;
    BOOL m_delimitersChanged = FALSE;
    // The largest delimiter as a signed byte: a character above it is not a delimiter.
    signed char m_highestDelimiter = 0;
};

// Empties the list, then appends the text's tokens in order. A token is added when it is
// non-empty or keepEmpty is set, and, with skipDuplicates, only when it is empty or not yet in the
// list (exact match). delimiters null selects the default set. An empty delimiter set is refused:
// FALSE with the list empty and the last error ERROR_INVALID_PARAMETER; else TRUE.
BOOL SplitString(CStringList& list, const CString& text, LPCTSTR delimiters, BOOL keepEmpty,
                 BOOL skipDuplicates);

// The list's strings in order with the separator between them; empty for an empty list.
CString JoinStringList(const CStringList& list, LPCTSTR separator);

// Sorts ascending in place by byte value. An exception on the way is reported (category 32) and
// ends the sort.
void SortStringList(CStringList& list);

// Sorts ascending in place ignoring ASCII case; strings equal but for case keep their order.
// Returns the list's count.
INT_PTR SortStringListNoCase(CStringList& list);

// When the strings at index and index + 1 both exist and the first is greater ignoring case,
// swaps them and returns 1; else 0.
int SwapIfGreaterNoCase(CStringList& list, INT_PTR index);
