/*
 * Tests conversion between byte code pages and UTF-16: the 1252 and 1255 tables against fixed
 * characters and against iconv, the length and buffer rules of MultiByteToWideChar and
 * WideCharToMultiByte, UTF-8 error handling with and without the strict flags, default characters
 * for unmappable text, and the host-chosen ANSI code page and locale-derived language. ToWide and
 * ToNarrow use the two-call pattern: first ask for the size, then convert into a buffer of exactly
 * that size. Tests that change process-wide settings restore them, either through
 * AnsiCodePageGuard or by saving the environment variable.
 */
#include "platform/win32/code_page.h"

#include "platform/win32/last_error.h"
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::u16string ToWide(UINT codePage, const std::string& text, DWORD flags = 0)
{
    // A null buffer with size 0 makes the call return only the number of UTF-16 units needed; the
    // length is explicit, so no terminator is counted.
    int needed = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(needed), u'\0');
    // A count of 0 means empty input or failure; both give an empty string, and the second call is
    // skipped so no zero-sized buffer is passed.
    if (needed > 0) {
        EXPECT_EQ(needed, MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                              wide.data(), needed));
    }
    return wide;
}

std::string ToNarrow(UINT codePage, const std::u16string& wide, DWORD flags = 0)
{
    int needed = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string text(static_cast<size_t>(needed), '\0');
    if (needed > 0) {
        EXPECT_EQ(needed, WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()),
                                              text.data(), needed, nullptr, nullptr));
    }
    return text;
}

// Restores the process's ANSI code page after a test that changes it.
class AnsiCodePageGuard {
public:
    // The page is saved when the guard is built, so the destructor restores it even when an ASSERT
    // ends the test early.
    AnsiCodePageGuard() : m_saved(GetACP()) {}
    ~AnsiCodePageGuard() { platform::win32::SetAnsiCodePage(m_saved); }

private:
    UINT m_saved;
};

TEST(CodePageTest, KnownCharactersOfEachCodePage)
{
    struct Case {
        UINT codePage;
        unsigned char byte;
        char16_t unit;
    };
    const Case cases[] = {
        {1252, 0x41, u'A'},   {1252, 0x80, 0x20AC}, {1252, 0x8A, 0x0160}, {1252, 0x9F, 0x0178},
        {1252, 0xE9, 0x00E9}, {1252, 0xFF, 0x00FF}, {1255, 0x80, 0x20AC}, {1255, 0xA4, 0x20AA},
        {1255, 0xAA, 0x00D7}, {1255, 0xBA, 0x00F7}, {1255, 0xC0, 0x05B0}, {1255, 0xD4, 0x05F0},
        {1255, 0xE0, 0x05D0}, {1255, 0xFA, 0x05EA}, {1255, 0xFD, 0x200E}, {1255, 0xFE, 0x200F},
    };
    // Each case is checked in both directions, so a table that maps a byte correctly but not back,
    // or the reverse, fails.
    for (const Case& c : cases) {
        std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(ToWide(c.codePage, byte), std::u16string(1, c.unit))
            << "code page " << c.codePage << " byte " << int(c.byte);
        EXPECT_EQ(ToNarrow(c.codePage, std::u16string(1, c.unit)), byte)
            << "code page " << c.codePage << " unit " << int(c.unit);
    }
}

