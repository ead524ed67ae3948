// CPlaybackFeed: the playback controller of one open file set in one slot of the main window.
//
// It owns the play/pause state, the playback thread (PlaybackLoop), the current channel and its
// position, the range marks, the frame-rate choice and the link to the synchronisation bus (it is a
// CSyncReceiver). It drives the file set's video source for decoding and drawing and the file
// set's audio player for the audio recorded beside the video.
//
// Play and pause take effect on the playback thread: commands only queue them (through the bus
// for a synchronised feed, so that every synchronised feed plays and pauses together). Playing and
// paused are the two states of the pause event.
//
// Locks: the feed's lock guards its fields and its calls into the source (so it is taken before the
// source's lock). The bus lock is taken before it. The feed never holds its lock while it sends to
// the bus or to a window: window messages asked for under the lock are kept, as copies, until this
// thread holds no feed lock any more, and sent then. A playback thread's sends wait at most 500 ms
// and give up at once when its stop event is set, so stopping a feed never waits for a GUI thread
// that is itself waiting for the feed.
#pragma once

#include "core/date_time_ms.h"
#include "core/nthread.h"
#include "core/scoped_lock.h"
#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/window_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"
#include "player/playback/pace_timer.h"
#include "player/playback/sync_bus.h"

#include <atomic>
#include <memory>
#include <optional>

class CAudioIndex;
class CAudioPlayer;
class CVideoIndex;
class CVideoSource;
struct ChannelPlayState;
struct SourceChannelInfo;

// The audio side of a feed: what SyncAudioToVideo asks of and does to the file set's audio player.
// CAudioPlayerLink is the real one over CAudioPlayer.
class CFeedAudio {
public:
    virtual ~CFeedAudio() = default;
    virtual BOOL IsPlaying() = 0;
    virtual BOOL Play(LONG channel, const CDateTimeMs& time) = 0;
    virtual void SetChannel(LONG channel, const CDateTimeMs& time) = 0;
    virtual BOOL Stop() = 0;
    virtual void Reset() = 0;
    virtual CDateTimeMs GetPlayTime() = 0;
    // The start of the clip that covers time when time lies less than a second after it, else empty.
    virtual CDateTimeMs GetClipStartNear(const CDateTimeMs& time) = 0;
    // The clip index in use (null: none).
    virtual CAudioIndex* GetIndex() = 0;
    virtual CAudioPlayer* GetPlayer() { return nullptr; }
};

// CFeedAudio over a CAudioPlayer (not owned).
class CAudioPlayerLink : public CFeedAudio {
public:
    explicit CAudioPlayerLink(CAudioPlayer* player) : m_player(player) {}
    BOOL IsPlaying() override;
    BOOL Play(LONG channel, const CDateTimeMs& time) override;
    void SetChannel(LONG channel, const CDateTimeMs& time) override;
    BOOL Stop() override;
    void Reset() override;
    CDateTimeMs GetPlayTime() override;
    CDateTimeMs GetClipStartNear(const CDateTimeMs& time) override;
    CAudioIndex* GetIndex() override;
    CAudioPlayer* GetPlayer() override { return m_player; }

private:
    CAudioPlayer* m_player;
};

// What SyncAudioToVideo decides once the audio plays along (the feed and the player as they are).
enum class AudioSyncAction {
    Start,           // start the player at t; result 0
    MoveToFrame,     // move the player to t; result 0 or 2
    MoveToClipStart, // move the player to the clip start n; result 1
    KeepOffset,      // audio offset = d; result 0
    HoldFrame,       // the video is ahead: show the frame again; result 1
    Nothing,         // behind but synchronised; result 0
    JumpVideo,       // behind: jump the video to the frame at the audio time; result 2
};
struct AudioSyncDecision {
    AudioSyncAction action = AudioSyncAction::Nothing;
    LONG result = 0;
    LONG offsetMs = 0; // KeepOffset: d
};
// t: the frame time less the alignment; a: the player's play time; n: the clip start near a (empty
// when a lies a second or more into its clip).
AudioSyncDecision DecideAudioSync(BOOL playerPlaying, BOOL force, const CDateTimeMs& t, const CDateTimeMs& a,
                                  const CDateTimeMs& n, BOOL synchronized);
