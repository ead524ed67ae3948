/*
 * Checks the general utility functions by their observable results: parsing and formatting of
 * numbers, hex and IPv4 texts, code-page and BSTR conversions, GUIDs, byte packing, case-blind
 * search, path separators, files and folders, process start, version checks, text scrambling,
 * quoted-printable coding and RC4. Three helpers support the cases. WesternCodePage fixes the ANSI
 * code page for one scope. Str turns a CString into a std::string so that results compare by
 * content. MatchesShape checks texts whose exact value is random. The file, folder and program
 * checks use ScratchFolder and paths such as /bin/true and libc.so.6, so they depend on that host
 * layout.
 */
#include "core/general_utilities.h"

#include "core/heap.h"
#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs a test with the Western ANSI code page and restores the process's own afterwards.
class WesternCodePage {
public:
    // The process's own page is read with GetACP before switching. The destructor restores it at
    // scope exit, which also happens after a failed EXPECT, so no later test inherits code page
    // 1252.
    WesternCodePage() : m_saved(GetACP()) { platform::win32::SetAnsiCodePage(1252); }
    ~WesternCodePage() { platform::win32::SetAnsiCodePage(m_saved); }

private:
    // The code page that was in force when the object was built. The destructor puts it back.
    UINT m_saved;
};

// Converting to std::string lets EXPECT_EQ compare the characters and print both sides readably
// when a case fails.
std::string Str(const CString& text)
{
    return text.ToStdString();
}

