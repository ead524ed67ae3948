// A receiver's queue while its handler holds the head message: a new report request collapses the
// older ones queued behind the head, never the head itself, so that the handler's pop takes out
// the message it handled and nothing else.
#include "player/playback/sync_bus.h"
#include "tests/player/playback/scripted_receiver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using reelo::test::ScriptedReceiver;

using QueueCodes = std::vector<LONG>;

TEST(SyncQueueTest, AReportRequestNeverTakesTheHeadTheHandlerHolds)
{
    const struct Case {
        const char* name;
        QueueCodes queued;     // posted before the handler takes the head
        bool holdHead;         // the handler takes the head
        QueueCodes thenPosted; // posted after that, before a last report request
        QueueCodes afterPop;   // what is left once the handler has taken its head out
    } cases[] = {
        {"held report: the new request stays", {SYNC_REPORT}, true, {}, {SYNC_REPORT}},
        {"held report: an older request behind it goes",
         {SYNC_REPORT},
         true,
         {SYNC_PAUSE, SYNC_REPORT},
         {SYNC_PAUSE, SYNC_REPORT}},
        {"held pause: the older request behind it goes", {SYNC_PAUSE, SYNC_REPORT}, true, {}, {SYNC_REPORT}},
        {"nothing held: two requests make one", {SYNC_REPORT}, false, {}, {}},
        {"nothing held: the later request alone stays", {SYNC_REPORT, SYNC_PLAY}, false, {}, {SYNC_REPORT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReceiver receiver;
        receiver.GetBusLink()->Leave();
        for (LONG code : c.queued) {
            receiver.PostSyncMessage(SyncMessage{code, std::nullopt, 0});
        }
        SyncMessage head;
        if (c.holdHead) {
            ASSERT_TRUE(receiver.PeekSyncMessage(head));
        }
        for (LONG code : c.thenPosted) {
            receiver.PostSyncMessage(SyncMessage{code, std::nullopt, 0});
        }
        receiver.PostSyncMessage(SyncMessage{SYNC_REPORT, std::nullopt, 0});
        // The handler takes out what it handled (or, holding nothing, the first message).
        receiver.PopSyncMessage();
        EXPECT_EQ(receiver.Drain(), c.afterPop);
        EXPECT_EQ(WaitForSingleObject(receiver.GetQueueEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

} // namespace
