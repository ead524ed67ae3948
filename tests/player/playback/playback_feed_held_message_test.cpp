// The playback feed's thread held between taking a queued message and handling it, while the
// window acts: a seek the thread holds when the feed leaves the bus moves nothing afterwards, and a
// position the operator chose before the feeds took what opening their files sent them stands, and
// the status line shows the frame drawn even when the window moved the feed while the thread's older
// status was on its way, or was too busy to take the thread's status in time. A feed whose first
// pause reaches its queue only after its new thread got as far as it goes alone stays at its frame.
#include "player/playback/playback_feed.h"

#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_h264_test.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace {

using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

constexpr DWORD kHeldWaitMs = 60000;

// A feed whose thread stops, once armed, right after it took a message of the chosen code, until
// the test lets it go on.
class HeldFeed : public CPlaybackFeed {
public:
    static constexpr LONG kAnyCode = -1;

    HeldFeed()
        : m_reached(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_release(CreateEventA(nullptr, TRUE, TRUE, nullptr))
    {
    }
    ~HeldFeed() override
    {
        SetEvent(m_release);
        StopThread();
        DetachFromBus();
        CloseHandle(m_reached);
        CloseHandle(m_release);
    }

    void HoldAt(LONG code)
    {
        ResetEvent(m_release);
        ResetEvent(m_reached);
        m_holdCode = code;
    }
    bool WaitUntilHeld() { return WaitForSingleObject(m_reached, kHeldWaitMs) == WAIT_OBJECT_0; }
    void Release()
    {
        m_holdCode = 0;
        SetEvent(m_release);
    }

protected:
    void OnSyncMessageTaken(const SyncMessage& message) override
    {
        const LONG hold = m_holdCode.load();
        if (hold == kAnyCode || (hold != 0 && message.code == hold)) {
            SetEvent(m_reached);
            WaitForSingleObject(m_release, INFINITE);
        }
    }

private:
    HANDLE m_reached;
    HANDLE m_release;
    std::atomic<LONG> m_holdCode{0};
};

// Another feed on the bus, which sends when the test says so.
class PeerOnBus : public CSyncReceiver {
public:
    PeerOnBus() { AttachToBus(); }
    ~PeerOnBus() override { DetachFromBus(); }
    LONG ProcessSyncMessage(DWORD) override { return 0; }
    BOOL IsPlayingAtEnd() override { return FALSE; }
};

class StatusLineWnd : public CWnd {
public:
    BOOL CreateHidden()
    {
        return CreateEx(0, "FeedStatusLineWnd", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr);
    }
    std::string Text()
    {
        char text[256] = {};
        ::GetWindowTextA(m_hWnd, text, sizeof text);
        return text;
    }
};

class FeedHeldMessageTest : public reelo::test::H264FootageTest {
protected:
    // Pauses the feed and waits until its thread drew frame 0 and the status line shows it paused
    // there, then takes the messages left for this thread.
    static void PauseAtFirstFrame(CPlaybackFeed& feed, StatusLineWnd& statusLine)
    {
        feed.Pause();
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] {
                return feed.GetQueuedCount() == 0 && feed.GetRenderedFrame() == 0 &&
                       statusLine.Text().rfind("Paused: 1 of 12", 0) == 0;
            },
            kHeldWaitMs))
            << statusLine.Text();
        platform::ui::PumpPendingMessages();
    }

    void SetUp() override
    {
        H264FootageTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_fixture = reelo::test::MakeMlhfFootage(reelo::test::FixturePath("held.mjp"),
                                                 reelo::test::H264FootageOptions(12, 176, 144, 5));
        ASSERT_TRUE(m_fixture.ok);
        m_source = reelo::test::OpenLoadedFootage(m_fixture, kHeldWaitMs);
        ASSERT_NE(m_source, nullptr);
        ASSERT_FALSE(HasFailure()) << "the footage did not open or its index did not load";
    }

    // The same file opened once more, for a second feed with a position of its own.
    std::unique_ptr<CVideoSource> OpenAgain()
    {
        return reelo::test::OpenLoadedFootage(m_fixture, kHeldWaitMs);
    }

    void Attach(CPlaybackFeed& feed, CVideoSource* source = nullptr)
    {
        feed.SetVideoSource(source ? source : m_source.get());
        feed.SetFileType(m_fixture.fileType);
        feed.SetFilePath("held.mjp");
        feed.SetChannel(0);
        feed.SetCurrentFrame(0);
        // The source counts its index as ready once a frame of it has been decoded.
        feed.DecodeFrame(0);
    }

    FootageFixture m_fixture;
    std::unique_ptr<CVideoSource> m_source;
};

