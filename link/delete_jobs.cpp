/*
 * Runs folder-deletion jobs and keeps them in a process-wide slot table. StartDeleteJob takes a
 * free slot under the table lock, builds a job, and either runs it on the caller's thread or
 * starts a thread for it. Run parses the exclusions, walks the tree through the platform's
 * non-following delete, signals the done event, and finally deletes the job under the table lock;
 * the destructor frees the slot. WaitForDeleteJobs and CancelAllDeleteJobs hold the same lock
 * while they lift throttles, signal cancel events and wait for done events. The throttle field
 * doubles as a handshake: the job's thread swaps it to -1 while pacing, and a 0 written by a
 * waiter survives the swap back.
 */
#include "link/delete_jobs.h"

#include "core/nthread.h"
#include "core/scoped_lock.h"
#include "core/string_tokenizer.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/path_map.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"
#include "platform/win32/tree_delete.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The throttle is checked once every this many files.
constexpr LONG kThrottleFileInterval = 16;

// A slot is filled only by StartDeleteJob and cleared only by the job's destructor, and both
// happen under this lock.
struct JobTable {
    JobTable() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    CVFSDeleteJob* slots[kDeleteJobSlotCount] = {};
};

// Never destroyed: a threaded job may still be finishing while static objects are torn down.
JobTable& Table()
{
    static JobTable* table = new JobTable;
    return *table;
}

// Built with the program so that the table exists before any thread can start a job.
[[maybe_unused]] const JobTable& g_tableAtStartUp = Table();

// Null selects the plain timed wait on the cancel event. The pointer is atomic because job threads
// read it while another thread may set it.
std::atomic<delete_jobs_detail::ThrottleWaitFunction> g_throttleWait{nullptr};

// Only ASCII letters are folded, so other characters must match exactly. Both the exclusion list
// and each walked name pass through here, so the comparison is symmetric.
std::string LowerAscii(const char* text)
{
    std::string lower(text != nullptr ? text : "");
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return lower;
}

} // namespace