// Only upper-case digits pass. A GUID printed in lower case therefore fails its shape check.
bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// True when the text has the shape of the pattern: 'X' an upper-case hexadecimal digit, 'V' one of
// 8, 9, A and B (the RFC 4122 variant), any other character itself.
bool MatchesShape(const std::string& text, const std::string& pattern)
{
    // The pattern's length fixes the text's length, so a 35-character compact GUID can never match
    // the 36-character full pattern.
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char p = pattern[i];
        // Any pattern character other than 'X' and 'V', such as '-' or '4', must appear literally
        // at that position.
        bool ok = p == 'X'   ? IsUpperHex(text[i])
                  : p == 'V' ? std::string("89AB").find(text[i]) != std::string::npos
                             : text[i] == p;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The cases show that "true" is matched without regard to case, and that text starting with a
// non-zero integer ("2", "-1", "1abc") counts as true. "yes", "0", empty text and null are false.
TEST(GeneralUtilitiesTest, ParseBool)
{
    const struct {
        const char* text;
        BOOL expected;
    } cases[] = {
        {"TRUE", TRUE}, {"true", TRUE}, {"TrUe", TRUE}, {"2", TRUE},      {"-1", TRUE},     {"1abc", TRUE},
        {"yes", FALSE}, {"0", FALSE},   {"", FALSE},    {"false", FALSE}, {nullptr, FALSE},
    };
    for (const auto& c : cases) {
        // A null text is printed as "(null)" because streaming a null const char* is undefined.
        EXPECT_EQ(c.expected, ParseBool(c.text)) << (c.text ? c.text : "(null)");
    }
}

// Negative values in a non-decimal radix print their two's-complement bits without a sign: -1 in
// radix 16 is eight f's at 32 bits and sixteen at 64. Radix 10 keeps the minus sign, digits above
// 9 are lower case, and a radix outside 2..36 (here 1 and 37) gives empty text.
TEST(GeneralUtilitiesTest, IntegerTextsFollowTheRunTimeRules)
{
    const struct {
        INT64 value;
        int radix;
        const char* expected32; // IntToString of the value cut to 32 bits
        const char* expected64;
    } cases[] = {
        {255, 16, "ff", "ff"},
        {-255, 10, "-255", "-255"},
        {-1, 16, "ffffffff", "ffffffffffffffff"},
        {-1, 2, "11111111111111111111111111111111",
         "1111111111111111111111111111111111111111111111111111111111111111"},
        {-1, 8, "37777777777", "1777777777777777777777"},
        {35, 36, "z", "z"},
        {0, 10, "0", "0"},
        {INT_MIN, 10, "-2147483648", "-2147483648"},
        {INT_MIN, 2, "10000000000000000000000000000000",
         "1111111111111111111111111111111110000000000000000000000000000000"},
        {5, 1, "", ""},
        {5, 37, "", ""},
    };
    for (const auto& c : cases) {
        // The cast cuts the value to 32 bits. For INT_MIN in radix 2 this gives 1 followed by 31
        // zeros, while the 64-bit form is sign-extended with 32 leading ones.
        EXPECT_EQ(Str(IntToString(static_cast<int>(c.value), c.radix)), c.expected32)
            << c.value << " r" << c.radix;
        EXPECT_EQ(Str(Int64ToString(c.value, c.radix)), c.expected64) << c.value << " r" << c.radix;
    }
    // The decimal form of INT64_MIN has a magnitude that no positive INT64 can hold, yet its full
    // digits must appear.
    EXPECT_EQ(Str(Int64ToString(INT64_MIN, 10)), "-9223372036854775808");
    EXPECT_EQ(Str(Int64ToString(INT64_MIN, 16)), "8000000000000000");
    // The largest value in the largest radix, so the letter digits up to 'z' are all reachable.
    EXPECT_EQ(Str(Int64ToString(INT64_MAX, 36)), "1y2p0ij32e8e7");
}

TEST(GeneralUtilitiesTest, NumbersAndNumericTexts)
{
    const struct {
        const char* text;
        BOOL numeric;
        BOOL decimalPoint;
    } cases[] = {
        {"0", TRUE, FALSE},    {"0.5", TRUE, TRUE}, {"12", TRUE, FALSE},  {"-3.25", TRUE, TRUE},
        {"abc", FALSE, FALSE}, {"", FALSE, FALSE},  {" 0", FALSE, FALSE}, {nullptr, FALSE, FALSE},
    };
    for (const auto& c : cases) {
        // The out parameter starts at -1, an impossible BOOL, so each case shows that IsNumeric
        // writes it even when the text is not numeric.
        BOOL decimalPoint = -1;
        EXPECT_EQ(c.numeric, IsNumeric(c.text, &decimalPoint)) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.decimalPoint, decimalPoint) << (c.text ? c.text : "(null)");
    }
    // The decimal-point out parameter may be left out.
    EXPECT_TRUE(IsNumeric("7"));

    EXPECT_EQ(Str(DoubleToString(0.5)), "0.5");
    // 0.1 prints with 20 fractional digits that show its binary value. 0.5, which is exact, drops
    // its trailing zeros.
    EXPECT_EQ(Str(DoubleToString(0.1)), "0.10000000000000000555");
    EXPECT_EQ(1500.0, StringToDouble("1.5e3"));
    // Text that cannot be parsed gives 0, and so does null.
    EXPECT_EQ(0.0, StringToDouble("x"));
    EXPECT_EQ(0.0, StringToDouble(nullptr));

    // Each decimal digit goes into its own nibble: 59 becomes tens 5 in the high nibble and units
    // 9 in the low one, giving 0x59.
    EXPECT_EQ(0x59, ToBCD(59));
    EXPECT_EQ(0x00, ToBCD(0));
    EXPECT_EQ(0x99, ToBCD(99));

    EXPECT_EQ(1, Sign(7));
    EXPECT_EQ(-1, Sign(INT_MIN));
    EXPECT_EQ(0, Sign(0));
    EXPECT_EQ(-1, Sign64(INT64_MIN));
    EXPECT_EQ(1, Sign64(INT64_MAX));
    EXPECT_EQ(5, Abs64(-5));
    EXPECT_EQ(INT64_MAX, Abs64(-INT64_MAX));
    EXPECT_EQ(INT64_MIN, Abs64(INT64_MIN)); // has no positive counterpart; must not trap

    // Halves round upward toward positive infinity: 2.5 becomes 3, while -2.5 becomes -2 rather
    // than -3.
    EXPECT_EQ(3.0, RoundToNearest(2.5));
    EXPECT_EQ(2.0, RoundToNearest(2.49));
    EXPECT_EQ(-2.0, RoundToNearest(-2.5));
}

