/*
 * Implements Win32 events, mutexes, semaphores and waits on top of one process-wide dispatcher
 * mutex, and critical sections on recursive pthread mutexes. A wait builds a Waiter on its own
 * stack and tries to satisfy it at once. If it must block, it hangs the Waiter on each object's
 * waiter list, and on the message-waiter list for a message wait, then sleeps on the Waiter's
 * condition variable. SetEvent, PulseEvent, ReleaseMutex and ReleaseSemaphore change object state
 * under the dispatcher lock and call WakeWaiters, which acquires objects for each waiter it can
 * satisfy and wakes it. The name table's lock is taken before the dispatcher lock, never after.
 */
#include "platform/win32/sync.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable_object.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <map>
#include <string>

namespace platform::win32 {

// One wait in progress, on the waiting thread's stack. Every field but the condition variable is
// guarded by the dispatcher lock.
struct Waiter {
    // Notified only by Complete, while the dispatcher lock is held.
    std::condition_variable wake;
    // Passed to IsSignalledFor and Acquire so that a mutex can tell its owner from other threads.
    DWORD threadId = 0;
    // Points into the object array in Wait's frame, which holds references to the objects for as
    // long as the Waiter is registered.
    WaitableObject* const* objects = nullptr;
    DWORD count = 0;
    bool waitAll = false;
    DWORD messageMask = 0; // non-zero: a message of these kinds also ends the wait
    bool done = false;
    // Stays WAIT_FAILED until Complete sets the real result.
    DWORD result = WAIT_FAILED;
};

namespace {

// The message waits in progress (dispatcher lock).
std::vector<Waiter*>& MessageWaiters()
{
    // Allocated once and never freed, so the list stays usable even while static objects are being
    // destroyed at exit.
    static auto* waiters = new std::vector<Waiter*>;
    return *waiters;
}

// Removes only the first match. A wait-any that names one object twice pushes itself twice in
// Register, and Unregister's per-index loop then removes both entries.
void RemoveFrom(std::vector<Waiter*>& list, Waiter* waiter)
{
    auto it = std::find(list.begin(), list.end(), waiter);
    if (it != list.end()) {
        list.erase(it);
    }
}

// Caller holds the dispatcher lock. Each object in the wait gets one entry per index, and a
// message wait is also added to the global message list.
void Register(Waiter& waiter)
{
    for (DWORD i = 0; i < waiter.count; ++i) {
        waiter.objects[i]->Waiters().push_back(&waiter);
    }
    if (waiter.messageMask != 0) {
        MessageWaiters().push_back(&waiter);
    }
}

void Unregister(Waiter& waiter)
{
    for (DWORD i = 0; i < waiter.count; ++i) {
        RemoveFrom(waiter.objects[i]->Waiters(), &waiter);
    }
    if (waiter.messageMask != 0) {
        RemoveFrom(MessageWaiters(), &waiter);
    }
}

// Ends a wait with its result and wakes its thread. The notification is made under the lock: once
// the lock is free the waiter may return and its condition variable cease to exist.
void Complete(Waiter& waiter, DWORD result)
{
    Unregister(waiter);
    waiter.done = true;
    waiter.result = result;
    waiter.wake.notify_one();
}

// Completes the wait when the objects' state satisfies it now, acquiring the objects for it.
bool TryComplete(Waiter& waiter)
{
    // A count of zero is a pure message wait: objects can never satisfy it, only
    // NotifyMessageArrived can.
    if (waiter.done || waiter.count == 0) {
        return false;
    }
    // The first pass checks every object and the second acquires them, so nothing is taken unless
    // all can be. For example, a free mutex paired with an unsignalled auto-reset event leaves the
    // mutex unowned.
    if (waiter.waitAll) {
        for (DWORD i = 0; i < waiter.count; ++i) {
            if (!waiter.objects[i]->IsSignalledFor(waiter.threadId)) {
                return false;
            }
        }
        for (DWORD i = 0; i < waiter.count; ++i) {
            waiter.objects[i]->Acquire(waiter.threadId);
        }
        Complete(waiter, WAIT_OBJECT_0);
        return true;
    }
    // The lowest signalled index wins and only that object is acquired. If objects 1 and 2 are
    // signalled but 0 is not, the wait takes object 1 and returns WAIT_OBJECT_0 + 1.
    for (DWORD i = 0; i < waiter.count; ++i) {
        if (waiter.objects[i]->IsSignalledFor(waiter.threadId)) {
            waiter.objects[i]->Acquire(waiter.threadId);
            Complete(waiter, WAIT_OBJECT_0 + i);
            return true;
        }
    }
    return false;
}

DWORD FailWait(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

// The common wait. messageMask non-zero makes it a message wait (the extra result is count).
DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, DWORD messageMask)
{
    // A message wait reports a message as WAIT_OBJECT_0 + count, so it gives up one object slot to
    // keep that result an index past the last object.
    const DWORD limit = messageMask != 0 ? MAXIMUM_WAIT_OBJECTS - 1 : MAXIMUM_WAIT_OBJECTS;
    if (count > limit || (count == 0 && messageMask == 0) || (count > 0 && handles == nullptr)) {
        return FailWait(ERROR_INVALID_PARAMETER);
    }
    // Taken before the handles are looked up, so a timed wait's deadline counts from entry,
    // including the lookup and the message-hook query.
    const auto start = std::chrono::steady_clock::now();

    // The wait keeps its own references: a handle closed meanwhile does not end the objects.
    std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS> held;
    std::array<WaitableObject*, MAXIMUM_WAIT_OBJECTS> objects{};
    for (DWORD i = 0; i < count; ++i) {
        // The current-thread pseudo handle has no entry in the table, so it is turned into the
        // calling thread's own object.
        held[i] = handles[i] == CurrentThreadPseudoHandle() ? CurrentThreadObject()
                                                            : LookupHandleAs<WaitableObject>(handles[i]);
        if (!held[i]) {
            return FailWait(ERROR_INVALID_HANDLE);
        }
        objects[i] = held[i].get();
    }
    // Duplicates are only rejected for a wait for all. A wait-any may repeat an object and reports
    // its lowest index.
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            for (DWORD j = i + 1; j < count; ++j) {
                if (objects[i] == objects[j]) {
                    return FailWait(ERROR_INVALID_PARAMETER);
                }
            }
        }
    }

