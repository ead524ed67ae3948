// The client of the recorders' file server: the remote branch of the file-system calls.
//
// One exchange on a TCP connection is: the request block, then for a write the data block going
// out or for a read the data block coming in, then the reply block. Every block is
//
//   "[[" + its length as ten decimal digits with leading zeros + "]]" + that many bytes
//
// A request is a command message of one row: "Command" = "Login", "Function" = the call's name,
// then the call's parameters (32-bit numbers "%ld", 64-bit numbers decimal, paths without their
// "||host\" prefix); a parameter left null is not sent. The reply is record-set text whose first
// data row holds "RetVal", "LastError" and the call's outputs; a missing field reads as 0 or "".
//
// The server is trusted for nothing that could hurt the client: block lengths are bounded before
// anything is allocated, a reply never writes beyond the caller's buffers, and the checksum of a
// frame read is the sum of the bytes received, whatever the server says it is. The protocol
// carries no credentials and no protection of the data on the way: that is the recorders' format.
//
// The host of a "||host\..." path may carry a port as "host:port"; otherwise the handle's port, or
// the configured default, is used.
#pragma once

#include "core/text_record_set.h"
#include "link/command_message.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CNetSocket;

// The read-ahead of a remote file opened for reading only. A read smaller than the block size asks
// the server for a whole block from its offset: 64 KiB first, doubling with every block up to
// 256 KiB, or the whole rest of the file (and one byte more) when the size the server last reported
// for the handle leaves at most 1 MiB. Later reads that lie wholly within the bytes the server
// returned are answered from them. A read that reaches past them goes to the server again, so bytes
// a recorder appends are seen; except that a block the server returned short shows where the file
// ended when it was read, and for kEndHeldMs after that a read across or at that end is answered as
// the server answered then (short, or nothing), as a file system that caches a remote file's size
// does. A size reported beyond that end drops it at once. The block goes with the handle, and any
// write, truncation, copy, move or delete made through this process on a recorder drops every block
// at its next use.
//
// Answering reads here leaves the server's file pointer behind the caller's: the caller's pointer
// is kept here, seeks from the start or the current position are answered here, and a request that
// depends on the server's pointer is sent with the caller's position from the start instead.
struct CVFSReadAhead {
    static constexpr DWORD kFirstBlock = 64 * 1024;
    static constexpr DWORD kLargestBlock = 256 * 1024;
    static constexpr LONGLONG kWholeRest = 1024 * 1024;
    static constexpr ULONGLONG kEndHeldMs = 250;

    std::mutex lock;         // held for a whole read or seek of the handle
    std::vector<BYTE> block; // bytes the server returned, from blockStart
    LONGLONG blockStart = 0;
    unsigned generation = 0; // the write generation the block was read in
    DWORD nextSize = kFirstBlock;
    LONGLONG reportedSize = -1;    // the file size the server last reported for the handle
    LONGLONG position = 0;         // the caller's file pointer, when known
    bool positionKnown = true;     // a new handle is at 0
    bool serverInStep = true;      // the server's file pointer is the caller's
    bool serverAtBlockEnd = false; // the server's file pointer is at the end of the block
    bool endAtBlockEnd = false;    // the server returned the block short: the file ended there
    ULONGLONG endSeenTick = 0;     // when it did (the read-ahead clock)
};

