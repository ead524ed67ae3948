/*
 * Exercises the Win32-style synchronization calls from platform::win32: critical sections, wait
 * functions over events, mutexes and semaphores, message waits, handle closing and duplication,
 * interlocked arithmetic and the tick clocks. Each test creates its objects through the helpers
 * below and registers handles in a Handles list, so they are closed when the test scope ends.
 * Message waits are driven by a MessageWaitHook installed with SetMessageWaitHook, and HookGuard
 * clears it again so later tests see no hook. Most waits use a zero timeout to probe state without
 * blocking, and cross-thread cases join their threads before checking results.
 */
#include "platform/win32/interlocked.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"
#include "tests/support/fake_message_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::win32;

namespace {

// Creates an unnamed manual-reset event, which stays signalled after a successful wait until
// ResetEvent.
HANDLE ManualEvent(BOOL signalled = FALSE)
{
    return CreateEventA(nullptr, TRUE, signalled, nullptr);
}

// Creates an unnamed auto-reset event, which a successful wait returns to non-signalled.
HANDLE AutoEvent(BOOL signalled = FALSE)
{
    return CreateEventA(nullptr, FALSE, signalled, nullptr);
}

// Owns the handles of one test scope: Add records and returns a handle, and the destructor closes
// every recorded handle in insertion order. A handle closed by other means must not be added, or
// it is closed a second time.
struct Handles {
    std::vector<HANDLE> list;
    ~Handles()
    {
        for (HANDLE h : list) {
            CloseHandle(h);
        }
    }
    HANDLE Add(HANDLE h)
    {
        list.push_back(h);
        return h;
    }
};

using FakeQueue = reelo::test::FakeMessageQueue;

// Installs a message-wait hook for its own lifetime and sets the hook to null on destruction, so
// one test's hook does not carry into the next.
struct HookGuard {
    explicit HookGuard(std::shared_ptr<MessageWaitHook> hook) { SetMessageWaitHook(std::move(hook)); }
    ~HookGuard() { SetMessageWaitHook(nullptr); }
};

} // namespace

// A critical section is recursive for its owner: the owner's TryEnter succeeds and RecursionCount
// counts both entries. Another thread's TryEnter fails until every entry is left and OwningThread
// is back to 0.
TEST(CriticalSection, ReentrantForOwnerAndExclusiveForOthers)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, 4000);
    EnterCriticalSection(&cs);
    ASSERT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 2);
    EXPECT_EQ(cs.OwningThread.load(), GetCurrentThreadId());

    // Tries the section from a fresh thread and, if it got in, leaves at once so the state is
    // unchanged; joining before returning makes the result visible here.
    auto tryFromOtherThread = [&] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&cs);
            if (entered) {
                LeaveCriticalSection(&cs);
            }
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(tryFromOtherThread());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(tryFromOtherThread()); // still held once
    LeaveCriticalSection(&cs);
    EXPECT_EQ(cs.OwningThread.load(), 0u);
    EXPECT_TRUE(tryFromOtherThread());
    DeleteCriticalSection(&cs);
}

