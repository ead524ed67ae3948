#include "platform/win32/private_folder.h"

#include "platform/win32/last_error.h"
#include "platform/win32/tree_delete.h"
#include "platform/win32/win_types.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::win32 {
namespace {

constexpr size_t kUniqueSuffixLength = 6; // the XXXXXX of mkdtemp
constexpr int kCreateAttempts = 16;

// A folder this process holds: its path and the descriptor that carries the lock.
struct HeldFolder {
    std::string path;
    int descriptor;
};

struct HeldFolders {
    std::mutex mutex;
    std::vector<HeldFolder> folders;
};

HeldFolders& Held()
{
    // Never destroyed: the locks must last until the process ends, past static destruction.
    static HeldFolders* held = new HeldFolders;
    return *held;
}

// The parent without trailing separators ("/" stays "/").
std::string TrimmedParent(const std::string& parent)
{
    std::string trimmed = parent;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

std::string JoinPath(const std::string& parent, const std::string& name)
{
    return parent == "/" ? "/" + name : parent + "/" + name;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name is prefix followed by exactly six letters or digits.
bool MatchesPattern(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kUniqueSuffixLength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// The names in the folder open on the descriptor (which stays open), without "." and "..".
std::vector<std::string> ListNames(int folderDescriptor)
{
    std::vector<std::string> names;
    const int own = dup(folderDescriptor);
    if (own < 0) {
        return names;
    }
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
        close(own);
        return names;
    }
    // The duplicate shares its position with the caller's descriptor: read from the start.
    rewinddir(dir);
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// Removes everything in the folder open on the descriptor (which stays open). True when the folder
// is empty afterwards.
bool ClearFolder(int folderDescriptor)
{
    ClearFolderNoFollow(folderDescriptor, TreeDeleteOptions{});
    return ListNames(folderDescriptor).empty();
}

// Clears the locked folder open on the descriptor and removes it from its parent, but only while the
// name in the parent still refers to that folder. True when it is gone.
bool RemoveLockedFolder(int folderDescriptor, const std::string& parent, const std::string& name)
{
    const int parentDescriptor = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    ClearFolder(folderDescriptor);
    struct stat locked;
    struct stat named;
    bool removed = false;
    if (fstat(folderDescriptor, &locked) == 0 &&
        fstatat(parentDescriptor, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(locked, named)) {
        removed = unlinkat(parentDescriptor, name.c_str(), AT_REMOVEDIR) == 0;
        if (!removed) {
            SetLastError(errno == ENOTEMPTY || errno == EEXIST ? static_cast<DWORD>(ERROR_DIR_NOT_EMPTY)
                                                               : Win32ErrorFromErrno(errno));
        }
    } else {
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    close(parentDescriptor);
    return removed;
}

// Splits a path made by CreatePrivateFolder into its parent and its name.
void SplitPath(const std::string& path, std::string& parent, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        parent = ".";
        name = path;
        return;
    }
    parent = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

} // namespace

bool CreatePrivateFolder(const std::string& parent, const std::string& prefix, std::string& folder)
{
    folder.clear();
    if (parent.empty() || prefix.find('/') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string base = TrimmedParent(parent);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string path = JoinPath(base, prefix + std::string(kUniqueSuffixLength, 'X'));
        if (mkdtemp(path.data()) == nullptr) {
            SetLastErrorFromErrno();
            return false;
        }
        // Between mkdtemp and the lock, another process sweeping abandoned folders may take the new
        // folder for one and remove it; then this one is given up and another name tried.
        const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(descriptor); // being removed by a sweep
            continue;
        }
        // Any other lock failure means a file system without locks: the folder is used unheld, and
        // sweeps there never remove anything.
        struct stat byDescriptor;
        struct stat byName;
        if (fstat(descriptor, &byDescriptor) != 0 || lstat(path.c_str(), &byName) != 0 ||
            !SameFile(byDescriptor, byName) || byDescriptor.st_nlink == 0 || !S_ISDIR(byDescriptor.st_mode) ||
            byDescriptor.st_uid != geteuid()) {
            close(descriptor); // removed by a sweep, and the name perhaps taken again
            continue;
        }
        // mkdtemp's mode is narrowed by the umask; the folder must be usable by its owner.
        if (fchmod(descriptor, 0700) != 0) {
            SetLastErrorFromErrno();
            rmdir(path.c_str());
            close(descriptor);
            return false;
        }
        HeldFolders& held = Held();
        std::lock_guard<std::mutex> guard(held.mutex);
        held.folders.push_back({path, descriptor});
        folder = path;
        return true;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
}

bool RemovePrivateFolder(const std::string& folder)
{
    int descriptor = -1;
    {
        HeldFolders& held = Held();
        std::lock_guard<std::mutex> guard(held.mutex);
        auto it = std::find_if(held.folders.begin(), held.folders.end(),
                               [&folder](const HeldFolder& f) { return f.path == folder; });
        if (it == held.folders.end()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        descriptor = it->descriptor;
        held.folders.erase(it);
    }
    std::string parent;
    std::string name;
    SplitPath(folder, parent, name);
    // Removed while still locked, so that no sweep works on it at the same time.
    const bool removed = RemoveLockedFolder(descriptor, parent, name);
    const DWORD error = GetLastError();
    close(descriptor);
    SetLastError(error);
    return removed;
}

bool IsPrivateFolderHeld(const std::string& folder)
{
    HeldFolders& held = Held();
    std::lock_guard<std::mutex> guard(held.mutex);
    return std::any_of(held.folders.begin(), held.folders.end(),
                       [&folder](const HeldFolder& f) { return f.path == folder; });
}

int RemoveAbandonedPrivateFolders(const std::string& parent, const std::string& prefix)
{
    if (parent.empty() || prefix.empty() || prefix.find('/') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string base = TrimmedParent(parent);
    const int parentDescriptor = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    int removedCount = 0;
    for (const std::string& name : ListNames(parentDescriptor)) {
        if (!MatchesPattern(name, prefix) || IsPrivateFolderHeld(JoinPath(base, name))) {
            continue;
        }
        struct stat named;
        if (fstatat(parentDescriptor, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(named.st_mode) || named.st_uid != geteuid()) {
            continue; // a link, a file or another user's
        }
        const int descriptor =
            openat(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        struct stat locked;
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 && fstat(descriptor, &locked) == 0 &&
            SameFile(locked, named) && locked.st_nlink != 0 && locked.st_uid == geteuid() &&
            RemoveLockedFolder(descriptor, base, name)) {
            ++removedCount;
        }
        close(descriptor); // lets go of the lock
    }
    close(parentDescriptor);
    return removedCount;
}

bool IsPrivateFolder(const std::string& folder)
{
    struct stat st;
    if (folder.empty() || lstat(folder.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool FileHoldsBytes(const std::string& path, const void* data, size_t size)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat st;
    bool same = fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                static_cast<unsigned long long>(st.st_size) == size;
    const unsigned char* expected = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> buffer(same ? std::min<size_t>(size, 1u << 20) : 0);
    size_t offset = 0;
    while (same && offset < size) {
        const ssize_t count = read(descriptor, buffer.data(), std::min(buffer.size(), size - offset));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || std::memcmp(buffer.data(), expected + offset, static_cast<size_t>(count)) != 0) {
            same = false;
            break;
        }
        offset += static_cast<size_t>(count);
    }
    close(descriptor);
    return same;
}

} // namespace platform::win32
