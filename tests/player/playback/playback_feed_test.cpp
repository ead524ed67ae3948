// The playback feed on real footage: range marks, seeking by frame and time, stepping, the status
// texts, default export names, verification, the queue of report requests, and playing: alone or
// synchronised, up to sixteen feeds at once, to the end of their range.
#include "player/playback/playback_feed.h"

#include "footage/audio/audio_index.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/audio/audio_player.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/path_map.h"
#include "platform/win32/private_folder.h"
#include "platform/win32/tick.h"
#include "player/export/avi_export_dlg.h"
#include "player/export/intermediate_export_file.h"
#include "player/playback/player_preferences.h"
#include "player/window/player_messages.h"
#include "tests/player/export/wav_probe.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_export_files.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/player_h264_test.h"
#include "tests/support/player_save_operator.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

constexpr DWORD kGenerousMs = 60000;

// A hidden window that keeps the messages it gets.
class RecordingWnd : public CWnd {
public:
    BOOL CreateHidden()
    {
        return CreateEx(0, "PlaybackRecordingWnd", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr);
    }

    int Count(UINT message)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return static_cast<int>(std::count(m_messages.begin(), m_messages.end(), message));
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_texts;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_messages.push_back(message);
            if ((message == WM_SETTEXT || message == WM_DRAW_STATUS) && lParam) {
                m_texts.emplace_back(reinterpret_cast<const char*>(lParam));
            }
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    std::mutex m_mutex;
    std::vector<UINT> m_messages;
    std::vector<std::string> m_texts;
};

// A feed that counts the resynchronisations it is told of.
class CountingFeed : public CPlaybackFeed {
public:
    // As every class derived from the feed: its thread and the bus stop calling into it before its
    // own part goes.
    ~CountingFeed() override
    {
        StopThread();
        DetachFromBus();
    }
    LONG ProcessSyncMessage(DWORD milliseconds) override
    {
        const LONG result = CPlaybackFeed::ProcessSyncMessage(milliseconds);
        if (result == SYNC_RESYNC) {
            ++m_resyncs;
        }
        return result;
    }
    std::atomic<int> m_resyncs{0};
};

// One opened file set with its hidden video window and its feed (destroyed before the source it
// plays, which goes before its window).
struct OpenedFeed {
    FootageFixture fixture;
    RecordingWnd video;
    std::unique_ptr<CVideoSource> source;
    std::unique_ptr<CountingFeed> feed;
};

// Decodable H.264 frames (704 x 480 would make the test files large: CIF is enough here).
FootageFixtureOptions H264Frames(int frames, double rate = 25.0)
{
    FootageFixtureOptions options = reelo::test::H264FootageOptions(frames, 352, 240, 5);
    options.frameRate = rate;
    return options;
}

// Pauses the feed (which starts its thread) and waits until its thread has taken the pause.
bool PauseAndWait(CPlaybackFeed& feed)
{
    feed.Pause();
    return reelo::test::PumpUntil([&] { return !feed.IsPlaying(); }, 60000);
}

std::unique_ptr<OpenedFeed> OpenFeed(const std::string& name, const FootageFixtureOptions& options,
                                     bool synchronized)
{
    auto opened = std::make_unique<OpenedFeed>();
    opened->fixture = reelo::test::MakeMlhfFootage(reelo::test::FixturePath(name), options);
    EXPECT_TRUE(opened->fixture.ok);
    opened->source.reset(CreateFootageReader(opened->fixture.fileType));
    if (!opened->source) {
        ADD_FAILURE() << "no reader";
        return opened;
    }
    opened->source->SetNoWindowMode(TRUE);
    EXPECT_TRUE(opened->source->Open(opened->fixture.path.c_str()));
    EXPECT_TRUE(opened->video.CreateHidden());
    opened->source->SetChannelView(&opened->video, nullptr, CVideoSource::kRendererDefault, 0);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return !opened->source->IsIndexLoading(); }, kGenerousMs));
    opened->feed = std::make_unique<CountingFeed>();
    CPlaybackFeed& feed = *opened->feed;
    feed.SetVideoSource(opened->source.get());
    feed.SetFileType(opened->fixture.fileType);
    feed.SetFilePath(opened->fixture.path.c_str());
    feed.SetAppTitle("Reelo Player");
    feed.SetChannel(0);
    if (!synchronized) {
        feed.SetSynchronized(FALSE, FALSE);
    }
    feed.DecodeFrame(0);
    EXPECT_EQ(feed.GetIndex() ? feed.GetIndex()->GetCount() : -1, options.frameCount);
    return opened;
}

class PlaybackFeedTest : public reelo::test::H264FootageTest {
protected:
    void TearDown() override
    {
        SetPlayerMainWindow(nullptr);
        platform::ui::PumpPendingMessages();
    }
};

TEST_F(PlaybackFeedTest, RangeMarksAndClamping)
{
    auto opened = OpenFeed("range.mjp", H264Frames(10), false);
    CPlaybackFeed& feed = *opened->feed;
    const struct {
        const char* name;
        LONG start;
        LONG end;
        LONG rangeStart;
        LONG rangeEnd;
    } ranges[] = {
        {"no marks", -1, -1, 0, 9},
        {"only a start mark: the whole index", 4, -1, 0, 9},
        {"only an end mark: the whole index", -1, 6, 0, 9},
        {"both marks", 2, 6, 2, 6},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.name);
        feed.SetMarks(r.start, r.end);
        EXPECT_EQ(feed.GetRangeStart(), r.rangeStart);
        EXPECT_EQ(feed.GetRangeEnd(), r.rangeEnd);
        for (LONG index : {-5L, 0L, 1L, 3L, 6L, 9L, 40L}) {
            LONG clamped = index;
            feed.ClampToRange(clamped);
            EXPECT_EQ(clamped, std::clamp(index, r.rangeStart, r.rangeEnd)) << index;
        }
    }
    feed.SetMarks(-1, -1);
    EXPECT_EQ(feed.GetMark(0), -1);
    feed.SetMarks(3, -1);
    EXPECT_EQ(feed.GetMark(0), 0);
    EXPECT_EQ(feed.GetMark(1), 3);
    EXPECT_EQ(feed.GetMark(2), -1);
}

