/*
 * Tests the language module: the ordered search for a module file, the validation of its
 * string-table image, the fallbacks of the text lookup functions, translated format strings,
 * copying into a caller's buffer, right-to-left handling, resolving the app folder and comparing
 * file times. Module images are built in memory with BuildStringTable and written into a per-test
 * scratch folder. The fixture points the module folder there and unloads any module first. A
 * search result, including a failed one, stays in effect until UnloadLanguageModule is called, so
 * tests unload after each change of files.
 */
#include "core/language_module.h"

#include "core/key_path_tables.h"
#include "platform/registry/registry.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using language_module_detail::BuildStringTable;
using language_module_detail::ParseStringTable;

// Key under HKEY_LOCAL_MACHINE from which AppPath, DevelopmentAppPath and LanguageModule are read.
constexpr char kRecorderRoot[] = "SOFTWARE\\QRD Tech\\Novik DVR\\";

// Returns the image even when the build fails; EXPECT_TRUE only records that failure. Code page
// 1252 is the default; the right-to-left test passes 1255.
std::string ModuleImage(const std::map<UINT, std::string>& texts, WORD codePage = 1252)
{
    std::string image;
    EXPECT_TRUE(BuildStringTable(texts, codePage, image));
    return image;
}

// Creates missing parent folders such as Languages. trunc makes a rewrite replace an older,
// possibly longer image completely.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A valid module whose text 1 names where it was put.
void WriteModule(const fs::path& path, const std::string& marker)
{
    // Includes the check text, because a module without it is rejected.
    WriteFile(path, ModuleImage({{1, marker}, {kLanguageModuleCheckTextId, "Check"}}));
}

// Creates the key if it is missing and stores a REG_SZ value. The size counts the terminating
// zero, as the registry stores strings with it. A failed ASSERT here returns only from this
// helper, not from the calling test.
void SetString(const char* keyPath, const char* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A backslash would split a registry key name into levels, so folder paths are turned into single
// subkey names under Languages. Paths are also compared in this form, so that separator style does
// not matter.
std::string Slashed(std::string path)
{
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

class LanguageModuleTest : public reelo::test::FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        m_root = reelo::test::UniqueScratchSubfolder("language-");
        m_programFolder = m_root / "program";
        fs::create_directories(m_programFolder);
        // Points the search at the scratch folder before unloading, so the next search cannot use
        // a module found by an earlier test.
        language_module_detail::SetModuleFolderForTesting(CString(m_programFolder.string()));
        UnloadLanguageModule();
    }

    fs::path m_root;
    fs::path m_programFolder;
};

TEST_F(LanguageModuleTest, SearchTakesTheFirstModuleInOrder)
{
    const fs::path appFolder = m_root / "app";
    const fs::path programFiles = m_root / "pf";
    fs::create_directories(appFolder);
    SetString(kRecorderRoot, "AppPath", appFolder.string());
    SetString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", programFiles.string());

    const std::string languages = "SOFTWARE\\QRD Tech\\Languages\\";
    // The candidates are listed in the order the search tries them. Index 1 comes from the
    // Languages subkey named after the program folder and index 3 from the one named after the app
    // folder. Index 4 comes from the recorder root, and index 5 from the subkey for a subfolder of
    // the program files folder.
    const fs::path candidates[8] = {
        m_programFolder / "Language.dll",
        m_root / "reg-program.lng",
        m_programFolder / "Languages" / "LanEnglish.dll",
        m_root / "reg-app.lng",
        m_root / "reg-root.lng",
        m_root / "reg-programfiles.lng",
        appFolder / "Languages" / "LanEnglish.dll",
        m_programFolder / "LanEnglish.dll",
    };
    SetString((languages + Slashed(m_programFolder.string())).c_str(), "LanguageModule",
              candidates[1].string());
    SetString((languages + Slashed(appFolder.string())).c_str(), "LanguageModule", candidates[3].string());
    SetString(kRecorderRoot, "LanguageModule", candidates[4].string());
    SetString((languages + Slashed(programFiles.string()) + "/Novik").c_str(), "LanguageModule",
              candidates[5].string());
    // All eight are written before any load, so each step shows that its candidate beats every one
    // still present after it.
    for (int step = 0; step < 8; ++step) {
        WriteModule(candidates[step], "step " + std::to_string(step + 1));
    }

    for (int step = 0; step < 8; ++step) {
        // Each pass unloads, loads the first remaining candidate and then deletes it, so the next
        // pass must fall through to the next one.
        UnloadLanguageModule();
        EXPECT_EQ(std::string(GetLangString(1, "none")), "step " + std::to_string(step + 1));
        EXPECT_EQ(Slashed(GetLanguageModulePath().GetString()), Slashed(candidates[step].string()));
        fs::remove(candidates[step]);
    }
    UnloadLanguageModule();
    // With no candidate left the search fails, and LoadLangString answers with its fixed no-module
    // text.
    EXPECT_FALSE(LoadLanguageModule());
    EXPECT_STREQ(LoadLangString(1), "Loading Library Fail");
}