// The frame time less the alignment (for a negative alignment, plus its magnitude).
CDateTimeMs AlignAudioTime(const CDateTimeMs& frameTime, LONG alignmentMs);

// The three status texts of a feed.
struct FeedStatusTexts {
    CString description;
    CString position;
    CString playState;
};

class CPlaybackFeed : public CSyncReceiver {
public:
    static constexpr LONG kSeekSourceReceivedTime = 4;
    // The parameter of the go-to-start a feed sends when its file was opened (before it first ran).
    static constexpr LONG kGoToStartOpening = 1;

    CPlaybackFeed();
    // Stops the thread and leaves the bus before anything else goes. A class derived from the feed
    // does both first in its own destructor (StopThread, DetachFromBus): until then the thread and
    // other feeds' threads call the feed's virtual operations.
    ~CPlaybackFeed() override;

    // ---- Synchronisation ----
    // Counts the opening go-to-starts queued (kGoToStartOpening), then queues as the receiver does.
    void PostSyncMessage(const SyncMessage& message) override;
    LONG ProcessSyncMessage(DWORD milliseconds) override;
    BOOL IsPlayingAtEnd() override;
    void SetSynchronized(BOOL on, BOOL seek);
    BOOL IsSynchronized() { return ReadLocked(&m_lock, m_bSynchronized); }
    // A feed the window shows alone leaves the bus for that time and then comes back as it was:
    // HoldOffBus keeps whether the feed is synchronised and takes it off the bus (a held feed stays
    // held with what it kept), ReleaseBusHold gives a held feed that state back (nothing for a feed
    // not held). The kept state is the feed's own, so it outlasts other feeds being added, closed or
    // shown alone. SetSynchronized leaves the hold as it is: a feed that leaves the bus and comes
    // back while held (a slider drag, full screen) still returns to what was kept.
    void HoldOffBus();
    void ReleaseBusHold();

    // ---- Lifecycle and play state ----
    BOOL StartThread();
    BOOL IsPlaying();
    void SetPlaying(BOOL play);
    void Pause() { SetPlaying(FALSE); }
    BOOL IsReady(BOOL needIndex);
    void EndPlayback();
    // Whether a thread object exists (tests and the main window).
    BOOL HasThread();
    // Stops the playback thread and deletes its object (the destructor's stop).
    void StopThread();

    // ---- Position ----
    LONG GetCurrentFrame();
    void SetCurrentFrame(LONG index);
    LONG GetRangeStart();
    LONG GetRangeEnd();
    void ClampToRange(LONG& index);
    void SeekToFrame(LONG index);
    void StepForward(LONG n);
    void StepBackward(LONG n);
    LONG FindFrameAtTime(const CDateTimeMs& time, BOOL* exact);
    void SeekToTime(const CDateTimeMs& time);
    void SeekToListRecord(const CDateTimeMs& time);
    void AdvanceToNextFrame();
    LONG GetNextFrameIndex(LONG* step);
    LONG FindKeyFrame(LONG n, BOOL forward);
    CDateTimeMs GetCurrentTime();

    // ---- Range marks ----
    void SetMark(int kind);
    LONG GetMark(int kind);
    // Sets the marks directly (-1: none), as SetMark leaves them.
    void SetMarks(LONG start, LONG end);
    void GoToRangeStart();
    void GoToRangeEnd();
    LONG GetRangeFirstClip();
    LONG GetRangeLastClip();

    // ---- Frame rate ----
    void SetUseUserFPS(BOOL on);
    BOOL UseUserFPS() { return ReadLocked(&m_lock, m_bUseUserFPS); }
    void SetUserFPS(double fps) { WriteLocked(&m_lock, m_dUserFPS, fps); }
    double GetUserFPS() { return ReadLocked(&m_lock, m_dUserFPS); }
    void SetKeyFramesOnly(BOOL on);
    BOOL IsKeyFramesOnly() { return ReadLocked(&m_lock, m_bKeyFramesOnly); }
    void SetPacingFPS(double fps);
    double GetPacingFPS() { return ReadLocked(&m_lock, m_dPacingFPS); }
    double GetPlaybackFPS();