TEST_F(PlaybackFeedTest, MarksAreTakenFromTheSliderAndShownAsItsSelection)
{
    auto opened = OpenFeed("marks.mjp", H264Frames(10), false);
    CPlaybackFeed& feed = *opened->feed;
    // Without a slider nothing happens.
    feed.SetMark(1);
    EXPECT_EQ(feed.GetMark(1), -1);

    RecordingWnd parent;
    ASSERT_TRUE(parent.CreateHidden());
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD, RECT{0, 0, 180, 30}, &parent, 1001));
    slider.SetRange(0, 9);
    feed.SetSliderWindow(slider.GetSafeHwnd());
    int selStart = 0;
    int selEnd = 0;

    slider.SetPos(3);
    feed.SetMark(1);
    EXPECT_EQ(feed.GetMark(1), 3);
    slider.GetSelection(selStart, selEnd);
    EXPECT_EQ(selStart, 3);
    EXPECT_EQ(selEnd, 3); // one position: the missing end shows as the position
    EXPECT_EQ(feed.GetRangeEnd(), 9);

    slider.SetPos(7);
    feed.SetMark(2);
    slider.GetSelection(selStart, selEnd);
    EXPECT_EQ(selStart, 3);
    EXPECT_EQ(selEnd, 7);
    EXPECT_EQ(feed.GetRangeStart(), 3);
    EXPECT_EQ(feed.GetRangeEnd(), 7);

    // An end mark before the start mark swaps them.
    slider.SetPos(1);
    feed.SetMark(2);
    EXPECT_EQ(feed.GetMark(1), 1);
    EXPECT_EQ(feed.GetMark(2), 3);
    slider.GetSelection(selStart, selEnd);
    EXPECT_EQ(selStart, 1);
    EXPECT_EQ(selEnd, 3);

    feed.SetMark(0);
    EXPECT_EQ(feed.GetMark(1), -1);
    EXPECT_EQ(feed.GetMark(2), -1);
    feed.SetSliderWindow(nullptr);
    slider.DestroyWindow();
    parent.DestroyWindow();
}