TEST_F(LanguageModuleTest, SearchCreatesNoRegistryKeys)
{
    // A failed search only reads the registry and must create neither the Languages key nor the
    // recorder root.
    EXPECT_FALSE(LoadLanguageModule());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Languages"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRecorderRoot));
}

TEST_F(LanguageModuleTest, ModuleWithoutCheckTextIsRejectedAndNotSearchedAgain)
{
    // This image lacks kLanguageModuleCheckTextId, so the module is rejected even though its text
    // 1 is readable.
    WriteFile(m_programFolder / "Languages" / "LanEnglish.dll", ModuleImage({{1, "Ohne"}}));
    EXPECT_FALSE(LoadLanguageModule());
    EXPECT_STREQ(GetLangString(1, "Default"), "Default");
    EXPECT_STREQ(GetLanguageModulePath(), "");

    // A module that appears later is not picked up until the search is reset.
    WriteModule(m_programFolder / "Language.dll", "late");
    // Language.dll is searched first, yet the cached failed result keeps the default until the
    // unload.
    EXPECT_STREQ(GetLangString(1, "Default"), "Default");
    UnloadLanguageModule();
    EXPECT_STREQ(GetLangString(1, "Default"), "late");
}

TEST_F(LanguageModuleTest, CorruptModuleFileIsPassedOver)
{
    // Cutting the last two bytes breaks the final text, so Language.dll (first in order) is
    // skipped and program-folder LanEnglish.dll (last in order) is used.
    std::string truncated = ModuleImage({{1, "broken"}, {kLanguageModuleCheckTextId, "Check"}});
    truncated.resize(truncated.size() - 2);
    WriteFile(m_programFolder / "Language.dll", truncated);
    WriteModule(m_programFolder / "LanEnglish.dll", "good");
    EXPECT_STREQ(GetLangString(1, "Default"), "good");

    fs::remove(m_programFolder / "LanEnglish.dll");
    UnloadLanguageModule();
    // With only the broken file left, both the search and the lookups fall back to the default.
    EXPECT_STREQ(GetLangString(1, "Default"), "Default");
    EXPECT_STREQ(LoadLangStringDefault(1, "Default"), "Default");
}

TEST(LanguageModuleFormat, ParserRejectsMalformedImages)
{
    const std::string good = ModuleImage({{5, "five"}, {kLanguageModuleCheckTextId, "Check"}});
    std::map<UINT, std::string> table;
    ASSERT_TRUE(ParseStringTable(good.data(), good.size(), table));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table[5], "five");

    // Returns a copy of good with bytes overwritten in place at offset, so each case differs from
    // a valid image in one field only.
    auto patched = [&](size_t offset, std::string bytes) {
        std::string image = good;
        image.replace(offset, bytes.size(), bytes);
        return image;
    };
    // Header 12 bytes, first entry: id at 12, length at 16, text at 18.
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"empty", ""},
        {"header only, shorter", good.substr(0, 11)},
        {"bad magic", patched(0, "XLST")},
        {"bad version", patched(4, std::string("\x02\x00", 2))},
        {"count larger than the entries", patched(8, std::string("\x03\x00\x00\x00", 4))},
        {"huge count", patched(8, std::string("\xFF\xFF\xFF\xFF", 4))},
        {"zero-length text", patched(16, std::string("\x00\x00", 2))},
        {"length past the end", patched(16, std::string("\xE8\x03", 2))},
        {"ids out of order", patched(12, std::string("\xFF\xFF\x00\x00", 4))},
        {"zero byte inside a text", patched(19, std::string("\x00", 1))},
        {"trailing byte", good + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding a stale entry shows that a failed parse clears the output rather than leaving
        // earlier contents behind.
        table[1] = "stale";
        EXPECT_FALSE(ParseStringTable(c.image.data(), c.image.size(), table));
        EXPECT_TRUE(table.empty());
    }

    std::string image;
    // The builder refuses empty texts, as the parser does, and texts longer than
    // kLanguageModuleMaxTextChars; exactly that many characters are accepted.
    EXPECT_FALSE(BuildStringTable({{1, std::string(kLanguageModuleMaxTextChars + 1, 'a')}}, 1252, image));
    EXPECT_FALSE(BuildStringTable({{1, ""}}, 1252, image));
    EXPECT_TRUE(BuildStringTable({{1, std::string(kLanguageModuleMaxTextChars, 'a')}}, 1252, image));
}