TEST(GeneralUtilitiesTest, HexTexts)
{
    EXPECT_EQ(0x1Fu, HexToInt("1F"));
    // Digits are read in either case up to the first character that is not hex: "abcg12" stops at
    // 'g' and gives 0xABC.
    EXPECT_EQ(0xABCu, HexToInt("abcg12"));
    EXPECT_EQ(0u, HexToInt("0x10")); // no prefix handling: the 'x' ends the number
    EXPECT_EQ(0u, HexToInt(""));
    EXPECT_EQ(0xDEADBEEFu, HexToInt("DeadBeef"));

    BYTE bytes[4] = {};
    // Two characters make one byte, and the return value is the number of bytes written.
    EXPECT_EQ(2, HexToBytes("0AFF", bytes));
    EXPECT_EQ(0x0A, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    BYTE lower[4] = {};
    // Five characters give 5 / 2 = 2 bytes. "0a" gives 0x00 because 'a' counts 0, and "F1" gives
    // 0xF1.
    EXPECT_EQ(2, HexToBytes("0aF1G", lower)); // lower case and other characters count 0
    EXPECT_EQ(0x00, lower[0]);
    EXPECT_EQ(0xF1, lower[1]);
    EXPECT_EQ(0x00, lower[2]); // the odd last character is not written
}

// Each part is read with C-style base prefixes (leading 0 for octal, 0x for hex). Each new part
// shifts the total left by 8 bits, so "1.2" gives (1 << 8) + 2 = 258.
TEST(GeneralUtilitiesTest, Ipv4Addresses)
{
    const struct {
        const char* text;
        DWORD value;
    } parses[] = {
        {"10.0.0.1", (10u << 24) + 1},
        {"192.168.0.1", (192u << 24) + (168u << 16) + 1},
        {"010.0.0.1", (8u << 24) + 1}, // a leading 0 reads octal
        {"0x0A.0.0.0x10", (10u << 24) + 16},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"1.2", 258},
    };
    for (const auto& p : parses) {
        EXPECT_EQ(p.value, ParseIPv4Address(p.text)) << p.text;
    }
    // Formatting puts the most significant byte first, the reverse of the parse.
    EXPECT_EQ(Str(FormatIPv4Address((192u << 24) + (168u << 16) + 1)), "192.168.0.1");
    EXPECT_EQ(Str(FormatIPv4Address(0xFFFFFFFFu)), "255.255.255.255");
}

