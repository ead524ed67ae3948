// The file-system calls: every file operation of the program goes through these functions, which
// carry the names and argument lists of the Win32 file calls, followed by the file server's port
// (for calls that take a path) and the caller's connection holder.
//
// A path that begins with "||" names a file on a recorder: "||host\path on the recorder". Any other
// path is local and the call runs the matching platform call. Files and searches are CVFSHandle
// records: the handle-based calls take a CVFSHandle pointer (never a platform HANDLE), which keeps
// these overloads apart from the platform calls of the same names. -1 (INVALID_HANDLE_VALUE) is the
// invalid handle; every handle-based call refuses a pointer that is not a live record, -1 and null
// included, with result 0 and ERROR_INVALID_HANDLE.
//
// Recorder paths: every call on a "||" path (or a handle opened with one) is one request to the
// recorder's file server (vfs_remote.h), except the reads and seeks that a read-only file's
// read-ahead block answers; when the server cannot be reached the call fails with its failure value
// and the last error WSAEHOSTUNREACH.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <mutex>

class CNetSocket;
struct CVFSCacheBlock;
struct CVFSReadAhead;

// The default TCP port of the recorders' file server.
inline constexpr DWORD kVFSDefaultServerPort = 22808;

// A caller-owned holder of one recorder connection, passed to every call so that successive remote
// requests share it; null makes a connection per request (but an open remote file keeps its own,
// see CVFSHandle::m_pOwnConnection). The holder's owner deletes the socket. Local calls ignore it.
struct CVFSConnection {
    CNetSocket* m_pSocket = nullptr;
    // The lock every exchange on this holder takes while it runs, so that several threads may
    // share the holder (CVFSSharedConnection sets it); null for a holder of one thread.
    std::mutex* m_pExchangeLock = nullptr;
    // Replies still to come on the socket for requests sent without waiting (CloseHandleNoWait);
    // the next exchange takes them before its own. Guarded like the socket.
    int m_nPendingReplies = 0;
};

// A connection holder that the threads of one user (a footage source, its loader and its playback)
// share: one exchange at a time runs on it, whichever thread asks. It owns its socket, which goes
// with it: kept for the next holder when it is connected and quiet (vfs_remote::KeepIdleConnection),
// else closed. A connection that broke or went quiet too long is made again by the
// next request (ConnectVFSServer).
class CVFSSharedConnection {
public:
    CVFSSharedConnection() { m_connection.m_pExchangeLock = &m_lock; }
    ~CVFSSharedConnection();
    CVFSSharedConnection(const CVFSSharedConnection&) = delete;
    CVFSSharedConnection& operator=(const CVFSSharedConnection&) = delete;

    CVFSConnection* Get() noexcept { return &m_connection; }

private:
    std::mutex m_lock;
    CVFSConnection m_connection;
};

// One open file or search.
struct CVFSHandle {
    enum class Kind { File, Find };

    HANDLE m_hHandle = nullptr;              // the platform file or find handle; 0 when none
    DWORD m_dwPort = 0;                      // file server port; 0 means the configured default
    LONG m_nUseCount = 0;                    // 1 after a successful open; freed when it falls to 0
    char m_szHost[264] = {};                 // recorder host of a "||" path; empty for a local file
    char m_szPath[264] = {};                 // the path as given to CreateFile / FindFirstFile
    CVFSCacheBlock* m_pCacheChain = nullptr; // write-behind data not yet written
    BYTE* m_pGatherBuffer = nullptr;         // 64 KiB, for writes of FILE_FLAG_NO_BUFFERING files
    DWORD m_dwGatherFill = 0;                // bytes held in the gather buffer
    BOOL m_bCached = FALSE;                  // writes go to the write-behind cache
    BOOL m_bErrorReported = FALSE;           // the cache writer reported a failure once
    CRITICAL_SECTION m_lock;                 // guards the cache chain
    Kind m_kind = Kind::File;
    // The holder that the handle's remote requests use when a call gives none (not owned; it
    // outlives the handle). Null: a call without a holder makes a connection for its request.
    CVFSConnection* m_pConnection = nullptr;
    // A remote file opened without a holder keeps one connection of its own for all its requests
    // (m_pConnection points to it unless SetHandleConnection binds another); it goes with the handle.
    std::unique_ptr<CVFSSharedConnection> m_pOwnConnection;
    // The read-ahead block of a remote file opened for reading only (vfs_remote.h); null otherwise.
    std::unique_ptr<CVFSReadAhead> m_pReadAhead;

    CVFSHandle();
    ~CVFSHandle();
    CVFSHandle(const CVFSHandle&) = delete;
    CVFSHandle& operator=(const CVFSHandle&) = delete;

