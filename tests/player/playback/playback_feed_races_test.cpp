// The playback feed where its thread meets the window and the other feeds: feeds that share one
// multi-channel source each follow their own channel, the jump to the start a new feed is given
// never undoes a position the operator chose before the thread took it, two seeks that cross on the
// bus leave every feed at the later, and a seek that reaches a feed waiting for the bus's answer to
// its position report does not release it, and the play state is read while another thread holds
// the feed's lock (as a feed does for a whole paint).
#include "player/playback/playback_feed.h"

#include "player/playback/feed_lock.h"

#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_h264_test.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

constexpr DWORD kRaceWaitMs = 60000;

class RaceHiddenWnd : public CWnd {
public:
    BOOL CreateHidden() { return CreateEx(0, "FeedRaceWnd", "", WS_POPUP, 0, 0, 176, 144, nullptr, nullptr); }
};

FootageFixtureOptions RaceH264(int frames)
{
    return reelo::test::H264FootageOptions(frames, 176, 144, 5);
}

// A feed whose queue handling the test can hold at a gate and watch: every call of
// ProcessSyncMessage is noted with its time-out and result.
class GatedFeed : public CPlaybackFeed {
public:
    GatedFeed() : m_gate(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}
    ~GatedFeed() override
    {
        SetEvent(m_gate);
        StopThread();
        DetachFromBus();
        CloseHandle(m_gate);
    }

    void CloseGate() { ResetEvent(m_gate); }
    void OpenGate() { SetEvent(m_gate); }

    struct Call {
        DWORD milliseconds = 0;
        bool done = false;
        LONG result = 0;
    };
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

    LONG ProcessSyncMessage(DWORD milliseconds) override
    {
        WaitForSingleObject(m_gate, INFINITE);
        size_t call = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            call = m_calls.size();
            m_calls.push_back(Call{milliseconds, false, 0});
        }
        const LONG result = CPlaybackFeed::ProcessSyncMessage(milliseconds);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls[call].done = true;
        m_calls[call].result = result;
        return result;
    }

private:
    HANDLE m_gate;
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

class FeedRacesTest : public reelo::test::H264FootageTest {
protected:
    // A single-channel file opened without windows, its index loaded.
    std::unique_ptr<CVideoSource> OpenSingle(const std::string& name, int frames)
    {
        m_fixture = reelo::test::MakeMlhfFootage(reelo::test::FixturePath(name), RaceH264(frames));
        EXPECT_TRUE(m_fixture.ok);
        return reelo::test::OpenLoadedFootage(m_fixture, kRaceWaitMs);
    }

    static void Attach(CPlaybackFeed& feed, CVideoSource* source, int fileType, int channel)
    {
        feed.SetVideoSource(source);
        feed.SetFileType(fileType);
        feed.SetFilePath("race.mjp");
        feed.SetChannel(channel);
        // The source counts its index as ready once a frame of it has been decoded.
        feed.DecodeFrame(0);
    }

    FootageFixture m_fixture;
};

TEST_F(FeedRacesTest, FeedsSharingAMultiChannelSourceEachNeedOnlyTheirOwnChannel)
{
    // A multi-section file: channel 0 holds the audio, channels 1 to 3 the cameras. The window
    // gives each camera a view and a feed of its own, one after the other, and makes the channel
    // of the selected slot the source's current one.
    const std::string folder = reelo::test::FreshScratchSubfolder("shared-source");
    FootageFixtureOptions options = RaceH264(12);
    options.videoSections = 3;
    options.withAudioSection = true;
    options.audioSectionFirst = true;
    const FootageFixture m430 = reelo::test::MakeM430Footage(folder + "/quad.mjp", options);
    ASSERT_TRUE(m430.ok);
    RaceHiddenWnd mainWindow;
    ASSERT_TRUE(mainWindow.CreateHidden());
    RaceHiddenWnd views[4];
    for (RaceHiddenWnd& view : views) {
        ASSERT_TRUE(view.CreateHidden());
    }
    std::unique_ptr<CVideoSource> source(CreateFootageReader(m430.fileType));
    ASSERT_NE(source, nullptr);
    source->SetMainWindow(&mainWindow);
    ASSERT_TRUE(source->Open(m430.path.c_str()));
    ASSERT_EQ(source->GetVideoChannelCount(), 3);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return !source->IsIndexLoading(); }, kRaceWaitMs));

    const struct Case {
        const char* name;
        int feedChannel;
        std::vector<int> viewed; // channels with a view when the feed is asked
        int current;             // the source's current channel
        bool ready;
    } cases[] = {
        {"own channel viewed, the others not yet", 2, {2}, 2, true},
        {"own channel viewed, another one current", 3, {2, 3}, 1, true},
        {"every camera viewed", 1, {1, 2, 3}, 3, true},
        {"own channel without a view", 1, {2, 3}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int channel = 1; channel <= 3; ++channel) {
            source->SetVideoWindow(nullptr, channel);
        }
        for (int channel : c.viewed) {
            source->SetVideoWindow(&views[channel], channel);
        }
        source->SetCurrentChannel(c.current);
        GatedFeed feed;
        Attach(feed, source.get(), m430.fileType, c.feedChannel);
        EXPECT_EQ(feed.IsReady(TRUE) != FALSE, c.ready);
        EXPECT_EQ(feed.IsReady(FALSE) != FALSE, c.ready);
        if (!c.ready) {
            continue;
        }
        // The thread of a new feed shows its range start and stays, paused, for the next command.
        feed.SetCurrentFrame(4);
        feed.GoToRangeStart();
        EXPECT_TRUE(reelo::test::PumpUntil(
            [&] { return feed.GetRenderedFrame() == 0 && feed.GetQueuedCount() == 0; }, kRaceWaitMs));
        EXPECT_EQ(feed.GetCurrentFrame(), 0);
        feed.StepForward(3);
        EXPECT_EQ(feed.GetRenderedFrame(), 3);
        EXPECT_EQ(source->GetCurrentChannel(), c.current) << "the feed leaves the window's choice alone";
    }
}