TEST(GeneralUtilitiesTest, TextConversions)
{
    // The expected UTF-8 bytes hold only for the 1252 page that this guard sets.
    WesternCodePage western;
    EXPECT_EQ(Str(AnsiToUtf8("caf\xE9 \x80")), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(Str(AnsiToUtf8("")), "");
    // Each single quote is doubled, and text without quotes comes back unchanged.
    EXPECT_EQ(Str(EscapeSQLQuotesCopy("O'Brien's")), "O''Brien''s");
    EXPECT_EQ(Str(EscapeSQLQuotesCopy("plain")), "plain");

    EXPECT_EQ(Str(BstrToString(nullptr)), "");
    // A UTF-16 text turns into ANSI bytes under the current code page, and a null BSTR gives empty
    // text.
    EXPECT_EQ(Str(BstrToString(u"caf\u00E9")), "caf\xE9");
    CString text;
    StringToBstrText(u"\u20AC5", text);
    EXPECT_EQ(Str(text), "\x80"
                         "5");

    // The holder starts with one reference and keeps the text as UTF-16.
    BstrHolder holder = StringToBstr("caf\xE9");
    EXPECT_EQ(1ul, holder.RefCount());
    EXPECT_EQ(std::u16string(holder.GetBSTR()), u"caf\u00E9");

    BSTR raw = SysAllocString(u"x");
    // FreeBstr frees the string and sets the caller's pointer to null, so the second call on the
    // same variable does nothing.
    FreeBstr(&raw);
    EXPECT_EQ(nullptr, raw);
    FreeBstr(&raw); // already null: nothing happens
}

TEST(GeneralUtilitiesTest, GuidStrings)
{
    const std::string full = "XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX";
    // Identical to the full shape except that the last hyphen is gone: 35 characters instead of
    // 36.
    const std::string compact = "XXXXXXXX-XXXX-4XXX-VXXXXXXXXXXXXXXX";
    std::string first = Str(NewGuidString());
    std::string second = Str(NewGuidString());
    EXPECT_TRUE(MatchesShape(first, full)) << first;
    // Two calls in a row must give different values.
    EXPECT_NE(first, second);
    std::string small = Str(NewGuidStringCompact());
    EXPECT_TRUE(MatchesShape(small, compact)) << small;
}

TEST(GeneralUtilitiesTest, BufferHelpers)
{
    char text[] = "a.b.c";
    ReplaceChar(text, '.', '/');
    EXPECT_STREQ("a/b/c", text);
    // A null buffer is ignored.
    ReplaceChar(nullptr, 'a', 'b');

    BYTE buffer[8] = {};
    // Both writers store the most significant byte first, and the readers undo them exactly.
    WriteUInt16BE(buffer, 0x1234);
    WriteUInt32BE(buffer + 2, 0xA1B2C3D4u);
    const BYTE expected[] = {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof(expected)));
    EXPECT_EQ(0x1234, ReadUInt16BE(buffer));
    EXPECT_EQ(0xA1B2C3D4u, ReadUInt32BE(buffer + 2));

    // Only the low byte of each argument is stored: 0x102 becomes 2 and 0xFFFFFFFF becomes 0xFF.
    PackBytes8(buffer, 1, 0x102, 3, 0xFFFFFFFFu, 5, 6, 7, 0x80);
    const BYTE packed[] = {1, 2, 3, 0xFF, 5, 6, 7, 0x80};
    EXPECT_EQ(0, std::memcmp(buffer, packed, sizeof(packed)));
}

// Strings packed one after another; the last one runs into the end of the buffer without a
// terminator and must be read no further than the buffer goes.
TEST(GeneralUtilitiesTest, ReadStringAtStaysInsideTheBuffer)
{
    const char packed[] = {'a', 'b', '\0', '\0', 'c', 'd', 'e', '\0', 'f', 'g'};
    // A heap copy of exactly the packed size means that any read past the last byte, 'g', leaves
    // the allocation.
    auto heapCopy = std::make_unique<BYTE[]>(sizeof(packed)); // exact size, so ASan sees any overread
    std::memcpy(heapCopy.get(), packed, sizeof(packed));
    size_t offset = 0;
    const char* expected[] = {"ab", "", "cde", "fg"};
    // After each read the offset points just past the terminator. For "fg", which has none, it
    // stops at the buffer size, 10.
    const size_t offsets[] = {3, 4, 8, 10};
    for (int i = 0; i < 4; ++i) {
        char* text = ReadStringAt(heapCopy.get(), sizeof(packed), &offset);
        ASSERT_NE(nullptr, text) << i;
        EXPECT_STREQ(expected[i], text);
        EXPECT_EQ(offsets[i], offset);
        // Each returned text is a new allocation that the caller frees with MemFree.
        MemFree(text);
    }
    // At the end of the buffer, or at an offset beyond it, the call gives null and leaves the
    // offset unchanged.
    EXPECT_EQ(nullptr, ReadStringAt(heapCopy.get(), sizeof(packed), &offset));
    EXPECT_EQ(10u, offset);
    size_t outside = 50;
    EXPECT_EQ(nullptr, ReadStringAt(heapCopy.get(), sizeof(packed), &outside));
    EXPECT_EQ(50u, outside);
}