    // ---- Audio ----
    void SetAudioChannel(LONG channel) { WriteLocked(&m_lock, m_nAudioChannel, channel); }
    LONG GetAudioChannel() { return ReadLocked(&m_lock, m_nAudioChannel); }
    // The file set's audio player (owned by the main window), or null.
    void SetAudioPlayer(CAudioPlayer* player);
    CAudioPlayer* GetAudioPlayer() { return ReadLocked(&m_lock, m_pAudioPlayer); }
    // The audio side through any CFeedAudio (not owned); SetAudioPlayer sets a CAudioPlayerLink.
    void SetFeedAudio(CFeedAudio* audio);
    CFeedAudio* GetFeedAudio() { return ReadLocked(&m_lock, m_pAudio); }
    LONG SyncAudioToVideo(BOOL force, LONG frame, CDateTimeMs* audioTime);
    LONG GetAudioOffset() { return ReadLocked(&m_lock, m_nAudioOffset); }
    void SetAudioOffset(LONG ms) { WriteLocked(&m_lock, m_nAudioOffset, ms); }

    // ---- Display ----
    void SetFieldMode(int mode);
    int GetFieldMode() { return ReadLocked(&m_lock, m_nFieldMode); }
    void SetMotionZoneDisplay(BOOL on);
    BOOL IsMotionZoneDisplay() { return ReadLocked(&m_lock, m_bMotionZoneDisplay); }
    void SetMotionSensitivity(int sensitivity);
    int GetMotionSensitivity() { return ReadLocked(&m_lock, m_nMotionSensitivity); }
    void SetZoomDragging(BOOL down);
    void PanZoom(int x, int y);
    void SetZoomLevel(int percent);
    int GetZoomLevel();
    void Rotate(BOOL anticlockwise);
    void SetDigitalPtzDispMode(int mode, BOOL flag);
    void SetDigitalPtzRotate(BOOL on);
    int GetDigitalPtzDispMode();
    BOOL GetDigitalPtzControlFlag();
    BOOL GetDigitalPtzRotate();
    LONG GetAspectPercent();
    void SetZoomRect(const RECT* rect);
    // The rectangle the feed draws with; false when it has none.
    bool GetZoomRect(RECT* rect);
    void SetFullScreen(BOOL on);
    BOOL IsFullScreen() { return ReadLocked(&m_lock, m_bFullScreen); }
    void SetChannel(int channel) { WriteLocked(&m_lock, m_nChannel, channel); }
    int GetChannel() { return ReadLocked(&m_lock, m_nChannel); }
    CVideoIndex* GetIndex();
    void SetFileType(int fileType) { WriteLocked(&m_lock, m_nFileType, fileType); }
    int GetFileType() { return ReadLocked(&m_lock, m_nFileType); }
    void SetFilePath(LPCSTR path);
    CString GetFilePath() { return ReadLocked(&m_lock, m_filePath); }
    void SetAppTitle(LPCSTR title);
    CString GetAppTitle() { return ReadLocked(&m_lock, m_appTitle); }
    void SetVideoSource(CVideoSource* source) { WriteLocked(&m_lock, m_pSource, source); }
    CVideoSource* GetVideoSource() { return ReadLocked(&m_lock, m_pSource); }
    void SetStatusWindow(HWND window) { WriteLocked(&m_lock, m_hStatusWindow, window); }
    HWND GetStatusWindow() { return ReadLocked(&m_lock, m_hStatusWindow); }
    void SetPlayStateWindow(HWND window) { WriteLocked(&m_lock, m_hPlayStateWindow, window); }
    HWND GetPlayStateWindow() { return ReadLocked(&m_lock, m_hPlayStateWindow); }
    void SetSliderWindow(HWND window) { WriteLocked(&m_lock, m_hSliderWindow, window); }
    HWND GetSliderWindow() { return ReadLocked(&m_lock, m_hSliderWindow); }
    void SetVideoWindow(HWND window) { WriteLocked(&m_lock, m_hVideoWindow, window); }
    HWND GetVideoWindow() { return ReadLocked(&m_lock, m_hVideoWindow); }
    void SetMainWindow(HWND window) { WriteLocked(&m_lock, m_hMainWindow, window); }
    HWND GetMainWindow() { return ReadLocked(&m_lock, m_hMainWindow); }
    void SetSeekSource(LONG source) { WriteLocked(&m_lock, m_nSeekSource, source); }
    LONG GetSeekSource() { return ReadLocked(&m_lock, m_nSeekSource); }
    LONG GetDecodedFrame() { return ReadLocked(&m_lock, m_nDecodedFrame); }
    void SetDecodedFrame(LONG frame) { WriteLocked(&m_lock, m_nDecodedFrame, frame); }
    LONG GetRenderedFrame() { return ReadLocked(&m_lock, m_nRenderedFrame); }
    void SetRenderedFrame(LONG frame) { WriteLocked(&m_lock, m_nRenderedFrame, frame); }
    void SetStatusDescription(LPCSTR text);
    CString GetStatusDescription() { return ReadLocked(&m_lock, m_statusDescription); }
    BOOL IsOffTime() { return ReadLocked(&m_lock, m_bOffTime); }
    BOOL IsAwaitingReport() { return ReadLocked(&m_lock, m_bAwaitingReport); }
    // The frame shown whose report the main window did not take in time (-1: none).
    LONG GetUnreportedFrame() { return ReadLocked(&m_lock, m_nUnreportedFrame); }
    // The feed's lock (re-entrant), for callers that must know whether it is free.
    CRITICAL_SECTION* GetLock() const { return &m_lock; }