// Our tables against the C library's converters, byte by byte, where the C library defines the byte.
TEST(CodePageTest, TablesAgreeWithSystemConverters)
{
    for (UINT codePage : {1252u, 1255u}) {
        std::string name = "CP" + std::to_string(codePage);
        // iconv is asked for UTF-16LE so that the two output bytes can be put together low byte
        // first below.
        iconv_t cd = iconv_open("UTF-16LE", name.c_str());
        // A missing converter skips the whole test, including any code page not yet checked.
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            GTEST_SKIP() << "the C library has no " << name << " converter";
        }
        int compared = 0;
        for (int b = 0x80; b <= 0xFF; ++b) {
            // Resets the converter's state before each byte so that one byte's result cannot
            // affect the next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char in = static_cast<char>(b);
            char out[8] = {};
            char* inPtr = &in;
            char* outPtr = out;
            size_t inLeft = 1;
            size_t outLeft = sizeof(out);
            // The second call flushes any pending output; if either call fails, the C library
            // leaves the byte undefined and it is skipped, not compared.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
                iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
                continue; // undefined for the C library
            }
            // Only bytes that map to exactly one UTF-16 unit are compared.
            if (sizeof(out) - outLeft != 2) {
                continue;
            }
            char16_t expected = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                      (static_cast<unsigned char>(out[1]) << 8));
            EXPECT_EQ(ToWide(codePage, std::string(1, in)), std::u16string(1, expected))
                << name << " byte " << b;
            ++compared;
        }
        iconv_close(cd);
        // More than 100 of the 128 high bytes must have been compared, so a converter that defines
        // almost nothing cannot make the test pass trivially.
        EXPECT_GT(compared, 100) << name;
    }
}

TEST(CodePageTest, LengthAndBufferRules)
{
    // -1 counts the terminator.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));
    char16_t wide[8] = {};
    // With -1, "abc" plus its terminator gives 4 units written into the 8-unit buffer.
    EXPECT_EQ(4, MultiByteToWideChar(1252, 0, "abc", -1, wide, 8));
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(4, WideCharToMultiByte(1252, 0, u"abc", -1, nullptr, 0, nullptr, nullptr));

    SetLastError(0);
    // A 3-unit buffer is one short of "abc" plus its terminator, so the call returns 0 with
    // ERROR_INSUFFICIENT_BUFFER instead of writing a cut-off string.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    char narrow[2];
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 2, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());

    struct BadCall {
        const char* what;
        int result;
    };
    // Each of these argument combinations must return 0: a zero length, a null source, a negative
    // length other than -1, a null output with a nonzero size, a code page with no table, and a
    // default character with UTF-8.
    const BadCall calls[] = {
        {"zero length", MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 8)},
        {"null source", MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 8)},
        {"negative length", MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 8)},
        {"null output with size", MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 8)},
        {"unknown code page", MultiByteToWideChar(437, 0, "abc", 3, wide, 8)},
        {"default char with UTF-8", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, "?", nullptr)},
    };
    for (const BadCall& call : calls) {
        SetLastError(0);
        EXPECT_EQ(0, call.result) << call.what;
    }
    SetLastError(0);
    // A code page with no table also sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(0, MultiByteToWideChar(437, 0, "abc", 3, wide, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(CodePageTest, Utf8MalformedInput)
{
    const std::string malformed[] = {
        "\x80",             // lone continuation byte
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xE2\x82",         // cut short
        "\xFF",
    };
    for (const std::string& text : malformed) {
        SetLastError(0);
        // With MB_ERR_INVALID_CHARS even the size query fails on a bad sequence and sets
        // ERROR_NO_UNICODE_TRANSLATION.
        EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
        // Without the flag each bad sequence becomes U+FFFD and nothing else is lost.
        std::u16string wide = ToWide(CP_UTF8, "a" + text + "b");
        ASSERT_GE(wide.size(), 3u);
        EXPECT_EQ(wide.front(), u'a');
        EXPECT_EQ(wide.back(), u'b');
        // This checks only that at least one U+FFFD appears, not how many a multi-byte bad
        // sequence yields.
        EXPECT_NE(wide.find(u'\xFFFD'), std::u16string::npos);
    }
    // A cut-short sequence followed by a valid byte gives a single U+FFFD and keeps the "A", so
    // the byte that ended the sequence is not swallowed; the literal is split so that A is not
    // read as part of the \x82 escape.
    EXPECT_EQ(ToWide(CP_UTF8, "\xE2\x82"
                              "A"),
              std::u16string(u"\xFFFD"
                             u"A"));
}

