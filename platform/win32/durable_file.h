// Files that reach the disk before they take their names, and the replacing of a file the user
// chose to overwrite.
//
// A file written under a temporary name and renamed over an earlier one is safe only when its
// bytes are on the disk before the rename, and the rename itself is on the disk once the folder
// holding it is flushed: otherwise a power cut or a pulled stick soon after can leave the name with
// a truncated or empty file and the earlier file gone. The replaced file is the user's: the new one
// takes its permissions (and its owner and group where the process may set them), a symbolic link
// stays a link and the file it names is what is replaced, and a file the process may not write is
// not replaced. Only a regular file is ever replaced: a folder, a device, a pipe or a socket of the
// name stays as it is (renaming over a device node would take it away from every other user of it).
#pragma once

#include "platform/win32/win_types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform::win32 {

// Flushes a descriptor's file to the disk (fsync). False with the last error set when it failed:
// bytes written before may not be on the disk (a full or removed disk reports here).
bool SyncDescriptorToDisk(int fd, const std::string& nativePath);

// Flushes the folder that holds nativePath, so that a rename or creation in it is on the disk.
// File systems that cannot flush a folder count as flushed. False with the last error set.
bool SyncFolderOfToDisk(const std::string& nativePath);

// The steps that put a file on the disk, as they happen (for tests of their order).
struct DiskStep {
    enum Kind { FileFlushed, Renamed, FolderFlushed };
    Kind kind;
    std::string path;  // the file flushed, the new name of a renamed file, the folder flushed
    std::string from;  // Renamed: the name the file had
    uint64_t size = 0; // FileFlushed: the file's size when it was flushed
};
// Called for every step done by this layer (any thread); an empty function stops the reports.
void SetDiskStepObserverForTests(std::function<void(const DiskStep&)> observer);
// Reports a step to the observer, when there is one.
void NoteDiskStep(const DiskStep& step);

// Makes every step of that kind on that path (the new name of a rename, the folder of a folder
// flush) fail with an input/output error, as a failing disk would, until an empty path clears it
// (for tests of what an export leaves then). A rename made to fail is not attempted. The steps check a flag
// before anything else, so they meet no lock while no failure is set.
void FailDiskStepsForTests(DiskStep::Kind kind, const std::string& path);

} // namespace platform::win32

// The file a write to lpPath lands on, as a path for the file calls: lpPath itself, or, when it is
// a symbolic link, the file the link names (followed through further links), which need not exist
// yet (nor need the folder of a path that is no link). FALSE with ERROR_PATH_NOT_FOUND when a link
// names a file in a folder that does not exist,
// ERROR_CANT_RESOLVE_FILENAME for a chain of links that does not end.
BOOL ResolveWriteTarget(LPCSTR lpPath, std::string& target);

// Whether the process may write the file at lpPath, asked of the system (as an open for writing
// would be refused), not read from the permission bits. TRUE when there is no file there; FALSE
// with ERROR_ACCESS_DENIED for a file the process may not write.
BOOL MayWriteFile(LPCSTR lpPath);

// Whether a file at lpPath is one an export may replace: TRUE when there is none or it is a regular
// file (a symbolic link is not followed: pass the path ResolveWriteTarget gives). FALSE with
// ERROR_ACCESS_DENIED for a folder, ERROR_BAD_FILE_TYPE for a device, a pipe or a socket.
BOOL MayReplaceFile(LPCSTR lpPath);

// Gives the closed file lpReplacement the name lpTarget, replacing a regular file of that name (a
// name that MayReplaceFile refuses is left as it is), and then flushes the folder to the disk. The
// replacement first takes the replaced file's permissions and, where the process may set them, its
// owner and group (the group alone when only that may be set). FALSE with the last error when the
// file did not take the name. When it did, a failed flush of the folder is reported through
// lpFolderFlushed (FALSE, with the last error set): the file has its new name and replaced the
// earlier one, but the rename may not be on the disk. Without lpFolderFlushed such a flush makes
// the result FALSE.
BOOL ReplaceFileDurably(LPCSTR lpReplacement, LPCSTR lpTarget, BOOL* lpFolderFlushed = nullptr);

// Gives the closed file lpExisting the name lpNewName, which no file may have (none is replaced:
// FALSE with ERROR_FILE_EXISTS when one has it), and then flushes the folder to the disk. The
// result and lpFolderFlushed as ReplaceFileDurably's.
BOOL NameFileDurably(LPCSTR lpExisting, LPCSTR lpNewName, BOOL* lpFolderFlushed = nullptr);

// Flushes the folder holding lpPath to the disk (after a file was named into it).
BOOL FlushFolderOf(LPCSTR lpPath);