    bool IsRemote() const noexcept { return m_szHost[0] != '\0'; }
};

// Size of the gather buffer of a handle opened for writing with FILE_FLAG_NO_BUFFERING.
inline constexpr DWORD kVFSGatherBufferSize = 65536;

// Process-wide settings, read by VFSStartup from the recorder root key and "IPPorts\".
struct VFSSettings {
    DWORD connectAttempts = 2;                 // "FileSystemConnectAttempts", 1 to 5
    DWORD timeoutMs = 5000;                    // "FileSystemTimeout"
    DWORD reconnectThresholdMs = 60000;        // "FileSystemInactivityReconnectThreshold"
    DWORD defaultPort = kVFSDefaultServerPort; // "FileSystem" under "IPPorts\"
};
VFSSettings GetVFSSettings();

// Per-thread start-up and shut-down of the file system. Local calls need neither.
// registerWithCache: take part in the write-behind cache (no caller passes true).
void VFSStartup(BOOL registerWithCache);
void VFSCleanup();

// Files.
// CreateFile makes the missing folders above a file it may create (CREATE_NEW, CREATE_ALWAYS,
// OPEN_ALWAYS; kept even when the open then fails); opening an existing file makes none. Only a
// regular file opens (see file_api.h).
CVFSHandle* CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile, DWORD dwPort = 0,
                       CVFSConnection* pConnection = nullptr);
