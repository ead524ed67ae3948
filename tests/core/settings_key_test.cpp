/*
 * Checks CSettingsKey against a fresh registry, reading stored bytes raw with RawValue so its own
 * readers cannot hide how values are kept. Each key id maps to the path given by
 * CSettingsKey::GetKeyPath; ids 1 to 256 are channel keys, and on those IPCameraPassword is
 * scrambled behind a "[V2]" prefix. Unlike CRegistryKey, its WriteString stores the terminating
 * zero, and its ReadDWord takes raw bytes instead of parsing text. Encrypted strings go through
 * the setting cipher and are stored tagged.
 */
#include "core/settings_key.h"

#include "core/registry_key.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

namespace {

using reelo::test::FreshRegistryTest;

const char kSettingsKeyRoot[] = "SOFTWARE\\QRD Tech\\Novik DVR\\";
const char kChannel5[] = "SOFTWARE\\QRD Tech\\Novik DVR\\Channel5\\";

class SettingsKeyTest : public FreshRegistryTest {};

TEST_F(SettingsKeyTest, ChannelFlagCoversIdsOneTo256)
{
    // Edges of the channel range: 1 and 256 are channel keys; 0 and 257 upward are not.
    const std::initializer_list<std::pair<int, bool>> cases = {{0, false},   {1, true},    {256, true},
                                                               {257, false}, {264, false}, {265, false}};
    for (auto [id, channel] : cases) {
        CSettingsKey key(id);
        EXPECT_EQ(key.IsChannelKey(), channel) << id;
        // The object's kept path must match the static mapping for the same id.
        EXPECT_EQ(std::string(key.GetPath().GetString()),
                  std::string(CSettingsKey::GetKeyPath(id).GetString()));
    }
}

TEST_F(SettingsKeyTest, CloseReportsAClosedObject)
{
    CSettingsKey key(0);
    ASSERT_NE(key.GetKey(), nullptr);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    EXPECT_EQ(key.GetKey(), nullptr);
    // A second Close on an already closed object gives ERROR_INVALID_HANDLE instead of success.
    EXPECT_EQ(key.Close(), ERROR_INVALID_HANDLE);
    // A closed object reads its defaults and cannot write.
    EXPECT_EQ(key.ReadDWord("Any", 17u), 17u);
    EXPECT_STREQ(key.ReadString("Any", "dflt"), "dflt");
    EXPECT_EQ(key.WriteDWord("Any", 1), ERROR_INVALID_HANDLE);
}

TEST_F(SettingsKeyTest, WriteStringStoresTheZeroOrRawBytes)
{
    CSettingsKey key(0);
    ASSERT_EQ(key.WriteString("Text", "abc"), ERROR_SUCCESS);
    // TRUE as the third argument stores the characters as REG_BINARY without a zero; without it
    // the value is REG_SZ with the zero, 4 bytes.
    ASSERT_EQ(key.WriteString("Bytes", "abc", TRUE), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Text", type, data));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, std::string("abc", 4));
    ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Bytes", type, data));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, "abc");
    EXPECT_STREQ(key.ReadString("Text", ""), "abc");
    EXPECT_STREQ(key.ReadString("Bytes", ""), "abc");
}

TEST_F(SettingsKeyTest, ReadDWordTakesTheFirstFourBytesOfAnyType)
{
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "One", REG_SZ, std::string("1", 2));
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Short", REG_BINARY, std::string("\x34\x12", 2));
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Long", REG_BINARY, std::string(8, '\x01'));
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Number", REG_DWORD,
                std::string("\x78\x56\x34\x12", 4));
    CSettingsKey key(0);
    // REG_SZ "1\0" is read as raw bytes, not parsed: '1' is 0x31 = 49, followed by a zero.
    EXPECT_EQ(key.ReadDWord("One", 5), 49u);
    // Two bytes fill the low half: 34 12 gives 0x1234.
    EXPECT_EQ(key.ReadDWord("Short", 5), 0x1234u);
    // Eight bytes do not fit a DWORD, so the default 5 comes back.
    EXPECT_EQ(key.ReadDWord("Long", 5), 5u);
    EXPECT_EQ(key.ReadDWord("Number", 5), 0x12345678u);
    EXPECT_EQ(key.ReadDWord("Missing", 5), 5u);
}

