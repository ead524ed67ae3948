/*
 * Maps Windows-style paths onto the native file system and back. MapPath splits a path into a root
 * and components. The root is a drive letter's folder under the prefix folder, '/', or the current
 * directory. It folds "." and "..", rejects names Windows forbids and, unless only a lexical
 * result is asked for, matches components ignoring case when the exact path is absent.
 * PrefixFolder picks the folder drives live in from environment variables, and ToWindowsPath
 * reverses the drive mapping by string prefix. MatchesPattern gives case-insensitive wildcard
 * matching for searches.
 */
#include "platform/win32/path_map.h"

#include "platform/win32/last_error.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::win32 {
namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters Windows never allows in a file name. ':' is checked separately (it is part of a
// drive path).
bool IsForbiddenNameChar(char c, bool allowWildcards)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Control characters 0 to 31 are never valid in a name.
    if (u < 32) {
        return true;
    }
    switch (c) {
    case '<':
    case '>':
    case '"':
    case '|':
        return true;
    // Wildcards pass only when the caller marks this component as a search pattern.
    case '*':
    case '?':
        return !allowWildcards;
    default:
        return false;
    }
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles (4096, 8192,
    // ...) until it fits. Any other error gives an empty string, which MapPath reports as
    // ERROR_PATH_NOT_FOUND.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat, so a dangling symbolic link still counts as present and is not replaced by a
    // case-insensitive match.
    return lstat(path.c_str(), &st) == 0;
}

// The real name of `name` in `directory`: the name itself when it exists, else the one entry
// equal to it ignoring case. Empty when there is none (or more than one).
std::string ResolveComponent(const std::string& directory, const std::string& name)
{
    // Avoids a double slash when the directory is the root.
    std::string joined = directory == "/" ? "/" + name : directory + "/" + name;
    if (Exists(joined)) {
        return name;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), &closedir);
    if (!dir) {
        return std::string();
    }
    std::string found;
    int matches = 0;
    while (dirent* entry = readdir(dir.get())) {
        if (EqualsNoCase(entry->d_name, name)) {
            found = entry->d_name;
            // A name reaches this loop only when it is not present exactly. Two entries differing
            // only in case, such as "FILE" and "file" for "File", make it ambiguous, so neither is
            // chosen.
            if (++matches > 1) {
                return std::string();
            }
        }
    }
    return found;
}

// Joins the first `count` components onto the root with single slashes: root "/" gives "/a/b", not
// "//a/b".
std::string Join(const std::string& root, const std::vector<std::string>& components, size_t count)
{
    std::string result = root;
    for (size_t i = 0; i < count; ++i) {
        if (result.empty() || result.back() != '/') {
            result += '/';
        }
        result += components[i];
    }
    return result;
}

} // namespace

// Folds only ASCII A to Z; every other byte, UTF-8 included, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

// After a mismatch that follows a '*', the star takes one more character of the name and matching
// resumes just past the star. For "abbc" against "a*c", the star takes "b", then "bb", before 'c'
// matches.
bool GlobNoCase(std::string_view name, std::string_view pattern)
{
    // Iterative matcher with one back-track point for the last '*'.
    size_t n = 0;
    size_t p = 0;
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "ab" matches "ab*".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    // Both patterns match every name, including names without a dot.
    if (pattern == "*" || pattern == "*.*") {
        return true;
    }
    if (GlobNoCase(name, pattern)) {
        return true;
    }
    // "name.*" also matches "name" without an extension, and "name." means exactly "name".
    if (name.find('.') == std::string_view::npos) {
        // For name "readme" and pattern "readme.*", the glob fails on the missing dot. The retry
        // with "readme" then matches.
        if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
            return GlobNoCase(name, pattern.substr(0, pattern.size() - 2));
        }
        if (!pattern.empty() && pattern.back() == '.') {
            return GlobNoCase(name, pattern.substr(0, pattern.size() - 1));
        }
    }
    return false;
}

