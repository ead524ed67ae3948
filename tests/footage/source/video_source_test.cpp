// CVideoSource: opening, channel objects by kind, accessor bounds, readiness, play state and the
// settings a feed steers.
#include "footage/source/video_source.h"

#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "platform/ui/menu.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/wnd.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A footage file on disk: Open ends by opening it.
std::string MakeFile(const std::string& name)
{
    const std::string path = reelo::test::ScratchPath(name);
    // The bytes written are arbitrary; only the file's existence matters, because the final open
    // inside Open fails when the path is missing, as OpenOfAMissingFileFailsAfterLoading shows.
    std::ofstream(path, std::ios::binary) << "footage bytes";
    return path;
}

// One frame of the test index.
struct TestFrame {
    // Copied unchanged into the record's sequence field by FillIndex.
    LONGLONG sequence;
    int millisecond; // time stamp: 2024-03-05 14:05:09 plus this many milliseconds
    // Defaults give every frame event 1 and a stored rate of 12.5 unless a test names others, so
    // tables need only sequence and offset.
    DWORD event = 1;
    double rate = 12.5;
};

// A reader whose header and index come from tables.
class CTestSource : public CVideoSource {
public:
    // Channel descriptions returned by ReadHeader in file order; their kinds decide which index
    // and decoder objects Open builds for each position.
    std::vector<SourceChannelInfo> header;
    // Written into every index that LoadIndex is asked to fill, whatever its channel, so all video
    // channels end up with identical records.
    std::vector<TestFrame> frames;
    // Counts LoadIndex calls, letting tests check whether Open reached index loading and for how
    // many channels.
    int loadCalls = 0;
    BOOL loadResult = TRUE;

    int ReadHeader(LPCSTR, int) override
    {
        // Clearing first keeps a second ReadHeader on the same object from appending to channels
        // left by an earlier call.
        ResetChannelInfos();
        for (const SourceChannelInfo& info : header)
            AddChannelInfo(info);
        // The return value is the number of channels described; the test cases treat an empty
        // header as a failed open.
        return static_cast<int>(header.size());
    }

    BOOL LoadIndex(LPCSTR, int, CVideoIndex* index, SourceChannelInfo*, double, const CDateTimeMs*,
                   LPARAM) override
    {
        ++loadCalls;
        // The index is filled even when loadResult is FALSE, so a failed load still leaves records
        // behind.
        FillIndex(index);
        return loadResult;
    }

    void FillIndex(CVideoIndex* index) const
    {
        const CDateTimeMs start(2024, 3, 5, 14, 5, 9, 0);
        // Record i is taken for writing before the count is raised; SetCount after the loop
        // publishes all of them at once.
        for (size_t i = 0; i < frames.size(); ++i) {
            CVideoFrameRecord* record = index->GetRecordForWrite(static_cast<LONG>(i));
            record->m_llSequence = frames[i].sequence;
            record->SetTime(start.AddMs(frames[i].millisecond));
            record->m_dwEvent = frames[i].event;
            record->m_dFrameRate = frames[i].rate;
            record->m_dwLength = 2048;
            // Each checksum depends on the record's position, so the checks on checksum can tell
            // which record UpdateFrameState actually read.
            record->m_dwCheckSum = 0x1234 + static_cast<DWORD>(i);
        }
        index->SetCount(static_cast<LONG>(frames.size()));
    }

    // Opens the footage file without going through Open (for readiness tests).
    void OpenFileOnly(const std::string& path) { m_hFile = OpenFootageFile(path.c_str()); }
};

// Valid, with usable times and a frame count Open adds to GetFrameTotal; kind stays at its
// default, which GetVideoChannelCount counts as video.
SourceChannelInfo VideoChannel(LONG frameCount = 10)
{
    SourceChannelInfo info;
    info.frameCount = frameCount;
    info.valid = 1;
    info.timesValid = 1;
    return info;
}

