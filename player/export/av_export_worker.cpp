#include "player/export/av_export_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

CAVExportWorker::CAVExportWorker() = default;

CAVExportWorker::~CAVExportWorker()
{
    Stop();
}

BOOL CAVExportWorker::PrepareVideoFrame()
{
    return FALSE;
}

BOOL CAVExportWorker::PrepareAudioBlock()
{
    return FALSE;
}

BOOL CAVExportWorker::WriteVideoFrame(LONG)
{
    return FALSE;
}

BOOL CAVExportWorker::GetFrameRecord(LONG, CVideoFrameRecord&)
{
    return FALSE;
}

BOOL CAVExportWorker::GetClipEntry(LONG, CAudioClipEntry&)
{
    return FALSE;
}

std::unique_ptr<IAVIExportWriter> CAVExportWorker::CreateWriter(CStringArray& names, LONG width, LONG height,
                                                                double frameRate)
{
    return std::make_unique<CAVISplitWriter>(&names, width, height, frameRate);
}

void CAVExportWorker::SetJob(const AVExportJob& job)
{
    m_job = job;
    m_width = job.width;
    m_height = job.height;
    if (m_width > 0 && m_height > 0) {
        ClampAVIFrameSize(m_width, m_height);
    }
}

void CAVExportWorker::SetDecodedAudio(const WAVEFORMATEX& format, const BYTE* pcm, size_t bytes)
{
    m_pcmFormat = format;
    m_decoded.assign(pcm, pcm + bytes);
}

bool CAVExportWorker::IsStopRequested() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_stop;
}

void CAVExportWorker::AnswerFrameFailure(bool goOn)
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_answer = goOn ? 1 : 0;
    }
    m_changed.notify_all();
}

bool CAVExportWorker::AskToContinueAfterFrameFailure()
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_answer = -1;
    }
    if (m_observer == nullptr) {
        return false;
    }
    m_observer->PostFrameFailureQuestion();
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_changed.wait(lock, [this] { return m_stop || m_answer >= 0; });
    const bool goOn = !m_stop && m_answer == 1;
    if (!goOn) {
        m_cancelled = true; // the operator ended the export at the question, or stopped it
    }
    return goOn;
}

// Frames follow the audio: a frame within the current clip goes where the clip's audio puts it;
// otherwise consecutive frames of a range with audio are moved by the drift of their recorded
// interval against the nominal one.
BOOL CAVExportWorker::WriteVideo(const CVideoFrameRecord& frame, LONG frameNumber)
{
    if (!PrepareVideoFrame()) {
        return FALSE;
    }
    const LONG written = m_writer->GetFrameCount();
    const double rate = m_job.frameRate > 0.0 ? m_job.frameRate : 1.0;
    const double interval = 1000.0 / rate; // ms per frame
    const LONG wholeInterval = std::max<LONG>(1, static_cast<LONG>(interval));
    const CDateTimeMs time = frame.GetTime();
    LONG position = written;
    if (m_currentAudio.m_dwPcmLength != 0 && m_currentAudio.m_start <= time && time < m_currentAudio.m_end) {
        const WAVEFORMATEX* audio = m_writer->GetAudioFormat();
        if (audio != nullptr && audio->nSamplesPerSec != 0) {
            const double audioSeconds = static_cast<double>(m_writer->GetAudioSampleCount()) /
                                        static_cast<double>(audio->nSamplesPerSec);
            const double beforeEnd = static_cast<double>(m_currentAudio.m_end.DiffMs(time, false));
            position = static_cast<LONG>(rate * audioSeconds - beforeEnd / interval);
        }
    } else if (m_sync && frameNumber == m_currentVideoNumber + 1) {
        m_drift += wholeInterval - static_cast<LONG>(time.DiffMs(m_currentVideo.GetTime(), false));
        if (std::labs(m_drift) > 7999) {
            m_drift = 0;
        } else if (m_drift < 0 || m_drift > 350) {
            position = written - static_cast<LONG>(static_cast<double>(m_drift) / interval);
            m_drift %= wholeInterval;
        }
    } else {
        m_drift = 0;
    }
    return WriteVideoFrame(position);
}

// A clip that continues the previous one is appended; one after a jump or gap goes to the audio
// position of the frames written, with silence before it.
BOOL CAVExportWorker::WriteAudio(const CAudioClipEntry& clip)
{
    m_decoded.clear();
    if (!PrepareAudioBlock()) {
        return FALSE;
    }
    LONG position = 0;
    if (clip.m_start != m_currentAudio.m_end && m_job.frameRate > 0.0) {
        position = static_cast<LONG>(static_cast<double>(m_writer->GetFrameCount()) *
                                     static_cast<double>(m_pcmFormat.nSamplesPerSec) / m_job.frameRate);
    }
    if (m_decoded.empty()) {
        return TRUE; // nothing decoded: the clip adds no audio
    }
    m_writer->AddAudio(&m_pcmFormat, m_decoded.data(), static_cast<DWORD>(m_decoded.size()), position);
    return TRUE;
}

