/*
 * Buffers writes to remote files in memory and sends them from one background writer thread. Write
 * appends the caller's bytes to the file's block chain and queues the file as pending, and
 * CloseFile moves it to the closing list. The writer, woken by the flush or close event, takes the
 * lists and sends each file's blocks over a pooled connection, closing files from the closing list
 * on the server. A failed send leaves the blocks in place and stores the error, which the next
 * Write or CloseFile on that file returns once. The first RegisterThread reads the thresholds and
 * starts the writer; the last UnregisterThread stops it.
 */
#include "link/vfs_cache.h"

#include "core/registry_key.h"
#include "link/log_service.h"
#include "link/net_socket.h"
#include "link/vfs_remote.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRecorderRootKeyId = 2;
constexpr UINT kTextWriteBackFailed = 11154;

// Shared by the writer and every writing thread. listLock guards pending, closing and failures,
// and is taken before a file's m_lock, never while holding it; cachedBytes is atomic so that
// readers need no lock.
struct CacheState {
    std::mutex threadsLock;
    std::vector<DWORD> threads;
    std::mutex startLock;
    DWORD hardThreshold = 0;
    DWORD criticalThreshold = 0;
    DWORD softThreshold = 0;
    // Sum of m_dwFill over all chains: raised in Write before the bytes are appended, lowered as
    // each block is sent or freed.
    std::atomic<LONG> cachedBytes{0};
    std::recursive_mutex listLock;
    // Files with data to send, each listed once; the partly filled last block of each waits for
    // more data.
    std::vector<CVFSHandle*> pending;
    // Files their owner closed: every block goes out, then the server close.
    std::vector<CVFSHandle*> closing;
    std::map<CVFSHandle*, DWORD> failures; // write-back errors not yet told to the file's owner
    // flushEvent and closeEvent reset themselves after waking one wait; criticalEvent and
    // stopEvent are manual-reset (see RegisterThread).
    HANDLE flushEvent = nullptr;
    HANDLE closeEvent = nullptr;
    HANDLE criticalEvent = nullptr;
    HANDLE stopEvent = nullptr;
    std::thread writer;
    std::mutex poolLock;
    std::vector<std::unique_ptr<CNetSocket>> pool;
};

// Made on first use and never destroyed: the writer thread, and the threads that write through the
// cache, may still be running while the process ends.
CacheState& State()
{
    static auto* state = new CacheState;
    return *state;
}

void RemoveFrom(std::vector<CVFSHandle*>& list, CVFSHandle* handle)
{
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

bool Contains(const std::vector<CVFSHandle*>& list, CVFSHandle* handle)
{
    return std::find(list.begin(), list.end(), handle) != list.end();
}

// A pooled connection to the file's server, or null (last error set).
CNetSocket* GetConnection(const CVFSHandle& handle)
{
    CacheState& state = State();
    std::string host;
    // The host text may carry its own port after a colon; ResolveServerPort splits it off, so host
    // holds only the name.
    const DWORD port = vfs_remote::ResolveServerPort(handle, &host);
    if (host.empty()) {
        SetLastError(WSAEHOSTUNREACH);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state.poolLock);
    auto& pool = state.pool;
    // Drops pooled sockets that still hold a socket but fail IsConnectedTo(nullptr, 0, TRUE), so
    // the search below never hands one out.
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [](const std::unique_ptr<CNetSocket>& socket) {
                                  return socket->GetSocket() != INVALID_SOCKET &&
                                         !socket->IsConnectedTo(nullptr, 0, TRUE);
                              }),
               pool.end());
    // The pool may hold connections to several servers; the first live one to this host and port
    // is reused.
    for (const auto& socket : pool) {
        if (socket->GetSocket() != INVALID_SOCKET && socket->IsConnectedTo(host.c_str(), port, FALSE)) {
            SetLastError(0);
            return socket.get();
        }
    }
    // A new connection; kept data is retried even when the host did not answer last time.
    auto socket = std::make_unique<CNetSocket>();
    if (!vfs_remote::IsHostReachable(host.c_str(), FALSE) &&
        !vfs_remote::ConnectVFSServer(*socket, host.c_str(), port)) {
        SetLastError(WSAEHOSTUNREACH);
        return nullptr;
    }
    pool.push_back(std::move(socket));
    SetLastError(0);
    return pool.back().get();
}

