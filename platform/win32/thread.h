// Threads: CreateThread and the calls on thread handles, thread ids, Sleep.
//
// A thread handle names a thread object that is signalled once the thread procedure has returned;
// the object outlives the thread while handles to it remain. Every thread of the process, also one
// not started through CreateThread, has a 32-bit id that no other thread of the process ever gets.
// Priorities are recorded and reported back but not applied: raising a thread's priority needs
// privileges a player does not have, and lowering it is not worth the asymmetry.
#pragma once

#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define WAIT_IO_COMPLETION 0x000000C0u

// Starts a thread running procedure(parameter); with CREATE_SUSPENDED it waits for ResumeThread
// before it runs. The stack size is ignored (threads get the system's default stack). Returns the
// thread handle and stores the thread's id, or null with the last error set.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE procedure,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// Lowers the suspend count; the thread runs when it reaches 0. Returns the previous count, or
// (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);

// Raises the suspend count of a thread that has not started running yet (created suspended).
// Suspending a running thread is not available: (DWORD)-1 with ERROR_NOT_SUPPORTED.
DWORD SuspendThread(HANDLE thread);

// THREAD_PRIORITY_* values only; others fail with ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);
// The priority last set, or THREAD_PRIORITY_ERROR_RETURN.
int GetThreadPriority(HANDLE thread);

// STILL_ACTIVE while the thread runs, then the value its procedure returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

DWORD GetCurrentThreadId();

// The pseudo handle that names the calling thread in the calls above and in waits.
HANDLE GetCurrentThread();

// Sleep(0) gives up the rest of the time slice; INFINITE sleeps for good.
void Sleep(DWORD milliseconds);

// As Sleep; there are no asynchronous procedure calls to be alerted by, so it returns 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

namespace platform::win32 {

// While error is not ERROR_SUCCESS, CreateThread fails with that last error (for tests of the
// paths that handle a thread that cannot be created).
void SetThreadCreationFailure(DWORD error);

} // namespace platform::win32
