/*
 * Turns raw paths from the command line, from a drop and from a folder scan into the footage files
 * and folders the player opens, and reads column layouts from a footage file's .cfg side file.
 * FormCommandLine builds command-line text and SplitCommandLine takes it apart.
 * FilterCommandLinePaths then keeps each piece, or CommandLineRefusal explains why it is not
 * opened, using the file-system calls and DiagnoseFootageFile. Folder tests arrive as a
 * FolderTest, so callers can pass PathIsExistingFolder or a test of their own. Side-file text is
 * split into lines, each line parsed by ParseCfgLine, and CfgColumnWidthPixels turns the widths
 * into pixels.
 */
#include "player/app/footage_paths.h"

#include "footage/readers/footage_file_type.h"
#include "link/vfs.h"
#include "platform/win32/file_api.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Each char passes through unsigned char because tolower and toupper accept only unsigned char
// values or EOF; a byte above 127 would otherwise arrive negative.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// For example, " a b\n" gives "a b", and text that is all whitespace gives an empty string.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Every quotation mark is removed, wherever it stands, not only the ones at the ends.
std::string WithoutQuotes(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

} // namespace

bool HasFootageExtension(const std::string& name)
{
    if (name.size() < 4) {
        return false;
    }
    const std::string tail = Lower(name.substr(name.size() - 4));
    return tail == ".mjp" || tail == ".mp2";
}

// No dot is required, so "clipmjp" passes this test but fails HasFootageExtension.
bool HasDropFootageExtension(const std::string& name)
{
    if (name.size() < 3) {
        return false;
    }
    const std::string tail = Upper(name.substr(name.size() - 3));
    return tail == "MJP" || tail == "MP2";
}

std::string FormCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        // Quotation marks inside an argument are dropped so they cannot end it early. For example,
        // {"a b", "c"} gives "a b" and "c", each in quotation marks, joined by one space.
        line += '"' + WithoutQuotes(argument) + '"';
    }
    return line;
}

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        // Tracing the formed line for "a b" and "c": the quote-space pair is found at 4, so the
        // first raw piece is the opening quote and a b, which becomes "a b"; the rest, "c" in
        // quotes, becomes "c".
        const size_t at = line.find("\" ", start);
        const std::string raw = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::string piece = Trim(WithoutQuotes(raw));
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (at == std::string::npos) {
            break;
        }
        // This steps past both the quotation mark and the space.
        start = at + 2;
    }
    return pieces;
}

bool PathIsExistingFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::string> FilterCommandLinePaths(const std::vector<std::string>& pieces,
                                                const FolderTest& isFolder, std::vector<std::string>* refused)
{
    std::vector<std::string> kept;
    for (const std::string& piece : pieces) {
        // A footage name is kept without checking that it exists; isFolder is asked only when the
        // name test fails.
        if (HasFootageExtension(piece) || isFolder(piece)) {
            kept.push_back(piece);
        } else if (refused) {
            refused->push_back(piece);
        }
    }
    return kept;
}

const char kCommandLineNamesReason[] =
    "Only footage files ending in .mjp or .mp2, and folders, are opened from the command line.";

std::string MissingPathReason(const std::string& path, DWORD error)
{
    // The recorder link reports every failure of its transport as an unreachable host.
    const bool recorderPath = path.rfind("||", 0) == 0;
    // The prefix test finds "||" only at position 0. WSAEHOSTUNREACH counts as unreachable for any
    // path, but the wider 10000..11999 range counts only on a recorder path.
    if (error == static_cast<DWORD>(WSAEHOSTUNREACH) || (recorderPath && error >= 10000 && error < 12000)) {
        return "The recorder cannot be reached.";
    }
    if (IsPathNotFoundError(error)) {
        return GetFootageProblemText(FootageProblem::NotFound);
    }
    return GetFootageProblemText(error == ERROR_ACCESS_DENIED ? FootageProblem::AccessDenied
                                                              : FootageProblem::ReadError);
}

