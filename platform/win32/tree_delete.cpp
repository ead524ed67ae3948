#include "platform/win32/tree_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform::win32 {
namespace {

// The names of a folder's entries, read at once so that deleting does not disturb the listing.
std::vector<std::string> ListEntries(DIR* dir)
{
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// Empties the folder open as folderDescriptor (taken over and closed).
void ClearFolder(int folderDescriptor, const TreeDeleteOptions& options)
{
    DIR* dir = fdopendir(folderDescriptor);
    if (dir == nullptr) {
        close(folderDescriptor);
        return;
    }
    // A duplicated descriptor shares its position with the caller's: read from the start.
    rewinddir(dir);
    const int dirDescriptor = dirfd(dir);
    for (const std::string& name : ListEntries(dir)) {
        if (options.cancelled && options.cancelled()) {
            break;
        }
        if (options.skip && options.skip(name.c_str())) {
            continue;
        }
        struct stat st;
        if (fstatat(dirDescriptor, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        if (S_ISDIR(st.st_mode)) {
            if (!options.recursive) {
                continue;
            }
            const int sub =
                openat(dirDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                continue; // replaced by a link or a file meanwhile, or not readable
            }
            ClearFolder(sub, options);
            if (options.removeFolders) {
                unlinkat(dirDescriptor, name.c_str(), AT_REMOVEDIR);
            }
        } else {
            // Files, read-only ones included, and links of any kind are removed by name.
            if (unlinkat(dirDescriptor, name.c_str(), 0) == 0 && options.fileRemoved) {
                options.fileRemoved(S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0);
            }
        }
    }
    closedir(dir);
}

} // namespace

void ClearFolderNoFollow(int folderDescriptor, const TreeDeleteOptions& options)
{
    const int own = dup(folderDescriptor);
    if (own >= 0) {
        ClearFolder(own, options);
    }
}

bool DeleteTreeNoFollow(const std::string& nativePath, const TreeDeleteOptions& options)
{
    // The folder itself must be a real folder: a link in its place is neither followed nor removed.
    const int descriptor = open(nativePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    ClearFolder(descriptor, options);
    if (options.removeFolders) {
        // rmdir refuses a link, so a name swapped for one meanwhile is left alone.
        rmdir(nativePath.c_str());
    }
    return true;
}

} // namespace platform::win32