// Each case lists which of three manual-reset events are set and the expected zero-timeout result.
// Wait-any returns WAIT_OBJECT_0 plus the lowest set index, so {1, 2} gives WAIT_OBJECT_0 + 1;
// wait-all succeeds only when all three are set.
TEST(Wait, WaitAnyAndWaitAllResults)
{
    struct Case {
        std::vector<int> signalled;
        BOOL waitAll;
        DWORD expected;
    };
    const Case cases[] = {
        {{}, FALSE, WAIT_TIMEOUT},          {{2}, FALSE, WAIT_OBJECT_0 + 2},
        {{1, 2}, FALSE, WAIT_OBJECT_0 + 1}, {{0, 1, 2}, FALSE, WAIT_OBJECT_0},
        {{}, TRUE, WAIT_TIMEOUT},           {{0, 2}, TRUE, WAIT_TIMEOUT},
        {{0, 1, 2}, TRUE, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        // Fresh events for every case, closed when h leaves scope at the end of the iteration.
        Handles h;
        HANDLE events[3] = {h.Add(ManualEvent()), h.Add(ManualEvent()), h.Add(ManualEvent())};
        for (int i : c.signalled) {
            SetEvent(events[i]);
        }
        EXPECT_EQ(WaitForMultipleObjects(3, events, c.waitAll, 0), c.expected)
            << "signalled " << c.signalled.size() << " waitAll " << c.waitAll;
        // Manual-reset events are not consumed by the wait.
        for (int i : c.signalled) {
            EXPECT_EQ(WaitForSingleObject(events[i], 0), WAIT_OBJECT_0);
        }
    }
}

// An auto-reset event loses its signal to the wait that takes it: two zero-timeout waits give
// WAIT_OBJECT_0 and then WAIT_TIMEOUT.
TEST(Wait, AutoResetIsConsumedByTheWaitItSatisfies)
{
    Handles h;
    HANDLE a = h.Add(AutoEvent(TRUE));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

    // A wait for all acquires nothing until every object is signalled.
    HANDLE b = h.Add(AutoEvent());
    HANDLE pair[2] = {a, b};
    SetEvent(a);
    // Only a is set, so the wait-all times out, and a must still be set for the next wait-all to
    // succeed once b is set too.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);

    // Wait-any consumes only the object it returns.
    SetEvent(a);
    SetEvent(b);
    // Both are set; wait-any reports index 0 and takes only a, so b is still set for the single
    // wait below.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
}

// Six threads block on one auto-reset event, and each SetEvent must wake exactly one of them,
// which counts itself on the semaphore. The semaphore's maximum of twice the waiter count leaves
// room for a double wake-up to show as an extra count instead of a failed release.
TEST(Wait, EachSetOfAnAutoResetEventReleasesExactlyOneWaiter)
{
    constexpr int kWaiters = 6;
    Handles h;
    HANDLE event = h.Add(AutoEvent());
    HANDLE woken = h.Add(CreateSemaphoreA(nullptr, 0, kWaiters * 2, nullptr));
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
                ReleaseSemaphore(woken, 1, nullptr);
            }
        });
    }
    for (int i = 0; i < kWaiters; ++i) {
        SetEvent(event);
        // Waiting for the wake-up before the next SetEvent keeps two sets from merging, since
        // setting an already-set auto-reset event adds nothing. The 30-second limit only guards
        // against a hang.
        ASSERT_EQ(WaitForSingleObject(woken, 30000), WAIT_OBJECT_0);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // No set was lost (all woke) and none released two waiters (the event is not left set and no
    // extra wake-up was counted).
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(woken, 0), WAIT_TIMEOUT);
}

// The waiter blocks on an auto-reset and a manual-reset event and can return only after both are
// set; the wait takes the auto-reset one and leaves the manual one set.
TEST(Wait, WaitAllCompletesWhenTheLastObjectIsSignalledByAnotherThread)
{
    Handles h;
    HANDLE objects[2] = {h.Add(AutoEvent()), h.Add(ManualEvent())};
    DWORD result = 0;
    // result is written by the waiter and read only after join.
    std::thread waiter([&] { result = WaitForMultipleObjects(2, objects, TRUE, INFINITE); });
    SetEvent(objects[0]);
    SetEvent(objects[1]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(objects[0], 0), WAIT_TIMEOUT); // consumed
    EXPECT_EQ(WaitForSingleObject(objects[1], 0), WAIT_OBJECT_0);
}

// A 40 ms wait must last at least 39 ms by GetTickCount64, allowing 1 ms for tick granularity.
// Neither event is ever set, so both the wait-any and the wait-all below time out.
TEST(Wait, TimeOutAfterTheGivenTime)
{
    Handles h;
    HANDLE event = h.Add(ManualEvent());
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount64() - start, 39u);
    HANDLE two[2] = {event, h.Add(AutoEvent())};
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 10), WAIT_TIMEOUT);
}

// Each case must return WAIT_FAILED and set its error; SetLastError(0) before each call stops an
// error left by an earlier case from passing the check.
TEST(Wait, FailuresSetTheLastError)
{
    Handles h;
    HANDLE event = h.Add(ManualEvent(TRUE));
    // A handle value that is already closed; it is not added to h, so it is not closed again.
    HANDLE closed = ManualEvent();
    CloseHandle(closed);
    // MAXIMUM_WAIT_OBJECTS + 1 copies of one signalled event, so counts up to and past the limit
    // can be tried with valid handles.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    HANDLE withBad[2] = {event, closed};
    HANDLE twice[2] = {event, event};

    struct Case {
        const char* name;
        std::function<DWORD()> wait;
        DWORD error;
    };
    // Message waits accept one handle fewer than plain waits: MAXIMUM_WAIT_OBJECTS fails here for
    // MsgWaitForMultipleObjects but succeeds for WaitForMultipleObjects below.
    const Case cases[] = {
        {"closed handle", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
        {"null handle", [&] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
        {"bad handle among good", [&] { return WaitForMultipleObjects(2, withBad, FALSE, 0); },
         ERROR_INVALID_HANDLE},
        {"no handles", [&] { return WaitForMultipleObjects(0, many.data(), FALSE, 0); },
         ERROR_INVALID_PARAMETER},
        {"too many", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0); },
         ERROR_INVALID_PARAMETER},
        {"same object twice in wait-all", [&] { return WaitForMultipleObjects(2, twice, TRUE, 0); },
         ERROR_INVALID_PARAMETER},
        {"message wait with too many",
         [&] { return MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0, QS_ALLINPUT); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.wait(), WAIT_FAILED) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.name;
    }
    // Wait-any may name one object twice; the full 64 handles are allowed.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
}