TEST_F(PlaybackFeedTest, FindFrameAtTime)
{
    // Two seconds between frames, so that a time between frames lies in another second.
    auto opened = OpenFeed("find.mjp", H264Frames(6, 0.5), true);
    CPlaybackFeed& feed = *opened->feed;
    ASSERT_TRUE(PauseAndWait(feed));
    const std::vector<reelo::test::FixtureFrame>& frames = opened->fixture.frames;
    const struct {
        const char* name;
        CDateTimeMs time;
        LONG frame;
        BOOL exact;
    } cases[] = {
        {"a frame's own time", frames[3].time, 3, TRUE},
        {"half a second after a frame", frames[3].time.AddMs(500), 4, FALSE},
        {"long before the first frame", frames[0].time.SubtractMs(60000), 0, FALSE},
        {"after the last frame", frames[5].time.AddMs(1000), 6, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BOOL exact = -1;
        EXPECT_EQ(feed.FindFrameAtTime(c.time, &exact), c.frame);
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(feed.FindFrameAtTime(c.time, nullptr), c.frame);
    }

    // A seek to a frame's own time is on time; past the last frame it lands on the range end, and
    // there, as between frames, the frame shown lies off the time asked for while paused: the view
    // of a synchronised feed is then dimmed.
    feed.SeekToTime(frames[1].time);
    EXPECT_EQ(feed.GetCurrentFrame(), 1);
    EXPECT_FALSE(feed.IsOffTime());
    EXPECT_FALSE(opened->source->IsViewDimmed(0));
    feed.SeekToTime(frames[5].time.AddMs(1000));
    EXPECT_EQ(feed.GetCurrentFrame(), 5);
    EXPECT_TRUE(feed.IsOffTime());
    feed.SeekToTime(frames[2].time.AddMs(500));
    EXPECT_EQ(feed.GetCurrentFrame(), 3);
    EXPECT_TRUE(feed.IsOffTime());
    EXPECT_TRUE(opened->source->IsViewDimmed(0));
    // Leaving the bus clears it.
    feed.SetSynchronized(FALSE, FALSE);
    EXPECT_FALSE(feed.IsOffTime());
    EXPECT_FALSE(opened->source->IsViewDimmed(0));
    // A point-of-sale time without a valid value does nothing.
    CDateTimeMs invalid;
    invalid.SetStatus(COleDateTime::invalid);
    feed.SeekToListRecord(invalid);
    EXPECT_EQ(feed.GetCurrentFrame(), 3);
}

TEST_F(PlaybackFeedTest, StepsGoByTheMagnitudeAndStayInTheRange)
{
    auto opened = OpenFeed("steps.mjp", H264Frames(10), false);
    CPlaybackFeed& feed = *opened->feed;
    const struct {
        const char* name;
        LONG start;
        LONG end;
        LONG from;
        bool forward;
        LONG n;
        LONG to;
    } cases[] = {
        {"back -5 is back 5", -1, -1, 8, false, -5, 3},
        {"back 5", -1, -1, 8, false, 5, 3},
        {"forward -2 is forward 2", -1, -1, 1, true, -2, 3},
        {"forward past the end", -1, -1, 8, true, 100, 9},
        {"back past the range start", 2, 6, 5, false, 10, 2},
        {"forward past the range end", 2, 6, 3, true, 10, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed.SetMarks(c.start, c.end);
        feed.SeekToFrame(c.from);
        if (c.forward) {
            feed.StepForward(c.n);
        } else {
            feed.StepBackward(c.n);
        }
        EXPECT_EQ(feed.GetCurrentFrame(), c.to);
        EXPECT_EQ(feed.GetRenderedFrame(), c.to);
    }
}

TEST_F(PlaybackFeedTest, StatusTexts)
{
    FootageFixtureOptions options = H264Frames(10);
    options.headerFrameCount = 20; // the header announces more than the file holds: it is incomplete
    auto opened = OpenFeed("status.mjp", options, false);
    CPlaybackFeed& feed = *opened->feed;
    ASSERT_TRUE(PauseAndWait(feed));
    feed.SeekToFrame(2);
    const ChannelPlayState* state = opened->source->GetChannelState(0);
    ASSERT_NE(state, nullptr);
    ASSERT_FALSE(state->codecName.IsEmpty());
    char expected[256];
    std::snprintf(expected, sizeof(expected),
                  "[Test Site-Camera 1][2024-03-05 10:20:30][352x240][%05.1fK][25.0FPS][%s][%s]",
                  opened->fixture.frames[2].length / 1024.0, state->eventText.GetString(),
                  state->codecName.GetString());
    FeedStatusTexts texts = feed.BuildStatusTexts();
    EXPECT_STREQ(texts.description.GetString(), expected);
    const std::string missing = " The file is incomplete: frames 11 to 20 of 20 are missing.";
    EXPECT_EQ(std::string(texts.position.GetString()), ": 3 of 20 Frames (10 Loaded)" + missing);
    EXPECT_EQ(std::string(texts.playState.GetString()), "Paused: 3 of 20 Frames (10 Loaded)" + missing);

    feed.SetUseUserFPS(TRUE);
    feed.SetUserFPS(7.5);
    texts = feed.BuildStatusTexts();
    EXPECT_EQ(std::string(texts.position.GetString()),
              ": 3 of 20 (10 Loaded) frame(s) at  7.5 Fps" + missing);

    // Delivered to the slot's windows, and to the main window in full screen, as copies. The feed's
    // thread refreshes the status itself when it takes a pause, and sends it again while a window
    // it sent to has not taken it; here it has handled everything queued for it (the pause and the
    // seek's report) before any window is attached, and waits idle for its next message: what the
    // windows get is what the calls below deliver, at once (the windows belong to this thread),
    // however slowly either thread runs.
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetQueuedCount() == 0; }, kGenerousMs));
    RecordingWnd status;
    RecordingWnd playState;
    RecordingWnd main;
    ASSERT_TRUE(status.CreateHidden() && playState.CreateHidden() && main.CreateHidden());
    feed.SetStatusWindow(status.GetSafeHwnd());
    feed.SetPlayStateWindow(playState.GetSafeHwnd());
    feed.SetMainWindow(main.GetSafeHwnd());
    feed.UpdateStatusText(TRUE);
    EXPECT_EQ(playState.Texts(),
              std::vector<std::string>{"Paused: 3 of 20 (10 Loaded) frame(s) at  7.5 Fps" + missing});
    EXPECT_TRUE(status.Texts().empty()); // limited
    feed.SetFullScreen(TRUE);
    feed.UpdateStatusText(FALSE);
    EXPECT_EQ(status.Texts(), std::vector<std::string>{expected});
    EXPECT_EQ(main.Texts(), std::vector<std::string>{expected});
    EXPECT_STREQ(feed.GetStatusDescription().GetString(), expected);

    // Without a ready source every text is empty.
    CPlaybackFeed empty;
    texts = empty.BuildStatusTexts();
    EXPECT_TRUE(texts.description.IsEmpty() && texts.position.IsEmpty() && texts.playState.IsEmpty());
    feed.SetStatusWindow(nullptr);
    feed.SetPlayStateWindow(nullptr);
    feed.SetMainWindow(nullptr);
    status.DestroyWindow();
    playState.DestroyWindow();
    main.DestroyWindow();
}

TEST_F(PlaybackFeedTest, TitleAndDefaultExportNames)
{
    auto opened = OpenFeed("names.mjp", H264Frames(4), false);
    CPlaybackFeed& feed = *opened->feed;
    feed.SeekToFrame(1);
    EXPECT_STREQ(feed.MakeDefaultExportName("bmp").GetString(),
                 "Test Site_Camera 1_2024-03-05 10-20-30_40.bmp");
    const std::string title = std::string("Reelo Player - [Test Site-Camera 1] ") + opened->fixture.path;
    EXPECT_STREQ(feed.FormatTitle().GetString(), title.c_str());

    // Without a frame time: the file name without its last four characters, or a fixed name.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Footage\\lobby.mjp", "lobby"},
        {"/media/disc/LOBBY2.MJP", "LOBBY2"},
        {"C:\\a.mj", "File Stream Exported File.jpg"},
        {"", "File Stream Exported File.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CPlaybackFeed bare;
        bare.SetFilePath(c.path);
        bare.SetAppTitle("Reelo Player");
        EXPECT_STREQ(bare.MakeDefaultExportName("jpg").GetString(), c.name);
        EXPECT_STREQ(bare.FormatTitle().GetString(), (std::string("Reelo Player - ") + c.path).c_str());
    }
}

TEST_F(PlaybackFeedTest, AuthenticationStopsAtTheFirstChangedFrame)
{
    auto opened = OpenFeed("auth.mjp", H264Frames(12), false);
    CPlaybackFeed& feed = *opened->feed;
    {
        reelo::test::ModalRecorder boxes;
        EXPECT_EQ(feed.AuthenticateVideo(), -1);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "Authentication OK");
        EXPECT_EQ(boxes.Boxes()[0].caption, "Authentication Complete");
    }
    // Change one byte in frames 5 and 8: the check stops at 5 and the feed shows it.
    for (int frame : {5, 8}) {
        const reelo::test::FixtureFrame& f = opened->fixture.frames[static_cast<size_t>(frame)];
        std::fstream file(opened->fixture.path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(f.dataOffset + f.length / 2);
        char byte = 0;
        file.get(byte);
        file.seekp(f.dataOffset + f.length / 2);
        file.put(static_cast<char>(byte ^ 0x01));
    }
    reelo::test::ModalRecorder boxes;
    EXPECT_EQ(feed.AuthenticateVideo(), 5);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Authentication Error at frame 6");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
    EXPECT_EQ(feed.GetCurrentFrame(), 5);
    // Within a range that starts after the change, everything passes.
    boxes.clear();
    feed.SetMarks(9, 11);
    EXPECT_EQ(feed.AuthenticateVideo(), -1);
}