TEST(GeneralUtilitiesTest, FindNoCase)
{
    // A mix of cases, so that every successful match here must ignore case.
    const char* text = "C:\\Data\\Video\\cam1";
    const struct {
        const char* pattern;
        int limit;
        int expected; // offset, or -1 for null
    } cases[] = {
        {"\\data\\", -1, 2}, {"VIDEO", -1, 8},  {"CAM1", -1, 14}, {"cam2", -1, -1},
        {"VIDEO", 13, 8},    {"VIDEO", 12, -1}, {"c:", 2, 0},     {"c:", 1, -1},
        {"cam1", 1000, 14},  {"", -1, 0},       {"x", 0, -1},
    };
    for (const auto& c : cases) {
        const char* found = FindNoCase(text, c.pattern, c.limit);
        int offset = found != nullptr ? static_cast<int>(found - text) : -1;
        EXPECT_EQ(c.expected, offset) << c.pattern << " limit " << c.limit;
    }
    // A null pattern matches at the start of the text, and null text finds nothing.
    EXPECT_EQ(text, FindNoCase(text, nullptr, -1));
    EXPECT_EQ(nullptr, FindNoCase(static_cast<const char*>(nullptr), "a", -1));
    char writable[] = "abcABC";
    // The writable overload returns a pointer into the same writable buffer.
    EXPECT_EQ(writable + 0, FindNoCase(writable, "ABC"));
}

TEST(GeneralUtilitiesTest, ReverseFindNoCase)
{
    const char* text = "abcABCabc";
    const struct {
        const char* text;
        const char* pattern;
        int start;
        int expected;
    } cases[] = {
        {text, "ABC", -1, 6},
        {text, "abc", 5, 3},
        {text, "abc", 2, 0},
        {text, "bca", -1, 4},
        {text, "ABC", 100, 6},
        {text, "xyz", -1, -1},
        {text, "abcABCabcabc", -1, -1},
        {text, "", 4, 4},
        {text, "", -1, -1},
        {"", "a", -1, -1},
        {"", "", 3, -1},
        {text, "C", 1, -1},
        {text, "C", -1, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ReverseFindNoCase(c.text, c.pattern, c.start))
            << "'" << c.text << "' '" << c.pattern << "' from " << c.start;
    }
    EXPECT_EQ(-1, ReverseFindNoCase(nullptr, "a", -1));
}

// One row per input: AppendBackslash, RemoveTrailingBackslash and EnsureTrailingSlash are each
// applied to a fresh copy of it.
TEST(GeneralUtilitiesTest, TrailingSeparators)
{
    const struct {
        const char* input;
        const char* appended;
        const char* removed;
        const char* slashed;
    } cases[] = {
        {"", "", "", ""},
        {"C:\\Data", "C:\\Data\\", "C:\\Data", "C:\\Data/"},
        {"C:\\Data\\", "C:\\Data\\", "C:\\Data", "C:\\Data/"},
        {"C:\\Data\\\\", "C:\\Data\\\\", "C:\\Data\\", "C:\\Data\\/"},
        {"/media/disc/", "/media/disc/\\", "/media/disc/", "/media/disc/"},
    };
    for (const auto& c : cases) {
        CString appended(c.input);
        AppendBackslash(appended);
        EXPECT_EQ(Str(appended), c.appended) << c.input;
        CString removed(c.input);
        RemoveTrailingBackslash(removed);
        EXPECT_EQ(Str(removed), c.removed) << c.input;
        CString slashed(c.input);
        EnsureTrailingSlash(slashed);
        EXPECT_EQ(Str(slashed), c.slashed) << c.input;
    }
}

TEST(GeneralUtilitiesTest, ProgramAndSystemFolders)
{
    CString folder = GetProgramFolder();
    ASSERT_FALSE(folder.IsEmpty());
    // The folder ends in a backslash, so folder + title names the running program directly.
    EXPECT_EQ('\\', folder[folder.GetLength() - 1]);
    EXPECT_TRUE(DirectoryExists(folder));
    CString title = GetModuleFileTitle();
    EXPECT_EQ(Str(title), "core_tests");
    EXPECT_TRUE(FileExists(folder + title));

    CString windows = GetWindowsFolder();
    ASSERT_FALSE(windows.IsEmpty());
    EXPECT_TRUE(DirectoryExists(windows));
}

