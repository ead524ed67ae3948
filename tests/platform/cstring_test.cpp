/*
 * Unit tests pin down the behaviour of CString: construction from null, from repeated characters
 * or from a length-limited prefix, bounds-checked access that throws a CException pointer, copy
 * and move independence, and concatenation even from its own buffer. They also cover comparison,
 * clamped extraction, searching, edits that return counts, trimming, tokenizing, printf-style
 * formatting of any length, and the GetBuffer/ReleaseBuffer protocol. Each TEST builds its own
 * strings, and EXPECT_STREQ reads a CString through its conversion to LPCTSTR.
 */
#include "platform/mfc/cstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mfc/exceptions.h"

namespace {

TEST(CStringTest, ConstructionAndAccess)
{
    EXPECT_TRUE(CString().IsEmpty());
    // A null pointer gives an empty string instead of being read.
    EXPECT_TRUE(CString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_STREQ(CString("abc"), "abc");
    EXPECT_STREQ(CString('x', 3), "xxx");
    EXPECT_STREQ(CString('x', 0), "");
    // The second argument caps how many characters are copied, so only "abc" of "abcdef" is kept.
    EXPECT_STREQ(CString("abcdef", 3), "abc");
    EXPECT_EQ(CString("abc").GetLength(), 3);

    CString s("abc");
    EXPECT_EQ(s.GetAt(1), 'b');
    EXPECT_EQ(s[2], 'c');
    s.SetAt(0, 'X');
    EXPECT_STREQ(s, "Xbc");
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s, "");
}

TEST(CStringTest, OutOfRangeAccessThrowsInsteadOfTouchingMemory)
{
    CString s("ab");
    // -1 is below zero, 2 equals the length (one past the last character) and 100 is far beyond;
    // each must throw.
    for (int index : {-1, 2, 100}) {
        bool thrown = false;
        try {
            s.GetAt(index);
        } catch (CException* e) {
            thrown = true;
            e->Delete();
        }
        EXPECT_TRUE(thrown) << index;
    }
}

TEST(CStringTest, CopiesAreIndependent)
{
    CString a("one");
    // b starts as a copy of a, so appending to b must leave a's text untouched.
    CString b = a;
    b += "two";
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "onetwo");
    CString c = std::move(b);
    EXPECT_STREQ(c, "onetwo");
    a = a; // self-assignment keeps the text
    EXPECT_STREQ(a, "one");
}

TEST(CStringTest, ConcatenationIncludingOwnText)
{
    CString s("ab");
    s += s;
    EXPECT_STREQ(s, "abab");
    // The pointer addresses "ab" at offset 2 of "abab"; the appended text must be read before the
    // buffer grows, giving "abab" + "ab" = "ababab".
    s += static_cast<LPCTSTR>(s) + 2; // a pointer into its own buffer while it grows
    EXPECT_STREQ(s, "ababab");
    EXPECT_STREQ(CString("x") + "y", "xy");
    EXPECT_STREQ("x" + CString("y"), "xy");
    EXPECT_STREQ(CString("x") + 'z', "xz");
    EXPECT_STREQ('w' + CString("x"), "wx");
    CString big;
    for (int i = 0; i < 1000; ++i) {
        big += 'a';
    }
    EXPECT_EQ(big.GetLength(), 1000);
}

TEST(CStringTest, Comparisons)
{
    CString abc("abc");
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE("abc" == abc);
    EXPECT_TRUE(abc == CString("abc"));
    EXPECT_TRUE(abc != "abd");
    EXPECT_TRUE(abc < "abd");
    EXPECT_TRUE(abc > "ab");
    EXPECT_TRUE(abc <= "abc");
    EXPECT_TRUE(abc >= "abc");
    EXPECT_LT(abc.Compare("abd"), 0);
    EXPECT_EQ(abc.Compare("abc"), 0);
    // A null argument ranks below any text, so Compare returns a positive value.
    EXPECT_GT(abc.Compare(nullptr), 0);
    EXPECT_EQ(abc.CompareNoCase("ABC"), 0);
    EXPECT_LT(abc.CompareNoCase("ABD"), 0);
    EXPECT_EQ(abc.Collate("abc"), 0);
}