TEST(Wait, ObjectOutlivesItsHandleWhileAWaitUsesIt)
{
    // The hook's question runs inside the wait, after the handles were taken: another thread
    // closes the waited handle right then and signals the event through a second handle.
    const DWORD self = GetCurrentThreadId();
    Handles h;
    HANDLE event = h.Add(ManualEvent());
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));

    // HasMessages is called from inside the wait on the owner thread. On its first call it has a
    // separate thread close the waited duplicate and set the event through the original handle,
    // joins that thread, then clears toClose so this happens once. It always reports no messages,
    // so the wait can end only through the event.
    struct ClosingHook : MessageWaitHook {
        DWORD owner;
        HANDLE toClose, toSignal;
        bool HasMessages(DWORD) override
        {
            if (GetCurrentThreadId() == owner && toClose != nullptr) {
                std::thread([this] {
                    CloseHandle(toClose);
                    SetEvent(toSignal);
                }).join();
                toClose = nullptr;
            }
            return false;
        }
        bool DispatchOneMessage() override { return false; }
    };
    auto hook = std::make_shared<ClosingHook>();
    hook->owner = self;
    hook->toClose = duplicate;
    hook->toSignal = event;
    HookGuard guard(hook);
    // WAIT_OBJECT_0 shows the wait kept the object alive after its handle was closed and still saw
    // the signal.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &duplicate, FALSE, 30000, QS_ALLINPUT), WAIT_OBJECT_0);
    EXPECT_FALSE(CloseHandle(duplicate)); // already closed by the other thread
}

TEST(Wait, MessageWaits)
{
    Handles h;
    HANDLE event = h.Add(ManualEvent());
    // Without a hook no thread has messages (the window layer's own is set aside for the test).
    SetMessageWaitHook(nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT), WAIT_TIMEOUT);

    // From here the hook is a fake queue bound to this thread's id; a posted message makes the
    // wait return WAIT_OBJECT_0 + 1, one past the last handle.
    auto queue = std::make_shared<FakeQueue>(GetCurrentThreadId());
    HookGuard guard(queue);
    int dispatched = 0;
    queue->Post([&] { ++dispatched; });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    // A message stays "waiting" until it is removed, and objects come before messages.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    // With the event set as well, the object index wins: WAIT_OBJECT_0 instead of WAIT_OBJECT_0 +
    // 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(event);
    // A mask without the message's kind ignores it.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, 0), WAIT_TIMEOUT);
    // Dispatching runs the posted callback and removes the message, so later waits no longer see
    // it.
    EXPECT_TRUE(queue->DispatchOneMessage());
    EXPECT_EQ(dispatched, 1);

    // A message posted by another thread wakes a wait without time limit.
    std::thread poster([&] { queue->Post([&] { ++dispatched; }); });
    // The INFINITE wait can return only once the other thread's post has arrived, whether it lands
    // before or during the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    poster.join();
    EXPECT_TRUE(queue->DispatchOneMessage());
    EXPECT_EQ(dispatched, 2);

    // Messages for another thread do not wake this one.
    NotifyMessageArrived(GetCurrentThreadId() + 4, QS_POSTMESSAGE);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
}

