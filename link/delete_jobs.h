// Delete jobs: clearing a folder's files, optionally its sub-folders and the folder itself, either
// at once on the calling thread or on a thread of the job's own.
//
// A job may be slowed down to an average number of bytes per millisecond (measured from its start
// and checked every 16 files, so that deleting old recordings does not starve the disk), and may
// spare files and folders whose names are listed (";"-separated, compared ignoring case, at any
// depth). Jobs live in a process-wide table of 1,024 slots guarded by one lock; a full table
// drops the request. Nothing is reported: files that cannot be deleted are left, and a folder that
// is not empty afterwards stays.
//
// The walk never leaves the tree through a symbolic link: a link inside the tree (to a file or a
// folder) is removed as a link and its target is left alone, and a folder that is itself a link is
// not cleared. Each folder is opened relative to its parent's open descriptor without following
// links, so a name swapped for a link while the job runs is not followed either.
#pragma once

#include "core/nstring.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <string>
#include <unordered_set>

class NThread;

inline constexpr int kDeleteJobSlotCount = 1024;

// Starts a job on folderPath (a path whose first character is a backslash, or an empty or null
// one, deletes nothing). cancelEvent: a caller's manual-reset event that cancels a threaded job
// (duplicated; the caller keeps its handle), or null for an event of the job's own. With ownThread
// the job runs on a new thread at the priority and a duplicate of that thread's handle is stored
// through threadHandle (when given; 0 when duplicating fails or no job was started); without, the
// job runs before the call returns and *threadHandle is set to 0. bytesPerMillisecond 0 runs
// unthrottled. exclusions: ";"-separated names to spare, or null.
void StartDeleteJob(LPCSTR folderPath, HANDLE cancelEvent, BOOL recursive, BOOL keepFolder, BOOL ownThread,
                    int priority, HANDLE* threadHandle, LONG bytesPerMillisecond, LPCSTR exclusions);

// Lifts the throttle of every job in the table and waits, without a time limit, until each has
// finished. A job already pausing for its throttle finishes that pause first.
void WaitForDeleteJobs();

// Signals every job's cancel event, then WaitForDeleteJobs. Threaded jobs stop before their next
// entry or cut a throttle pause short; jobs run at once are never cancelled.
void CancelAllDeleteJobs();

class CVFSDeleteJob {
public:
    CVFSDeleteJob(const CVFSDeleteJob&) = delete;
    CVFSDeleteJob& operator=(const CVFSDeleteJob&) = delete;
    virtual ~CVFSDeleteJob();

private:
    friend void StartDeleteJob(LPCSTR, HANDLE, BOOL, BOOL, BOOL, int, HANDLE*, LONG, LPCSTR);
    friend void WaitForDeleteJobs();
    friend void CancelAllDeleteJobs();

    using NameSet = std::unordered_set<std::string>;

    CVFSDeleteJob(int slot, LPCSTR path, HANDLE cancelEvent, BOOL recursive, BOOL keepFolder,
                  LONG bytesPerMillisecond, LPCSTR exclusions);

    static DWORD WINAPI ThreadProcedure(LPVOID parameter);

    // The job body: clears the tree, signals the done event, then deletes the job under the
    // table lock (the object is gone when it returns).
    void Run();
    void DeleteTree(const char* folder, const NameSet& names);
    bool IsCancelled() const;
    void ThrottleStep(ULONGLONG fileSize);

    int m_slot;
    NThread* m_thread = nullptr;
    NString m_path;
    BOOL m_recursive;
    BOOL m_keepFolder;
    // The throttle; -1 while the job's own thread is using it.
    volatile LONG m_bytesPerMillisecond;
    DWORD m_startTick;
    ULONGLONG m_bytesDeleted = 0;
    LONG m_filesDeleted = 0;
    HANDLE m_cancelEvent = nullptr;
    HANDLE m_doneEvent = nullptr;
    NString m_exclusions;
};

namespace delete_jobs_detail {

// The number of occupied slots of the job table.
int CountDeleteJobs();

// The job-table lock (a re-entrant critical section). Tests hold it to keep finished jobs in their
// slots.
CRITICAL_SECTION* JobTableLock();

// Replaces the timed wait on the cancel event of the throttle (null restores it). The function
// gets the cancel event and the pause in milliseconds and returns what WaitForSingleObject would.
using ThrottleWaitFunction = DWORD (*)(HANDLE cancelEvent, DWORD milliseconds);
void SetThrottleWaitFunction(ThrottleWaitFunction function);

} // namespace delete_jobs_detail
