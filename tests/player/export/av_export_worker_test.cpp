#include "player/export/av_export_worker.h"

#include "platform/win32/path_map.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const CDateTimeMs kBase(2024, 5, 1, 12, 0, 0, 0);

CVideoFrameRecord FrameAt(LONGLONG ms)
{
    CVideoFrameRecord record{};
    record.SetTime(kBase.AddMs64(ms));
    return record;
}

CAudioClipEntry ClipAt(LONGLONG startMs, LONGLONG endMs, DWORD pcmBytes)
{
    CAudioClipEntry clip;
    clip.m_start = kBase.AddMs64(startMs);
    clip.m_end = kBase.AddMs64(endMs);
    clip.m_dwPcmLength = pcmBytes;
    clip.m_dwSampleRate = 8000;
    return clip;
}

// What the stand-in writer was asked, in order.
struct WriterLog {
    struct Call {
        bool video;
        LONG position;
        DWORD bytes;
    };
    std::vector<Call> calls;
    std::vector<LONG> VideoPositions() const
    {
        std::vector<LONG> positions;
        for (const Call& call : calls) {
            if (call.video) {
                positions.push_back(call.position);
            }
        }
        return positions;
    }
};

// Counts as the AVI writer does: a frame behind the written ones is dropped, one ahead moves the
// count past it; audio ahead of the units written is preceded by silence.
class FakeWriter : public IAVIExportWriter {
public:
    explicit FakeWriter(WriterLog& log) : m_log(log) {}
    BOOL AddVideoFrame(const BITMAPINFOHEADER*, const void*, LPCSTR, LONG position, BOOL) override
    {
        m_log.calls.push_back({true, position, 0});
        const LONG target = position == 0 ? m_frames : position;
        if (target >= m_frames) {
            m_frames = target + 1;
        }
        return TRUE;
    }
    BOOL AddAudio(const WAVEFORMATEX* format, const void*, DWORD bytes, LONG position) override
    {
        m_log.calls.push_back({false, position, bytes});
        m_format = *format;
        m_hasFormat = true;
        if (position > m_units) {
            m_units = position;
        }
        m_units += static_cast<LONG>(bytes / 2);
        return TRUE;
    }
    LONG GetFrameCount() const override { return m_frames; }
    LONG GetAudioSampleCount() const override { return m_units; }
    const WAVEFORMATEX* GetAudioFormat() const override { return m_hasFormat ? &m_format : nullptr; }
    BOOL HasFailed() const override { return m_failed; }
    BOOL IsReady() const override { return TRUE; }
    void MarkFailed() override { m_failed = TRUE; }
    // It writes no file: there is nothing to name, keep or delete.
    BOOL Complete() override { return TRUE; }
    int KeepAsPartial(bool, CStringArray& kept) override
    {
        kept.RemoveAll();
        return 0;
    }
    int KeepFinishedAsPartial(CStringArray& kept) override
    {
        kept.RemoveAll();
        return 0;
    }
    void Discard() override {}

private:
    WriterLog& m_log;
    LONG m_frames = 0;
    LONG m_units = 0;
    WAVEFORMATEX m_format{};
    bool m_hasFormat = false;
    BOOL m_failed = FALSE;
};

// A job over records in memory: frames are 16 x 16 pictures, clips decode to their PCM length
// of 8 kHz 16-bit audio. Frame `failAt` cannot be converted: the operator is asked.
class TestJob : public CAVExportWorker {
public:
    TestJob(std::vector<CVideoFrameRecord> frames, std::vector<CAudioClipEntry> clips,
            bool realWriter = false)
        : m_frames(std::move(frames)), m_clips(std::move(clips)), m_realWriter(realWriter)
    {
        m_header = MakeRgb24Header(16, 16);
        m_bits.assign(16 * 16 * 3, 0x60);
    }
    ~TestJob() override { Stop(); }

    BOOL PrepareVideoFrame() override { return TRUE; }
    BOOL PrepareAudioBlock() override
    {
        const CAudioClipEntry& clip = m_clips.at(static_cast<size_t>(GetNextClip()));
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        const std::vector<BYTE> pcm(clip.m_dwPcmLength, 0x10);
        SetDecodedAudio(format, pcm.data(), pcm.size());
        return TRUE;
    }
    BOOL WriteVideoFrame(LONG position) override
    {
        if (GetNextFrame() == failAt) {
            return AskToContinueAfterFrameFailure() ? TRUE : FALSE;
        }
        m_bits[0] = static_cast<BYTE>(GetNextFrame());
        GetWriter()->AddVideoFrame(&m_header, m_bits.data(), "caption", position, TRUE);
        return TRUE;
    }