TEST(GeneralUtilitiesTest, TempFilesAndExistence)
{
    // Each call creates a real file, which is why the FileExists check below passes.
    CString first = MakeTempFileName();
    CString second = MakeTempFileName();
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_NE(Str(first), Str(second));
    fs::path native(Str(first));
    // Temporary files go to the scratch tmp folder with names that begin "tmp".
    EXPECT_EQ(native.parent_path().string(), reelo::test::ScratchFolder() + "/tmp");
    EXPECT_EQ(0u, native.filename().string().rfind("tmp", 0)) << native;

    WIN32_FIND_DATAA data{};
    // FileExists also fills the find data, whose cFileName holds the bare name without its folder.
    EXPECT_TRUE(FileExists(first, &data));
    EXPECT_EQ(native.filename().string(), data.cFileName);
    EXPECT_FALSE(DirectoryExists(first));
    EXPECT_TRUE(DirectoryExists(native.parent_path().c_str()));
    EXPECT_FALSE(FileExists((reelo::test::ScratchFolder() + "/no-such-file").c_str()));
    EXPECT_FALSE(DirectoryExists((reelo::test::ScratchFolder() + "/no-such-folder").c_str()));
}

TEST(GeneralUtilitiesTest, GetDllVersionFailures)
{
    DWORD major = 0;
    DWORD minor = 0;
    // A library that is missing, one without DllGetVersion, and a null major out parameter each
    // give false.
    EXPECT_FALSE(GetDllVersion("no-such-library.dll", &major, &minor));
    EXPECT_FALSE(GetDllVersion("libc.so.6", &major, &minor)); // loads, but has no DllGetVersion
    EXPECT_FALSE(GetDllVersion("libc.so.6", nullptr, &minor));
}

