/*
 * Drives one channel of a video source as a playback feed. It keeps the current frame, range
 * marks, frame rate, audio following and display settings under a per-feed critical section. It
 * trades play, pause, seek and position messages with other feeds over a sync bus, and the feed's
 * worker thread handles them in ProcessSyncMessage. CFeedLockScope counts the feed locks each
 * thread holds, and window messages asked for meanwhile are queued per thread and sent only once
 * the outermost lock is left, so no SendMessage runs under a feed lock. Seeks and jumps carry a
 * process-wide stamp so a feed ignores positions older than its own, and status sends carry a
 * generation so texts overtaken in delivery are rebuilt.
 */
#include "player/playback/playback_feed.h"
#include "platform/win32/last_error.h"

#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "decode/video_frame_header.h"
#include "footage/audio/audio_index.h"
#include "footage/audio/audio_player.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "platform/ui/controls.h"
#include "platform/ui/icons.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "player/playback/feed_lock.h"
#include "player/playback/player_preferences.h"
#include "player/window/player_messages.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

// ---- The feed's lock and the sends kept until it is left ----

struct CPlaybackFeed::PendingSend {
    // One window message held until its thread leaves its last feed lock; FlushPendingSends
    // delivers it to window with SendMessageTimeout.
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    // When hasText is set, the text is copied into this entry and a pointer to that copy goes out
    // as lParam in place of lParam, so the caller's buffer need not outlive the call.
    bool hasText = false;
    std::string text;
    LPARAM lParam = 0;
    // Shared copy of the feed thread's stop event taken at queuing time: a send is dropped once it
    // is set, and the handle stays open while any queued entry still refers to it, even after the
    // feed has dropped its own copy.
    std::shared_ptr<void> stopEvent;
    // A status text or slider position: the feed, and the generation of the texts it belongs to.
    CPlaybackFeed* statusFeed = nullptr;
    // Zero marks a send that is no status send; a nonzero value is compared with the feed's
    // m_nStatusGeneration after delivery to tell whether newer texts were built meanwhile.
    LONG statusGeneration = 0;
};

namespace {

// Feed locks this thread holds (of any feed), and the window messages it asked for meanwhile.
thread_local int t_feedLockDepth = 0;
// Filled by SendToMainWindow and drained by FlushPendingSends; being thread_local, each thread
// delivers only what it queued itself.
thread_local std::vector<CPlaybackFeed::PendingSend> t_pendingSends;
// The feed whose queued message this thread is handling (ProcessSyncMessage), if any.
thread_local const CPlaybackFeed* t_handlingFeed = nullptr;
// Set while this thread sends a feed's status again because newer texts were built meanwhile.
thread_local bool t_refreshingStatus = false;
// The last stamp given to a position (SyncMessage::stamp), for every feed of the process.
std::atomic<LONGLONG> g_lastPositionStamp{0};

// Pre-increment on the atomic gives every caller a distinct, strictly rising stamp starting at 1,
// so 0 stays free to mean a message with no order (see IsStalePosition).
LONGLONG NextPositionStamp()
{
    return ++g_lastPositionStamp;
}

// Resource ids of the sync-state icon and the audio icon, both loaded at kIconSize pixels square.
constexpr int kStateIconId = 218;
constexpr int kAudioIconId = 229;
constexpr int kIconSize = 16;
// Window around zero of the frame-minus-audio difference inside which DecideAudioSync leaves the
// audio running and records the gap; kClipJumpMs is the distance past which frame and clip start
// both count as far from the audio.
constexpr LONG kAudioSyncWindowMs = 350;
constexpr LONG kClipJumpMs = 1000;

// LR_SHARED makes the system own the loaded icon, which is why the destructor never destroys these
// handles.
HICON LoadGroupIcon(int id)
{
    return static_cast<HICON>(LoadImageA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id), IMAGE_ICON, kIconSize,
                                         kIconSize, LR_SHARED));
}

} // namespace

// Takes the lock at construction; the destructor leaves only if the scope still holds it, so a
// method may Leave and Enter again in between (RenderFrame does).
CFeedLockScope::CFeedLockScope(const CPlaybackFeed* feed) : m_section(&feed->m_lock)
{
    Enter();
}

CFeedLockScope::~CFeedLockScope()
{
    if (m_held) {
        Leave();
    }
}

// The depth counts locks of every feed together, so re-entering this feed's lock (a critical
// section is recursive for its owner) or nesting two feeds' locks keeps window sends queued until
// all are left.
void CFeedLockScope::Enter()
{
    EnterCriticalSection(m_section);
    ++t_feedLockDepth;
    m_held = true;
}

// m_held is cleared first so the destructor never leaves twice; the flush runs after the section
// is released, so the queued SendMessage calls happen with no feed lock held on this thread.
void CFeedLockScope::Leave()
{
    m_held = false;
    LeaveCriticalSection(m_section);
    if (--t_feedLockDepth == 0) {
        CPlaybackFeed::FlushPendingSends();
    }
}

// ---- CAudioPlayerLink ----

BOOL CAudioPlayerLink::IsPlaying()
{
    return m_player->IsPlaying();
}
// Each call forwards to the wrapped player, which takes times by pointer; the link lets a bare
// CAudioPlayer serve behind m_pAudio, which SetFeedAudio may point at a CFeedAudio instead.
BOOL CAudioPlayerLink::Play(LONG channel, const CDateTimeMs& time)
{
    return m_player->Play(channel, &time);
}
void CAudioPlayerLink::SetChannel(LONG channel, const CDateTimeMs& time)
{
    m_player->SetChannel(channel, &time);
}
BOOL CAudioPlayerLink::Stop()
{
    return m_player->Stop();
}
void CAudioPlayerLink::Reset()
{
    m_player->Reset();
}
CDateTimeMs CAudioPlayerLink::GetPlayTime()
{
    return m_player->GetPlayTime();
}
CDateTimeMs CAudioPlayerLink::GetClipStartNear(const CDateTimeMs& time)
{
    return m_player->GetClipStartNear(time);
}
CAudioIndex* CAudioPlayerLink::GetIndex()
{
    return m_player->GetIndex();
}

// ---- Audio decisions ----

CDateTimeMs AlignAudioTime(const CDateTimeMs& frameTime, LONG alignmentMs)
{
    // A positive alignment moves the audio target earlier, a negative one later: with 200 a frame
    // at 10:00:00.500 maps to audio 10:00:00.300, with -200 to 10:00:00.700.
    return alignmentMs >= 0 ? frameTime.SubtractMs(alignmentMs) : frameTime.AddMs(-alignmentMs);
}

// t is the aligned frame time, a the player's time and n the start of the clip near a;
// SyncAudioToVideo leaves a and n empty whenever the player is stopped or force is set, and that
// case is caught first as Start.
AudioSyncDecision DecideAudioSync(BOOL playerPlaying, BOOL force, const CDateTimeMs& t, const CDateTimeMs& a,
                                  const CDateTimeMs& n, BOOL synchronized)
{
    AudioSyncDecision decision;
    if (!playerPlaying || force) {
        decision.action = AudioSyncAction::Start;
        return decision;
    }
    if (n.IsEmpty()) {
        // More than a second into its clip the audio follows the video frame by frame.
        decision.action = AudioSyncAction::MoveToFrame;
        return decision;
    }
    // DiffMs is signed, this minus the argument, as JumpVideo's walk confirms. Both frame and clip
    // start lie over a second past the audio: the audio moves to the clip start if the frame is
    // past it, else to the frame. Example: a 10:00:00, n 10:00:02, t 10:00:05 gives
    // MoveToClipStart with result 1; t 10:00:01.5 gives MoveToFrame with result 2.
    if (t.DiffMs(a, false) > kClipJumpMs && n.DiffMs(a, false) > kClipJumpMs) {
        if (t > n) {
            decision.action = AudioSyncAction::MoveToClipStart;
            decision.result = 1;
        } else {
            decision.action = AudioSyncAction::MoveToFrame;
            decision.result = 2;
        }
        return decision;
    }
    // Otherwise d = t - a picks the case: |d| under 350 keeps the audio and records d (t
    // 10:00:00.200, a 10:00:00.000 gives 200); d of 350 or more asks to hold the frame; d of -350
    // or less jumps the video to the audio, except for a synchronised feed, where nothing is done.
    const LONGLONG d = t.DiffMs(a, false);
    if (d > -kAudioSyncWindowMs && d < kAudioSyncWindowMs) {
        decision.action = AudioSyncAction::KeepOffset;
        decision.offsetMs = static_cast<LONG>(d);
    } else if (d >= kAudioSyncWindowMs) {
        decision.action = AudioSyncAction::HoldFrame;
        decision.result = 1;
    } else if (synchronized) {
        decision.action = AudioSyncAction::Nothing;
    } else {
        decision.action = AudioSyncAction::JumpVideo;
        decision.result = 2;
    }
    return decision;
}