CVFSDeleteJob::CVFSDeleteJob(int slot, LPCSTR path, HANDLE cancelEvent, BOOL recursive, BOOL keepFolder,
                             LONG bytesPerMillisecond, LPCSTR exclusions)
    : m_slot(slot), m_path(path), m_recursive(recursive), m_keepFolder(keepFolder),
      m_bytesPerMillisecond(bytesPerMillisecond), m_startTick(GetTickCount()), m_exclusions(exclusions)
{
    // Manual reset, so the event stays signalled until the job is deleted, and every waiter sees
    // it.
    m_doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The caller's event is duplicated so that the destructor can close the job's handle without
    // touching the caller's. With no event, or a failed duplicate, an unsignalled event of the
    // job's own is made instead; the job can then be cancelled only through CancelAllDeleteJobs.
    if (cancelEvent == nullptr || !DuplicateHandle(GetCurrentProcess(), cancelEvent, GetCurrentProcess(),
                                                   &m_cancelEvent, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        m_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
}

CVFSDeleteJob::~CVFSDeleteJob()
{
    // Deleting the thread object from its own thread does not wait for it.
    delete m_thread;
    if (m_cancelEvent != nullptr) {
        CloseHandle(m_cancelEvent);
    }
    if (m_doneEvent != nullptr) {
        CloseHandle(m_doneEvent);
    }
    JobTable& table = Table();
    // The slot is cleared only while it still points at this job, so no other job's entry is ever
    // wiped.
    if (m_slot >= 0 && m_slot < kDeleteJobSlotCount && table.slots[m_slot] == this) {
        table.slots[m_slot] = nullptr;
    }
}

DWORD WINAPI CVFSDeleteJob::ThreadProcedure(LPVOID parameter)
{
    static_cast<CVFSDeleteJob*>(parameter)->Run();
    return 0;
}

void CVFSDeleteJob::Run()
{
    NameSet names;
    if (!m_exclusions.IsEmpty()) {
        CStringList list;
        // Exclusions are lowered once here, so the skip check ignores ASCII case; "Thumbs.db;LOG"
        // gives the set {"thumbs.db", "log"}.
        SplitString(list, CString(m_exclusions.GetString()), ";", FALSE, FALSE);
        for (POSITION position = list.GetHeadPosition(); position != nullptr;) {
            names.insert(LowerAscii(list.GetNext(position)));
        }
    }
    DeleteTree(m_path.GetString(), names);
    // Signalled before the table lock is requested, which lets a waiter that holds the lock see
    // the job finish and release it.
    SetEvent(m_doneEvent);

    // A job run at once already holds this re-entrant lock through its caller. A threaded job
    // waits here until no waiter holds the lock.
    CScopedLock lock(&Table().lock);
    // The destructor frees the slot and, for a threaded job, deletes the thread object from inside
    // that thread. Nothing of the job may be touched after this line.
    delete this;
}

bool CVFSDeleteJob::IsCancelled() const
{
    // A job run at once is never cancelled.
    return m_thread != nullptr && WaitForSingleObject(m_cancelEvent, 0) == WAIT_OBJECT_0;
}

void CVFSDeleteJob::DeleteTree(const char* folder, const NameSet& names)
{
    // Null, empty and backslash-led paths are refused before any mapping takes place.
    if (folder == nullptr || folder[0] == '\0' || folder[0] == '\\') {
        return;
    }
    std::string nativePath;
    // A path the mapper cannot translate deletes nothing.
    if (!platform::win32::MapPath(folder, nativePath)) {
        return;
    }
    platform::win32::TreeDeleteOptions options;
    options.recursive = m_recursive != FALSE;
    options.removeFolders = !m_keepFolder;
    // The walk checks this between entries; for a job run at once it is false, because m_thread is
    // null.
    options.cancelled = [this] { return IsCancelled(); };
    if (!names.empty()) {
        // The set is captured by reference; it lives on Run's stack for the whole walk.
        options.skip = [&names](const char* name) { return names.count(LowerAscii(name)) != 0; };
    }
    // Called once per removed file with the file's size, which feeds the throttle.
    options.fileRemoved = [this](ULONGLONG size) { ThrottleStep(size); };
    platform::win32::DeleteTreeNoFollow(nativePath, options);
}

void CVFSDeleteJob::ThrottleStep(ULONGLONG fileSize)
{
    // Taking the rate and leaving -1 marks the throttle as in use. A 0 that WaitForDeleteJobs
    // writes meanwhile is kept by the compare-exchange at the end. A rate of 0 skips the counting
    // altogether.
    const LONG rate = InterlockedExchange(&m_bytesPerMillisecond, -1);
    if (rate != 0) {
        ++m_filesDeleted;
        m_bytesDeleted += fileSize;
        if (m_filesDeleted % kThrottleFileInterval == 0) {
            // The milliseconds the deleted bytes should have taken. With rate 100 and 1,600,000
            // bytes after 16 files, expected is 16,000 ms; at 10,000 ms elapsed the job pauses for
            // 6,000 ms.
            const ULONGLONG expected = m_bytesDeleted / static_cast<ULONGLONG>(static_cast<LONGLONG>(rate));
            // Unsigned subtraction keeps the elapsed time correct across one wrap of the tick
            // counter.
            const DWORD elapsed = GetTickCount() - m_startTick;
            if (expected > elapsed) {
                ULONGLONG pause = expected - elapsed;
                // A pause equal to INFINITE would wait forever, so it is capped one below.
                if (pause >= INFINITE) {
                    pause = INFINITE - 1;
                }
                // Either wait ends early when the cancel event is signalled, which cuts the pause
                // short.
                delete_jobs_detail::ThrottleWaitFunction wait = g_throttleWait.load();
                if (wait != nullptr) {
                    wait(m_cancelEvent, static_cast<DWORD>(pause));
                } else {
                    WaitForSingleObject(m_cancelEvent, static_cast<DWORD>(pause));
                }
            }
        }
    }
    // Put the throttle back unless WaitForDeleteJobs lifted it meanwhile.
    InterlockedCompareExchange(&m_bytesPerMillisecond, rate, -1);
}

void StartDeleteJob(LPCSTR folderPath, HANDLE cancelEvent, BOOL recursive, BOOL keepFolder, BOOL ownThread,
                    int priority, HANDLE* threadHandle, LONG bytesPerMillisecond, LPCSTR exclusions)
{
    // Cleared first, so the caller sees 0 on every early return.
    if (threadHandle != nullptr) {
        *threadHandle = nullptr;
    }
    if (folderPath == nullptr) {
        return;
    }
    JobTable& table = Table();
    CScopedLock lock(&table.lock);
    int slot = 0;
    // The first free slot is searched from 0 up; with 1,024 jobs alive the request is dropped
    // without a report.
    while (slot < kDeleteJobSlotCount && table.slots[slot] != nullptr) {
        ++slot;
    }
    if (slot == kDeleteJobSlotCount) {
        return; // the table is full: the request is dropped
    }
    auto* job = new CVFSDeleteJob(slot, folderPath, cancelEvent, recursive, keepFolder, bytesPerMillisecond,
                                  exclusions);
    // Stored before Run, so the job's destructor finds itself in the slot and clears it.
    table.slots[slot] = job;
    if (!ownThread) {
        // The table lock is held for the whole run here, so WaitForDeleteJobs and
        // CancelAllDeleteJobs on other threads block until this job is gone.
        job->Run(); // deletes the job
        return;
    }
    // Assigned before Start, because IsCancelled and the destructor both read m_thread.
    job->m_thread = new NThread(nullptr);
    if (!job->m_thread->Start(&CVFSDeleteJob::ThreadProcedure, job, priority)) {
        // No thread to run the job: it would hold its slot and never signal its done event.
        delete job;
        return;
    }
    if (threadHandle != nullptr) {
        HANDLE duplicate = nullptr;
        // The caller gets its own duplicate, which outlives the thread object that the job deletes
        // on exit.
        if (DuplicateHandle(GetCurrentProcess(), job->m_thread->GetHandle(), GetCurrentProcess(), &duplicate,
                            0, FALSE, DUPLICATE_SAME_ACCESS)) {
            *threadHandle = duplicate;
        }
    }
}

void WaitForDeleteJobs()
{
    JobTable& table = Table();
    CScopedLock lock(&table.lock);
    for (CVFSDeleteJob* job : table.slots) {
        if (job != nullptr) {
            // A job signals its done event before it asks for the table lock, so waiting here
            // while holding the lock cannot deadlock.
            InterlockedExchange(&job->m_bytesPerMillisecond, 0);
            WaitForSingleObject(job->m_doneEvent, INFINITE);
        }
    }
}

void CancelAllDeleteJobs()
{
    JobTable& table = Table();
    CScopedLock lock(&table.lock);
    for (CVFSDeleteJob* job : table.slots) {
        if (job != nullptr) {
            // Every job is signalled before any wait, so threaded jobs stop together rather than
            // one after another.
            SetEvent(job->m_cancelEvent);
        }
    }
    // Re-enters the critical section this function already holds, so no new job can take a slot
    // between the signals and the wait.
    WaitForDeleteJobs();
}

namespace delete_jobs_detail {

int CountDeleteJobs()
{
    JobTable& table = Table();
    CScopedLock lock(&table.lock);
    int count = 0;
    for (CVFSDeleteJob* job : table.slots) {
        count += job != nullptr ? 1 : 0;
    }
    return count;
}

CRITICAL_SECTION* JobTableLock()
{
    return &Table().lock;
}

void SetThrottleWaitFunction(ThrottleWaitFunction function)
{
    g_throttleWait.store(function);
}

} // namespace delete_jobs_detail
