/*
 * Routes each file-system call either to the local Win32 API or to a server through vfs_remote,
 * deciding by the record's or path's IsRemote. Opens (CreateFile, FindFirstFile) build a
 * CVFSHandle record and enter it in a process-wide live set; every handle-based call first checks
 * that set, and CloseHandle removes and deletes the record once its use count drops to zero.
 * Writes on a record marked cached go to CVFSCacheManager. Local writes opened without buffering
 * are gathered into an aligned buffer whose tail goes out at close. VFSStartup, run per thread,
 * publishes the connect settings under a lock, can register the thread with the cache, and looks
 * up the 64-bit seek entry used by SetFilePointerEx.
 */
#include "link/vfs.h"
#include "link/delete_jobs.h"
#include "link/net_socket.h"
#include "link/settings_migration.h"
#include "link/vfs_cache.h"
#include "link/vfs_remote.h"
#include "platform/win32/thread.h"

#include "core/checksum.h"
#include "core/general_utilities.h"
#include "core/key_path_tables.h"
#include "core/registry_key.h"
#include "platform/registry/registry.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/path_map.h"
#include "platform/win32/system_paths.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace {

// Key id handed to CRegistryKey when VFSStartup reads the "FileSystem" server port.
constexpr int kRegistryKeyIPPortsId = 272;
// GetRemoteHostName copies at most this many host characters and then a terminator, so every host
// buffer it fills needs 259 bytes.
constexpr size_t kMaxHostLength = 258;
// Stored paths keep at most 259 characters: CopyBounded gets a capacity of 260 and always leaves
// room for the terminator.
constexpr size_t kMaxStoredPath = 259;
// Alignment of the gather buffer and the unit its tail is rounded up to at close: a fill of 5000
// bytes goes out as 8192.
constexpr DWORD kGatherTailAlignment = 4096;

// The live records: a handle-based call accepts only a pointer found here, so -1, null and freed
// records are refused without being touched. Made on first use and never destroyed: every call on
// a handle looks here, also on a thread still reading while the process ends.
struct LiveRecords {
    std::mutex lock;
    std::unordered_set<const CVFSHandle*> records;
};

// The static pointer is set once under the language's thread-safe static initialisation and is
// never deleted, so the set is still there during static destruction.
LiveRecords& Live()
{
    static auto* live = new LiveRecords;
    return *live;
}

// Nothing here runs a destructor at exit (a thread may read the settings while the process ends).
std::mutex g_settingsLock;
// Written only by VFSStartup and copied out only by GetVFSSettings, both under g_settingsLock, so
// a reader never sees a half-written set.
VFSSettings g_settings;
// Compilation stops if either type would need a destructor at exit.
static_assert(std::is_trivially_destructible_v<std::mutex> && std::is_trivially_destructible_v<VFSSettings>);

std::once_flag g_seekEntryOnce;
// Null means 64-bit seeks are not available and SetFilePointerEx falls back to 32-bit seeks;
// SetSeekEntry can replace the looked-up value.
std::atomic<vfs_detail::SetFilePointerExProc> g_seekEntry{nullptr};

// call_once makes the lookup run at most once per process, whichever of VFSStartup, GetSeekEntry
// or SetSeekEntry gets there first.
void LookUpSeekEntry()
{
    std::call_once(g_seekEntryOnce, [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        FARPROC entry = kernel != nullptr ? GetProcAddress(kernel, "SetFilePointerEx") : nullptr;
        // Entry points come back typeless; the one looked up here has this signature.
        g_seekEntry.store(reinterpret_cast<vfs_detail::SetFilePointerExProc>(reinterpret_cast<void*>(entry)));
    });
}

// Callers register a record only after it is fully set up and released from its unique_ptr, so no
// other thread can reach a half-built one.
void RegisterRecord(const CVFSHandle* record)
{
    LiveRecords& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.records.insert(record);
}

// Must run before the delete, so that no call can find the pointer after its memory is freed.
void UnregisterRecord(const CVFSHandle* record)
{
    LiveRecords& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.records.erase(record);
}