// Sets only the kind and validity; no frame count or time flag is given, since audio gets a clip
// index and not a frame index.
SourceChannelInfo AudioChannel()
{
    SourceChannelInfo info;
    info.kind = CVideoSource::kChannelAudio;
    info.valid = 1;
    return info;
}

std::vector<TestFrame> ConsecutiveFrames(int count, int intervalMs)
{
    std::vector<TestFrame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({100 + i, i * intervalMs});
    return frames;
}

TEST(VideoSourceTest, CreatedWithOneDefaultVideoChannel)
{
    CVideoSource source;
    EXPECT_EQ(source.GetChannelCount(), 1);
    EXPECT_EQ(source.GetVideoChannelCount(), 1);
    EXPECT_EQ(source.GetCurrentChannel(), 0);
    EXPECT_EQ(source.GetAudioChannel(), -1);
    // Even before Open, channel 0 has a decoder, a frame index and a play state, so per-channel
    // accessors on a new object return objects, not null.
    EXPECT_NE(source.GetChannelDecoder(0), nullptr);
    ASSERT_NE(source.GetVideoIndex(0), nullptr);
    EXPECT_EQ(source.GetChannelState(0)->lastDecoded, CVideoSource::kNoFrameDecoded);
    // Both markers mean nothing decoded and no surface assigned yet.
    EXPECT_EQ(source.GetChannelView(0)->mainSurface, -1);
    EXPECT_EQ(source.GetAudioIndex(), nullptr);
    // The load gate starts open; the index-ready event closed.
    EXPECT_EQ(WaitForSingleObject(source.GetLoadGateEvent(), 0), WAIT_OBJECT_0);
    EXPECT_NE(WaitForSingleObject(source.GetIndexReadyEvent(), 0), WAIT_OBJECT_0);
}

TEST(VideoSourceTest, OpenFailsBeforeAnyIndexLoadWhenAChannelIsInvalid)
{
    const std::string path = MakeFile("invalid_channel.mjp");
    struct Case {
        const char* name;
        std::vector<SourceChannelInfo> header;
    };
    SourceChannelInfo invalid = VideoChannel();
    invalid.valid = 0;
    // Each case fails header validation, so Open must stop before LoadIndex and must not keep a
    // file handle open.
    const Case cases[] = {
        {"no channel at all", {}},
        {"the only channel invalid", {invalid}},
        {"the second of two invalid", {VideoChannel(), invalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestSource source;
        source.SetNoWindowMode(TRUE);
        source.SetFileType(kFootageTypeMlhf);
        source.header = c.header;
        EXPECT_FALSE(source.Open(path.c_str()));
        EXPECT_EQ(source.loadCalls, 0);
        EXPECT_EQ(source.GetFileHandle(), InvalidFootageHandle());
    }
}

TEST(VideoSourceTest, OpenBuildsChannelObjectsByKind)
{
    const std::string path = MakeFile("audio_first.mjp");
    CTestSource source;
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeM430);
    // An audio channel listed first gets a clip index, never the default frame index.
    source.header = {AudioChannel(), VideoChannel(7), VideoChannel(5)};
    source.frames = ConsecutiveFrames(5, 40);
    ASSERT_TRUE(source.Open(path.c_str()));
    // Two loads, one per video channel; the audio channel at position 0 does not go through
    // LoadIndex.
    EXPECT_EQ(source.loadCalls, 2);
    EXPECT_EQ(source.GetChannelCount(), 3);
    EXPECT_EQ(source.GetVideoChannelCount(), 2);
    EXPECT_EQ(source.CountAudioChannels(), 1);
    ASSERT_NE(source.GetIndex(0), nullptr);
    // The audio channel occupies index slot 0 with a clip index, so GetVideoIndex and
    // GetChannelDecoder return null for it.
    EXPECT_EQ(source.GetIndex(0)->GetKind(), CIndexBase::kClipIndex);
    EXPECT_EQ(source.GetVideoIndex(0), nullptr);
    EXPECT_EQ(source.GetChannelDecoder(0), nullptr);
    for (int c = 1; c <= 2; ++c) {
        ASSERT_NE(source.GetVideoIndex(c), nullptr);
        EXPECT_EQ(source.GetVideoIndex(c)->GetCount(), 5);
        EXPECT_NE(source.GetChannelDecoder(c), nullptr);
    }
    // The total comes from the header frame counts, 7 + 5 = 12, not from the 5 records written
    // into each index.
    EXPECT_EQ(source.GetFrameTotal(), 12u);
    EXPECT_NE(source.GetFileHandle(), InvalidFootageHandle());
    // No-window mode loads no clip files, so there is no audio channel to play.
    EXPECT_EQ(source.GetAudioIndex(), nullptr);
}

TEST(VideoSourceTest, OpenFailsWhenTheIndexDoesNotLoad)
{
    const std::string path = MakeFile("index_fails.mjp");
    CTestSource source;
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeMlhf);
    source.header = {VideoChannel()};
    source.loadResult = FALSE;
    // The failure is reported to the operator in every mode.
    int boxes = 0;
    // The responder stands in for real dialogs; it counts only message boxes and answers IDOK so
    // Open can continue and return.
    const platform::ui::ModalResponder previous =
        platform::ui::SetModalResponder([&boxes](const platform::ui::ModalRequest& request) {
            boxes += request.kind == platform::ui::ModalRequest::Kind::MessageBox ? 1 : 0;
            return IDOK;
        });
    EXPECT_FALSE(source.Open(path.c_str()));
    // The previous responder is restored before any assertion can end the test, so later tests do
    // not see this lambda.
    platform::ui::SetModalResponder(previous);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(source.loadCalls, 1);
    EXPECT_EQ(source.GetFileHandle(), InvalidFootageHandle());
}

