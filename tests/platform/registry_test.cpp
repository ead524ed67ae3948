/*
 * Checks a registry API stored in text hive files. Each root key has its own .reg file in a
 * registry folder chosen through environment variables. A per-process cache holds loaded hives;
 * ForgetCachedHives drops it, so the next call reads the file again. A change writes the whole
 * hive back in Registry Editor 5.00 text form. The tests cover key handles, byte-exact value round
 * trips, buffer-size rules, parse errors that leave the file untouched, save and restore, file
 * modes, folder selection, and concurrent, forked and killed writers.
 */
#include "platform/registry/registry.h"

#include "platform/registry/reg_file.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::registry::ForgetCachedHives;

namespace {

// Reads the file's bytes unchanged, so hive text can be compared exactly, line endings included.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Truncates first, so a shorter text fully replaces a longer one written earlier, as the
// malformed-hive loop requires.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A plain literal yields a string_view that stops at the NUL, so Bytes("abc") has 3 bytes.
// std::string_view("abc", 4) keeps the terminator as a fourth byte.
std::vector<BYTE> Bytes(std::string_view text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

// Every test works in a registry folder of its own and forgets the hives of the others.
class RegistryTest : public ::testing::Test {
protected:
    // Saves the old folder setting, then points the registry folder at a fresh, wiped subfolder
    // named after the test. The cache is dropped so no hive loaded by an earlier test is reused.
    void SetUp() override
    {
        const char* previous = std::getenv("REELO_REGISTRY_DIR");
        m_previousDir = previous != nullptr ? previous : "";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterized tests contain '/', which would otherwise make the folder name
        // span several path components.
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        m_dir = reelo::test::ScratchFolder() + "/registry-" + name;
        std::filesystem::remove_all(m_dir);
        setenv("REELO_REGISTRY_DIR", m_dir.c_str(), 1);
        ForgetCachedHives();
    }

    // Puts the folder setting back and drops this test's hives, so the next test starts with an
    // empty cache.
    void TearDown() override
    {
        setenv("REELO_REGISTRY_DIR", m_previousDir.c_str(), 1);
        ForgetCachedHives();
    }

    // One file per root, for example m_dir + "/HKEY_LOCAL_MACHINE.reg" for the default root.
    std::string HivePath(const char* root = "HKEY_LOCAL_MACHINE") const
    {
        return m_dir + "/" + root + ".reg";
    }

    // Uses EXPECT rather than ASSERT, so on failure the test goes on with a null key instead of
    // returning from a helper.
    HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr),
            ERROR_SUCCESS)
            << path;
        return key;
    }

    static LONG SetBytes(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data)
    {
        return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }

    // Stores the four bytes of `number` in host byte order as a REG_DWORD.
    static LONG SetDword(HKEY key, const char* name, DWORD number)
    {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    }

    // The value's type and bytes, or the query's error.
    static LONG Query(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data)
    {
        // The first call passes no buffer and only learns the size. The second call then reads
        // into a buffer of exactly that size.
        DWORD size = 0;
        LONG result = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // The 0xCC fill makes any byte the second call fails to write show up as a mismatch.
        data.assign(size, 0xCC);
        return RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    }

    // The names an enumeration gives by index, up to ERROR_NO_MORE_ITEMS. `enumerate(i, name, size)`
    // is RegEnumKeyExA or RegEnumValueA on a buffer of `capacity` characters.
    template <typename Enumerate>
    static std::vector<std::string> EnumeratedNames(DWORD capacity, Enumerate enumerate)
    {
        // The cap of 1000 stops a broken enumeration from looping forever. Any result other than
        // ERROR_NO_MORE_ITEMS fails the test. On success `size` is the name length without its
        // zero.
        std::vector<std::string> names;
        std::vector<char> name(capacity);
        for (DWORD i = 0; i < 1000; ++i) {
            DWORD size = capacity;
            LONG result = enumerate(i, name.data(), &size);
            if (result != ERROR_SUCCESS) {
                EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
                break;
            }
            names.emplace_back(name.data(), size);
        }
        return names;
    }

    static std::vector<std::string> SubKeys(HKEY key)
    {
        return EnumeratedNames(260, [key](DWORD i, char* name, DWORD* size) {
            return RegEnumKeyExA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
        });
    }

    static std::vector<std::string> ValueNames(HKEY key)
    {
        return EnumeratedNames(256, [key](DWORD i, char* name, DWORD* size) {
            return RegEnumValueA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
        });
    }

    std::string m_dir;
    std::string m_previousDir;
};