TEST_F(SettingsKeyTest, ReadStringStopsAtTheFirstZeroAndNeverReadsPastTheData)
{
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Inner", REG_SZ, std::string("ab\0cd", 5));
    // Written by the other key class: no terminating zero.
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Bare", REG_SZ, "abc");
    SetRawValue(HKEY_LOCAL_MACHINE, kSettingsKeyRoot, "Empty", REG_SZ, "");
    CSettingsKey key(0);
    EXPECT_STREQ(key.ReadString("Inner", "d"), "ab");
    EXPECT_STREQ(key.ReadString("Bare", "d"), "abc");
    EXPECT_STREQ(key.ReadString("Empty", "d"), "");
    EXPECT_STREQ(key.ReadString("Missing", "d"), "d");
    // A null default gives an empty string, not null.
    EXPECT_STREQ(key.ReadString("Missing", nullptr), "");
}

TEST_F(SettingsKeyTest, OpenKeyCreatesAnAbsentPathAndKeepsItWithABackslash)
{
    CSettingsKey key(0);
    // Both missing levels are created below id 0's root.
    ASSERT_TRUE(key.OpenKey(0, nullptr, "NewSub\\Deeper", 0, KEY_ALL_ACCESS));
    // The kept path ends with a backslash, added to the name that was given.
    EXPECT_STREQ(key.GetPath(), "SOFTWARE\\QRD Tech\\Novik DVR\\NewSub\\Deeper\\");
    ASSERT_EQ(key.WriteDWord("Here", 3), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    EXPECT_TRUE(
        RawValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\NewSub\\Deeper", "Here", type, data));

    // OpenPath takes a full path from the machine root, creates it too and appends the backslash.
    ASSERT_TRUE(key.OpenPath("SOFTWARE\\QRD Tech\\Other", nullptr, 0, KEY_ALL_ACCESS));
    EXPECT_STREQ(key.GetPath(), "SOFTWARE\\QRD Tech\\Other\\");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Other"));
    // Reopening the kept path itself works.
    ASSERT_TRUE(key.OpenPath(key.GetPath(), nullptr, 0, KEY_ALL_ACCESS));
    // Reopening the kept path must not gain a second backslash.
    EXPECT_STREQ(key.GetPath(), "SOFTWARE\\QRD Tech\\Other\\");
}

TEST_F(SettingsKeyTest, OpenExistingCreatesNothing)
{
    CSettingsKey key(0);
    // On a missing path OpenExisting fails, leaves the object closed and creates nothing.
    EXPECT_FALSE(key.OpenExisting("SOFTWARE\\QRD Tech\\Absent\\", 0, KEY_ALL_ACCESS));
    EXPECT_EQ(key.GetKey(), nullptr);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Absent"));
    EXPECT_TRUE(key.OpenExisting(kSettingsKeyRoot, 0, KEY_QUERY_VALUE));
}

TEST_F(SettingsKeyTest, KeysCreatedUnderTheCurrentUserStayThere)
{
    const char userPath[] = "SOFTWARE\\QRD Tech\\Novik DVR\\PlayerPrefs\\";
    {
        // Id 285 opened with HKEY_CURRENT_USER as root creates its path in the user hive.
        CSettingsKey key(285, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
        ASSERT_NE(key.GetKey(), nullptr);
        EXPECT_EQ(key.WriteDWord("ByConstructor", 1), ERROR_SUCCESS);
        ASSERT_TRUE(key.OpenUserPath(userPath, nullptr, 0, KEY_ALL_ACCESS));
        EXPECT_EQ(key.WriteDWord("ByPath", 2), ERROR_SUCCESS);
        // Each open moves the object to the new key, so the write that follows lands there, still
        // in the user hive.
        ASSERT_TRUE(key.CreateSecured("SOFTWARE\\QRD Tech\\Secured", HKEY_CURRENT_USER));
        EXPECT_EQ(key.WriteDWord("BySecured", 3), ERROR_SUCCESS);
    }
    DWORD type = 0;
    std::string data;
    EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, "SOFTWARE\\QRD Tech\\Novik POS", "ByConstructor", type, data));
    EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, userPath, "ByPath", type, data));
    EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, "SOFTWARE\\QRD Tech\\Secured", "BySecured", type, data));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik POS"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, userPath));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Secured"));
    // Nothing of it reached the machine hive's file.
    std::ifstream hive(HiveFile("HKEY_LOCAL_MACHINE"));
    std::stringstream text;
    text << hive.rdbuf();
    EXPECT_EQ(text.str().find("Novik POS"), std::string::npos);
    EXPECT_EQ(text.str().find("PlayerPrefs"), std::string::npos);
}