TEST_F(PlaybackFeedTest, CancelledExportDialogsWriteNothingAndReportNothing)
{
    auto opened = OpenFeed("exports.mjp", H264Frames(4), false);
    CPlaybackFeed& feed = *opened->feed;
    feed.SeekToFrame(0);
    reelo::test::ModalRecorder boxes(IDOK, IDCANCEL);
    feed.SaveSnapshotBMPOriginal();
    feed.Print();
    feed.ExportFootage(0, 25.0);
    feed.ExportAVI();
    feed.ExportAudioWAV(); // the feed plays no audio channel: nothing to ask
    // The operator cancels every file and export dialog: nothing is reported, nothing written.
    EXPECT_TRUE(boxes.Boxes().empty());
    const auto& requests = boxes.Requests();
    EXPECT_GE(std::count_if(requests.begin(), requests.end(),
                            [](const auto& request) { return request.caption == "Save As"; }),
              2);
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return request.kind == platform::ui::ModalRequest::Kind::Dialog &&
               request.type == static_cast<UINT>(CAVIExportDlg::kTemplateId);
    }));
}

TEST_F(PlaybackFeedTest, TheIntermediateExportFileLivesInAPrivateFolderThatIsRemoved)
{
    std::string folder;
    {
        CIntermediateExportFile file;
        ASSERT_TRUE(file.IsValid());
        folder = file.GetFolder();
        EXPECT_TRUE(platform::win32::IsPrivateFolder(folder));
        EXPECT_EQ(file.GetPath(), folder + "/tmpExportFile.tmp");
        std::ofstream(file.GetPath()) << "partial export";
        CIntermediateExportFile other;
        EXPECT_NE(other.GetFolder(), folder); // two exports never share the file
    }
    EXPECT_FALSE(platform::win32::IsPrivateFolder(folder));
    EXPECT_TRUE(ExportNeedsIntermediateCopy(500));
    EXPECT_TRUE(ExportNeedsIntermediateCopy(-500));
    EXPECT_FALSE(ExportNeedsIntermediateCopy(0));
}

TEST_F(PlaybackFeedTest, TwoQueuedReportRequestsMakeOneSeekForTheOthers)
{
    auto a = OpenFeed("report_a.mjp", H264Frames(10), true);
    auto b = OpenFeed("report_b.mjp", H264Frames(10), true);
    a->feed->SeekToFrame(3);
    a->feed->SeekToFrame(5);
    EXPECT_EQ(a->feed->GetQueuedCount(), 1u);
    // The pause starts a's thread, which takes its queue; b has no thread and keeps what it gets.
    a->feed->Pause();
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return b->feed->GetQueuedCount() >= 2; }, kGenerousMs));
    std::vector<LONG> codes;
    SyncMessage message;
    while (b->feed->PeekSyncMessage(message)) {
        codes.push_back(message.code);
        if (message.code == SYNC_SEEK) {
            ASSERT_TRUE(message.time.has_value());
            EXPECT_EQ(*message.time, a->fixture.frames[5].time);
        }
        b->feed->PopSyncMessage();
    }
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SYNC_SEEK), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SYNC_PAUSE), 1);
}

TEST_F(PlaybackFeedTest, AFeedDestroyedBeforeItPlayedHasNoThread)
{
    auto opened = OpenFeed("never.mjp", H264Frames(3), true);
    EXPECT_FALSE(opened->feed->HasThread());
    opened->feed.reset();
    EXPECT_EQ(GetSyncBusState().joinedCount, 0);
}

TEST_F(PlaybackFeedTest, SixteenFeedsPlayToTheirEndsAndPause)
{
    RecordingWnd main;
    ASSERT_TRUE(main.CreateHidden());
    SetPlayerMainWindow(main.GetSafeHwnd());
    constexpr int kFeeds = 16;
    constexpr int kFrames = 25;
    std::vector<std::unique_ptr<OpenedFeed>> feeds;
    for (int i = 0; i < kFeeds; ++i) {
        FootageFixtureOptions options = H264Frames(kFrames);
        options.seed = static_cast<uint32_t>(i + 1);
        feeds.push_back(OpenFeed("sixteen" + std::to_string(i) + ".mjp", options, false));
    }
    for (auto& f : feeds) {
        f->feed->SetPlaying(TRUE);
    }
    const bool ended = reelo::test::PumpUntil(
        [&] {
            return std::all_of(feeds.begin(), feeds.end(), [](const auto& f) {
                return !f->feed->IsPlaying() && f->feed->GetCurrentFrame() == kFrames - 1;
            });
        },
        kGenerousMs);
    EXPECT_TRUE(ended);
    // The main window hears of the frames shown. A report the window is too busy to take in time is
    // given up while the feed plays (its next report stands for it), so how many arrive depends on
    // the machine; the last frame's report reaches the window, sent again once the feed paused.
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            return std::none_of(feeds.begin(), feeds.end(),
                                [](const auto& f) { return f->feed->GetUnreportedFrame() >= 0; });
        },
        kGenerousMs));
    EXPECT_GE(main.Count(WM_FRAME_SHOWN), kFeeds);
    feeds.clear();
    SetPlayerMainWindow(nullptr);
    main.DestroyWindow();
}