// ---- Construction ----

CPlaybackFeed::CPlaybackFeed()
{
    // The pause event is manual-reset and starts unsignalled; the pause and play handlers set and
    // reset it, and BuildStatusTexts reads unsignalled as playing.
    InitializeCriticalSection(&m_lock);
    m_hPauseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    RegisterPlayerTextMessages();
    m_hSyncIcon = LoadGroupIcon(kStateIconId);
    m_hAudioIcon = LoadGroupIcon(kAudioIconId);
    SetUserFPS(3.0);
    // Last: from here on other feeds' threads may call into this one through the bus.
    AttachToBus();
}

// The feed is marked paused before its thread is stopped, leaves the bus only after the thread is
// gone, and the lock is deleted only after StopThread, which still takes it.
CPlaybackFeed::~CPlaybackFeed()
{
    SetEvent(m_hPauseEvent);
    m_playingMirror = false;
    StopThread();
    DetachFromBus();
    if (m_pAudio) {
        m_pAudio->Stop();
    }
    m_zoomRect.reset();
    DeleteLock(&m_lock);
    CloseHandle(m_hPauseEvent);
}

// The thread object is moved out under the lock and stopped outside it, so a thread that is
// waiting for this feed's lock can still run to its end; dropping the stop-event copy means new
// sends carry none, while queued ones keep their own reference.
void CPlaybackFeed::StopThread()
{
    std::unique_ptr<NThread> thread;
    {
        CFeedLockScope lock(this);
        thread = std::move(m_pThread);
        m_threadStopEvent.reset();
    }
    if (thread) {
        // The thread's sends give up as soon as its stop event is set, so this wait is short.
        thread->Stop(FALSE);
    }
}

BOOL CPlaybackFeed::HasThread()
{
    CFeedLockScope lock(this);
    return m_pThread != nullptr;
}

// Returns the live thread's own stop event, not the duplicated copy, so the handle is usable only
// while that thread object exists.
HANDLE CPlaybackFeed::ThreadStopEvent()
{
    CFeedLockScope lock(this);
    return m_pThread ? m_pThread->GetStopEvent() : nullptr;
}

// Any previous thread is reaped first, outside the lock. The new stop event is duplicated into a
// handle owned by a shared_ptr so queued sends can test it after the thread object is gone; if
// duplication fails, later sends carry no stop event. The flags are reset before Start so the new
// thread never sees the previous one's ending state.
BOOL CPlaybackFeed::StartThread()
{
    std::unique_ptr<NThread> previous;
    {
        CFeedLockScope lock(this);
        previous = std::move(m_pThread);
        m_threadStopEvent.reset();
    }
    if (previous) {
        previous->Stop(FALSE);
        previous.reset();
    }
    auto thread = std::make_unique<NThread>();
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), thread->GetStopEvent(), GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CFeedLockScope lock(this);
    m_threadStopEvent = copy ? std::shared_ptr<void>(copy, [](void* h) { CloseHandle(h); }) : nullptr;
    m_pThread = std::move(thread);
    m_bThreadEnding = 0;
    m_bThreadStarted = 1;
    return m_pThread->Start(&CPlaybackFeed::ThreadProc, this, THREAD_PRIORITY_NORMAL);
}

// ---- Play state ----

BOOL CPlaybackFeed::IsPlaying()
{
    // Read without the feed lock: m_playingMirror is atomic and written by the play and pause
    // handlers, EndPlayback and the destructor.
    return m_playingMirror.load() ? TRUE : FALSE;
}

// A missing, ending or stopped thread is replaced before the message goes out, because only the
// feed thread's ProcessSyncMessage acts on SYNC_PLAY and SYNC_PAUSE; this call leaves
// m_playingMirror as it is.
void CPlaybackFeed::SetPlaying(BOOL play)
{
    bool start = false;
    {
        CFeedLockScope lock(this);
        start = m_pThread == nullptr || m_bThreadEnding || !m_pThread->IsRunning();
    }
    if (start) {
        StartThread();
    }
    SendThroughBus(SyncMessage{play ? SYNC_PLAY : SYNC_PAUSE, std::nullopt, 0});
}

// With no bus link the message is dropped without notice.
void CPlaybackFeed::SendThroughBus(const SyncMessage& message)
{
    if (CSyncBusClient* link = GetBusLink()) {
        link->Send(message);
    }
}

BOOL CPlaybackFeed::IsReady(BOOL needIndex)
{
    CFeedLockScope lock(this);
    if (m_nFileType == 0 || m_pSource == nullptr) {
        return FALSE;
    }
    // The feed's own channel: feeds that share one source (one per channel) each need only their
    // own view, whichever channel the window has made the source's current one.
    if (!m_pSource->IsReady(needIndex, m_nChannel)) {
        return FALSE;
    }
    return m_pSource->GetVideoIndex(m_nChannel) != nullptr &&
           m_pSource->GetChannelInfo(m_nChannel) != nullptr;
}

void CPlaybackFeed::EndPlayback()
{
    // The thread is ending: the feed is paused at once (no thread is left to take a queued pause),
    // and the next play or pause starts a new thread (StartThread reaps this one).
    CFeedLockScope lock(this);
    SetEvent(m_hPauseEvent);
    m_playingMirror = false;
    m_bThreadEnding = 1;
}

// Only opening jumps already queued are marked: with none queued the flag stays clear, so an
// earlier seek cannot suppress an opening jump queued later.
void CPlaybackFeed::SupersedeOpeningJump()
{
    CFeedLockScope lock(this);
    if (m_nOpeningJumpsQueued > 0) {
        m_bOpeningJumpsSuperseded = 1;
    }
}

// Keeps the highest stamp seen. Example: with m_nPositionStamp 7, stamp 5 is stale, 7 is accepted
// (equal is not stale), and 9 is accepted and stored; stamp 0 never changes it.
bool CPlaybackFeed::IsStalePosition(LONGLONG stamp)
{
    CFeedLockScope lock(this);
    if (stamp == 0) {
        return false; // a message that claims no order moves the feed as ever
    }
    if (stamp < m_nPositionStamp) {
        return true;
    }
    m_nPositionStamp = stamp;
    return false;
}

void CPlaybackFeed::PostSyncMessage(const SyncMessage& message)
{
    if (message.code == SYNC_GOTO_START && message.parameter == kGoToStartOpening) {
        // Counted and queued under the feed's lock, so that the handler never sees one uncounted.
        CFeedLockScope lock(this);
        ++m_nOpeningJumpsQueued;
        CSyncReceiver::PostSyncMessage(message);
        return;
    }
    CSyncReceiver::PostSyncMessage(message);
}