TEST(GeneralUtilitiesTest, RunAndWaitStartsTheFileItself)
{
    EXPECT_TRUE(RunAndWait("/bin/true", "", nullptr));
    EXPECT_TRUE(RunAndWait("/bin/true", nullptr, nullptr));

    // Clearing the error first means that only the failed call below can leave
    // ERROR_FILE_NOT_FOUND.
    SetLastError(0);
    EXPECT_FALSE(RunAndWait((reelo::test::ScratchFolder() + "/missing-program").c_str(), "", nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

    const std::string folder = reelo::test::ScratchPath("run");
    fs::create_directories(folder);
    const std::string victim = folder + "/victim";
    // The victim file exists from the start, so if it is still there at the end, the rm inside the
    // parameters never ran.
    std::ofstream(victim) << "keep";

    // Arguments are split like a command line; the program has ended when the call returns.
    EXPECT_TRUE(RunAndWait("/usr/bin/touch", ("\"" + folder + "/with space\" " + folder + "/plain").c_str(),
                           nullptr));
    EXPECT_TRUE(fs::exists(folder + "/with space"));
    EXPECT_TRUE(fs::exists(folder + "/plain"));

    // Shell syntax in the parameters is only ever part of an argument.
    EXPECT_TRUE(
        RunAndWait("/bin/true", ("; rm " + victim + " && touch " + folder + "/ran").c_str(), nullptr));
    EXPECT_TRUE(RunAndWait("/usr/bin/touch", (folder + "/a;rm " + victim).c_str(), nullptr));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(folder + "/ran"));
    EXPECT_TRUE(fs::exists(folder + "/a;rm"));
}

TEST(GeneralUtilitiesTest, OperatingSystemVersion)
{
    OSVERSIONINFOA info;
    ASSERT_TRUE(GetOsVersionInfo(&info));
    // The structure's size field holds 148, and the version numbers are fixed values.
    EXPECT_EQ(148u, info.dwOSVersionInfoSize);
    EXPECT_EQ(6u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
    EXPECT_EQ(7601u, info.dwBuildNumber);
    EXPECT_TRUE(IsWindows2000OrLater());
    EXPECT_TRUE(IsWindowsXPOrLater());
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_TRUE(IsWindows7OrLater());
    EXPECT_FALSE(IsRunningUnderWow64());
    // The user address space size depends only on the pointer width of the build.
    EXPECT_EQ(sizeof(void*) == 8 ? 0x300000u : 0x200000u, GetUserAddressSpaceKB());

    const struct {
        DWORD major;
        DWORD minor;
        BOOL win2000;
        BOOL xp;
        BOOL vista;
        BOOL win7;
    } versions[] = {
        {4, 0, FALSE, FALSE, FALSE, FALSE}, {5, 0, TRUE, FALSE, FALSE, FALSE},
        {5, 1, TRUE, TRUE, FALSE, FALSE},   {5, 2, TRUE, TRUE, FALSE, FALSE},
        {6, 0, TRUE, TRUE, TRUE, FALSE},    {6, 1, TRUE, TRUE, TRUE, TRUE},
        {6, 2, TRUE, TRUE, TRUE, TRUE},     {10, 0, TRUE, TRUE, TRUE, TRUE},
    };
    for (const auto& v : versions) {
        OSVERSIONINFOA record{};
        record.dwMajorVersion = v.major;
        record.dwMinorVersion = v.minor;
        EXPECT_EQ(v.win2000, IsWindows2000OrLater(record)) << v.major << "." << v.minor;
        EXPECT_EQ(v.xp, IsWindowsXPOrLater(record)) << v.major << "." << v.minor;
        EXPECT_EQ(v.vista, IsWindowsVistaOrLater(record)) << v.major << "." << v.minor;
        EXPECT_EQ(v.win7, IsWindows7OrLater(record)) << v.major << "." << v.minor;
    }

    OSVERSIONINFOA wrongSize{};
    wrongSize.dwOSVersionInfoSize = 100;
    // GetVersionExA refuses a structure whose size field is not one it accepts.
    EXPECT_FALSE(GetVersionExA(&wrongSize));
}

TEST(GeneralUtilitiesTest, ScramblerRoundTrip)
{
    std::string all;
    // Each byte from 0x20 to 0xFF must survive a round trip on its own.
    for (int b = 0x20; b <= 0xFF; ++b) {
        all.push_back(static_cast<char>(b));
        std::string single(1, static_cast<char>(b));
        EXPECT_EQ(Str(UnscrambleText(ScrambleText(single.c_str()))), single) << "byte " << b;
    }
    CString scrambled = ScrambleText(all.c_str());
    EXPECT_EQ(Str(scrambled).substr(0, 4), "[V2]");
    // After the "[V2]" prefix, each input byte becomes two upper-case hex digits, so the length is
    // 4 + 2 × the input size.
    EXPECT_TRUE(MatchesShape(Str(scrambled).substr(4), std::string(2 * all.size(), 'X')));
    EXPECT_EQ(static_cast<size_t>(scrambled.GetLength()), 4 + 2 * all.size());
    EXPECT_EQ(Str(UnscrambleText(scrambled)), all);
    // The scrambled form does not show the text.
    EXPECT_EQ(std::string::npos, Str(ScrambleText("secret")).find("736563726574"));

    // Empty text scrambles to the bare prefix and unscrambles back to empty.
    EXPECT_EQ(Str(ScrambleText("")), "[V2]");
    EXPECT_EQ(Str(UnscrambleText("[V2]")), "");
    // UnscrambleTextV2 takes the text with its prefix already removed.
    EXPECT_EQ(Str(UnscrambleTextV2(Str(ScrambleText("pass")).substr(4).c_str())), "pass");

    // Texts without the prefix are the older form: printable characters shifted among themselves.
    CString older = UnscrambleText("NOP");
    EXPECT_EQ(older.GetLength(), 3);
    EXPECT_EQ(Str(older), Str(UnscrambleTextV1("NOP")));
    for (int i = 0; i < older.GetLength(); ++i) {
        EXPECT_GE(static_cast<unsigned char>(older[i]), 0x20);
        EXPECT_LE(static_cast<unsigned char>(older[i]), 0x7E);
    }
    EXPECT_NE(Str(older), "NOP");
    // Characters outside the printable range 0x20..0x7E, such as tab and 0xE9, pass through the
    // older form unchanged.
    EXPECT_EQ(Str(UnscrambleTextV1("\t\xE9")), "\t\xE9");
}

TEST(GeneralUtilitiesTest, QuotedPrintableEncoding)
{
    CString out;
    EncodeQuotedPrintable(std::string(100, 'a').c_str(), out);
    EXPECT_EQ(Str(out), std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));

    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"\xE9", "=E9"},
        {"a.b<c=d>e", "a=2Eb=3Cc=3Dd=3Ee"},
        {"tab\there", "tab\there"},
        {"ends ", "ends =\r\n"},
        {"ends\t", "ends\t=\r\n"},
        {"line\r\n", "line=0D=0A"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EncodeQuotedPrintable(c.input, out);
        EXPECT_EQ(Str(out), c.expected) << c.input;
    }

    // An escape does not start a line past 73 characters.
    EncodeQuotedPrintable((std::string(73, 'a') + "\xFF").c_str(), out);
    // An escape takes 3 characters. After 72 characters it ends at 75 and fits; after 73 it would
    // reach 76, so a soft break comes first.
    EXPECT_EQ(Str(out), std::string(73, 'a') + "=\r\n=FF");
    EncodeQuotedPrintable((std::string(72, 'a') + "\xFF").c_str(), out);
    EXPECT_EQ(Str(out), std::string(72, 'a') + "=FF");
}