std::string PrefixFolder()
{
    std::string folder;
    // A set, non-empty override wins. XDG_DATA_HOME counts only when absolute. Otherwise the
    // folder is under HOME's .local/share, or under "/.local/share" when HOME is unset.
    if (const char* prefix = getenv("REELO_PREFIX"); prefix != nullptr && prefix[0] != '\0') {
        folder = prefix;
    } else if (const char* data = getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        folder = std::string(data) + "/reelo-player";
    } else {
        const char* home = getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.local/share/reelo-player";
    }
    // Trailing slashes are stripped so that joined paths and ToWindowsPath's prefix test see one
    // form; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string DriveFolder(char driveLetter)
{
    // The letter is lower-cased, so "C:" and "c:" share one folder, "<prefix>/drive_c".
    return PrefixFolder() + "/drive_" + LowerAscii(driveLetter);
}

// Creates the folder after its parents, recursing on the part before the last slash. An existing
// non-directory fails. EEXIST from mkdir is accepted when the folder has appeared as a directory
// in the meantime.
bool EnsureDirectory(const std::string& nativePath)
{
    struct stat st;
    if (stat(nativePath.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    size_t slash = nativePath.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (!EnsureDirectory(nativePath.substr(0, slash))) {
            return false;
        }
    }
    if (mkdir(nativePath.c_str(), 0777) == 0) {
        return true;
    }
    return errno == EEXIST && stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MapPath(const char* windowsPath, std::string& nativePath, unsigned flags)
{
    if (windowsPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string_view path(windowsPath);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Recorder paths are served by the network layer; UNC paths name other machines.
    if (path.substr(0, 2) == "||" || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))) {
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }

    std::string root;
    std::string_view rest;
    bool drivePath = false;
    // The rest of a drive path may be relative ("C:foo"). It is then taken from the drive's root,
    // since no per-drive current directory is kept.
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        drivePath = true;
        root = DriveFolder(path[0]);
        rest = path.substr(2);
    } else if (IsSeparator(path[0])) {
        root = "/";
        rest = path.substr(1);
    } else {
        root = CurrentDirectory();
        if (root.empty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        // A relative path is taken from the process's current directory.
        rest = path;
    }

    // Split into components, folding "." and "..".
    std::vector<std::string> components;
    size_t pos = 0;
    // The loop runs while pos <= size, so a rest ending in a separator, or an empty rest, still
    // yields a last, empty component, which is skipped.
    while (pos <= rest.size()) {
        size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        std::string_view component = rest.substr(pos, end - pos);
        // Only the last component may hold wildcards under kMapPathPattern.
        bool last = end >= rest.size();
        if (!component.empty() && component != ".") {
            // ".." above the root is dropped: "C:\..\x" maps to the drive's "x".
            if (component == "..") {
                if (!components.empty()) {
                    components.pop_back();
                }
            } else {
                // With kMapPathPattern, "C:\a\*.txt" accepts '*' only in "*.txt"; the same
                // character in "a" gives ERROR_INVALID_NAME.
                bool allowWildcards = last && (flags & kMapPathPattern) != 0;
                for (char c : component) {
                    // ':' only names a drive; absolute POSIX paths may contain it in a name.
                    if (IsForbiddenNameChar(c, allowWildcards) || (c == ':' && (drivePath || root != "/"))) {
                        SetLastError(ERROR_INVALID_NAME);
                        return false;
                    }
                }
                components.emplace_back(component);
            }
        }
        pos = end + 1;
    }

    // A lexical mapping never looks at the file system, so drive folders are neither made nor
    // checked.
    if (drivePath && (flags & kMapPathLexical) == 0) {
        // C: is made on demand; any other drive exists only when its folder (or a link to a
        // mounted disc) has been put in the prefix.
        if (LowerAscii(path[0]) == 'c') {
            EnsureDirectory(root);
        } else {
            struct stat st;
            if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
        }
    }

    if ((flags & kMapPathLexical) != 0) {
        nativePath = Join(root, components, components.size());
        return true;
    }

    size_t resolvable = components.size();
    // The component count that may be matched on disk; a pattern's last component is left out.
    if ((flags & kMapPathPattern) != 0 && resolvable > 0) {
        --resolvable; // the pattern is matched by the search, not here
    }
    std::string result = Join(root, components, resolvable);
    // The exact path is tried first; only when it is absent is each component matched ignoring
    // case. Once one component cannot be found, the rest are appended as given, so the result
    // still names where the path would be.
    if (!Exists(result)) {
        result = root;
        bool missing = false;
        for (size_t i = 0; i < resolvable; ++i) {
            if (!missing) {
                std::string real = ResolveComponent(result, components[i]);
                if (real.empty()) {
                    missing = true;
                } else {
                    components[i] = real;
                }
            }
            if (result.back() != '/') {
                result += '/';
            }
            result += components[i];
        }
    }
    // The pattern component is appended unchanged.
    if (resolvable < components.size()) {
        if (result.back() != '/') {
            result += '/';
        }
        result += components.back();
    }
    nativePath = std::move(result);
    return true;
}

std::string ToNativePath(const char* windowsPath)
{
    std::string nativePath;
    if (!MapPath(windowsPath, nativePath)) {
        return std::string();
    }
    return nativePath;
}

std::string ToWindowsPath(const std::string& nativePath)
{
    // Only paths under "<prefix>/drive_<letter>" followed by nothing or '/' are converted;
    // "drive_cx" does not match. Any other path is returned unchanged.
    std::string prefix = PrefixFolder() + "/drive_";
    if (nativePath.size() > prefix.size() && nativePath.compare(0, prefix.size(), prefix) == 0 &&
        IsDriveLetter(nativePath[prefix.size()]) &&
        (nativePath.size() == prefix.size() + 1 || nativePath[prefix.size() + 1] == '/')) {
        std::string result;
        // Clearing bit 0x20 turns an ASCII lower-case letter into upper case: 'c' becomes 'C'.
        result += static_cast<char>(nativePath[prefix.size()] & ~0x20); // upper-case letter
        result += ':';
        std::string_view tail(nativePath);
        tail.remove_prefix(prefix.size() + 1);
        // The drive folder itself becomes "C:\".
        if (tail.empty()) {
            tail = "/";
        }
        for (char c : tail) {
            result += c == '/' ? '\\' : c;
        }
        return result;
    }
    return nativePath;
}

} // namespace platform::win32