TEST(CodePageTest, Utf8RoundTripIncludingSurrogatePairs)
{
    const std::u16string text = u"Gr\u00FC\u00DFe \u05E9\u05DC\u05D5\u05DD \U0001F600 \u20AC";
    // The emoji is a surrogate pair in UTF-16 and must become one four-byte UTF-8 sequence; under
    // WC_ERR_INVALID_CHARS, treating the pair as two lone surrogates would make the call fail.
    std::string utf8 = ToNarrow(CP_UTF8, text, WC_ERR_INVALID_CHARS);
    EXPECT_EQ(utf8, "Gr\xC3\xBC\xC3\x9F"
                    "e \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80 \xE2\x82\xAC");
    EXPECT_EQ(ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), text);

    // The literal is split so that b is not read as part of the \xD800 escape, leaving a lone high
    // surrogate between two letters.
    const std::u16string lone = u"a\xD800"
                                "b";
    // Without the flag, a lone surrogate becomes the three-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(ToNarrow(CP_UTF8, lone), "a\xEF\xBF\xBD"
                                       "b");
    SetLastError(0);
    EXPECT_EQ(
        0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(CodePageTest, UnmappableCharactersUseTheDefaultCharacter)
{
    const std::u16string text = u"a\u05D0\U0001F600b";
    char out[8] = {};
    BOOL usedDefault = FALSE;
    int written = WideCharToMultiByte(1252, 0, text.data(), static_cast<int>(text.size()), out, sizeof(out),
                                      nullptr, &usedDefault);
    EXPECT_EQ(std::string(out, static_cast<size_t>(written)), "a??b");
    EXPECT_TRUE(usedDefault);

    // usedDefault was TRUE from the previous call; a conversion that substitutes nothing must set
    // it back to FALSE.
    written = WideCharToMultiByte(1252, 0, u"xy", 2, out, sizeof(out), "#", &usedDefault);
    EXPECT_EQ(std::string(out, static_cast<size_t>(written)), "xy");
    EXPECT_FALSE(usedDefault);

    // A byte the Hebrew page leaves undefined.
    EXPECT_EQ(ToWide(1255, "\xFF"), std::u16string(u"\xFFFD"));
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(1255, MB_ERR_INVALID_CHARS, "\xFF", 1, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(CodePageTest, AnsiCodePageIsChosenByTheHost)
{
    AnsiCodePageGuard guard;
    // 437 has no table, so the host cannot choose it.
    EXPECT_FALSE(platform::win32::SetAnsiCodePage(437));
    ASSERT_TRUE(platform::win32::SetAnsiCodePage(1255));
    EXPECT_EQ(1255u, GetACP());
    // CP_ACP follows whichever page was set last: byte 0xE0 is U+05D0 under 1255 and U+00E0 under
    // 1252.
    EXPECT_EQ(ToWide(CP_ACP, "\xE0"), std::u16string(u"\u05D0"));
    ASSERT_TRUE(platform::win32::SetAnsiCodePage(1252));
    EXPECT_EQ(ToWide(CP_ACP, "\xE0"), std::u16string(u"\u00E0"));
}

// The system language, which also picks the default ANSI code page, comes from the locale.
TEST(CodePageTest, SystemLanguageFollowsTheLocale)
{
    // The value is copied before any setenv call, because the pointer getenv returns need not stay
    // valid after the environment changes.
    const char* saved = std::getenv("LC_ALL");
    std::optional<std::string> savedValue = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* locale;
        LANGID expected;
    } cases[] = {
        {"he_IL.UTF-8", 0x040D}, {"iw_IL", 0x040D}, {"de_DE.UTF-8", 0x0407}, {"C", 0x0409}, {"POSIX", 0x0409},
    };
    for (const auto& c : cases) {
        // Each case expects the language ID to follow the new setting: both spellings of the
        // Israeli locale give 0x040D, and "C" and "POSIX" both give 0x0409.
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(c.expected, GetSystemDefaultLangID()) << c.locale;
    }
    // Restores the earlier LC_ALL, or removes it if it was unset, so later tests see the original
    // locale.
    if (savedValue) {
        setenv("LC_ALL", savedValue->c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

} // namespace