// True when the pointer designates a live record; else ERROR_INVALID_HANDLE.
bool IsLive(const CVFSHandle* record)
{
    {
        LiveRecords& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        // The pointer is only compared, never dereferenced, so null, -1 and stale pointers cost a
        // lookup and nothing more.
        if (record != nullptr && live.records.count(record) != 0) {
            return true;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// Remote files opened by a thread registered with the write-behind cache are cached.
bool CacheIsThreadRegistered()
{
    return CVFSCacheManager::IsThreadRegistered() != FALSE;
}

// A temporary record for a path-based call: the host taken from the path, the port given.
std::unique_ptr<CVFSHandle> MakePathRecord(LPCSTR path, DWORD port)
{
    // The port is stored as given. When the path does not start with "||", GetRemoteHostName
    // writes nothing and the host keeps its constructed value.
    auto record = std::make_unique<CVFSHandle>();
    record->m_dwPort = port;
    GetRemoteHostName(path, record->m_szHost);
    return record;
}

bool IsRemotePath(LPCSTR path, DWORD port)
{
    // Builds a whole temporary record only to ask IsRemote; the record is deleted at the end of
    // the statement.
    return MakePathRecord(path, port)->IsRemote();
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Copies at most capacity - 1 characters and always terminates. A null text gives an empty string;
// a 300-character path with capacity 260 keeps its first 259. Capacity must be at least 1.
void CopyBounded(char* target, size_t capacity, const char* text)
{
    size_t length = text != nullptr ? strnlen(text, capacity - 1) : 0;
    if (length > 0) {
        std::memcpy(target, text, length);
    }
    target[length] = '\0';
}

// The record of a file or search about to be opened; a remote one keeps its path. Null, with the
// last error set, for no path or no memory.
std::unique_ptr<CVFSHandle> MakeOpenRecord(LPCSTR path, DWORD port)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The record's allocation can throw std::bad_alloc; it is turned into ERROR_NOT_ENOUGH_MEMORY
    // and a null result.
    try {
        std::unique_ptr<CVFSHandle> record = MakePathRecord(path, port);
        // Only remote records keep their path here. A local one gets its path after the local open
        // succeeds.
        if (record->IsRemote()) {
            CopyBounded(record->m_szPath, kMaxStoredPath + 1, path);
        }
        return record;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Removes the record from the live set and deletes it; the destructor frees the cache chain and
// the gather buffer.
void FreeRecord(CVFSHandle* record)
{
    UnregisterRecord(record);
    delete record;
}

// True for the dispositions under which CreateFile may make the file.
bool CreatesFile(DWORD disposition)
{
    // OPEN_EXISTING and TRUNCATE_EXISTING are left out, so those opens never create folders.
    return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

// Opens the stored path of a handle without a value for one read.
CVFSHandle* OpenByStoredPath(const CVFSHandle& record)
{
    // Used by reads on a record whose handle was set to null by a CloseHandle that left uses
    // behind. It opens with port 0 and no connection. On failure it returns INVALID_HANDLE_VALUE;
    // on success the caller must close the result.
    return CreateFile(record.m_szPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr, 0, nullptr);
}

// RAII for the critical-error mode around calls that would show a box on the original platform.
class FailCriticalErrors {
public:
    // SetErrorMode returns the mode it replaces. The destructor puts that mode back, so the change
    // lasts only for the object's scope.
    FailCriticalErrors() : m_previous(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
    ~FailCriticalErrors() { SetErrorMode(m_previous); }
    FailCriticalErrors(const FailCriticalErrors&) = delete;
    FailCriticalErrors& operator=(const FailCriticalErrors&) = delete;

private:
    UINT m_previous;
};

} // namespace

CVFSHandle::CVFSHandle()
{
    // The critical section guards m_pCacheChain against the cache's writer; CloseHandle reads the
    // chain under it.
    InitializeCriticalSection(&m_lock);
}

CVFSHandle::~CVFSHandle()
{
    // The chain's blocks are released through FreeChain before the chain object itself is deleted.
    if (m_pCacheChain != nullptr) {
        m_pCacheChain->FreeChain();
        delete m_pCacheChain;
    }
    // std::free matches the std::aligned_alloc in CreateFile; it does nothing when no gather
    // buffer was made.
    std::free(m_pGatherBuffer);
    DeleteCriticalSection(&m_lock);
}

namespace vfs_detail {

SetFilePointerExProc GetSeekEntry()
{
    // Runs the lookup first, so the first caller never reads an entry that has not been looked up
    // yet.
    LookUpSeekEntry();
    return g_seekEntry.load();
}

void SetSeekEntry(SetFilePointerExProc entry)
{
    // The lookup runs before the store, so a later once-only lookup cannot overwrite the value set
    // here. Storing null forces the 32-bit path.
    LookUpSeekEntry();
    g_seekEntry.store(entry);
}

} // namespace vfs_detail

VFSSettings GetVFSSettings()
{
    // Returns a copy taken under the lock, never a reference into the shared settings.
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_settings;
}

void VFSStartup(BOOL registerWithCache)
{
    // Runs on every thread start; the migration's own lock serialises threads that start together.
    MigrateRegistrySettings(); // after the conversions have run once, this only reads their flags
    // Sockets and COM need no per-thread start here; the settings are re-read on every start.
    VFSSettings settings;
    {
        CRegistryKey root(kRegistryKeyRecorderRootId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        // Clamped to 1..5: 0 becomes 1 and 7 becomes 5.
        DWORD attempts = root.ReadDWord("FileSystemConnectAttempts", 2);
        if (attempts == 0) {
            attempts = 1;
        } else if (attempts > 5) {
            attempts = 5; // compared unsigned: a negative value becomes 5 as well
        }
        settings.connectAttempts = attempts;
        settings.timeoutMs = root.ReadDWord("FileSystemTimeout", 5000);
        settings.reconnectThresholdMs = root.ReadDWord("FileSystemInactivityReconnectThreshold", 60000);
    }
    {
        CRegistryKey ports(kRegistryKeyIPPortsId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        settings.defaultPort = ports.ReadDWord("FileSystem", kVFSDefaultServerPort);
    }
    {
        // The whole set is replaced at once, after all the reads, so readers see either the old
        // values or the new ones.
        std::lock_guard<std::mutex> guard(g_settingsLock);
        g_settings = settings;
    }
    if (registerWithCache) {
        CVFSCacheManager::RegisterThread(); // with the default hard threshold 0 it registers nothing
    }
    // Ensures the seek entry is known before the thread's first local seek.
    LookUpSeekEntry();
}

void VFSCleanup()
{
    // Called whether or not VFSStartup registered the thread.
    CVFSCacheManager::UnregisterThread();
}

// Tries the whole path first; only on ERROR_PATH_NOT_FOUND does it create each prefix ending
// before a separator, from index 1 on. For "C:\a\b" it tries "C:", "C:\a", then "C:\a\b". Failures
// on existing prefixes are ignored, and the result is that of the last create.
BOOL CreateDirectoryTree(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    if (lpPathName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (CreateDirectoryA(lpPathName, lpSecurityAttributes)) {
        return TRUE;
    }
    // The empty-string test also keeps path.back() below from reading an empty string.
    if (GetLastError() != static_cast<DWORD>(ERROR_PATH_NOT_FOUND) || lpPathName[0] == '\0') {
        return FALSE;
    }
    std::string path(lpPathName);
    BOOL result = FALSE;
    for (size_t i = 1; i < path.size(); ++i) {
        if (IsSeparator(path[i])) {
            result = CreateDirectoryA(path.substr(0, i).c_str(), lpSecurityAttributes);
        }
    }
    // With a trailing separator, as in "C:\a\b\", the loop has already made "C:\a\b", so no final
    // create runs.
    if (!IsSeparator(path.back())) {
        result = CreateDirectoryA(path.c_str(), lpSecurityAttributes);
    }
    return result;
}

void GetRemoteHostName(LPCSTR lpPath, char* szHost)
{
    // Only paths of the form "||host\..." carry a host; any other path leaves szHost untouched.
    if (lpPath == nullptr || szHost == nullptr || lpPath[0] != '|' || lpPath[1] != '|') {
        return;
    }
    size_t length = 0;
    const char* host = lpPath + 2;
    // Copies up to the first backslash, the end, or 258 characters: "||srv01\d\x.dat" gives
    // "srv01", and "||\x" gives an empty host.
    while (length < kMaxHostLength && host[length] != '\0' && host[length] != '\\') {
        ++length;
    }
    std::memcpy(szHost, host, length);
    szHost[length] = '\0';
}

// Returns a heap copy of the whole path, owned by the caller, and fills szHost from it when szHost
// is given. A null path gives null and leaves szHost alone.
std::unique_ptr<char[]> SplitRemotePath(LPCSTR lpPath, char* szHost)
{
    if (lpPath == nullptr) {
        return nullptr;
    }
    size_t length = std::strlen(lpPath);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), lpPath, length + 1);
    if (szHost != nullptr) {
        GetRemoteHostName(copy.get(), szHost);
    }
    return copy;
}

// Enumerates the sub-keys of the destinations key and returns a copy of the first "RootPath" that
// FindNoCase locates in lpPath. Otherwise it returns the drive root "X:\" for a path starting
// "X:", else null. For "D:\Video\a.dat" with no matching destination, the result is "D:\".
std::unique_ptr<char[]> FindDestinationRootPath(LPCSTR lpPath)
{
    if (lpPath == nullptr) {
        return nullptr;
    }
    HKEY destinations = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations", 0, KEY_READ,
                      &destinations) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[MAX_PATH + 1] = {};
            // The buffer length in characters, terminator included, as RegEnumKeyExA expects; the
            // call overwrites it on each pass.
            DWORD nameLength = sizeof(name);
            if (RegEnumKeyExA(destinations, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            CRegistryKey key((std::string("SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\") + name).c_str(),
                             KEY_READ, HKEY_LOCAL_MACHINE);
            // A sub-key that cannot be opened also ends the search, and the drive-root fallback
            // follows.
            if (key.GetKey() == nullptr) {
                break;
            }
            NString root = key.ReadNString("RootPath", nullptr);
            if (root.IsEmpty()) {
                break; // no root: the enumeration ends here
            }
            if (FindNoCase(lpPath, root.GetString()) != nullptr) {
                size_t length = std::strlen(root.GetString());
                auto copy = std::make_unique<char[]>(length + 1);
                std::memcpy(copy.get(), root.GetString(), length + 1);
                // The enumeration key is closed on both exits, the match and the end of the loop.
                RegCloseKey(destinations);
                return copy;
            }
        }
        RegCloseKey(destinations);
    }
    // lpPath[1] is read only after lpPath[0] has proved non-empty, so an empty path is not read
    // past its end.
    if (lpPath[0] != '\0' && lpPath[1] == ':') {
        auto drive = std::make_unique<char[]>(4);
        drive[0] = lpPath[0];
        drive[1] = ':';
        drive[2] = '\\';
        drive[3] = '\0';
        return drive;
    }
    return nullptr;
}

CString GetDestinationRootPath(LPCSTR lpPath)
{
    std::unique_ptr<char[]> root = FindDestinationRootPath(lpPath);
    // An empty CString stands for no root found.
    return root ? CString(root.get()) : CString();
}

CVFSHandle* CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile, DWORD dwPort,
                       CVFSConnection* pConnection)
{
    // Every failure returns INVALID_HANDLE_VALUE as a record pointer, the last error left by the
    // failing step, and the record freed by its unique_ptr.
    CVFSHandle* const invalid = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
    std::unique_ptr<CVFSHandle> record = MakeOpenRecord(lpFileName, dwPort);
    if (!record) {
        return invalid;
    }
    if (record->IsRemote()) {
        // With no caller connection, the file's own connection is kept in the record, and
        // m_pConnection points into it until SetHandleConnection changes it.
        if (pConnection == nullptr) {
            // The file's requests share one connection, made by the open and closed with the handle.
            record->m_pOwnConnection = std::make_unique<CVFSSharedConnection>();
            record->m_pConnection = record->m_pOwnConnection->Get();
        }
        if (!vfs_remote::CreateFile(*record, lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                    dwFlagsAndAttributes, pConnection)) {
            return invalid;
        }
        // CloseHandle frees the record when this count drops to zero.
        record->m_nUseCount = 1;
        record->m_kind = CVFSHandle::Kind::File;
        // The mark is taken from the opening thread. Later writes on the record go through the
        // cache manager whichever thread makes them.
        if (CacheIsThreadRegistered()) {
            record->m_bCached = TRUE;
        }
        // Read-ahead is made only for opens that read and do not write.
        if ((dwDesiredAccess & GENERIC_WRITE) == 0 && (dwDesiredAccess & GENERIC_READ) != 0) {
            record->m_pReadAhead = std::make_unique<CVFSReadAhead>();
        }
        // Ownership moves to the live set; from here on only CloseHandle deletes the record.
        CVFSHandle* result = record.release();
        RegisterRecord(result);
        return result;
    }

    // The folder that holds the file is made first when the open may create the file. An open of
    // an existing file makes nothing: reading footage from a disc or a share must not leave empty
    // folders behind (nor fail on a read-only medium), and a missing folder then fails the open with
    // ERROR_PATH_NOT_FOUND.
    std::string path(lpFileName);
    size_t separator = path.find_last_of("\\/");
    // For "D:\rec\ch01\a.dat" with CREATE_ALWAYS this calls CreateDirectoryTree("D:\rec\ch01").
    // separator >= 1 skips a parent that is just a leading separator.
    if (separator != std::string::npos && separator >= 1 && CreatesFile(dwCreationDisposition)) {
        // The tree's failures on folders that already exist must not stay behind as the last
        // error.
        DWORD saved = GetLastError();
        CreateDirectoryTree(path.substr(0, separator).c_str(), lpSecurityAttributes);
        SetLastError(saved);
    }
    // The no-buffering flag is dropped, so the file opens buffered while writes are batched into
    // whole aligned buffers. If the allocation fails, the flag is still dropped and writes go
    // straight to the file, because WriteFileUncached tests for the buffer.
    if ((dwDesiredAccess & GENERIC_WRITE) != 0 && (dwFlagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0) {
        void* buffer = std::aligned_alloc(kGatherTailAlignment, kVFSGatherBufferSize);
        if (buffer != nullptr) {
            std::memset(buffer, 0, kVFSGatherBufferSize);
            record->m_pGatherBuffer = static_cast<BYTE*>(buffer);
        }
        dwFlagsAndAttributes &= ~FILE_FLAG_NO_BUFFERING;
    }
    HANDLE handle = CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
    // Both null and INVALID_HANDLE_VALUE count as failure. The unique_ptr then deletes the record
    // along with any gather buffer.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return invalid;
    }
    record->m_hHandle = handle;
    record->m_nUseCount = 1;
    record->m_kind = CVFSHandle::Kind::File;
    // Kept so that reads can reopen the file by path once the handle has been set to null.
    CopyBounded(record->m_szPath, kMaxStoredPath + 1, lpFileName);
    if (record->IsRemote() && CacheIsThreadRegistered()) {
        record->m_bCached = TRUE;
    }
    CVFSHandle* result = record.release();
    RegisterRecord(result);
    return result;
}

CVFSSharedConnection::~CVFSSharedConnection()
{
    // A quiet connection is kept for the next holder; any other is closed here.
    vfs_remote::KeepIdleConnection(std::unique_ptr<CNetSocket>(m_connection.m_pSocket),
                                   m_connection.m_nPendingReplies);
    // Cleared so that nothing in this object still points at the socket it handed over.
    m_connection.m_pSocket = nullptr;
    m_connection.m_nPendingReplies = 0;
}

// Points a live record at the caller's connection, or back at its own connection when pConnection
// is null. Records that are not live are ignored without setting any error.
void SetHandleConnection(CVFSHandle* hFile, CVFSConnection* pConnection)
{
    CVFSConnection* own = nullptr;
    {
        // Null and -1 are never live records.
        LiveRecords& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        if (live.records.count(hFile) == 0) {
            return;
        }
        own = hFile->m_pOwnConnection ? hFile->m_pOwnConnection->Get() : nullptr;
        // Given a connection, it is used. Given null, the own connection is used when there is
        // one; otherwise the pointer becomes null.
        hFile->m_pConnection = pConnection != nullptr || own == nullptr ? pConnection : own;
    }
    // The live lock is released before the exchange locks are taken. The own connection's lock is
    // always taken before the holder's.
    if (own != nullptr && pConnection != nullptr && pConnection != own) {
        // The connection the file made for itself serves the holder when the holder has none yet,
        // so that the holder's requests and the file's share one.
        std::unique_lock<std::mutex> ownExchange(*own->m_pExchangeLock);
        std::unique_lock<std::mutex> holderExchange;
        if (pConnection->m_pExchangeLock != nullptr) {
            holderExchange = std::unique_lock<std::mutex>(*pConnection->m_pExchangeLock);
        }
        // The socket moves only when the holder has none and the file has one; the pending-reply
        // count goes with it, and the own side is cleared.
        if (pConnection->m_pSocket == nullptr && own->m_pSocket != nullptr) {
            pConnection->m_pSocket = own->m_pSocket;
            pConnection->m_nPendingReplies = own->m_nPendingReplies;
            own->m_pSocket = nullptr;
            own->m_nPendingReplies = 0;
        }
    }
}

// Closing a remote record sends its close, or passes the close to the cache. A local record's tail
// is written, then its handle or search is closed. The record is freed when its use count reaches
// zero; otherwise its handle is set to null and the record stays live.
BOOL CloseHandle(CVFSHandle* hObject, CVFSConnection* pConnection)
{
    if (!IsLive(hObject)) {
        return FALSE;
    }
    if (hObject->IsRemote()) {
        // The cache's writer moves the chain along under the record's lock.
        EnterCriticalSection(&hObject->m_lock);
        // Read under the lock, then released, so the cache's writer is not held up while the close
        // goes out.
        const bool hasCachedBlocks = hObject->m_pCacheChain != nullptr;
        LeaveCriticalSection(&hObject->m_lock);
        if (hObject->m_bCached && hasCachedBlocks) {
            // The last blocks and the remote close go out from the cache's writer.
            return CVFSCacheManager::CloseFile(hObject);
        }
        if (!vfs_remote::CloseHandle(*hObject, pConnection)) {
            const DWORD error = GetLastError();
            if (error == static_cast<DWORD>(WSAEHOSTUNREACH)) {
                // The server could not be reached: the failure is reported, and the record goes
                // (nothing local can be done with it any more).
                FreeRecord(hObject);
                SetLastError(error);
            }
            return FALSE; // a refusal of the server keeps the record
        }
        // With uses left, the record stays live with a null handle, so later reads reopen it by
        // path.
        if (--hObject->m_nUseCount <= 0) {
            FreeRecord(hObject);
        } else {
            hObject->m_hHandle = nullptr;
        }
        return TRUE;
    }
    BOOL closed = TRUE;
    if (hObject->m_kind == CVFSHandle::Kind::Find) {
        closed = ::FindClose(hObject->m_hHandle);
    } else {
        if (hObject->m_pGatherBuffer != nullptr && hObject->m_dwGatherFill > 0) {
            // The tail goes out as whole 4 KiB units; the bytes behind the fill are zero.
            DWORD length = (hObject->m_dwGatherFill + kGatherTailAlignment - 1) / kGatherTailAlignment *
                           kGatherTailAlignment;
            DWORD written = 0;
            if (::WriteFile(hObject->m_hHandle, hObject->m_pGatherBuffer, length, &written, nullptr)) {
                hObject->m_dwGatherFill = 0;
            }
        }
        closed = ::CloseHandle(hObject->m_hHandle);
    }
    // A failed local close keeps the record live, so the caller can try again.
    if (!closed) {
        return FALSE; // the record stays
    }
    if (--hObject->m_nUseCount <= 0) {
        FreeRecord(hObject);
    } else {
        hObject->m_hHandle = nullptr;
    }
    return TRUE;
}

// For an uncached remote file that has a connection, the close goes out through
// vfs_remote::SendCloseHandle. The record's use is then dropped whatever the result, where
// CloseHandle would keep the record on a refusal. Every other record goes through CloseHandle.
BOOL CloseHandleNoWait(CVFSHandle* hObject)
{
    if (!IsLive(hObject)) {
        return FALSE;
    }
    if (!hObject->IsRemote() || hObject->m_kind != CVFSHandle::Kind::File ||
        hObject->m_pConnection == nullptr || hObject->m_bCached) {
        return CloseHandle(hObject);
    }
    const BOOL sent = vfs_remote::SendCloseHandle(*hObject);
    // Saved before FreeRecord, whose deletion can change the last error, and put back after it.
    const DWORD error = GetLastError();
    if (--hObject->m_nUseCount <= 0) {
        FreeRecord(hObject);
    } else {
        hObject->m_hHandle = nullptr;
    }
    SetLastError(error);
    return sent;
}

BOOL ReadFile(CVFSHandle* hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        // A plain read at the current position: no distance, no new-position output, channel -1.
        return vfs_remote::Read(*hFile, "ReadFile", nullptr, 0, nullptr, lpBuffer, nNumberOfBytesToRead,
                                lpNumberOfBytesRead, -1, pConnection);
    }
    if (hFile->m_hHandle != nullptr) {
        return ::ReadFile(hFile->m_hHandle, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                          lpOverlapped);
    }
    // The handle was set to null by an earlier close with uses left, so the file is opened by path
    // for this one read.
    CVFSHandle* temporary = OpenByStoredPath(*hFile);
    if (temporary == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    BOOL read =
        ::ReadFile(temporary->m_hHandle, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    // The read's error is saved before the temporary close and put back on a failed read. A read
    // that succeeds still returns FALSE when the close fails.
    DWORD error = GetLastError();
    BOOL closed = CloseHandle(temporary, nullptr);
    if (!read) {
        SetLastError(error);
    }
    return read && closed ? TRUE : FALSE;
}

BOOL SetFilePointerEx(CVFSHandle* hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::SetFilePointerEx(*hFile, liDistanceToMove, lpNewFilePointer, dwMoveMethod,
                                            pConnection);
    }
    // The entry looked up from kernel32, or the one set through SetSeekEntry, is used when
    // present.
    vfs_detail::SetFilePointerExProc entry = vfs_detail::GetSeekEntry();
    if (entry != nullptr) {
        return entry(hFile->m_hHandle, liDistanceToMove, lpNewFilePointer, dwMoveMethod);
    }
    // 32-bit seeks only: positions below 2 GiB.
    if (liDistanceToMove.HighPart > 0 ||
        (liDistanceToMove.HighPart == 0 && liDistanceToMove.LowPart >= 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With no high part passed, INVALID_SET_FILE_POINTER can also be a real result, so only a
    // changed last error marks a failure.
    SetLastError(NO_ERROR);
    DWORD low = ::SetFilePointer(hFile->m_hHandle, static_cast<LONG>(liDistanceToMove.LowPart), nullptr,
                                 dwMoveMethod);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != static_cast<DWORD>(NO_ERROR)) {
        return FALSE;
    }
    if (lpNewFilePointer != nullptr) {
        // The low part is sign-extended through LONG; positions below 2 GiB come out unchanged.
        lpNewFilePointer->QuadPart = static_cast<LONG>(low);
    }
    return TRUE;
}

BOOL ReadFileEx(CVFSHandle* hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                DWORD dwMoveMethod, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                LPOVERLAPPED lpOverlapped, DWORD, CVFSConnection* pConnection)
{
    // The count is zeroed before the handle check, so it is 0 on every early failure.
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = 0;
    }
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::Read(*hFile, "ReadFileEx", &liDistanceToMove, dwMoveMethod, lpNewFilePointer,
                                lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, -1, pConnection);
    }
    CVFSHandle* target = hFile;
    CVFSHandle* temporary = nullptr;
    if (hFile->m_hHandle == nullptr) {
        temporary = OpenByStoredPath(*hFile);
        if (temporary == INVALID_HANDLE_VALUE) {
            return FALSE;
        }
        target = temporary;
    }
    // && stops after a failed seek, so no read runs at a wrong position. Both calls re-check the
    // target, which is live because the temporary was registered when opened.
    BOOL result =
        SetFilePointerEx(target, liDistanceToMove, lpNewFilePointer, dwMoveMethod, 0, nullptr) &&
        ReadFile(target, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped, 0, nullptr);
    if (temporary != nullptr) {
        // The first failure's error survives the temporary close, and a failed close also fails
        // the whole call.
        DWORD error = GetLastError();
        BOOL closed = CloseHandle(temporary, nullptr);
        if (!result) {
            SetLastError(error);
        }
        result = result && closed;
    }
    return result;
}

namespace {
// Null means frames are passed on unchanged.
std::atomic<VornFrameAdjuster> g_vornFrameAdjuster{nullptr};
} // namespace

void SetVornFrameAdjuster(VornFrameAdjuster adjuster)
{
    g_vornFrameAdjuster.store(adjuster);
}

// Reads a frame, remote with its channel or local through ReadFileEx. On success it adds the byte
// sum of everything read to *pdwCheckSum; the value is not reset first, so sums build up across
// calls. The adjuster may then shorten the count. The count is written even when the read fails.
BOOL ReadVornFrame(CVFSHandle* hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                   DWORD dwMoveMethod, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                   LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped, int nChannel, LPDWORD pdwCheckSum,
                   DWORD dwPort, CVFSConnection* pConnection)
{
    DWORD read = 0;
    BOOL result;
    // A record that is not live takes the ReadFileEx path, which reports ERROR_INVALID_HANDLE.
    if (IsLive(hFile) && hFile->IsRemote()) {
        // The server's own checksum is not taken: the sum below covers the bytes that arrived.
        result = vfs_remote::Read(*hFile, "ReadVornFrame", &liDistanceToMove, dwMoveMethod, lpNewFilePointer,
                                  lpBuffer, nNumberOfBytesToRead, &read, nChannel, pConnection);
    } else {
        result = ReadFileEx(hFile, liDistanceToMove, lpNewFilePointer, dwMoveMethod, lpBuffer,
                            nNumberOfBytesToRead, &read, lpOverlapped, dwPort, pConnection);
    }
    if (result) {
        const BYTE* bytes = static_cast<const BYTE*>(lpBuffer);
        if (pdwCheckSum != nullptr) {
            *pdwCheckSum += static_cast<DWORD>(ByteSum(bytes, read));
        }
        VornFrameAdjuster adjust = g_vornFrameAdjuster.load();
        if (read > 0 && adjust != nullptr) {
            // The sum above has already covered all the bytes read, before any adjustment.
            int adjusted = adjust(static_cast<BYTE*>(lpBuffer), static_cast<int>(read), nChannel);
            // The adjustment never makes a frame longer than what was read.
            read = adjusted < 0 ? 0 : std::min(read, static_cast<DWORD>(adjusted));
        }
    }
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = read;
    }
    return result;
}

// Sends remote writes to the server, and local writes without a gather buffer straight to the
// file. Otherwise it fills the buffer, writing each full buffer as one unit. The whole requested
// count is reported once the data is buffered, even though part of it has not reached the file
// yet.
BOOL WriteFileUncached(CVFSHandle* hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                       LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped, DWORD,
                       CVFSConnection* pConnection)
{
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = 0;
    }
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::WriteFile(*hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                                     pConnection);
    }
    if (hFile->m_pGatherBuffer == nullptr) {
        return ::WriteFile(hFile->m_hHandle, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                           lpOverlapped);
    }
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // Whole 64 KiB writes; the remainder waits in the buffer for more data or the close.
    const BYTE* data = static_cast<const BYTE*>(lpBuffer);
    DWORD remaining = nNumberOfBytesToWrite;
    // The 64-bit sum keeps fill + remaining from wrapping for counts near 4 GiB. With a fill of
    // 60000 and 10000 new bytes, 5536 complete a buffer of 65536, and the remaining 4464 stay in
    // the buffer.
    while (hFile->m_dwGatherFill + static_cast<uint64_t>(remaining) >= kVFSGatherBufferSize) {
        DWORD take = kVFSGatherBufferSize - hFile->m_dwGatherFill;
        std::memcpy(hFile->m_pGatherBuffer + hFile->m_dwGatherFill, data, take);
        DWORD written = 0;
        if (!::WriteFile(hFile->m_hHandle, hFile->m_pGatherBuffer, kVFSGatherBufferSize, &written, nullptr)) {
            // A failed write returns with the count still 0, but the bytes copied into the buffer
            // stay there and the fill is not reset.
            return FALSE;
        }
        data += take;
        remaining -= take;
        hFile->m_dwGatherFill = 0;
        if (remaining < kVFSGatherBufferSize) {
            // Zeroes the part behind the data that is about to be copied in, so the close's
            // rounded-up tail writes zeros, not old bytes.
            std::memset(hFile->m_pGatherBuffer + remaining, 0, kVFSGatherBufferSize - remaining);
        }
    }
    if (remaining > 0) {
        std::memcpy(hFile->m_pGatherBuffer + hFile->m_dwGatherFill, data, remaining);
        hFile->m_dwGatherFill += remaining;
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    }
    return TRUE;
}

BOOL WriteFile(CVFSHandle* hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped, DWORD dwPort,
               CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        if (lpNumberOfBytesWritten != nullptr) {
            *lpNumberOfBytesWritten = 0;
        }
        return FALSE;
    }
    // A cached record's data goes to CVFSCacheManager, and the whole count is reported once the
    // cache has accepted it.
    if (hFile->m_bCached) {
        if (lpNumberOfBytesWritten != nullptr) {
            *lpNumberOfBytesWritten = 0;
        }
        if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) {
            SetLastError(ERROR_NOACCESS);
            return FALSE;
        }
        if (!CVFSCacheManager::Write(hFile, static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite)) {
            return FALSE;
        }
        if (lpNumberOfBytesWritten != nullptr) {
            *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
        }
        return TRUE;
    }
    return WriteFileUncached(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped,
                             dwPort, pConnection);
}

BOOL FlushFileBuffers(CVFSHandle* hFile, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        // Remote flush and end-of-file are plain handle calls sent with the call's name.
        return vfs_remote::HandleCall(*hFile, "FlushFileBuffers", pConnection);
    }
    return ::FlushFileBuffers(hFile->m_hHandle);
}

