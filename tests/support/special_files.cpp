/*
 * ReturnsWithoutWaiting runs a call on a worker thread and waits on a shared CallState for it to
 * report its return. If it has not returned in time, opening the FIFO read-write releases an open
 * blocked on it, and then the worker is joined.
 */
#include "tests/support/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace reelo::test {

bool MakeFifo(const std::string& nativePath)
{
    return mkfifo(nativePath.c_str(), 0666) == 0;
}

namespace {

struct CallState {
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
};

bool WaitFor(CallState& state, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> guard(state.lock);
    // The predicate also covers a call that finished before the wait began, and it ignores
    // spurious wake-ups.
    return state.returned.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return state.done; });
}

} // namespace

bool ReturnsWithoutWaiting(const std::string& fifoNativePath, const std::function<void()>& call,
                           unsigned timeoutMs)
{
    // The state is shared, so the worker's copy stays valid for as long as the worker runs.
    auto state = std::make_shared<CallState>();
    std::thread worker([state, call] {
        call();
        std::lock_guard<std::mutex> guard(state->lock);
        state->done = true;
        state->returned.notify_all();
    });
    if (WaitFor(*state, timeoutMs)) {
        worker.join();
        return true;
    }
    // A read-write open is both a reader and a writer: an open waiting for either end returns.
    const int both = open(fifoNativePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (both >= 0) {
        close(both);
    }
    // The worker must be joined even after the time-out, because destroying a joinable std::thread
    // terminates the process.
    worker.join();
    return false;
}

} // namespace reelo::test