BOOL CloseHandle(CVFSHandle* hObject, CVFSConnection* pConnection = nullptr);
// CloseHandle for a caller that has no use for the outcome. A remote file's close request goes out
// on the connection its requests use (a held one: its own or the one SetHandleConnection bound) and
// the call returns without waiting for the reply, which that connection's next exchange takes
// before its own; the record goes. TRUE once the request went out. Anything else (a local handle, a
// search, a remote handle without a held connection or with cached writes) closes as CloseHandle.
BOOL CloseHandleNoWait(CVFSHandle* hObject);
// Makes pConnection the holder that the handle's later calls use when they are given none (see
// CVFSHandle::m_pConnection); null undoes it (back to the handle's own connection, if it has one).
// A holder without a socket takes over the socket of the handle's own connection. Ignored for a
// handle that is not a live record.
void SetHandleConnection(CVFSHandle* hFile, CVFSConnection* pConnection);
BOOL ReadFile(CVFSHandle* hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
// Seeks and reads in one call.
BOOL ReadFileEx(CVFSHandle* hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                DWORD dwMoveMethod, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                LPOVERLAPPED lpOverlapped, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
// ReadFileEx of one stored frame: every byte read is added (unsigned) onto *pdwCheckSum when it is
// given, then the count read becomes what the channel's frame adjustment leaves.
// The per-channel frame hook that ReadVornFrame passes every frame it read through; it returns the
// frame's length. The decoders install theirs at start; without one the length stays as read.
using VornFrameAdjuster = int (*)(BYTE* data, int length, int channel);
void SetVornFrameAdjuster(VornFrameAdjuster adjuster);

BOOL ReadVornFrame(CVFSHandle* hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                   DWORD dwMoveMethod, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                   LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped, int nChannel,
                   LPDWORD pdwCheckSum = nullptr, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL SetFilePointerEx(CVFSHandle* hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL WriteFile(CVFSHandle* hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped, DWORD dwPort = 0,
               CVFSConnection* pConnection = nullptr);
BOOL WriteFileUncached(CVFSHandle* hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                       LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped, DWORD dwPort = 0,
                       CVFSConnection* pConnection = nullptr);
BOOL FlushFileBuffers(CVFSHandle* hFile, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL SetEndOfFile(CVFSHandle* hFile, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL GetFileSizeEx(CVFSHandle* hFile, PLARGE_INTEGER lpFileSize, DWORD dwPort = 0,
                   CVFSConnection* pConnection = nullptr);
// The low 32 bits of the size (INVALID_FILE_SIZE on failure); the high part goes to *lpFileSizeHigh
// (0 on failure).
DWORD GetFileSize(CVFSHandle* hFile, LPDWORD lpFileSizeHigh, DWORD dwPort = 0,
                  CVFSConnection* pConnection = nullptr);
BOOL GetFileTime(CVFSHandle* hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL LockFile(CVFSHandle* hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL UnlockFile(CVFSHandle* hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh, DWORD dwPort = 0,
                CVFSConnection* pConnection = nullptr);

// Searches.
CVFSHandle* FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData, DWORD dwPort = 0,
                          CVFSConnection* pConnection = nullptr);
BOOL FindNextFile(CVFSHandle* hFindFile, LPWIN32_FIND_DATA lpFindFileData, DWORD dwPort = 0,
                  CVFSConnection* pConnection = nullptr);
BOOL FindClose(CVFSHandle* hFindFile, CVFSConnection* pConnection = nullptr);
// True when the name (or pattern) finds anything; its find data goes to lpFindFileData when given.
BOOL VFSFileExists(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData = nullptr, DWORD dwPort = 0,
                   CVFSConnection* pConnection = nullptr);

// Names and folders.
DWORD GetFileAttributes(LPCSTR lpFileName, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
BOOL SetFileAttributes(LPCSTR lpFileName, DWORD dwFileAttributes, DWORD dwPort = 0,
                       CVFSConnection* pConnection = nullptr);
// Creates the folder and any missing parents (CreateDirectoryTree).
BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwPort = 0,
                     CVFSConnection* pConnection = nullptr);
// Deletes read-only files too.
BOOL DeleteFile(LPCSTR lpFileName, DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
// Starts a delete job for the folder's own files (not its sub-folders; the folder stays) on a
// thread of its own at below-normal priority and returns TRUE at once.
BOOL DeleteFiles(LPCSTR lpPathName, LONG bytesToDeletePerMillisecond, DWORD dwPort = 0,
                 CVFSConnection* pConnection = nullptr, HANDLE hCancelEvent = nullptr,
                 LPCSTR lpExclusions = nullptr);
// Starts a delete job that also removes the folder (with its sub-folders when bRecursive) on a
// thread of its own at below-normal priority; a duplicate of the job thread's handle goes to
// phThread when given. Returns TRUE at once.
BOOL RemoveDirectory(LPCSTR lpPathName, BOOL bRecursive, LONG bytesToDeletePerMillisecond, DWORD dwPort = 0,
                     CVFSConnection* pConnection = nullptr, HANDLE hCancelEvent = nullptr,
                     HANDLE* phThread = nullptr, LPCSTR lpExclusions = nullptr);
BOOL CopyFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists, DWORD dwPort = 0,
              CVFSConnection* pConnection = nullptr);
BOOL MoveFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwPort = 0,
              CVFSConnection* pConnection = nullptr);
BOOL GetDiskFreeSpaceEx(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailable,
                        PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes,
                        DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName,
                     DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);
DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer);
// True when files can be made in the folder (bTestDriveHealth: the drive-health test runs first).
BOOL IsDriveWriteable(LPCSTR lpPathName, BOOL bTestDriveHealth, DWORD dwPort = 0,
                      CVFSConnection* pConnection = nullptr);
// The drives as record-set rows without a header, "label (X:)" 0x04 "" 0x05 each, in a new text
// owned by the caller (*pText, null on failure). Returns the number of drives.
int GetMountPoints(LPCSTR lpPathName, std::unique_ptr<char[]>* pText, DWORD dwPort = 0,
                   CVFSConnection* pConnection = nullptr);
// Recorder only: asks the host's file server to (un)subscribe a mount point.
BOOL SubscribeForMountPoint(LPCSTR lpHost, LPCSTR lpMountPoint, LPCSTR lpSubscriber, BOOL bUnsubscribe,
                            DWORD dwPort = 0, CVFSConnection* pConnection = nullptr);

// Helpers of the family.

// CreateDirectoryA; when that fails with ERROR_PATH_NOT_FOUND, creates every prefix of the path
// that ends before a separator, from the left, then the path itself. The result and last error
// are those of the last CreateDirectoryA.
BOOL CreateDirectoryTree(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// For a "||host\..." path: the host (at most 258 characters) into szHost (264 bytes); otherwise
// szHost is left as it is.
void GetRemoteHostName(LPCSTR lpPath, char* szHost);
// A copy of the path and, when szHost is given, its host as GetRemoteHostName leaves it.
std::unique_ptr<char[]> SplitRemotePath(LPCSTR lpPath, char* szHost);
// The root folder of the recording destination (HKEY_LOCAL_MACHINE
// "SOFTWARE\QRD Tech\Novik DVR\Destinations\*\RootPath") that occurs in the path, ignoring case; else
// "X:\" for a drive path; else null.
std::unique_ptr<char[]> FindDestinationRootPath(LPCSTR lpPath);
CString GetDestinationRootPath(LPCSTR lpPath);

namespace vfs_detail {

// The 64-bit seek entry ("SetFilePointerEx" of kernel32), looked up once per process. Tests may
// replace it; null makes SetFilePointerEx fall back to 32-bit seeks below 2 GiB.
typedef BOOL (*SetFilePointerExProc)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
SetFilePointerExProc GetSeekEntry();
void SetSeekEntry(SetFilePointerExProc entry);

} // namespace vfs_detail
