// The objects a thread can wait on (events, mutexes, semaphores, threads) and the dispatcher that
// decides waits.
//
// One process-wide dispatcher lock guards the state of every waitable object and every wait in
// progress. A waiting thread records what it waits for in a waiter (on its own stack, with its own
// condition variable) and hangs it on each object. Whenever an object becomes signalled, the code
// that changed it calls WakeWaiters under the lock: each waiter whose wait the new state satisfies
// is completed on the spot (the objects are acquired for it, so an auto-reset event is consumed by
// exactly one waiter) and only that waiter's thread is woken. Waiters are served in the order they
// started waiting.
#pragma once

#include "platform/win32/kernel_object.h"

#include <memory>
#include <mutex>
#include <vector>

namespace platform::win32 {

struct Waiter;

class WaitableObject : public KernelObject {
public:
    // Both are called with the dispatcher lock held. IsSignalledFor tells whether a wait of the
    // given thread would be satisfied now; Acquire takes the object for that thread (resets an
    // auto-reset event, takes a unit of a semaphore, takes ownership of a mutex).
    virtual bool IsSignalledFor(DWORD threadId) const = 0;
    virtual void Acquire(DWORD threadId) = 0;

    // The waits hung on this object (dispatcher lock held).
    std::vector<Waiter*>& Waiters() { return m_waiters; }

private:
    std::vector<Waiter*> m_waiters;
};

// The dispatcher lock.
std::mutex& DispatcherLock();

// Completes the waits that the object's new state satisfies. Dispatcher lock held.
void WakeWaiters(WaitableObject& object);

// A thread or process: signalled for good once it has ended, and keeping its exit code.
class EndingObject : public WaitableObject {
public:
    bool IsSignalledFor(DWORD) const override { return m_ended; }
    void Acquire(DWORD) override {}

    // Marks the object ended with its exit code and releases the waits on it.
    void End(DWORD exitCode)
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        m_exitCode = exitCode;
        m_ended = true;
        WakeWaiters(*this);
    }

    // Dispatcher lock:
    bool m_ended = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

// The thread object of the calling thread (what the GetCurrentThread pseudo handle names).
std::shared_ptr<WaitableObject> CurrentThreadObject();

// The pseudo handles of the current process and the current thread.
inline HANDLE CurrentProcessPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}
inline HANDLE CurrentThreadPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

} // namespace platform::win32