TEST(CStringTest, Extraction)
{
    CString s("hello world");
    EXPECT_STREQ(s.Left(5), "hello");
    // Counts are clamped: a negative count gives "", a count beyond the length gives the whole
    // string.
    EXPECT_STREQ(s.Left(-1), "");
    EXPECT_STREQ(s.Left(100), "hello world");
    EXPECT_STREQ(s.Right(5), "world");
    EXPECT_STREQ(s.Right(100), "hello world");
    EXPECT_STREQ(s.Mid(6), "world");
    EXPECT_STREQ(s.Mid(6, 2), "wo");
    EXPECT_STREQ(s.Mid(20), "");
    // A negative start is clamped to 0, giving "he"; a count past the end is cut to the 2
    // remaining characters, giving "ld".
    EXPECT_STREQ(s.Mid(-3, 2), "he");
    EXPECT_STREQ(s.Mid(9, 100), "ld");
    EXPECT_STREQ(CString("123abc").SpanIncluding("0123456789"), "123");
    EXPECT_STREQ(CString("abc;def").SpanExcluding(";"), "abc");
}

TEST(CStringTest, Searching)
{
    CString s("a.b.c");
    EXPECT_EQ(s.Find('.'), 1);
    // The start index 2 skips the '.' at 1 and finds the one at 3; a start beyond the length gives
    // -1.
    EXPECT_EQ(s.Find('.', 2), 3);
    EXPECT_EQ(s.Find('.', 10), -1);
    EXPECT_EQ(s.Find("b.c"), 2);
    EXPECT_EQ(s.Find("x"), -1);
    // An empty substring matches at the start position itself.
    EXPECT_EQ(s.Find("", 2), 2);
    EXPECT_EQ(s.ReverseFind('.'), 3);
    EXPECT_EQ(s.ReverseFind('x'), -1);
    EXPECT_EQ(s.FindOneOf("cb"), 2);
    EXPECT_EQ(s.FindOneOf(""), -1);
}

TEST(CStringTest, Editing)
{
    CString s("a-b-c");
    EXPECT_EQ(s.Replace('-', '+'), 2);
    EXPECT_STREQ(s, "a+b+c");
    EXPECT_EQ(s.Replace("+", "--"), 2);
    EXPECT_STREQ(s, "a--b--c");
    EXPECT_EQ(s.Replace("--", ""), 2);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s.Replace("", "x"), 0);
    CString aaa("aaa");
    // The match at 0 uses indexes 0 and 1; scanning resumes at 2, where one 'a' is left, so "aaa"
    // becomes "ba".
    EXPECT_EQ(aaa.Replace("aa", "b"), 1); // left to right, no overlap
    EXPECT_STREQ(aaa, "ba");

    CString r("banana");
    EXPECT_EQ(r.Remove('a'), 3);
    EXPECT_STREQ(r, "bnn");
    // Insert returns the new length; index 100 is clamped to the end, so "bXnn" + "end" gives 7.
    EXPECT_EQ(r.Insert(1, 'X'), 4);
    EXPECT_STREQ(r, "bXnn");
    EXPECT_EQ(r.Insert(100, "end"), 7);
    EXPECT_STREQ(r, "bXnnend");
    // Delete(1, 3) removes "Xnn" and leaves "bend"; a count or start past the end is clamped.
    EXPECT_EQ(r.Delete(1, 3), 4);
    EXPECT_STREQ(r, "bend");
    EXPECT_EQ(r.Delete(2, 100), 2);
    EXPECT_STREQ(r, "be");
    EXPECT_EQ(r.Delete(5), 2);

    CString c("MiXeD");
    // Each call works on a fresh copy, so c stays "MiXeD" for the next line.
    EXPECT_STREQ(CString(c).MakeUpper(), "MIXED");
    EXPECT_STREQ(CString(c).MakeLower(), "mixed");
    EXPECT_STREQ(CString(c).MakeReverse(), "DeXiM");
}