TEST(VideoSourceTest, OpenOfAMissingFileFailsAfterLoading)
{
    CTestSource source;
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeMlhf);
    source.header = {VideoChannel()};
    // The header is valid here, so Open gets past index loading and fails only when it opens the
    // missing file.
    const std::string path = reelo::test::ScratchPath("no_such_file.mjp");
    EXPECT_FALSE(source.Open(path.c_str()));
    EXPECT_EQ(source.GetFileHandle(), InvalidFootageHandle());
}

TEST(VideoSourceTest, PerChannelAccessorsAreBoundsChecked)
{
    CTestSource source;
    // With a single channel, 1 and above are out of range, and every negative value except -1 is
    // too.
    for (int channel : {1, 2, 100, -2, -100}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(source.GetChannelInfo(channel), nullptr);
        EXPECT_EQ(source.GetChannelState(channel), nullptr);
        EXPECT_EQ(source.GetChannelView(channel), nullptr);
        EXPECT_EQ(source.GetChannelDecoder(channel), nullptr);
        EXPECT_EQ(source.GetIndex(channel), nullptr);
        EXPECT_EQ(source.GetVideoIndex(channel), nullptr);
        EXPECT_EQ(source.GetChannelAuthentic(channel), 0);
        // Out of range, the aspect accessor returns 1 instead of a percentage, the same value a
        // zero height produces.
        EXPECT_EQ(source.GetAspectPercent(channel), 1);
        EXPECT_EQ(source.GetVideoWindow(channel), nullptr);
        // Setters and painting do nothing out of range.
        source.SetViewDimmed(TRUE, channel);
        source.SetFieldMode(1, channel);
        source.SelectQuadCamera(2, channel);
        source.UpdateFrameState(0, channel);
        source.DecodeCurrentFrame(channel);
        source.Paint(channel, TRUE, nullptr);
        source.ResetChannelDecoder(channel);
        // Ignored for a bad channel, so the current channel stays 0.
        source.SetCurrentChannel(channel);
        EXPECT_EQ(source.GetCurrentChannel(), 0);
    }
    // -1 is the current channel.
    EXPECT_EQ(source.GetChannelState(-1), source.GetChannelState(0));
    EXPECT_EQ(source.GetChannelInfo(-1), source.GetChannelInfo(0));
}