    Waiter waiter;
    waiter.threadId = GetCurrentThreadId();
    waiter.objects = objects.data();
    waiter.count = count;
    waiter.waitAll = waitAll;
    waiter.messageMask = messageMask;

    // From here, object state and waiter registration are read and changed only under this lock.
    std::unique_lock<std::mutex> lock(DispatcherLock());
    // Checked before the time-out, so an already satisfied wait succeeds even with a time-out of
    // 0.
    if (TryComplete(waiter)) {
        return waiter.result;
    }
    if (messageMask != 0) {
        // Hang the wait first, then ask the queue: a message queued after the question wakes the
        // wait through NotifyMessageArrived, one queued before it is seen by the question.
        Register(waiter);
        // The hook is asked without the dispatcher lock held. The Waiter is already registered, so
        // a completion that happens meanwhile is recorded in done.
        lock.unlock();
        std::shared_ptr<MessageWaitHook> hook = GetMessageWaitHook();
        bool hasMessages = hook && hook->HasMessages(messageMask);
        lock.lock();
        // An object or a message may have completed the wait while the lock was free. That
        // completion already unregistered it and stands as the result.
        if (waiter.done) {
            return waiter.result;
        }
        if (hasMessages) {
            Complete(waiter, WAIT_OBJECT_0 + count);
            return waiter.result;
        }
        // Unlike the plain path, this wait was registered before the query, so a non-blocking
        // message wait must unregister before returning.
        if (milliseconds == 0) {
            Unregister(waiter);
            return WAIT_TIMEOUT;
        }
    } else {
        // A plain wait with a time-out of 0 returns here without ever being registered.
        if (milliseconds == 0) {
            return WAIT_TIMEOUT;
        }
        Register(waiter);
    }