TEST_F(FeedRacesTest, TheJumpToTheStartOfANewFeedNeverUndoesALaterPosition)
{
    std::unique_ptr<CVideoSource> source = OpenSingle("opening.mjp", 12);
    ASSERT_NE(source, nullptr);
    enum class Then { Nothing, Seek, SeekThenGoToStart, SeekThenPlayAndPause };
    const struct Case {
        const char* name;
        Then then;     // what the window does before the feed's thread takes its queue
        LONG expected; // where the feed stands once its queue is empty
    } cases[] = {
        {"nothing: the feed shows its start", Then::Nothing, 0},
        {"a seek stands", Then::Seek, 7},
        {"the operator's own go-to-start after the seek still jumps", Then::SeekThenGoToStart, 0},
        {"a seek stands through play and pause", Then::SeekThenPlayAndPause, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedFeed feed;
        Attach(feed, source.get(), m_fixture.fileType, 0);
        feed.SetSynchronized(FALSE, FALSE);
        feed.SetCurrentFrame(0);
        // The thread starts at the window's first command, and is held before it takes a message.
        feed.CloseGate();
        feed.GoToRangeStart();
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::Seek:
            feed.SeekToFrame(7);
            break;
        case Then::SeekThenGoToStart:
            feed.SeekToFrame(7);
            feed.GoToRangeStart();
            break;
        case Then::SeekThenPlayAndPause:
            feed.SeekToFrame(7);
            feed.SetPlaying(TRUE);
            feed.Pause();
            break;
        }
        feed.OpenGate();
        ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetQueuedCount() == 0 && !feed.IsPlaying(); },
                                           kRaceWaitMs));
        if (c.expected >= 0) {
            EXPECT_EQ(feed.GetCurrentFrame(), c.expected);
            EXPECT_EQ(feed.GetRenderedFrame(), c.expected);
        } else {
            // It played on from where the operator put it, never from the start.
            EXPECT_GE(feed.GetCurrentFrame(), 7);
        }
    }
}