TEST(VideoSourceTest, AspectPercentFollowsTheDisplayHeight)
{
    struct Case {
        LONG width;
        LONG height;
        LONG percent;
    };
    // The zero-width and zero-height rows both yield 1, matching the out-of-range result.
    const Case cases[] = {
        {704, 576, 146}, {352, 240, 146}, {640, 480, 133},   {352, 288, 146}, {352, 576, 146},
        {720, 240, 150}, {960, 576, 200}, {1920, 1080, 177}, {0, 0, 1},       {704, 0, 1},
    };
    CVideoSource source;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        source.GetChannelState(0)->width = c.width;
        source.GetChannelState(0)->height = c.height;
        EXPECT_EQ(source.GetAspectPercent(0), c.percent);
    }
}

TEST(VideoSourceTest, ReadinessMatrix)
{
    const std::string path = MakeFile("ready.mjp");
    CWnd mainWindow;
    CWnd videoWindow;
    struct Case {
        const char* name;
        bool mainWindow;
        bool noWindowMode;
        bool fileOpen;
        bool needIndex;
        bool indexReady;
        bool videoWindow;
        bool ready;
    };
    // Columns are name, main window, no-window mode, file open, index asked for, index-ready event
    // set, video window on channel 0, and the expected readiness.
    const Case cases[] = {
        {"main window, video window, file", true, false, true, false, false, true, true},
        {"no video window", true, false, true, false, false, false, false},
        {"no video window in no-window mode", false, true, true, false, false, false, true},
        {"no main window", false, false, true, false, false, true, false},
        {"no file", true, false, false, false, false, true, false},
        {"index asked for, not ready", true, false, true, true, false, true, false},
        {"index asked for and ready", true, false, true, true, true, true, true},
        {"no-window mode needs the index too", false, true, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestSource source;
        source.SetFileType(kFootageTypeMlhf);
        source.SetMainWindow(c.mainWindow ? &mainWindow : nullptr);
        source.SetNoWindowMode(c.noWindowMode ? TRUE : FALSE);
        if (c.fileOpen)
            source.OpenFileOnly(path);
        if (c.videoWindow)
            source.SetVideoWindow(&videoWindow, 0);
        if (c.indexReady)
            SetEvent(source.GetIndexReadyEvent());
        // With one channel, asking for channel 0 and for -1 (every video channel) must agree in
        // each case.
        EXPECT_EQ(source.IsReady(c.needIndex, 0) != FALSE, c.ready);
        EXPECT_EQ(source.IsReady(c.needIndex, -1) != FALSE, c.ready);
    }
}

TEST(VideoSourceTest, ReadinessOfEveryVideoChannel)
{
    const std::string path = MakeFile("ready_two.mjp");
    CWnd mainWindow;
    CWnd videoWindow;
    CTestSource source;
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeM430);
    source.header = {VideoChannel(), VideoChannel(), AudioChannel()};
    ASSERT_TRUE(source.Open(path.c_str()));
    // Opened without windows, then switched to window mode so each video channel must have its own
    // window before it counts as ready.
    source.SetNoWindowMode(FALSE);
    source.SetMainWindow(&mainWindow);
    source.SetVideoWindow(&videoWindow, 0);
    EXPECT_TRUE(source.IsReady(FALSE, 0));
    // Channel 1 is a video channel still without a window.
    EXPECT_FALSE(source.IsReady(FALSE, 1));
    // -1: every video channel needs a window; the audio channel needs none.
    EXPECT_FALSE(source.IsReady(FALSE, -1));
    source.SetVideoWindow(&videoWindow, 1);
    EXPECT_TRUE(source.IsReady(FALSE, -1));
    // Channel 5 does not exist and is never ready.
    EXPECT_FALSE(source.IsReady(FALSE, 5));
}

