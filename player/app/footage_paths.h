// Paths on their way to the player's main window: the command line, folder scans, dropped paths
// and the ".cfg" side file of a footage file.
#pragma once

#include "platform/win32/win_types.h"

#include <functional>
#include <string>
#include <vector>

// A footage name: its last four characters, lower-cased, are ".mjp" or ".mp2".
bool HasFootageExtension(const std::string& name);
// The drop target's test: the last three characters, upper-cased, are "MJP" or "MP2".
bool HasDropFootageExtension(const std::string& name);

// The command line as the player gets it: every argument in quotation marks, separated by spaces,
// so that SplitCommandLine gives the arguments back whatever spaces they hold.
std::string FormCommandLine(const std::vector<std::string>& arguments);

// Splits at each quotation mark followed by a space; each piece before one and the non-empty rest
// after the last lose every quotation mark and are trimmed on both sides. Empty pieces are dropped.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Tells whether a path names an existing folder.
using FolderTest = std::function<bool(const std::string& path)>;
// The file-system test (GetFileAttributesA).
bool PathIsExistingFolder(const std::string& path);

// The pieces of a command line that are folders or footage names, in order; the others go to
// *refused (when given), in order, so that the operator hears of each.
std::vector<std::string> FilterCommandLinePaths(const std::vector<std::string>& pieces,
                                                const FolderTest& isFolder,
                                                std::vector<std::string>* refused = nullptr);

// Why a path whose attributes cannot be read does not open, from that failure's last error: a
// recorder path ("||host...") whose recorder does not answer, a path that does not exist, one that
// may not be read, or one that could not be read.
std::string MissingPathReason(const std::string& path, DWORD error);
// The reason given for an existing file on the command line that is footage by its content but not
// by its name.
extern const char kCommandLineNamesReason[];

// Why a piece of the command line is not opened: empty for a folder or a footage name (those are
// opened, and say for themselves when they do not); otherwise the reason the operator is given (a
// path that cannot be found, a file that is not footage, or footage not named as such).
std::string CommandLineRefusal(const std::string& piece, const FolderTest& isFolder);

// The dropped paths the player accepts, in drop order: names of at most 260 characters with a
// footage extension (drop test) and existing folders.
std::vector<std::string> FilterDroppedPaths(const std::vector<std::string>& paths,
                                            const FolderTest& isFolder);

// The footage files directly in a folder (folder + name), sorted by name so that a folder opens in
// the same order on every file system.
std::vector<std::string> ScanFolderFootage(const std::string& folder);

// The ".cfg" side file of a footage path: lower-cased, ".mjp" replaced by ".cfg"; empty for a path
// without ".mjp".
std::string CfgSideFilePath(const std::string& footagePath);

// One line of a ".cfg" side file: the column width in characters is the number after the last
// space (after the last tab when the line has none); the column is visible when the line holds
// "true" (both read lower-cased).
struct CfgColumn {
    long widthChars = 0;
    bool visible = false;
};
CfgColumn ParseCfgLine(const std::string& line);
// The lines of a side file, one column each; an empty list when it cannot be read.
std::vector<CfgColumn> ReadCfgFile(const std::string& path);

// The stored column width in pixels: characters x font size, kept within 0..kMaxCfgColumnWidth
// whatever numbers the side file holds.
inline constexpr DWORD kMaxCfgColumnWidth = 4000;
DWORD CfgColumnWidthPixels(long widthChars, DWORD fontSize);

// The path less its last three characters + "cfg" (the side file a copy carries along).
std::string SideFileOfCopy(const std::string& path);