TEST(CStringTest, Trimming)
{
    EXPECT_STREQ(CString(" \t x y \r\n").Trim(), "x y");
    EXPECT_STREQ(CString("  x ").TrimLeft(), "x ");
    EXPECT_STREQ(CString("  x ").TrimRight(), "  x");
    EXPECT_STREQ(CString("xxaxx").Trim('x'), "a");
    EXPECT_STREQ(CString("-=a=-").Trim("-="), "a");
    EXPECT_STREQ(CString("-=a=-").TrimLeft("-="), "a=-");
    EXPECT_STREQ(CString("   ").Trim(), "");
}

TEST(CStringTest, Tokenize)
{
    CString s(";a;;bc;");
    int position = 0;
    std::string seen;
    // Tokenize returns the next token and advances position; when none is left it sets position to
    // -1, which ends the loop before that empty result is used. Empty fields are skipped, so
    // ";a;;bc;" gives "a" and "bc".
    for (CString token = s.Tokenize(";", position); position != -1; token = s.Tokenize(";", position)) {
        seen += std::string(token) + "|";
    }
    EXPECT_EQ(seen, "a|bc|");
    int start = 0;
    EXPECT_STREQ(CString("").Tokenize(";", start), "");
    EXPECT_EQ(start, -1);
}

TEST(CStringTest, FormatSizesExactly)
{
    CString s;
    s.Format("%d-%s", 7, "x");
    EXPECT_STREQ(s, "7-x");
    // 3.14159 rounds to "3.1" and is zero-padded to width 5, giving "003.1".
    s.AppendFormat("/%05.1f", 3.14159);
    EXPECT_STREQ(s, "7-x/003.1");

    std::string longText(5000, 'q');
    s.Format("<%s>", longText.c_str());
    // 5000 characters plus two brackets make 5002, so the output is not cut at any fixed buffer
    // size.
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(std::string(s), "<" + longText + ">");

    // An argument pointing into the string being formatted.
    CString self("abc");
    // Both arguments point into the text that Format replaces; "abcabc" shows they were read
    // before the old text was overwritten.
    self.Format("%s%s", static_cast<LPCTSTR>(self), static_cast<LPCTSTR>(self));
    EXPECT_STREQ(self, "abcabc");
    CString grow(std::string(600, 'z'));
    grow.AppendFormat("%s", static_cast<LPCTSTR>(grow));
    EXPECT_EQ(grow.GetLength(), 1200);
}

TEST(CStringTest, BufferAccess)
{
    CString s("abc");
    // The buffer holds at least 10 characters plus a NUL; the length stays 3 until ReleaseBuffer
    // recounts it.
    char* buffer = s.GetBuffer(10);
    EXPECT_EQ(s.GetLength(), 3); // unchanged until released
    std::strcpy(buffer, "0123456789");
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "0123456789");

    buffer = s.GetBuffer(4);
    // An explicit length of 2 cuts the text to "01".
    s.ReleaseBuffer(2);
    EXPECT_STREQ(s, "01");

    // Text written without its NUL stops at the end of the buffer.
    CString t;
    buffer = t.GetBuffer(4);
    // This writes GetAllocLength() + 1 bytes, filling even the NUL slot, so ReleaseBuffer must
    // stop counting at the allocation.
    std::memset(buffer, 'x', static_cast<size_t>(t.GetAllocLength()) + 1);
    t.ReleaseBuffer();
    EXPECT_EQ(t.GetLength(), t.GetAllocLength());

    CString u;
    // memcpy writes no NUL, so the length is given explicitly to ReleaseBuffer.
    buffer = u.GetBufferSetLength(3);
    std::memcpy(buffer, "xyz", 3);
    u.ReleaseBuffer(3);
    EXPECT_STREQ(u, "xyz");

    CString empty;
    empty.GetBuffer(0);
    empty.ReleaseBuffer();
    EXPECT_TRUE(empty.IsEmpty());
}

} // namespace