// Compared with GetRangeEnd, which is the end mark when both marks are set and the last index
// frame otherwise.
BOOL CPlaybackFeed::IsPlayingAtEnd()
{
    CFeedLockScope lock(this);
    return GetCurrentFrame() == GetRangeEnd() && IsPlaying();
}

// ---- Source helpers (feed lock held) ----

ChannelPlayState* CPlaybackFeed::ChannelState()
{
    // Callers of these four helpers hold the feed lock; they take no lock themselves, and each
    // gives null, or 0 for IndexCount, without a source.
    return m_pSource ? m_pSource->GetChannelState(m_nChannel) : nullptr;
}

SourceChannelInfo* CPlaybackFeed::ChannelInfo()
{
    return m_pSource ? m_pSource->GetChannelInfo(m_nChannel) : nullptr;
}

CVideoIndex* CPlaybackFeed::IndexLocked()
{
    return m_pSource ? m_pSource->GetVideoIndex(m_nChannel) : nullptr;
}

// 0 without a source or index, which makes GetRangeEnd return -1 in that case.
LONG CPlaybackFeed::IndexCount()
{
    CVideoIndex* index = IndexLocked();
    return index ? index->GetCount() : 0;
}

// ---- Position ----

LONG CPlaybackFeed::GetCurrentFrame()
{
    // Lock order is feed lock, then source lock; currentFrame lives in the source's per-channel
    // state, guarded by the source lock. 0 without a source.
    CFeedLockScope lock(this);
    ChannelPlayState* state = ChannelState();
    if (!state) {
        return 0;
    }
    CScopedLock sourceLock(m_pSource->GetLock());
    return state->currentFrame;
}

// Stores the index as given; the callers in this file bound it first.
void CPlaybackFeed::SetCurrentFrame(LONG index)
{
    CFeedLockScope lock(this);
    ChannelPlayState* state = ChannelState();
    if (!state) {
        return;
    }
    CScopedLock sourceLock(m_pSource->GetLock());
    state->currentFrame = index;
}

// The marks apply only as a pair: with either unset the range is the whole index, 0 to count-1.
LONG CPlaybackFeed::GetRangeStart()
{
    CFeedLockScope lock(this);
    return m_nRangeStartMark >= 0 && m_nRangeEndMark >= 0 ? m_nRangeStartMark : 0;
}

LONG CPlaybackFeed::GetRangeEnd()
{
    CFeedLockScope lock(this);
    return m_nRangeStartMark >= 0 && m_nRangeEndMark >= 0 ? m_nRangeEndMark : IndexCount() - 1;
}

// Example: with marks 10 and 50, 5 becomes 10 and 60 becomes 50; with no marks and 100 frames, 120
// becomes 99.
void CPlaybackFeed::ClampToRange(LONG& index)
{
    CFeedLockScope lock(this);
    const LONG start = GetRangeStart();
    const LONG end = GetRangeEnd();
    if (index < start) {
        index = start;
    } else if (index >= end) {
        index = end;
    }
}

// A seek made here while this thread is not handling this feed's own bus message counts as a new
// local position: it takes a fresh stamp and supersedes queued opening jumps, so older seeks from
// the bus lose to it. Unless the seek came from a received time, it clears m_bOffTime and queues a
// SYNC_REPORT to this feed, whose handler sends the position to the bus when synchronised.
void CPlaybackFeed::SeekToFrame(LONG index)
{
    CFeedLockScope lock(this);
    if (!IsReady(TRUE)) {
        return;
    }
    try {
        ClampToRange(index);
        SetCurrentFrame(index);
        if (t_handlingFeed != this) {
            // A position set here (not by a seek from the bus): later than anything sent so far.
            SupersedeOpeningJump();
            m_nPositionStamp = NextPositionStamp();
        }
        if (m_nSeekSource != kSeekSourceReceivedTime) {
            m_bOffTime = 0;
            PostSyncMessage(SyncMessage{SYNC_REPORT, std::nullopt, 0});
        }
        // DecodeFrame skips the source update when this frame is already decoded; a render without
        // report paints at once.
        DecodeFrame(index);
        RenderFrame(TRUE, FALSE, nullptr);
    } catch (const std::exception&) {
        // A failed read or draw leaves the feed where it is.
    }
}

// The sign of n is ignored: StepForward(-3) and StepForward(3) both move three frames on. Clamping
// here and again in SeekToFrame yields the same frame.
void CPlaybackFeed::StepForward(LONG n)
{
    if (!IsReady(TRUE)) {
        return;
    }
    LONG target = GetCurrentFrame() + (n < 0 ? -n : n);
    ClampToRange(target);
    SeekToFrame(target);
}

// As StepForward, the absolute value of n is taken, so this always moves towards the range start.
void CPlaybackFeed::StepBackward(LONG n)
{
    if (!IsReady(TRUE)) {
        return;
    }
    LONG target = GetCurrentFrame() - (n < 0 ? -n : n);
    ClampToRange(target);
    SeekToFrame(target);
}

// Linear search for the first frame not earlier than time: frames at 1 s, 2 s and 3 s give 1 for
// 2.5 s and 3 (the count) for 4 s. -1 comes back on an empty or missing index or a thrown error.
// exact is set only when the found frame's formatted time equals the formatted time sought.
LONG CPlaybackFeed::FindFrameAtTime(const CDateTimeMs& time, BOOL* exact)
{
    CFeedLockScope lock(this);
    if (exact) {
        *exact = FALSE;
    }
    try {
        CVideoIndex* index = IndexLocked();
        const LONG count = index ? index->GetCount() : 0;
        if (count <= 0) {
            return -1;
        }
        LONG i = 0;
        while (i < count && index->GetRecord(i)->GetTime() < time) {
            ++i;
        }
        if (exact && i < count) {
            *exact = time.FormatDateTime() == index->GetRecord(i)->GetTime().FormatDateTime();
        }
        return i;
    } catch (const std::exception&) {
        return -1;
    }
}

// m_nSeekSource marks the seek as driven from the bus, so SeekToFrame neither clears m_bOffTime
// nor reports back; it is reset afterwards, also after a failed seek, since SeekToFrame catches
// its own errors. While paused, a time between frames sets m_bOffTime, which RenderFrame shows
// dimmed for a synchronised feed.
void CPlaybackFeed::SeekToTime(const CDateTimeMs& time)
{
    CFeedLockScope lock(this);
    if (IndexCount() <= 0) {
        return;
    }
    BOOL exact = FALSE;
    const LONG i = FindFrameAtTime(time, &exact);
    m_bOffTime = !IsPlaying() && !exact;
    m_nSeekSource = kSeekSourceReceivedTime;
    SeekToFrame(i);
    m_nSeekSource = 0;
}

// Like SeekToTime but as a local seek: it takes a new stamp and reports the position, so
// synchronised feeds follow. An invalid time is rejected before the lock is taken.
void CPlaybackFeed::SeekToListRecord(const CDateTimeMs& time)
{
    if (time.GetStatus() != COleDateTime::valid) {
        return;
    }
    CFeedLockScope lock(this);
    if (IndexCount() <= 0) {
        return;
    }
    BOOL exact = FALSE;
    const LONG i = FindFrameAtTime(time, &exact);
    m_bOffTime = !IsPlaying() && !exact;
    SeekToFrame(i);
}

// Moves one frame, or to the next key frame in key-frame mode, without drawing, stamping or
// reporting.
void CPlaybackFeed::AdvanceToNextFrame()
{
    CFeedLockScope lock(this);
    if (!IsReady(TRUE)) {
        return;
    }
    const LONG current = GetCurrentFrame();
    LONG next = GetNextFrameIndex(nullptr);
    ClampToRange(next);
    SetCurrentFrame(next);
    if (next != current && m_pSource) {
        // Frames skipped on the way (key frames only) are passed all the same: the source shows
        // the point-of-sale rows of their seconds with the next frame.
        m_pSource->SetPosPlayedTo(next, m_nChannel);
    }
}

