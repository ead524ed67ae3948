#include "core/language_texts.h"

#include "core/language_module.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr char kNoModuleText[] = "Loading Library Fail";

std::string MissingText(UINT id)
{
    return "LoadString error Resource ID: " + std::to_string(id);
}

class LanguageTextsTest : public reelo::test::FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        m_programFolder = reelo::test::UniqueScratchSubfolder("texts-");
        language_module_detail::SetModuleFolderForTesting(CString(m_programFolder.string()));
        UnloadLanguageModule();
    }

    // Puts a module with these texts (and the check text) where the search finds it first.
    void InstallModule(std::map<UINT, std::string> texts)
    {
        texts[GetLanguageTextId(TextId::LanguageModuleCheck)] = "Check";
        std::string image;
        ASSERT_TRUE(language_module_detail::BuildStringTable(texts, 1252, image));
        std::ofstream out(m_programFolder / "Language.dll", std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        out.close();
        UnloadLanguageModule();
        ASSERT_TRUE(LoadLanguageModule());
    }

    fs::path m_programFolder;
};

TEST(LanguageTextsTableTest, OneRowPerNameWithUniqueIdsAndRealDefaults)
{
    const auto rows = GetLanguageTexts();
    ASSERT_EQ(rows.size(), kLanguageTextCount);
    std::set<TextId> names;
    std::set<UINT> ids;
    size_t sharedRows = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const LanguageText& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ", id " + std::to_string(row.id));
        EXPECT_EQ(row.name, static_cast<TextId>(i));
        EXPECT_EQ(&GetLanguageText(row.name), &row);
        EXPECT_EQ(GetLanguageTextId(row.name), row.id);
        EXPECT_NE(row.id, 0u);
        names.insert(row.name);
        if (row.defaultText != nullptr) {
            EXPECT_STRNE(row.defaultText, "");
        }
        if (row.sharesId) {
            // Shares the module text of the row before, under a default of its own.
            ++sharedRows;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(row.id, rows[i - 1].id);
            ASSERT_NE(row.defaultText, nullptr);
            ASSERT_NE(rows[i - 1].defaultText, nullptr);
            EXPECT_STRNE(row.defaultText, rows[i - 1].defaultText);
        } else {
            EXPECT_TRUE(ids.insert(row.id).second) << "id given twice";
            if (i > 0) {
                EXPECT_GT(row.id, rows[i - 1].id) << "ids ascend";
            }
        }
    }
    EXPECT_EQ(names.size(), rows.size());
    EXPECT_EQ(ids.size() + sharedRows, rows.size());
    EXPECT_EQ(GetLanguageTextId(TextId::LanguageModuleCheck), kLanguageModuleCheckTextId);
}

TEST_F(LanguageTextsTest, WithoutAModuleEveryTextShowsItsDefault)
{
    for (const LanguageText& row : GetLanguageTexts()) {
        SCOPED_TRACE(row.id);
        const char* shown = row.defaultText != nullptr ? row.defaultText : kNoModuleText;
        EXPECT_STREQ(LoadLangStringDefault(row.name), shown);
        EXPECT_STREQ(GetLangString(row.name), shown);
        EXPECT_STREQ(LoadLangString(row.name), kNoModuleText);
    }
}

TEST_F(LanguageTextsTest, TheModuleTextWinsOverTheDefault)
{
    InstallModule({
        {GetLanguageTextId(TextId::ErrorCaption), "Fehler"},
        {GetLanguageTextId(TextId::FrameCountProblem), "Zaehlerfehler"},
        {GetLanguageTextId(TextId::Unknown), "LoadString error in the translation"},
        {GetLanguageTextId(TextId::ScandeskProductName), "Scandesk"},
    });

    const UINT warning = GetLanguageTextId(TextId::WarningCaption);
    const UINT zpos = GetLanguageTextId(TextId::ZposProductName);
    const struct {
        TextId text;
        std::string loaded;      // LoadLangString
        std::string withDefault; // LoadLangStringDefault
        std::string got;         // GetLangString
    } cases[] = {
        {TextId::ErrorCaption, "Fehler", "Fehler", "Fehler"},
        // Both names of a shared id read the one module text.
        {TextId::FrameCountProblem, "Zaehlerfehler", "Zaehlerfehler", "Zaehlerfehler"},
        {TextId::AudioClipCountProblem, "Zaehlerfehler", "Zaehlerfehler", "Zaehlerfehler"},
        // A module text that reads like the error text counts as missing for GetLangString only.
        {TextId::Unknown, "LoadString error in the translation", "LoadString error in the translation",
         "UnKnown"},
        {TextId::ScandeskProductName, "Scandesk", "Scandesk", "Scandesk"},
        // Texts the module lacks.
        {TextId::WarningCaption, MissingText(warning), "Warning", "Warning"},
        {TextId::ZposProductName, MissingText(zpos), MissingText(zpos), MissingText(zpos)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GetLanguageTextId(c.text));
        EXPECT_EQ(std::string(LoadLangString(c.text)), c.loaded);
        EXPECT_EQ(std::string(LoadLangStringDefault(c.text)), c.withDefault);
        EXPECT_EQ(std::string(GetLangString(c.text)), c.got);
    }
}

TEST_F(LanguageTextsTest, SharedIdKeepsEachDefaultWhenTheModuleLacksIt)
{
    InstallModule({{GetLanguageTextId(TextId::ErrorCaption), "Fehler"}});
    EXPECT_STREQ(GetLangString(TextId::FrameCountProblem), "Problem reading FrameCount setting from file.");
    EXPECT_STREQ(GetLangString(TextId::AudioClipCountProblem),
                 "Problem reading audio clip count setting from file.");
    EXPECT_STREQ(LoadLangString(TextId::AudioClipCountProblem),
                 MissingText(GetLanguageTextId(TextId::AudioClipCountProblem)).c_str());
}

} // namespace