// Without a module, LoadLangString gives a fixed failure text. For an id the module lacks it gives
// an error text naming the id, while the Default and Get variants return the caller's default, or
// "" for a null default.
TEST_F(LanguageModuleTest, TextFunctionsFallBackAsTheyShould)
{
    // Without a module.
    EXPECT_STREQ(LoadLangString(10006), "Loading Library Fail");
    EXPECT_STREQ(LoadLangStringDefault(10006, "About"), "About");
    EXPECT_STREQ(GetLangString(10006, "About"), "About");

    WriteModule(m_programFolder / "Language.dll", "one");
    // Rewrites the same file with other texts; the unload below makes the next lookup read this
    // image instead of the first.
    WriteFile(m_programFolder / "Language.dll", ModuleImage({{10006, "Info"},
                                                             {10007, "LoadString error in the translation"},
                                                             {kLanguageModuleCheckTextId, "Check"}}));
    UnloadLanguageModule();
    EXPECT_STREQ(LoadLangString(10006), "Info");
    EXPECT_STREQ(LoadLangStringDefault(10006, "About"), "Info");
    EXPECT_STREQ(GetLangString(10006, "About"), "Info");

    // An id the module lacks.
    EXPECT_STREQ(LoadLangString(42), "LoadString error Resource ID: 42");
    EXPECT_STREQ(LoadLangStringDefault(42, "Fallback"), "Fallback");
    EXPECT_STREQ(GetLangString(42, "Fallback"), "Fallback");
    EXPECT_STREQ(LoadLangStringDefault(42, nullptr), "");

    // A module text that looks like the error text counts as missing for GetLangString only.
    EXPECT_STREQ(LoadLangStringDefault(10007, "Fallback"), "LoadString error in the translation");
    // GetLangString treats a module text that reads like the error text as missing, while
    // LoadLangStringDefault returns it as stored.
    EXPECT_STREQ(GetLangString(10007, "Fallback"), "Fallback");
}

// A translation used as a format is taken only when its conversions match the default's, in order;
// otherwise the default formats the arguments.
TEST_F(LanguageModuleTest, TranslatedFormatsMustTakeTheDefaultsArguments)
{
    WriteFile(m_programFolder / "Language.dll", ModuleImage({{20001, "%d betraten in %d s"},
                                                             {20002, "%s betraten in %d s"},
                                                             {20003, "%d betraten"},
                                                             {20004, "100%% nach %d s, %d"},
                                                             {kLanguageModuleCheckTextId, "Check"}}));
    UnloadLanguageModule();
    const struct {
        UINT id;
        const char* expected;
    } cases[] = {
        {20001, "3 betraten in 60 s"},           // same conversions
        {20002, "3 entered in last 60 seconds"}, // a text where a number goes
        {20003, "3 entered in last 60 seconds"}, // one argument fewer
        {20004, "100% nach 3 s, 60"},            // "%%" is no conversion
        {42, "3 entered in last 60 seconds"},    // not in the module
    };
    for (const auto& c : cases) {
        // The default format with 3 and 60 yields "3 entered in last 60 seconds" whenever the
        // translation is refused or absent.
        EXPECT_STREQ(FormatLangStringDefault(c.id, "%d entered in last %d seconds", 3, 60), c.expected)
            << c.id;
    }
    // With no translation the default alone formats, and "%%" prints one percent sign.
    EXPECT_STREQ(FormatLangStringDefault(42, "%d%% of %s", 5, "all"), "5% of all");
}