// In key-frame mode this may return the count when no key frame follows, which AdvanceToNextFrame
// then clamps to the range end. step gets the distance: current 10 with the next key frame at 25
// gives 15.
LONG CPlaybackFeed::GetNextFrameIndex(LONG* step)
{
    CFeedLockScope lock(this);
    const LONG current = GetCurrentFrame();
    LONG next = current + 1;
    if (m_bKeyFramesOnly) {
        next = FindKeyFrame(current + 1, TRUE);
    }
    if (step) {
        *step = next - current;
    }
    return next;
}

// Only the low byte of the frame kind is tested. Forward searches from max(n, 0) and gives the
// count when none is found, or n itself when n is at or past the count; backward searches from
// min(n, count-1) down and gives -1 when none is found.
LONG CPlaybackFeed::FindKeyFrame(LONG n, BOOL forward)
{
    CFeedLockScope lock(this);
    CVideoIndex* index = IndexLocked();
    const LONG count = index ? index->GetCount() : 0;
    if (forward) {
        if (n >= count) {
            return n;
        }
        for (LONG i = n < 0 ? 0 : n; i < count; ++i) {
            if (IsKeyFrameKind(index->GetRecord(i)->m_nFrameKind & 0xFF)) {
                return i;
            }
        }
        return count;
    }
    for (LONG i = n < count ? n : count - 1; i >= 0; --i) {
        if (IsKeyFrameKind(index->GetRecord(i)->m_nFrameKind & 0xFF)) {
            return i;
        }
    }
    return -1;
}

// The indexed time of the current frame, the channel state's time stamp when the frame is outside
// the index, or an empty time without a source.
CDateTimeMs CPlaybackFeed::GetCurrentTime()
{
    CFeedLockScope lock(this);
    CDateTimeMs time;
    time.SetEmpty();
    ChannelPlayState* state = ChannelState();
    if (!state) {
        return time;
    }
    CVideoIndex* index = IndexLocked();
    CScopedLock sourceLock(m_pSource->GetLock());
    const LONG current = state->currentFrame;
    if (index && current >= 0 && current < index->GetCount()) {
        return index->GetRecord(current)->GetTime();
    }
    return state->timeStamp;
}

// ---- Range marks ----

void CPlaybackFeed::SetMark(int kind)
{
    // Kind 0 clears both marks and the slider's selection; 1 sets the start and 2 the end at the
    // slider's position; any other kind returns after the slider has been read.
    HWND slider = GetSliderWindow();
    if (!slider) {
        return;
    }
    if (kind == 0) {
        {
            CFeedLockScope lock(this);
            m_nRangeStartMark = -1;
            m_nRangeEndMark = -1;
        }
        SendMessageA(slider, TBM_CLEARSEL, TRUE, 0);
        return;
    }
    // The slider is read outside the feed lock, since SendMessage waits for the window's thread.
    const LONG position = static_cast<LONG>(SendMessageA(slider, TBM_GETPOS, 0, 0));
    LONG start = 0;
    LONG end = 0;
    {
        CFeedLockScope lock(this);
        if (kind == 1) {
            m_nRangeStartMark = position;
            if (m_nRangeEndMark >= 0 && m_nRangeEndMark < m_nRangeStartMark) {
                std::swap(m_nRangeStartMark, m_nRangeEndMark);
            }
        } else if (kind == 2) {
            m_nRangeEndMark = position;
            if (m_nRangeStartMark >= 0 && m_nRangeStartMark > m_nRangeEndMark) {
                std::swap(m_nRangeStartMark, m_nRangeEndMark);
            }
        } else {
            return;
        }
        // Crossed marks are swapped: start mark 40 then end at 70 selects 40 to 70; setting the
        // start to 90 with end 70 swaps them to 70 and 90. A single mark selects just that
        // position.
        start = m_nRangeStartMark >= 0 ? m_nRangeStartMark : position;
        end = m_nRangeEndMark >= 0 ? m_nRangeEndMark : position;
    }
    SendMessageA(slider, TBM_SETSELSTART, FALSE, start);
    SendMessageA(slider, TBM_SETSELEND, TRUE, end);
}

// Any other kind answers whether a mark is set: -1 when neither is, 0 otherwise.
LONG CPlaybackFeed::GetMark(int kind)
{
    CFeedLockScope lock(this);
    if (kind == 1) {
        return m_nRangeStartMark;
    }
    if (kind == 2) {
        return m_nRangeEndMark;
    }
    return m_nRangeStartMark < 0 && m_nRangeEndMark < 0 ? -1 : 0;
}

// Stores both as given: no ordering, swap or slider update.
void CPlaybackFeed::SetMarks(LONG start, LONG end)
{
    CFeedLockScope lock(this);
    m_nRangeStartMark = start;
    m_nRangeEndMark = end;
}

void CPlaybackFeed::GoToRangeStart()
{
    // Before the feed ever ran, this is the jump that shows a newly opened file at its start.
    const LONG parameter = ReadLocked(&m_lock, m_bThreadStarted) ? 0 : kGoToStartOpening;
    Pause();
    // The jump takes a fresh stamp, so feeds that already hold a later position ignore it and
    // feeds with an older one follow.
    SendThroughBus(SyncMessage{SYNC_GOTO_START, std::nullopt, parameter, NextPositionStamp()});
}

void CPlaybackFeed::GoToRangeEnd()
{
    Pause();
    SendThroughBus(SyncMessage{SYNC_GOTO_END, std::nullopt, 0, NextPositionStamp()});
}

// The audio clip at the start mark's frame; 0 without audio, without both marks, or when that
// frame lies past the index.
LONG CPlaybackFeed::GetRangeFirstClip()
{
    CFeedLockScope lock(this);
    CAudioIndex* clips = m_pAudio ? m_pAudio->GetIndex() : nullptr;
    if (!clips || m_nRangeStartMark < 0 || m_nRangeEndMark < 0) {
        return 0;
    }
    CVideoIndex* index = IndexLocked();
    const LONG frame = GetRangeStart();
    if (!index || frame >= index->GetCount()) {
        return 0;
    }
    return FindAudioClipAt(index->GetRecord(frame)->GetTime(), clips);
}

// The audio clip at the end mark's frame; without both marks or with that frame outside the index,
// the last clip, and 0 without audio.
LONG CPlaybackFeed::GetRangeLastClip()
{
    CFeedLockScope lock(this);
    CAudioIndex* clips = m_pAudio ? m_pAudio->GetIndex() : nullptr;
    if (!clips) {
        return 0;
    }
    if (m_nRangeStartMark < 0 || m_nRangeEndMark < 0) {
        return clips->GetCount() - 1;
    }
    CVideoIndex* index = IndexLocked();
    const LONG frame = GetRangeEnd();
    if (!index || frame < 0 || frame >= index->GetCount()) {
        return clips->GetCount() - 1;
    }
    return FindAudioClipAt(index->GetRecord(frame)->GetTime(), clips);
}

// ---- Synchronisation ----

void CPlaybackFeed::SetSynchronized(BOOL on, BOOL seek)
{
    // The bus is joined or left before the feed lock is taken. Turning on with seek re-seeks to
    // the last rendered frame as a local seek, which takes a new stamp and reports it so the
    // others come to this feed; turning off clears m_bOffTime, and the redraw applies the new
    // dimming and icon.
    if (CSyncBusClient* link = GetBusLink()) {
        if (on) {
            link->Join();
        } else {
            link->Leave();
        }
    }
    CFeedLockScope lock(this);
    if (on && seek) {
        SeekToFrame(m_nRenderedFrame);
    }
    if (!on) {
        m_bOffTime = 0;
    }
    m_bSynchronized = on ? 1 : 0;
    if (m_pSource) {
        RenderFrame(FALSE, FALSE, nullptr);
    }
}