BOOL CAVExportWorker::FeedNextRecord(LONG& nextFrame, LONG& nextClip, const CVideoFrameRecord* frame,
                                     const CAudioClipEntry* clip, BOOL skipWrite)
{
    const bool frameFirst =
        frame != nullptr && (clip == nullptr || (m_audioSeen && frame->GetTime() < clip->m_start));
    if (frameFirst) {
        if (!skipWrite && !WriteVideo(*frame, nextFrame)) {
            return FALSE;
        }
        m_currentVideo = *frame;
        m_currentVideoNumber = nextFrame;
        ++nextFrame;
        return TRUE;
    }
    if (clip != nullptr) {
        m_audioSeen = TRUE;
        if (!skipWrite && !WriteAudio(*clip)) {
            return FALSE;
        }
        m_currentAudio = *clip;
        ++nextClip;
        return TRUE;
    }
    return FALSE;
}

void CAVExportWorker::Run()
{
    m_partialFiles.RemoveAll();
    m_deletedParts = 0;
    m_fileNotes.Clear();
    m_destinations.RemoveAll();
    m_destinations.Add(m_job.destination);
    if (!OpenSource()) {
        if (m_observer != nullptr) {
            m_observer->PostFinished(AVExportResult::Failed);
        }
        return;
    }
    m_writer = CreateWriter(m_destinations, m_width, m_height, m_job.frameRate);
    const LONG frames = m_job.lastFrame >= m_job.firstFrame ? m_job.lastFrame - m_job.firstFrame + 1 : 0;
    const LONG clips = m_job.lastClip >= m_job.firstClip ? m_job.lastClip - m_job.firstClip + 1 : 0;
    if (m_observer != nullptr) {
        m_observer->PostProgressRange(frames + clips);
    }
    m_nextFrame = m_job.firstFrame;
    m_nextClip = m_job.firstClip;
    m_sync = clips != 0 ? TRUE : FALSE;
    m_drift = 0;
    m_currentVideoNumber = -2;
    m_currentAudio = CAudioClipEntry();
    m_currentAudio.m_start.SetEmpty();
    m_currentAudio.m_end.SetEmpty();
    m_currentAudio.m_dwPcmLength = 0;
    m_audioSeen = FALSE;
    m_cancelled = false;
    bool cancelled = false;
    for (;;) {
        CVideoFrameRecord frame{};
        CAudioClipEntry clip;
        const bool haveFrame =
            frames != 0 && m_nextFrame <= m_job.lastFrame && GetFrameRecord(m_nextFrame, frame);
        const bool haveClip = clips != 0 && m_nextClip <= m_job.lastClip && GetClipEntry(m_nextClip, clip);
        if (!haveFrame && !haveClip) {
            break;
        }
        const BOOL fed = FeedNextRecord(m_nextFrame, m_nextClip, haveFrame ? &frame : nullptr,
                                        haveClip ? &clip : nullptr, FALSE);
        if (IsStopRequested() || m_cancelled) {
            cancelled = true;
            break;
        }
        // A destination that cannot be written ends the export: with none left, nothing that
        // follows could be written either.
        if (!fed || !m_writer->IsReady()) {
            break;
        }
        if (m_observer != nullptr) {
            m_observer->PostProgressStep();
        }
    }
    const bool failed = m_writer->HasFailed() != FALSE;
    const bool wroteAnything = m_writer->GetFrameCount() > 0 || m_writer->GetAudioSampleCount() > 0;
    // The files are closed (what was written stays playable) and only a complete export gives them
    // their names, replacing earlier files of those names. The frames written before a cancel are
    // the operator's: each part is kept under a name that says it is partial, never replacing a
    // file of that name. A failed export keeps the parts it finished the same way; only the part
    // being written when the failure came goes.
    AVExportResult result = AVExportResult::Succeeded;
    if (cancelled) {
        m_deletedParts = m_writer->KeepAsPartial(wroteAnything, m_partialFiles);
        result = AVExportResult::Cancelled;
    } else if (failed || !m_writer->Complete()) {
        m_deletedParts = m_writer->KeepFinishedAsPartial(m_partialFiles);
        result = AVExportResult::Failed;
    }
    m_fileNotes = m_writer->GetFileNotes();
    m_writer.reset();
    CloseSource();
    if (m_observer != nullptr) {
        m_observer->PostFinished(result);
    }
}

void CAVExportWorker::ThreadMain()
{
    Run();
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_threadEnded = true;
}

BOOL CAVExportWorker::Start()
{
    std::unique_lock<std::mutex> guard(m_threadLock);
    if (m_thread.joinable() && m_threadEnded) {
        m_thread.join();
    }
    if (m_thread.joinable()) {
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        m_stop = false;
        m_answer = -1;
    }
    m_threadEnded = false;
    m_thread = std::thread([this] { ThreadMain(); });
    return TRUE;
}

void CAVExportWorker::Stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) {
            return; // no thread, or the worker itself: it ends on its own
        }
        ending = std::move(m_thread);
    }
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        m_stop = true;
    }
    m_changed.notify_all();
    // The worker only posts to the GUI thread and waits on nothing but the stop request, so this
    // join ends.
    ending.join();
    std::lock_guard<std::mutex> state(m_stateLock);
    m_stop = false;
}

BOOL CAVExportWorker::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    return m_thread.joinable() && !m_threadEnded ? TRUE : FALSE;
}
