/*
 * Implements threads on detached POSIX threads, each paired with a shared ThreadObject that a
 * handle names and that is ended when its procedure returns. CreateThread registers the object and
 * passes a heap-allocated shared_ptr to ThreadMain. ThreadMain adopts it, records itself as the
 * current thread, and blocks on m_resumed under the dispatcher lock until the suspend count is 0.
 * ResumeThread and SuspendThread change that count under the same lock. A thread not made here
 * gets its id and object lazily through the thread_local CurrentThread. Priorities are only
 * stored.
 */
#include "platform/win32/thread.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/waitable_object.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace platform::win32 {
namespace {

// The error CreateThread fails with while this is not ERROR_SUCCESS; it is written by
// SetThreadCreationFailure and read on every CreateThread call.
std::atomic<DWORD> g_creationFailure{ERROR_SUCCESS};

// Ids are multiples of 4, as on Windows, and never handed out twice.
DWORD NextThreadId()
{
    // Starting at 4 makes the first ids 4, 8, 12 in call order across all threads, so CurrentId
    // can treat 0 as not yet assigned.
    static std::atomic<DWORD> next{4};
    return next.fetch_add(4, std::memory_order_relaxed);
}

class ThreadObject : public EndingObject {
public:
    explicit ThreadObject(DWORD id) : m_id(id) {}
    KernelObjectKind GetKind() const override { return KernelObjectKind::Thread; }

    const DWORD m_id;
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
    LPTHREAD_START_ROUTINE m_procedure = nullptr;
    LPVOID m_parameter = nullptr;
    // Dispatcher lock:
    DWORD m_suspendCount = 0;
    // Set once ThreadMain has passed its suspend wait, or at once for a thread adopted by
    // CurrentObject; SuspendThread refuses any thread where it is true.
    bool m_started = false;
    // Waited on only by the thread's own ThreadMain, so the notify_one in ResumeThread reaches it.
    std::condition_variable m_resumed;
};

// The calling thread's id and object. A thread not started by CreateThread gets both on first use,
// and its object ends with the thread.
struct CurrentThread {
    DWORD id = 0;
    std::shared_ptr<ThreadObject> object;
    // True only for an object made by CurrentObject for a thread not started by CreateThread;
    // ThreadMain ends its own object, so the destructor must leave those alone.
    bool foreign = false;

    ~CurrentThread()
    {
        if (object && foreign) {
            // Runs at thread exit with exit code 0, so a handle to a thread not created here still
            // gets ended.
            object->End(0);
        }
    }
};

thread_local CurrentThread t_current;

DWORD CurrentId()
{
    // Zero means not assigned yet; ThreadMain sets the id before the procedure runs, so only other
    // threads take this branch.
    if (t_current.id == 0) {
        t_current.id = NextThreadId();
    }
    return t_current.id;
}

std::shared_ptr<ThreadObject> CurrentObject()
{
    if (!t_current.object) {
        t_current.object = std::make_shared<ThreadObject>(CurrentId());
        t_current.foreign = true;
        // m_started is written under the dispatcher lock because SuspendThread reads it under that
        // lock.
        std::lock_guard<std::mutex> guard(DispatcherLock());
        t_current.object->m_started = true;
    }
    return t_current.object;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle)
{
    // The pseudo handle is not in the handle table; it maps to the caller's own object, which is
    // created on first use.
    if (handle == CurrentThreadPseudoHandle()) {
        return CurrentObject();
    }
    return LookupHandleAs<ThreadObject>(handle);
}

void* ThreadMain(void* argument)
{
    std::shared_ptr<ThreadObject> self;
    {
        // Takes ownership of the heap shared_ptr from CreateThread and deletes it at the closing
        // brace, leaving self as the reference that keeps the object alive until End, even after
        // every handle is closed.
        std::unique_ptr<std::shared_ptr<ThreadObject>> holder(
            static_cast<std::shared_ptr<ThreadObject>*>(argument));
        self = std::move(*holder);
    }
    // This is recorded before the procedure runs, so GetCurrentThreadId inside the procedure
    // matches the id CreateThread reported. foreign stays false, so the thread_local destructor
    // does not end the object a second time.
    t_current.id = self->m_id;
    t_current.object = self;
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        // The predicate covers a thread created suspended, which waits until ResumeThread brings
        // the count to 0, and also spurious wakeups; a thread created running passes at once.
        self->m_resumed.wait(lock, [&] { return self->m_suspendCount == 0; });
        self->m_started = true;
    }
    DWORD exitCode = self->m_procedure(self->m_parameter);
    // The procedure's return value is the exit code the object is ended with.
    self->End(exitCode);
    return nullptr;
}

} // namespace