TEST_F(FeedHeldMessageTest, ASeekTakenJustBeforeTheFeedLeavesTheBusMovesNothing)
{
    const struct {
        const char* name;
        bool leave;
        LONG expected;
    } cases[] = {
        {"the feed stays on the bus: the seek moves it", false, 5},
        {"the feed leaves the bus while its thread holds the seek", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerOnBus peer;
        HeldFeed feed;
        Attach(feed);
        ASSERT_TRUE(feed.GetBusLink()->IsJoined());
        CVideoIndex* index = feed.GetIndex();
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(index->GetCount(), 12);
        // Paused at frame 0, its thread waiting for the next message.
        feed.Pause();
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] { return feed.GetQueuedCount() == 0 && feed.GetRenderedFrame() == 0 && feed.HasThread(); },
            kHeldWaitMs));

        // The peer moves the synchronised feeds to frame 5 (the operator drags its slider); the
        // feed's thread has taken the seek when the feed is made to leave the bus.
        feed.HoldAt(SYNC_SEEK);
        peer.GetBusLink()->Send(SyncMessage{SYNC_SEEK, index->GetRecord(5)->GetTime(), 0});
        ASSERT_TRUE(feed.WaitUntilHeld());
        if (c.leave) {
            feed.SetSynchronized(FALSE, FALSE);
        }
        feed.Release();
        ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetQueuedCount() == 0; }, kHeldWaitMs));
        // The thread has handled the seek (it took it out of the queue last).
        EXPECT_EQ(feed.GetCurrentFrame(), c.expected);
        EXPECT_EQ(feed.GetRenderedFrame(), c.expected);
    }
}

TEST_F(FeedHeldMessageTest, AClickBeforeTheOpeningTrafficIsTakenStandsInEverySynchronisedFeed)
{
    // Two files opened one after the other, synchronised: each opening sends a pause and a jump to
    // the start to both feeds. The operator places the first feed before either thread took any of
    // it; the second feed follows the first.
    std::unique_ptr<CVideoSource> second = OpenAgain();
    ASSERT_NE(second, nullptr);
    const struct {
        const char* name;
        bool click;
        LONG expected;
    } cases[] = {
        {"no click: both feeds show their start", false, 0},
        {"a click on the first feed moves both, and stays", true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldFeed a;
        HeldFeed b;
        Attach(a);
        Attach(b, second.get());
        a.SetCurrentFrame(3);
        b.SetCurrentFrame(3);
        a.HoldAt(HeldFeed::kAnyCode);
        b.HoldAt(HeldFeed::kAnyCode);
        a.GoToRangeStart();
        b.GoToRangeStart();
        if (c.click) {
            a.SeekToFrame(7);
        }
        a.Release();
        b.Release();
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] {
                return a.GetQueuedCount() == 0 && b.GetQueuedCount() == 0 &&
                       a.GetRenderedFrame() == c.expected && b.GetRenderedFrame() == c.expected;
            },
            kHeldWaitMs))
            << a.GetRenderedFrame() << " " << b.GetRenderedFrame();
        EXPECT_EQ(a.GetCurrentFrame(), c.expected);
        EXPECT_EQ(b.GetCurrentFrame(), c.expected);
    }
}

TEST_F(FeedHeldMessageTest, TheStatusLineShowsTheFrameDrawnAfterTheWindowMovedTheFeedMeanwhile)
{
    StatusLineWnd statusLine;
    ASSERT_TRUE(statusLine.CreateHidden());
    HeldFeed feed;
    Attach(feed);
    feed.SetSynchronized(FALSE, FALSE);
    feed.SetPlayStateWindow(statusLine.m_hWnd);
    ASSERT_NO_FATAL_FAILURE(PauseAtFirstFrame(feed, statusLine));

    // The thread takes a pause and sends its status (frame 1) to this thread's window; before this
    // thread takes that message, the operator moves the feed here (the status shows frame 8 at once).
    feed.Pause();
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kHeldWaitMs, QS_SENDMESSAGE), WAIT_OBJECT_0);
    feed.SeekToFrame(7);
    EXPECT_EQ(statusLine.Text().rfind("Paused: 8 of 12", 0), 0u) << statusLine.Text();
    std::string text;
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            text = statusLine.Text();
            return feed.GetQueuedCount() == 0 && feed.GetRenderedFrame() == 7 &&
                   text.rfind("Paused: 8 of 12", 0) == 0;
        },
        kHeldWaitMs))
        << text;
    feed.SetPlayStateWindow(nullptr);
}

// A feed whose first pause sent by the test's thread is kept back, as when the window's thread is
// held up between starting the feed's thread and queuing the pause; the test queues it once the
// feed's new thread has got as far as it goes on its own: waiting for a message, or let go on the
// position it reported. It says when its thread waits, its queue empty, after that pause.
class LatePauseFeed : public CPlaybackFeed {
public:
    ~LatePauseFeed() override
    {
        StopThread();
        DetachFromBus();
    }

