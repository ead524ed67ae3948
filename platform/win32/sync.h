// Synchronisation objects and waits: critical sections, events, mutexes, semaphores,
// WaitForSingleObject/WaitForMultipleObjects, CloseHandle and DuplicateHandle.
//
// Events, mutexes and semaphores are kernel objects named by handles of the process's handle table
// (kernel_object.h); a wait holds its own references to the objects, so closing a handle while
// another thread waits on it leaves that wait intact. Names given to events, mutexes and
// semaphores are kept within the process: creating an object under a name already in use returns
// a new handle to the existing object, with the last error ERROR_ALREADY_EXISTS.
#pragma once

#include "platform/win32/message_wait.h"
#include "platform/win32/win_types.h"

#include <pthread.h>

#include <atomic>

// Security attributes are accepted and ignored.

#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// A critical section: a lock that its owning thread may enter again; it is free after as many
// leaves as enters. Leaving a section the calling thread does not own is a programming error and
// stops the program (an assertion), rather than corrupting the lock.
typedef struct _RTL_CRITICAL_SECTION {
    pthread_mutex_t Mutex;
    std::atomic<DWORD> OwningThread; // thread id of the owner, 0 when free
    LONG RecursionCount;             // entries of the owner; read it only on the owning thread
    DWORD SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Events. A manual-reset event stays signalled until ResetEvent; an auto-reset event is reset by
// the one wait it satisfies. PulseEvent releases the waits that the signalled state satisfies at
// that moment (for an auto-reset event at most one) and leaves the event reset.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateEventA(attributes, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// Mutexes: owned by one thread, which may take them again and must release them as often.
// A mutex whose owner ends without releasing it stays owned.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    return CreateMutexA(attributes, initialOwner, name);
}
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores: signalled while the count is above zero; each satisfied wait takes one unit.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                              LPCSTR name)
{
    return CreateSemaphoreA(attributes, initialCount, maximumCount, name);
}
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// Waits for one object: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set
// (ERROR_INVALID_HANDLE for a handle that is not open or not waitable). Threads are signalled
// once they have ended. A time-out of 0 tests without waiting; INFINITE waits without limit.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for any one (WAIT_OBJECT_0 + the lowest index signalled) or for all of the objects
// (WAIT_OBJECT_0; nothing is acquired until all can be). Between 1 and MAXIMUM_WAIT_OBJECTS
// handles; a wait for all that names one object twice fails with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The current process's pseudo handle; accepted by DuplicateHandle as source and target process.
HANDLE GetCurrentProcess();

// Closes a handle of any kernel object; the object itself lives on while other handles or waits
// refer to it. Closing a pseudo handle does nothing and succeeds.
BOOL CloseHandle(HANDLE handle);

// Adds a handle to the same object within the current process (the only process there is). The
// GetCurrentThread pseudo handle gives a real handle of the calling thread. With
// DUPLICATE_CLOSE_SOURCE the source handle is closed. Access and inheritance are ignored.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);