TEST_F(PlaybackFeedTest, AFrameReportTheBusyWindowDidNotTakeIsSentAgainOncePaused)
{
    RecordingWnd main;
    ASSERT_TRUE(main.CreateHidden());
    SetPlayerMainWindow(main.GetSafeHwnd());
    auto opened = OpenFeed("busy_window.mjp", H264Frames(4), false);
    CPlaybackFeed& feed = *opened->feed;
    ASSERT_TRUE(PauseAndWait(feed));
    // The feed plays to its end while the window's thread is held up: playback does not wait for the
    // window, and the reports of the frames shown are given up.
    const int before = main.Count(WM_FRAME_SHOWN);
    feed.SetPlaying(TRUE);
    ASSERT_TRUE(reelo::test::HoldWithoutPumpingUntil(
        [&] { return !feed.IsPlaying() && feed.GetUnreportedFrame() == 3; }, kGenerousMs));
    EXPECT_EQ(feed.GetCurrentFrame(), 3);
    EXPECT_EQ(main.Count(WM_FRAME_SHOWN), before);
    // Once the window takes its messages again, the paused feed reports the frame it shows.
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] { return feed.GetUnreportedFrame() < 0 && main.Count(WM_FRAME_SHOWN) > before; }, kGenerousMs));
    opened->feed.reset();
    SetPlayerMainWindow(nullptr);
    main.DestroyWindow();
}

// The spread of the feeds' current times, in milliseconds.
LONGLONG TimeSpread(const std::vector<std::unique_ptr<OpenedFeed>>& feeds)
{
    CDateTimeMs low = feeds[0]->feed->GetCurrentTime();
    CDateTimeMs high = low;
    for (const auto& f : feeds) {
        const CDateTimeMs t = f->feed->GetCurrentTime();
        low = t < low ? t : low;
        high = t > high ? t : high;
    }
    return high.DiffMs(low, true);
}

TEST_F(PlaybackFeedTest, SynchronisedFeedsStayTogetherAndPauseAtTheirEnd)
{
    constexpr int kFrames = 40;
    std::vector<std::unique_ptr<OpenedFeed>> feeds;
    for (int i = 0; i < 4; ++i) {
        FootageFixtureOptions options = H264Frames(kFrames);
        options.startTime = reelo::test::FixtureStartTime().AddMs(i * 200);
        feeds.push_back(OpenFeed("together" + std::to_string(i) + ".mjp", options, true));
    }
    for (auto& f : feeds) {
        f->feed->Pause(); // as the main window leaves a new feed: paused, its thread running
    }
    feeds[0]->feed->SetPlaying(TRUE); // reaches every synchronised feed
    LONGLONG widest = 0;
    const bool ended = reelo::test::PumpUntil(
        [&] {
            widest = std::max(widest, TimeSpread(feeds));
            return std::all_of(feeds.begin(), feeds.end(), [](const auto& f) {
                return !f->feed->IsPlaying() && f->feed->GetCurrentFrame() == kFrames - 1;
            });
        },
        kGenerousMs);
    EXPECT_TRUE(ended);
    EXPECT_LT(widest, 1000);
    for (const auto& f : feeds) {
        EXPECT_EQ(f->feed->m_resyncs.load(), 0);
    }
}

TEST_F(PlaybackFeedTest, AFeedHeldBackThreeSecondsIsToldToResyncOnce)
{
    // The first recording runs on long past the end of the second, which starts three seconds later:
    // the second waits until the first comes within reach, then both play in step to their ends.
    const int frames[2] = {150, 50};
    std::vector<std::unique_ptr<OpenedFeed>> feeds;
    for (int i = 0; i < 2; ++i) {
        FootageFixtureOptions options = H264Frames(frames[i]);
        options.startTime = reelo::test::FixtureStartTime().AddMs(i * 3000);
        feeds.push_back(OpenFeed("held" + std::to_string(i) + ".mjp", options, true));
    }
    for (auto& f : feeds) {
        f->feed->Pause();
    }
    feeds[0]->feed->SetPlaying(TRUE);
    const bool ended = reelo::test::PumpUntil(
        [&] {
            return !feeds[0]->feed->IsPlaying() && !feeds[1]->feed->IsPlaying() &&
                   feeds[0]->feed->GetCurrentFrame() == frames[0] - 1 &&
                   feeds[1]->feed->GetCurrentFrame() == frames[1] - 1;
        },
        kGenerousMs);
    EXPECT_TRUE(ended);
    EXPECT_EQ(feeds[0]->feed->m_resyncs.load(), 0);
    EXPECT_EQ(feeds[1]->feed->m_resyncs.load(), 1);
}

TEST_F(PlaybackFeedTest, StoppingAFeedEndsItsLongWaitAtOnce)
{
    // Frames a minute apart: the first pass waits the whole minute.
    auto opened = OpenFeed("minute.mjp", H264Frames(3, 1.0 / 60.0), false);
    CPlaybackFeed& feed = *opened->feed;
    feed.SetPlaying(TRUE);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetCurrentFrame() == 1; }, kGenerousMs));
    const DWORD start = GetTickCount();
    feed.StopThread();
    EXPECT_LT(GetTickCount() - start, 30000u);
    EXPECT_FALSE(feed.HasThread());
}

} // namespace