    // ---- Texts ----
    CString FormatTitle();
    // Builds the three status texts (empty when not ready).
    FeedStatusTexts BuildStatusTexts();
    void UpdateStatusText(BOOL limited);

    // ---- Drawing ----
    BOOL RenderFrame(BOOL paint, BOOL report, const CDateTimeMs* time);
    // Tells the main window (WM_FRAME_SHOWN) that a frame was shown; notes whether it took it in time.
    void ReportFrameShown(HANDLE stopEvent);
    BOOL DecodeFrame(LONG index);

    // ---- Exports, snapshots and verification ----
    CString MakeDefaultExportName(LPCSTR extension);
    void SaveSnapshotBMPOriginal();
    void SaveSnapshotJPGOriginal();
    void SaveSnapshotBMPScaled();
    void SaveSnapshotJPGScaled();
    void Print();
    void ExportFootage(int streamMode, double frameRate);
    void ExportAVI();
    void ExportAudioWAV();
    // Verifies the frames of the range; the first failure is shown and sought. Returns the index of
    // the first failed frame, -1 when all passed, -2 when cancelled or not verifiable.
    LONG AuthenticateVideo();

    // ---- Playback thread ----
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void PlaybackLoop();
    DWORD PaceNow() { return m_paceTimer.Now(); }

    // A window message asked for under the feed's lock, kept with its own copy of the text.
    struct PendingSend;
    // Sends what this thread asked for while it held feed locks.
    static void FlushPendingSends();

protected:
    // Called on the thread that handles the queue between taking the head message and handling it.
    // Nothing by default; tests hold the thread here.
    virtual void OnSyncMessageTaken(const SyncMessage& /*message*/) {}

private:
    friend class CFeedLockScope;

    // The source's state of the current channel; call with the feed's lock held. Null without one.
    ChannelPlayState* ChannelState();
    SourceChannelInfo* ChannelInfo();
    CVideoIndex* IndexLocked();
    // Under the feed's lock, calls call(source) when the feed has a source; FromSourceLocked gives
    // its result, or fallback without a source.
    template <typename Call> void ForSourceLocked(Call call);
    template <typename Result, typename Call> Result FromSourceLocked(Result fallback, Call call);
    LONG IndexCount();
    // statusGeneration: the generation of the status texts the message belongs to (0: none).
    void SendToMainWindow(HWND window, UINT message, WPARAM wParam, LPCSTR text, LPARAM lParam,
                          LONG statusGeneration = 0);
    void SendThroughBus(const SyncMessage& message);
    HANDLE ThreadStopEvent();
    // A position the operator set (outside the handling of the queue): the opening jumps to the
    // range start still queued are left undone.
    void SupersedeOpeningJump();
    // Under the feed's lock: whether a seek or jump with this stamp comes too late to move the
    // feed; when it does not, the feed's position takes the stamp.
    bool IsStalePosition(LONGLONG stamp);