void ReportFailure(CVFSHandle* handle, DWORD error)
{
    // At most one log report per file, however many of its sends fail.
    if (handle->m_bErrorReported) {
        return;
    }
    handle->m_bErrorReported = TRUE;
    CLogServiceHolder log;
    if (LogServiceConnect(log, "ATLNovik")) {
        LogServiceReport(log, kTextWriteBackFailed, 30, "CVFSCacheManager::WriteToDisk", handle->m_szPath,
                         static_cast<LONG>(error), "", "", FALSE);
    }
}

void UpdateCriticalEvent()
{
    CacheState& state = State();
    if (state.criticalEvent == nullptr) {
        return;
    }
    // The event is manual-reset: it stays signalled for every waiter while more than the critical
    // threshold is held, and is reset here once sends bring the total down.
    if (state.cachedBytes.load() > static_cast<LONG>(state.criticalThreshold)) {
        SetEvent(state.criticalEvent);
    } else {
        ResetEvent(state.criticalEvent);
    }
}

// Sends the file's blocks (all of them when closing, else all but a partly filled last one) and,
// when closing and everything went, closes the file on the server. False when something stays.
bool WriteToDisk(CVFSHandle* handle, bool closing, bool giveUp)
{
    CacheState& state = State();
    CNetSocket* socket = GetConnection(*handle);
    // Without a connection the loop below stops at once, and the failure path runs with this
    // error.
    DWORD error = socket == nullptr ? GetLastError() : 0;
    CVFSConnection connection;
    connection.m_pSocket = socket;
    for (;;) {
        // m_lock is held only to read and unlink the head; it is dropped during the send so that
        // Write can append meanwhile. Append only touches the last block, and the head sent here
        // is the last one only when closing.
        EnterCriticalSection(&handle->m_lock);
        CVFSCacheBlock* block = handle->m_pCacheChain;
        // A last block waits for more data unless the file is closing.
        if (block == nullptr || error != 0 || (block->m_pNext == nullptr && !closing)) {
            LeaveCriticalSection(&handle->m_lock);
            break;
        }
        LeaveCriticalSection(&handle->m_lock);
        DWORD written = 0;
        if (!WriteFileUncached(handle, block->m_data, block->m_dwFill, &written, nullptr, 0, &connection) ||
            written != block->m_dwFill) {
            // A failed send that left last error 0 still needs a nonzero code, because 0 in
            // failures and in the result means success.
            error = GetLastError() != 0 ? GetLastError() : static_cast<DWORD>(WSAEHOSTUNREACH);
            break;
        }
        // Example: sending a full block of 65,528 bytes lowers a total of 100,000 to 34,472.
        state.cachedBytes -= static_cast<LONG>(block->m_dwFill);
        EnterCriticalSection(&handle->m_lock);
        handle->m_pCacheChain = block->m_pNext;
        block->m_pNext = nullptr;
        delete block;
        LeaveCriticalSection(&handle->m_lock);
    }
    if (error != 0) {
        ReportFailure(handle, error);
        // Without giving up, the unsent blocks stay on the chain for the next flush and the error
        // waits in failures for the owner; a closing file also returns here before its server
        // close, so it is retried.
        if (!giveUp) {
            std::lock_guard<std::recursive_mutex> guard(state.listLock);
            state.failures[handle] = error;
            UpdateCriticalEvent();
            return false;
        }
        // The cache is going away: what could not be sent is freed.
        EnterCriticalSection(&handle->m_lock);
        CVFSCacheBlock* chain = handle->m_pCacheChain;
        handle->m_pCacheChain = nullptr;
        LeaveCriticalSection(&handle->m_lock);
        while (chain != nullptr) {
            CVFSCacheBlock* next = chain->m_pNext;
            state.cachedBytes -= static_cast<LONG>(chain->m_dwFill);
            chain->m_pNext = nullptr;
            delete chain;
            chain = next;
        }
    }
    if (closing) {
        handle->m_bCached = FALSE;
        CloseHandle(handle, error == 0 ? &connection : nullptr);
    }
    UpdateCriticalEvent();
    return error == 0;
}

