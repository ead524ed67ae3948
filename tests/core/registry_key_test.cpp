/*
 * Checks CRegistryKey against a registry that FreshRegistryTest starts empty, writing raw values
 * with SetRawValue and reading stored bytes back with RawValue so the class's own readers are
 * checked apart from how it stores data. Key id 2 opens the path in kRegistryKeyRoot, as the raw
 * writes there and the reads through that id show. Id 3 opens its Channel1 child, and id 295 opens
 * nothing. Readers take a default that stands in for missing or unusable data, and the tests fix
 * the returned lengths, which count the terminating zero.
 */
#include "core/registry_key.h"

#include "core/heap.h"
#include "tests/core/fresh_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::FreshRegistryTest;

const char kRegistryKeyRoot[] = "SOFTWARE\\QRD Tech\\Novik DVR\\";

class RegistryKeyTest : public FreshRegistryTest {};

TEST_F(RegistryKeyTest, ReadDWordConvertsByType)
{
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        DWORD expected;
    };
    // Each case is stored under its own name with its raw type and bytes, then read back with 1234
    // as the default. REG_SZ text is parsed as a leading signed decimal: "42abc" gives 42 with or
    // without a stored zero, "  -7" skips blanks and wraps to 0xFFFFFFF9, and eleven nines
    // saturate at 0x7FFFFFFF. REG_BINARY of exactly 2 or 4 bytes is read little-endian, so 34 12
    // gives 0x1234. Five bytes, REG_EXPAND_SZ and REG_MULTI_SZ all fall back to the default.
    const std::vector<Case> cases = {
        {"Digits", REG_SZ, std::string("42abc", 5), 42},
        {"DigitsWithZero", REG_SZ, std::string("42abc", 6), 42},
        {"Letters", REG_SZ, std::string("abc", 4), 0},
        {"Blank", REG_SZ, std::string("  -7", 4), static_cast<DWORD>(-7)},
        {"Huge", REG_SZ, "99999999999", 0x7FFFFFFFu},
        {"Empty", REG_SZ, "", 0},
        {"Expand", REG_EXPAND_SZ, std::string("12", 3), 1234},
        {"Multi", REG_MULTI_SZ, std::string("5\0\0", 3), 1234},
        {"Binary2", REG_BINARY, std::string("\x34\x12", 2), 0x1234},
        {"Binary4", REG_BINARY, std::string("\x01\x02\x03\x04", 4), 0x04030201},
        {"Binary5", REG_BINARY, std::string(5, '\x01'), 1234},
        {"Number", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4), 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SetRawValue(HKEY_LOCAL_MACHINE, kRegistryKeyRoot, c.name, c.type, c.data);
    }
    // Id 2 reaches kRegistryKeyRoot, where every case was written.
    CRegistryKey key(2);
    for (const Case& c : cases) {
        EXPECT_EQ(key.ReadDWord(c.name, 1234), c.expected) << c.name;
    }
    // A name that was never written gives back the default unchanged.
    EXPECT_EQ(key.ReadDWord("Missing", 1234), 1234u);
}

TEST_F(RegistryKeyTest, ReadStringPrintsADWordAsDecimalText)
{
    CRegistryKey key(2);
    // 4294967295 is the largest DWORD: ten digits, so the text needs 11 bytes with its zero.
    ASSERT_EQ(key.WriteDWord("Max", 4294967295u), ERROR_SUCCESS);
    char buffer[32];
    // Filling with 'x' makes a missing terminator show up as a failed string compare.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(key.ReadString("Max", "d", buffer, sizeof(buffer)), 11u);
    EXPECT_STREQ(buffer, "4294967295");
    // With no buffer the call still reports the 11 bytes the number needs, and a null default
    // gives the same count because the value exists.
    EXPECT_EQ(key.ReadString("Max", "d", nullptr, 0), 11u);
    EXPECT_EQ(key.ReadString("Max", nullptr, nullptr, 0), 11u);
    // A buffer too small for the printed number holds what fits, terminated.
    char small[6];
    // Six bytes hold five digits and the zero; the call returns 6, the buffer's size, not the 11
    // the whole number needs.
    EXPECT_EQ(key.ReadString("Max", "d", small, sizeof(small)), 6u);
    EXPECT_STREQ(small, "42949");
    EXPECT_STREQ(key.ReadNString("Max", "d").GetString(), "4294967295");
}