TEST_F(FeedRacesTest, TwoSeeksThatCrossOnTheBusLeaveEveryFeedAtTheLater)
{
    // The window puts the reference feed at its start once the files are open; the operator puts
    // the other feed at frame 7 before the reference's thread has told the bus. Each feed's thread
    // then sends the position it has, and each receives the other's seek: whichever thread goes
    // first, both feeds end at the operator's frame, the later of the two.
    const struct Case {
        const char* name;
        bool referenceFirst; // the reference's thread takes its queue before the other's
    } cases[] = {
        {"the reference's thread first", true},
        {"the operator's feed's thread first", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CVideoSource> referenceSource = OpenSingle("crossing-reference.mjp", 12);
        std::unique_ptr<CVideoSource> otherSource = OpenSingle("crossing-other.mjp", 12);
        ASSERT_NE(referenceSource, nullptr);
        ASSERT_NE(otherSource, nullptr);
        GatedFeed reference;
        GatedFeed other;
        Attach(reference, referenceSource.get(), m_fixture.fileType, 0);
        Attach(other, otherSource.get(), m_fixture.fileType, 0);
        ASSERT_TRUE(reference.IsSynchronized() && other.IsSynchronized());
        reference.SetCurrentFrame(3);
        other.SetCurrentFrame(3);
        // Both threads run, held before they take a message.
        reference.CloseGate();
        other.CloseGate();
        reference.Pause();
        other.Pause();

        reference.SeekToFrame(0);
        other.SeekToFrame(7);
        const auto settled = [](GatedFeed& feed) {
            return reelo::test::PumpUntil([&] { return feed.GetQueuedCount() == 0; }, kRaceWaitMs);
        };
        GatedFeed& first = c.referenceFirst ? reference : other;
        GatedFeed& second = c.referenceFirst ? other : reference;
        first.OpenGate();
        ASSERT_TRUE(settled(first));
        second.OpenGate();
        ASSERT_TRUE(settled(second));
        ASSERT_TRUE(settled(first));
        EXPECT_EQ(reference.GetCurrentFrame(), 7);
        EXPECT_EQ(other.GetCurrentFrame(), 7);
    }
}

// A receiver on the bus that reports only when the test says so.
class SilentPeer : public CSyncReceiver {
public:
    SilentPeer() { AttachToBus(); }
    ~SilentPeer() override { DetachFromBus(); }
    LONG ProcessSyncMessage(DWORD) override { return 0; }
    BOOL IsPlayingAtEnd() override { return FALSE; }
};

TEST_F(FeedRacesTest, ASeekWhileWaitingForTheBusIsNoRelease)
{
    std::unique_ptr<CVideoSource> source = OpenSingle("release.mjp", 12);
    ASSERT_NE(source, nullptr);
    SilentPeer peer;
    GatedFeed feed;
    Attach(feed, source.get(), m_fixture.fileType, 0);
    ASSERT_TRUE(feed.GetBusLink()->IsJoined());
    CVideoIndex* index = feed.GetIndex();
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->GetCount(), 12);

    // Playing, the feed reports a frame and waits: the peer has not reported.
    feed.SetPlaying(TRUE);
    const auto waitsForTheBus = [&] {
        const std::vector<GatedFeed::Call> calls = feed.Calls();
        return !calls.empty() && calls.back().milliseconds == INFINITE && !calls.back().done &&
               feed.GetQueuedCount() == 0 && IsSyncBusReported(&feed) && feed.IsPlaying();
    };
    ASSERT_TRUE(reelo::test::PumpUntil(waitsForTheBus, kRaceWaitMs));

    // The peer moves the synchronised feeds to frame 5.
    const size_t seek = feed.Calls().size() - 1;
    peer.GetBusLink()->Send(SyncMessage{SYNC_SEEK, index->GetRecord(5)->GetTime(), 0});
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.Calls().size() > seek + 1; }, kRaceWaitMs));
    std::vector<GatedFeed::Call> calls = feed.Calls();
    ASSERT_TRUE(calls[seek].done);
    EXPECT_EQ(calls[seek].result, SYNC_HANDLED);
    EXPECT_EQ(feed.GetCurrentFrame(), 5);
    // The next call goes on waiting for the answer to the report, without a pass of the loop in
    // between (a pass of a playing feed takes its queue without waiting).
    EXPECT_EQ(calls[seek + 1].milliseconds, INFINITE);
    EXPECT_FALSE(calls[seek + 1].done);

    // The peer's report completes the cycle: now the feed is released, draws and goes on.
    peer.GetBusLink()->Send(SyncMessage{SYNC_POSITION, index->GetRecord(5)->GetTime(), 0});
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed.GetCurrentFrame() == 6; }, kRaceWaitMs));
    calls = feed.Calls();
    EXPECT_EQ(calls[seek + 1].result, SYNC_HANDLED);
}

// The window asks every feed whether it plays; a feed painting holds its lock all the while, and
// waits on the window in that time. The answer needs no lock, so it comes while the lock is held.
TEST(FeedPlayState, IsPlayingAnswersWhileAnotherThreadHoldsTheFeedLock)
{
    reelo::test::EnsureQtApp();
    CPlaybackFeed feed;
    const BOOL playing = feed.IsPlaying();
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        CFeedLockScope lock(&feed);
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    std::future<BOOL> answer = std::async(std::launch::async, [&] { return feed.IsPlaying(); });
    const bool answered =
        answer.wait_for(std::chrono::milliseconds(kRaceWaitMs)) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer.get(), playing);
}

} // namespace