BOOL SetEndOfFile(CVFSHandle* hFile, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::HandleCall(*hFile, "SetEndOfFile", pConnection);
    }
    return ::SetEndOfFile(hFile->m_hHandle);
}

BOOL GetFileSizeEx(CVFSHandle* hFile, PLARGE_INTEGER lpFileSize, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::GetFileSizeEx(*hFile, lpFileSize, pConnection);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(hFile->m_hHandle, &info)) {
        return FALSE;
    }
    if (lpFileSize != nullptr) {
        // High and low halves are combined: high 1 and low 0x10 give 0x100000010.
        lpFileSize->QuadPart =
            static_cast<LONGLONG>((static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    }
    return TRUE;
}

// Splits the 64-bit size into low (returned) and high (through lpFileSizeHigh). On any failure it
// returns INVALID_FILE_SIZE and sets the high part to 0.
DWORD GetFileSize(CVFSHandle* hFile, LPDWORD lpFileSizeHigh, DWORD dwPort, CVFSConnection* pConnection)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size, dwPort, pConnection)) {
        if (lpFileSizeHigh != nullptr) {
            *lpFileSizeHigh = 0;
        }
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh != nullptr) {
        *lpFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    }
    return static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL GetFileTime(CVFSHandle* hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::GetFileTime(*hFile, lpCreationTime, lpLastAccessTime, lpLastWriteTime,
                                       pConnection);
    }
    return ::GetFileTime(hFile->m_hHandle, lpCreationTime, lpLastAccessTime, lpLastWriteTime);
}

