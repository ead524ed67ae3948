// The synchronisation bus: feeds that are synchronised play in step.
//
// Each receiver (CSyncReceiver) has a queue of messages (SyncMessage) with its own lock and event,
// and the time it last reported. A receiver owns one link to the bus (CSyncBusClient), which joins
// it to the process-wide bus from its construction until it leaves. The bus keeps a joined list and
// a reported list: a feed about to show a frame reports its time (SYNC_POSITION) and waits; once
// every joined receiver has reported, the earliest time reported by a receiver not at its end is
// the reference, the receivers within 1000 ms of it are released (they get the position message
// back), and a receiver 2000 ms or more away is told to resynchronise (SYNC_RESYNC) once. Receivers
// out of reach stay in the reported list for the next cycle. When no receiver still playing reported
// a valid time, there is no reference: those receivers are released with no time. When every joined
// receiver is at its end, each gets a pause. Other messages reach every joined receiver; a seek reaches all
// but its sender.
//
// Lock order: the bus lock is taken before a receiver's own lock and before a feed's lock. The
// dispatch calls into receivers (PostSyncMessage, GetSyncTime, SetSyncTime, IsResyncPending,
// IsPlayingAtEnd) with the bus lock held, so a receiver never sends while it holds its own lock.
#pragma once

#include "core/date_time_ms.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <deque>
#include <memory>
#include <optional>

// Message codes.
inline constexpr LONG SYNC_PLAY = 1;
inline constexpr LONG SYNC_REVERSE = 2;
inline constexpr LONG SYNC_PAUSE = 3;
inline constexpr LONG SYNC_REPEAT_ON = 4;
inline constexpr LONG SYNC_REPEAT_OFF = 5;
inline constexpr LONG SYNC_POSITION = 6;
inline constexpr LONG SYNC_SEEK = 7;
inline constexpr LONG SYNC_REPORT = 8;
inline constexpr LONG SYNC_GOTO_START = 9;
inline constexpr LONG SYNC_GOTO_END = 10;
inline constexpr LONG SYNC_HANDLED = 15;
inline constexpr LONG SYNC_RESYNC = 16;

// One message. Every copy carries its own copy of the time.
struct SyncMessage {
    LONG code = 0;
    std::optional<CDateTimeMs> time;
    LONG parameter = 0;
    // The order of the position a seek or a jump carries (0: none, the message moves its receiver
    // as it comes). Each position a feed is given outside its queue's handling, and each jump a
    // feed sends, takes the next one, so that of two positions that cross on the bus every
    // receiver keeps the later.
    LONGLONG stamp = 0;
};

class CSyncBusClient;

class CSyncReceiver {
public:
    // An empty queue; the sync time has no valid value yet. The receiver is on the bus once the
    // most derived constructor has called AttachToBus.
    CSyncReceiver();
    // Leaves the bus when still on it (which pauses the receivers still joined), then frees the
    // queue.
    virtual ~CSyncReceiver();
    CSyncReceiver(const CSyncReceiver&) = delete;
    CSyncReceiver& operator=(const CSyncReceiver&) = delete;

    // Under the lock: a SYNC_REPORT first removes every SYNC_REPORT already queued, except a head
    // message the receiver's handler holds (PeekSyncMessage): that one is taken out by the handler's
    // PopSyncMessage, which must not find the new request in its place. A SYNC_PAUSE leaves the
    // resync flag alone, a SYNC_RESYNC sets it, any other code clears it. Appends a copy and signals
    // the queue event.
    virtual void PostSyncMessage(const SyncMessage& message);
    // Under the lock: drops the head message, if any, and with it the hold PeekSyncMessage took;
    // resets the queue event when the queue is then empty.
    virtual void PopSyncMessage();
    virtual void Lock();
    virtual void Unlock();
    // The time last reported (status invalid when none was).
    virtual CDateTimeMs GetSyncTime();
    // Copies the time, or makes the sync time invalid for null.
    virtual void SetSyncTime(const CDateTimeMs* time);
    virtual BOOL IsResyncPending();
    virtual void SetResyncPending(BOOL pending);
    // Milliseconds from the reference at which a receiver is told to resynchronise.
    virtual LONG GetResyncThreshold();
    // Waits up to milliseconds for the head message and handles it; returns its result code.
    virtual LONG ProcessSyncMessage(DWORD milliseconds) = 0;
    // Whether the receiver plays and stands at the end of its range.
    virtual BOOL IsPlayingAtEnd() = 0;