TEST_F(SettingsKeyTest, CameraPasswordsAreScrambledOnChannelKeysOnly)
{
    {
        CSettingsKey channel(5);
        // On channel 5 the password is stored scrambled but reads back as written.
        ASSERT_EQ(channel.WriteString("IPCameraPassword", "s3cret!"), ERROR_SUCCESS);
        EXPECT_STREQ(channel.ReadString("IPCameraPassword", ""), "s3cret!");
        // Other values of a channel key are stored as given.
        ASSERT_EQ(channel.WriteString("IPCameraUser", "admin"), ERROR_SUCCESS);
    }
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, kChannel5, "IPCameraPassword", type, data));
    // The raw value starts with "[V2]" and does not hold the plain text.
    EXPECT_EQ(data.rfind("[V2]", 0), 0u) << data;
    EXPECT_EQ(data.find("s3cret"), std::string::npos);
    ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, kChannel5, "IPCameraUser", type, data));
    // The user name stays plain, with its zero: 6 bytes.
    EXPECT_EQ(data, std::string("admin", 6));

    // Ids 0 and 257 lie outside 1..256, so the password is stored as given.
    for (int id : {0, 257}) {
        CSettingsKey key(id);
        ASSERT_EQ(key.WriteString("IPCameraPassword", "plain"), ERROR_SUCCESS);
        ASSERT_TRUE(
            RawValue(HKEY_LOCAL_MACHINE, CSettingsKey::GetKeyPath(id), "IPCameraPassword", type, data));
        EXPECT_EQ(data, std::string("plain", 6)) << id;
    }

    // A password stored without the prefix reads as stored.
    SetRawValue(HKEY_LOCAL_MACHINE, kChannel5, "IPCameraPassword", REG_SZ, std::string("legacy", 7));
    CSettingsKey channel(5);
    // Without the prefix the stored text is returned unchanged.
    EXPECT_STREQ(channel.ReadString("IPCameraPassword", ""), "legacy");
}

TEST_F(SettingsKeyTest, EncryptedStringsRoundTripAndAreNeverStoredPlain)
{
    CSettingsKey key(307);
    ASSERT_EQ(key.WriteEncryptedString("Password", "db-pass-word"), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, CSettingsKey::GetKeyPath(307), "Password", type, data));
    EXPECT_EQ(type, REG_SZ);
    // The stored text starts with the cipher's "QRD" tag and does not contain the password.
    EXPECT_EQ(data.rfind("QRD", 0), 0u) << data;
    EXPECT_EQ(data.find("db-pass-word"), std::string::npos);
    EXPECT_STREQ(key.ReadEncryptedString("Password", "dflt"), "db-pass-word");
    EXPECT_STREQ(key.ReadEncryptedString("Missing", "dflt"), "dflt");

    // An empty text still enciphers to a nonempty tagged text, so it is written and reads back
    // empty rather than as the default.
    ASSERT_EQ(key.WriteEncryptedString("Empty", ""), ERROR_SUCCESS);
    EXPECT_STREQ(key.ReadEncryptedString("Empty", "dflt"), "");

    // A text that could not be enciphered writes nothing.
    EXPECT_EQ(settings_key_detail::StoreEncipheredText(key, "Failed", CString()), ERROR_ENCRYPTION_FAILED);
    // An empty enciphered result stands for a failed cipher: StoreEncipheredText returns
    // ERROR_ENCRYPTION_FAILED and writes no value.
    EXPECT_FALSE(RawValue(HKEY_LOCAL_MACHINE, CSettingsKey::GetKeyPath(307), "Failed", type, data));
}

