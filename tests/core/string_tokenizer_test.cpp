/*
 * Checks a tokenizer that walks a string by a delimiter set and can hand back each delimiter as a
 * token of its own, along with helpers that split a string into a CStringList, join a list, sort
 * it by bytes or ignoring case, and swap neighbours. The small helpers turn tokenizers and lists
 * into std::vector<std::string>, so every expectation compares plain vectors. Table cases check
 * that CountTokens, taken before any walk, agrees with the walk. They also check that an exhausted
 * tokenizer keeps answering with an empty token and a count of zero.
 */
#include "core/string_tokenizer.h"

#include <gtest/gtest.h>

#include "platform/win32/last_error.h"

#include <string>
#include <vector>

namespace {

// Drains the tokenizer through HasMoreTokens and NextToken; stopping after 100 tokens turns a
// tokenizer that never advances into a failed comparison instead of an endless loop.
std::vector<std::string> AllTokens(CStringTokenizer& tokenizer)
{
    std::vector<std::string> tokens;
    while (tokenizer.HasMoreTokens()) {
        tokens.push_back(tokenizer.NextToken().ToStdString());
        if (tokens.size() > 100) {
            break; // a walk that does not advance
        }
    }
    return tokens;
}

std::vector<std::string> ToVector(const CStringList& list)
{
    std::vector<std::string> items;
    // GetNext returns the string at position and moves position on, so the walk ends when position
    // becomes null.
    POSITION position = list.GetHeadPosition();
    while (position != nullptr) {
        items.push_back(list.GetNext(position).ToStdString());
    }
    return items;
}

CStringList MakeList(std::initializer_list<const char*> items)
{
    CStringList list;
    for (const char* item : items) {
        list.AddTail(CString(item));
    }
    return list;
}

using Tokens = std::vector<std::string>;

TEST(StringTokenizer, TokenTable)
{
    struct Case {
        const char* text;
        const char* delimiters;
        BOOL returnDelimiters;
        Tokens tokens;
    };
    // A null delimiter set means whitespace, as the tab, CR, LF, FF and VT case shows. With
    // returnDelimiters TRUE each delimiter character is its own token, so "a,,b" gives a, comma,
    // comma, b. Otherwise a run of delimiters yields no empty tokens.
    const Case cases[] = {
        {"a,,b", ",", FALSE, {"a", "b"}},
        {"a,,b", ",", TRUE, {"a", ",", ",", "b"}},
        {"  x ", nullptr, FALSE, {"x"}},
        {"", nullptr, FALSE, {}},
        {"", ",", TRUE, {}},
        {",,,", ",", FALSE, {}},
        {",a,", ",", TRUE, {",", "a", ","}},
        {"one\ttwo\r\nthree\f\vfour", nullptr, FALSE, {"one", "two", "three", "four"}},
        {"x", ",", FALSE, {"x"}},
        {"path;C:\\dir\\file;", "; ", FALSE, {"path", "C:\\dir\\file"}},
        // Bytes above 0x7F are below every delimiter as signed bytes and are looked up.
        {"a\xA0"
         "b c",
         " \xA0",
         FALSE,
         {"a", "b", "c"}},
        {"caf\xE9,x", ",", FALSE, {"caf\xE9", "x"}},
    };
    for (const Case& c : cases) {
        CStringTokenizer tokenizer(c.text, c.delimiters, c.returnDelimiters);
        // Counted before the walk, so the later comparison shows that CountTokens does not consume
        // tokens.
        const int counted = tokenizer.CountTokens();
        EXPECT_EQ(AllTokens(tokenizer), c.tokens) << '"' << c.text << '"';
        EXPECT_EQ(counted, static_cast<int>(c.tokens.size())) << '"' << c.text << '"';
        // Past the end NextToken gives an empty string rather than failing, and the count stays at
        // zero.
        EXPECT_EQ(tokenizer.NextToken(), "");
        EXPECT_EQ(tokenizer.CountTokens(), 0);
    }
}

TEST(StringTokenizer, CountDoesNotMoveAndNextWorksWithoutHasMore)
{
    CStringTokenizer tokenizer("  x ");
    EXPECT_EQ(tokenizer.CountTokens(), 1);
    EXPECT_EQ(tokenizer.CountTokens(), 1);
    EXPECT_EQ(tokenizer.NextToken(), "x");
    EXPECT_FALSE(tokenizer.HasMoreTokens());

    CStringTokenizer walk("a b c");
    EXPECT_EQ(walk.NextToken(), "a");
    // The count covers only what remains: once "a" is taken, "b" and "c" make 2.
    EXPECT_EQ(walk.CountTokens(), 2);
    EXPECT_EQ(walk.NextToken(), "b");
    EXPECT_EQ(walk.NextToken(), "c");
    EXPECT_EQ(walk.NextToken(), "");
}

TEST(StringTokenizer, NewDelimitersApplyFromThatCallOn)
{
    CStringTokenizer tokenizer("key=value;next=2", "=");
    EXPECT_TRUE(tokenizer.HasMoreTokens());
    EXPECT_EQ(tokenizer.NextToken(), "key");
    // The start remembered by HasMoreTokens is found again with the new set.
    EXPECT_TRUE(tokenizer.HasMoreTokens());
    // HasMoreTokens has already stopped at the "=" after "key". Under ";" that "=" is no longer a
    // delimiter, so the token runs from it up to the ";", giving "=value".
    EXPECT_EQ(tokenizer.NextToken(";"), "=value");
    EXPECT_EQ(tokenizer.NextToken(""), "next=2"); // an empty set changes nothing
    EXPECT_FALSE(tokenizer.HasMoreTokens());
}

TEST(StringTokenizer, EmptyDelimiterSetIsRefused)
{
    // An empty set can separate nothing, so the tokenizer yields no tokens at all rather than the
    // whole text as one.
    CStringTokenizer tokenizer("a b", "");
    EXPECT_FALSE(tokenizer.HasMoreTokens());
    EXPECT_EQ(tokenizer.CountTokens(), 0);
    EXPECT_EQ(tokenizer.NextToken(), "");
    EXPECT_FALSE(tokenizer.HasMoreTokens());

    CStringList list = MakeList({"stale"});
    // Cleared first so the check proves that SplitString itself set ERROR_INVALID_PARAMETER; the
    // list is emptied even on refusal, which drops "stale".
    SetLastError(0);
    EXPECT_FALSE(SplitString(list, "a b", "", FALSE, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(list.IsEmpty());
}

TEST(StringLists, SplitString)
{
    CStringList list = MakeList({"old"});
    // Each call replaces the list. With the last argument TRUE a repeated token is kept only at
    // its first place, so "b;a;b" gives b, a; with FALSE all three stay.
    EXPECT_TRUE(SplitString(list, "b;a;b", ";", FALSE, TRUE));
    EXPECT_EQ(ToVector(list), (Tokens{"b", "a"}));
    EXPECT_TRUE(SplitString(list, "b;a;b", ";", FALSE, FALSE));
    EXPECT_EQ(ToVector(list), (Tokens{"b", "a", "b"}));
    EXPECT_TRUE(SplitString(list, "B;b", ";", FALSE, TRUE)); // duplicates match exactly
    EXPECT_EQ(ToVector(list), (Tokens{"B", "b"}));
    EXPECT_TRUE(SplitString(list, " x  y ", nullptr, TRUE, FALSE));
    EXPECT_EQ(ToVector(list), (Tokens{"x", "y"}));
    EXPECT_TRUE(SplitString(list, "", ";", TRUE, FALSE));
    EXPECT_TRUE(list.IsEmpty());
}

TEST(StringLists, Join)
{
    EXPECT_EQ(JoinStringList(MakeList({"a", "b"}), ", "), "a, b");
    EXPECT_EQ(JoinStringList(MakeList({"a"}), ";"), "a");
    EXPECT_EQ(JoinStringList(MakeList({}), ";"), "");
    // The separator goes only between items, and empty items still take their place, so "", "x",
    // "" joins to "|x|".
    EXPECT_EQ(JoinStringList(MakeList({"", "x", ""}), "|"), "|x|");
}

TEST(StringLists, SortByBytes)
{
    struct Case {
        std::initializer_list<const char*> input;
        Tokens sorted;
    };
    const Case cases[] = {
        {{"only"}, {"only"}},
        {{}, {}},
        {{"b", "a", "C", "c", "B"}, {"B", "C", "a", "b", "c"}},
        {{"ab", "a", "\xE9", "z"}, {"a", "ab", "z", "\xE9"}}, // bytes compare unsigned
        {{"3", "1", "2", "1"}, {"1", "1", "2", "3"}},
    };
    for (const Case& c : cases) {
        CStringList list = MakeList(c.input);
        SortStringList(list);
        EXPECT_EQ(ToVector(list), c.sorted);
    }
}

TEST(StringLists, SortIgnoringCaseKeepsOrderOfEquals)
{
    CStringList list = MakeList({"beta", "Alpha", "ALPHA", "alpha", "Beta", "gamma", "[x]"});
    // Returns the number of strings, 7 here. Strings that are equal ignoring case keep their input
    // order, as the three spellings of alpha show.
    EXPECT_EQ(SortStringListNoCase(list), 7);
    // '[' lies between the upper- and lower-case letters: compared as lower case it sorts first.
    EXPECT_EQ(ToVector(list), (Tokens{"[x]", "Alpha", "ALPHA", "alpha", "beta", "Beta", "gamma"}));

    CStringList empty;
    EXPECT_EQ(SortStringListNoCase(empty), 0);
}

TEST(StringLists, SwapIfGreaterNoCase)
{
    CStringList list = MakeList({"b", "A", "a"});
    // Compares the string at the index with the next one ignoring case, swaps them if it is
    // greater, and returns 1 for a swap and 0 otherwise. Here "b" against "A" swaps to A, b, a.
    // Index 1 then swaps "b" and "a" to A, a, b. A against a are equal, so nothing moves.
    EXPECT_EQ(SwapIfGreaterNoCase(list, 0), 1);
    EXPECT_EQ(ToVector(list), (Tokens{"A", "b", "a"}));
    EXPECT_EQ(SwapIfGreaterNoCase(list, 0), 0);
    EXPECT_EQ(SwapIfGreaterNoCase(list, 1), 1);
    EXPECT_EQ(SwapIfGreaterNoCase(list, 0), 0); // equal ignoring case
    EXPECT_EQ(SwapIfGreaterNoCase(list, 2), 0); // no next string
    EXPECT_EQ(SwapIfGreaterNoCase(list, -1), 0);
    EXPECT_EQ(SwapIfGreaterNoCase(list, 5), 0);
}

} // namespace
