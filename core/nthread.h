// NThread: a worker thread with its own stop event, start, stop, wait and lock.
//
// The object owns the thread handle and a manual-reset stop event (its own, or a duplicate of a
// caller's event so that several objects share one) and closes both. The thread procedure is
// expected to return soon after the stop event is signalled; worker loops test it with
// WaitForStop, or wait on it together with their own events through GetStopEventAddress.
//
// States: idle (no handle), running (handle held, thread alive), ended (handle held, procedure
// returned). Start turns idle or ended into running; Stop turns running or ended into idle. The
// stop event is reset only by Start, just before a new thread is created, so it stays signalled
// after Stop until the next start.
//
// The object's lock guards only the thread handle and id. Start and Stop may be called from any
// thread, the object's own thread included; Stop never waits while holding the lock.
#pragma once

#include "core/scoped_lock.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/win_types.h"

class NThread {
public:
    // stopEvent: a manual-reset event to share (duplicated; the caller keeps its handle), or null
    // for an event of the object's own.
    explicit NThread(HANDLE stopEvent = nullptr);
    NThread(const NThread&) = delete;
    NThread& operator=(const NThread&) = delete;

    // Stops the thread (without dispatching messages), then closes the stop event.
    virtual ~NThread();

    // Starts procedure(parameter) at the priority (a THREAD_PRIORITY_* value) unless a thread runs
    // already; a thread that ended on its own is reaped first. Returns whether a thread runs
    // afterwards. A thread that cannot be created is recorded in "C:\NThread.log".
    virtual BOOL Start(LPTHREAD_START_ROUTINE procedure, LPVOID parameter, int priority);

    // Signals the stop event and waits for the thread to end, dispatching the calling thread's
    // messages meanwhile when pumpMessages is set. Called on the object's own thread it does not
    // wait. Without a thread it does nothing (the stop event keeps its state).
    virtual void Stop(BOOL pumpMessages);

    virtual HANDLE GetStopEvent();
    virtual HANDLE* GetStopEventAddress();

    // Waits at most milliseconds for the stop event; TRUE unless the wait timed out.
    virtual BOOL WaitForStop(DWORD milliseconds);

    virtual HANDLE GetHandle();

    // TRUE while a thread handle is held and that thread has not ended.
    virtual BOOL IsRunning();

    // Enters the object's lock through the caller's record and returns it.
    virtual CScopedLock& Lock(CScopedLock& lock);

    DWORD GetThreadId();

private:
    DWORD m_threadId;
    CRITICAL_SECTION m_lock;
    HANDLE m_thread;
    HANDLE m_stopEvent;
};