TEST_F(SettingsKeyTest, DeleteAllValuesEndsWithTheResultThatStoppedIt)
{
    CSettingsKey key(0);
    ASSERT_TRUE(key.OpenKey(0, nullptr, "Values", 0, KEY_ALL_ACCESS));
    // An empty key ends at once with ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(key.DeleteAllValues(), ERROR_NO_MORE_ITEMS);

    key.WriteDWord("a", 1);
    key.WriteString("b", "x");
    // The default value, whose name is empty, is deleted like the rest.
    key.WriteString("", "default value");
    EXPECT_EQ(key.DeleteAllValues(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.ReadDWord("a", 9), 9u);

    const std::string longName(300, 'n');
    key.WriteDWord("short", 1);
    key.WriteDWord(longName.c_str(), 2);
    // The 300-character name cannot be enumerated, so the pass stops there with ERROR_MORE_DATA;
    // "short" is gone, and the long value stays until DeleteValue names it.
    EXPECT_EQ(key.DeleteAllValues(), ERROR_MORE_DATA);
    EXPECT_EQ(key.ReadDWord("short", 9), 9u);
    EXPECT_EQ(key.ReadDWord(longName.c_str(), 9), 2u);
    EXPECT_EQ(key.DeleteValue(longName.c_str()), ERROR_SUCCESS);

    // A key that may not be changed stops at the first value instead of looping.
    key.WriteDWord("kept", 1);
    ASSERT_TRUE(key.OpenExisting("SOFTWARE\\QRD Tech\\Novik DVR\\Values", 0, KEY_QUERY_VALUE));
    // With query access only, the first delete fails and its ERROR_ACCESS_DENIED is returned,
    // leaving "kept" in place.
    EXPECT_EQ(key.DeleteAllValues(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.ReadDWord("kept", 9), 1u);
}

TEST_F(SettingsKeyTest, ClearValuesEmptiesATableKey)
{
    {
        CSettingsKey key(281);
        key.WriteDWord("Step", 4);
        key.WriteString("Note", "x");
    }
    CSettingsKey key(0);
    // ClearValues empties id 281's key through an object opened on id 0 and returns the
    // enumeration's end code.
    EXPECT_EQ(key.ClearValues(281), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.ReadDWord("Step", 0), 0u);
}

TEST_F(SettingsKeyTest, SecuringChangesNothingAndCreatesNoKeys)
{
    CSettingsKey key(0);
    key.WriteDWord("Before", 1);
    const std::string pathBefore = key.GetPath().GetString();
    // SecureAllKeys returns 1 here; neither it nor the two subkey calls creates the Languages or
    // Channel1 keys or moves the object.
    EXPECT_EQ(key.SecureAllKeys(), 1);
    key.SecureSubKeys();
    key.SecureSubKeys64();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Languages"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel1"));
    EXPECT_EQ(std::string(key.GetPath().GetString()), pathBefore);
    EXPECT_EQ(key.ReadDWord("Before", 0), 1u);
    // The object can still write afterwards.
    EXPECT_EQ(key.WriteDWord("After", 2), ERROR_SUCCESS);
}

TEST_F(SettingsKeyTest, SaveAndRestoreAKey)
{
    const std::string file = m_folder + "/saved.reg";
    CSettingsKey key(271);
    key.WriteDWord("Port", 8000);
    key.WriteString("Host", "recorder");
    ASSERT_TRUE(key.SaveKey(file.c_str(), nullptr));
    // Clearing the values and then adding Stray shows that RestoreKey replaces the key's values
    // with the saved ones rather than merging them.
    EXPECT_EQ(key.DeleteAllValues(), ERROR_NO_MORE_ITEMS);
    key.WriteDWord("Stray", 1);
    ASSERT_TRUE(key.RestoreKey(file.c_str()));
    EXPECT_EQ(key.ReadDWord("Port", 0), 8000u);
    EXPECT_STREQ(key.ReadString("Host", ""), "recorder");
    EXPECT_EQ(key.ReadDWord("Stray", 0), 0u);
    // A file that does not exist makes RestoreKey return false.
    EXPECT_FALSE(key.RestoreKey((m_folder + "/missing.reg").c_str()));
}

} // namespace
