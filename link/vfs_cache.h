// The write-behind cache of remote files.
//
// Threads that register (VFSStartup with true) and a hard threshold above 0 make the remote files
// those threads open "cached": their writes are copied into per-file chains of 64 KiB blocks and
// return at once; one writer thread sends the chains to the file servers over pooled connections
// when the soft threshold is reached or a file is closed. At the hard threshold writes fail. While
// more than the critical threshold is held, the critical event is signalled (a process-local
// event: other programs of the user cannot open it).
//
// Data the writer could not send is never dropped while its file is open: the blocks stay queued
// and go out at the next flush, and the file's owner learns of the failure at its next WriteFile or
// CloseHandle on the file, which fail with the error (one report per file also goes to the logging
// component). Only when the last thread unregisters are blocks that still cannot be sent given up
// (and reported).
#pragma once

#include "link/vfs.h"
#include "platform/win32/win_types.h"

// One block of a file's chain: 65,536 bytes with its link and fill.
struct CVFSCacheBlock {
    static constexpr DWORD kDataSize = 65528;

    CVFSCacheBlock* m_pNext = nullptr;
    BYTE m_data[kDataSize];
    DWORD m_dwFill = 0;

    // Appends at the end of the chain that begins here, adding blocks as needed.
    void Append(const BYTE* data, DWORD count);
    // Deletes every block after this one.
    void FreeChain();
};

class CVFSCacheManager {
public:
    static void RegisterThread();
    static void UnregisterThread();
    static BOOL IsThreadRegistered();
    // True when the data was taken (the caller's count is then written); false with the last error
    // set when the cache is full or an earlier write-back of this file failed.
    static BOOL Write(CVFSHandle* handle, const BYTE* data, DWORD count);
    // Queues the file for its last blocks and the remote close; true at once, unless an earlier
    // write-back of the file failed (false with that error; the file stays queued).
    static BOOL CloseFile(CVFSHandle* handle);
    // Sends the chain of a file that is no longer cached in the background (the writer is gone).
    static BOOL FlushNow(CVFSHandle* handle, BOOL closing);
    static void FlushLists(BOOL all);
    // Bytes held in all chains; the critical event (null while the cache is off).
    static LONG GetCachedBytes();
    static HANDLE GetCriticalEvent();
};