// all chooses whether pending files are flushed as well; closing files are always taken. Both
// lists are swapped out under listLock so the sends run without it, and Write and CloseFile can
// queue files meanwhile.
void FlushListsOnce(bool all, bool giveUp)
{
    CacheState& state = State();
    std::vector<CVFSHandle*> pending;
    std::vector<CVFSHandle*> closing;
    {
        std::lock_guard<std::recursive_mutex> guard(state.listLock);
        if (all) {
            pending.swap(state.pending);
        }
        closing.swap(state.closing);
    }
    for (CVFSHandle* handle : pending) {
        if (!WriteToDisk(handle, false, giveUp) && !giveUp) {
            std::lock_guard<std::recursive_mutex> guard(state.listLock);
            // A file queued again during the send, possibly into closing by CloseFile, is not
            // added a second time.
            if (!Contains(state.pending, handle) && !Contains(state.closing, handle)) {
                state.pending.push_back(handle); // kept for the next flush
            }
        }
    }
    for (CVFSHandle* handle : closing) {
        if (!WriteToDisk(handle, true, giveUp) && !giveUp) {
            std::lock_guard<std::recursive_mutex> guard(state.listLock);
            state.closing.push_back(handle);
        }
    }
}

void WriterThread()
{
    CacheState& state = State();
    for (;;) {
        // When several are signalled the lowest index is reported, so a stop wins over flush and
        // close; a failed wait also ends the loop.
        HANDLE handles[3] = {state.stopEvent, state.flushEvent, state.closeEvent};
        const DWORD result = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + 1) {
            // The flush event (soft threshold) sends everything; the close event below sends only
            // closing files.
            FlushListsOnce(true, false);
        } else if (result == WAIT_OBJECT_0 + 2) {
            FlushListsOnce(false, false);
        } else {
            break;
        }
    }
    // The first pass still keeps failures queued; the second frees and reports whatever is left,
    // so no block outlives the writer.
    FlushListsOnce(true, false);
    FlushListsOnce(true, true); // a last attempt; what still fails is given up and reported
    {
        std::lock_guard<std::mutex> guard(state.poolLock);
        state.pool.clear();
    }
    vfs_remote::ClearReachableHosts();
}

} // namespace

// Walks to the last block and fills it, linking new blocks as each fills. Example: a last block
// holding 65,000 bytes and 1,000 new ones: 528 fill it and 472 start a new block.
void CVFSCacheBlock::Append(const BYTE* data, DWORD count)
{
    CVFSCacheBlock* last = this;
    while (last->m_pNext != nullptr) {
        last = last->m_pNext;
    }
    while (count > 0) {
        if (last->m_dwFill == kDataSize) {
            last->m_pNext = new CVFSCacheBlock();
            last = last->m_pNext;
        }
        const DWORD take = std::min(count, kDataSize - last->m_dwFill);
        std::memcpy(last->m_data + last->m_dwFill, data, take);
        last->m_dwFill += take;
        data += take;
        count -= take;
    }
}

void CVFSCacheBlock::FreeChain()
{
    CVFSCacheBlock* block = m_pNext;
    m_pNext = nullptr;
    while (block != nullptr) {
        CVFSCacheBlock* next = block->m_pNext;
        block->m_pNext = nullptr;
        delete block;
        block = next;
    }
}

void CVFSCacheManager::RegisterThread()
{
    CacheState& state = State();
    std::lock_guard<std::mutex> guard(state.threadsLock);
    // Thresholds are read, and the writer started, only while no thread is registered. With a hard
    // threshold of 0 no thread is recorded, so each call reads the registry again and the cache
    // stays off.
    if (state.threads.empty()) {
        std::lock_guard<std::mutex> start(state.startLock);
        CRegistryKey root(kRecorderRootKeyId);
        state.hardThreshold = root.ReadDWord("VFSHardCacheThreshold", 0);
        state.criticalThreshold = root.ReadDWord("VFSCriticalCacheThreshold", 0);
        state.softThreshold = root.ReadDWord("VFSSoftCacheThreshold", 0);
        if (state.hardThreshold != 0 && !state.writer.joinable()) {
            // Auto-reset flush and close events; manual-reset critical and stop events, all
            // unsignalled at first.
            state.flushEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            state.closeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            state.criticalEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            state.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            state.writer = std::thread(WriterThread);
        }
    }
    if (state.hardThreshold != 0) {
        // A thread counts once however often it registers; one UnregisterThread removes it.
        const DWORD self = GetCurrentThreadId();
        if (std::find(state.threads.begin(), state.threads.end(), self) == state.threads.end()) {
            state.threads.push_back(self);
        }
    }
}

