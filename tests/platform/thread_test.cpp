/*
 * Tests the Win32-style thread functions from platform::win32: creation, exit codes and signalling
 * of thread handles, suspended start, thread ids, priorities, the current-thread pseudo handle,
 * and a hook that makes creation fail. Gate holds a manual-reset event that keeps WaitForGate
 * blocked until the test sets it, plus atomic flags through which the test sees what the thread
 * did and when. ReportId writes the running thread's id through its parameter and also returns it
 * as the exit code. CreationFailure arms the failure hook for a scope and disarms it by setting
 * ERROR_SUCCESS.
 */
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

using namespace platform::win32;

namespace {

struct Gate {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> resumed{false};
    std::atomic<bool> ranBeforeResume{false};
    std::atomic<DWORD> seenId{0};
    ~Gate() { CloseHandle(release); }
};

// The resumed flag is checked before the wait, so a release event that is already set cannot hide
// an early start.
DWORD WINAPI WaitForGate(LPVOID parameter)
{
    auto* gate = static_cast<Gate*>(parameter);
    gate->seenId = GetCurrentThreadId();
    if (!gate->resumed) {
        gate->ranBeforeResume = true;
    }
    WaitForSingleObject(gate->release, INFINITE);
    return 42;
}

DWORD WINAPI ReportId(LPVOID parameter)
{
    return *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
}

struct CreationFailure {
    explicit CreationFailure(DWORD error) { SetThreadCreationFailure(error); }
    ~CreationFailure() { SetThreadCreationFailure(ERROR_SUCCESS); }
};

} // namespace

// While WaitForGate blocks, the exit code reads STILL_ACTIVE and the handle is unsignalled. Once
// released, the handle is signalled and stays so, the code is 42, and the id seen inside matches
// the one CreateThread returned; after CloseHandle the handle no longer works.
TEST(Thread, ExitCodeAndHandleSignalledWhenEnded)
{
    Gate gate;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(gate.release);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(gate.seenId.load(), id);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
}

// release is set first so the thread finishes as soon as it runs. A suspended thread starts at
// count 1: SuspendThread returns 1 and raises it to 2, each ResumeThread returns the count before
// lowering it, and the thread runs only at 0. resumed is set before the last resume, so
// ranBeforeResume stays false only if nothing ran early.
TEST(Thread, CreatedSuspendedRunsOnlyAfterResume)
{
    Gate gate;
    SetEvent(gate.release);
    HANDLE thread = CreateThread(nullptr, 65536, WaitForGate, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(SuspendThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 2u);
    gate.resumed = true;
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(gate.ranBeforeResume.load());
    // On an ended thread ResumeThread returns 0, and SuspendThread returns -1 with
    // ERROR_NOT_SUPPORTED.
    EXPECT_EQ(ResumeThread(thread), 0u);
    SetLastError(0);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(thread);
}

// Eight threads report their ids through ReportId; each must match the id CreateThread returned,
// and with the main thread's id there must be nine distinct nonzero values.
TEST(Thread, IdsAreUniqueAndMatchTheRunningThread)
{
    constexpr int kThreads = 8;
    std::vector<HANDLE> threads;
    std::vector<DWORD> reported(kThreads), returned(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(CreateThread(nullptr, 0, ReportId, &reported[i], 0, &returned[i]));
        ASSERT_NE(threads.back(), nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, 30000), WAIT_OBJECT_0);
    std::set<DWORD> ids{GetCurrentThreadId()};
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(reported[i], returned[i]);
        ids.insert(returned[i]);
        CloseHandle(threads[i]);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads + 1));
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

TEST(Thread, PrioritiesAndPseudoHandle)
{
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    for (int priority : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                         THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL,
                         THREAD_PRIORITY_NORMAL}) {
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), priority));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
    }
    SetLastError(0);
    // 3 is not one of the listed priority levels, so it is rejected; a null handle makes
    // GetThreadPriority return THREAD_PRIORITY_ERROR_RETURN.
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);

    // The pseudo handle duplicates into a real handle of this (running) thread.
    HANDLE self = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(CloseHandle(self));
    // Closing the pseudo handle reports success. SleepEx(0, TRUE) returns 0, meaning the interval
    // elapsed and no I/O completion callback ended it.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    Sleep(0);
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

// While the hook is armed, CreateThread returns null with the chosen error and never writes the
// id, so 77 remains. After it is disarmed, a null start routine fails with ERROR_INVALID_PARAMETER
// and a normal creation works again.
TEST(Thread, CreationFailureHook)
{
    DWORD id = 77;
    {
        CreationFailure failure(ERROR_NOT_ENOUGH_MEMORY);
        SetLastError(0);
        EXPECT_EQ(CreateThread(nullptr, 0, ReportId, &id, 0, &id), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(id, 77u);
    }
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE thread = CreateThread(nullptr, 0, ReportId, &id, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
}