// Covers creating and opening keys, how handles behave once closed, bad paths and unsupported
// roots.
TEST_F(RegistryTest, CreateAndOpenKeys)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    // A trailing backslash is accepted. The whole missing chain is created, and the disposition
    // reports a new key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing the same handle a second time fails, and so does writing through the closed handle.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(key, "x", 1), ERROR_INVALID_HANDLE);

    // Names compare without regard to case; the created case is kept.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // Options 0, KEY_WOW64_64KEY and a SECURITY_ATTRIBUTES are all accepted. The differently cased
    // path finds the existing key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\VENDOR\\product", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, &attributes, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    // The sub-key keeps the case it was created with ("Vendor"), not the case used when opening
    // it.
    EXPECT_EQ(SubKeys(software), std::vector<std::string>{"Vendor"});

    // Opening never creates.
    key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(software, "Vendor\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    HKEY vendor = nullptr;
    ASSERT_EQ(RegOpenKeyA(software, "VENDOR", &vendor), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(vendor), std::vector<std::string>{"Product"});

    // An empty sub-key: a new key on the same key (RegCreateKeyExA), the key itself (RegOpenKeyA).
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExA(vendor, "", 0, nullptr, 0, KEY_READ, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // With an empty sub-key, RegCreateKeyExA returns a new handle to the same key, while
    // RegOpenKeyA with a null sub-key returns the very handle it was given.
    EXPECT_NE(again, vendor);
    EXPECT_EQ(SubKeys(again), std::vector<std::string>{"Product"});
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyA(vendor, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, vendor);

    // Bad paths, options and roots.
    for (const char* bad : {"\\Lead", "a\\\\b", "a\\\\", "\\"}) {
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_BAD_PATHNAME)
            << bad;
    }
    // A single component of 256 characters is too long.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    // Volatile keys are refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "v", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // HKEY_CLASSES_ROOT, HKEY_USERS and a null key are invalid handles here; only the two roots
    // that have hive files work.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(nullptr, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds and leaves it usable, as the enumeration on the next line
    // shows.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});

    // The two roots are separate hives.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\User"));
    // The HKEY_CURRENT_USER hive file exists only after a key has been created there.
    EXPECT_TRUE(std::filesystem::exists(HivePath("HKEY_CURRENT_USER")));

    RegCloseKey(again);
    RegCloseKey(vendor);
    RegCloseKey(software);
}

