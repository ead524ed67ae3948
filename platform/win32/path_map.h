// Windows paths on a POSIX file system.
//
// The program builds and stores Windows paths; these helpers turn them into native ones:
// - both '\' and '/' separate components;
// - an absolute POSIX path ("/media/disc/...") is used as it is;
// - a drive path ("X:\...") lives under the prefix folder: C: is "<prefix>/drive_c/";
// - a relative path is relative to the current directory;
// - "." and ".." are folded away without touching the disk (as Windows does), never above the
//   root of the path;
// - every existing component is matched against the directory's real entries, first exactly and
//   then ignoring case when exactly one entry matches that way (footage on discs often has
//   upper-case names and index paths are upper-cased). A component that does not exist keeps the
//   case it was given, so the name of a file about to be created is kept as written.
// UNC paths ("\\server\share") and recorder paths ("||...") are not local files and fail with
// ERROR_BAD_NETPATH; a name with characters Windows forbids fails with ERROR_INVALID_NAME.
#pragma once

#include "platform/win32/win_types.h"

#include <string>
#include <string_view>

namespace platform::win32 {

enum MapPathFlags : unsigned {
    kMapPathDefault = 0,
    // The last component is a search pattern: '*' and '?' are allowed there and it is kept
    // verbatim (not resolved against the directory).
    kMapPathPattern = 1,
    // Fold "." and ".." and separators only; do not look at the disk (no case matching).
    kMapPathLexical = 2,
};

// Maps a Windows or POSIX path to the native path to hand to the system calls. Returns false and
// sets the last error (ERROR_INVALID_PARAMETER, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
// ERROR_BAD_NETPATH) when the path cannot be mapped; the last error is untouched on success.
bool MapPath(const char* windowsPath, std::string& nativePath, unsigned flags = kMapPathDefault);

// The native path of a Windows or POSIX path, or an empty string (with the last error set as
// MapPath does) when it cannot be mapped.
std::string ToNativePath(const char* windowsPath);

// The way a native path is shown to the program: a path below a drive folder of the prefix comes
// back as "X:\..." with backslashes, any other path as the native absolute path.
std::string ToWindowsPath(const std::string& nativePath);

// The prefix folder ($REELO_PREFIX, else $XDG_DATA_HOME/reelo-player, else
// ~/.local/share/reelo-player), without a trailing separator. Read on every call so that tests
// may point it elsewhere.
std::string PrefixFolder();

// The folder standing for a drive letter ("<prefix>/drive_c" for 'C' or 'c').
std::string DriveFolder(char driveLetter);

// Creates a directory and its missing parents (mode 0777 less the umask). True when it exists.
bool EnsureDirectory(const std::string& nativePath);

// ASCII comparison ignoring case, as file names are compared.
bool EqualsNoCase(std::string_view a, std::string_view b);

// True when the name matches a Windows wildcard pattern ('*' any run, '?' one character),
// ignoring case. "*.*" and "*" match every name, including names without a dot.
bool MatchesPattern(std::string_view name, std::string_view pattern);

} // namespace platform::win32
