#include "core/nthread.h"
#include "tests/support/fake_message_queue.h"

#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/path_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

using namespace platform::win32;

namespace {

// What a worker procedure sees: its thread object and a few flags.
struct Worker {
    NThread* thread = nullptr;
    std::atomic<int> runs{0};
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> handleClearedInside{false};
    std::function<void()> afterStop; // run by the worker after its stop event is signalled
    ~Worker() { CloseHandle(started); }
};

DWORD WINAPI RunUntilStopped(LPVOID parameter)
{
    auto* worker = static_cast<Worker*>(parameter);
    ++worker->runs;
    SetEvent(worker->started);
    worker->thread->WaitForStop(INFINITE);
    if (worker->afterStop) {
        worker->afterStop();
    }
    return 0;
}

DWORD WINAPI ReturnAtOnce(LPVOID parameter)
{
    auto* worker = static_cast<Worker*>(parameter);
    ++worker->runs;
    SetEvent(worker->started);
    return 7;
}

DWORD WINAPI StopItself(LPVOID parameter)
{
    auto* worker = static_cast<Worker*>(parameter);
    ++worker->runs;
    worker->thread->Stop(FALSE); // must not wait for itself
    worker->handleClearedInside = worker->thread->GetHandle() == nullptr;
    SetEvent(worker->started);
    return 0;
}

bool IsSignalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool Started(Worker& worker)
{
    return WaitForSingleObject(worker.started, 30000) == WAIT_OBJECT_0;
}

// Starts a procedure that may end, or stop its own thread, before Start returns (so that Start's
// result tells nothing), and waits until it has run.
template <typename Procedure> bool StartedShortLived(NThread& thread, Worker& worker, Procedure procedure)
{
    thread.Start(procedure, &worker, THREAD_PRIORITY_NORMAL);
    return Started(worker);
}

} // namespace

TEST(NThread, StartTwiceRunsOneThread)
{
    NThread thread;
    Worker worker;
    worker.thread = &thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetHandle(), nullptr);
    ASSERT_TRUE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_BELOW_NORMAL));
    ASSERT_TRUE(Started(worker));
    HANDLE handle = thread.GetHandle();
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_EQ(GetThreadPriority(handle), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_TRUE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(thread.GetHandle(), handle);
    EXPECT_FALSE(thread.WaitForStop(0));

    thread.Stop(FALSE);
    EXPECT_EQ(worker.runs.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetHandle(), nullptr);
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_TRUE(thread.WaitForStop(0)); // stays signalled until the next start
    EXPECT_EQ(*thread.GetStopEventAddress(), thread.GetStopEvent());
}

TEST(NThread, StartAfterTheThreadReturnedReapsItAndResetsTheStopEvent)
{
    NThread thread;
    Worker worker;
    worker.thread = &thread;
    ASSERT_TRUE(StartedShortLived(thread, worker, ReturnAtOnce));
    HANDLE old = thread.GetHandle();
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(WaitForSingleObject(old, 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetHandle(), old); // ended, not yet reaped

    SetEvent(thread.GetStopEvent());
    ASSERT_TRUE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_NORMAL));
    ASSERT_TRUE(Started(worker));
    EXPECT_EQ(worker.runs.load(), 2);
    EXPECT_NE(thread.GetHandle(), old);
    EXPECT_FALSE(IsSignalled(thread.GetStopEvent()));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(old)); // the old handle was closed by the reaping
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    thread.Stop(FALSE);
}

TEST(NThread, StopWithoutAThreadLeavesTheStopEventAlone)
{
    NThread thread;
    thread.Stop(FALSE);
    thread.Stop(TRUE);
    EXPECT_FALSE(IsSignalled(thread.GetStopEvent()));
    SetEvent(thread.GetStopEvent());
    thread.Stop(FALSE);
    EXPECT_TRUE(IsSignalled(thread.GetStopEvent()));
    EXPECT_TRUE(thread.WaitForStop(INFINITE));
}