TEST(GeneralUtilitiesTest, QuotedPrintableRoundTripKeepsLinesShort)
{
    std::string text;
    // Three rounds of every byte from 1 to 255, plus long runs of 'x', make the encoder both
    // escape and break lines.
    for (int round = 0; round < 3; ++round) {
        for (int b = 1; b <= 0xFF; ++b) {
            text.push_back(static_cast<char>(b));
        }
        text += std::string(90, 'x') + " . ";
    }
    CString encoded;
    EncodeQuotedPrintable(text.c_str(), encoded);
    std::string lines = Str(encoded);
    size_t start = 0;
    while (start <= lines.size()) {
        size_t end = lines.find("\r\n", start);
        std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), 76u) << line;
        if (end == std::string::npos) {
            break;
        }
        // Every line except the last must end in '=', which shows that each line break came from
        // the encoder.
        EXPECT_EQ('=', line.back());
        start = end + 2;
    }
    CString decoded;
    DecodeQuotedPrintable(encoded, decoded);
    EXPECT_EQ(Str(decoded), text);
}

TEST(GeneralUtilitiesTest, QuotedPrintableDecodingTakesOnlyHexDigits)
{
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"=E9=e9", "\xE9\xE9"}, {"soft=\r\nbreak", "softbreak"},
        {"a\r\nb\nc", "abc"},   {"=G1", "G1"},
        {"=:0", ":0"},          {"=4g", "4g"},
        {"=[`", "[`"},          {"x=", "x"},
        {"x=4", "x4"},          {"=3D=3d", "=="},
    };
    for (const auto& c : cases) {
        CString out;
        DecodeQuotedPrintable(c.input, out);
        EXPECT_EQ(Str(out), c.expected) << c.input;
    }
}

TEST(GeneralUtilitiesTest, RC4DecryptHex)
{
    // Well-known RC4 test vectors: no plain byte is 0, so the pass-through rule never applies.
    EXPECT_EQ(Str(RC4DecryptHex("BBF316E8D940AF0AD3", "Key")), "Plaintext");
    EXPECT_EQ(Str(RC4DecryptHex("459448701A190F4FA514250A38D4", "Secret")), "Attack at dawn");
    // A byte equal to its keystream byte (which would decipher to 0) passes unchanged: the first
    // keystream byte for "Key" is 0xEB.
    EXPECT_EQ(Str(RC4DecryptHex("EB", "Key")), "\xEB");
    // An empty or null key, or empty hex text, gives empty text.
    EXPECT_EQ(Str(RC4DecryptHex("BBF316", "")), "");
    EXPECT_EQ(Str(RC4DecryptHex("BBF316", nullptr)), "");
    EXPECT_EQ(Str(RC4DecryptHex("", "Key")), "");
}

} // namespace
