// The socket layer at the end of a process: threads that still select and close sockets while the
// process returns from main (its exit handlers and static destructors running) find the table of
// selections still there. This test program, started again as a child, leaves such threads running
// and returns; it must end with exit status 0, run after run.
#include "platform/net/winsock.h"
#include "platform/win32/sync.h"
#include "tests/support/test_program_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

constexpr int kSocketExitThreads = 4;
constexpr int kSocketExitRounds = 100; // each thread's rounds before the child returns
constexpr int kSocketExitRuns = 6;
constexpr int kSocketExitWaitMs = 60000;
constexpr char kSocketExitChildTest[] = "WinsockExit.DISABLED_SelectingThreadsChild";

// The rounds the child's threads have done, with a wait for them.
struct SocketExitProgress {
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
};

// Selects a new socket for events and takes the selection back, again and again, for the rest of
// the process.
void SocketExitSelectForever(SocketExitProgress* progress)
{
    WSAEVENT event = WSACreateEvent();
    for (int round = 1;; ++round) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s != INVALID_SOCKET) {
            WSAEventSelect(s, event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE | FD_ACCEPT);
            WSANETWORKEVENTS events{};
            WSAEnumNetworkEvents(s, event, &events);
            WSAEventSelect(s, nullptr, 0);
            closesocket(s);
        }
        if (round == kSocketExitRounds) {
            {
                std::lock_guard<std::mutex> guard(progress->lock);
                ++progress->done;
            }
            progress->changed.notify_all();
        }
    }
}

TEST(WinsockExit, DISABLED_SelectingThreadsChild)
{
    if (!reelo::test::RunningAsTestProgramChild()) {
        GTEST_SKIP() << "run as a child process by ProcessEndsCleanlyWhileThreadsSelect";
    }
    // Never destroyed: the threads use it to the end of the process.
    static auto* progress = new SocketExitProgress;
    for (int i = 0; i < kSocketExitThreads; ++i) {
        std::thread(SocketExitSelectForever, progress).detach();
    }
    std::unique_lock<std::mutex> guard(progress->lock);
    ASSERT_TRUE(progress->changed.wait_for(guard, std::chrono::milliseconds(kSocketExitWaitMs),
                                           [] { return progress->done == kSocketExitThreads; }));
}

// The children run at the same time.
TEST(WinsockExit, ProcessEndsCleanlyWhileThreadsSelect)
{
    std::vector<std::unique_ptr<reelo::test::TestProgramChild>> children;
    for (int run = 0; run < kSocketExitRuns; ++run) {
        children.push_back(std::make_unique<reelo::test::TestProgramChild>(kSocketExitChildTest));
        ASSERT_TRUE(children.back()->Started());
    }
    for (int run = 0; run < kSocketExitRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        reelo::test::TestProgramChild& child = *children[static_cast<size_t>(run)];
        const int status = child.Finish(kSocketExitWaitMs);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child ended with " << reelo::test::DescribeWaitStatus(status) << "; its output:\n"
            << child.Output();
    }
}

} // namespace