BOOL LockFile(CVFSHandle* hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        // Lock and unlock share one remote call; the boolean picks locking (true) or unlocking
        // (false).
        return vfs_remote::LockCall(*hFile, true, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToLockLow,
                                    nNumberOfBytesToLockHigh, pConnection);
    }
    return ::LockFile(hFile->m_hHandle, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToLockLow,
                      nNumberOfBytesToLockHigh);
}

BOOL UnlockFile(CVFSHandle* hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh, DWORD,
                CVFSConnection* pConnection)
{
    if (!IsLive(hFile)) {
        return FALSE;
    }
    if (hFile->IsRemote()) {
        return vfs_remote::LockCall(*hFile, false, dwFileOffsetLow, dwFileOffsetHigh,
                                    nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, pConnection);
    }
    return ::UnlockFile(hFile->m_hHandle, dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToUnlockLow,
                        nNumberOfBytesToUnlockHigh);
}

CVFSHandle* FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData, DWORD dwPort,
                          CVFSConnection* pConnection)
{
    CVFSHandle* const invalid = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
    std::unique_ptr<CVFSHandle> record = MakeOpenRecord(lpFileName, dwPort);
    if (!record) {
        return invalid;
    }
    if (record->IsRemote()) {
        // The kind is set before the remote call, whose outcome decides whether the record is
        // kept.
        record->m_kind = CVFSHandle::Kind::Find;
        if (!vfs_remote::FindFirstFile(*record, lpFileName, lpFindFileData, pConnection)) {
            return invalid;
        }
        record->m_nUseCount = 1;
        CVFSHandle* result = record.release();
        RegisterRecord(result);
        return result;
    }
    HANDLE handle;
    {
        // Only the FindFirstFileA call runs in the quiet error mode; the previous mode is back
        // before the result is checked.
        FailCriticalErrors quiet;
        handle = ::FindFirstFileA(lpFileName, lpFindFileData);
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return invalid;
    }
    record->m_hHandle = handle;
    record->m_kind = CVFSHandle::Kind::Find;
    record->m_nUseCount = 1;
    // The search pattern is stored like a file path. Its use count of 1 makes FindClose free the
    // record.
    CopyBounded(record->m_szPath, kMaxStoredPath + 1, lpFileName);
    CVFSHandle* result = record.release();
    RegisterRecord(result);
    return result;
}