    WriterLog log;
    LONG failAt = -1;

protected:
    BOOL GetFrameRecord(LONG frame, CVideoFrameRecord& record) override
    {
        if (frame < 0 || static_cast<size_t>(frame) >= m_frames.size()) {
            return FALSE;
        }
        record = m_frames[static_cast<size_t>(frame)];
        return TRUE;
    }
    BOOL GetClipEntry(LONG clip, CAudioClipEntry& entry) override
    {
        if (clip < 0 || static_cast<size_t>(clip) >= m_clips.size()) {
            return FALSE;
        }
        entry = m_clips[static_cast<size_t>(clip)];
        return TRUE;
    }
    std::unique_ptr<IAVIExportWriter> CreateWriter(CStringArray& names, LONG width, LONG height,
                                                   double frameRate) override
    {
        if (m_realWriter) {
            return CAVExportWorker::CreateWriter(names, width, height, frameRate);
        }
        return std::make_unique<FakeWriter>(log);
    }

private:
    std::vector<CVideoFrameRecord> m_frames;
    std::vector<CAudioClipEntry> m_clips;
    bool m_realWriter;
    BITMAPINFOHEADER m_header{};
    std::vector<BYTE> m_bits;
};

// Posts land here as a GUI thread's queue would take them.
class RecordingObserver : public IAVExportObserver {
public:
    void PostProgressRange(LONG total) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        range = total;
    }
    void PostProgressStep() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++steps;
    }
    void PostFrameFailureQuestion() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++questions;
        }
        m_changed.notify_all();
    }
    void PostFinished(AVExportResult value) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            result = value;
            finished = true;
        }
        m_changed.notify_all();
    }
    bool WaitFor(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), condition);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    LONG range = -1;
    int steps = 0;
    int questions = 0;
    bool finished = false;
    AVExportResult result = AVExportResult::Failed;
};

AVExportJob JobOf(size_t frames, size_t clips, double rate = 25.0)
{
    AVExportJob job;
    job.destination = "unused.avi";
    job.frameRate = rate;
    job.firstFrame = 0;
    job.lastFrame = static_cast<LONG>(frames) - 1;
    job.firstClip = 0;
    job.lastClip = static_cast<LONG>(clips) - 1;
    return job;
}

std::vector<CVideoFrameRecord> FramesEvery(LONGLONG startMs, const std::vector<LONGLONG>& offsets)
{
    std::vector<CVideoFrameRecord> frames;
    for (LONGLONG offset : offsets) {
        frames.push_back(FrameAt(startMs + offset));
    }
    return frames;
}

} // namespace

// The merge and the drift rules, each case a range of frames and clips run through the worker
// with a stand-in writer: the positions handed to the writer, in order.
TEST(CAVExportWorker, PlacesFramesAndClipsByTimeAndDrift)
{
    struct Case {
        const char* name;
        std::vector<CVideoFrameRecord> frames;
        std::vector<CAudioClipEntry> clips;
        std::vector<LONG> wantVideo;
    };
    const Case cases[] = {
        // Without audio: one frame per record, each at the next position.
        {"no audio", FramesEvery(0, {0, 100, 200, 300, 400}), {}, {0, 1, 2, 3, 4}},
        // Audio before the frames (sync), frames 100 ms apart at 25 fps (40 ms): the drift moves
        // each frame 2 or 3 positions on; the positions between stay empty.
        {"100 ms frames at 25 fps",
         FramesEvery(2000, {0, 100, 200, 300, 400}),
         {ClipAt(0, 1000, 16000)},
         {0, 2, 5, 7, 10}},
        // Frames on time keep a drift within 0..350: the next positions.
        {"on time", FramesEvery(2000, {0, 40, 80, 120}), {ClipAt(0, 1000, 16000)}, {0, 1, 2, 3}},
        // A jump of 9 s either way is forgotten: the next position.
        {"drift beyond 8 s", FramesEvery(2000, {0, 9000, 40}), {ClipAt(0, 1000, 16000)}, {0, 1, 2}},
        // A frame inside the current clip goes where its time falls in the audio written: 1 s of
        // audio (25 frames), a frame 500 ms before the clip's end: 25 - 500 / 40 = 12.
        {"frame within the clip", FramesEvery(500, {0}), {ClipAt(0, 1000, 16000)}, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestJob job(c.frames, c.clips);
        job.SetJob(JobOf(c.frames.size(), c.clips.size()));
        job.Run();
        EXPECT_EQ(job.log.VideoPositions(), c.wantVideo);
    }
}

TEST(CAVExportWorker, TheFirstClipComesFirstAndLaterClipsByTime)
{
    // Frames at 0..440 ms; the first clip starts later (1 s), yet goes first; the second continues
    // it (appended, position 0); the third starts after a gap (placed at the audio position of the
    // frames written: frames x 8000 / 25).
    const std::vector<CVideoFrameRecord> frames = FramesEvery(0, {0, 40, 80, 120});
    const std::vector<CAudioClipEntry> clips = {ClipAt(1000, 1100, 1600), ClipAt(1100, 1200, 1600),
                                                ClipAt(5000, 5100, 1600)};
    TestJob job(frames, clips);
    job.SetJob(JobOf(frames.size(), clips.size()));
    job.Run();
    ASSERT_EQ(job.log.calls.size(), 7u);
    EXPECT_FALSE(job.log.calls[0].video); // the first clip before any frame
    EXPECT_EQ(job.log.calls[0].position, 0);
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_TRUE(job.log.calls[i].video) << i; // the frames come before the later clips
    }
    EXPECT_FALSE(job.log.calls[5].video);
    EXPECT_EQ(job.log.calls[5].position, 0); // continues the previous clip
    EXPECT_FALSE(job.log.calls[6].video);
    EXPECT_EQ(job.log.calls[6].position, 4 * 8000 / 25); // after a gap: at the video's position
}