TEST(VideoSourceTest, UpdateFrameStateFillsThePlayState)
{
    const std::string path = MakeFile("events.mjp");
    struct Case {
        DWORD event;
        const char* text;
    };
    // Event codes 0 to 4 have their own texts; every other code, here 5 and 77, falls back to
    // "UnKnown".
    const Case cases[] = {
        {0, "Constant"}, {1, "Motion"},  {2, "ALARM"},    {3, "Schedule"},
        {4, "----"},     {5, "UnKnown"}, {77, "UnKnown"},
    };
    CTestSource source;
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeMlhf);
    source.header = {VideoChannel(7)};
    for (int i = 0; i < 7; ++i)
        source.frames.push_back({100 + i, i * 40, cases[i].event});
    ASSERT_TRUE(source.Open(path.c_str()));
    // Open in no-window mode leaves the index-ready event unset; it is expected set only after the
    // frames have been visited.
    EXPECT_NE(WaitForSingleObject(source.GetIndexReadyEvent(), 0), WAIT_OBJECT_0);
    for (LONG frame = 0; frame < 7; ++frame) {
        SCOPED_TRACE(frame);
        source.UpdateFrameState(frame, 0);
        const ChannelPlayState* state = source.GetChannelState(0);
        EXPECT_EQ(state->eventType, static_cast<LONG>(cases[frame].event));
        EXPECT_STREQ(state->eventText, cases[frame].text);
        // 0x1234 plus the frame number proves the state came from that exact record.
        EXPECT_EQ(state->checksum, 0x1234u + static_cast<DWORD>(frame));
        EXPECT_TRUE(state->timeStamp == CDateTimeMs(2024, 3, 5, 14, 5, 9, 0).AddMs(frame * 40));
        EXPECT_EQ(state->frameLength, 2048);
        // The length 2048 is reported as a size of 2.0, which equals 2048 / 1024.
        EXPECT_DOUBLE_EQ(state->frameSize, 2.0);
        // Each record stores 12.5, yet the state shows 25.0, so the play rate is not copied from
        // the record's rate field.
        EXPECT_DOUBLE_EQ(state->frameRate, 25.0);
    }
    EXPECT_EQ(WaitForSingleObject(source.GetIndexReadyEvent(), 0), WAIT_OBJECT_0);
}

TEST(VideoSourceTest, UpdateFrameStateWithoutUsableTimesKeepsTheRecordFields)
{
    const std::string path = MakeFile("no_times.mjp");
    CTestSource source;
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeMlhf);
    SourceChannelInfo info = VideoChannel(3);
    // With times marked unusable, event, text and checksum are not taken from the records, while
    // the length still is.
    info.timesValid = 0;
    source.header = {info};
    source.frames = {{1, 0, 2}, {2, 40, 2}, {3, 80, 2}};
    ASSERT_TRUE(source.Open(path.c_str()));
    source.UpdateFrameState(1, 0);
    const ChannelPlayState* state = source.GetChannelState(0);
    // The record holds event 2, but the state shows event 0 and "Constant", with checksum 0.
    EXPECT_EQ(state->eventType, 0);
    EXPECT_STREQ(state->eventText, "Constant");
    EXPECT_EQ(state->checksum, 0u);
    EXPECT_EQ(state->frameLength, 2048);
    // A frame beyond the index changes nothing but the texts.
    source.UpdateFrameState(50, 0);
    EXPECT_EQ(source.GetChannelState(0)->frameLength, 2048);
}