TEST_F(RegistryKeyTest, ReadStringAlwaysTerminatesWithinTheBuffer)
{
    CRegistryKey key(2);
    ASSERT_EQ(key.WriteString("Bare", "abc"), ERROR_SUCCESS); // stored without its zero
    // The same text stored with its zero, so both stored forms must give identical results.
    SetRawValue(HKEY_LOCAL_MACHINE, kRegistryKeyRoot, "Zeroed", REG_SZ, std::string("abc", 4));
    for (const char* name : {"Bare", "Zeroed"}) {
        // Either way the reported need is 4: three characters plus one terminator, never two.
        EXPECT_EQ(key.ReadString(name, "d", nullptr, 0), 4u) << name;
        char exact[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(key.ReadString(name, "d", exact, sizeof(exact)), 4u) << name;
        EXPECT_STREQ(exact, "abc");
        // Too small: the default, cut to the buffer, and the default's full length.
        char tight[3] = {'x', 'x', 'x'};
        // Worked through: "abc" needs 4 bytes but only 3 are given, so "dflt" (5 bytes with its
        // zero) is written as "df" and 5 is returned.
        EXPECT_EQ(key.ReadString(name, "dflt", tight, sizeof(tight)), 5u) << name;
        EXPECT_STREQ(tight, "df");
        char none[3] = {'x', 'x', 'x'};
        // With a null default and a too-small buffer the result is an empty string and 0.
        EXPECT_EQ(key.ReadString(name, nullptr, none, sizeof(none)), 0u) << name;
        EXPECT_STREQ(none, "");
    }
    char buffer[8];
    // A missing value takes the whole default when it fits: 8 bytes hold "dflt" and its zero.
    EXPECT_EQ(key.ReadString("Missing", "dflt", buffer, sizeof(buffer)), 5u);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(key.ReadString("Missing", "dflt", nullptr, 0), 5u);
    // A null default for a missing value writes an empty string and reports 0.
    EXPECT_EQ(key.ReadString("Missing", nullptr, buffer, sizeof(buffer)), 0u);
}

TEST_F(RegistryKeyTest, ReadNStringFallsBackForMissingAndEmptyValues)
{
    // These are written raw because the class's own writer never stores a terminator, as "Bare"
    // shows.
    SetRawValue(HKEY_LOCAL_MACHINE, kRegistryKeyRoot, "Empty", REG_SZ, "");
    SetRawValue(HKEY_LOCAL_MACHINE, kRegistryKeyRoot, "JustZero", REG_SZ, std::string(1, '\0'));
    SetRawValue(HKEY_LOCAL_MACHINE, kRegistryKeyRoot, "Inner", REG_SZ, std::string("ab\0cd", 5));
    CRegistryKey key(2);
    key.WriteString("Bare", "abc");
    EXPECT_STREQ(key.ReadNString("Missing", "dflt").GetString(), "dflt");
    EXPECT_STREQ(key.ReadNString("Empty", "dflt").GetString(), "dflt");
    // A value holding only a terminator counts as empty and gives the default.
    EXPECT_STREQ(key.ReadNString("JustZero", "dflt").GetString(), "dflt");
    EXPECT_STREQ(key.ReadNString("Bare", "dflt").GetString(), "abc");
    // Text ends at the first stored zero, so "ab\0cd" reads as "ab".
    EXPECT_STREQ(key.ReadNString("Inner", "dflt").GetString(), "ab");
    // With a null default, a missing value gives an empty NString.
    EXPECT_TRUE(key.ReadNString("Missing", nullptr).IsEmpty());
}

TEST_F(RegistryKeyTest, WritesStoreTheExpectedBytes)
{
    CRegistryKey key(2);
    ASSERT_EQ(key.WriteString("Text", "abc"), ERROR_SUCCESS);
    // WriteBstr narrows the UTF-16 text to single bytes: é becomes 0xE9, and no terminator is
    // stored, as the Wide case expects.
    ASSERT_EQ(key.WriteBstr("Wide", u"abc\u00e9"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteBstr("WideEmpty", u""), ERROR_SUCCESS);
    // A multi-string is a list of zero-ended strings closed by one more zero; WriteMultiString
    // stores these 6 bytes as given.
    const BYTE multi[] = {'a', 0, 'b', 'c', 0, 0};
    ASSERT_EQ(key.WriteMultiString("Multi", multi, sizeof(multi)), ERROR_SUCCESS);
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // Data is compared byte for byte, so REG_SZ values written by this class must carry no
    // trailing zero.
    for (const Case& c :
         {Case{"Text", REG_SZ, "abc"}, Case{"Wide", REG_SZ, "abc\xE9"}, Case{"WideEmpty", REG_SZ, ""},
          Case{"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)}}) {
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, kRegistryKeyRoot, c.name, type, data)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST_F(RegistryKeyTest, ReadMultiStringFillsAHeapBlock)
{
    CRegistryKey key(2);
    const BYTE multi[] = {'a', 0, 'b', 'c', 0, 0};
    key.WriteMultiString("Multi", multi, sizeof(multi));
    key.WriteMultiString("Unterminated", reinterpret_cast<const BYTE*>("ab"), 2);
    key.WriteString("Text", "abc");

    char* block = nullptr;
    // The return is the stored size, 6, and a null pointer receives a new heap block that
    // IsMemBlock recognises.
    ASSERT_EQ(key.ReadMultiString("Multi", &block), 6u);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(IsMemBlock(block));
    EXPECT_EQ(std::memcmp(block, multi, sizeof(multi)), 0);

    // A smaller block grows; data without its zeros still ends in two.
    MemFreeAndClear(&block);
    // A 1-byte block is too small for the 2 stored bytes plus the two closing zeros.
    block = static_cast<char*>(MemAllocate(1, TRUE));
    ASSERT_EQ(key.ReadMultiString("Unterminated", &block), 2u);
    // The block is grown to hold at least the 2 data bytes and the 2 zeros appended to end the
    // list.
    ASSERT_GE(MemBlockSize(block), 4u);
    EXPECT_EQ(std::memcmp(block, "ab\0\0", 4), 0);

    // A missing value and a value of another type both return 0.
    EXPECT_EQ(key.ReadMultiString("Missing", &block), 0u);
    EXPECT_EQ(key.ReadMultiString("Text", &block), 0u);
    MemFreeAndClear(&block);
    // After the block is freed, a failing read leaves the pointer null rather than allocating one.
    EXPECT_EQ(key.ReadMultiString("Text", &block), 0u);
    EXPECT_EQ(block, nullptr);
}

TEST_F(RegistryKeyTest, OpeningByIdPathAndRoot)
{
    CRegistryKey key(3);
    ASSERT_NE(key.GetKey(), nullptr);
    // OpenById with a subkey name creates it below id 3's path, here Channel1\Sub.
    ASSERT_TRUE(key.OpenById(3, nullptr, "Sub", 0, KEY_ALL_ACCESS));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel1\\Sub"));
    // A failed open also closes the handle held from the earlier open.
    EXPECT_FALSE(key.OpenById(295, nullptr, "", 0, KEY_ALL_ACCESS));
    EXPECT_EQ(key.GetKey(), nullptr);

    // Id 295 opens nothing, and reads on the closed object return their defaults.
    CRegistryKey outside(295);
    EXPECT_EQ(outside.GetKey(), nullptr);
    EXPECT_EQ(outside.ReadDWord("Any", 8), 8u);

    // With HKEY_CURRENT_USER as root the value goes to the user hive; the same path read through
    // id 2 on the machine hive lacks it.
    ASSERT_TRUE(key.Open("SOFTWARE\\QRD Tech\\Novik DVR\\", nullptr, 0, KEY_ALL_ACCESS, HKEY_CURRENT_USER));
    EXPECT_EQ(key.WriteString("DefaultCodecName", "MJPEG"), ERROR_SUCCESS);
    CRegistryKey user("SOFTWARE\\QRD Tech\\Novik DVR\\", KEY_QUERY_VALUE, HKEY_CURRENT_USER);
    EXPECT_STREQ(user.ReadNString("DefaultCodecName", "").GetString(), "MJPEG");
    CRegistryKey machine(2);
    EXPECT_STREQ(machine.ReadNString("DefaultCodecName", "none").GetString(), "none");
}

TEST_F(RegistryKeyTest, DeletesAnswerWithBooleansAndCodes)
{
    CRegistryKey key(2);
    ASSERT_TRUE(key.OpenById(2, nullptr, "Work", 0, KEY_ALL_ACCESS));
    // An empty key reports ERROR_NO_MORE_ITEMS, the enumeration's normal end.
    EXPECT_EQ(key.DeleteAllValues(), ERROR_NO_MORE_ITEMS);
    key.WriteDWord("a", 1);
    key.WriteString("b", "x");
    EXPECT_TRUE(key.DeleteValue("a"));
    EXPECT_FALSE(key.DeleteValue("a"));
    // A 256-character name is longer than the enumeration accepts, so DeleteAllValues stops with
    // ERROR_MORE_DATA and that value survives.
    key.WriteDWord(std::string(256, 'n').c_str(), 1);
    EXPECT_EQ(key.DeleteAllValues(), ERROR_MORE_DATA);
    EXPECT_EQ(key.ReadDWord("b", 0), 0u);
    EXPECT_EQ(key.ReadDWord(std::string(256, 'n').c_str(), 0), 1u);

    // Opening Work\Child creates the child; reopening Work makes it the parent that DeleteKey
    // works from.
    ASSERT_TRUE(key.OpenById(2, nullptr, "Work\\Child", 0, KEY_ALL_ACCESS));
    ASSERT_TRUE(key.OpenById(2, nullptr, "Work", 0, KEY_ALL_ACCESS));
    EXPECT_TRUE(key.DeleteKey("Child"));
    EXPECT_FALSE(key.DeleteKey("Child"));
    EXPECT_EQ(key.Flush(), ERROR_SUCCESS);

    key.WriteDWord("c", 1);
    // ResetKey(273) reopens the object on id 273 and clears its values, so "d", written after the
    // first reset, is gone after the second.
    EXPECT_EQ(key.ResetKey(273), ERROR_NO_MORE_ITEMS);
    key.WriteDWord("d", 1);
    EXPECT_EQ(key.ResetKey(273), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.ReadDWord("d", 0), 0u);
    // An id that opens nothing gives ERROR_INVALID_PARAMETER and leaves the object closed.
    EXPECT_EQ(key.ResetKey(295), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.GetKey(), nullptr);
}

TEST_F(RegistryKeyTest, GrantFullAccessChangesNothing)
{
    CRegistryKey key(2);
    EXPECT_TRUE(key.GrantFullAccess(TRUE, TRUE));
    EXPECT_TRUE(key.GrantFullAccess(FALSE, FALSE));
    // No VATest key appears as a side effect, and the handle stays open and writable.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\VATest"));
    EXPECT_NE(key.GetKey(), nullptr);
    EXPECT_EQ(key.WriteDWord("Still", 1), ERROR_SUCCESS);
}

TEST_F(RegistryKeyTest, SaveAndRestore)
{
    const std::string file = m_folder + "/saved.reg";
    CRegistryKey key(273);
    key.WriteDWord("Port", 8000);
    ASSERT_TRUE(key.Save(file.c_str(), nullptr));
    EXPECT_FALSE(key.Save(file.c_str(), nullptr)); // the file exists
    key.WriteDWord("Port", 1);
    // Restore brings back the saved 8000 over the later write of 1.
    ASSERT_TRUE(key.Restore(file.c_str()));
    EXPECT_EQ(key.ReadDWord("Port", 0), 8000u);
}

// Another writer keeps changing the value's size while it is read: every read gives one whole
// stored text or, when the value kept changing, the default; never a torn or overlong one.
TEST_F(RegistryKeyTest, ReadsSurviveAValueChangingSize)
{
    const std::string shortText = "s";
    // 2000 characters against 1 means every write changes the value's size while the reader runs.
    const std::string longText(2000, 'L');
    CRegistryKey key(2);
    key.WriteString("Moving", shortText.c_str());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        CRegistryKey writerKey(2);
        for (int i = 0; !stop.load(); ++i) {
            writerKey.WriteString("Moving", (i % 2 == 0 ? longText : shortText).c_str());
        }
    });
    // Room for the long text plus its zero, so any whole stored text fits.
    std::vector<char> buffer(longText.size() + 1);
    for (int i = 0; i < 200; ++i) {
        const NString text = key.ReadNString("Moving", "d");
        ASSERT_NE(text.GetString(), nullptr);
        const std::string got = text.GetString();
        EXPECT_TRUE(got == shortText || got == longText || got == "d") << got.size();
        const DWORD length = key.ReadString("Moving", "d", buffer.data(), static_cast<DWORD>(buffer.size()));
        // The returned count must equal the terminated text's length plus one, so a count and a
        // text taken from different stored sizes fail here.
        EXPECT_EQ(std::strlen(buffer.data()) + 1, length);
    }
    // The flag ends the writer's loop so that join returns.
    stop = true;
    writer.join();
}

} // namespace
