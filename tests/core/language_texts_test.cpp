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
        // Every text has an English default to show without the module.
        ASSERT_NE(row.defaultText, nullptr);
        EXPECT_STRNE(row.defaultText, "");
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

// Every text the code asks for, however it asks, is a real text: without a module, and with a
// module that lacks it, never empty and never the module's error text.
TEST_F(LanguageTextsTest, EveryTextShowsItsDefaultWhenTheModuleCannotGiveIt)
{
    const auto check = [](const LanguageText& row) {
        SCOPED_TRACE(row.id);
        for (const CString& shown :
             {LoadLangString(row.name), LoadLangStringDefault(row.name), GetLangString(row.name)}) {
            EXPECT_STREQ(shown, row.defaultText);
            EXPECT_FALSE(shown.IsEmpty());
            EXPECT_EQ(std::string(shown).find(kNoModuleText), std::string::npos);
            EXPECT_EQ(std::string(shown).find("LoadString error"), std::string::npos);
        }
    };
    for (const LanguageText& row : GetLanguageTexts()) {
        check(row);
    }
    // A module with the check text only.
    InstallModule({});
    for (const LanguageText& row : GetLanguageTexts()) {
        if (row.name != TextId::LanguageModuleCheck) {
            check(row);
        }
    }
    // The caption of a successful export in particular.
    UnloadLanguageModule();
    EXPECT_STREQ(LoadLangString(TextId::ExportCompleteCaption), "Export Complete");
}

TEST_F(LanguageTextsTest, TheModuleTextWinsOverTheDefault)
{
    InstallModule({
        {GetLanguageTextId(TextId::ErrorCaption), "Fehler"},
        {GetLanguageTextId(TextId::FrameCountProblem), "Zaehlerfehler"},
        {GetLanguageTextId(TextId::Unknown), "LoadString error in the translation"},
        {GetLanguageTextId(TextId::ScandeskProductName), "Scandesk"},
    });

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
        {TextId::WarningCaption, "Warning", "Warning", "Warning"},
        {TextId::ZposProductName, "NOVIK", "NOVIK", "NOVIK"},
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
                 "Problem reading audio clip count setting from file.");
}

} // namespace