std::shared_ptr<WaitableObject> CurrentThreadObject()
{
    return CurrentObject();
}

void SetThreadCreationFailure(DWORD error)
{
    g_creationFailure.store(error);
}

} // namespace platform::win32

using namespace platform::win32;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE procedure, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An injected failure returns before any object or handle exists, so there is nothing to undo.
    DWORD failure = g_creationFailure.load();
    if (failure != ERROR_SUCCESS) {
        SetLastError(failure);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(NextThreadId());
    object->m_procedure = procedure;
    object->m_parameter = parameter;
    // A count of 1 holds ThreadMain at its wait until one ResumeThread call.
    object->m_suspendCount = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;

    // The handle exists before the thread starts, so a pthread_create failure has to unregister it
    // below.
    HANDLE handle = RegisterHandle(object);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The thread is detached, so nothing joins it; its end is seen only through the object.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* holder = new std::shared_ptr<ThreadObject>(object); // ThreadMain takes it over
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, ThreadMain, holder);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // ThreadMain never ran, so the holder is still owned here; deleting it and unregistering
        // the handle drops the two extra references to the object.
        delete holder;
        UnregisterHandle(handle);
        // Resource exhaustion maps to ERROR_NOT_ENOUGH_MEMORY; any other code goes through the
        // errno mapping.
        SetLastError(error == EAGAIN || error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                                        : Win32ErrorFromErrno(error));
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = object->m_id;
    }
    return handle;
}

DWORD ResumeThread(HANDLE handle)
{
    std::shared_ptr<ThreadObject> thread = LookupThread(handle);
    if (!thread) {
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    DWORD previous = thread->m_suspendCount;
    // Only a positive count is lowered, so at 0 the call changes nothing and returns 0. From 1 it
    // returns 1, reaches 0 and wakes ThreadMain.
    if (previous > 0 && --thread->m_suspendCount == 0) {
        thread->m_resumed.notify_one();
    }
    return previous;
}

DWORD SuspendThread(HANDLE handle)
{
    std::shared_ptr<ThreadObject> thread = LookupThread(handle);
    if (!thread) {
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    // Only a thread still held in ThreadMain, whose count is above 0, can be suspended further. A
    // thread created suspended returns 1 here and then needs two ResumeThread calls before it
    // runs.
    if (thread->m_started || thread->m_suspendCount == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    return thread->m_suspendCount++;
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    // The value is checked before the handle, so an invalid priority fails with
    // ERROR_INVALID_PARAMETER whatever the handle.
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ThreadObject> thread = LookupThread(handle);
    if (!thread) {
        return FALSE;
    }
    // The value is only stored; no scheduling parameter of the POSIX thread changes.
    thread->m_priority.store(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    std::shared_ptr<ThreadObject> thread = LookupThread(handle);
    if (!thread) {
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return thread->m_priority.load();
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ThreadObject> thread = LookupThread(handle);
    if (!thread) {
        return FALSE;
    }
    // The ended flag and the exit code are read together under the dispatcher lock.
    std::lock_guard<std::mutex> guard(DispatcherLock());
    *exitCode = thread->m_ended ? thread->m_exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    return CurrentId();
}

HANDLE GetCurrentThread()
{
    return CurrentThreadPseudoHandle();
}

void Sleep(DWORD milliseconds)
{
    // Zero yields the processor instead of sleeping.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // Never returns; it sleeps in day-long steps forever.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD SleepEx(DWORD milliseconds, BOOL)
{
    Sleep(milliseconds);
    // No alert can occur, so the result is 0 and never WAIT_IO_COMPLETION.
    return 0;
}
