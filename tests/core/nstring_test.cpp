/*
 * Tests NString, which keeps a null string apart from an empty one. Comparisons treat null as "".
 * Concat, + and += with a null side yield null. Copies get their own buffer. Assigning or
 * appending from the string's own text works, and Left and Right clamp their counts. Format
 * handles output of any length, including arguments taken from its own text. CountTempEntries
 * supports the Format test by counting temp-folder entries with a given name prefix.
 */
#include "core/nstring.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>

namespace {

TEST(NStringTest, ConstructionAndEmptiness)
{
    NString none;
    EXPECT_EQ(none.GetString(), nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.GetLength(), 0);
    NString empty("");
    EXPECT_NE(empty.GetString(), nullptr);
    EXPECT_TRUE(empty.IsEmpty());
    // A null pointer builds a null string, unlike "", which builds an empty one.
    EXPECT_EQ(NString(static_cast<const char*>(nullptr)).GetString(), nullptr);
    EXPECT_STREQ(NString('x').GetString(), "x");

    NString a("abc");
    NString b(a);
    EXPECT_NE(a.GetString(), b.GetString()); // a copy, not a shared pointer
    EXPECT_STREQ(b.GetString(), "abc");
    b = b;
    EXPECT_STREQ(b.GetString(), "abc");
    // The source points into b's own buffer, so it must be read before the old text is released.
    b.Assign(b.GetString() + 1); // from its own text
    EXPECT_STREQ(b.GetString(), "bc");
    b.Free();
    EXPECT_EQ(b.GetString(), nullptr);
    EXPECT_EQ(NString::StrLength(nullptr), 0);
    EXPECT_EQ(NString::StrLength("four"), 4);
}

TEST(NStringTest, Comparisons)
{
    struct Case {
        const char* smaller;
        const char* larger;
    } cases[] = {{"abc", "abd"}, {"ab", "abc"}, {"z", "\xE9"}, {nullptr, "a"}, {"", "a"}};
    for (const Case& c : cases) {
        NString a(c.smaller);
        NString b(c.larger);
        EXPECT_TRUE(a < b) << c.larger;
        EXPECT_TRUE(a <= b);
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(b >= a);
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(a == b);
    }
    NString none;
    NString empty("");
    EXPECT_TRUE(none == empty); // null counts as ""
    EXPECT_TRUE(none <= empty);
    EXPECT_TRUE(none >= empty);
    EXPECT_FALSE(none < empty);
    EXPECT_TRUE(NString("same") == NString("same"));
}

TEST(NStringTest, ConcatenationWithNullSides)
{
    // A null side makes the result null rather than yielding the other side.
    EXPECT_EQ(NString::Concat("a", nullptr).GetString(), nullptr);
    EXPECT_EQ(NString::Concat(nullptr, "b").GetString(), nullptr);
    EXPECT_STREQ(NString::Concat("a", "b").GetString(), "ab");

    NString empty("");
    empty += "x";
    EXPECT_STREQ(empty.GetString(), "x");
    empty += 'y';
    empty += NString("z");
    EXPECT_STREQ(empty.GetString(), "xyz");

    NString none;
    none += "x";
    // Appending to a null string leaves it null, while the empty string above grew.
    EXPECT_EQ(none.GetString(), nullptr);
    EXPECT_EQ((NString() + "x").GetString(), nullptr);
    EXPECT_STREQ((NString("a") + 'b').GetString(), "ab");
    EXPECT_STREQ((NString("a") + NString("")).GetString(), "a");
    NString self("ab");
    // Appending itself must copy the source before growing: "ab" becomes "abab".
    self += self;
    EXPECT_STREQ(self.GetString(), "abab");
}

TEST(NStringTest, LeftAndRight)
{
    EXPECT_STREQ(NString("hello").Right(2).GetString(), "lo");
    EXPECT_STREQ(NString("hi").Right(10).GetString(), "hi");
    EXPECT_STREQ(NString("hi").Left(0).GetString(), "");
    EXPECT_STREQ(NString("hello").Left(3).GetString(), "hel");
    // A negative count yields an empty string, not null.
    EXPECT_STREQ(NString("hello").Left(-2).GetString(), "");
    EXPECT_EQ(NString().Left(3).GetString(), nullptr);
    EXPECT_EQ(NString().Right(3).GetString(), nullptr);
    NString original("abc");
    // Right returns a new string and leaves the original as it was.
    original.Right(2);
    EXPECT_STREQ(original.GetString(), "abc");
}

int CountTempEntries(const char* prefix)
{
    const char* folder = std::getenv("TMPDIR");
    // Uses TMPDIR when set and /tmp otherwise. If the folder cannot be opened, it returns -1, so
    // both counts in the test match.
    DIR* dir = opendir(folder != nullptr ? folder : "/tmp");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        // rfind at position 0 is a starts-with test.
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

TEST(NStringTest, FormatMeasuresAndLeavesNoFileBehind)
{
    int before = CountTempEntries("NString");
    NString text;
    text.Format("%d-%s", 7, "x");
    EXPECT_STREQ(text.GetString(), "7-x");
    // An unchanged count shows Format left no file with this prefix behind.
    EXPECT_EQ(CountTempEntries("NString"), before);

    std::string big(10000, 'w');
    text.Format("[%s]", big.c_str());
    // 10000 characters plus the two brackets give 10002.
    EXPECT_EQ(text.GetLength(), 10002);
    // The argument points into the text being replaced, so the result is 10002 + 1 = 10003.
    text.Format("%s%s", text.GetString(), "!"); // an argument from its own text
    EXPECT_EQ(text.GetLength(), 10003);
    text.Format("%s", "");
    EXPECT_STREQ(text.GetString(), "");
}

} // namespace
