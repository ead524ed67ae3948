// Paths on their way into the player: the command line, the folder scan, dropped paths and the
// ".cfg" side file.
#include "player/app/footage_paths.h"

#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

// The text defaults to one byte. The scan and the side-file reader only need a file that exists,
// or the lines it holds.
void WriteSmallFile(const std::string& path, const std::string& text = "x")
{
    std::ofstream(path) << text;
}

TEST(FootagePaths, CommandLineSplit)
{
    const struct {
        const char* line;
        std::vector<std::string> pieces;
    } cases[] = {
        {"\"/a/one.mjp\" \"/b/two.mjp\"", {"/a/one.mjp", "/b/two.mjp"}},
        // Unquoted paths separated by spaces form one piece.
        {"/a/one.mjp /b/two.mjp", {"/a/one.mjp /b/two.mjp"}},
        {"  \"/with space/x.MJP\"  ", {"/with space/x.MJP"}},
        {"\"/a.mjp\" ", {"/a.mjp"}},
        {"", {}},
        {"\"\" \"\"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.pieces) << c.line;
    }
    // Every argument comes back whole, spaces and all.
    const std::vector<std::string> arguments = {"/data/camera one.mjp", "/x/y", "plain.mp2"};
    // FormCommandLine quotes each argument, so the split returns "/data/camera one.mjp" as one
    // piece, with its space.
    EXPECT_EQ(SplitCommandLine(FormCommandLine(arguments)), arguments);
}

TEST(FootagePaths, WhichPiecesAndDroppedPathsOpen)
{
    const std::set<std::string> folders = {"/footage", "/FOLDER.mjp.d"};
    const FolderTest isFolder = [&](const std::string& path) { return folders.count(path) > 0; };
    // Only .mjp and .mp2 names, in any letter case, and folders are kept. "/c.mp3", "x.mjpg" and
    // "/nothing" (not a folder, no extension) are dropped.
    EXPECT_EQ(
        FilterCommandLinePaths({"/a.MJP", "/b.mp2", "/c.mp3", "/footage", "/nothing", "x.mjpg"}, isFolder),
        (std::vector<std::string>{"/a.MJP", "/b.mp2", "/footage"}));

    const std::string longName = "/" + std::string(300, 'a') + ".mjp";
    // Dropped paths also keep "/c.xmjp". They drop ".avi" and the 305-character name (1 + 300 +
    // 4), even though it ends in ".mjp".
    EXPECT_EQ(FilterDroppedPaths({"/footage", "/b.Mp2", "/c.xmjp", "/d.avi", longName, "/e.mjp"}, isFolder),
              (std::vector<std::string>{"/footage", "/b.Mp2", "/c.xmjp", "/e.mjp"}));
}

TEST(FootagePaths, FolderScanKeepsFootageInNameOrder)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("scan");
    for (const char* name : {"b.mjp", "a.MP2", "c.mpg", "notes.txt", "d.mjp.bak"}) {
        WriteSmallFile(folder + "/" + name);
    }
    const std::vector<std::string> found = ScanFolderFootage(folder);
    // Results come in name order, a.MP2 before b.mjp. "d.mjp.bak" is left out because only its
    // last extension counts.
    EXPECT_EQ(found, (std::vector<std::string>{folder + "/a.MP2", folder + "/b.mjp"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ScanFolderFootage(folder + "/missing").empty());
}

TEST(FootagePaths, CfgSideFile)
{
    // The side file is the footage path in lower case with ".cfg" in place of the extension.
    // Footage in .mp2 gets an empty path.
    EXPECT_EQ(CfgSideFilePath("/Data/Cam.MJP"), "/data/cam.cfg");
    EXPECT_EQ(CfgSideFilePath("/data/cam.mp2"), "");

    const struct {
        const char* line;
        long width;
        bool visible;
    } lines[] = {
        {"Time true 20", 20, true},
        {"Register 30", 30, false},
        {"ITEM\tTRUE\t12", 12, true}, // no space: after the last tab
        {"amount", 0, false},
        {"x 99999999999999999999", 0, false}, // checked below: saturates, never wraps
    };
    for (const auto& l : lines) {
        const CfgColumn column = ParseCfgLine(l.line);
        // The overflowing line is only checked to be positive. CfgWidthIsClamped then shows that
        // its width clamps and does not wrap.
        if (std::string(l.line).rfind("x ", 0) == 0) {
            EXPECT_GT(column.widthChars, 0);
        } else {
            EXPECT_EQ(column.widthChars, l.width) << l.line;
        }
        EXPECT_EQ(column.visible, l.visible) << l.line;
    }

    const std::string folder = reelo::test::FreshScratchSubfolder("cfg");
    // Both CRLF and LF line endings must parse.
    WriteSmallFile(folder + "/cam.cfg", "Time true 20\r\nRegister 30\n");
    const std::vector<CfgColumn> columns = ReadCfgFile(CfgSideFilePath(folder + "/cam.mjp"));
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_TRUE(columns[0].visible);
    EXPECT_EQ(columns[0].widthChars, 20);
    EXPECT_FALSE(columns[1].visible);
    EXPECT_EQ(columns[1].widthChars, 30);
    // A missing side file gives no columns.
    EXPECT_TRUE(ReadCfgFile(folder + "/none.cfg").empty());
}

TEST(FootagePaths, CfgWidthIsClamped)
{
    // The width in pixels is characters times font size: 20 × 8 = 160.
    EXPECT_EQ(CfgColumnWidthPixels(20, 8), 160u);
    EXPECT_EQ(CfgColumnWidthPixels(-5, 8), 0u);
    EXPECT_EQ(CfgColumnWidthPixels(2000000000L, 0xFFFFFFFFu), kMaxCfgColumnWidth);
    // 1000 × 8 = 8000 also clamps, so kMaxCfgColumnWidth is at most 8000.
    EXPECT_EQ(CfgColumnWidthPixels(1000, 8), kMaxCfgColumnWidth);
    // Numbers whose product with the font size would wrap around to something small (2^61 x 8 = 2^64).
    EXPECT_EQ(CfgColumnWidthPixels(ParseCfgLine("x 2305843009213693952").widthChars, 8), kMaxCfgColumnWidth);
    EXPECT_EQ(CfgColumnWidthPixels(ParseCfgLine("x 99999999999999999999").widthChars, 8), kMaxCfgColumnWidth);
    // A font size of 0 gives width 0, whatever the count of characters.
    EXPECT_EQ(CfgColumnWidthPixels(20, 0), 0u);
}

} // namespace