BOOL FindNextFile(CVFSHandle* hFindFile, LPWIN32_FIND_DATA lpFindFileData, DWORD, CVFSConnection* pConnection)
{
    if (!IsLive(hFindFile)) {
        return FALSE;
    }
    if (hFindFile->IsRemote()) {
        return vfs_remote::FindNextFile(*hFindFile, lpFindFileData, pConnection);
    }
    return ::FindNextFileA(hFindFile->m_hHandle, lpFindFileData);
}

BOOL FindClose(CVFSHandle* hFindFile, CVFSConnection* pConnection)
{
    // CloseHandle sees the Find kind and ends the search with ::FindClose.
    return CloseHandle(hFindFile, pConnection);
}

// Any failure of FindFirstFile, a missing file or a bad path alike, gives FALSE. A scratch record
// is used when the caller wants no data, and the search is closed at once.
BOOL VFSFileExists(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData, DWORD dwPort,
                   CVFSConnection* pConnection)
{
    WIN32_FIND_DATA data;
    CVFSHandle* find =
        FindFirstFile(lpFileName, lpFindFileData != nullptr ? lpFindFileData : &data, dwPort, pConnection);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    FindClose(find, pConnection);
    return TRUE;
}

DWORD GetFileAttributes(LPCSTR lpFileName, DWORD dwPort, CVFSConnection* pConnection)
{
    // Path calls choose remote or local by the path alone, through a temporary record.
    if (IsRemotePath(lpFileName, dwPort)) {
        return vfs_remote::GetFileAttributes(lpFileName, dwPort, pConnection);
    }
    return GetFileAttributesA(lpFileName);
}