namespace {

// The audio side of a feed as a script: what the player answers, and what the feed asked of it.
class ScriptedAudio : public CFeedAudio {
public:
    ScriptedAudio()
    {
        m_index.Grow(3);
        m_index.SetCount(3);
    }
    BOOL IsPlaying() override { return m_playing; }
    BOOL Play(LONG channel, const CDateTimeMs& time) override
    {
        m_calls.push_back("Play " + std::to_string(channel) + " " + std::string(time.FormatDateTime()) + "." +
                          std::to_string(time.GetMilliseconds()));
        return TRUE;
    }
    void SetChannel(LONG channel, const CDateTimeMs& time) override
    {
        m_calls.push_back("Move " + std::to_string(channel) + " " + std::string(time.FormatDateTime()) + "." +
                          std::to_string(time.GetMilliseconds()));
    }
    BOOL Stop() override
    {
        m_calls.push_back("Stop");
        return TRUE;
    }
    void Reset() override { m_calls.push_back("Reset"); }
    CDateTimeMs GetPlayTime() override { return m_playTime; }
    CDateTimeMs GetClipStartNear(const CDateTimeMs&) override { return m_clipStart; }
    CAudioIndex* GetIndex() override { return &m_index; }

    BOOL m_playing = FALSE;
    CDateTimeMs m_playTime;
    CDateTimeMs m_clipStart;
    std::vector<std::string> m_calls;

private:
    CAudioIndex m_index;
};

std::string Stamp(const CDateTimeMs& time)
{
    return std::string(time.FormatDateTime()) + "." + std::to_string(time.GetMilliseconds());
}

TEST_F(PlaybackFeedTest, AudioFollowsTheVideo)
{
    auto opened = OpenFeed("audio.mjp", H264Frames(40), false);
    CPlaybackFeed& feed = *opened->feed;
    const std::vector<reelo::test::FixtureFrame>& frames = opened->fixture.frames;
    const CDateTimeMs frame = frames[10].time; // 10:20:30.400
    CDateTimeMs empty;
    empty.SetEmpty();
    const struct {
        const char* name;
        BOOL playing;
        CDateTimeMs playTime;
        CDateTimeMs clipStart;
        bool synchronized;
        LONG result;
        std::string call;
        LONG offset;
        LONG frameAfter;
    } cases[] = {
        {"player stopped: started at the frame", FALSE, empty, empty, false, 0, "Play 0 " + Stamp(frame), 0,
         10},
        {"a second or more into the clip: moved to the frame", TRUE, frame.SubtractMs(100), empty, false, 0,
         "Move 0 " + Stamp(frame), 0, 10},
        {"video 200 ms ahead: waits 200 ms longer", TRUE, frame.SubtractMs(200), frame.SubtractMs(300), false,
         0, "", 200, 10},
        {"video 400 ms ahead: the frame is held", TRUE, frame.SubtractMs(400), frame.SubtractMs(400), false,
         1, "", 0, 10},
        {"video 400 ms behind: jumps to the audio", TRUE, frame.AddMs(400), frame.AddMs(100), false, 2, "", 0,
         20},
        {"video 400 ms behind, synchronised: stays", TRUE, frame.AddMs(400), frame.AddMs(100), true, 0, "", 0,
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudio audio;
        audio.m_playing = c.playing;
        audio.m_playTime = c.playTime;
        audio.m_clipStart = c.clipStart;
        feed.SetFeedAudio(&audio);
        feed.SetAudioChannel(0);
        feed.SetSynchronized(c.synchronized ? TRUE : FALSE, FALSE);
        feed.SetCurrentFrame(10);
        feed.SetAudioOffset(0);
        // The first report after resuming is answered (here by the feed itself: it has no thread).
        feed.RenderFrame(TRUE, TRUE, nullptr);
        ASSERT_FALSE(feed.IsAwaitingReport());
        CDateTimeMs heard;
        heard.SetEmpty();
        EXPECT_EQ(feed.SyncAudioToVideo(FALSE, 10, &heard), c.result);
        EXPECT_EQ(audio.m_calls,
                  c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
        EXPECT_EQ(feed.GetAudioOffset(), c.offset);
        EXPECT_EQ(feed.GetCurrentFrame(), c.frameAfter);
        if (c.playing && c.clipStart.GetStatus() == COleDateTime::valid && !c.clipStart.IsEmpty()) {
            EXPECT_EQ(heard, c.playTime);
        }
    }

    // The alignment shifts the audio: -500 plays it 500 ms after the frame's time.
    ScriptedAudio audio;
    feed.SetFeedAudio(&audio);
    SetAudioAlignmentMilliSec("-500");
    EXPECT_EQ(feed.SyncAudioToVideo(FALSE, 10, nullptr), 0);
    EXPECT_EQ(audio.m_calls, std::vector<std::string>{"Play 0 " + Stamp(frame.AddMs(500))});
    SetAudioAlignmentMilliSec("0");

    // Silent channel, the user's rate or a pause: the audio stops.
    const std::function<void()> silencers[] = {
        [&] { feed.SetAudioChannel(-1); },
        [&] { feed.SetUseUserFPS(TRUE); },
    };
    for (const auto& silence : silencers) {
        ScriptedAudio stopped;
        feed.SetFeedAudio(&stopped);
        feed.SetAudioChannel(0);
        feed.SetUseUserFPS(FALSE);
        silence();
        EXPECT_EQ(feed.SyncAudioToVideo(FALSE, 10, nullptr), 0);
        EXPECT_EQ(stopped.m_calls, std::vector<std::string>{"Stop"});
    }
    feed.SetFeedAudio(nullptr);
}

TEST_F(PlaybackFeedTest, WindowMessagesAreSentWithTheFeedUnlocked)
{
    auto opened = OpenFeed("unlocked.mjp", H264Frames(20), false);
    CPlaybackFeed& feed = *opened->feed;

    // A slot window that, on every message from the playback thread, checks that it could take the
    // feed's lock: a feed that sent while holding it would keep the window waiting.
    class LockProbeWnd : public RecordingWnd {
    public:
        CPlaybackFeed* feed = nullptr;
        std::atomic<int> free{0};
        std::atomic<int> held{0};

    protected:
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_SETTEXT && feed) {
                if (TryEnterCriticalSection(feed->GetLock())) {
                    LeaveCriticalSection(feed->GetLock());
                    ++free;
                } else {
                    ++held;
                }
            }
            return RecordingWnd::WindowProc(message, wParam, lParam);
        }
    };
    LockProbeWnd probe;
    ASSERT_TRUE(probe.CreateHidden());
    probe.feed = &feed;
    feed.SetPlayStateWindow(probe.GetSafeHwnd());
    feed.SetStatusWindow(probe.GetSafeHwnd());
    feed.SetMainWindow(probe.GetSafeHwnd());
    feed.SetFullScreen(TRUE);
    feed.SetPlaying(TRUE);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return !feed.IsPlaying() && feed.GetCurrentFrame() == 19; },
                                       kGenerousMs));
    feed.StopThread();
    EXPECT_GE(probe.free.load(), 19 * 2);
    EXPECT_EQ(probe.held.load(), 0);
    // What arrived is the text as it was when sent.
    const std::vector<std::string> texts = probe.Texts();
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), "Playing: 10 of 20 Frames (20 Loaded)") != texts.end());
    EXPECT_GE(probe.Count(WM_DRAW_STATUS), 19);
    // Each status goes to the status window and, in full screen, to the main window; the stop may
    // cut the last one short between the two.
    const auto descriptions = std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("[Test Site-Camera 1]", 0) == 0;
    });
    EXPECT_GE(descriptions, 2 * probe.Count(WM_DRAW_STATUS));
    EXPECT_LE(descriptions, 2 * probe.Count(WM_DRAW_STATUS) + 1);
    feed.SetPlayStateWindow(nullptr);
    feed.SetStatusWindow(nullptr);
    probe.DestroyWindow();
}

