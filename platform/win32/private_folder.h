// Private folders: folders that one running process makes for itself under a folder shared with
// other users and other processes (the temporary folder), and files written into them.
//
// A private folder is made with a new unique name, "<prefix>" followed by six random characters
// (mkdtemp), with mode 0700, so that no other user can enter it and nothing planted under the
// shared folder beforehand can take its place. The process that made it holds it by an exclusive
// lock on the folder (flock on a descriptor kept open, close-on-exec) until it removes the folder.
// The kernel drops that lock when the process ends, however it ends: a folder of the prefix that
// no one holds was left by a process that ended without removing it, and may be removed; a held
// one belongs to a running process and is left alone. Two folders made in one process are held
// independently, as if by two processes.
//
// Removal never follows a symbolic link: entries are opened relative to their folder's open
// descriptor without following links, links are removed as links, and a folder is removed only
// while its name still refers to the folder that was locked and cleared.
//
// Paths are native POSIX paths. On failure the last error is set.
#pragma once

#include <cstddef>
#include <string>

namespace platform::win32 {

// Makes "<parent>/<prefix>XXXXXX", mode exactly 0700, and holds it for this process. True with the
// new folder's path in folder. The prefix must not hold a '/'.
bool CreatePrivateFolder(const std::string& parent, const std::string& prefix, std::string& folder);

// Removes a folder this process made with CreatePrivateFolder, with everything in it, and lets go
// of it. False, with nothing removed, for a folder this process does not hold
// (ERROR_FILE_NOT_FOUND); false (ERROR_DIR_NOT_EMPTY) when something in it could not be removed:
// the folder is then let go of too, so that a later sweep removes it.
bool RemovePrivateFolder(const std::string& folder);

// Whether this process holds the folder (made by CreatePrivateFolder and not removed).
bool IsPrivateFolderHeld(const std::string& folder);

// Removes every "<parent>/<prefix>XXXXXX" (six letters or digits) that is a real folder of the
// effective user held by no process. Links, files, folders of other users and held folders are
// left alone, and so is every folder on a file system without locks (where a running holder cannot
// be told from a gone one). Returns the number of folders removed.
int RemoveAbandonedPrivateFolders(const std::string& parent, const std::string& prefix);

// True when the path is a real folder (not a symbolic link) of the effective user that no one else
// may enter or change (no group or other permission bits).
bool IsPrivateFolder(const std::string& folder);

// True when the path is a regular file (not a symbolic link) of the effective user that holds
// exactly the size bytes at data.
bool FileHoldsBytes(const std::string& path, const void* data, size_t size);

} // namespace platform::win32