namespace vfs_remote {

// The largest data block accepted from a server.
inline constexpr LONGLONG kMaxDataBlock = 64LL * 1024 * 1024;

// Counts the changes to recorder files made through this process (writes, truncations, copies,
// moves, deletions): a read-ahead block read before the last change is not used.
unsigned CurrentWriteGeneration();
void NoteRemoteWrite();

// A data block each way. SendFramedData: only a length of 1 or more is sent (header and bytes in
// one send); false otherwise. ReceiveFramedData: the block's length (0 is a valid empty block), or
// -1 when the header is malformed, the length is negative or above maxLength, or the bytes do not
// all arrive. The first keepLength bytes of the block go to *data, which grows as they arrive (the
// announced length allocates nothing); the rest is received and dropped.
BOOL SendFramedData(CNetSocket& socket, LONG length, const void* bytes);
LONG ReceiveFramedData(CNetSocket& socket, std::vector<BYTE>* data, LONGLONG maxLength = kMaxDataBlock,
                       LONGLONG keepLength = kMaxDataBlock);

// ReceiveFramedData over any source of bytes.
LONG ReadFramedData(CMessageByteSource& source, std::vector<BYTE>* data, LONGLONG maxLength = kMaxDataBlock,
                    LONGLONG keepLength = kMaxDataBlock);
// Parses a reply text (any bytes; it ends at its first zero byte) into the reply, positioned on
// its first row.
BOOL ParseReply(const std::vector<BYTE>& text, CTextRecordSet& reply);
// The find data of a "FindFirstFile"/"FindNextFile" reply; the mount-point text of a
// "GetMountPoints" reply (local form: "MountPoint" 0x04 "Subscriber" 0x05 per row).
void FillFindData(CTextRecordSet& reply, LPWIN32_FIND_DATA data);
std::string MountPointText(CTextRecordSet& reply);

void SetRequestLong(CCommandMessage& request, LPCSTR name, LONG value);
void SetRequestInt64(CCommandMessage& request, LPCSTR name, LONGLONG value);
void SetRequestString(CCommandMessage& request, LPCSTR name, LPCSTR value);
LONG GetReplyLong(CTextRecordSet& reply, LPCSTR name);
LONGLONG GetReplyInt64(CTextRecordSet& reply, LPCSTR name);
std::string GetReplyString(CTextRecordSet& reply, LPCSTR name);

// The hosts whose server answered (compared case-insensitively). ClearReachableHosts also closes
// the idle connections.
void SetHostReachable(LPCSTR host, BOOL reachable);
BOOL IsHostReachable(LPCSTR host, BOOL remove);
void ClearReachableHosts();

// The clock that times how long a short block's end answers reads (CVFSReadAhead::kEndHeldMs):
// GetTickCount64, unless a test sets a clock of its own (nullptr puts GetTickCount64 back).
using ReadAheadClock = ULONGLONG (*)();
void SetReadAheadClockForTests(ReadAheadClock clock);

// Idle connections: a shared holder that goes (CVFSSharedConnection, also a file's own connection)
// leaves its connection here when it is connected and quiet, and the next holder without a socket
// takes one to the same host and port instead of connecting again (ConnectVFSServer still checks
// it). At most kMaxIdleConnections are kept, the oldest dropped first.
inline constexpr size_t kMaxIdleConnections = 4;
// pendingReplies: replies still to come for requests sent without waiting (CVFSConnection::
// m_nPendingReplies); they go with the connection to its next holder (*pendingReplies).
void KeepIdleConnection(std::unique_ptr<CNetSocket> socket, int pendingReplies = 0);
std::unique_ptr<CNetSocket> TakeIdleConnection(const std::string& host, DWORD port,
                                               int* pendingReplies = nullptr);

// Takes the replies still to come on the idle connections (of closes sent without waiting), so
// that a change of files made next, over any connection, reaches the server after those closes.
// The calls that change files by name, and CreateFile for writing or creating, run it first.
void SettleIdleConnections();

// Makes sure the socket is connected to host:port, reusing a live, idle-enough connection that
// holds no stray bytes. False (socket closed) when every attempt failed.
BOOL ConnectVFSServer(CNetSocket& socket, LPCSTR host, DWORD port);

// The port a record's requests go to: the port in its host ("host:port"), else its own port, else
// the configured default. The host part goes to *host.
DWORD ResolveServerPort(const CVFSHandle& record, std::string* host);

// The path as the server sees it: the text after the backslash that ends "||host"; the path
// itself when it has no such prefix.
LPCSTR StripRemotePrefix(LPCSTR path);

// One exchange (see above). The connection is the given holder, else the record's own holder
// (CVFSHandle::m_pConnection), else one made for this exchange; a shared holder's exchange lock is
// held throughout. sendData/sendLength: the block sent after the request (writes);
// received: the first maxReceive bytes of the block received after it (reads; a longer block is
// received whole and its surplus dropped, a block of up to kMaxDataBlock is accepted). On success the reply
// is parsed and positioned on its first row and the last error is 0; on failure the reply is
// cleared, the last error is WSAEHOSTUNREACH, and a held connection is closed so that the next
// request starts in step.
BOOL ExecuteRemoteRequest(CVFSHandle& record, CCommandMessage& request, CTextRecordSet& reply,
                          const void* sendData, DWORD sendLength, std::vector<BYTE>* received,
                          LONGLONG maxReceive, CVFSConnection* connection);

// The remote forms of the calls. Each sets the last error as the server's call left it (after a
// successful exchange) or to WSAEHOSTUNREACH.
BOOL CreateFile(CVFSHandle& record, LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                CVFSConnection* connection);
BOOL CloseHandle(CVFSHandle& record, CVFSConnection* connection);
// Sends the close of a file over the record's held connection (CVFSHandle::m_pConnection, which
// must be set) without waiting: the reply is counted as pending on the holder and taken by its next
// exchange. FALSE (WSAEHOSTUNREACH, the connection closed) when the request could not be sent.
BOOL SendCloseHandle(CVFSHandle& record);
// ReadFile (no distance), ReadFileEx, ReadVornFrame (channel >= 0 and function "ReadVornFrame").
BOOL Read(CVFSHandle& record, LPCSTR function, const LARGE_INTEGER* distance, DWORD moveMethod,
          PLARGE_INTEGER newPointer, void* buffer, DWORD count, DWORD* read, int channel,
          CVFSConnection* connection);
BOOL SetFilePointerEx(CVFSHandle& record, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD moveMethod,
                      CVFSConnection* connection);
BOOL WriteFile(CVFSHandle& record, const void* buffer, DWORD count, DWORD* written,
               CVFSConnection* connection);
BOOL HandleCall(CVFSHandle& record, LPCSTR function,
                CVFSConnection* connection); // FlushFileBuffers, SetEndOfFile
BOOL GetFileSizeEx(CVFSHandle& record, PLARGE_INTEGER size, CVFSConnection* connection);
BOOL GetFileTime(CVFSHandle& record, LPFILETIME creation, LPFILETIME access, LPFILETIME write,
                 CVFSConnection* connection);
BOOL LockCall(CVFSHandle& record, bool lock, DWORD offsetLow, DWORD offsetHigh, DWORD countLow,
              DWORD countHigh, CVFSConnection* connection);
BOOL FindFirstFile(CVFSHandle& record, LPCSTR pattern, LPWIN32_FIND_DATA data, CVFSConnection* connection);
BOOL FindNextFile(CVFSHandle& record, LPWIN32_FIND_DATA data, CVFSConnection* connection);
DWORD GetFileAttributes(LPCSTR path, DWORD port, CVFSConnection* connection);
BOOL SetFileAttributes(LPCSTR path, DWORD attributes, DWORD port, CVFSConnection* connection);
BOOL PathCall(LPCSTR function, LPCSTR path, DWORD port,
              CVFSConnection* connection); // CreateDirectory, DeleteFile
BOOL DeleteFiles(LPCSTR path, LONG bytesPerMs, DWORD port, CVFSConnection* connection);
BOOL RemoveDirectory(LPCSTR path, BOOL recursive, LONG bytesPerMs, DWORD port, CVFSConnection* connection);
// CopyFile (failIfExists >= 0) and MoveFile (failIfExists < 0). Both names must be on the same
// host; otherwise ERROR_INVALID_PARAMETER, with nothing sent.
BOOL CopyOrMove(LPCSTR existing, LPCSTR newName, int failIfExists, DWORD port, CVFSConnection* connection);
BOOL GetDiskFreeSpaceEx(LPCSTR path, PULARGE_INTEGER freeAvailable, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree, DWORD port, CVFSConnection* connection);
UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name, DWORD port,
                     CVFSConnection* connection);
BOOL IsDriveWriteable(LPCSTR path, BOOL testHealth, DWORD port, CVFSConnection* connection);
int GetMountPoints(LPCSTR path, std::unique_ptr<char[]>* text, DWORD port, CVFSConnection* connection);
BOOL SubscribeForMountPoint(LPCSTR host, LPCSTR mountPoint, LPCSTR subscriber, BOOL unsubscribe, DWORD port,
                            CVFSConnection* connection);

} // namespace vfs_remote
