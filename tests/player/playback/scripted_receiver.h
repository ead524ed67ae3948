// A receiver on the synchronisation bus for the bus tests: the test sets whether it stands at its
// end, sends its position reports, and reads its queue.
#pragma once

#include "core/date_time_ms.h"
#include "player/playback/sync_bus.h"

#include <atomic>
#include <optional>
#include <vector>

namespace reelo::test {

class ScriptedReceiver : public CSyncReceiver {
public:
    ScriptedReceiver() { AttachToBus(); }
    ~ScriptedReceiver() override { DetachFromBus(); }

    LONG ProcessSyncMessage(DWORD) override { return 0; }
    BOOL IsPlayingAtEnd() override { return m_atEnd.load(); }
    void SetAtEnd(bool atEnd) { m_atEnd = atEnd; }

    // The codes queued, oldest first, taken out of the queue; their times go to m_lastTimes.
    std::vector<LONG> Drain();
    std::vector<std::optional<CDateTimeMs>> m_lastTimes;

    // Sends a position report with the time (none: a report without one).
    void Report(const std::optional<CDateTimeMs>& time);

private:
    std::atomic<bool> m_atEnd{false};
};

} // namespace reelo::test