    void KeepBackNextPauseFromThisThread() { m_keepBackFor = GetCurrentThreadId(); }
    // Queues the pause kept back once the thread is on its own; false when there is none or the
    // thread never got there.
    bool QueueKeptPauseWhenThreadIsAlone()
    {
        if (!m_keptPause || !reelo::test::PumpUntil([&] { return m_threadAlone.load(); }, kHeldWaitMs)) {
            return false;
        }
        CPlaybackFeed::PostSyncMessage(*m_keptPause);
        m_pauseQueued = true;
        return true;
    }
    bool IdleAfterPause() const { return m_idleAfterPause.load(); }

    void PostSyncMessage(const SyncMessage& message) override
    {
        if (message.code == SYNC_PAUSE && m_keepBackFor.load() == GetCurrentThreadId()) {
            m_keepBackFor = 0;
            m_keptPause = message;
            return;
        }
        CPlaybackFeed::PostSyncMessage(message);
    }

    LONG ProcessSyncMessage(DWORD milliseconds) override
    {
        if (milliseconds == INFINITE && GetQueuedCount() == 0) {
            m_threadAlone = true;
            if (m_pauseQueued.load()) {
                m_idleAfterPause = true;
            }
        }
        const LONG result = CPlaybackFeed::ProcessSyncMessage(milliseconds);
        if (result == SYNC_HANDLED) {
            m_threadAlone = true;
        }
        return result;
    }

private:
    std::atomic<DWORD> m_keepBackFor{0};
    std::optional<SyncMessage> m_keptPause;
    std::atomic<bool> m_threadAlone{false};
    std::atomic<bool> m_pauseQueued{false};
    std::atomic<bool> m_idleAfterPause{false};
};

TEST_F(FeedHeldMessageTest, AFeedPausedAsItsThreadStartsStaysAtTheFrameItStoodAt)
{
    // Nothing told the feed to play: however far its new thread gets before the pause is queued,
    // it draws no frame but the one the feed stood at.
    StatusLineWnd statusLine;
    ASSERT_TRUE(statusLine.CreateHidden());
    LatePauseFeed feed;
    Attach(feed);
    feed.SetSynchronized(FALSE, FALSE);
    feed.SetPlayStateWindow(statusLine.m_hWnd);
    feed.KeepBackNextPauseFromThisThread();
    feed.Pause();
    ASSERT_TRUE(feed.QueueKeptPauseWhenThreadIsAlone());
    std::string text;
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            text = statusLine.Text();
            return feed.IdleAfterPause() && text.rfind("Paused: ", 0) == 0;
        },
        kHeldWaitMs))
        << text;
    platform::ui::PumpPendingMessages();
    text = statusLine.Text();
    EXPECT_EQ(text.rfind("Paused: 1 of 12", 0), 0u) << text;
    EXPECT_EQ(feed.GetCurrentFrame(), 0);
    EXPECT_EQ(feed.GetRenderedFrame(), 0);
    feed.SetPlayStateWindow(nullptr);
}

// A feed that says when its thread has handled a message and left its queue empty.
class WatchedFeed : public HeldFeed {
public:
    WatchedFeed() : m_emptied(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~WatchedFeed() override
    {
        StopThread();
        DetachFromBus();
        CloseHandle(m_emptied);
    }
    void Watch() { ResetEvent(m_emptied); }
    bool WaitUntilEmptied() { return WaitForSingleObject(m_emptied, kHeldWaitMs) == WAIT_OBJECT_0; }

    LONG ProcessSyncMessage(DWORD milliseconds) override
    {
        const LONG result = HeldFeed::ProcessSyncMessage(milliseconds);
        if (result != 0 && GetQueuedCount() == 0) {
            SetEvent(m_emptied);
        }
        return result;
    }

private:
    HANDLE m_emptied;
};

TEST_F(FeedHeldMessageTest, AStatusTheBusyWindowCouldNotTakeInTimeComesAgain)
{
    // Another synchronised feed moves this one (the window's current feed, say) while the window's
    // thread is busy past the send limit: the moved feed's status line follows once the
    // window is free again.
    StatusLineWnd statusLine;
    ASSERT_TRUE(statusLine.CreateHidden());
    PeerOnBus peer;
    WatchedFeed feed;
    Attach(feed);
    ASSERT_TRUE(feed.GetBusLink()->IsJoined());
    feed.SetPlayStateWindow(statusLine.m_hWnd);
    ASSERT_NO_FATAL_FAILURE(PauseAtFirstFrame(feed, statusLine));

    // This thread takes no message until the feed's thread has handled the seek, so the status it
    // sent gave up at its time limit.
    feed.Watch();
    peer.GetBusLink()->Send(SyncMessage{SYNC_SEEK, feed.GetIndex()->GetRecord(5)->GetTime(), 0});
    ASSERT_TRUE(feed.WaitUntilEmptied());
    EXPECT_EQ(feed.GetRenderedFrame(), 5);
    std::string text;
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            text = statusLine.Text();
            return text.rfind("Paused: 6 of 12", 0) == 0;
        },
        kHeldWaitMs))
        << text;
    feed.SetPlayStateWindow(nullptr);
}

} // namespace