BOOL SetFileAttributes(LPCSTR lpFileName, DWORD dwFileAttributes, DWORD dwPort, CVFSConnection* pConnection)
{
    if (IsRemotePath(lpFileName, dwPort)) {
        return vfs_remote::SetFileAttributes(lpFileName, dwFileAttributes, dwPort, pConnection);
    }
    return SetFileAttributesA(lpFileName, dwFileAttributes);
}

BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwPort,
                     CVFSConnection* pConnection)
{
    if (IsRemotePath(lpPathName, dwPort)) {
        return vfs_remote::PathCall("CreateDirectory", lpPathName, dwPort, pConnection);
    }
    return CreateDirectoryTree(lpPathName, lpSecurityAttributes);
}

BOOL DeleteFile(LPCSTR lpFileName, DWORD dwPort, CVFSConnection* pConnection)
{
    if (IsRemotePath(lpFileName, dwPort)) {
        return vfs_remote::PathCall("DeleteFile", lpFileName, dwPort, pConnection);
    }
    // Clears attributes such as read-only first so that the delete can go through; the result of
    // clearing them is ignored.
    SetFileAttributesA(lpFileName, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(lpFileName);
}

BOOL DeleteFiles(LPCSTR lpPathName, LONG bytesToDeletePerMillisecond, DWORD dwPort,
                 CVFSConnection* pConnection, HANDLE hCancelEvent, LPCSTR lpExclusions)
{
    if (IsRemotePath(lpPathName, dwPort)) {
        return vfs_remote::DeleteFiles(lpPathName, bytesToDeletePerMillisecond, dwPort, pConnection);
    }
    // Local deletion is handed to a job started at below-normal priority, and TRUE is returned at
    // once without waiting for its outcome.
    StartDeleteJob(lpPathName, hCancelEvent, FALSE, TRUE, TRUE, THREAD_PRIORITY_BELOW_NORMAL, nullptr,
                   bytesToDeletePerMillisecond, lpExclusions);
    return TRUE;
}

BOOL RemoveDirectory(LPCSTR lpPathName, BOOL bRecursive, LONG bytesToDeletePerMillisecond, DWORD dwPort,
                     CVFSConnection* pConnection, HANDLE hCancelEvent, HANDLE* phThread, LPCSTR lpExclusions)
{
    if (IsRemotePath(lpPathName, dwPort)) {
        // No local job thread exists for a remote removal, so the caller's thread handle is set to
        // null.
        if (phThread != nullptr) {
            *phThread = nullptr;
        }
        return vfs_remote::RemoveDirectory(lpPathName, bRecursive, bytesToDeletePerMillisecond, dwPort,
                                           pConnection);
    }
    // The job's thread handle, if any, reaches the caller through phThread.
    StartDeleteJob(lpPathName, hCancelEvent, bRecursive, FALSE, TRUE, THREAD_PRIORITY_BELOW_NORMAL, phThread,
                   bytesToDeletePerMillisecond, lpExclusions);
    return TRUE;
}

BOOL CopyFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists, DWORD dwPort,
              CVFSConnection* pConnection)
{
    if (IsRemotePath(lpExistingFileName, dwPort)) {
        // Copy and move share one remote call: 1 or 0 carry bFailIfExists, and -1 means move. Only
        // the source path decides remote or local.
        return vfs_remote::CopyOrMove(lpExistingFileName, lpNewFileName, bFailIfExists ? 1 : 0, dwPort,
                                      pConnection);
    }
    return CopyFileA(lpExistingFileName, lpNewFileName, bFailIfExists);
}

