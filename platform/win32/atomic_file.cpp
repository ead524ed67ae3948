/*
 * Replaces a file so that a reader sees either the old contents or the new. The new bytes go to a
 * private temporary file beside the target, which is flushed, renamed over the target, and then
 * the folder is flushed. WriteUserDataFile applies this to the program's data folder. It first
 * makes sure that folder is a real directory owned by the effective user and removes group and
 * other access from it. MakeFolderPrivate opens the folder without following links and compares
 * device and inode with the earlier lstat, so the mode change lands only on the folder that was
 * checked.
 */
#include "platform/win32/atomic_file.h"

#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::win32 {
namespace {

// write may store fewer bytes than asked, so this loops until all are written and retries on
// EINTR. A size of 0 returns true without calling write.
bool WriteAll(int fd, const BYTE* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// For example, "/a/b" gives "/a", "/a" gives "/", and "name" gives ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Sets mode 0700 on the folder that lstat described as known, through a descriptor opened
// without following a link, so that a folder put in its place meanwhile is left alone.
DWORD MakeFolderPrivate(const std::string& folder, const struct stat& known)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Win32ErrorFromErrno(errno);
    }
    struct stat opened;
    DWORD result = ERROR_SUCCESS;
    if (fstat(fd, &opened) != 0) {
        result = Win32ErrorFromErrno(errno);
    } else if (opened.st_dev != known.st_dev || opened.st_ino != known.st_ino) {
        result = ERROR_ACCESS_DENIED;
    } else if (fchmod(fd, 0700) != 0) {
        result = Win32ErrorFromErrno(errno);
    }
    close(fd);
    return result;
}

} // namespace

// Both the mkostemp template and callers looking for leftovers build on this same prefix.
std::string AtomicReplaceTemporaryPrefix(const std::string& fileName)
{
    return fileName + ".tmp.";
}

DWORD ReplaceFileAtomically(const std::string& nativePath, const void* data, size_t size, int* keptDescriptor)
{
    if (keptDescriptor != nullptr) {
        *keptDescriptor = -1;
    }
    // A null data pointer is accepted only with a size of 0, which replaces the file with an empty
    // one.
    if (nativePath.empty() || (data == nullptr && size > 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    // mkostemp rewrites the six X's in place, so temporary then holds the real name that rename
    // and unlink use.
    std::string temporary = AtomicReplaceTemporaryPrefix(nativePath) + "XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0) {
        return Win32ErrorFromErrno(errno);
    }
    // The flush comes before the rename, so nativePath never names data that is not yet on disk.
    // errno is saved before close and unlink, which can change it.
    if (!WriteAll(fd, static_cast<const BYTE*>(data), size) || fsync(fd) != 0 ||
        rename(temporary.c_str(), nativePath.c_str()) != 0) {
        const int err = errno;
        close(fd);
        unlink(temporary.c_str());
        return Win32ErrorFromErrno(err);
    }
    // The rename itself reaches the disk only with the folder.
    const int folder = open(FolderOf(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed does not fail the call, because the rename has
    // already happened.
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    if (keptDescriptor != nullptr) {
        *keptDescriptor = fd;
    } else {
        close(fd);
    }
    return ERROR_SUCCESS;
}

DWORD WriteUserDataFile(const std::string& fileName, const void* data, size_t size, std::string* writtenPath)
{
    // Only a plain name inside the folder is accepted: nothing with a '/', and not "." or "..".
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos) {
        return ERROR_INVALID_NAME;
    }
    const std::string folder = PrefixFolder();
    // The folder must be an absolute path.
    if (folder.empty() || folder[0] != '/') {
        return ERROR_PATH_NOT_FOUND;
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        // Only a missing folder is created, with its parent made first. EEXIST from mkdir is
        // accepted, and lstat runs again so that st describes what is actually there.
        if (errno != ENOENT || !EnsureDirectory(FolderOf(folder))) {
            return Win32ErrorFromErrno(errno);
        }
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return Win32ErrorFromErrno(errno);
        }
        if (lstat(folder.c_str(), &st) != 0) {
            return Win32ErrorFromErrno(errno);
        }
    }
    // Nothing is written through a link or into a folder somebody else controls.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return ERROR_ACCESS_DENIED;
    }
    // The folder is the user's alone, also when something else made it open to others before.
    if ((st.st_mode & 077) != 0) {
        const DWORD closed = MakeFolderPrivate(folder, st);
        if (closed != ERROR_SUCCESS) {
            return closed;
        }
    }
    const std::string path = folder + "/" + fileName;
    // No descriptor is asked for here, so ReplaceFileAtomically closes the file itself.
    const DWORD result = ReplaceFileAtomically(path, data, size);
    if (result == ERROR_SUCCESS && writtenPath != nullptr) {
        *writtenPath = path;
    }
    return result;
}

} // namespace platform::win32
