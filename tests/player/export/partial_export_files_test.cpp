/*
 * Tests how partly exported files are named, kept and reported. PartialExportFileName puts "
 * (partial)" or " (partial N)" before the extension. CPendingExportFiles::KeepAllAsPartial moves
 * each closed temporary export file to the next free partial name, or deletes it when it is empty,
 * and returns how many it deleted. DescribePartialExportFiles turns the kept list and the deleted
 * count into the text added to a message. The tests write real files in scratch folders and check
 * their contents and folder listings.
 */
#include "player/export/partial_export_files.h"

#include "link/vfs.h"
#include "platform/win32/path_map.h"
#include "player/export/pending_export_file.h"
#include "tests/support/player_export_files.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened reads back as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(PartialExportFiles, NamesSayPartialAndCountFromTheSecondTry)
{
    EXPECT_EQ(PartialExportFileName("/out/cam1.wav", 1), "/out/cam1 (partial).wav");
    EXPECT_EQ(PartialExportFileName("/out/cam1.wav", 2), "/out/cam1 (partial 2).wav");
    // With no extension the suffix goes at the end, and the dot in the folder name is not taken as
    // one.
    EXPECT_EQ(PartialExportFileName("/out.d/cam1", 1), "/out.d/cam1 (partial)");
}

namespace {

// A closed file of the export to finalPath, under its temporary name, holding text.
std::unique_ptr<CPendingExportFile> PartialTestPendingFile(const std::string& finalPath,
                                                           const std::string& text)
{
    // Create takes the final path, but the data is written through the handle under a temporary
    // name, and Close must come before the file can be kept or deleted.
    auto file = std::make_unique<CPendingExportFile>();
    EXPECT_TRUE(file->Create(finalPath.c_str()));
    DWORD written = 0;
    EXPECT_TRUE(
        WriteFile(file->GetHandle(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    EXPECT_TRUE(file->Close());
    return file;
}

} // namespace

// A file already holding the first partial name is never replaced: the cancelled file takes the
// next number, and nothing stays under the chosen name or a temporary one.
TEST(PartialExportFiles, ATakenPartialNameIsKeptAndTheNextNumberUsed)
{
    const std::string folder = reelo::test::UniqueScratchSubfolder("partial-names-");
    WriteText(folder + "/audio (partial).wav", "earlier");
    CPendingExportFiles files;
    files.Add(PartialTestPendingFile(folder + "/audio.wav", "cancelled"));
    CStringArray kept;
    // The return value counts files that were deleted; this file held data, so none were.
    EXPECT_EQ(files.KeepAllAsPartial(true, kept), 0);
    ASSERT_EQ(kept.GetSize(), 1);
    const std::string partial = platform::win32::ToNativePath(kept[0]);
    EXPECT_EQ(std::filesystem::path(partial).filename(), "audio (partial 2).wav");
    EXPECT_EQ(ReadText(partial), "cancelled");
    EXPECT_EQ(ReadText(folder + "/audio (partial).wav"), "earlier");
    EXPECT_EQ(reelo::test::SortedNamesIn(folder),
              (std::vector<std::string>{"audio (partial 2).wav", "audio (partial).wav"}));
    EXPECT_EQ(DescribePartialExportFiles(kept, 0),
              CString("\n\nWhat was exported so far was kept in a partial file:\n") + kept[0]);

    // An export that wrote nothing leaves nothing behind.
    CPendingExportFiles nothing;
    nothing.Add(PartialTestPendingFile(folder + "/empty.wav", ""));
    // kept held one path before this call and is empty after it, so the list is replaced rather
    // than appended to; the empty file counts as one deletion.
    EXPECT_EQ(nothing.KeepAllAsPartial(false, kept), 1);
    EXPECT_EQ(kept.GetSize(), 0);
    EXPECT_EQ(reelo::test::SortedNamesIn(folder),
              (std::vector<std::string>{"audio (partial 2).wav", "audio (partial).wav"}));
    EXPECT_EQ(DescribePartialExportFiles(kept, 1), "\n\nThe partly exported file was deleted.");
    // With nothing kept and nothing deleted, the text is empty, so nothing is added to a message.
    EXPECT_EQ(DescribePartialExportFiles(kept, 0), "");
}