TEST_F(PlaybackFeedTest, AFeedWhoseSourceIsNoLongerReadyPausesAndPlaysAgainLater)
{
    auto opened = OpenFeed("unready.mjp", H264Frames(200), false);
    CPlaybackFeed& feed = *opened->feed;
    feed.SetPlaying(TRUE);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetCurrentFrame() >= 2; }, kGenerousMs));
    // The thread ends by itself: the feed no longer counts as playing.
    feed.SetFileType(0);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return !feed.IsPlaying(); }, kGenerousMs));
    const LONG stoppedAt = feed.GetCurrentFrame();
    feed.SetFileType(opened->fixture.fileType);
    feed.SetPlaying(TRUE);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed.GetCurrentFrame() > stoppedAt + 2; }, kGenerousMs));
    EXPECT_TRUE(feed.IsPlaying());
}

TEST_F(PlaybackFeedTest, AStopDoesNotWaitForAWindowThatDoesNotAnswer)
{
    // The GUI thread stops the feed without servicing its queue, while the playback thread may be
    // sending to it: the send gives up when the stop is asked for.
    RecordingWnd main;
    ASSERT_TRUE(main.CreateHidden());
    SetPlayerMainWindow(main.GetSafeHwnd());
    auto opened = OpenFeed("nopump.mjp", H264Frames(200), false);
    CPlaybackFeed& feed = *opened->feed;
    feed.SetPlaying(TRUE);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed.GetCurrentFrame() >= 3; }, kGenerousMs));
    const DWORD start = GetTickCount();
    feed.StopThread();
    EXPECT_LT(GetTickCount() - start, 30000u);
    SetPlayerMainWindow(nullptr);
    main.DestroyWindow();
}

} // namespace

namespace {

// The sound of a feed's footage, played through an audio player of its own on channel 0.
struct FeedSound {
    CAudioIndex clips;
    RecordingWnd window;
    CAudioPlayer player;
};

void AttachSound(OpenedFeed& opened, FeedSound& sound)
{
    SourceChannelInfo channel;
    CAudioIndexLoader loader;
    ASSERT_TRUE(loader.ReadAudioSettings(opened.fixture.path.c_str(), &channel, 0, 0));
    ASSERT_TRUE(loader.Load(opened.fixture.path.c_str(), &sound.clips, &channel, nullptr));
    ASSERT_EQ(sound.clips.GetCount(), 4);
    ASSERT_TRUE(sound.window.CreateHidden());
    ASSERT_TRUE(sound.player.Initialize(sound.window.GetSafeHwnd()));
    sound.player.SetIndex(&sound.clips);
    ASSERT_TRUE(sound.player.Open(opened.fixture.path.c_str(), 1));
    opened.feed->SetAudioPlayer(&sound.player);
    opened.feed->SetAudioChannel(0);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr UINT kPressEscMessage = WM_APP + 0x51;

// The operator at the keyboard: once the export runs, Esc goes to the window that has the focus,
// the progress window.
class EscPresser : public RecordingWnd {
public:
    std::string pressedAt;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kPressEscMessage) {
            const HWND focus = ::GetFocus();
            char title[128] = {};
            ::GetWindowTextA(focus, title, sizeof(title));
            pressedAt = title;
            ::PostMessageA(focus, WM_CHAR, VK_ESCAPE, 0);
            return 0;
        }
        return RecordingWnd::WindowProc(message, wParam, lParam);
    }
};

} // namespace

