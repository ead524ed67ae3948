#include "platform/win32/durable_file.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::win32 {

namespace {

std::mutex g_diskStepLock;
// Never destroyed: a file may be flushed by a worker thread while the process ends.
std::function<void(const DiskStep&)>& g_diskStepObserver =
    *new std::function<void(const DiskStep&)>; // guarded by g_diskStepLock

// The failure set by FailDiskStepsForTests. The flag is read first, so that no step meets the lock
// while no failure is set.
std::atomic<bool> g_failStepsSet{false};
std::mutex g_failStepsLock;
DiskStep::Kind g_failStepsKind = DiskStep::Renamed; // guarded by g_failStepsLock
std::string& g_failStepsPath = *new std::string;    // guarded by g_failStepsLock; never destroyed

bool StepFailsForTests(DiskStep::Kind kind, const std::string& path)
{
    if (!g_failStepsSet.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_failStepsLock);
    return g_failStepsKind == kind && g_failStepsPath == path;
}

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMaxDurableLinksFollowed = 40;

std::string DurableFolderOf(const std::string& nativePath)
{
    const size_t slash = nativePath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : nativePath.substr(0, slash);
}

bool DurableIsFolder(const std::string& nativePath)
{
    struct stat st;
    return stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path in its folder's real path: a link's text may climb out of folders ("..") that are
// links themselves, which only the system resolves right.
std::string InRealFolder(const std::string& nativePath)
{
    char* real = realpath(DurableFolderOf(nativePath).c_str(), nullptr);
    if (real == nullptr) {
        return nativePath;
    }
    std::string folder(real);
    std::free(real);
    const size_t slash = nativePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The file a write to nativePath reaches: symbolic links are followed (a relative link from the
// folder that holds it) until a name that is no link, existing or not.
DWORD ResolveLinkedNative(const std::string& nativePath, std::string& target)
{
    std::string current = nativePath;
    for (int followed = 0;; ++followed) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return Win32ErrorFromErrno(errno);
            }
            // A new file: as the caller named it (the file calls make or refuse its folder); a
            // link that names no file: written where it points, in a folder that must exist.
            if (followed > 0 && !DurableIsFolder(DurableFolderOf(current))) {
                return ERROR_PATH_NOT_FOUND;
            }
            target = followed > 0 ? InRealFolder(current) : current;
            return ERROR_SUCCESS;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = followed > 0 ? InRealFolder(current) : current;
            return ERROR_SUCCESS;
        }
        if (followed == kMaxDurableLinksFollowed) {
            return ERROR_CANT_RESOLVE_FILENAME;
        }
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return Win32ErrorFromErrno(errno);
        }
        if (static_cast<size_t>(length) >= buffer.size()) {
            return ERROR_CANT_RESOLVE_FILENAME; // the link changed while it was read
        }
        std::string named(buffer.data(), static_cast<size_t>(length));
        if (named.empty()) {
            return ERROR_PATH_NOT_FOUND;
        }
        current = named[0] == '/' ? named : DurableFolderOf(current) + "/" + named;
    }
}

// The status of the file at path (of a link itself unless followLinks), with its native path.
// exists is false, and the result true, when there is no such file; false with the last error set
// when the path cannot be mapped or the status cannot be read.
bool StatExportTarget(LPCSTR path, bool followLinks, std::string& native, struct stat& st, bool& exists)
{
    exists = false;
    if (!MapPath(path, native)) {
        return false;
    }
    if ((followLinks ? stat(native.c_str(), &st) : lstat(native.c_str(), &st)) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        SetLastErrorFromErrno();
        return false;
    }
    exists = true;
    return true;
}

} // namespace

bool SyncDescriptorToDisk(int fd, const std::string& nativePath)
{
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0;
    if (fsync(fd) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    NoteDiskStep({DiskStep::FileFlushed, nativePath, {}, sized ? static_cast<uint64_t>(st.st_size) : 0});
    return true;
}

bool SyncFolderOfToDisk(const std::string& nativePath)
{
    const std::string folder = DurableFolderOf(nativePath);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    int result = fsync(fd);
    int err = errno;
    if (result == 0 && StepFailsForTests(DiskStep::FolderFlushed, folder)) {
        result = -1;
        err = EIO;
    }
    close(fd);
    // EINVAL: a file system that has nothing to flush for a folder.
    if (result != 0 && err != EINVAL) {
        SetLastError(Win32ErrorFromErrno(err));
        return false;
    }
    NoteDiskStep({DiskStep::FolderFlushed, folder, {}, 0});
    return true;
}

void SetDiskStepObserverForTests(std::function<void(const DiskStep&)> observer)
{
    std::lock_guard<std::mutex> guard(g_diskStepLock);
    g_diskStepObserver = std::move(observer);
}

void FailDiskStepsForTests(DiskStep::Kind kind, const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_failStepsLock);
    g_failStepsKind = kind;
    g_failStepsPath = path;
    g_failStepsSet.store(!path.empty(), std::memory_order_release);
}

void NoteDiskStep(const DiskStep& step)
{
    std::function<void(const DiskStep&)> observer;
    {
        std::lock_guard<std::mutex> guard(g_diskStepLock);
        observer = g_diskStepObserver;
    }
    if (observer) {
        observer(step);
    }
}

} // namespace platform::win32