TEST(NThread, StopFromInsideTheProcedureThenRestartFromOutside)
{
    NThread thread;
    Worker worker;
    worker.thread = &thread;
    ASSERT_TRUE(StartedShortLived(thread, worker, StopItself));
    EXPECT_TRUE(worker.handleClearedInside.load());
    EXPECT_EQ(thread.GetHandle(), nullptr);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(IsSignalled(thread.GetStopEvent()));

    // The old thread may still be finishing; a new one starts all the same.
    ASSERT_TRUE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_NORMAL));
    ASSERT_TRUE(Started(worker));
    EXPECT_EQ(worker.runs.load(), 2);
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop(FALSE);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(NThread, SharedStopEventStopsAllAndAnyStartResetsIt)
{
    HANDLE shared = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        NThread first(shared), second(shared), third(shared);
        NThread* threads[3] = {&first, &second, &third};
        Worker workers[3];
        for (int i = 0; i < 3; ++i) {
            workers[i].thread = threads[i];
            EXPECT_NE(threads[i]->GetStopEvent(), shared); // a handle of the object's own
            ASSERT_TRUE(threads[i]->Start(RunUntilStopped, &workers[i], THREAD_PRIORITY_NORMAL));
            ASSERT_TRUE(Started(workers[i]));
        }
        SetEvent(shared);
        HANDLE handles[3] = {first.GetHandle(), second.GetHandle(), third.GetHandle()};
        ASSERT_EQ(WaitForMultipleObjects(3, handles, TRUE, 30000), WAIT_OBJECT_0);
        for (NThread* thread : threads) {
            EXPECT_FALSE(thread->IsRunning());
            EXPECT_TRUE(thread->WaitForStop(0));
        }

        ASSERT_TRUE(second.Start(RunUntilStopped, &workers[1], THREAD_PRIORITY_NORMAL));
        ASSERT_TRUE(Started(workers[1]));
        EXPECT_FALSE(IsSignalled(shared));
        EXPECT_FALSE(first.WaitForStop(0));
        EXPECT_FALSE(third.WaitForStop(0));

        // The objects keep the event alive after the caller closed its handle.
        CloseHandle(shared);
        first.Stop(FALSE); // reaps the ended thread; signals the shared event
        EXPECT_TRUE(second.WaitForStop(30000));
        second.Stop(FALSE);
        EXPECT_EQ(workers[1].runs.load(), 2);
    }
}

TEST(NThread, LockFillsTheCallersRecord)
{
    NThread thread;
    CScopedLock record;
    CScopedLock& same = thread.Lock(record);
    EXPECT_EQ(&same, &record);
    EXPECT_EQ(record.GetDepth(), 1);
    EXPECT_NE(record.GetSection(), nullptr);
    // The lock is re-entrant: the object's own calls work while the caller holds it.
    EXPECT_FALSE(thread.IsRunning());
    record.Release();
    EXPECT_EQ(record.GetDepth(), 0);
}

TEST(NThread, FailedCreationAppendsTheLogLine)
{
    ASSERT_TRUE(EnsureDirectory(DriveFolder('C')));
    const std::string log = ToNativePath("C:\\NThread.log");
    ASSERT_FALSE(log.empty());
    std::filesystem::remove(log);

    struct FailureScope {
        FailureScope() { SetThreadCreationFailure(ERROR_NOT_ENOUGH_MEMORY); }
        ~FailureScope() { SetThreadCreationFailure(ERROR_SUCCESS); }
    };
    {
        FailureScope failing;
        NThread thread;
        Worker worker;
        worker.thread = &thread;
        EXPECT_FALSE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(thread.GetHandle(), nullptr);
        EXPECT_FALSE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(worker.runs.load(), 0);
    }

    std::ifstream file(log, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // One line per failed start, local date and time first.
    const std::regex twoLines(
        "(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\tCreateThread Failed\tError = 8\r\n){2}");
    EXPECT_TRUE(std::regex_match(text.str(), twoLines)) << text.str();
}

namespace {

using OwnerQueue = reelo::test::FakeMessageQueue;

} // namespace

TEST(NThread, StopWithPumpDispatchesMessagesTheWorkerSends)
{
    auto queue = std::make_shared<OwnerQueue>(GetCurrentThreadId());
    SetMessageWaitHook(queue);
    {
        NThread thread;
        Worker worker;
        worker.thread = &thread;
        std::atomic<int> handled{0};
        // On its way out the worker sends to the stopping thread and waits for the answer: a
        // stop without pumping would never return.
        worker.afterStop = [&] { queue->Send([&] { ++handled; }); };
        ASSERT_TRUE(thread.Start(RunUntilStopped, &worker, THREAD_PRIORITY_NORMAL));
        ASSERT_TRUE(Started(worker));
        thread.Stop(TRUE);
        EXPECT_EQ(handled.load(), 1);
        EXPECT_FALSE(thread.IsRunning());
    }
    SetMessageWaitHook(nullptr);
}