BOOL MoveFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwPort, CVFSConnection* pConnection)
{
    if (IsRemotePath(lpExistingFileName, dwPort)) {
        return vfs_remote::CopyOrMove(lpExistingFileName, lpNewFileName, -1, dwPort, pConnection);
    }
    return MoveFileA(lpExistingFileName, lpNewFileName);
}

BOOL GetDiskFreeSpaceEx(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailable,
                        PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes,
                        DWORD dwPort, CVFSConnection* pConnection)
{
    if (IsRemotePath(lpDirectoryName, dwPort)) {
        return vfs_remote::GetDiskFreeSpaceEx(lpDirectoryName, lpFreeBytesAvailable, lpTotalNumberOfBytes,
                                              lpTotalNumberOfFreeBytes, dwPort, pConnection);
    }
    // The quiet mode lasts until the function returns.
    FailCriticalErrors quiet;
    return GetDiskFreeSpaceExA(lpDirectoryName, lpFreeBytesAvailable, lpTotalNumberOfBytes,
                               lpTotalNumberOfFreeBytes);
}

UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName,
                     DWORD dwPort, CVFSConnection* pConnection)
{
    if (IsRemotePath(lpPathName, dwPort)) {
        return vfs_remote::GetTempFileName(lpPathName, lpPrefixString, uUnique, lpTempFileName, dwPort,
                                           pConnection);
    }
    return GetTempFileNameA(lpPathName, lpPrefixString, uUnique, lpTempFileName);
}

DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer)
{
    // Always the local temp path; there is no remote form.
    return GetTempPathA(nBufferLength, lpBuffer);
}

// A remote path asks the server. A local path counts as writeable as soon as its attributes can be
// set or its folder tree made. Failing that, a temporary file is created, opened for writing,
// closed and deleted.
BOOL IsDriveWriteable(LPCSTR lpPathName, BOOL bTestDriveHealth, DWORD dwPort, CVFSConnection* pConnection)
{
    if (IsRemotePath(lpPathName, dwPort)) {
        return vfs_remote::IsDriveWriteable(lpPathName, bTestDriveHealth, dwPort, pConnection);
    }
    (void)bTestDriveHealth; // the drive-health test always reports a healthy drive here
    if (SetFileAttributesA(lpPathName, FILE_ATTRIBUTE_NORMAL)) {
        return TRUE;
    }
    if (CreateDirectoryTree(lpPathName, nullptr)) {
        return TRUE;
    }
    char name[MAX_PATH] = {};
    // With uUnique 0, GetTempFileNameA creates the empty file itself. CREATE_ALWAYS then reopens
    // it, and the file is deleted afterwards.
    if (GetTempFileName(lpPathName, "", 0, name, dwPort, pConnection) == 0) {
        return FALSE;
    }
    CVFSHandle* file = CreateFile(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr, dwPort, pConnection);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    CloseHandle(file, pConnection);
    DeleteFile(name, dwPort, pConnection);
    return TRUE;
}

int GetMountPoints(LPCSTR lpPathName, std::unique_ptr<char[]>* pText, DWORD dwPort,
                   CVFSConnection* pConnection)
{
    // The output is cleared before any branch, so on failure the caller never holds old text.
    if (pText != nullptr) {
        pText->reset();
    }
    if (IsRemotePath(lpPathName, dwPort)) {
        return vfs_remote::GetMountPoints(lpPathName, pText, dwPort, pConnection);
    }
    if (pText == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The drives are the "drive_x" folders of the prefix; they carry no volume labels.
    std::string drives;
    {
        FailCriticalErrors quiet;
        // Drive roots "a:\" to "z:\" that report directory attributes count as drives; letters are
        // stored in upper case.
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const char root[] = {letter, ':', '\\', '\0'};
            const DWORD attributes = GetFileAttributesA(root);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                drives += static_cast<char>(letter - 'a' + 'A');
            }
        }
    }
    // With empty labels each drive takes 6 of its 39 bytes: drives C and D give
    // "(C:)\x04\x05(D:)\x04\x05" and the result 2.
    constexpr size_t kBytesPerDrive = 39; // label (32), " (", "X:)", 0x04, 0x05
    auto text = std::make_unique<char[]>(drives.size() * kBytesPerDrive + 1);
    size_t at = 0;
    for (char letter : drives) {
        const char label[] = ""; // no labels here
        size_t labelLength = std::strlen(label);
        std::memcpy(text.get() + at, label, labelLength);
        at += labelLength;
        if (labelLength > 0) {
            text[at++] = ' ';
        }
        text[at++] = '(';
        text[at++] = letter;
        text[at++] = ':';
        text[at++] = ')';
        text[at++] = '\x04';
        text[at++] = '\x05';
    }
    text[at] = '\0';
    *pText = std::move(text);
    return static_cast<int>(drives.size());
}

BOOL SubscribeForMountPoint(LPCSTR lpHost, LPCSTR lpMountPoint, LPCSTR lpSubscriber, BOOL bUnsubscribe,
                            DWORD dwPort, CVFSConnection* pConnection)
{
    // There is no local branch: the call always goes to the server.
    return vfs_remote::SubscribeForMountPoint(lpHost, lpMountPoint, lpSubscriber, bUnsubscribe, dwPort,
                                              pConnection);
}