    // Guarded by m_lock.
    LONG m_bMotionZoneDisplay = 0;
    LONG m_bFullScreen = 0;
    LONG m_bUseUserFPS = 0;
    CAudioPlayer* m_pAudioPlayer = nullptr;
    std::unique_ptr<CAudioPlayerLink> m_audioPlayerLink;
    CFeedAudio* m_pAudio = nullptr;
    CVideoSource* m_pSource = nullptr;
    mutable CRITICAL_SECTION m_lock;
    CString m_appTitle;
    CString m_filePath;
    CString m_statusDescription;
    int m_nFieldMode = 0;
    HWND m_hStatusWindow = nullptr;
    HWND m_hPlayStateWindow = nullptr;
    HWND m_hSliderWindow = nullptr;
    std::unique_ptr<NThread> m_pThread;
    // A copy of the running thread's stop event, kept by every send queued from it.
    std::shared_ptr<void> m_threadStopEvent;
    LONG m_bThreadEnding = 0; // the thread left its loop on its own (EndPlayback)
    double m_dUserFPS = 3.0;
    double m_dPacingFPS = 3.0;
    LONG m_nSeekSource = 0;
    HWND m_hMainWindow = nullptr;
    HWND m_hVideoWindow = nullptr;
    int m_nChannel = 0;
    HANDLE m_hPauseEvent = nullptr;
    // Whether the pause event is reset, written with it under the feed lock, so that IsPlaying
    // reads the play state without the lock a feed holds for a whole paint.
    std::atomic<bool> m_playingMirror{true};
    LONG m_nAudioChannel = -1;
    LONG m_nAudioOffset = 0;
    int m_nMotionSensitivity = 35;
    LONG m_nRangeStartMark = -1;
    LONG m_nRangeEndMark = -1;
    LONG m_nDecodedFrame = -1;
    LONG m_nRenderedFrame = -1;
    int m_nFileType = 0;
    CPaceTimer m_paceTimer{2};
    LONG m_bSynchronized = 1;
    LONG m_bHeldOffBus = 0;
    LONG m_bSynchronizedBeforeHold = 0;
    LONG m_bOffTime = 0;
    LONG m_bKeyFramesOnly = 0;
    LONG m_bAwaitingReport = 1;
    std::optional<RECT> m_zoomRect;
    HICON m_hSyncIcon = nullptr;
    HICON m_hAudioIcon = nullptr;
    // The jumps to the range start sent when a file was opened (a feed's own, and through the bus
    // those of the other synchronised feeds' files): how many are queued, and whether the operator
    // placed the feed since they were (then they are left undone). The feed's thread may end while
    // the index loads and leave them queued until the next play or pause.
    LONG m_nOpeningJumpsQueued = 0;
    LONG m_bOpeningJumpsSuperseded = 0;
    // The stamp of the feed's position (SyncMessage::stamp): a seek or a jump from the bus with an
    // earlier one was sent before the feed was placed where it is, and moves nothing.
    LONGLONG m_nPositionStamp = 0;
    LONG m_bThreadStarted = 0;
    // Counts the status texts built (UpdateStatusText).
    LONG m_nStatusGeneration = 0;
    // The latest status texts did not reach a window in time: the thread sends them again.
    LONG m_bStatusOwed = 0;
    // The main window was busy past the time limit when this frame was reported to it as shown (-1:
    // none): a paused feed's thread reports it again (the window's slider and zoom follow the report).
    LONG m_nUnreportedFrame = -1;
    // The code of the message the playback thread handled last (ProcessSyncMessage).
    LONG m_nLastHandledCode = 0;
};