    if (milliseconds == INFINITE) {
        // The predicate covers spurious wake-ups: only Complete sets done.
        waiter.wake.wait(lock, [&] { return waiter.done; });
        return waiter.result;
    }
    // The deadline counts from entry. A 100 ms wait that spent 5 ms on lookups sleeps about 95 ms
    // more.
    const auto deadline = start + std::chrono::milliseconds(milliseconds);
    // A false return means the deadline passed with done still false. The lock is held, so no
    // completion can slip in before Unregister.
    if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.done; })) {
        Unregister(waiter);
        return WAIT_TIMEOUT;
    }
    return waiter.result;
}

// Named objects of the process (their own lock, taken before the dispatcher lock).
struct NameTable {
    // Guards only the map. A named create holds it, then takes the dispatcher lock later through
    // RegisterHandle's callers, if they take it at all.
    std::mutex lock;
    // Weak references, so a name does not keep its object alive once every handle and wait has let
    // go.
    std::map<std::string, std::weak_ptr<WaitableObject>> objects;
};

NameTable& Names()
{
    // Never freed, as with the other process-wide tables here.
    static auto* names = new NameTable;
    return *names;
}

class EventObject : public WaitableObject {
public:
    EventObject(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}
    KernelObjectKind GetKind() const override { return KernelObjectKind::Event; }
    // Signalled state is the same for every thread.
    bool IsSignalledFor(DWORD) const override { return m_signalled; }
    void Acquire(DWORD) override
    {
        // An auto-reset event is cleared by the first wait it satisfies, so WakeWaiters releases
        // only one waiter. A manual-reset event stays signalled and releases them all.
        if (!m_manualReset) {
            m_signalled = false;
        }
    }
    bool m_manualReset;
    bool m_signalled; // dispatcher lock
};

class MutexObject : public WaitableObject {
public:
    // A mutex created owned starts with one acquisition, which needs one ReleaseMutex.
    explicit MutexObject(DWORD owner) : m_owner(owner), m_recursion(owner != 0 ? 1 : 0) {}
    KernelObjectKind GetKind() const override { return KernelObjectKind::Mutex; }
    // The owner may take the mutex again: each Acquire raises m_recursion. Two waits by the owner
    // need two releases before others can get it.
    bool IsSignalledFor(DWORD threadId) const override { return m_owner == 0 || m_owner == threadId; }
    void Acquire(DWORD threadId) override
    {
        m_owner = threadId;
        ++m_recursion;
    }
    DWORD m_owner;     // dispatcher lock
    DWORD m_recursion; // dispatcher lock
};

class SemaphoreObject : public WaitableObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
    KernelObjectKind GetKind() const override { return KernelObjectKind::Semaphore; }
    bool IsSignalledFor(DWORD) const override { return m_count > 0; }
    // One unit per satisfied wait. A count of 2 satisfies two waiters, and a third keeps waiting.
    void Acquire(DWORD) override { --m_count; }
    LONG m_count; // dispatcher lock
    const LONG m_maximum;
};