    // A copy of the head message; false when the queue is empty. The caller handles it and then
    // takes it out (PopSyncMessage): until then the head is held, and stays in its place.
    bool PeekSyncMessage(SyncMessage& message);
    // The number of queued messages.
    size_t GetQueuedCount();
    // Drops the seeks queued for the receiver (the bus delivers a seek to every joined receiver but
    // its sender, so each came from another receiver). The head message may be in the hands of the
    // receiver's thread, which takes it out when done: a seek there keeps its place and loses its
    // time, so that it moves nothing; when the handler holds it already (with its own copy of the
    // time), it is marked withdrawn instead.
    void DropQueuedSeeks();
    // Whether the head message the handler holds was withdrawn (DropQueuedSeeks) since it took it.
    // The handler asks under the lock that guards what the message would change, so that a seek
    // withdrawn before then moves nothing.
    bool IsHeldHeadWithdrawn();
    // Signalled while the queue holds messages (manual reset).
    HANDLE GetQueueEvent() const { return m_queueEvent; }
    CSyncBusClient* GetBusLink() const { return m_busLink.get(); }

protected:
    // Makes the bus link, which joins the receiver. Other threads' dispatches call the receiver's
    // virtual operations from then on, so the most derived constructor calls it as its last step.
    void AttachToBus();
    // Leaves the bus for good. The most derived destructor calls it first, so that no dispatch
    // calls into a receiver that is being destroyed.
    void DetachFromBus();

private:
    std::unique_ptr<CSyncBusClient> m_busLink;
    HANDLE m_queueEvent = nullptr;
    CRITICAL_SECTION m_lock;
    std::deque<SyncMessage> m_queue;
    CDateTimeMs m_syncTime;
    LONG m_resyncPending = 0;
    bool m_headHeld = false;      // the head message is in its handler's hands
    bool m_headWithdrawn = false; // ... and was withdrawn since the handler took it
};

// A receiver's link to the bus.
class CSyncBusClient {
public:
    // Under the bus lock: counts the user, makes the lists when it is the first, joins the receiver.
    explicit CSyncBusClient(CSyncReceiver* receiver);
    // Under the bus lock: the last user deletes the lists; any other removes its receiver from both
    // lists and pauses every receiver still joined.
    virtual ~CSyncBusClient();
    CSyncBusClient(const CSyncBusClient&) = delete;
    CSyncBusClient& operator=(const CSyncBusClient&) = delete;

    BOOL IsJoined();
    void Join();
    // Removes the receiver from the joined and the reported list. A receiver that was joined also
    // drops the seeks other receivers sent it through the bus, so that none moves it once it left.
    void Leave();
    // Joined: dispatches the message on the bus. Not joined: the message goes straight to the
    // receiver's own queue, so a receiver that is not synchronised hears only itself.
    void Send(const SyncMessage& message);

private:
    CSyncReceiver* m_receiver;
};

// Runs one message over the bus, wholly under the bus lock. sender may be null.
void DispatchSyncMessage(CSyncReceiver* sender, SyncMessage& message);

// What the bus holds, for tests and diagnostics.
struct SyncBusState {
    int userCount = 0;
    bool listsExist = false;
    int joinedCount = 0;
    int reportedCount = 0;
    bool reverse = false;
    bool repeat = false;
};
SyncBusState GetSyncBusState();
bool IsSyncBusReported(CSyncReceiver* receiver);
