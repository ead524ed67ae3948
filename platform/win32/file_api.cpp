/*
 * Implements Win32 file calls over POSIX descriptors. Each path is mapped to a native path, each
 * CreateFileA open becomes a FileObject holding a descriptor registered as a handle, and the
 * handle calls look that object up again to read, write, seek, lock or stat. Opens made in this
 * process are kept in g_openFiles by device and inode, under g_openFilesLock, so that share modes
 * can be enforced; each object removes itself from that table in its destructor. Opens of files
 * are made non-blocking, checked with fstat and made blocking again, and a FileObject is only ever
 * made for a regular file. Directory searches take a sorted snapshot of the matching entries in
 * FindFirstFileA, which FindNextFileA then walks.
 */
#include "platform/win32/file_api.h"

#include "platform/win32/durable_file.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::win32 {
namespace {

// Example: FileTimeFromUnix(0, 0) gives exactly this count, and each Unix second adds 10000000
// ticks to it.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL; // 1970-01-01 counted from 1601-01-01

// Declared ahead so that g_openFiles can hold pointers to it before the class is defined.
class FileObject;

// The open files of this process by their file identity, for the share-mode checks of CreateFileA.
// Another program's opens are not seen (POSIX has no share modes).
struct FileIdentity {
    dev_t device;
    ino_t inode;
    // Orders by device first, then inode, so equal_range gathers every open of one file.
    bool operator<(const FileIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};
// Held for every read or change of g_openFiles, including the whole check-and-insert in
// CreateFileA, so that two opens cannot both pass a share check against each other.
std::mutex g_openFilesLock;
// One entry per registered FileObject, so a file open several times has several entries under one
// key. The pointers do not own: each object erases its own entry in its destructor.
std::multimap<FileIdentity, const FileObject*> g_openFiles;

// The descriptor is closed only in the destructor, so every early return in CreateFileA after
// construction closes it by dropping the last shared_ptr.
class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string nativePath, bool canRead, bool canWrite, DWORD shareMode,
               bool deleteOnClose)
        : m_fd(fd), m_nativePath(std::move(nativePath)), m_canRead(canRead), m_canWrite(canWrite),
          m_shareMode(shareMode), m_deleteOnClose(deleteOnClose)
    {
    }
    // Leaves the open-files table under its lock first, so that no share check runs against an
    // object being destroyed, then deletes the file if that was armed, then closes the descriptor.
    ~FileObject() override
    {
        if (m_registered) {
            std::lock_guard<std::mutex> guard(g_openFilesLock);
            auto [first, last] = g_openFiles.equal_range(m_identity);
            for (auto it = first; it != last; ++it) {
                // Only this object's entry is erased; another open of the same file keeps its own.
                if (it->second == this) {
                    g_openFiles.erase(it);
                    break;
                }
            }
        }
        if (m_deleteOnClose) {
            // The name may be unlinked while the descriptor is still open; the data goes once the
            // close below drops the last reference.
            unlink(m_nativePath.c_str());
        }
        close(m_fd);
    }
    KernelObjectKind GetKind() const override { return KernelObjectKind::File; }

    int m_fd;
    std::string m_nativePath;
    bool m_canRead;
    bool m_canWrite;
    // The sharing this open grants to later opens, tested by SharingAllows in both directions.
    DWORD m_shareMode;
    // Starts false and is armed only after registration, so an open refused for sharing or
    // truncation does not delete the file.
    bool m_deleteOnClose;
    // Set once the object is in g_openFiles; only then does the destructor look for its entry, and
    // only then is m_identity meaningful.
    bool m_registered = false;
    FileIdentity m_identity = {};
};

// True when an open with this access and share mode may join the opens already on the file:
// each side's access must be allowed by the other side's share mode. An open without read or
// write access (attributes only) conflicts with nothing.
bool SharingAllows(const FileIdentity& identity, bool canRead, bool canWrite, DWORD shareMode)
{
    // The caller must hold g_openFilesLock. Example: an existing open with read access and share
    // mode FILE_SHARE_READ refuses a new write open (first test) and a new open that shares only
    // writing (third test).
    auto [first, last] = g_openFiles.equal_range(identity);
    for (auto it = first; it != last; ++it) {
        const FileObject& open = *it->second;
        if ((canRead && (open.m_shareMode & FILE_SHARE_READ) == 0) ||
            (canWrite && (open.m_shareMode & FILE_SHARE_WRITE) == 0) ||
            (open.m_canRead && (shareMode & FILE_SHARE_READ) == 0) ||
            (open.m_canWrite && (shareMode & FILE_SHARE_WRITE) == 0)) {
            return false;
        }
    }
    return true;
}

// The full name is kept apart from data.cFileName, which may be cut to MAX_PATH - 1 bytes, so that
// sorting compares whole names.
struct FoundEntry {
    std::string name;
    WIN32_FIND_DATAA data;
};

// A search handle: the matches collected by FindFirstFileA, sorted, and m_next, the index of the
// next entry FindNextFileA hands out. Files added or removed later are not seen.
class FindFileObject : public KernelObject {
public:
    KernelObjectKind GetKind() const override { return KernelObjectKind::FindFile; }

    std::vector<FoundEntry> m_entries;
    size_t m_next = 0;
};

// Both separators count, since a path may use either.
bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Example: 0x100000005 gives high 1 and low 5.
void SplitHigh(uint64_t value, DWORD& high, DWORD& low)
{
    high = static_cast<DWORD>(value >> 32);
    low = static_cast<DWORD>(value & 0xFFFFFFFFu);
}

