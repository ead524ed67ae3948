// Deleting a folder tree without ever following a symbolic link.
#pragma once

#include "platform/win32/win_types.h"

#include <functional>
#include <string>

namespace platform::win32 {

struct TreeDeleteOptions {
    // Descend into sub-folders; without it sub-folders are left as they are.
    bool recursive = true;
    // Remove the emptied sub-folders and the top folder itself.
    bool removeFolders = true;
    // Asked before each entry; true stops the walk where it is.
    std::function<bool()> cancelled;
    // Asked with each entry's name; true leaves the entry, and all under it, alone.
    std::function<bool(const char* name)> skip;
    // Told after each removed file or link, with the file's size (0 for a link or special file).
    std::function<void(ULONGLONG size)> fileRemoved;
};

// Removes what lies in the folder at nativePath (a POSIX path). Symbolic links are removed as links,
// their targets never touched; a top folder that is itself a link is left alone, and a name swapped
// for a link during the walk is not followed. Entries that cannot be removed are passed over.
// Returns false when the top folder could not be opened as a real folder.
bool DeleteTreeNoFollow(const std::string& nativePath, const TreeDeleteOptions& options);

// The same for the folder open on folderDescriptor, which stays open; the folder itself is kept.
void ClearFolderNoFollow(int folderDescriptor, const TreeDeleteOptions& options);

} // namespace platform::win32
