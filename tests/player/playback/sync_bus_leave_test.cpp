// Leaving the synchronisation bus: the seeks other feeds sent through the bus before a receiver
// left must not move it afterwards, while everything else it was told stays queued in order.
#include "player/playback/sync_bus.h"

#include "core/date_time_ms.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Handles its queue as a playback feed does: a seek with a time moves it there, a seek without
// one moves nothing; every message is taken out of the queue once handled.
class SeekingReceiver : public CSyncReceiver {
public:
    SeekingReceiver() { AttachToBus(); }
    ~SeekingReceiver() override { DetachFromBus(); }

    LONG ProcessSyncMessage(DWORD) override
    {
        SyncMessage message;
        if (!PeekSyncMessage(message)) {
            return 0;
        }
        handled.push_back(message.code);
        if (message.code == SYNC_SEEK && message.time) {
            seeks.push_back(*message.time);
        }
        PopSyncMessage();
        return message.code;
    }
    BOOL IsPlayingAtEnd() override { return FALSE; }

    void HandleAll()
    {
        while (GetQueuedCount() > 0) {
            ProcessSyncMessage(0);
        }
    }

    std::vector<LONG> handled;
    std::vector<CDateTimeMs> seeks;
};

CDateTimeMs LeaveAt(int second)
{
    return CDateTimeMs(2024, 3, 5, 10, 0, second, 0);
}

TEST(SyncBusLeaveTest, SeeksQueuedByOtherFeedsDoNotMoveAReceiverThatLeft)
{
    using Codes = std::vector<LONG>;
    struct Case {
        const char* name;
        // What the other feed sends through the bus before the receiver leaves.
        std::vector<SyncMessage> sent;
        Codes handled;
    };
    const Case cases[] = {
        {"a seek alone", {{SYNC_SEEK, LeaveAt(5), 0}}, {SYNC_SEEK}},
        {"two seeks", {{SYNC_SEEK, LeaveAt(5), 0}, {SYNC_SEEK, LeaveAt(9), 0}}, {SYNC_SEEK}},
        {"play, seek, pause",
         {{SYNC_PLAY, std::nullopt, 0}, {SYNC_SEEK, LeaveAt(5), 0}, {SYNC_PAUSE, std::nullopt, 0}},
         {SYNC_PLAY, SYNC_PAUSE}},
        {"seek, go to start, seek",
         {{SYNC_SEEK, LeaveAt(5), 0}, {SYNC_GOTO_START, std::nullopt, 0}, {SYNC_SEEK, LeaveAt(7), 0}},
         {SYNC_SEEK, SYNC_GOTO_START}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeekingReceiver other;
        SeekingReceiver leaving;
        for (const SyncMessage& message : c.sent) {
            other.GetBusLink()->Send(message);
        }
        leaving.GetBusLink()->Leave();
        leaving.HandleAll();
        EXPECT_TRUE(leaving.seeks.empty()) << "moved to a time another feed sent before it left";
        EXPECT_EQ(leaving.handled, c.handled);
        // The feed that stays on the bus is not touched.
        other.HandleAll();
        EXPECT_TRUE(other.seeks.empty());
    }
}

TEST(SyncBusLeaveTest, ItsOwnMessagesAndSeeksAfterLeavingStillArrive)
{
    SeekingReceiver other;
    SeekingReceiver leaving;
    // Its own pause through the bus (the main window pauses a feed before it leaves).
    leaving.GetBusLink()->Send(SyncMessage{SYNC_PAUSE, std::nullopt, 0});
    other.GetBusLink()->Send(SyncMessage{SYNC_SEEK, LeaveAt(5), 0});
    leaving.GetBusLink()->Leave();
    // Off the bus, its own seek comes straight back to it.
    leaving.GetBusLink()->Send(SyncMessage{SYNC_SEEK, LeaveAt(8), 0});
    leaving.HandleAll();
    EXPECT_EQ(leaving.handled, (std::vector<LONG>{SYNC_PAUSE, SYNC_SEEK}));
    ASSERT_EQ(leaving.seeks.size(), 1u);
    EXPECT_EQ(leaving.seeks[0], LeaveAt(8));

    // Leaving again while off the bus drops nothing.
    leaving.GetBusLink()->Send(SyncMessage{SYNC_SEEK, LeaveAt(9), 0});
    leaving.GetBusLink()->Leave();
    leaving.HandleAll();
    ASSERT_EQ(leaving.seeks.size(), 2u);
    EXPECT_EQ(leaving.seeks[1], LeaveAt(9));

    // Rejoined, it hears the others' seeks again.
    leaving.GetBusLink()->Join();
    other.GetBusLink()->Send(SyncMessage{SYNC_SEEK, LeaveAt(11), 0});
    leaving.HandleAll();
    ASSERT_EQ(leaving.seeks.size(), 3u);
    EXPECT_EQ(leaving.seeks[2], LeaveAt(11));
}

TEST(SyncBusLeaveTest, ASeekAtTheHeadStaysInPlaceWithoutItsTime)
{
    // The receiver's thread may be handling the head message while the window makes the receiver
    // leave; it takes the head out when done, so the head keeps its place and only loses its time.
    SeekingReceiver other;
    SeekingReceiver leaving;
    other.GetBusLink()->Send(SyncMessage{SYNC_SEEK, LeaveAt(5), 0});
    other.GetBusLink()->Send(SyncMessage{SYNC_PLAY, std::nullopt, 0});
    SyncMessage head;
    ASSERT_TRUE(leaving.PeekSyncMessage(head));
    leaving.GetBusLink()->Leave();
    EXPECT_EQ(leaving.GetQueuedCount(), 2u);
    leaving.PopSyncMessage(); // the thread finishes the head it took before the receiver left
    leaving.HandleAll();
    EXPECT_EQ(leaving.handled, std::vector<LONG>{SYNC_PLAY});
}

} // namespace