// Only the owner's write bit decides read-only, whichever user the process runs as; a folder is
// reported as a folder alone, without the read-only bit.
DWORD AttributesFromStat(const struct stat& st)
{
    if (S_ISDIR(st.st_mode)) {
        return FILE_ATTRIBUTE_DIRECTORY;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        return FILE_ATTRIBUTE_READONLY;
    }
    return FILE_ATTRIBUTE_NORMAL;
}

// Creation time: Linux keeps no birth time in stat, so the modification time stands for it.
void TimesFromStat(const struct stat& st, FILETIME& creation, FILETIME& access, FILETIME& write)
{
    write = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    access = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    creation = write;
}

// Examples: "a/b" gives "a", "/a" gives "/", and "a" gives "." for the current folder.
std::string ParentOf(const std::string& nativePath)
{
    size_t slash = nativePath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : nativePath.substr(0, slash);
}

// stat follows links, so a link to a folder counts as a folder; any stat failure counts as no
// folder.
bool IsDirectory(const std::string& nativePath)
{
    struct stat st;
    return stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files are opened with O_NONBLOCK so that no open waits: a FIFO would block open() until another
// process opens its other end, and a device has no end to read to. Only a regular file is kept (its
// descriptor is put back in blocking mode); a folder is refused as Win32 refuses it
// (ERROR_ACCESS_DENIED) and anything else at once with ERROR_BAD_FILE_TYPE.
constexpr int kNoWaitOpen = O_NONBLOCK;

// Clears O_NONBLOCK once the open is checked, so later reads and writes wait as ordinary file I/O
// does; false with errno set when either fcntl fails.
bool MakeBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A write-only open of a FIFO that nobody reads fails with ENXIO under O_NONBLOCK, as does a device
// without its hardware: neither is a file.
bool IsNotAFileError(int err)
{
    return err == ENXIO || err == ENODEV;
}

// A missing name: ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
void SetNotFoundError(const std::string& nativePath)
{
    // The parent is checked after the failure, so the split reflects the folder as it is at that
    // moment.
    SetLastError(IsDirectory(ParentOf(nativePath)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

// Sets the last error for a failed call on `nativePath` from errno.
void SetErrorFor(const std::string& nativePath, int err)
{
    if (err == ENOENT) {
        SetNotFoundError(nativePath);
    } else {
        SetLastError(Win32ErrorFromErrno(err));
    }
}

// The returned shared_ptr keeps the object, and so its descriptor, alive while the caller uses it,
// even if the handle is closed meanwhile.
std::shared_ptr<FileObject> LookupFile(HANDLE handle)
{
    return LookupHandleAs<FileObject>(handle);
}

// The open file behind a handle with the access a call needs, or null with the last error set.
std::shared_ptr<FileObject> LookupFileFor(HANDLE handle, bool write)
{
    std::shared_ptr<FileObject> file = LookupFile(handle);
    // A null lookup is passed on with whatever error the lookup left. Access is checked against
    // what was asked for at open, not the file's current mode.
    if (file && !(write ? file->m_canWrite : file->m_canRead)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

bool StatFile(const FileObject& file, struct stat& st)
{
    if (fstat(file.m_fd, &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// The status of the file an open handle names; false with the last error set.
bool StatHandle(HANDLE handle, struct stat& st)
{
    std::shared_ptr<FileObject> file = LookupFile(handle);
    return file && StatFile(*file, st);
}

bool HasPathSyntaxError(LPCSTR path, std::string& nativePath)
{
    // True when MapPath refused the path, with the error it set left in place.
    return !MapPath(path, nativePath);
}

// Maps the source and target of a move or copy; false with the last error set.
bool MapPathPair(LPCSTR existing, LPCSTR target, std::string& from, std::string& to)
{
    // Short-circuits: the target is not mapped when the source failed, so the error left is the
    // source's.
    return !HasPathSyntaxError(existing, from) && !HasPathSyntaxError(target, to);
}

// Maps a path and stats what it names (lstat: a link itself); false with the last error set.
bool StatPath(LPCSTR path, std::string& nativePath, struct stat& st, bool followLinks = true)
{
    if (HasPathSyntaxError(path, nativePath)) {
        return false;
    }
    // DeleteFileA passes followLinks false, so a link is judged by itself and not by the file it
    // names.
    if ((followLinks ? stat(nativePath.c_str(), &st) : lstat(nativePath.c_str(), &st)) != 0) {
        SetErrorFor(nativePath, errno);
        return false;
    }
    return true;
}

// read(2) and write(2), started again when a signal interrupts them.
ssize_t ReadSome(int fd, void* buffer, size_t size)
{
    ssize_t got;
    do {
        got = read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

ssize_t WriteSome(int fd, const void* buffer, size_t size)
{
    ssize_t put;
    do {
        put = write(fd, buffer, size);
    } while (put < 0 && errno == EINTR);
    return put;
}

// Fills the fields that WIN32_FILE_ATTRIBUTE_DATA and WIN32_FIND_DATAA share; a folder has no size.
template <typename AttributeData> void FillAttributeData(const struct stat& st, AttributeData& data)
{
    // Zeroing first leaves the size fields 0 for a folder, blanks every field neither type fills,
    // and terminates cFileName for FillFindData.
    std::memset(&data, 0, sizeof(data));
    data.dwFileAttributes = AttributesFromStat(st);
    TimesFromStat(st, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime);
    if (!S_ISDIR(st.st_mode)) {
        SplitHigh(static_cast<uint64_t>(st.st_size), data.nFileSizeHigh, data.nFileSizeLow);
    }
}

void FillFindData(const std::string& name, const struct stat& st, WIN32_FIND_DATAA& data)
{
    FillAttributeData(st, data);
    // Example: a 300-byte name keeps its first 259 bytes; the zeroed byte after them ends the
    // string.
    size_t length = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
    std::memcpy(data.cFileName, name.data(), length);
}

bool SeekTo(FileObject& file, int64_t distance, DWORD method, int64_t& newPosition)
{
    // Computes the absolute target from the base the method names, checks it, then seeks once with
    // SEEK_SET, so a refused move leaves the position unchanged.
    int64_t base = 0;
    switch (method) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT: {
        off_t current = lseek(file.m_fd, 0, SEEK_CUR);
        if (current < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        base = current;
        break;
    }
    case FILE_END: {
        struct stat st;
        if (!StatFile(file, st)) {
            return false;
        }
        base = st.st_size;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Guards the sum against overflow before forming it and refuses any position before the start.
    // Example: base 10 and distance -11 gives -1, so ERROR_NEGATIVE_SEEK; base INT64_MAX - 5 and
    // distance 6 is caught by the first test.
    if ((distance > 0 && base > INT64_MAX - distance) || base + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    int64_t target = base + distance;
    if (lseek(file.m_fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    newPosition = target;
    return true;
}

bool CopyContents(int from, int to)
{
    // One 1 MiB block per read; the loop ends at the end of the source.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ReadSome(from, buffer.data(), buffer.size());
        // A read error returns false with errno left for the caller; 0 bytes means the end of the
        // source and success.
        if (got <= 0) {
            return got == 0;
        }
        // write may take fewer bytes than offered, so the rest of this block is written before the
        // next read.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = WriteSome(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                return false;
            }
            done += put;
        }
    }
}

// Set while a limit is: every write reads it first, so that no write meets the lock (nor waits for
// a thread holding it) while no limit is set.
std::atomic<bool> g_failWritesSet{false};
std::mutex g_failWritesLock;
std::string& g_failWritesPath =
    *new std::string; // guarded by g_failWritesLock; never destroyed (written at exit too)
// The byte offset that no write to a limited file may go beyond; guarded by g_failWritesLock.
uint64_t g_failWritesPast = 0;

// Whether a write of size bytes at the file's position passes the limit that
// FailFileWritesPastForTests set for the file's path.
bool WriteWouldPassTestLimit(const FileObject& file, DWORD size)
{
    // The acquire load pairs with the release store in FailFileWritesPastForTests.
    if (!g_failWritesSet.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_failWritesLock);
    // The set path is matched as a prefix of the file's native path, so a folder's path limits
    // every file opened under it, and any path that begins with the same characters.
    if (g_failWritesPath.empty() ||
        file.m_nativePath.compare(0, g_failWritesPath.size(), g_failWritesPath) != 0) {
        return false;
    }
    const off_t position = lseek(file.m_fd, 0, SEEK_CUR);
    // Example: limit 100, position 90, size 20 gives 110 > 100, so the write is refused whole;
    // size 10 reaches exactly 100 and passes. A position that cannot be read counts as past the
    // limit.
    return position < 0 || static_cast<uint64_t>(position) + size > g_failWritesPast;
}

// ReadFile and WriteFile: moves up to `size` bytes between the buffer and the file, at the file's
// position or, with an overlapped record, at the offset it gives (a synchronous handle's pointer
// moves there). A read stops early at the end of the file and still succeeds; a failure reports
// the bytes moved before it.
BOOL TransferFile(HANDLE hFile, bool write, void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    // Zeroed first so that a failure before the loop reports no bytes moved.
    if (done != nullptr) {
        *done = 0;
    }
    std::shared_ptr<FileObject> file = LookupFileFor(hFile, write);
    if (!file) {
        return FALSE;
    }
    // A null buffer is accepted only for a zero-byte transfer.
    if (buffer == nullptr && size > 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (overlapped != nullptr) {
        int64_t position = 0;
        // Example: OffsetHigh 1 and Offset 16 give 0x100000010. The seek moves the descriptor's
        // shared position, so a later transfer without a record continues after these bytes.
        int64_t offset =
            static_cast<int64_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
        if (!SeekTo(*file, offset, FILE_BEGIN, position)) {
            return FALSE;
        }
    }
    // Checked once before any byte is written, so a refused write leaves the file as it was.
    if (write && WriteWouldPassTestLimit(*file, size)) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    char* bytes = static_cast<char*>(buffer);
    DWORD total = 0;
    BOOL result = TRUE;
    // Loops because read and write may move fewer bytes than asked; total never exceeds size, so
    // it fits a DWORD.
    while (total < size) {
        ssize_t moved = write ? WriteSome(file->m_fd, bytes + total, size - total)
                              : ReadSome(file->m_fd, bytes + total, size - total);
        if (moved < 0) {
            SetLastErrorFromErrno();
            result = FALSE;
            break;
        }
        if (moved == 0 && !write) {
            break; // end of file: success with what was read
        }
        total += static_cast<DWORD>(moved);
    }
    if (done != nullptr) {
        *done = total;
    }
    // On success only, Internal and InternalHigh are filled as a completed request reports them:
    // status 0 and the byte count.
    if (result && overlapped != nullptr) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = total;
    }
    return result;
}

// Copies a regular file with its permission bits and times. failIfExists makes an existing
// destination an error (ERROR_FILE_EXISTS).
bool CopyNative(const std::string& from, const std::string& to, bool failIfExists)
{
    // Opened without waiting so that a FIFO or device source is refused after the fstat instead of
    // blocking the call.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | kNoWaitOpen);
    if (in < 0) {
        SetErrorFor(from, errno);
        return false;
    }
    struct stat st;
    if (fstat(in, &st) != 0 || !MakeBlocking(in)) {
        SetLastErrorFromErrno();
        close(in);
        return false;
    }
    // Only a regular source is copied; a folder gets ERROR_ACCESS_DENIED, as in CreateFileA.
    if (!S_ISREG(st.st_mode)) {
        close(in);
        SetLastError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_FILE_TYPE);
        return false;
    }
    // A new destination starts with mode 0666, less the umask, until the source's bits are set
    // after the data; without failIfExists an existing destination is emptied.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | kNoWaitOpen | (failIfExists ? O_EXCL : O_TRUNC);
    int out = open(to.c_str(), flags, 0666);
    if (out < 0) {
        int err = errno;
        close(in);
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (err == ENOENT) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else if (IsNotAFileError(err)) {
            SetLastError(ERROR_BAD_FILE_TYPE);
        } else {
            SetLastError(Win32ErrorFromErrno(err));
        }
        return false;
    }
    struct stat target;
    if (fstat(out, &target) != 0 || !MakeBlocking(out)) {
        SetLastErrorFromErrno();
        close(in);
        close(out);
        return false;
    }
    // A destination that already existed as a FIFO or device is refused; it was not made here.
    if (!S_ISREG(target.st_mode)) {
        close(in);
        close(out);
        SetLastError(ERROR_BAD_FILE_TYPE);
        return false;
    }
    bool copied = CopyContents(in, out);
    // errno is saved at once, since the calls after it may change it.
    int err = errno;
    if (copied) {
        // Times and mode are set after the data, so the writes cannot move the copied modification
        // time.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
        fchmod(out, st.st_mode & 07777);
    }
    close(in);
    // close can report a write error the file system held back, so a failed close of the
    // destination fails the copy.
    if (close(out) != 0 && copied) {
        copied = false;
        err = errno;
    }
    if (!copied) {
        // On any failure of the copy the destination name is unlinked, so no partial copy stays
        // under it.
        unlink(to.c_str());
        SetLastError(Win32ErrorFromErrno(err));
        return false;
    }
    return true;
}

// Example: for "C:\a" (4 characters), a buffer of 4 gets nothing and the result 5, the size needed
// with the terminator; a buffer of 5 gets the text and the result 4.
DWORD CopyPathResult(const std::string& text, DWORD nBufferLength, LPSTR lpBuffer)
{
    if (lpBuffer == nullptr || nBufferLength <= text.size()) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Swapped atomically by SetErrorMode, so concurrent callers each get the mode they replaced.
std::atomic<UINT> g_errorMode{0};

} // namespace

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // Example: seconds 1 and nanoseconds 250 give the epoch count plus 10000000 + 2 ticks;
    // nanoseconds below 100 are dropped. A time before 1601 is clamped to tick 0.
    int64_t ticks = kUnixEpochIn100ns + seconds * 10000000LL + nanoseconds / 100;
    if (ticks < 0) {
        ticks = 0;
    }
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return result;
}

void UnixFromFileTime(const FILETIME& fileTime, int64_t& seconds, int64_t& nanoseconds)
{
    uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    int64_t sinceEpoch = static_cast<int64_t>(ticks) - kUnixEpochIn100ns;
    seconds = sinceEpoch / 10000000LL;
    int64_t rest = sinceEpoch % 10000000LL;
    // Floors toward earlier times. Example: 5 ticks before the Unix epoch gives sinceEpoch -5, so
    // seconds 0 and rest -5, corrected to seconds -1 and rest 9999995, that is 999999500
    // nanoseconds.
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    nanoseconds = rest * 100;
}

int FileDescriptorOf(HANDLE hFile)
{
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    // -1 for a handle that does not name an open file.
    return file ? file->m_fd : -1;
}

void FailFileWritesPastForTests(const std::string& nativePath, uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(g_failWritesLock);
    g_failWritesPath = nativePath;
    g_failWritesPast = bytes;
    // The path and limit are stored under the lock before the flag is published; an empty path
    // clears the flag, so writes no longer take the lock at all.
    g_failWritesSet.store(!nativePath.empty(), std::memory_order_release);
}

} // namespace platform::win32

using namespace platform::win32;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    std::string nativePath;
    if (!MapPath(lpFileName, nativePath)) {
        return INVALID_HANDLE_VALUE;
    }
    // GENERIC_ALL grants both kinds of access; FILE_APPEND_DATA counts as write access.
    bool canRead = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    bool canWrite =
        (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    // An open with neither read nor write access, for attributes only, is still opened read-only.
    int accessFlags = canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    // The mode matters only when this open creates the file, and the umask still reduces it.
    mode_t createMode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;

    struct stat st;
    // A folder is refused before anything is created; stat follows links, so a link to a folder is
    // refused too.
    if (stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    int base = accessFlags | O_CLOEXEC | kNoWaitOpen;
    int fd = -1;
    bool existed = false;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        fd = open(nativePath.c_str(), base | O_CREAT | O_EXCL, createMode);
        if (fd < 0 && errno == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
        // An existing file is emptied only once the share modes allow the open (below).
        int existingFlags = base;
        // Creating exclusively first tells whether the file was there (ERROR_ALREADY_EXISTS);
        // the loop covers a file removed or made between the two attempts.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            fd = open(nativePath.c_str(), base | O_CREAT | O_EXCL, createMode);
            if (fd >= 0 || errno != EEXIST) {
                break;
            }
            // Example: attempt 0 finds the name taken (EEXIST) but the file is removed before this
            // open (ENOENT), so attempt 1 tries to create it again. After 16 such races fd stays
            // -1 and the ENOENT is reported as ERROR_PATH_NOT_FOUND.
            fd = open(nativePath.c_str(), existingFlags);
            if (fd >= 0) {
                existed = true;
            } else if (errno != ENOENT) {
                // Any other error ends the loop with fd -1 and errno kept for the mapping below.
                break;
            }
        }
        break;
    }
    case OPEN_EXISTING:
        fd = open(nativePath.c_str(), base);
        break;
    case TRUNCATE_EXISTING:
        // Emptying needs write access, so TRUNCATE_EXISTING without it is refused before opening.
        if (!canWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        fd = open(nativePath.c_str(), base);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        int err = errno;
        // For the opening dispositions, SetErrorFor tells a missing file from a missing folder
        // instead.
        if (err == ENOENT && dwCreationDisposition != OPEN_EXISTING &&
            dwCreationDisposition != TRUNCATE_EXISTING) {
            SetLastError(ERROR_PATH_NOT_FOUND); // the file would have been made: its folder is missing
        } else if (err == EISDIR) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else if (IsNotAFileError(err)) {
            SetLastError(ERROR_BAD_FILE_TYPE);
        } else {
            SetErrorFor(nativePath, err);
        }
        return INVALID_HANDLE_VALUE;
    }
    // The descriptor is checked, not the earlier stat, since the name may now lead to a different
    // file.
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISREG(st.st_mode)) {
        // A name made by this open is always a regular file, so nothing is left behind here.
        close(fd);
        SetLastError(ERROR_BAD_FILE_TYPE);
        return INVALID_HANDLE_VALUE;
    }
    if (!MakeBlocking(fd)) {
        SetLastErrorFromErrno();
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    bool deleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // CREATE_ALWAYS empties only a file that was already there, since a file just made is empty;
    // OPEN_ALWAYS never empties.
    bool truncate =
        dwCreationDisposition == TRUNCATE_EXISTING || (dwCreationDisposition == CREATE_ALWAYS && existed);
    // Delete-on-close is armed only once the open has succeeded: a refused open leaves the file.
    auto file =
        std::make_shared<FileObject>(fd, std::move(nativePath), canRead, canWrite, dwShareMode, false);
    {
        std::lock_guard<std::mutex> guard(g_openFilesLock);
        // Taken from this descriptor's fstat, so a file reached through a link or another name
        // meets its other opens here.
        FileIdentity identity{st.st_dev, st.st_ino};
        // Here m_registered and m_deleteOnClose are still false, so the destructor neither
        // searches the table nor deletes the file.
        if (!SharingAllows(identity, canRead, canWrite, dwShareMode)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE; // the object closes the descriptor
        }
        // Truncation comes after the share check and inside the lock, so an open refused for
        // sharing does not empty a file another handle uses; a failed truncate also leaves the
        // object unregistered.
        if (truncate && ftruncate(fd, 0) != 0) {
            SetLastErrorFromErrno();
            return INVALID_HANDLE_VALUE;
        }
        file->m_identity = identity;
        file->m_registered = true;
        file->m_deleteOnClose = deleteOnClose;
        g_openFiles.emplace(identity, file.get());
    }
    HANDLE handle = RegisterHandle(std::move(file));
    // A successful open reports ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found the
    // file there; existed is set only on that path.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    return TransferFile(hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    // A write only reads from the buffer.
    return TransferFile(hFile, true, const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite,
                        lpNumberOfBytesWritten, lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) {
        return INVALID_SET_FILE_POINTER;
    }
    int64_t distance = lDistanceToMove; // without a high part the distance is a signed 32-bit value
    if (lpDistanceToMoveHigh != nullptr) {
        // Example: high 1 and low 0 give 0x100000000; high -1 and low 0xFFFFFFFF give -1, one byte
        // back.
        distance =
            static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove));
    }
    if (lpDistanceToMoveHigh == nullptr) {
        // The new position must fit the 32-bit result: check before moving.
        int64_t current = 0;
        // A failed fstat counts as size 0 in this pre-check; SeekTo then reads the size again and
        // reports its own error.
        int64_t base = 0;
        if (dwMoveMethod == FILE_CURRENT) {
            base = lseek(file->m_fd, 0, SEEK_CUR);
        } else if (dwMoveMethod == FILE_END) {
            struct stat st;
            base = fstat(file->m_fd, &st) == 0 ? st.st_size : 0;
        }
        current = base + distance;
        // 0xFFFFFFFF is INVALID_SET_FILE_POINTER, so 0xFFFFFFFE is the largest position a call
        // without a high part can return; an unknown method is left for SeekTo to refuse.
        if (current > static_cast<int64_t>(0xFFFFFFFEu) && dwMoveMethod <= FILE_END) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    }
    int64_t position = 0;
    if (!SeekTo(*file, distance, dwMoveMethod, position)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh != nullptr) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    }
    SetLastError(NO_ERROR); // a low part of 0xFFFFFFFF is then told apart from a failure
    return static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod)
{
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) {
        return FALSE;
    }
    int64_t position = 0;
    if (!SeekTo(*file, liDistanceToMove.QuadPart, dwMoveMethod, position)) {
        return FALSE;
    }
    if (lpNewFilePointer != nullptr) {
        lpNewFilePointer->QuadPart = position;
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh != nullptr) {
        *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    }
    // INVALID_FILE_SIZE is 0xFFFFFFFF, also the low part of a file of 4294967295 bytes; clearing
    // the error lets a caller tell the two apart.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    struct stat st;
    if (!StatHandle(hFile, st)) {
        return FALSE;
    }
    if (lpFileSize != nullptr) {
        lpFileSize->QuadPart = st.st_size;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile)
{
    std::shared_ptr<FileObject> file = LookupFileFor(hFile, true);
    if (!file) {
        return FALSE;
    }
    off_t position = lseek(file->m_fd, 0, SEEK_CUR);
    // The file is cut or extended with zeros to end at the current pointer.
    if (position < 0 || ftruncate(file->m_fd, position) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    std::shared_ptr<FileObject> file = LookupFileFor(hFile, true);
    if (!file) {
        return FALSE;
    }
    // Requires write access; a successful flush is reported to any disk-step observer as a
    // FileFlushed step with the file's size.
    return SyncDescriptorToDisk(file->m_fd, file->m_nativePath) ? TRUE : FALSE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime)
{
    struct stat st;
    if (!StatHandle(hFile, st)) {
        return FALSE;
    }
    FILETIME creation, access, write;
    TimesFromStat(st, creation, access, write);
    if (lpCreationTime != nullptr) {
        *lpCreationTime = creation;
    }
    if (lpLastAccessTime != nullptr) {
        *lpLastAccessTime = access;
    }
    if (lpLastWriteTime != nullptr) {
        *lpLastWriteTime = write;
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime)
{
    std::shared_ptr<FileObject> file = LookupFileFor(hFile, true);
    if (!file) {
        return FALSE;
    }
    // No creation time exists here; a null or all-zero or all-ones time leaves a time unchanged.
    auto toTimespec = [](const FILETIME* time) {
        // UTIME_OMIT makes futimens keep that time.
        struct timespec result = {0, UTIME_OMIT};
        if (time != nullptr && !(time->dwLowDateTime == 0 && time->dwHighDateTime == 0) &&
            !(time->dwLowDateTime == 0xFFFFFFFFu && time->dwHighDateTime == 0xFFFFFFFFu)) {
            int64_t seconds = 0;
            int64_t nanoseconds = 0;
            // Example: a time 15 ticks after the Unix epoch gives 0 seconds and 1500 nanoseconds.
            UnixFromFileTime(*time, seconds, nanoseconds);
            result.tv_sec = static_cast<time_t>(seconds);
            result.tv_nsec = static_cast<long>(nanoseconds);
        }
        return result;
    };
    struct timespec times[2] = {toTimespec(lpLastAccessTime), toTimespec(lpLastWriteTime)};
    if (futimens(file->m_fd, times) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileType(HANDLE hFile)
{
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) {
        return FILE_TYPE_UNKNOWN;
    }
    // A FileObject always holds a regular file, so any file handle is reported as a disk file;
    // clearing the error marks FILE_TYPE_UNKNOWN with an error set as the only failure.
    SetLastError(NO_ERROR);
    return FILE_TYPE_DISK;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation)
{
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) {
        return FALSE;
    }
    if (lpFileInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (!StatFile(*file, st)) {
        return FALSE;
    }
    BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
    std::memset(&info, 0, sizeof(info));
    info.dwFileAttributes = AttributesFromStat(st);
    TimesFromStat(st, info.ftCreationTime, info.ftLastAccessTime, info.ftLastWriteTime);
    // The device number, cut to 32 bits, fills the volume serial and the inode fills the file
    // index. Example: inode 0x100000002 gives index high 1 and low 2.
    info.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    SplitHigh(static_cast<uint64_t>(st.st_size), info.nFileSizeHigh, info.nFileSizeLow);
    info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    SplitHigh(static_cast<uint64_t>(st.st_ino), info.nFileIndexHigh, info.nFileIndexLow);
    return TRUE;
}

namespace {

BOOL ChangeLock(HANDLE hFile, DWORD offsetLow, DWORD offsetHigh, DWORD countLow, DWORD countHigh, bool lock)
{
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) {
        return FALSE;
    }
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    uint64_t count = (static_cast<uint64_t>(countHigh) << 32) | countLow;
    // A zero count is refused, and offset plus count must stay within off_t. Example: offset
    // INT64_MAX and count 1 leaves room 0, so ERROR_INVALID_PARAMETER.
    if (count == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
        count > static_cast<uint64_t>(INT64_MAX) - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Open-file-description locks belong to the handle, as Windows byte-range locks do.
    struct flock range = {};
    // A handle with write access takes an exclusive lock and a read-only handle a shared one,
    // since fcntl requires the matching access for each lock type.
    range.l_type = lock ? (file->m_canWrite ? F_WRLCK : F_RDLCK) : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(count);
    // F_OFD_SETLK does not wait: a range held by another handle fails at once with EAGAIN or
    // EACCES.
    if (fcntl(file->m_fd, F_OFD_SETLK, &range) != 0) {
        SetLastError((errno == EAGAIN || errno == EACCES) ? ERROR_LOCK_VIOLATION
                                                          : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh)
{
    return ChangeLock(hFile, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToLockLow,
                      nNumberOfBytesToLockHigh, true);
}

BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh)
{
    return ChangeLock(hFile, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToUnlockLow,
                      nNumberOfBytesToUnlockHigh, false);
}

BOOL DeleteFileA(LPCSTR lpFileName)
{
    std::string nativePath;
    struct stat st;
    if (!StatPath(lpFileName, nativePath, st, false)) {
        return FALSE;
    }
    // Folders and read-only files are not deleted by this call.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
        // Example: a regular file with mode 0444 is refused, while a link or FIFO is unlinked
        // whatever its mode.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(nativePath.c_str()) != 0) {
        SetErrorFor(nativePath, errno);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    // MoveFileA may copy across file systems but never replaces an existing name.
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    std::string from;
    std::string to;
    if (!MapPathPair(lpExistingFileName, lpNewFileName, from, to)) {
        return FALSE;
    }
    struct stat st;
    // lstat: a link is moved as a link.
    if (lstat(from.c_str(), &st) != 0) {
        SetErrorFor(from, errno);
        return FALSE;
    }
    bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
    struct stat target;
    bool sameFile =
        lstat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino;
    // Moving a name onto itself succeeds without a rename.
    if (sameFile && from == to) {
        return TRUE;
    }
    int result;
    if (replace) {
        // Refusing a folder target keeps rename from replacing an empty folder with a folder being
        // moved.
        if (lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        result = rename(from.c_str(), to.c_str());
    } else {
        // RENAME_NOREPLACE makes the existence test and the rename one atomic step.
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the no-replace rename: test, then rename.
            if (lstat(to.c_str(), &target) == 0) {
                // result stays nonzero, so this reaches the EEXIST mapping below.
                errno = EEXIST;
            } else {
                result = rename(from.c_str(), to.c_str());
            }
        }
    }
    if (result == 0) {
        return TRUE;
    }
    int err = errno;
    if (err == EXDEV) {
        // A move across file systems becomes a copy then an unlink, for files only and only when
        // copying was allowed; without replace an existing target fails with ERROR_FILE_EXISTS.
        if ((dwFlags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        if (!CopyNative(from, to, !replace)) {
            return FALSE;
        }
        // If the unlink fails, both the copy and the source remain and FALSE is returned.
        if (unlink(from.c_str()) != 0) {
            SetLastErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    }
    // ENOTEMPTY comes from renaming a folder over a folder that holds files.
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else if (err == ENOENT) {
        SetLastError(ERROR_PATH_NOT_FOUND);
    } else if (err == EISDIR) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        SetLastError(Win32ErrorFromErrno(err));
    }
    return FALSE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists)
{
    std::string from;
    std::string to;
    if (!MapPathPair(lpExistingFileName, lpNewFileName, from, to)) {
        return FALSE;
    }
    struct stat a;
    struct stat b;
    // stat follows links, so a link naming the source counts as the same file.
    if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        // Copying a file onto itself would truncate it.
        SetLastError(bFailIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return CopyNative(from, to, bFailIfExists != FALSE) ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
    std::string nativePath;
    if (HasPathSyntaxError(lpPathName, nativePath)) {
        return FALSE;
    }
    // 0777 is reduced by the process umask.
    if (mkdir(nativePath.c_str(), 0777) != 0) {
        int err = errno;
        SetLastError(err == EEXIST   ? ERROR_ALREADY_EXISTS
                     : err == ENOENT ? ERROR_PATH_NOT_FOUND
                                     : Win32ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName)
{
    std::string nativePath;
    if (HasPathSyntaxError(lpPathName, nativePath)) {
        return FALSE;
    }
    if (rmdir(nativePath.c_str()) != 0) {
        int err = errno;
        if (err == ENOTDIR) {
            // ENOTDIR means the name or a folder on its path is not a folder: ERROR_DIRECTORY when
            // the parent is a real folder, so the name itself is a file, else
            // ERROR_PATH_NOT_FOUND.
            SetLastError(IsDirectory(ParentOf(nativePath)) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        } else if (err == EEXIST || err == ENOTEMPTY) {
            SetLastError(ERROR_DIR_NOT_EMPTY);
        } else {
            SetErrorFor(nativePath, err);
        }
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    std::string nativePath;
    struct stat st;
    if (!StatPath(lpFileName, nativePath, st)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesFromStat(st);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes)
{
    std::string nativePath;
    struct stat st;
    if (!StatPath(lpFileName, nativePath, st)) {
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        return TRUE; // the read-only mark of a folder has no meaning here
    }
    // Example: mode 0664 with READONLY becomes 0444; clearing READONLY later gives 0644, since
    // only the owner's write bit is put back.
    mode_t mode = st.st_mode & 07777;
    if ((dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // chmod is skipped when nothing changes, so a file the process does not own still succeeds
    // when already in the asked state.
    if (mode != (st.st_mode & 07777) && chmod(nativePath.c_str(), mode) != 0) {
        SetErrorFor(nativePath, errno);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation)
{
    // Only GetFileExInfoStandard is served, which fills a WIN32_FILE_ATTRIBUTE_DATA.
    if (fInfoLevelId != GetFileExInfoStandard || lpFileInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string nativePath;
    struct stat st;
    if (!StatPath(lpFileName, nativePath, st)) {
        return FALSE;
    }
    FillAttributeData(st, *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation));
    return TRUE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string_view text(lpFileName);
    if (text.empty() || IsSeparator(text.back()) || (text.size() == 2 && text[1] == ':')) {
        // A folder itself ("C:\dir\") is no search pattern.
        SetLastError(text.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string mapped;
    // kMapPathPattern lets the last component keep wildcards, which MatchesPattern applies below.
    if (!MapPath(lpFileName, mapped, kMapPathPattern)) {
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = mapped.find_last_of('/');
    std::string directory = slash == 0 ? "/" : mapped.substr(0, slash);
    std::string pattern = mapped.substr(slash + 1);
    // A bare "." or ".." names a folder, not a search.
    if (pattern == "." || pattern == "..") {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), &closedir);
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // A folder's "." and ".." are listed as Windows lists them, except at a root.
    std::string drivePrefix = PrefixFolder() + "/drive_";
    // A root is "/" or the prefix folder's "drive_" followed by exactly one character.
    bool isRoot = directory == "/" || (directory.size() == drivePrefix.size() + 1 &&
                                       directory.compare(0, drivePrefix.size(), drivePrefix) == 0);
    auto find = std::make_shared<FindFileObject>();
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        bool dots = name == "." || name == "..";
        if ((dots && isRoot) || !MatchesPattern(name, pattern)) {
            continue;
        }
        std::string full = directory == "/" ? "/" + name : directory + "/" + name;
        struct stat st;
        // stat describes a link's target; the lstat fallback keeps a link whose target is gone in
        // the list.
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) {
            continue; // vanished meanwhile
        }
        FoundEntry found;
        found.name = name;
        FillFindData(name, st, found.data);
        find->m_entries.push_back(std::move(found));
    }
    // ERROR_FILE_NOT_FOUND when nothing matched, even though the folder exists.
    if (find->m_entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Names come back in case-insensitive order, dots first, as NTFS lists them.
    std::sort(find->m_entries.begin(), find->m_entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
        return std::lexicographical_compare(
            a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), [](char x, char y) {
                // Only ASCII letters are folded; other bytes compare by unsigned value.
                auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
                return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
            });
    });
    *lpFindFileData = find->m_entries[0].data;
    // The first match is returned now, so m_next starts at 1.
    find->m_next = 1;
    HANDLE handle = RegisterHandle(find);
    SetLastError(NO_ERROR);
    return handle;
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    std::shared_ptr<FindFileObject> find = LookupHandleAs<FindFileObject>(hFindFile);
    if (!find) {
        return FALSE;
    }
    if (lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Past the end of the snapshot, ERROR_NO_MORE_FILES.
    if (find->m_next >= find->m_entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = find->m_entries[find->m_next++].data;
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile)
{
    // Checked to be a search handle before it is unregistered.
    if (!LookupHandleAs<FindFileObject>(hFindFile)) {
        return FALSE;
    }
    return UnregisterHandle(hFindFile) ? TRUE : FALSE;
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart)
{
    if (lpFilePart != nullptr) {
        *lpFilePart = nullptr;
    }
    std::string lexical;
    // The last component may be a search pattern ("C:\dir\*.*"), which is only folded, not matched.
    if (!MapPath(lpFileName, lexical, kMapPathLexical | kMapPathPattern)) {
        return 0;
    }
    std::string full = ToWindowsPath(lexical);
    // Drive-letter paths use backslashes; any other result keeps forward slashes.
    char separator = full.size() >= 2 && full[1] == ':' ? '\\' : '/';
    std::string_view given(lpFileName);
    // Example: "dir\" keeps its trailing separator, added back when the mapped path lost it.
    if (!given.empty() && IsSeparator(given.back()) && full.back() != separator) {
        full += separator; // a trailing separator stays
    }
    DWORD result = CopyPathResult(full, nBufferLength, lpBuffer);
    // result < nBufferLength holds only when the text was copied; the file part then points into
    // the caller's buffer after the last separator, and stays null when the path ends in one.
    if (result < nBufferLength && lpBuffer != nullptr && lpFilePart != nullptr) {
        size_t last = full.find_last_of(separator);
        if (last != std::string::npos && last + 1 < full.size()) {
            *lpFilePart = lpBuffer + last + 1;
        }
    }
    return result;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE while the buffer is too small, so it grows 4096, 8192, and so on.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            SetLastErrorFromErrno();
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
    return CopyPathResult(ToWindowsPath(buffer.data()), nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName)
{
    std::string nativePath;
    if (HasPathSyntaxError(lpPathName, nativePath)) {
        return FALSE;
    }
    if (chdir(nativePath.c_str()) != 0) {
        int err = errno;
        // ENOENT is split by the parent, as SetNotFoundError does; a name that is a file gives
        // ERROR_DIRECTORY.
        SetLastError(err == ENOENT
                         ? (IsDirectory(ParentOf(nativePath)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND)
                     : err == ENOTDIR ? ERROR_DIRECTORY
                                      : Win32ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

UINT SetErrorMode(UINT uMode)
{
    // Returns the previous mode.
    return g_errorMode.exchange(uMode);
}