TEST_F(LanguageModuleTest, BufferIsAlwaysTerminated)
{
    WriteFile(m_programFolder / "Language.dll",
              ModuleImage({{10006, "Information"}, {kLanguageModuleCheckTextId, "Check"}}));
    // Filling with 'x' makes a missing terminator show up in the STREQ checks.
    char buffer[6];
    std::memset(buffer, 'x', sizeof(buffer));
    // At most size - 1 characters are copied, followed by a zero, and the count copied is
    // returned: a 6-byte buffer gets "Infor" and 5.
    EXPECT_EQ(LoadLangStringToBuffer(10006, buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "Infor");

    char large[64];
    EXPECT_EQ(LoadLangStringToBuffer(10006, large, sizeof(large)), 11);
    EXPECT_STREQ(large, "Information");

    char one[1] = {'x'};
    // A one-byte buffer only receives the terminator; a null buffer returns 0 without copying.
    EXPECT_EQ(LoadLangStringToBuffer(10006, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(LoadLangStringToBuffer(10006, nullptr, 10), 0);
}

TEST_F(LanguageModuleTest, RightToLeftFollowsTheLanguageId)
{
    const struct {
        LANGID id;
        bool rtl;
    } cases[] = {
        {0x040D, true},  // Hebrew (Israel)
        {0x000D, true},  // Hebrew, neutral
        {0x0409, false}, // English (United States)
        {0x0401, false}, // Arabic: the program mirrors for Hebrew only
        {0x0D09, false}, // sub-language 0x0D of another language
    };
    // Only the primary language part of the LANGID decides: 0x040D and 0x000D share it, while
    // 0x0D09 carries 0x0D only in its sub-language bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        language_module_detail::SetLanguageIdForTesting(c.id);
        EXPECT_EQ(GetLanguageId(), c.id);
        EXPECT_EQ(IsRightToLeft() != FALSE, c.rtl);
        // The charset is 177 in right-to-left mode and 0 otherwise.
        EXPECT_EQ(GetLangCharset(), c.rtl ? 177 : 0);

        CString rtlText("abc");
        CString ltrText("abc");
        // The marks are added at both ends only in right-to-left mode; otherwise the text is left
        // unchanged.
        WrapRightToLeftMarks(rtlText);
        WrapLeftToRightMarks(ltrText);
        EXPECT_STREQ(rtlText, c.rtl ? "\xFE"
                                      "abc\xFE"
                                    : "abc");
        EXPECT_STREQ(ltrText, c.rtl ? "\xFD"
                                      "abc\xFD"
                                    : "abc");
    }
}

TEST_F(LanguageModuleTest, RightToLeftModeReadsTheSameEightBitTexts)
{
    language_module_detail::SetLanguageIdForTesting(0x040D);
    WriteFile(m_programFolder / "Language.dll",
              ModuleImage({{10006, "\xE0\xE1\xE2"}, {kLanguageModuleCheckTextId, "Check"}}, 1255));
    // In right-to-left mode the eight-bit bytes come back exactly as stored, without conversion.
    EXPECT_STREQ(GetLangString(10006, "About"), "\xE0\xE1\xE2");
}

TEST_F(LanguageModuleTest, AppFolderFromSettingsAndProgramFiles)
{
    // Before any setting exists and with no matching folder, the result is empty.
    EXPECT_STREQ(GetAppFolder(FALSE), "");

    const fs::path programFiles = m_root / "pf";
    SetString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", programFiles.string());
    EXPECT_STREQ(GetAppFolder(FALSE), ""); // no "Novik" folder there
    fs::create_directories(programFiles / "Novik");
    // The program files candidate is used only once its subfolder exists, and a trailing backslash
    // is added.
    EXPECT_EQ(std::string(GetAppFolder(FALSE)), programFiles.string() + "\\Novik\\");

    SetString(kRecorderRoot, "AppPath", "C:\\Novik");
    // AppPath overrides the program files folder and gains a trailing backslash when it lacks one.
    // DevelopmentAppPath overrides both and is kept as given.
    EXPECT_STREQ(GetAppFolder(FALSE), "C:\\Novik\\");
    SetString(kRecorderRoot, "DevelopmentAppPath", "D:\\Dev\\");
    EXPECT_STREQ(GetAppFolder(FALSE), "D:\\Dev\\");
}

TEST_F(LanguageModuleTest, FileNewerThanNeedsMoreThanAMinute)
{
    const fs::path a = m_root / "a.txt";
    const fs::path b = m_root / "b.txt";
    WriteFile(a, "a");
    WriteFile(b, "b");
    const auto base = fs::last_write_time(b);
    const struct {
        int seconds;
        bool newer;
    } cases[] = {{61, true}, {60, false}, {0, false}, {-120, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        fs::last_write_time(a, base + std::chrono::seconds(c.seconds));
        EXPECT_EQ(IsFileNewerThan(a.string().c_str(), b.string().c_str()) != FALSE, c.newer);
    }
    // A missing first file gives false rather than an error.
    EXPECT_FALSE(IsFileNewerThan((m_root / "missing").string().c_str(), b.string().c_str()));
}

} // namespace
