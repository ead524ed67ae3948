// The synchronisation bus: the reporting cycle, resynchronisation, the end of all feeds, delivery
// of commands, the queue rules of a receiver and the lifecycle of the bus's lists.
#include "player/playback/sync_bus.h"
#include "tests/player/playback/scripted_receiver.h"

#include "core/date_time_ms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using reelo::test::ScriptedReceiver;

// Only the second and millisecond vary, so rows read as offsets within one minute.
CDateTimeMs At(int second, int ms)
{
    return CDateTimeMs(2024, 3, 5, 10, 0, second, ms);
}

using Codes = std::vector<LONG>;

// A lone joined feed completes every cycle by itself: it gets its own time back, and the reported
// list ends each cycle empty.
TEST(SyncBusTest, OneJoinedFeedIsItsOwnReference)
{
    ScriptedReceiver a;
    for (int i = 0; i < 3; ++i) {
        a.Report(At(0, i * 40));
        EXPECT_EQ(a.Drain(), Codes{SYNC_POSITION});
        ASSERT_TRUE(a.m_lastTimes.back().has_value());
        EXPECT_EQ(*a.m_lastTimes.back(), At(0, i * 40));
    }
    EXPECT_EQ(GetSyncBusState().reportedCount, 0);
}

// By the rows, a gap of 500 ms releases both, 1.5 s leaves the later feed waiting silently in the
// reported list, and 3 s sends it SYNC_RESYNC. Which feed reports first does not change the
// outcome.
TEST(SyncBusTest, ReportingCycles)
{
    // Two joined feeds report in turn: what each gets back, and who stays in the reported list.
    const struct {
        const char* name;
        CDateTimeMs a;
        CDateTimeMs b;
        Codes gotA;
        Codes gotB;
        bool bStaysReported;
    } cases[] = {
        {"500 ms apart: both released at the earlier time",
         At(0, 0),
         At(0, 500),
         {SYNC_POSITION},
         {SYNC_POSITION},
         false},
        {"1.5 s apart: the later one waits without a resync",
         At(0, 0),
         At(1, 500),
         {SYNC_POSITION},
         {},
         true},
        {"3 s apart: the later one is told to resync",
         At(0, 0),
         At(3, 0),
         {SYNC_POSITION},
         {SYNC_RESYNC},
         true},
        {"the later one reports first: same outcome",
         At(3, 0),
         At(0, 0),
         {SYNC_RESYNC},
         {SYNC_POSITION},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReceiver a;
        ScriptedReceiver b;
        a.Report(c.a);
        // One report of two joined feeds completes no cycle, so nothing is queued yet.
        EXPECT_TRUE(a.Drain().empty()); // waits for b
        b.Report(c.b);
        EXPECT_EQ(a.Drain(), c.gotA);
        EXPECT_EQ(b.Drain(), c.gotB);
        // Every time delivered is the earlier report; messages without a time, such as a resync,
        // are skipped.
        for (ScriptedReceiver* r : {&a, &b}) {
            for (const auto& time : r->m_lastTimes) {
                if (time) {
                    EXPECT_EQ(*time, c.a < c.b ? c.a : c.b); // the reference is the earlier time
                }
            }
        }
        EXPECT_EQ(IsSyncBusReported(&b), c.bStaysReported);
    }
}

// b is 3 s ahead, so it gets one SYNC_RESYNC and the pending flag. While the flag is set, b counts
// as reported, so each of a's reports completes a cycle on its own without a second resync. At
// 2.100, a is 900 ms from b's 3.000, and both are released.
TEST(SyncBusTest, AReceiverOutOfReachKeepsTheReferenceDownAndGetsOneResyncOnly)
{
    ScriptedReceiver a;
    ScriptedReceiver b;
    b.Report(At(3, 0));
    a.Report(At(0, 0));
    EXPECT_EQ(a.Drain(), Codes{SYNC_POSITION});
    EXPECT_EQ(b.Drain(), Codes{SYNC_RESYNC});
    EXPECT_TRUE(b.IsResyncPending());
    // The next cycle completes as soon as a reports again; b still counts as reported.
    for (int step = 1; step <= 3; ++step) {
        a.Report(At(0, step * 500));
        EXPECT_EQ(a.Drain(), Codes{SYNC_POSITION});
        EXPECT_TRUE(b.Drain().empty()) << "no second resync while the flag is set";
    }
    // a comes within reach of b's time: both are released.
    a.Report(At(2, 100));
    EXPECT_EQ(a.Drain(), Codes{SYNC_POSITION});
    EXPECT_EQ(b.Drain(), Codes{SYNC_POSITION});
    EXPECT_FALSE(b.IsResyncPending()); // cleared by the position message
}

// A pause leaves the pending flag set, so a far report still brings no resync; a play clears it.
TEST(SyncBusTest, AResyncComesAgainOnlyAfterAnotherMessageClearedTheFlag)
{
    ScriptedReceiver a;
    ScriptedReceiver b;
    b.Report(At(3, 0));
    a.Report(At(0, 0));
    EXPECT_EQ(b.Drain(), Codes{SYNC_RESYNC});
    // A pause leaves the flag alone and empties the reported list.
    a.GetBusLink()->Send(SyncMessage{SYNC_PAUSE, std::nullopt, 0});
    EXPECT_EQ(b.Drain(), Codes{SYNC_PAUSE});
    EXPECT_TRUE(b.IsResyncPending());
    b.Report(At(3, 0));
    a.Report(At(0, 0));
    EXPECT_TRUE(b.Drain().empty());
    // A play clears it: the next far report brings a new resync.
    a.GetBusLink()->Send(SyncMessage{SYNC_PLAY, std::nullopt, 0});
    EXPECT_EQ(b.Drain(), Codes{SYNC_PLAY});
    EXPECT_FALSE(b.IsResyncPending());
    // The pause after the play empties the reported list, and draining both throws those pauses
    // away, so the last cycle starts fresh.
    a.GetBusLink()->Send(SyncMessage{SYNC_PAUSE, std::nullopt, 0});
    b.Drain();
    a.Drain();
    b.Report(At(3, 0));
    a.Report(At(0, 0));
    EXPECT_EQ(b.Drain(), Codes{SYNC_RESYNC});
}

// When every reporter is at its end, the cycle pauses each one instead of releasing it, and the
// reported list empties.
TEST(SyncBusTest, WhenEveryFeedIsAtItsEndEachIsPaused)
{
    ScriptedReceiver a;
    ScriptedReceiver b;
    a.SetAtEnd(true);
    b.SetAtEnd(true);
    a.Report(At(0, 0));
    b.Report(At(9, 0));
    EXPECT_EQ(a.Drain(), Codes{SYNC_PAUSE});
    EXPECT_EQ(b.Drain(), Codes{SYNC_PAUSE});
    EXPECT_EQ(GetSyncBusState().reportedCount, 0);
}

// The feed at its end gets nothing and stays in the reported list, while b, still playing, is
// released.
TEST(SyncBusTest, AFeedAtItsEndWaitsWhileAnotherStillPlays)
{
    ScriptedReceiver a;
    ScriptedReceiver b;
    a.SetAtEnd(true);
    a.Report(At(0, 400));
    b.Report(At(0, 0));
    EXPECT_TRUE(a.Drain().empty()); // not released, not paused
    EXPECT_EQ(b.Drain(), Codes{SYNC_POSITION});
    EXPECT_TRUE(IsSyncBusReported(&a));
}

// Each command reaches every joined receiver with its time; only SYNC_SEEK skips its sender. The
// third receiver is c3 because c names the row.
TEST(SyncBusTest, CommandsReachEveryJoinedFeedAndASeekAllButItsSender)
{
    const struct {
        LONG code;
        bool senderGetsIt;
    } cases[] = {{SYNC_PLAY, true},
                 {SYNC_PAUSE, true},
                 {SYNC_SEEK, false},
                 {SYNC_GOTO_START, true},
                 {SYNC_GOTO_END, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedReceiver a;
        ScriptedReceiver b;
        ScriptedReceiver c3;
        a.GetBusLink()->Send(SyncMessage{c.code, At(5, 0), 0});
        EXPECT_EQ(a.Drain(), c.senderGetsIt ? Codes{c.code} : Codes{});
        EXPECT_EQ(b.Drain(), Codes{c.code});
        EXPECT_EQ(c3.Drain(), Codes{c.code});
        ASSERT_TRUE(b.m_lastTimes.back().has_value());
        EXPECT_EQ(*b.m_lastTimes.back(), At(5, 0));
    }
}

// A new SYNC_REPORT replaces any queued one, and its time wins. Other codes keep their order, so
// the report lands behind the pause.
TEST(SyncBusTest, ReportRequestsCollapseToTheLatest)
{
    ScriptedReceiver a;
    a.PostSyncMessage(SyncMessage{SYNC_PLAY, std::nullopt, 0});
    a.PostSyncMessage(SyncMessage{SYNC_REPORT, At(1, 0), 0});
    a.PostSyncMessage(SyncMessage{SYNC_PAUSE, std::nullopt, 0});
    a.PostSyncMessage(SyncMessage{SYNC_REPORT, At(2, 0), 0});
    EXPECT_EQ(a.Drain(), (Codes{SYNC_PLAY, SYNC_PAUSE, SYNC_REPORT}));
    EXPECT_EQ(*a.m_lastTimes.back(), At(2, 0));
    // An empty queue leaves its event reset.
    EXPECT_EQ(WaitForSingleObject(a.GetQueueEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Off the bus, b's report comes straight back with its own time. Joining twice counts once, so
// joinedCount is 2, not 3.
TEST(SyncBusTest, AReceiverThatIsNotJoinedHearsOnlyItself)
{
    ScriptedReceiver a;
    ScriptedReceiver b;
    b.GetBusLink()->Leave();
    EXPECT_FALSE(b.GetBusLink()->IsJoined());
    b.Report(At(7, 0));
    EXPECT_EQ(b.Drain(), Codes{SYNC_POSITION});
    EXPECT_EQ(*b.m_lastTimes.back(), At(7, 0)); // unchanged
    // a alone completes its cycles; b hears nothing of them.
    a.Report(At(0, 0));
    EXPECT_EQ(a.Drain(), Codes{SYNC_POSITION});
    EXPECT_TRUE(b.Drain().empty());
    b.GetBusLink()->Join();
    b.GetBusLink()->Join();
    EXPECT_EQ(GetSyncBusState().joinedCount, 2);
}

// The lists exist only while some receiver exists. A receiver destroyed after reporting pauses the
// others and leaves both lists. A new receiver recreates the lists and joins them.
TEST(SyncBusTest, ListsLiveAsLongAsABusLinkDoes)
{
    EXPECT_FALSE(GetSyncBusState().listsExist);
    {
        ScriptedReceiver a;
        EXPECT_TRUE(GetSyncBusState().listsExist);
        {
            ScriptedReceiver b;
            EXPECT_EQ(GetSyncBusState().userCount, 2);
            b.Report(At(0, 0));
        }
        // b's going paused the others and took b off both lists.
        EXPECT_EQ(a.Drain(), Codes{SYNC_PAUSE});
        EXPECT_EQ(GetSyncBusState().joinedCount, 1);
        EXPECT_EQ(GetSyncBusState().reportedCount, 0);
    }
    EXPECT_FALSE(GetSyncBusState().listsExist);
    EXPECT_EQ(GetSyncBusState().userCount, 0);
    ScriptedReceiver c;
    EXPECT_TRUE(GetSyncBusState().listsExist);
    EXPECT_EQ(GetSyncBusState().joinedCount, 1);
}

// 16 threads each report 200 times, 40 ms apart per round, with start times staggered 20 ms, so
// they are at most 300 ms apart. Every report must be answered by exactly one message: 16 × 200 =
// 3200. A shared timedOut flag ends every thread's loop once one thread stalls.
TEST(SyncBusTest, ManyReportingThreadsNeverDeadlock)
{
    constexpr int kReceivers = 16;
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<ScriptedReceiver>> receivers;
    for (int i = 0; i < kReceivers; ++i) {
        receivers.push_back(std::make_unique<ScriptedReceiver>());
    }
    std::atomic<int> released{0};
    std::atomic<bool> timedOut{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReceivers; ++i) {
        threads.emplace_back([&, i] {
            ScriptedReceiver& r = *receivers[static_cast<size_t>(i)];
            const CDateTimeMs start = At(0, i * 20);
            for (int round = 0; round < kRounds && !timedOut; ++round) {
                r.Report(start.AddMs(round * 40));
                // Anything but WAIT_OBJECT_0 within 30 s means no answer came, which the test
                // counts as a deadlock.
                if (WaitForSingleObject(r.GetQueueEvent(), 30000) != WAIT_OBJECT_0) {
                    timedOut = true;
                    return;
                }
                released += static_cast<int>(r.Drain().size());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(released.load(), kReceivers * kRounds);
}

} // namespace