using namespace platform::win32;

BOOL ResolveWriteTarget(LPCSTR lpPath, std::string& target)
{
    std::string native;
    if (!MapPath(lpPath, native)) {
        return FALSE;
    }
    std::string resolved;
    const DWORD error = ResolveLinkedNative(native, resolved);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // A path that is no link stays as the caller wrote it.
    target = resolved == native ? std::string(lpPath) : ToWindowsPath(resolved);
    return TRUE;
}

BOOL MayWriteFile(LPCSTR lpPath)
{
    std::string native;
    struct stat st;
    bool exists = false;
    if (!StatExportTarget(lpPath, true, native, st, exists)) {
        return FALSE;
    }
    if (!exists) {
        return TRUE;
    }
    // The system's answer for this process (its user, groups and privileges), as an open for
    // writing would get it; a superuser may write a file whose mode says read-only.
    if (access(native.c_str(), W_OK) != 0) {
        SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                                                                         : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL MayReplaceFile(LPCSTR lpPath)
{
    std::string native;
    struct stat st;
    bool exists = false;
    if (!StatExportTarget(lpPath, false, native, st, exists)) {
        return FALSE;
    }
    if (!exists) {
        return TRUE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_BAD_FILE_TYPE);
        return FALSE;
    }
    return TRUE;
}

BOOL ReplaceFileDurably(LPCSTR lpReplacement, LPCSTR lpTarget, BOOL* lpFolderFlushed)
{
    if (lpFolderFlushed != nullptr) {
        *lpFolderFlushed = FALSE;
    }
    std::string from;
    std::string to;
    if (!MapPath(lpReplacement, from) || !MapPath(lpTarget, to)) {
        return FALSE;
    }
    struct stat own {};
    if (stat(from.c_str(), &own) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (!MayReplaceFile(lpTarget)) {
        return FALSE;
    }
    struct stat replaced;
    if (lstat(to.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        // Owner first, then the permission bits (a change of owner may clear mode bits). Only a
        // privileged process may give a file away; otherwise the new file stays the process's own,
        // as any file it writes, but takes the replaced file's group where the process belongs to
        // it, so that a file shared through its group stays shared. Set-id and sticky bits are not
        // carried over: an export is data, never a program to run with someone else's rights.
        if (chown(from.c_str(), replaced.st_uid, replaced.st_gid) != 0) {
            if (errno != EPERM && errno != EINVAL) {
                SetLastErrorFromErrno();
                return FALSE;
            }
            if (replaced.st_gid != own.st_gid &&
                chown(from.c_str(), static_cast<uid_t>(-1), replaced.st_gid) != 0 && errno != EPERM &&
                errno != EINVAL) {
                SetLastErrorFromErrno();
                return FALSE;
            }
        }
        if (chmod(from.c_str(), replaced.st_mode & 0777) != 0) {
            SetLastErrorFromErrno();
            return FALSE;
        }
    }
    const bool failForTests = StepFailsForTests(DiskStep::Renamed, to);
    const int renamed = failForTests ? -1 : rename(from.c_str(), to.c_str());
    const int err = failForTests ? EIO : errno;
    if (renamed != 0) {
        // The file stays the process's own, to be kept or deleted (a read-only mode taken over
        // would stop its deletion).
        if (chown(from.c_str(), own.st_uid, own.st_gid) != 0 ||
            chmod(from.c_str(), own.st_mode & 07777) != 0) {
            // Nothing more to do: the rename's error is the one to report.
        }
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
        return FALSE;
    }
    NoteDiskStep({DiskStep::Renamed, to, from, 0});
    const bool flushed = SyncFolderOfToDisk(to);
    if (lpFolderFlushed != nullptr) {
        *lpFolderFlushed = flushed ? TRUE : FALSE;
        return TRUE;
    }
    return flushed ? TRUE : FALSE;
}

BOOL NameFileDurably(LPCSTR lpExisting, LPCSTR lpNewName, BOOL* lpFolderFlushed)
{
    if (lpFolderFlushed != nullptr) {
        *lpFolderFlushed = FALSE;
    }
    std::string from;
    std::string to;
    if (!MapPath(lpExisting, from) || !MapPath(lpNewName, to)) {
        return FALSE;
    }
    if (StepFailsForTests(DiskStep::Renamed, to)) {
        SetLastError(Win32ErrorFromErrno(EIO));
        return FALSE;
    }
    if (!MoveFileExA(lpExisting, lpNewName, 0)) {
        return FALSE;
    }
    NoteDiskStep({DiskStep::Renamed, to, from, 0});
    const bool flushed = SyncFolderOfToDisk(to);
    if (lpFolderFlushed != nullptr) {
        *lpFolderFlushed = flushed ? TRUE : FALSE;
        return TRUE;
    }
    return flushed ? TRUE : FALSE;
}

BOOL FlushFolderOf(LPCSTR lpPath)
{
    std::string native;
    if (!MapPath(lpPath, native)) {
        return FALSE;
    }
    return SyncFolderOfToDisk(native) ? TRUE : FALSE;
}
