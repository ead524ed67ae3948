/*
 * Loads and stores a CHive's key tree in its text file, coordinating with other processes through
 * flock on a separate lock file. Read and Modify each take the per-hive mutex, take a shared or
 * exclusive flock, then call Refresh, which rereads the file only when its identity differs from
 * the one last recorded and otherwise keeps m_root. Modify edits a clone of m_root, and only when
 * the callback succeeds and reports a change does WriteTree serialize it, replace the file and
 * record the new file's identity, so the next Refresh does not reread it. Key serials come from
 * one process-wide counter and are carried across reloads by folded key name.
 */
#include "platform/registry/hive_store.h"

#include "platform/win32/atomic_file.h"
#include "platform/win32/last_error.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {

using platform::win32::AtomicReplaceTemporaryPrefix;
using platform::win32::ReplaceFileAtomically;
namespace {

// A hive larger than this is not read (it is not something this program wrote).
constexpr off_t kMaxHiveSize = 64 * 1024 * 1024;

// Starts one past kRootSerial so no other key shares the root's serial; it is shared by every
// CHive, each guarded only by its own mutex, so increments must be atomic.
std::atomic<uint64_t> g_nextSerial{kRootSerial + 1};

// Open file descriptor closed on scope exit; closing the lock file releases its flock.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor out so the destructor no longer closes it; used to move the hive file
    // into m_heldFd.
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the current descriptor first; a negative value from a failed open is stored as is, so
    // Get() then reports the failure.
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Retries only when a signal interrupts flock; any other failure returns false with errno left for
// the caller to translate.
bool LockFile(int fd, int operation)
{
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Creates the folder and any missing parents, owner-only.
bool EnsureFolder(const std::string& folder)
{
    // Makes each prefix ending at a '/' and then the whole path; starting at 1 skips the empty
    // prefix of an absolute path, so "/a/b" creates "/a" then "/a/b". EEXIST is accepted for
    // components that already exist.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            std::string prefix = folder.substr(0, pos);
            if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        return false;
    }
    // An existing non-directory passes mkdir as EEXIST, so it is caught here and reported as
    // ENOTDIR.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Appends to whatever text already holds until end of file; checking after each chunk stops a file
// that grew past kMaxHiveSize after its fstat, failing with EFBIG.
bool ReadAll(int fd, std::string& text)
{
    char buffer[65536];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxHiveSize)) {
            errno = EFBIG;
            return false;
        }
    }
}

// Gives the keys of a freshly read tree the serials of the same keys in the previous tree, so that
// open keys stay valid across a reload; keys new to this process get new serials.
void CarrySerials(const CRegNode* previous, CRegNode& fresh)
{
    // Matching is by folded name, so a key whose spelling changed only in case keeps its serial;
    // once a key has no match, match is null below it and its whole subtree gets fresh serials.
    // Example: previous FOO (7) with child BAR (9), fresh Foo\Bar and Foo\Baz: Foo gets 7, Bar 9,
    // Baz a new serial.
    for (auto& [folded, child] : fresh.subKeys) {
        const CRegNode* match = nullptr;
        if (previous != nullptr) {
            auto it = previous->subKeys.find(folded);
            if (it != previous->subKeys.end()) {
                match = it->second.get();
            }
        }
        child->serial = match != nullptr ? match->serial : NewKeySerial();
        CarrySerials(match, *child);
    }
}

// Errors that mean the place cannot be written here, for which callers fall back to read-only
// access instead of failing.
bool IsPermissionError(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

// A shared lock on the hive's lock file while it is read. Without a lock file (a folder that may
// not be written, where none could be made) the read goes on unlocked.
LONG LockShared(const CFd& lock)
{
    // A negative descriptor means there is no lock file, and the read then goes on without a
    // flock.
    if (lock.Get() >= 0 && !LockFile(lock.Get(), LOCK_SH)) {
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    }
    return ERROR_SUCCESS;
}

} // namespace

