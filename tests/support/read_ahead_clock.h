// A clock for the read-ahead of remote files that moves only when the test moves it, so that
// whether a short block's end still answers reads never depends on how long a step took.
#pragma once

#include "link/vfs_remote.h"

#include <atomic>

namespace reelo::test {

class ManualReadAheadClock {
public:
    ManualReadAheadClock()
    {
        Ticks().store(kStart);
        vfs_remote::SetReadAheadClockForTests(&Now);
    }
    ~ManualReadAheadClock() { vfs_remote::SetReadAheadClockForTests(nullptr); }
    ManualReadAheadClock(const ManualReadAheadClock&) = delete;
    ManualReadAheadClock& operator=(const ManualReadAheadClock&) = delete;

    void Advance(ULONGLONG ms) { Ticks().fetch_add(ms); }

private:
    static constexpr ULONGLONG kStart = 1000000;
    static std::atomic<ULONGLONG>& Ticks()
    {
        static std::atomic<ULONGLONG> ticks{kStart};
        return ticks;
    }
    static ULONGLONG Now() { return Ticks().load(); }
};

} // namespace reelo::test