TEST(CAVExportWorker, PostsProgressAndTheResultFromItsThread)
{
    RecordingObserver observer;
    TestJob job(FramesEvery(0, {0, 40, 80}), {ClipAt(0, 100, 1600)});
    job.SetObserver(&observer);
    job.SetJob(JobOf(3, 1));
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(observer.WaitFor([&] { return observer.finished; }));
    job.Stop();
    EXPECT_FALSE(job.IsRunning());
    EXPECT_EQ(observer.range, 4);
    EXPECT_EQ(observer.steps, 4);
    EXPECT_EQ(observer.result, AVExportResult::Succeeded);
}

// A frame that cannot be converted asks the operator; the worker waits only for the answer or a
// stop, so Cancel while the question is open ends the export at once.
TEST(CAVExportWorker, AnOpenQuestionNeverBlocksStopOrTheAnswer)
{
    enum class Reply { GoOn, EndAtTheQuestion, CancelTheDialog };
    struct Case {
        Reply reply;
        AVExportResult want;
        size_t wantFrames;
    };
    const Case cases[] = {{Reply::GoOn, AVExportResult::Succeeded, 4},
                          {Reply::EndAtTheQuestion, AVExportResult::Cancelled, 2},
                          {Reply::CancelTheDialog, AVExportResult::Cancelled, 2}};
    for (const Case& c : cases) {
        RecordingObserver observer;
        TestJob job(FramesEvery(0, {0, 40, 80, 120, 160}), {});
        job.failAt = 2;
        job.SetObserver(&observer);
        job.SetJob(JobOf(5, 0));
        ASSERT_TRUE(job.Start());
        ASSERT_TRUE(observer.WaitFor([&] { return observer.questions == 1; }));
        if (c.reply != Reply::CancelTheDialog) {
            job.AnswerFrameFailure(c.reply == Reply::GoOn);
            ASSERT_TRUE(observer.WaitFor([&] { return observer.finished; }));
        } else {
            job.Stop(); // returns although the question is open
            ASSERT_TRUE(observer.WaitFor([&] { return observer.finished; }));
        }
        job.Stop();
        EXPECT_EQ(observer.result, c.want);
        EXPECT_EQ(job.log.VideoPositions().size(), c.wantFrames);
    }
}

// Cancelled with the real writer: the frames written so far stay in a file that plays, under a name
// that says it is partial; nothing is left under the name chosen for a whole export.
TEST(CAVExportWorker, ACancelledExportKeepsTheFramesWrittenInAPlayableFile)
{
    const DWORD handler = mmioFOURCC('H', 'F', 'Y', 'U');
    if (GetVideoCodecName(handler).IsEmpty()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(GetVideoCodecName(handler), handler, 100, FALSE);
    RecordingObserver observer;
    TestJob job(FramesEvery(0, {0, 40, 80, 120, 160, 200}), {}, true);
    job.failAt = 3;
    job.SetObserver(&observer);
    AVExportJob params = JobOf(6, 0);
    params.destination = (reelo::test::UniqueScratchSubfolder("cancel") + "/cancelled.avi").c_str();
    job.SetJob(params);
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(observer.WaitFor([&] { return observer.questions == 1; }));
    job.Stop();
    EXPECT_EQ(observer.result, AVExportResult::Cancelled);
    const std::string chosen = platform::win32::ToNativePath(params.destination);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    ASSERT_EQ(job.GetPartialFiles().GetSize(), 1);
    const std::string partial = platform::win32::ToNativePath(job.GetPartialFiles()[0]);
    EXPECT_EQ(std::filesystem::path(partial).filename(), "cancelled (partial).avi");
    const reelo::test::AviReadBack back = reelo::test::ReadAviBack(partial);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.videoPts.size(), 3u);
    EXPECT_EQ(back.frameRate.num, back.frameRate.den * 25);
}
