#include "player/export/partial_export_files.h"

#include "platform/win32/path_map.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(PartialExportFiles, NamesSayPartialAndCountFromTheSecondTry)
{
    EXPECT_EQ(PartialExportFileName("/out/cam1.wav", 1), "/out/cam1 (partial).wav");
    EXPECT_EQ(PartialExportFileName("/out/cam1.wav", 2), "/out/cam1 (partial 2).wav");
    EXPECT_EQ(PartialExportFileName("/out.d/cam1", 1), "/out.d/cam1 (partial)");
}

// A file already holding the first partial name is never replaced: the cancelled file takes the
// next number, nothing stays under the chosen name, and a path that was never written is passed over.
TEST(PartialExportFiles, ATakenPartialNameIsKeptAndTheNextNumberUsed)
{
    const std::string folder = reelo::test::UniqueScratchSubfolder("partial-names-");
    WriteText(folder + "/audio.wav", "cancelled");
    WriteText(folder + "/audio (partial).wav", "earlier");
    CStringArray paths;
    paths.Add((folder + "/audio.wav").c_str());
    paths.Add((folder + "/never.wav").c_str());
    CStringArray kept;
    EXPECT_EQ(SetAsidePartialExportFiles(paths, true, kept), 0);
    ASSERT_EQ(kept.GetSize(), 1);
    const std::string partial = platform::win32::ToNativePath(kept[0]);
    EXPECT_EQ(std::filesystem::path(partial).filename(), "audio (partial 2).wav");
    EXPECT_EQ(ReadText(partial), "cancelled");
    EXPECT_EQ(ReadText(folder + "/audio (partial).wav"), "earlier");
    EXPECT_FALSE(std::filesystem::exists(folder + "/audio.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/never.wav"));
    EXPECT_EQ(DescribePartialExportFiles(kept, 0),
              CString("\n\nWhat was exported so far was kept in a partial file:\n") + kept[0]);

    // An export that wrote nothing leaves nothing behind.
    WriteText(folder + "/empty.wav", "");
    CStringArray nothing;
    nothing.Add((folder + "/empty.wav").c_str());
    EXPECT_EQ(SetAsidePartialExportFiles(nothing, false, kept), 1);
    EXPECT_EQ(kept.GetSize(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/empty.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/empty (partial).wav"));
    EXPECT_EQ(DescribePartialExportFiles(kept, 1), "\n\nThe partly exported file was deleted.");
    EXPECT_EQ(DescribePartialExportFiles(kept, 0), "");
}