// Two creations under one name open the same object: the second reports ERROR_ALREADY_EXISTS and
// returns a different handle, and its auto-reset argument is ignored, since two waits in a row
// both succeed.
TEST(Events, NamesPulseAndWrongKinds)
{
    Handles h;
    // Preset to a nonzero value so the check proves a successful create sets ERROR_SUCCESS.
    SetLastError(1234);
    HANDLE first = h.Add(CreateEventA(nullptr, TRUE, FALSE, "reelo-test-event"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = h.Add(CreateEvent(nullptr, FALSE, TRUE, "reelo-test-event"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); // same, manual-reset object
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // A name held by an event is not a mutex.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "reelo-test-event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Pulsing with nobody waiting leaves the event reset.
    HANDLE pulsed = h.Add(ManualEvent());
    EXPECT_TRUE(PulseEvent(pulsed));
    EXPECT_EQ(WaitForSingleObject(pulsed, 0), WAIT_TIMEOUT);

    // SetEvent on a semaphore handle fails with ERROR_INVALID_HANDLE, and ResetEvent on null
    // fails.
    HANDLE semaphore = h.Add(CreateSemaphoreA(nullptr, 1, 1, nullptr));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(semaphore));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(nullptr));
}

// A mutex created owned can be taken again by its owner, so it needs two releases; another thread
// can neither take nor release it meanwhile. A third release fails with ERROR_NOT_OWNER, and only
// then can another thread acquire and release it.
TEST(MutexAndSemaphore, OwnershipAndCounts)
{
    Handles h;
    HANDLE mutex = h.Add(CreateMutexA(nullptr, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // owner takes it again
    DWORD otherResult = 0;
    BOOL otherRelease = TRUE;
    std::thread([&] {
        otherResult = WaitForSingleObject(mutex, 0);
        otherRelease = ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(otherResult, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    std::thread([&] {
        otherResult = WaitForSingleObject(mutex, INFINITE);
        otherRelease = ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(otherResult, WAIT_OBJECT_0);
    EXPECT_TRUE(otherRelease);

    // Semaphore at 2 of a maximum of 3: two waits take both counts and the third times out.
    // Releasing 3 from 0 reaches the maximum exactly and reports previous 0; one more would make 4
    // and fails with ERROR_TOO_MANY_POSTS. A release of 0, an initial count above the maximum, and
    // a maximum of 0 are all rejected.
    HANDLE semaphore = h.Add(CreateSemaphore(nullptr, 2, 3, nullptr));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(CreateSemaphoreA(nullptr, 4, 3, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 0, nullptr), nullptr);
}

// Closing one of two handles leaves the object alive, and closing the same handle again fails with
// ERROR_INVALID_HANDLE. DUPLICATE_CLOSE_SOURCE closes copy during the duplication, so
// CloseHandle(copy) then fails, and moved sees the event set through copy because both name one
// object.
TEST(Handles, CloseAndDuplicate)
{
    HANDLE event = ManualEvent();
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(CloseHandle(event));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(SetEvent(copy)); // the object lives on through the duplicate
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(copy));
    EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(moved));

    // Closing the current-process pseudo handle reports success. The next duplication fails
    // because moved is already closed, and the last one because 8 is given as the source process.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), moved, GetCurrentProcess(), &copy, 0, FALSE, 0));
    EXPECT_FALSE(
        DuplicateHandle(reinterpret_cast<HANDLE>(8), event, GetCurrentProcess(), &copy, 0, FALSE, 0));
}

// Increment and Decrement return the new value; Exchange, CompareExchange and ExchangeAdd return
// the old one. CompareExchange(&value, 1, 8) stores 1 only if value equals 8; it is 9, so nothing
// changes.
TEST(Interlocked, ResultsAndConcurrentUpdates)
{
    volatile LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9); // no match: unchanged
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&value, -3), 1);
    EXPECT_EQ(value, -2);
    volatile LONG top = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u)); // wraps

    // Four threads each run 10000 rounds of +1, +2 and -1, a net +2 per round, so the total 4 *
    // 10000 * 2 = 80000 holds only if no update is lost.
    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 10000; ++n) {
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd(&counter, 2);
                InterlockedDecrement(&counter);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 4 * 10000 * 2);
}

// The tick sources must agree within a second; differences are taken as DWORD, so a wrap of the
// 32-bit count between reads still gives a small value.
TEST(Tick, ClocksAgree)
{
    ULONGLONG wide = GetTickCount64();
    DWORD narrow = GetTickCount();
    EXPECT_LE(static_cast<DWORD>(narrow - static_cast<DWORD>(wide)), 1000u);
    EXPECT_LE(static_cast<DWORD>(timeGetTime() - narrow), 1000u);
    // A 1 ms period is accepted and released again; a period of 0 is refused with TIMERR_NOCANDO.
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    LARGE_INTEGER frequency{}, first{}, second{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // The counter runs at 10 MHz, so dividing it by 10000 below gives milliseconds comparable with
    // GetTickCount64.
    EXPECT_EQ(frequency.QuadPart, 10000000);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_GE(second.QuadPart, first.QuadPart);
    // The counter and the tick count read the same clock.
    EXPECT_LE(static_cast<ULONGLONG>(first.QuadPart / 10000) - wide, 1000u);
}