TEST(VideoSourceTest, LoadGateAndThrottle)
{
    CVideoSource source;
    source.SuspendIndexLoad(TRUE);
    // Suspending resets the gate event, so a zero-time wait times out; resuming sets it again.
    EXPECT_EQ(WaitForSingleObject(source.GetLoadGateEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    source.SuspendIndexLoad(FALSE);
    EXPECT_EQ(WaitForSingleObject(source.GetLoadGateEvent(), 0), WAIT_OBJECT_0);
    EXPECT_FALSE(source.GetIndexLoadThrottle());
    source.SetIndexLoadThrottle(TRUE);
    EXPECT_TRUE(source.GetIndexLoadThrottle());
    EXPECT_EQ(source.GetLoadLimit(), 0x7FFFFFFF);
}

TEST(VideoSourceTest, DimmingOnlyWhenAllowed)
{
    CVideoSource source;
    source.SetViewDimmed(TRUE, 0);
    EXPECT_TRUE(source.IsViewDimmed(0));
    // Clearing first means the next check proves the set was refused, not that an old value
    // lingered.
    source.SetViewDimmed(FALSE, 0);
    source.EnableViewDimming(FALSE);
    source.SetViewDimmed(TRUE, 0);
    EXPECT_FALSE(source.IsViewDimmed(0));
}

TEST(VideoSourceTest, QuadCameraIsKeptOnlyForQuadFootage)
{
    struct Case {
        int fileType;
        LONG expectedQuad;
    };
    // Mpim footage keeps the chosen quadrant 2; Mlhf ignores it and keeps 4, and the decoder's
    // quadrant always matches the channel info.
    const Case cases[] = {{kFootageTypeMpim, 2}, {kFootageTypeMlhf, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileType);
        CVideoSource source;
        source.SetFileType(c.fileType);
        source.SelectQuadCamera(2, 0);
        EXPECT_EQ(source.GetChannelInfo(0)->quadCamera, c.expectedQuad);
        EXPECT_EQ(source.GetChannelDecoder(0)->GetQuadrant(), c.expectedQuad);
    }
}

TEST(VideoSourceTest, DigitalZoomSettings)
{
    CVideoSource source;
    // Single mode selects the panorama control type and quad mode the strip type; the zoom stays
    // at 100 either way.
    source.SetDigitalPtzDispMode(kDigitalPTZModeSingle, 0, TRUE);
    EXPECT_EQ(source.GetDigitalPtzDispMode(), kDigitalPTZModeSingle);
    EXPECT_TRUE(source.GetDigitalPtzControlFlag());
    EXPECT_EQ(source.GetDigitalPtzSettings().m_cameraControlType, kPTZControlTypePanorama);
    source.SetDigitalPtzDispMode(kDigitalPTZModeQuad, 0, FALSE);
    EXPECT_EQ(source.GetDigitalPtzSettings().m_cameraControlType, kPTZControlTypeStrip);
    EXPECT_EQ(source.GetDigitalPtzZoom(), 100);

    // Rotation: clockwise +90, anticlockwise -90, kept in 0..359; the single view, centring off.
    source.RotateDigitalPtz(TRUE);
    EXPECT_EQ(source.GetDigitalPtzSettings().m_sourceView.angle, 90);
    EXPECT_TRUE(source.GetDigitalPtzRotate());
    EXPECT_EQ(source.GetDigitalPtzDispMode(), kDigitalPTZModeSingle);
    EXPECT_EQ(source.GetDigitalPtzSettings().m_centerlizeEnable, 0);
    // From 90, one anticlockwise step gives 0, and the next wraps below zero to 270.
    source.RotateDigitalPtz(FALSE);
    source.RotateDigitalPtz(FALSE);
    EXPECT_EQ(source.GetDigitalPtzSettings().m_sourceView.angle, 270);
}

TEST(VideoSourceTest, AnalyticsMenuWithoutAnalyticsHoldsOneItem)
{
    CVideoSource source;
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    source.AppendAnalyticsMenu(&menu);
    // With no analytics loaded, only the placeholder item is added, and the first analytics
    // command is left unchecked.
    ASSERT_EQ(menu.GetMenuItemCount(), 1);
    char text[64] = {};
    menu.GetMenuString(0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "No Analytics Information");
    EXPECT_EQ(menu.GetMenuState(CVideoSource::kAnalyticsMenuFirst, MF_BYCOMMAND) & MF_CHECKED, 0u);
    // Toggling without analytics changes nothing.
    source.ToggleAnalyticsSetting(0);
    source.ToggleAnalyticsSetting(11);
    source.ToggleAnalyticsSetting(-1);
}

} // namespace