void CVFSCacheManager::UnregisterThread()
{
    CacheState& state = State();
    std::lock_guard<std::mutex> guard(state.threadsLock);
    const DWORD self = GetCurrentThreadId();
    auto found = std::find(state.threads.begin(), state.threads.end(), self);
    if (found == state.threads.end()) {
        return;
    }
    state.threads.erase(found);
    // Only the last thread to leave stops the writer; its final passes send or give up all that is
    // queued before join returns.
    if (!state.threads.empty()) {
        return;
    }
    std::lock_guard<std::mutex> start(state.startLock);
    if (state.writer.joinable()) {
        SetEvent(state.stopEvent);
        state.writer.join();
    }
    // Closed after join, so the writer never waits on a closed handle; the nulls make
    // GetCriticalEvent return null and UpdateCriticalEvent do nothing.
    for (HANDLE* event : {&state.flushEvent, &state.closeEvent, &state.criticalEvent, &state.stopEvent}) {
        if (*event != nullptr) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    std::lock_guard<std::recursive_mutex> lists(state.listLock);
    state.failures.clear();
}

BOOL CVFSCacheManager::IsThreadRegistered()
{
    CacheState& state = State();
    std::lock_guard<std::mutex> guard(state.threadsLock);
    return std::find(state.threads.begin(), state.threads.end(), GetCurrentThreadId()) != state.threads.end();
}

BOOL CVFSCacheManager::Write(CVFSHandle* handle, const BYTE* data, DWORD count)
{
    CacheState& state = State();
    if (count == 0) {
        return TRUE;
    }
    bool taken = false;
    {
        std::lock_guard<std::recursive_mutex> guard(state.listLock);
        // A stored failure is returned once and then forgotten; this call's data is not taken, and
        // the file's earlier blocks stay queued.
        auto failed = state.failures.find(handle);
        if (failed != state.failures.end()) {
            const DWORD error = failed->second;
            state.failures.erase(failed);
            SetLastError(error);
            return FALSE;
        }
        // The sum is taken in 64 bits so that a large count cannot wrap. Example: hard threshold
        // 1,000,000, held 990,000, count 20,000: 1,010,000 is over, so nothing is appended and the
        // call fails with ERROR_NOT_ENOUGH_MEMORY.
        if (state.writer.joinable() && state.cachedBytes.load() + static_cast<long long>(count) <=
                                           static_cast<long long>(state.hardThreshold)) {
            if (!Contains(state.pending, handle) && !Contains(state.closing, handle)) {
                state.pending.push_back(handle);
            }
            state.cachedBytes += static_cast<LONG>(count);
            // Reaching the soft threshold wakes the writer for a pass over pending and closing
            // files.
            if (state.cachedBytes.load() >= static_cast<LONG>(state.softThreshold)) {
                SetEvent(state.flushEvent);
            }
            taken = true;
        }
        if (state.criticalEvent != nullptr &&
            state.cachedBytes.load() > static_cast<LONG>(state.criticalThreshold)) {
            SetEvent(state.criticalEvent);
        }
        // The append still runs under listLock, so the writer cannot swap the lists out between
        // queueing the file and its bytes arriving.
        if (taken) {
            EnterCriticalSection(&handle->m_lock);
            if (handle->m_pCacheChain == nullptr) {
                handle->m_pCacheChain = new CVFSCacheBlock();
            }
            handle->m_pCacheChain->Append(data, count);
            LeaveCriticalSection(&handle->m_lock);
        }
    }
    if (!taken) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL CVFSCacheManager::CloseFile(CVFSHandle* handle)
{
    CacheState& state = State();
    DWORD error = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(state.listLock);
        // The error 1 marks that no writer runs; the file is then sent and closed on this thread.
        if (!state.writer.joinable()) {
            error = 1;
        } else {
            auto failed = state.failures.find(handle);
            if (failed != state.failures.end()) {
                error = failed->second;
                state.failures.erase(failed);
            }
            // Moving the file from pending to closing makes the writer also send its partly filled
            // last block and close it on the server.
            RemoveFrom(state.pending, handle);
            if (!Contains(state.closing, handle)) {
                state.closing.push_back(handle);
            }
            SetEvent(state.closeEvent);
        }
    }
    if (error == 1) {
        return FlushNow(handle, TRUE); // the writer is gone: send here
    }
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CVFSCacheManager::FlushNow(CVFSHandle* handle, BOOL closing)
{
    // Never gives up: on failure the blocks stay and the error goes to failures.
    return WriteToDisk(handle, closing != FALSE, false) ? TRUE : FALSE;
}

void CVFSCacheManager::FlushLists(BOOL all)
{
    // The same pass the writer runs, on the calling thread; FALSE takes only closing files.
    FlushListsOnce(all != FALSE, false);
}

LONG CVFSCacheManager::GetCachedBytes()
{
    return State().cachedBytes.load();
}

HANDLE CVFSCacheManager::GetCriticalEvent()
{
    return State().criticalEvent;
}