std::string CommandLineRefusal(const std::string& piece, const FolderTest& isFolder)
{
    // This is the same test as FilterCommandLinePaths, so a piece is either kept there or refused
    // here, never both.
    if (HasFootageExtension(piece) || isFolder(piece)) {
        return {};
    }
    // Through the file-system calls, which also reach footage on a recorder ("||host\...").
    if (::GetFileAttributes(piece.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The last error is read straight after the failed call, before another call can replace
        // it.
        return MissingPathReason(piece, GetLastError());
    }
    const FootageProblem problem = DiagnoseFootageFile(piece.c_str());
    // The file exists and its content passes DiagnoseFootageFile, so only its name kept it from
    // opening.
    return problem == FootageProblem::None ? std::string(kCommandLineNamesReason)
                                           : std::string(GetFootageProblemText(problem));
}

std::vector<std::string> FilterDroppedPaths(const std::vector<std::string>& paths, const FolderTest& isFolder)
{
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        // Empty paths are dropped before isFolder is ever asked about them.
        if (path.empty() || path.size() > MAX_PATH) {
            continue;
        }
        if (HasDropFootageExtension(path) || isFolder(path)) {
            kept.push_back(path);
        }
    }
    return kept;
}

std::vector<std::string> ScanFolderFootage(const std::string& folder)
{
    std::string base = folder;
    // When the folder is empty, no separator is added and the pattern stays relative.
    if (!base.empty() && base.back() != '\\' && base.back() != '/') {
        base += '/';
    }
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((base + "*.m??").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // When the first search fails there is no handle, so FindClose is not needed.
        return {};
    }
    do {
        const std::string name = found.cFileName;
        if (HasFootageExtension(name)) {
            names.push_back(name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // std::sort compares bytes, so the order is case-sensitive: "B.mjp" sorts before "a.mjp".
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        paths.push_back(base + name);
    }
    return paths;
}

std::string CfgSideFilePath(const std::string& footagePath)
{
    // The whole path is lower-cased, not just the extension: "Clip.MJP" gives "clip.cfg".
    std::string lower = Lower(footagePath);
    const size_t at = lower.find(".mjp");
    if (at == std::string::npos) {
        return {};
    }
    lower.replace(at, 4, ".cfg");
    return lower;
}

CfgColumn ParseCfgLine(const std::string& line)
{
    const std::string lower = Lower(line);
    CfgColumn column;
    // A line counts as visible if "true" appears anywhere in it, in any case.
    column.visible = lower.find("true") != std::string::npos;
    size_t cut = lower.rfind(' ');
    if (cut == std::string::npos) {
        cut = lower.rfind('\t');
    }
    // "name true 12" gives "12", so the width is 12; a line with no space or tab is parsed whole,
    // so "true" alone gives width 0.
    const std::string number = cut == std::string::npos ? lower : lower.substr(cut + 1);
    // A decimal integer; a number too long for a long saturates rather than overflowing.
    column.widthChars = std::strtol(number.c_str(), nullptr, 10);
    return column;
}

std::vector<CfgColumn> ReadCfgFile(const std::string& path)
{
    std::vector<CfgColumn> columns;
    if (path.empty()) {
        return columns;
    }
    // Opened through the platform's file calls, which match names without regard to case (the
    // side-file path is lower-cased). A side file is a few lines: more than 64 KiB is not one.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return columns;
    }
    std::string text(65536, '\0');
    DWORD read = 0;
    // A single ReadFile fills at most 65536 bytes, and read tells how many arrived.
    const BOOL ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok) {
        return columns;
    }
    text.resize(read);
    size_t start = 0;
    // A final newline adds no empty column, since the loop stops once start reaches the end, but
    // an empty line in the middle gives a column of width 0. For example, "a 5\r\nb 7\n" gives two
    // columns.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        columns.push_back(ParseCfgLine(line));
        start = end + 1;
    }
    return columns;
}

DWORD CfgColumnWidthPixels(long widthChars, DWORD fontSize)
{
    if (widthChars <= 0 || fontSize == 0) {
        return 0;
    }
    // Characters beyond the limit exceed it at any font size; below it the product cannot wrap.
    if (static_cast<unsigned long long>(widthChars) >= kMaxCfgColumnWidth) {
        return kMaxCfgColumnWidth;
    }
    const unsigned long long product = static_cast<unsigned long long>(widthChars) * fontSize;
    return static_cast<DWORD>(std::min<unsigned long long>(product, kMaxCfgColumnWidth));
}

std::string SideFileOfCopy(const std::string& path)
{
    // The extension is neither checked nor lower-cased: "a.MP2" gives "a.cfg", and "ab" gives an
    // empty string.
    if (path.size() < 3) {
        return {};
    }
    return path.substr(0, path.size() - 3) + "cfg";
}