// XDG_CONFIG_HOME counts only when it is an absolute path; the password database is consulted only
// when HOME is unset or empty.
std::string RegistryFolder()
{
    const char* dir = std::getenv("REELO_REGISTRY_DIR");
    if (dir != nullptr && *dir != '\0') {
        return dir;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/reelo-player";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') {
        return {};
    }
    return std::string(home) + "/.config/reelo-player";
}

// fetch_add returns the value before the increment, so the first call yields kRootSerial + 1.
uint64_t NewKeySerial()
{
    return g_nextSerial.fetch_add(1);
}

CHive::CHive(std::string rootName, std::string folder)
    : m_rootName(std::move(rootName)), m_folder(std::move(folder))
{
    // Trailing slashes are stripped but a lone "/" is kept; folder "/tmp/r//" with root name "X"
    // gives "/tmp/r/X.reg" and "/tmp/r/X.reg.lock".
    while (m_folder.size() > 1 && m_folder.back() == '/') {
        m_folder.pop_back();
    }
    m_filePath = m_folder + "/" + m_rootName + ".reg";
    m_lockPath = m_filePath + ".lock";
}

CHive::~CHive()
{
    if (m_heldFd >= 0) {
        close(m_heldFd);
    }
}

// Must run with m_mutex and a flock held. A missing file replaces the tree with an empty root only
// when there is no tree yet, the tree came from a file that existed, or the hive was marked
// corrupt; otherwise the empty tree is kept as it is.
LONG CHive::Refresh()
{
    struct stat st {};
    if (stat(m_filePath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return static_cast<LONG>(Win32ErrorFromErrno(errno));
        }
        // No hive yet: an empty tree.
        if (m_root == nullptr || m_identity.exists || m_corrupt) {
            auto root = std::make_unique<CRegNode>();
            root->name = m_rootName;
            root->serial = kRootSerial;
            m_root = std::move(root);
            m_identity = FileIdentity{};
            m_corrupt = false;
            if (m_heldFd >= 0) {
                close(m_heldFd);
                m_heldFd = -1;
            }
        }
        return ERROR_SUCCESS;
    }
    auto identityOf = [](const struct stat& s) {
        return FileIdentity{true, s.st_dev, s.st_ino, s.st_size,
                            static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
    };
    FileIdentity identity = identityOf(st);
    // Same device, inode, size and modification time as the file m_root came from: the tree is
    // current and nothing is reread.
    if (m_root != nullptr && identity == m_identity) {
        return ERROR_SUCCESS;
    }
    // A version already found unparseable is not parsed again until its identity changes, so its
    // error is printed once.
    if (m_corrupt && identity == m_badIdentity) {
        return ERROR_REGISTRY_CORRUPT;
    }
    CFd fd(open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0) {
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    }
    // Recomputed from the opened descriptor because the file may have been replaced between stat
    // and open; the identity then describes the bytes actually read.
    identity = identityOf(st);
    std::string text;
    std::string error;
    std::vector<CRegSection> sections;
    auto root = std::make_unique<CRegNode>();
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (st.st_size > kMaxHiveSize) {
        error = "file too large";
    } else if (!ReadAll(fd.Get(), text)) {
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    } else if (ParseRegText(text, sections, error) && BuildTree(sections, m_rootName, *root, error)) {
        error.clear();
    } else if (error.empty()) {
        error = "unreadable";
    }
    // On failure m_root and m_identity keep their previous values, but later calls still fail
    // through m_badIdentity until the file changes.
    if (!error.empty()) {
        std::fprintf(stderr,
                     "registry: %s: %s; the hive is left as it is and cannot be used until repaired\n",
                     m_filePath.c_str(), error.c_str());
        m_corrupt = true;
        m_badIdentity = identity;
        return ERROR_REGISTRY_CORRUPT;
    }
    root->name = m_rootName;
    root->serial = kRootSerial;
    // Serials are carried over from the old tree before it is replaced, so keys already open keep
    // their serials.
    CarrySerials(m_root.get(), *root);
    m_root = std::move(root);
    m_identity = identity;
    m_corrupt = false;
    if (m_heldFd >= 0) {
        close(m_heldFd);
    }
    // The descriptor of the file just parsed replaces the held one, keeping that file open.
    m_heldFd = fd.Release();
    return ERROR_SUCCESS;
}

LONG CHive::Read(const std::function<LONG(const CRegNode& root)>& fn)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_folder.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    // Without the folder there is no hive to read: nothing is created for a read.
    CFd lock(open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0 && IsPermissionError(errno)) {
        lock.Reset(open(m_lockPath.c_str(), O_RDONLY | O_CLOEXEC));
    }
    LONG result = LockShared(lock);
    if (result == ERROR_SUCCESS) {
        result = Refresh();
    }
    // fn runs while m_mutex and the flock are held; calling Read or Modify of the same hive from
    // fn would deadlock on the non-recursive mutex.
    return result != ERROR_SUCCESS ? result : fn(*m_root);
}

