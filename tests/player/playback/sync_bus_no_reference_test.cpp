// The reporting cycle of the synchronisation bus when no receiver still playing has a valid time to
// give as the reference: the receivers still playing are released all the same, so that the
// synchronised feeds never all wait for an answer that cannot come.
#include "player/playback/sync_bus.h"
#include "tests/player/playback/scripted_receiver.h"

#include "core/date_time_ms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

namespace {

using reelo::test::ScriptedReceiver;

CDateTimeMs ValidTime()
{
    return CDateTimeMs(2024, 3, 5, 10, 0, 4, 0);
}

CDateTimeMs InvalidTime()
{
    CDateTimeMs time;
    time.SetStatus(COleDateTime::invalid);
    return time;
}

using Codes = std::vector<LONG>;

TEST(SyncBusNoReferenceTest, TheFeedsStillPlayingAreReleasedWithoutAValidTime)
{
    // a stands at its end (it waits for the others); b still plays and reports what it has.
    const struct {
        const char* name;
        std::optional<CDateTimeMs> bTime;
        bool bReportsFirst;
    } cases[] = {
        {"an invalid time, the feed at its end reports last", InvalidTime(), true},
        {"no time, the feed at its end reports last", std::nullopt, true},
        {"an invalid time, the feed at its end reports first", InvalidTime(), false},
        {"no time, the feed at its end reports first", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReceiver a;
        ScriptedReceiver b;
        a.SetAtEnd(true);
        if (c.bReportsFirst) {
            b.Report(c.bTime);
            a.Report(ValidTime());
        } else {
            a.Report(ValidTime());
            b.Report(c.bTime);
        }
        EXPECT_EQ(b.Drain(), Codes{SYNC_POSITION});
        EXPECT_TRUE(a.Drain().empty()); // still waits for the others to reach their end
        EXPECT_TRUE(IsSyncBusReported(&a));
        EXPECT_FALSE(IsSyncBusReported(&b));
        // The next cycle goes on the same way.
        b.Report(c.bTime);
        EXPECT_EQ(b.Drain(), Codes{SYNC_POSITION});
        EXPECT_TRUE(a.Drain().empty());
    }
}

} // namespace
