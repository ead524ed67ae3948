/*
 * Checks how company and product names come from branding files in the Windows directory, a
 * string-table module in a scratch folder, a registry value, or built-in text. The fixture starts
 * from a fresh registry, points the module folder at an empty scratch folder and unloads any
 * loaded module, so each test sees only what it writes. Files it writes into the Windows directory
 * are deleted in TearDown.
 */
#include "core/branding.h"

#include "core/language_module.h"
#include "platform/registry/registry.h"
#include "platform/win32/system_paths.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class BrandingTest : public reelo::test::FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        char folder[MAX_PATH + 1] = {};
        ASSERT_GT(GetWindowsDirectoryA(folder, sizeof(folder)), 0u);
        m_windows = folder;
        m_program = reelo::test::UniqueScratchSubfolder("branding-");
        language_module_detail::SetModuleFolderForTesting(CString(m_program.string()));
        // No module loaded by an earlier test stays in use.
        UnloadLanguageModule();
    }

    void TearDown() override
    {
        for (const auto& name : m_written) {
            fs::remove(m_windows / name);
        }
        FreshRegistryTest::TearDown();
    }

    void Write(const char* fileName, const std::string& bytes)
    {
        // File-name constants begin with a backslash, which is dropped so the name joins onto the
        // directory path.
        const std::string name = std::string(fileName).substr(1); // without the leading backslash
        std::ofstream out(m_windows / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        m_written.push_back(name);
    }

    fs::path m_windows;
    fs::path m_program;
    std::vector<std::string> m_written;
};

TEST_F(BrandingTest, CompanyNameFromFileOrBuiltIn)
{
    // With no file, the file reader yields the former built-in name, not the current one.
    EXPECT_STREQ(GetOemCompanyName(), kBuiltInCompanyName);
    EXPECT_STREQ(ReadOemCompanyFile(), kBuiltInFormerCompanyName);
    EXPECT_STREQ(ReadOemFile(kOemCompanyFile), "");

    const struct {
        const char* what;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"plain", "Acme Security", "Acme Security"},
        {"line break kept", "Acme Security\r\n", "Acme Security\r\n"},
        {"cut at a zero byte", std::string("Acme\0junk", 9), "Acme"},
        {"empty file", "", ""},
    };
    // Bytes are taken as they are up to the first zero byte. An empty file gives an empty name,
    // not the built-in one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(kOemCompanyFile, c.bytes);
        EXPECT_STREQ(GetOemCompanyName(), c.text);
        EXPECT_STREQ(ReadOemCompanyFile(), c.text);
        EXPECT_STREQ(ReadOemFile(kOemCompanyFile), c.text);
    }
}

TEST_F(BrandingTest, OversizedFileIsPassedOver)
{
    // One byte over the limit makes the whole file ignored rather than cut short.
    Write(kOemCompanyFile, std::string(kOemFileMaxBytes + 1, 'A'));
    EXPECT_STREQ(GetOemCompanyName(), kBuiltInCompanyName);
    EXPECT_STREQ(ReadOemCompanyFile(), kBuiltInFormerCompanyName);

    Write(kOemCompanyFile, std::string(kOemFileMaxBytes, 'A'));
    EXPECT_EQ(GetOemCompanyName().GetLength(), static_cast<int>(kOemFileMaxBytes));
}

TEST_F(BrandingTest, ProductNamesByKind)
{
    std::string image;
    // Kinds map to IDs 0→10005, 1→10491, 2→12748, 3→12894, 4→12893, 6→12990, 7→12532, 8→13561 and
    // 9→17133. Kind 5 and out-of-range kinds give an empty name.
    ASSERT_TRUE(language_module_detail::BuildStringTable({{10005, "Server"},
                                                          {10390, "Check"},
                                                          {10491, "Client"},
                                                          {12532, "POS"},
                                                          {12748, "Remote"},
                                                          {12893, "Health"},
                                                          {12894, "Gate"},
                                                          {12990, "Central"},
                                                          {13561, "Gate JX"},
                                                          {17133, "Scan Desk"}},
                                                         1252, image));
    std::ofstream(m_program / "Language.dll", std::ios::binary) << image;

    const struct {
        int kind;
        const char* text;
    } fromModule[] = {{0, "Server"},  {1, "Client"},    {2, "Remote"},  {3, "Gate"},
                      {4, "Health"},  {5, ""},          {6, "Central"}, {7, "POS"},
                      {8, "Gate JX"}, {9, "Scan Desk"}, {-1, ""},       {10, ""}};
    for (const auto& c : fromModule) {
        SCOPED_TRACE(c.kind);
        EXPECT_STREQ(GetOemProductName(c.kind), c.text);
    }

    // The recorder's hardware driver switches kind 0 to the scan-desk name.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Nine bytes store the eight characters and the terminating zero.
    RegSetValueExA(key, "HardwareDeviceDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>("ScanDesk"), 9);
    RegCloseKey(key);
    EXPECT_STREQ(GetOemProductName(0), "Scan Desk");

    // A branding file wins over the module; an empty one falls back to it.
    Write(kOemServerProductFile, "Branded Server");
    Write(kOemClientProductFile, "");
    EXPECT_STREQ(GetOemProductName(0), "Branded Server");
    // Kind 9 also takes the server file. Kind 1 falls back to the module, though the client getter
    // returns the empty file text.
    EXPECT_STREQ(GetOemProductName(9), "Branded Server");
    EXPECT_STREQ(GetOemProductName(1), "Client");
    EXPECT_STREQ(GetOemServerProductName(), "Branded Server");
    EXPECT_STREQ(GetOemClientProductName(), "");
}

TEST_F(BrandingTest, ProductNameDefaultsWithoutFiles)
{
    EXPECT_STREQ(GetOemServerProductName(), "NOVIK");
    EXPECT_STREQ(GetOemClientProductName(), "NOVIK Client");
}

} // namespace