LONG CHive::Modify(const std::function<LONG(CRegNode& root, bool& changed)>& fn)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_folder.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    bool writable = EnsureFolder(m_folder);
    // errno is captured right after EnsureFolder so the reason survives the later calls; it
    // matters only when writable is false.
    int folderError = errno;
    CFd lock;
    if (writable) {
        lock.Reset(open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        folderError = errno;
        writable = lock.Get() >= 0;
    }
    if (writable) {
        if (!LockFile(lock.Get(), LOCK_EX)) {
            return static_cast<LONG>(Win32ErrorFromErrno(errno));
        }
    } else if (!IsPermissionError(folderError) && folderError != ENOENT) {
        return static_cast<LONG>(Win32ErrorFromErrno(folderError));
    } else {
        // A folder we may not write: changes fail, but keys that exist can still be opened.
        lock.Reset(open(m_lockPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (LONG locked = LockShared(lock); locked != ERROR_SUCCESS) {
            return locked;
        }
    }
    LONG result = Refresh();
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // fn works on a clone so a failing or unchanged callback leaves m_root untouched.
    std::unique_ptr<CRegNode> copy = m_root->Clone();
    bool changed = false;
    result = fn(*copy, changed);
    if (result != ERROR_SUCCESS || !changed) {
        return result;
    }
    // Access is refused only when fn actually changed something, so callers that change nothing
    // succeed in a read-only folder.
    if (!writable) {
        return ERROR_ACCESS_DENIED;
    }
    result = WriteTree(*copy);
    if (result == ERROR_SUCCESS) {
        // On a write failure m_root stays the tree from before fn and the copy is dropped.
        m_root = std::move(copy);
    }
    return result;
}

void CHive::RemoveStaleTemporaries()
{
    // Called under the exclusive lock: no other writer is busy, so any temporary file of this hive
    // was left by a writer that died.
    DIR* dir = opendir(m_folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::string prefix = AtomicReplaceTemporaryPrefix(m_rootName + ".reg");
    while (dirent* entry = readdir(dir)) {
        // Entries are matched by name prefix only; unlink failures are ignored.
        if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

// Requires the exclusive flock taken in Modify.
LONG CHive::WriteTree(const CRegNode& root)
{
    RemoveStaleTemporaries();
    std::string text = WriteRegText(root, m_rootName);
    int written = -1;
    const DWORD error = ReplaceFileAtomically(m_filePath, text.data(), text.size(), &written);
    if (error != ERROR_SUCCESS) {
        return static_cast<LONG>(error);
    }
    // The new file's descriptor, returned through written, is wrapped so it is closed on the early
    // return below.
    CFd fd(written);
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    }
    // The identity is taken from the file just written, so the next Refresh treats it as current
    // and does not reread it or reassign serials.
    m_identity = FileIdentity{true, st.st_dev, st.st_ino, st.st_size,
                              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    m_corrupt = false;
    if (m_heldFd >= 0) {
        close(m_heldFd);
    }
    m_heldFd = fd.Release();
    return ERROR_SUCCESS;
}

} // namespace platform::registry
