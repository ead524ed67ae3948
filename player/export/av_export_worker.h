// The AVI export's worker thread: it merges the frames and the audio clips of the marked range in
// time order and keeps them in step in the AVI file, placing each frame at a position derived from
// the audio written or from the drift of the recorded frame times against the nominal interval.
//
// The worker never waits on the GUI thread: progress, a question about a frame that cannot be
// converted, and the end of the export are posted to an observer, which shows them on the GUI
// thread. A question is answered through AnswerFrameFailure; Stop ends any wait at once.
#pragma once

#include "footage/audio/audio_index.h"
#include "footage/index/video_index.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/wave_format.h"
#include "player/export/avi_writer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

enum class AVExportResult {
    Succeeded, // "The selected footage has been successfully exported."
    Cancelled, // "Export Cancelled"
    Failed,    // "A selected destination(s) could not be exported to.  Please check your settings."
};

// The GUI side of an export. Every call comes from the worker thread and must only post.
class IAVExportObserver {
public:
    virtual ~IAVExportObserver() = default;
    // The progress bar's range 0..total, step 1.
    virtual void PostProgressRange(LONG total) = 0;
    virtual void PostProgressStep() = 0;
    // A frame could not be converted: ask whether to go on, and answer with AnswerFrameFailure.
    virtual void PostFrameFailureQuestion() = 0;
    // The export ended; the worker thread ends right after.
    virtual void PostFinished(AVExportResult result) = 0;
};

// The parameters of one export.
struct AVExportJob {
    CString destination; // the AVI file chosen
    LONG width = -1;     // output size; -1 and -1: the frames' own size
    LONG height = -1;
    double frameRate = 25.0; // the feed's playback rate, frames per second
    LONG firstFrame = 0;     // frame range; no frames when there is no video index
    LONG lastFrame = -1;
    LONG firstClip = 0; // clip range; no clips without audio
    LONG lastClip = -1;
};

class CAVExportWorker {
public:
    CAVExportWorker();
    // Stops the thread.
    virtual ~CAVExportWorker();
    CAVExportWorker(const CAVExportWorker&) = delete;
    CAVExportWorker& operator=(const CAVExportWorker&) = delete;

    // Reads the caption parts of the next frame; 0 when there is none. The base answers 0.
    virtual BOOL PrepareVideoFrame();
    // Reads and decodes the next clip into the decoded buffer (SetDecodedAudio). The base answers 0.
    virtual BOOL PrepareAudioBlock();
    // Reads, decodes and writes the next frame at the position. The base answers 0.
    virtual BOOL WriteVideoFrame(LONG position);
    // One step of the merge; 0 when neither a frame nor a clip is given or a write failed.
    virtual BOOL FeedNextRecord(LONG& nextFrame, LONG& nextClip, const CVideoFrameRecord* frame,
                                const CAudioClipEntry* clip, BOOL skipWrite);
    // The export (on the worker thread).
    virtual void Run();
    // Starts the worker thread unless it runs; a thread that has ended is first joined.
    virtual BOOL Start();
    // Asks the job to stop and waits for the thread to end (no wait when called on that thread).
    virtual void Stop();
    virtual BOOL IsRunning();
    virtual void SetQuadrant(int quadrant) { m_quadrant = quadrant; }

    void SetObserver(IAVExportObserver* observer) { m_observer = observer; }
    void SetJob(const AVExportJob& job);
    const AVExportJob& GetJob() const { return m_job; }
    // The answer to PostFrameFailureQuestion: true goes on with the next frame.
    void AnswerFrameFailure(bool goOn);
    // The destinations written (the chosen file and the further parts). Each is written under a
    // temporary name beside it and given its name only when the export is complete: a file of
    // that name stays as it was until then, and after a cancelled or failed export.
    const CStringArray& GetDestinations() const { return m_destinations; }
    // After a cancelled or failed export: the files its parts were kept as, each under a name that
    // says it is partial ("cam1 (partial).avi"), and the number of parts deleted (those that held
    // nothing, could not be renamed, or were being written when a failure came). Such an export
    // never leaves a file under a name it was to complete.
    const CStringArray& GetPartialFiles() const { return m_partialFiles; }
    int GetDeletedPartCount() const { return m_deletedParts; }
    // Names refused (not regular files) and names taken that the disk did not confirm.
    const CExportFileNotes& GetFileNotes() const { return m_fileNotes; }
    bool IsStopRequested() const;

protected:
    // The records of the range. False when the record cannot be had.
    virtual BOOL GetFrameRecord(LONG frame, CVideoFrameRecord& record);
    virtual BOOL GetClipEntry(LONG clip, CAudioClipEntry& entry);
    // Opens and closes the source; a source that does not open fails the export.
    virtual BOOL OpenSource() { return TRUE; }
    virtual void CloseSource() {}
    // The writer of the export (a CAVISplitWriter on the names).
    virtual std::unique_ptr<IAVIExportWriter> CreateWriter(CStringArray& names, LONG width, LONG height,
                                                           double frameRate);

    // Hands the decoded clip to the worker (from PrepareAudioBlock).
    void SetDecodedAudio(const WAVEFORMATEX& format, const BYTE* pcm, size_t bytes);
    // Posts the question and waits for the answer or a stop; true to go on.
    bool AskToContinueAfterFrameFailure();
    IAVIExportWriter* GetWriter() { return m_writer.get(); }
    LONG GetNextFrame() const { return m_nextFrame; }
    LONG GetNextClip() const { return m_nextClip; }
    LONG GetDrift() const { return m_drift; }
    int GetQuadrant() const { return m_quadrant; }

private:
    BOOL WriteVideo(const CVideoFrameRecord& frame, LONG frameNumber);
    BOOL WriteAudio(const CAudioClipEntry& clip);
    void ThreadMain();

    std::unique_ptr<IAVIExportWriter> m_writer;
    LONG m_width = -1;
    LONG m_height = -1;
    int m_quadrant = 0;
    BOOL m_sync = FALSE;
    WAVEFORMATEX m_pcmFormat{};
    std::vector<BYTE> m_decoded;
    LONG m_drift = 0;
    CVideoFrameRecord m_currentVideo{};
    LONG m_currentVideoNumber = -2; // no frame fed yet
    CAudioClipEntry m_currentAudio;
    BOOL m_audioSeen = FALSE;
    AVExportJob m_job;
    CStringArray m_destinations;
    CStringArray m_partialFiles;
    int m_deletedParts = 0;
    CExportFileNotes m_fileNotes;
    LONG m_nextFrame = 0;
    LONG m_nextClip = 0;
    IAVExportObserver* m_observer = nullptr;

    std::mutex m_threadLock; // guards the thread object
    std::thread m_thread;
    bool m_threadEnded = false;
    mutable std::mutex m_stateLock; // guards the stop request and the answer
    std::condition_variable m_changed;
    bool m_stop = false;
    int m_answer = -1;        // -1 none yet, 0 stop, 1 go on
    bool m_cancelled = false; // the worker thread's own: ended at the frame question
};