// Holds do not nest: a second hold returns at once, so the saved state is the one from before the
// first hold, which ReleaseBusHold restores.
void CPlaybackFeed::HoldOffBus()
{
    {
        CFeedLockScope lock(this);
        if (m_bHeldOffBus) {
            return;
        }
        m_bHeldOffBus = 1;
        m_bSynchronizedBeforeHold = m_bSynchronized;
    }
    SetSynchronized(FALSE, FALSE);
}

void CPlaybackFeed::ReleaseBusHold()
{
    BOOL kept = FALSE;
    {
        CFeedLockScope lock(this);
        if (!m_bHeldOffBus) {
            return;
        }
        m_bHeldOffBus = 0;
        kept = m_bSynchronizedBeforeHold;
    }
    SetSynchronized(kept, FALSE);
}

LONG CPlaybackFeed::ProcessSyncMessage(DWORD milliseconds)
{
    // Without a running thread there is nothing to wait on, and 0 is returned.
    HANDLE stopEvent = ThreadStopEvent();
    if (!stopEvent) {
        return 0;
    }
    HANDLE handles[2] = {stopEvent, GetQueueEvent()};
    // A stop wins when both events are signalled, as the wait reports the lowest index; a timeout,
    // a stop or a failed wait all return 0.
    if (WaitForMultipleObjects(2, handles, FALSE, milliseconds) != WAIT_OBJECT_0 + 1) {
        return 0;
    }
    // The message is peeked, handled and only then popped, so it stays at the head of the queue
    // while handled; IsHeldHeadWithdrawn tests that head.
    SyncMessage message;
    if (!PeekSyncMessage(message)) {
        return 0;
    }
    OnSyncMessageTaken(message);
    // Lets RenderFrame's wait loop tell a seek from the answer to its report.
    WriteLocked(&m_lock, m_nLastHandledCode, message.code);
    // Saved and restored around the handler, since handlers can render and so handle nested
    // messages on this same thread; while it is set, SeekToFrame takes no new stamp.
    const CPlaybackFeed* const outerHandling = t_handlingFeed;
    t_handlingFeed = this;
    LONG result = message.code;
    try {
        switch (message.code) {
        case SYNC_PLAY: {
            CFeedLockScope lock(this);
            // The source's index-load throttle is on while playing; clearing the pause event makes
            // BuildStatusTexts say playing.
            if (m_pSource) {
                m_pSource->SetIndexLoadThrottle(TRUE);
            }
            ResetEvent(m_hPauseEvent);
            m_playingMirror = true;
            break;
        }
        case SYNC_PAUSE: {
            {
                CFeedLockScope lock(this);
                SetEvent(m_hPauseEvent);
                m_playingMirror = false;
                if (m_pSource) {
                    m_pSource->SetIndexLoadThrottle(FALSE);
                }
                // m_playingMirror was just cleared, so SyncAudioToVideo takes its not-following
                // path: it stops the audio and clears the audio icon.
                if (m_pAudio && m_nAudioChannel != -1) {
                    m_pAudio->Reset();
                    SyncAudioToVideo(TRUE, GetCurrentFrame(), nullptr);
                }
            }
            if (IsReady(TRUE)) {
                UpdateStatusText(FALSE);
            }
            break;
        }
        // Any handled message other than a seek ends RenderFrame's wait for its report's answer; a
        // position does nothing more here.
        case SYNC_POSITION:
            result = SYNC_HANDLED;
            break;
        case SYNC_SEEK: {
            // Under the feed's lock: a seek withdrawn since this thread took it (the feed left the
            // bus) moves nothing, and one withdrawn later finds the feed already moved. Nor does a
            // seek sent before the feed was placed where it is: the two crossed on the bus (the
            // sender reported an older position while this feed's later one was on its way), and
            // every feed keeps the later.
            CFeedLockScope lock(this);
            if (message.time && !IsHeldHeadWithdrawn() && !IsStalePosition(message.stamp)) {
                SeekToTime(*message.time);
            }
            result = SYNC_HANDLED;
            break;
        }
        case SYNC_REPORT:
            if (IsSynchronized()) {
                // Sent with the feed's own position stamp, so receivers holding a later stamp
                // ignore it; without channel state the time stays empty and receivers skip the
                // seek.
                SyncMessage seek{SYNC_SEEK, std::nullopt, 0};
                {
                    CFeedLockScope lock(this);
                    if (ChannelState()) {
                        seek.time = GetCurrentTime();
                    }
                    seek.stamp = m_nPositionStamp;
                }
                SendThroughBus(seek);
            }
            result = SYNC_HANDLED;
            break;
        case SYNC_GOTO_START:
        case SYNC_GOTO_END: {
            CFeedLockScope lock(this);
            // An opening's jump to the start gives way to a position the operator chose after it
            // was queued (a seek), and any jump to one set after it was sent.
            bool superseded = false;
            if (message.code == SYNC_GOTO_START && message.parameter == kGoToStartOpening) {
                superseded = m_bOpeningJumpsSuperseded != 0;
                // The count drops per jump taken, and the flag clears only when the last queued
                // one is taken, so every opening jump queued before a seek is dropped. Example:
                // two queued, a seek sets the flag; the first is dropped (count 1), the second is
                // dropped and clears the flag.
                if (m_nOpeningJumpsQueued > 0 && --m_nOpeningJumpsQueued == 0) {
                    m_bOpeningJumpsSuperseded = 0;
                }
            }
            // Short-circuit: a jump already superseded leaves the position stamp untouched.
            superseded = superseded || IsStalePosition(message.stamp);
            if (!superseded && IsReady(TRUE)) {
                // Drawn directly rather than through SeekToFrame, so the jump neither takes a new
                // stamp nor reports back.
                const LONG frame = message.code == SYNC_GOTO_START ? GetRangeStart() : GetRangeEnd();
                SetCurrentFrame(frame);
                DecodeFrame(frame);
                RenderFrame(TRUE, FALSE, nullptr);
            }
            result = SYNC_HANDLED;
            break;
        }
        // Only repaints while playing; its own code is returned.
        case SYNC_RESYNC:
            if (IsPlaying()) {
                RenderFrame(FALSE, FALSE, nullptr);
            }
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        // A failed seek or draw: the message counts as handled.
    }
    // Restored and popped after a caught exception as well.
    t_handlingFeed = outerHandling;
    PopSyncMessage();
    return result;
}

// ---- Frame rate ----

void CPlaybackFeed::SetUseUserFPS(BOOL on)
{
    WriteLocked(&m_lock, m_bUseUserFPS, on ? 1 : 0);
}
void CPlaybackFeed::SetKeyFramesOnly(BOOL on)
{
    WriteLocked(&m_lock, m_bKeyFramesOnly, on ? 1 : 0);
}
void CPlaybackFeed::SetPacingFPS(double fps)
{
    // Rates below 1 are raised to 1 fps.
    WriteLocked(&m_lock, m_dPacingFPS, fps < 1.0 ? 1.0 : fps);
}

// Chosen in order: the user rate when enabled, 30 for MPEG types, then the channel's measured rate
// floored at 1, e.g. 0.4 gives 1.0; 1 when times are invalid or state or info is missing.
double CPlaybackFeed::GetPlaybackFPS()
{
    CFeedLockScope lock(this);
    if (m_bUseUserFPS) {
        return m_dUserFPS;
    }
    if (FileTypeIsMpeg(m_nFileType)) {
        return 30.0;
    }
    SourceChannelInfo* info = ChannelInfo();
    ChannelPlayState* state = ChannelState();
    if (!info || !state || !info->timesValid) {
        return 1.0;
    }
    CScopedLock sourceLock(m_pSource->GetLock());
    return state->frameRate < 1.0 ? 1.0 : state->frameRate;
}

// ---- Audio ----

void CPlaybackFeed::SetAudioPlayer(CAudioPlayer* player)
{
    // Wraps a bare player in an owned link and points m_pAudio at it; the previous link is
    // destroyed in the same locked step that repoints m_pAudio.
    CFeedLockScope lock(this);
    m_pAudioPlayer = player;
    m_audioPlayerLink = player ? std::make_unique<CAudioPlayerLink>(player) : nullptr;
    m_pAudio = m_audioPlayerLink.get();
}

// Uses the given object directly; the link is dropped since m_pAudio no longer points at it, and
// m_pAudioPlayer becomes the object's own player.
void CPlaybackFeed::SetFeedAudio(CFeedAudio* audio)
{
    CFeedLockScope lock(this);
    m_audioPlayerLink.reset();
    m_pAudioPlayer = audio ? audio->GetPlayer() : nullptr;
    m_pAudio = audio;
}

LONG CPlaybackFeed::SyncAudioToVideo(BOOL force, LONG frame, CDateTimeMs* audioTime)
{
    CFeedLockScope lock(this);
    if (!m_pAudio) {
        return 0;
    }
    CAudioIndex* clips = m_pAudio->GetIndex();
    // Audio follows only when the feed is ready, awaits no report, has an audio file type, an
    // audio channel and loaded clips, is playing and has no resync pending.
    bool along = IsReady(TRUE) && !m_bAwaitingReport && FileTypeHasAudio(m_nFileType) &&
                 m_nAudioChannel >= 0 && clips != nullptr && clips->GetCount() > 0 && IsPlaying() &&
                 !IsResyncPending();
    if (along) {
        // QJX files need a user rate whose difference from 30 truncates to 0, i.e. strictly
        // between 29 and 31 (30.5 passes, 31 fails); other types need the user rate off.
        along = FileTypeIsQjx(m_nFileType) ? static_cast<int>(m_dUserFPS - 30.0) == 0 : !m_bUseUserFPS;
    }
    if (m_pSource) {
        // The audio icon is updated on every call, so the view shows whether audio follows right
        // now.
        m_pSource->SetAudioIcon(along ? m_hAudioIcon : nullptr, kIconSize, kIconSize);
    }
    if (!along) {
        m_pAudio->Stop();
        return 0;
    }
    // -1 stands for the current frame.
    if (frame == -1) {
        frame = GetCurrentFrame();
    }
    CVideoIndex* index = IndexLocked();
    if (!index || frame < 0 || frame >= index->GetCount()) {
        return 0;
    }
    const CDateTimeMs t = AlignAudioTime(index->GetRecord(frame)->GetTime(), GetAudioAlignmentMs());
    const BOOL playerPlaying = m_pAudio->IsPlaying();
    CDateTimeMs a;
    a.SetEmpty();
    CDateTimeMs n;
    n.SetEmpty();
    // Player time and clip start are read only while the player runs and force is off; otherwise
    // both stay empty and the decision is Start.
    if (playerPlaying && !force) {
        a = m_pAudio->GetPlayTime();
        n = m_pAudio->GetClipStartNear(a);
    }
    const AudioSyncDecision decision = DecideAudioSync(playerPlaying, force, t, a, n, m_bSynchronized);
    switch (decision.action) {
    case AudioSyncAction::Start:
        m_pAudio->Play(m_nAudioChannel, t);
        break;
    case AudioSyncAction::MoveToFrame:
        m_pAudio->SetChannel(m_nAudioChannel, t);
        break;
    case AudioSyncAction::MoveToClipStart:
        m_pAudio->SetChannel(m_nAudioChannel, n);
        break;
    // The audio keeps running and the gap is kept in m_nAudioOffset.
    case AudioSyncAction::KeepOffset:
        if (audioTime) {
            *audioTime = a;
        }
        m_nAudioOffset = decision.offsetMs;
        break;
    case AudioSyncAction::HoldFrame:
    case AudioSyncAction::Nothing:
        if (audioTime) {
            *audioTime = a;
        }
        break;
    // The video moves to the first frame not earlier than the audio, at most the last frame, and
    // that frame's lead over the audio becomes the offset: frames at 0, 0.5 and 1.0 s searched
    // from frame 0 with audio at 0.7 s land on 1.0 s with offset 300.
    case AudioSyncAction::JumpVideo: {
        if (audioTime) {
            *audioTime = a;
        }
        const LONG count = index->GetCount();
        LONG target = frame;
        while (target < count && index->GetRecord(target)->GetTime() < a) {
            ++target;
        }
        if (target >= count) {
            target = count - 1;
        }
        SetCurrentFrame(target);
        m_nAudioOffset = static_cast<LONG>(index->GetRecord(target)->GetTime().DiffMs(a, false));
        break;
    }
    }
    // 1 for MoveToClipStart and HoldFrame, 2 for the clip-gap MoveToFrame and JumpVideo, 0 for the
    // rest, including the MoveToFrame chosen when there is no clip start.
    return decision.result;
}

// ---- Display accessors ----

void CPlaybackFeed::SetFieldMode(int mode)
{
    // Kept on the feed as well as passed to the source for this channel.
    CFeedLockScope lock(this);
    m_nFieldMode = mode;
    if (m_pSource) {
        m_pSource->SetFieldMode(mode, m_nChannel);
    }
}

void CPlaybackFeed::SetMotionZoneDisplay(BOOL on)
{
    // Both motion setters pass display flag and sensitivity together, so changing one re-applies
    // the stored value of the other.
    CFeedLockScope lock(this);
    m_bMotionZoneDisplay = on ? 1 : 0;
    if (m_pSource) {
        m_pSource->SetMotionZoneDisplay(m_bMotionZoneDisplay, m_nMotionSensitivity, m_nChannel, TRUE);
    }
}

void CPlaybackFeed::SetMotionSensitivity(int sensitivity)
{
    CFeedLockScope lock(this);
    m_nMotionSensitivity = sensitivity;
    if (m_pSource) {
        m_pSource->SetMotionZoneDisplay(m_bMotionZoneDisplay, m_nMotionSensitivity, m_nChannel, TRUE);
    }
}

// Runs call under the feed lock and only when a source is set; otherwise it does nothing.
template <typename Call> void CPlaybackFeed::ForSourceLocked(Call call)
{
    CFeedLockScope lock(this);
    if (m_pSource) {
        call(*m_pSource);
    }
}

// Without a source the fallback is returned, e.g. 100 from GetZoomLevel and 1 from
// GetAspectPercent.
template <typename Result, typename Call> Result CPlaybackFeed::FromSourceLocked(Result fallback, Call call)
{
    CFeedLockScope lock(this);
    return m_pSource ? call(*m_pSource) : fallback;
}

void CPlaybackFeed::SetZoomDragging(BOOL down)
{
    ForSourceLocked([&](CVideoSource& source) { source.SetDigitalPtzButton(down, m_nChannel); });
}

void CPlaybackFeed::PanZoom(int x, int y)
{
    ForSourceLocked([&](CVideoSource& source) { source.DragDigitalPtz(x, y, m_nChannel); });
}

void CPlaybackFeed::SetZoomLevel(int percent)
{
    ForSourceLocked([&](CVideoSource& source) { source.SetDigitalPtzZoom(percent); });
}

int CPlaybackFeed::GetZoomLevel()
{
    return FromSourceLocked<int>(100, [&](CVideoSource& source) { return source.GetDigitalPtzZoom(); });
}

void CPlaybackFeed::Rotate(BOOL anticlockwise)
{
    // The source takes the inverted flag: anticlockwise TRUE passes FALSE.
    ForSourceLocked([&](CVideoSource& source) { source.RotateDigitalPtz(anticlockwise ? FALSE : TRUE); });
}

void CPlaybackFeed::SetDigitalPtzDispMode(int mode, BOOL flag)
{
    ForSourceLocked([&](CVideoSource& source) { source.SetDigitalPtzDispMode(mode, m_nChannel, flag); });
}

void CPlaybackFeed::SetDigitalPtzRotate(BOOL on)
{
    ForSourceLocked([&](CVideoSource& source) { source.SetDigitalPtzRotate(on); });
}

int CPlaybackFeed::GetDigitalPtzDispMode()
{
    return FromSourceLocked<int>(0, [&](CVideoSource& source) { return source.GetDigitalPtzDispMode(); });
}

BOOL CPlaybackFeed::GetDigitalPtzControlFlag()
{
    return FromSourceLocked<BOOL>(FALSE,
                                  [&](CVideoSource& source) { return source.GetDigitalPtzControlFlag(); });
}

BOOL CPlaybackFeed::GetDigitalPtzRotate()
{
    return FromSourceLocked<BOOL>(FALSE, [&](CVideoSource& source) { return source.GetDigitalPtzRotate(); });
}

LONG CPlaybackFeed::GetAspectPercent()
{
    return FromSourceLocked<LONG>(1,
                                  [&](CVideoSource& source) { return source.GetAspectPercent(m_nChannel); });
}

// Null clears the rectangle; otherwise a copy is kept, which RenderFrame hands to Paint.
void CPlaybackFeed::SetZoomRect(const RECT* rect)
{
    CFeedLockScope lock(this);
    m_zoomRect.reset();
    if (rect) {
        m_zoomRect = *rect;
    }
}

// Returns whether a rectangle is set, even when rect is null.
bool CPlaybackFeed::GetZoomRect(RECT* rect)
{
    CFeedLockScope lock(this);
    if (rect && m_zoomRect) {
        *rect = *m_zoomRect;
    }
    return m_zoomRect.has_value();
}

void CPlaybackFeed::SetFullScreen(BOOL on)
{
    WriteLocked(&m_lock, m_bFullScreen, on ? 1 : 0);
}

CVideoIndex* CPlaybackFeed::GetIndex()
{
    CFeedLockScope lock(this);
    return IndexLocked();
}

void CPlaybackFeed::SetFilePath(LPCSTR path)
{
    WriteLocked(&m_lock, m_filePath, CString(path));
}
void CPlaybackFeed::SetAppTitle(LPCSTR title)
{
    WriteLocked(&m_lock, m_appTitle, CString(title));
}
void CPlaybackFeed::SetStatusDescription(LPCSTR text)
{
    WriteLocked(&m_lock, m_statusDescription, CString(text));
}

// ---- Texts ----

CString CPlaybackFeed::FormatTitle()
{
    CFeedLockScope lock(this);
    CString title;
    SourceChannelInfo* info = ChannelInfo();
    // Site and camera appear only with valid times and both names non-empty, as "App - [Site-Cam]
    // path"; otherwise the title is "App - path".
    if (info && info->timesValid && !info->siteName.IsEmpty() && !info->cameraName.IsEmpty()) {
        title.Format("%s - [%s-%s] %s", m_appTitle.GetString(), info->siteName.GetString(),
                     info->cameraName.GetString(), m_filePath.GetString());
    } else {
        title.Format("%s - %s", m_appTitle.GetString(), m_filePath.GetString());
    }
    return title;
}

FeedStatusTexts CPlaybackFeed::BuildStatusTexts()
{
    CFeedLockScope lock(this);
    FeedStatusTexts texts;
    // Texts stay empty when the feed is not ready or info, state or index is missing.
    if (!IsReady(TRUE)) {
        return texts;
    }
    SourceChannelInfo* info = ChannelInfo();
    ChannelPlayState* state = ChannelState();
    CVideoIndex* index = IndexLocked();
    if (!info || !state || !index) {
        return texts;
    }
    const LONG count = index->GetCount();
    // The header's frame count is read before the source lock is taken.
    const DWORD header = m_pSource->GetHeaderFrameCount();
    CScopedLock sourceLock(m_pSource->GetLock());
    CString siteCamera;
    siteCamera.Format("%s-%s", info->siteName.GetString(), info->cameraName.GetString());
    const LONG displayHeight = CVideoSource::GetDisplayHeight(state->width, state->height);
    if (info->timesValid) {
        const CString when = state->timeStamp.GetOleDateTime().Format(0, LANG_USER_DEFAULT);
        texts.description.Format("[%s][%s][%dx%d][%05.1fK][%04.1fFPS][%s][%s]", siteCamera.GetString(),
                                 when.GetString(), static_cast<int>(state->width),
                                 static_cast<int>(displayHeight), state->frameSize,
                                 state->frameRate < 1.0 ? 1.0 : state->frameRate,
                                 state->eventText.GetString(), state->codecName.GetString());
    } else {
        texts.description.Format("[%s][%dx%d][%.1fK][%s]", siteCamera.GetString(),
                                 static_cast<int>(state->width), static_cast<int>(displayHeight),
                                 state->frameSize, state->codecName.GetString());
    }
    // Total is the larger of the header's count and the loaded count: header 500 with 320 loaded
    // reads as 500 total, 320 loaded.
    const long total =
        header > static_cast<DWORD>(count) ? static_cast<long>(header) : static_cast<long>(count);
    // Frame numbers shown are 1-based.
    const long current = static_cast<long>(state->currentFrame) + 1;
    if (m_bUseUserFPS) {
        texts.position.Format(
            ": %ld %s %ld (%ld %s) %s %4.1f %s", current, GetLangString(TextId::Of).GetString(), total,
            static_cast<long>(count), GetLangString(TextId::Loaded).GetString(),
            GetLangString(TextId::FramesAt).GetString(), m_dUserFPS, GetLangString(TextId::Fps).GetString());
    } else {
        texts.position.Format(": %ld %s %ld %s (%ld %s)", current, GetLangString(TextId::Of).GetString(),
                              total, GetLangString(TextId::Frames).GetString(), static_cast<long>(count),
                              GetLangString(TextId::Loaded).GetString());
    }
    // A file cut short says so once its index has loaded.
    if (const LONG missing = m_pSource->GetMissingFrameCount(m_nChannel); missing > 0) {
        texts.position += " " + CVideoSource::FormatMissingFramesNote(count, count + missing);
    }
    // A zero timeout only tests the event, which is signalled while paused.
    const bool playing = WaitForSingleObject(m_hPauseEvent, 0) != WAIT_OBJECT_0;
    texts.playState.Format("%s%s", GetLangString(playing ? TextId::Playing : TextId::Paused).GetString(),
                           texts.position.GetString());
    return texts;
}

void CPlaybackFeed::UpdateStatusText(BOOL limited)
{
    CFeedLockScope lock(this);
    const FeedStatusTexts texts = BuildStatusTexts();
    // Each call takes a new generation and clears any owed resend, since the texts sent now
    // replace those that timed out.
    const LONG generation = ++m_nStatusGeneration;
    m_bStatusOwed = 0;
    // All sends here are queued, as this runs under the feed lock, and go out when this thread's
    // last feed lock is left.
    if (m_hSliderWindow && IsReady(TRUE)) {
        SendToMainWindow(m_hSliderWindow, TBM_SETPOS, TRUE, nullptr, GetCurrentFrame(), generation);
    }
    m_statusDescription = texts.description;
    if (m_hPlayStateWindow) {
        SendToMainWindow(m_hPlayStateWindow, WM_SETTEXT, 0, texts.playState, 0, generation);
    }
    // Limited updates send only the slider and play state; the full-screen draw carries no
    // generation, so it is never counted stale or owed.
    if (!limited) {
        if (m_hStatusWindow) {
            SendToMainWindow(m_hStatusWindow, WM_SETTEXT, 0, texts.description, 0, generation);
        }
        if (m_bFullScreen && m_hMainWindow) {
            SendToMainWindow(m_hMainWindow, WM_DRAW_STATUS, 0, texts.description, 0);
        }
    }
}

void CPlaybackFeed::SendToMainWindow(HWND window, UINT message, WPARAM wParam, LPCSTR text, LPARAM lParam,
                                     LONG statusGeneration)
{
    // Always queued first, and sent at once only when this thread holds no feed lock.
    PendingSend send;
    if (statusGeneration != 0) {
        send.statusFeed = this;
        send.statusGeneration = statusGeneration;
    }
    send.window = window;
    send.message = message;
    send.wParam = wParam;
    send.hasText = text != nullptr;
    if (text) {
        send.text = text;
    }
    send.lParam = lParam;
    // The stop event recorded is that of the feed's thread at queuing time.
    send.stopEvent = ReadLocked(&m_lock, m_threadStopEvent);
    t_pendingSends.push_back(std::move(send));
    if (t_feedLockDepth == 0) {
        FlushPendingSends();
    }
}

void CPlaybackFeed::FlushPendingSends()
{
    if (t_pendingSends.empty()) {
        return;
    }
    // The list is swapped out first: the refresh below queues and flushes its own sends through
    // this same function, into a fresh list.
    std::vector<PendingSend> sends;
    sends.swap(t_pendingSends);
    for (const PendingSend& send : sends) {
        HANDLE stopEvent = send.stopEvent.get();
        // A send whose thread has been stopped is dropped unsent.
        if (stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
            continue;
        }
        // Text entries pass a pointer into their own copy, which lives until the loop ends.
        const LPARAM lParam = send.hasText ? reinterpret_cast<LPARAM>(send.text.c_str()) : send.lParam;
        DWORD_PTR result = 0;
        const LRESULT sent =
            platform::ui::SendMessageTimeoutWithStop(send.window, send.message, send.wParam, lParam,
                                                     SMTO_BLOCK, kFeedSendTimeoutMs, &result, stopEvent);
        if (!sent && GetLastError() == ERROR_TIMEOUT && send.statusFeed &&
            !(stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0)) {
            // The window was busy past the time limit: the feed's thread sends its status again
            // once it is idle (PlaybackLoop), unless newer texts are built first.
            CScopedLock lock(&send.statusFeed->m_lock);
            // A newer generation means newer texts are already on their way, so nothing is owed.
            if (send.statusFeed->m_nStatusGeneration == send.statusGeneration) {
                send.statusFeed->m_bStatusOwed = 1;
            }
        }
    }
    // Texts are built under the feed's lock and reach the windows later, when their thread takes the
    // message; another thread may build and deliver newer ones in between (the window's own thread
    // does so at once), which these would then overwrite. A feed whose texts changed since those
    // sent here were built sends its status again, as it is now, once.
    if (t_refreshingStatus) {
        // Stops recursion: the sends made by UpdateStatusText below flush through here and must
        // not start another round.
        return;
    }
    std::vector<CPlaybackFeed*> stale;
    // Each stale feed is collected once, however many of its sends went out in this batch.
    for (const PendingSend& send : sends) {
        CPlaybackFeed* feed = send.statusFeed;
        if (feed && std::find(stale.begin(), stale.end(), feed) == stale.end() &&
            ReadLocked(&feed->m_lock, feed->m_nStatusGeneration) != send.statusGeneration) {
            stale.push_back(feed);
        }
    }
    t_refreshingStatus = true;
    // Called with no feed lock held; UpdateStatusText takes it, and leaving it flushes the rebuilt
    // sends.
    for (CPlaybackFeed* feed : stale) {
        feed->UpdateStatusText(FALSE);
    }
    t_refreshingStatus = false;
}

// ---- Drawing ----

BOOL CPlaybackFeed::DecodeFrame(LONG index)
{
    // Skips the source when the index is the one last decoded, so drawing the same frame twice
    // decodes once; TRUE only when the source was asked to update.
    CFeedLockScope lock(this);
    if (index == m_nDecodedFrame || !m_pSource) {
        return FALSE;
    }
    m_pSource->UpdateFrameState(index, m_nChannel);
    m_nDecodedFrame = index;
    return TRUE;
}

BOOL CPlaybackFeed::RenderFrame(BOOL paint, BOOL report, const CDateTimeMs* time)
{
    CFeedLockScope lock(this);
    // With report, the position (the given time, or the current one) goes to the bus first, and
    // this feed's messages are then handled, blocking, until the bus answers.
    if (report) {
        SyncMessage position{SYNC_POSITION, std::nullopt, 0};
        if (time && !time->IsEmpty()) {
            position.time = *time;
        } else {
            position.time = GetCurrentTime();
        }
        // Left before the send and the wait, so other threads can take this feed's lock meanwhile.
        lock.Leave();
        SendThroughBus(position);
        // Only the bus's answer to the report releases the feed. A seek handled meanwhile (another
        // feed moved the synchronised feeds) is no answer: counted as one, the feed would draw
        // without the others, and the real answer, still to come, would then release its next
        // report at once.
        LONG result = 0;
        do {
            result = ProcessSyncMessage(INFINITE);
        } while (result == SYNC_HANDLED && ReadLocked(&m_lock, m_nLastHandledCode) == SYNC_SEEK);
        lock.Enter();
        m_bAwaitingReport = 0;
        // Any other result ends the render: 0 from a stop or failed wait, or the play, pause or
        // resync code returned as is.
        if (result != SYNC_HANDLED) {
            lock.Leave();
            UpdateStatusText(FALSE);
            return FALSE;
        }
    }
    if (!m_pSource) {
        return FALSE;
    }
    // Dimmed only while synchronised and a resync is pending or the feed is paused between frames;
    // the sync icon is hidden in full screen.
    const BOOL dimmed = m_bSynchronized && (IsResyncPending() || m_bOffTime);
    m_pSource->SetViewDimmed(dimmed, m_nChannel);
    m_pSource->SetStateIcon(m_bSynchronized && !m_bFullScreen ? m_hSyncIcon : nullptr, kIconSize, kIconSize);
    m_pSource->Paint(m_nChannel, paint, m_zoomRect ? &*m_zoomRect : nullptr);
    // SetSynchronized re-seeks to this frame when it joins with seek.
    m_nRenderedFrame = GetCurrentFrame();
    lock.Leave();
    UpdateStatusText(FALSE);
    return TRUE;
}

// ---- Exports, snapshots and verification ----

CString CPlaybackFeed::MakeDefaultExportName(LPCSTR extension)
{
    CFeedLockScope lock(this);
    CString name;
    const CDateTimeMs time = GetCurrentTime();
    SourceChannelInfo* info = ChannelInfo();
    // With a valid current time on a non-zero date and channel info, the name is site_camera_date
    // time_milliseconds.extension.
    if (time.GetStatus() == COleDateTime::valid && static_cast<LONGLONG>(time.GetDate()) != 0 && info) {
        const CString stamp = time.GetOleDateTime().Format("%Y-%m-%d %H-%M-%S");
        name.Format("%s_%s_%s_%d.%s", info->siteName.GetString(), info->cameraName.GetString(),
                    stamp.GetString(), time.GetMilliseconds(), extension);
        return name;
    }
    // Either separator: paths here may be Windows or POSIX paths.
    const int slash = std::max(m_filePath.ReverseFind('\\'), m_filePath.ReverseFind('/'));
    const CString file = slash >= 0 ? m_filePath.Mid(slash + 1) : m_filePath;
    // Otherwise the file name loses its last four characters and gets no extension ("clip.avi"
    // gives "clip"); a name of four characters or fewer falls back to a fixed name with the
    // extension.
    if (file.GetLength() > 4) {
        return file.Left(file.GetLength() - 4);
    }
    name.Format("%s.%s", "File Stream Exported File", extension);
    return name;
}