// Creates an object, or opens the one already under that name. make builds a new object.
template <class T, class Make> HANDLE CreateNamed(LPCSTR name, Make make)
{
    // An unnamed object gets no table entry, so each call creates a new object.
    if (name == nullptr || name[0] == '\0') {
        HANDLE handle = RegisterHandle(make());
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    NameTable& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    // Every named create sweeps the entire map for expired entries before the lookup, so names of
    // ended objects can be reused.
    for (auto it = names.objects.begin(); it != names.objects.end();) {
        it = it->second.expired() ? names.objects.erase(it) : std::next(it);
    }
    auto it = names.objects.find(name);
    if (it != names.objects.end()) {
        std::shared_ptr<WaitableObject> existing = it->second.lock();
        // A name held by an object of another kind makes the call fail rather than hand out a
        // handle of the wrong type.
        if (std::dynamic_pointer_cast<T>(existing) == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE); // the name belongs to another kind of object
            return nullptr;
        }
        HANDLE handle = RegisterHandle(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    std::shared_ptr<T> object = make();
    // Only a weak reference is stored; the handle table holds the strong one.
    names.objects.emplace(name, object);
    HANDLE handle = RegisterHandle(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

std::mutex& DispatcherLock()
{
    static auto* lock = new std::mutex; // lives for the whole process, also during exit
    return *lock;
}

// Caller holds the dispatcher lock. With a semaphore count of 2 and three waiters, the first two
// complete and leave the list, and the third stays at index 0.
void WakeWaiters(WaitableObject& object)
{
    std::vector<Waiter*>& waiters = object.Waiters();
    size_t i = 0;
    while (i < waiters.size()) {
        if (!TryComplete(*waiters[i])) {
            ++i;
        } // a completed waiter left the list, so the next one is now at i
    }
}

// Completes only the message waits of the thread that got the message whose mask shares a bit with
// queueStatus. Waits of other threads, or for other kinds of message, stay hung.
void NotifyMessageArrived(DWORD threadId, DWORD queueStatus)
{
    std::lock_guard<std::mutex> guard(DispatcherLock());
    std::vector<Waiter*>& waiters = MessageWaiters();
    size_t i = 0;
    while (i < waiters.size()) {
        Waiter* waiter = waiters[i];
        // done skips a wait that an object completed but that has not yet left the list.
        if (waiter->threadId == threadId && (waiter->messageMask & queueStatus) != 0 && !waiter->done) {
            Complete(*waiter, WAIT_OBJECT_0 + waiter->count);
        } else {
            ++i;
        }
    }
}

} // namespace platform::win32

using namespace platform::win32;

// The recursive type lets the owner enter again without deadlocking. RecursionCount and
// OwningThread are kept only to check owners on leave.
void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    // Relaxed order is enough: OwningThread is only compared with the caller's own id, and the
    // mutex orders everything else.
    section->OwningThread.store(0, std::memory_order_relaxed);
    section->RecursionCount = 0;
    section->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    InitializeCriticalSection(section);
    // The spin count is stored, but no code shown here reads it.
    section->SpinCount = spinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_lock(&section->Mutex);
    // Only the first entry records the owner; nested entries just count.
    if (section->RecursionCount++ == 0) {
        section->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    // A nonzero result means another thread holds the mutex. The owner itself succeeds, because
    // the mutex is recursive.
    if (pthread_mutex_trylock(&section->Mutex) != 0) {
        return FALSE;
    }
    if (section->RecursionCount++ == 0) {
        section->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    assert(section->OwningThread.load(std::memory_order_relaxed) == GetCurrentThreadId() &&
           "leaving a critical section the thread does not own");
    // The owner is cleared before the mutex is released. Clearing it after the unlock could erase
    // the id that the next owner had just stored.
    if (--section->RecursionCount == 0) {
        section->OwningThread.store(0, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&section->Mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_destroy(&section->Mutex);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateNamed<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

namespace {

// The handle is looked up before the dispatcher lock is taken, so a handle that is not an event
// returns FALSE without locking.
template <class Change> BOOL ChangeEvent(HANDLE handle, Change change)
{
    std::shared_ptr<EventObject> event = LookupHandleAs<EventObject>(handle);
    if (!event) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    change(*event);
    return TRUE;
}

} // namespace

BOOL SetEvent(HANDLE event)
{
    return ChangeEvent(event, [](EventObject& object) {
        object.m_signalled = true;
        WakeWaiters(object);
    });
}

BOOL ResetEvent(HANDLE event)
{
    return ChangeEvent(event, [](EventObject& object) { object.m_signalled = false; });
}

BOOL PulseEvent(HANDLE event)
{
    // Only waits hung at this moment are released. With no waiter, the pulse leaves no trace. For
    // an auto-reset event, the first satisfied waiter's Acquire already clears the signal.
    return ChangeEvent(event, [](EventObject& object) {
        object.m_signalled = true;
        WakeWaiters(object);
        object.m_signalled = false;
    });
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    // The owner is the thread calling create, and it is applied only when a new mutex is built.
    DWORD owner = initialOwner ? GetCurrentThreadId() : 0;
    // An existing mutex opened by name keeps its owner.
    return CreateNamed<MutexObject>(name, [&] { return std::make_shared<MutexObject>(owner); });
}

BOOL ReleaseMutex(HANDLE handle)
{
    std::shared_ptr<MutexObject> mutex = LookupHandleAs<MutexObject>(handle);
    if (!mutex) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    // A free mutex has owner 0, so releasing it also fails with ERROR_NOT_OWNER.
    if (mutex->m_owner != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // Waiters are only woken once the owner has released as many times as it acquired.
    if (--mutex->m_recursion == 0) {
        mutex->m_owner = 0;
        WakeWaiters(*mutex);
    }
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    // Checked before any name lookup, so bad counts fail even for a name already in use.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed<SemaphoreObject>(
        name, [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount)
{
    std::shared_ptr<SemaphoreObject> semaphore = LookupHandleAs<SemaphoreObject>(handle);
    if (!semaphore) {
        return FALSE;
    }
    // Checked before the lock is taken. Zero and negative counts both fail.
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    // Written as a difference so that count plus releaseCount cannot overflow. With a maximum of 5
    // and a count of 3, a release of 3 fails and leaves the count at 3.
    if (releaseCount > semaphore->m_maximum - semaphore->m_count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    // The previous count is reported only for a release that succeeds.
    if (previousCount != nullptr) {
        *previousCount = semaphore->m_count;
    }
    semaphore->m_count += releaseCount;
    WakeWaiters(*semaphore);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // The address of the parameter serves as a one-element handle array for the call.
    return Wait(1, &handle, false, milliseconds, 0);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return Wait(count, handles, waitAll != FALSE, milliseconds, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask)
{
    // A count of 0 with no mask would also fail inside Wait; it is rejected here with the same
    // error.
    if (wakeMask == 0) {
        // No kind of message is asked for: an ordinary wait (which needs at least one handle).
        if (count == 0) {
            return FailWait(ERROR_INVALID_PARAMETER);
        }
        return Wait(count, handles, waitAll != FALSE, milliseconds, 0);
    }
    // A message reaching the wait is reported as WAIT_OBJECT_0 + count.
    return Wait(count, handles, waitAll != FALSE, milliseconds, wakeMask);
}

HANDLE GetCurrentProcess()
{
    return CurrentProcessPseudoHandle();
}

BOOL CloseHandle(HANDLE handle)
{
    // Pseudo handles are not in the handle table, so there is nothing to close.
    if (handle == CurrentProcessPseudoHandle() || handle == CurrentThreadPseudoHandle()) {
        return TRUE;
    }
    // Fails when the handle is not open, and also for a second close of the same handle.
    std::shared_ptr<KernelObject> object = UnregisterHandle(handle);
    return object ? TRUE : FALSE; // the object ends here when this was its last reference
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
                     DWORD, BOOL, DWORD options)
{
    // Only the current process exists, so any other process handle is rejected.
    if (sourceProcess != CurrentProcessPseudoHandle() || targetProcess != CurrentProcessPseudoHandle()) {
        SetInvalidHandleError();
        return FALSE;
    }
    std::shared_ptr<KernelObject> object;
    if (sourceHandle == CurrentThreadPseudoHandle()) {
        object = CurrentThreadObject();
    } else if (sourceHandle == CurrentProcessPseudoHandle()) {
        SetLastError(ERROR_NOT_SUPPORTED); // there is no process object
        return FALSE;
    } else {
        object = LookupHandle(sourceHandle);
    }
    if (!object) {
        return FALSE;
    }
    // The source is closed before the new handle is made. The local reference keeps the object
    // alive even if that was its last handle.
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0) {
        CloseHandle(sourceHandle);
    }
    // A null target with DUPLICATE_CLOSE_SOURCE just closes the source and succeeds. Without that
    // option it fails with ERROR_INVALID_PARAMETER.
    if (targetHandle == nullptr) {
        if ((options & DUPLICATE_CLOSE_SOURCE) != 0) {
            return TRUE;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *targetHandle = RegisterHandle(std::move(object));
    return TRUE;
}