TEST_F(PlaybackFeedTest, ExportsTheAudioOfTheRangeAsAWavFile)
{
    FootageFixtureOptions options = H264Frames(10);
    options.withAudio = true; // four 1 s clips of 8000 Hz mono PCM
    auto opened = OpenFeed("wav_export.mjp", options, false);
    ASSERT_EQ(opened->fixture.audioClips.size(), 4u);
    CPlaybackFeed& feed = *opened->feed;

    FeedSound sound;
    ASSERT_NO_FATAL_FAILURE(AttachSound(*opened, sound));

    const std::string folder = reelo::test::UniqueScratchSubfolder("wav-export-");
    {
        // The whole range: every clip, each written as it decodes, the export told complete.
        reelo::test::SaveDialogOperator operatorAtDialog(folder + "/audio.wav");
        feed.ExportAudioWAV();
        ASSERT_EQ(operatorAtDialog.boxes.size(), 1u);
        EXPECT_EQ(operatorAtDialog.boxes[0].text, "Export Complete");
        const std::string wav = ReadWholeFile(folder + "/audio.wav");
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 4), "WAVE");
        // The range's four seconds of sound, no silence added after them (whatever the codec).
        const reelo::test::ProbedAudio probed = reelo::test::ProbeAudioFile(folder + "/audio.wav");
        ASSERT_TRUE(probed.opened);
        EXPECT_NEAR(probed.durationSeconds, 4.0, 0.001) << probed.codecName;
    }
    {
        // No audio player: nothing to write, and the operator is told so; no file is left.
        feed.SetAudioPlayer(nullptr);
        reelo::test::SaveDialogOperator operatorAtDialog(folder + "/none.wav");
        feed.ExportAudioWAV();
        ASSERT_EQ(operatorAtDialog.boxes.size(), 1u);
        EXPECT_NE(operatorAtDialog.boxes[0].text.find("WAV file creation failed"), std::string::npos);
        EXPECT_FALSE(std::ifstream(folder + "/none.wav").good());
    }
    feed.SetAudioChannel(-1);
}

// The WAV export's ending, the replacing of an earlier file confirmed at the save dialog: only a
// complete export replaces it, leaving no temporary file. Cancelled at its progress window, it keeps
// the sound written so far in a readable WAV file whose name says it is partial, says where it went,
// and leaves an earlier file as it was (or nothing under the chosen name). Failed (a clip whose bytes
// fail their checksum), it leaves an earlier file and nothing else.
TEST_F(PlaybackFeedTest, AWavExportReplacesAnEarlierFileOnlyWhenComplete)
{
    FootageFixtureOptions options = H264Frames(10);
    options.withAudio = true; // four 1 s clips of 8000 Hz mono PCM
    auto opened = OpenFeed("wav_replace.mjp", options, false);
    ASSERT_EQ(opened->fixture.audioClips.size(), 4u);
    CPlaybackFeed& feed = *opened->feed;
    FeedSound sound;
    ASSERT_NO_FATAL_FAILURE(AttachSound(*opened, sound));
    EscPresser presser;
    ASSERT_TRUE(presser.CreateHidden());

    enum class Ending { Complete, Cancelled, Failed };
    struct Case {
        const char* name;
        Ending ending;
        bool earlierFile; // a file of the chosen name exists
        std::string box;
        std::vector<std::string> names; // the folder afterwards
    };
    const std::string cancelledBox =
        "Export Cancelled\n\nWhat was exported so far was kept in a partial file:\n";
    const Case cases[] = {
        {"complete", Ending::Complete, true, "Export Complete", {"audio.wav"}},
        {"cancelled", Ending::Cancelled, true, cancelledBox, {"audio (partial).wav", "audio.wav"}},
        {"cancelled, no earlier file", Ending::Cancelled, false, cancelledBox, {"audio (partial).wav"}},
        {"failed", Ending::Failed, true, "Export Error", {"audio.wav"}},
    };
    const std::string earlier = "an earlier export, not to be lost";
    CAudioClipEntry* lastClip = sound.clips.GetEntry(3);
    ASSERT_NE(lastClip, nullptr);
    const DWORD checksum = lastClip->m_dwChecksum;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("wav-replace-");
        const std::string chosen = folder + "/audio.wav";
        if (c.earlierFile) {
            std::ofstream(chosen, std::ios::binary) << earlier;
        }
        lastClip->m_dwChecksum = c.ending == Ending::Failed ? ~checksum : checksum;
        presser.pressedAt.clear();
        std::vector<std::string> boxes;
        platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
            if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
                boxes.push_back(request.text);
                return IDOK;
            }
            if (request.type == platform::ui::kFileSaveRequest) {
                SetWindowTextA(request.window, chosen.c_str()); // an existing file: replace it
                if (c.ending == Ending::Cancelled) {
                    // Handled at the first message pump after the save dialog: the progress
                    // window's, after the first clip.
                    PostMessageA(presser.GetSafeHwnd(), kPressEscMessage, 0, 0);
                }
                return IDOK;
            }
            return IDCANCEL;
        });
        feed.ExportAudioWAV();
        platform::ui::SetModalResponder({});
        lastClip->m_dwChecksum = checksum;

        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
        EXPECT_EQ(reelo::test::SortedNamesIn(folder), c.names);
        if (c.earlierFile) {
            EXPECT_EQ(ReadWholeFile(chosen) == earlier, c.ending != Ending::Complete);
        }
        if (c.ending == Ending::Complete) {
            EXPECT_NEAR(reelo::test::ProbeAudioFile(chosen).durationSeconds, 4.0, 0.001);
        } else if (c.ending == Ending::Cancelled) {
            EXPECT_EQ(presser.pressedAt.rfind("Export Status", 0), 0u) << presser.pressedAt;
            const std::string partial = folder + "/audio (partial).wav";
            const std::string wav = ReadWholeFile(partial);
            ASSERT_GT(wav.size(), 44u);
            EXPECT_EQ(wav.substr(0, 4), "RIFF");
            EXPECT_EQ(wav.substr(8, 4), "WAVE");
            const reelo::test::ProbedAudio probed = reelo::test::ProbeAudioFile(partial);
            ASSERT_TRUE(probed.opened);
            EXPECT_GT(probed.durationSeconds, 0.0);
            EXPECT_LT(probed.durationSeconds, 4.0) << "the cancel came before the last clip";
            const std::string named = boxes[0].substr(boxes[0].rfind('\n') + 1);
            EXPECT_EQ(std::filesystem::path(platform::win32::ToNativePath(named.c_str())).filename(),
                      "audio (partial).wav");
            EXPECT_TRUE(std::filesystem::exists(platform::win32::ToNativePath(named.c_str())));
        }
    }
    feed.SetAudioChannel(-1);
    feed.SetAudioPlayer(nullptr);
}