struct TypedCase {
    const char* label;
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

// Every value must come back with its exact type and bytes. This holds whether or not a string
// carries its terminating zero, for empty data, odd type numbers, the default value, and names
// with quotes, backslashes or 8-bit bytes.
TEST_F(RegistryTest, ValuesRoundTripByteExact)
{
    const std::vector<TypedCase> cases = {
        {"sz with zero", "Text", REG_SZ, Bytes(std::string_view("abc", 4))},
        {"sz without zero", "Bare", REG_SZ, Bytes("abc")},
        {"empty sz", "Empty", REG_SZ, {}},
        {"sz only a zero", "Zero", REG_SZ, {0}},
        {"sz two zeros", "TwoZeros", REG_SZ, Bytes(std::string_view("ab\0\0", 4))},
        {"sz with newline", "Lines", REG_SZ, Bytes(std::string_view("a\r\nb\0", 5))},
        {"sz quotes and backslashes", "Path", REG_SZ, Bytes(std::string_view("C:\\Data\\ \"q\" \\", 15))},
        {"sz 8-bit bytes", "Hebrew", REG_SZ, Bytes(std::string_view("\xF9\xEC\xE5\xED\0", 5))},
        {"dword", "Count", REG_DWORD, {0x2a, 0, 0, 0x80}},
        {"short dword", "Short", REG_DWORD, {1, 2, 3}},
        {"binary", "Blob", REG_BINARY, {0, 1, 0xff, 0x7f, 0x80}},
        {"empty binary", "NoBlob", REG_BINARY, {}},
        {"long binary", "Long", REG_BINARY, std::vector<BYTE>(300, 0xab)},
        {"multi sz", "List", REG_MULTI_SZ, Bytes(std::string_view("one\0two\0\0", 9))},
        {"expand sz", "Expand", REG_EXPAND_SZ, Bytes(std::string_view("%TEMP%\\x\0", 9))},
        {"none", "Nothing", REG_NONE, {}},
        {"qword", "Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"odd type", "Odd", 0x12345678u, {9}},
        {"default value", "", REG_SZ, Bytes(std::string_view("dflt", 5))},
        {"quoted name", "say \"hi\"\\there", REG_DWORD, {1, 0, 0, 0}},
        {"8-bit name", "\xE0\xE1\xE2 =;[x]", REG_SZ, Bytes(std::string_view("v", 2))},
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types");
    for (const TypedCase& c : cases) {
        ASSERT_EQ(SetBytes(key, c.name.c_str(), c.type, c.data), ERROR_SUCCESS) << c.label;
    }
    RegCloseKey(key);

    // Read back from the file by a fresh start.
    ForgetCachedHives();
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const TypedCase& c : cases) {
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(Query(key, c.name.c_str(), type, data), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(data, c.data) << c.label;
    }
    // A null value name is the default value too; names match without regard to case.
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(key, nullptr, type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes(std::string_view("dflt", 5)));
    ASSERT_EQ(Query(key, "SAY \"HI\"\\THERE", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    RegCloseKey(key);

    // Replacing a value keeps its place and the case of its name.
    key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types");
    // Writing a DWORD under "TEXT" replaces the REG_SZ "Text". The value keeps index 0 and its
    // original spelling, and no entry is added.
    ASSERT_EQ(SetDword(key, "TEXT", 7), ERROR_SUCCESS);
    std::vector<std::string> names = ValueNames(key);
    ASSERT_EQ(names.size(), cases.size());
    EXPECT_EQ(names[0], "Text");
    ASSERT_EQ(Query(key, "text", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // Names that cannot be kept on one line are refused; a null buffer with a size is refused.
    EXPECT_EQ(SetDword(key, "a\nb", 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "n", 0, REG_BINARY, nullptr, 3), ERROR_NOACCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QuerySizeRules)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes");
    ASSERT_EQ(SetBytes(key, "Text", REG_SZ, Bytes(std::string_view("hello", 6))), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // The size is five characters plus the stored zero, so 6.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 6u);
    // All output pointers may be null; the call then only reports whether the value exists.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    char buffer[8] = "xxxxxxx";
    size = 5;
    type = 0;
    // With 5 bytes of room the call gives ERROR_MORE_DATA, yet still sets the needed size (6) and
    // the type.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_SZ);
    size = 6;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "hello");
    // When the buffer is larger than the data, `size` is lowered to the 6 bytes actually written.
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);

    // A four-byte number does not fit an eight-byte value: the reader must see the failure.
    ASSERT_EQ(SetBytes(key, "Wide", REG_QWORD, std::vector<BYTE>(8, 1)), ERROR_SUCCESS);
    DWORD number = 0;
    size = sizeof(number);
    // Eight stored bytes do not fit a four-byte buffer, so the call gives ERROR_MORE_DATA and sets
    // `size` to 8.
    EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);

    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // An empty name means the default value, which this key does not have.
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Passing a data buffer without a size pointer gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationOrderAndBuffers)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum");
    // Sub-keys come back sorted, comparing letters as upper case. "C10" sorts before "c9" because
    // '1' < '9', and '_' (0x5F) sorts after 'Z' (0x5A).
    for (const char* name : {"b", "A", "_x", "C10", "c9", "a1"}) {
        RegCloseKey(Create(key, name));
    }
    // Case-insensitive order (letters compare as upper case, so '_' sorts after them).
    EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"A", "a1", "b", "C10", "c9", "_x"}));
    for (const char* name : {"zeta", "Alpha", "", "mid"}) {
        ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
    }
    // Values come back in the order they were set, unlike sub-keys.
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zeta", "Alpha", "", "mid"}));

    // Name buffer rules: the zero must fit too; the needed size is reported.
    char name[8];
    // Index 3 is "C10". A size of 3 leaves no room for its zero, so the call gives ERROR_MORE_DATA
    // and asks for 4. With 4 it succeeds and reports length 3.
    DWORD size = 3;
    EXPECT_EQ(RegEnumKeyExA(key, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    size = 4;
    EXPECT_EQ(RegEnumKeyExA(key, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(name, "C10");
    size = sizeof(name);
    // There are six sub-keys, so index 6 is past the end.
    EXPECT_EQ(RegEnumKeyExA(key, 6, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    size = 4;
    // Index 0 is "zeta", which needs 5 bytes with its zero, so 4 is too small.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Data of an enumerated value follows the query rules.
    DWORD type = 0;
    DWORD number = 0;
    // A 2-byte data buffer is too small for a DWORD, so `dataSize` is set to 4. The second call
    // reuses that size and succeeds.
    DWORD dataSize = 2;
    size = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 1, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(&number), &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 4u);
    size = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 1, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(&number), &dataSize),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Alpha");
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 1u);
    size = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 4, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    const std::string longName(300, 'n');
    // A 300-character value name is accepted, although a 256-character key component was refused
    // above.
    ASSERT_EQ(SetBytes(key, longName.c_str(), REG_BINARY, std::vector<BYTE>(40, 1)), ERROR_SUCCESS);
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                               &maxValueName, &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    // maxSubKey is the longest sub-key name without its zero ("C10", 3). maxValueName is 300 and
    // maxValue is the 40-byte blob.
    EXPECT_EQ(subKeys, 6u);
    EXPECT_EQ(maxSubKey, 3u);
    EXPECT_EQ(values, 5u);
    EXPECT_EQ(maxValueName, 300u);
    EXPECT_EQ(maxValue, 40u);

    // Deleting every value through index 0 with a 256-byte name buffer stops at the long name.
    LONG result = ERROR_SUCCESS;
    for (int guard = 0; guard < 100; ++guard) {
        char valueName[256];
        DWORD valueSize = sizeof(valueName);
        result = RegEnumValueA(key, 0, valueName, &valueSize, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            break;
        }
        ASSERT_EQ(RegDeleteValueA(key, valueName), ERROR_SUCCESS);
    }
    EXPECT_EQ(result, ERROR_MORE_DATA);
    EXPECT_EQ(RegDeleteValueA(key, longName.c_str()), ERROR_SUCCESS);
    size = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegDeleteValueA(key, "zeta"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteRulesAndDeletedKeys)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent");
    HKEY child = Create(parent, "Child");
    ASSERT_EQ(SetDword(child, "v", 1), ERROR_SUCCESS);

    // A key that still has a sub-key cannot be deleted. Deletion finds "CHILD" ignoring case, and
    // a second delete finds nothing.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(parent, "Nobody"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(parent, "CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_FILE_NOT_FOUND);

    // The open key of a deleted key stays deleted, also when the path is created again.
    DWORD size = 0;
    // A handle to a deleted key fails with ERROR_KEY_DELETED. Recreating the same path makes a new
    // key, so the old handle stays deleted, though closing it still succeeds.
    EXPECT_EQ(RegQueryValueExA(child, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(child, "v", 2), ERROR_KEY_DELETED);
    RegCloseKey(Create(parent, "Child"));
    EXPECT_EQ(SetDword(child, "v", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

    // The tree delete takes whole subtrees; without a sub-key it empties the open key.
    RegCloseKey(Create(parent, "Child\\Grand\\Great"));
    ASSERT_EQ(SetDword(parent, "p", 1), ERROR_SUCCESS);
    // The tree delete, reached from the root through a lower-case path, removes Child together
    // with Grand and Great.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "software\\del\\parent\\child"), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(parent).empty());
    RegCloseKey(Create(parent, "Again"));
    // With a null sub-key, the tree delete empties the parent of sub-keys and values but keeps the
    // parent itself and its handle.
    EXPECT_EQ(RegDeleteTreeA(parent, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(parent).empty());
    EXPECT_TRUE(ValueNames(parent).empty());
    EXPECT_EQ(RegDeleteTreeA(parent, "Gone"), ERROR_FILE_NOT_FOUND);
    // An empty sub-key under a root cannot be deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseChanges)
{
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO\\Sub"));
    // Both access masks lack write rights, so every change through the key is refused with
    // ERROR_ACCESS_DENIED.
    for (REGSAM sam : {static_cast<REGSAM>(KEY_QUERY_VALUE), static_cast<REGSAM>(KEY_READ)}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO", 0, sam, &key), ERROR_SUCCESS);
        EXPECT_EQ(SetDword(key, "v", 1), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyA(key, "Sub"), ERROR_ACCESS_DENIED);
        HKEY sub = nullptr;
        EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                  ERROR_ACCESS_DENIED);
        // An existing key can still be opened through the create call.
        DWORD disposition = 0;
        // The create call opens the existing "Sub" with the KEY_ALL_ACCESS it asks for, so writing
        // through `sub` works even though `key` is read-only.
        EXPECT_EQ(RegCreateKeyExA(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
        EXPECT_EQ(SetDword(sub, "v", 1), ERROR_SUCCESS);
        RegCloseKey(sub);
        RegCloseKey(key);
    }
    // Security calls succeed and change nothing.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO");
    BYTE descriptor[64] = {};
    // The security and flush calls report success and change nothing. Once the key is closed, they
    // fail with ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    DWORD size = sizeof(descriptor);
    EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor, &size), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, HiveFileIsReadableText)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App");
    ASSERT_EQ(SetBytes(key, "", REG_SZ, Bytes(std::string_view("default", 8))), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "Path", REG_SZ, Bytes(std::string_view("C:\\Data\\ \"x\"", 13))), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Count", 42), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "Bare", REG_SZ, Bytes("abc")), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "Blob", REG_BINARY, {1, 0xab}), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "List", REG_MULTI_SZ, Bytes(std::string_view("a\0\0", 3))), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "Long", REG_BINARY, std::vector<BYTE>(30, 0x11)), ERROR_SUCCESS);
    RegCloseKey(Create(key, "Sub"));
    RegCloseKey(key);
    const std::string expected =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE]\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
        "@=\"default\"\n"
        "\"Path\"=\"C:\\\\Data\\\\ \\\"x\\\"\"\n"
        "\"Count\"=dword:0000002a\n"
        "\"Bare\"=hex(1):61,62,63\n"
        "\"Blob\"=hex:01,ab\n"
        "\"List\"=hex(7):61,00,00\n"
        "\"Long\"=hex:11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,\\\n"
        "  11,11,11,11,11,11,11,11\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Sub]\n"
        "\n";
    EXPECT_EQ(ReadText(HivePath()), expected);
}

TEST_F(RegistryTest, HandEditedHiveIsRead)
{
    std::filesystem::create_directories(m_dir);
    // The reader accepts a byte-order mark, CRLF endings, ';' comment lines, blanks around '=', an
    // indented line, a short "dword:7", upper-case DWORD, a lower-case root name, a child section
    // before its parent, and hex continuation lines.
    WriteText(HivePath(), "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                          "\r\n"
                          "; settings edited by hand\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Edited\\Deep]\r\n"
                          "  \"Name\" = \"with \\\"quotes\\\" and \\\\\"  \r\n"
                          "@=dword:7\r\n"
                          "\r\n"
                          "[hkey_local_machine\\SOFTWARE\\Edited]\r\n"
                          "\"Multi\"=hex(7):61,00,\\\r\n"
                          "    62,00,00\r\n"
                          "\"Number\"=DWORD:FFFFFFFF\r\n"
                          "\"Raw\"=hex(1):78,79\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Edited\\Deep", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(key, "Name", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Escapes are decoded and a quoted string is stored with a terminating zero, so 19 characters
    // become 20 bytes.
    EXPECT_EQ(data, Bytes(std::string_view("with \"quotes\" and \\", 20)));
    ASSERT_EQ(Query(key, "", type, data), ERROR_SUCCESS);
    // "dword:7" becomes the little-endian bytes 7, 0, 0, 0.
    EXPECT_EQ(data, (std::vector<BYTE>{7, 0, 0, 0}));
    HKEY edited = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Edited", 0, KEY_READ, &edited), ERROR_SUCCESS);
    ASSERT_EQ(Query(edited, "Multi", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(data, Bytes(std::string_view("a\0b\0\0", 5)));
    ASSERT_EQ(Query(edited, "Number", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<BYTE>{0xff, 0xff, 0xff, 0xff}));
    ASSERT_EQ(Query(edited, "Raw", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("xy"));

    // The next change writes the whole hive in the canonical form, keeping what was edited in.
    ASSERT_EQ(SetDword(key, "Added", 1), ERROR_SUCCESS);
    std::string text = ReadText(HivePath());
    // The rewrite uses LF endings, pads the dword to 8 digits and joins the continued hex. The
    // section keeps the path spelling the file used ("Software\\Edited\\Deep").
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Edited\\Deep]\n"
                        "\"Name\"=\"with \\\"quotes\\\" and \\\\\"\n"
                        "@=dword:00000007\n"
                        "\"Added\"=dword:00000001\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Multi\"=hex(7):61,00,62,00,00\n"), std::string::npos) << text;
    RegCloseKey(key);
    RegCloseKey(edited);
}

TEST_F(RegistryTest, MalformedHiveIsReportedAndLeftAlone)
{
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    // Each text breaks one rule: a wrong header, a value before any section, an unclosed quote, a
    // bare backslash inside a string, a bad hex digit, a continuation at end of file, a nine-digit
    // dword, two names equal ignoring case, an unknown value form, the other root in this hive, an
    // empty path component, a missing ']', and a "[-" deletion section.
    const std::vector<std::string> bad = {
        "REGEDIT5\n",
        header + "\"Orphan\"=dword:1\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"Name\"=\"unclosed\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"Path\"=\"C:\\Data\"\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"Blob\"=hex:01,zz\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"Blob\"=hex:01,\\\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:123456789\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:1\n\"n\"=dword:2\n",
        header + "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=text\n",
        header + "[HKEY_CURRENT_USER\\A]\n",
        header + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n",
        header + "[HKEY_LOCAL_MACHINE\\A\n",
        header + "[-HKEY_LOCAL_MACHINE\\A]\n",
    };
    std::filesystem::create_directories(m_dir);
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        // The cache is dropped for every case, so each text is parsed from scratch.
        ForgetCachedHives();
        WriteText(HivePath(), text);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(ReadText(HivePath()), text);
    }
    // Once repaired the hive is used again.
    WriteText(HivePath(), header + "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:00000001\n");
    HKEY key = nullptr;
    // No ForgetCachedHives call comes before this open, yet the repaired file is read and the key
    // is found.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // The file parser names the line of the fault.
    std::vector<platform::registry::CRegSection> sections;
    std::string error;
    EXPECT_FALSE(platform::registry::ParseRegText(bad[4], sections, error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
}

TEST_F(RegistryTest, SaveAndRestore)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Saved");
    ASSERT_EQ(SetDword(key, "Top", 1), ERROR_SUCCESS);
    HKEY sub = Create(key, "Sub\\Deeper");
    ASSERT_EQ(SetBytes(sub, "Text", REG_SZ, Bytes("no zero")), ERROR_SUCCESS);
    RegCloseKey(sub);

    const std::string file = m_dir + "/saved.reg";
    // Saving writes only the key's subtree, under full paths. Saving again to an existing file
    // gives ERROR_ALREADY_EXISTS.
    ASSERT_EQ(RegSaveKeyA(key, file.c_str(), nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSaveKeyA(key, file.c_str(), nullptr), ERROR_ALREADY_EXISTS);
    std::string saved = ReadText(file);
    // "no zero" was stored without a terminator, so it is written as hex(1).
    EXPECT_EQ(saved, "Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Saved]\n\"Top\"=dword:00000001\n\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Saved\\Sub]\n\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Saved\\Sub\\Deeper]\n"
                     "\"Text\"=hex(1):6e,6f,20,7a,65,72,6f\n\n");

    // Change everything, then restore: values and sub-keys are the file's again.
    ASSERT_EQ(SetDword(key, "Top", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Extra", 3), ERROR_SUCCESS);
    RegCloseKey(Create(key, "Later"));
    HKEY deeper = nullptr;
    ASSERT_EQ(RegOpenKeyExA(key, "Sub\\Deeper", 0, KEY_READ, &deeper), ERROR_SUCCESS);
    // A forced restore replaces values and sub-keys alike, so "Extra" and "Later" disappear and
    // Top goes back to 1.
    ASSERT_EQ(RegRestoreKeyA(key, file.c_str(), REG_FORCE_RESTORE), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Top"});
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"Sub"});
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(key, "Top", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<BYTE>{1, 0, 0, 0}));
    // Keys below the restored key are new keys.
    EXPECT_EQ(Query(deeper, "Text", type, data), ERROR_KEY_DELETED);
    RegCloseKey(deeper);

    // A saved key can be restored under another key.
    HKEY other = Create(HKEY_CURRENT_USER, "Elsewhere");
    // The file's sections, rooted at SOFTWARE\\Saved, are placed under Elsewhere in the other
    // root's hive.
    ASSERT_EQ(RegRestoreKeyA(other, file.c_str(), REG_FORCE_RESTORE), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Elsewhere\\Sub\\Deeper", 0, KEY_READ, &deeper),
              ERROR_SUCCESS);
    ASSERT_EQ(Query(deeper, "Text", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("no zero"));
    RegCloseKey(deeper);

    // A broken or missing file changes nothing.
    const std::string broken = m_dir + "/broken.reg";
    // The saved text plus a value ending in a trailing comma fails to parse. That restore, and the
    // one from a missing file, leave the key as it was.
    WriteText(broken, saved + "\"Bad\"=hex:1,2,\n");
    EXPECT_EQ(RegRestoreKeyA(key, broken.c_str(), REG_FORCE_RESTORE), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegRestoreKeyA(key, (m_dir + "/none.reg").c_str(), REG_FORCE_RESTORE), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"Sub"});
    RegCloseKey(other);
    RegCloseKey(key);
}

TEST_F(RegistryTest, FolderAndFileModes)
{
    // Neither this folder nor its parent exists yet.
    const std::string nested = m_dir + "/not/yet";
    setenv("REELO_REGISTRY_DIR", nested.c_str(), 1);
    ForgetCachedHives();
    HKEY key = nullptr;
    // Reading creates nothing.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(nested));
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software"));
    struct stat st {};
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    // The folder created on the first write is 0700. The hive, its .lock companion and a saved
    // file are all 0600.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char* file : {"/HKEY_CURRENT_USER.reg", "/HKEY_CURRENT_USER.reg.lock"}) {
        ASSERT_EQ(stat((nested + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    const std::string saved = nested + "/saved.reg";
    ASSERT_EQ(RegSaveKeyA(HKEY_CURRENT_USER, saved.c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RegistryTest, FolderFromEnvironment)
{
    const std::string config = m_dir + "/config";
    const std::string home = m_dir + "/home";
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    const char* previousConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = previousConfig != nullptr ? previousConfig : "";

    // With the registry folder variable unset, XDG_CONFIG_HOME is used first; with that also
    // unset, HOME/.config is used. Both get the same fixed subfolder.
    unsetenv("REELO_REGISTRY_DIR");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    ForgetCachedHives();
    RegCloseKey(Create(HKEY_CURRENT_USER, "FromConfig"));
    EXPECT_TRUE(std::filesystem::exists(config + "/reelo-player/HKEY_CURRENT_USER.reg"));

    unsetenv("XDG_CONFIG_HOME");
    ForgetCachedHives();
    RegCloseKey(Create(HKEY_CURRENT_USER, "FromHome"));
    EXPECT_TRUE(std::filesystem::exists(home + "/.config/reelo-player/HKEY_CURRENT_USER.reg"));

    setenv("HOME", savedHome.c_str(), 1);
    if (previousConfig != nullptr) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }
}

// Waits for a child and returns its exit status (-1 when it did not exit normally).
int WaitChild(pid_t pid)
{
    // waitpid is retried when a signal interrupts it, so the status always comes from the child's
    // real end.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, ChangesOfAnotherProcessAreSeen)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared");
    ASSERT_EQ(SetDword(key, "Value", 1), ERROR_SUCCESS);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The forked child changes Value, adds Child, and expects deleting a missing key to fail.
    // _exit ends it without running the test framework's exit code in the child.
    if (pid == 0) {
        HKEY childKey = nullptr;
        bool ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, &childKey) ==
                      ERROR_SUCCESS &&
                  SetDword(childKey, "Value", 2) == ERROR_SUCCESS &&
                  SetDword(childKey, "Child", 3) == ERROR_SUCCESS &&
                  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared\\Doomed") == ERROR_FILE_NOT_FOUND;
        _exit(ok ? 0 : 1);
    }
    // The parent's handle was opened before the fork, and the cache is not dropped, yet it must
    // see the child's writes.
    ASSERT_EQ(WaitChild(pid), 0);
    DWORD number = 0;
    DWORD size = sizeof(number);
    ASSERT_EQ(RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Value", "Child"}));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    // Two processes and two threads each write 25 distinct names, so all (2 + 2) * 25 = 100 values
    // must survive.
    constexpr int kWriters = 2;
    constexpr int kWrites = 25;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race"));
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY key = nullptr;
            bool ok =
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
            for (int i = 0; ok && i < kWrites; ++i) {
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                ok = SetDword(key, name.c_str(), static_cast<DWORD>(i)) == ERROR_SUCCESS;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Threads of this process write at the same time.
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the vector is never written by two threads at
    // once.
    std::vector<LONG> results(2, ERROR_SUCCESS);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &results] {
            HKEY key = nullptr;
            results[t] = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_ALL_ACCESS, &key);
            for (int i = 0; results[t] == ERROR_SUCCESS && i < kWrites; ++i) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                results[t] = SetDword(key, name.c_str(), static_cast<DWORD>(i));
            }
            RegCloseKey(key);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (pid_t pid : children) {
        EXPECT_EQ(WaitChild(pid), 0);
    }
    EXPECT_EQ(results, std::vector<LONG>(2, ERROR_SUCCESS));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>((kWriters + 2) * kWrites));
    RegCloseKey(key);
}

TEST_F(RegistryTest, KilledWriterLeavesCompleteHive)
{
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed"));
    // The pipe signals once v10 is written, so the kill comes after at least 11 values have been
    // saved.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
            _exit(1);
        }
        // Values v0, v1, ... in order, each bigger than the last, until killed.
        for (int i = 0; i < 100000; ++i) {
            std::string name = "v" + std::to_string(i);
            // Value i holds 64 + i bytes of i, so a truncated or mixed hive would show up as a
            // wrong length or wrong bytes.
            if (SetBytes(key, name.c_str(), REG_BINARY, std::vector<BYTE>(64 + i, static_cast<BYTE>(i))) !=
                ERROR_SUCCESS) {
                _exit(1);
            }
            if (i == 10) {
                char byte = 1;
                (void)!write(ready[1], &byte, 1);
            }
        }
        _exit(0);
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 60000), 1);
    kill(pid, SIGKILL);
    WaitChild(pid);
    close(ready[0]);

    // The cache is dropped so the check reads the hive exactly as the killed writer left it on
    // disk.
    ForgetCachedHives();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    std::vector<std::string> names = ValueNames(key);
    // The names must run v0, v1, ... without gaps, each with exact data, which shows that only
    // whole versions of the hive were ever installed.
    ASSERT_GE(names.size(), 11u);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(names[i], "v" + std::to_string(i));
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(Query(key, names[i].c_str(), type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, std::vector<BYTE>(64 + i, static_cast<BYTE>(i)));
    }
    // The next write clears away a temporary file the killed writer may have left.
    ASSERT_EQ(SetDword(key, "after", 1), ERROR_SUCCESS);
    // After the new write, no name containing ".tmp." may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
    RegCloseKey(key);
}

} // namespace
