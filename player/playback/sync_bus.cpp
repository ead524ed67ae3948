/*
 * Implements the bus in one lazily made, process-wide record that holds a re-entrant lock, the
 * count of live bus links, the joined and reported lists, and the direction and repeat flags.
 * Receivers keep their own queue, head hold and sync time under their own lock. Bus links add and
 * remove their receiver under the bus lock. DispatchSyncMessage first updates the flags for each
 * message code. For SYNC_POSITION it then gathers reports until every joined receiver has
 * reported, and only then picks a reference and posts to each joined receiver.
 */
#include "player/playback/sync_bus.h"

#include "core/scoped_lock.h"

#include <algorithm>
#include <vector>

namespace {

using ReceiverList = std::vector<CSyncReceiver*>;

// The process-wide bus. The lists exist while at least one bus link does.
struct SyncBus {
    SyncBus() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    // Counts live CSyncBusClient objects: the lists are made when it goes from 0 to 1 and deleted
    // when it drops back to 0.
    int userCount = 0;
    std::unique_ptr<ReceiverList> joined;
    std::unique_ptr<ReceiverList> reported;
    // Set by SYNC_PLAY and cleared by SYNC_REVERSE's opposite; it decides whether the reference is
    // the earliest or the latest reported time, and whether repeat jumps to the start or the end.
    bool reverse = false;
    bool repeat = false;
};

SyncBus& Bus()
{
    // Made on first use and kept to the end of the process, so that links destroyed during exit
    // still find their lock.
    static SyncBus* bus = new SyncBus;
    return *bus;
}

// A null list contains nothing, so once the last link has deleted the lists every receiver counts
// as not joined and not reported.
bool Contains(const ReceiverList* list, CSyncReceiver* receiver)
{
    return list && std::find(list->begin(), list->end(), receiver) != list->end();
}

void Remove(ReceiverList* list, CSyncReceiver* receiver)
{
    if (list) {
        list->erase(std::remove(list->begin(), list->end(), receiver), list->end());
    }
}

// Keeping each receiver at most once lets the dispatch compare the two list sizes to tell whether
// every joined receiver has reported.
void AppendUnique(ReceiverList* list, CSyncReceiver* receiver)
{
    if (list && !Contains(list, receiver)) {
        list->push_back(receiver);
    }
}

LONGLONG AbsDiffMs(const CDateTimeMs& a, const CDateTimeMs& b)
{
    return a.DiffMs(b, true);
}

} // namespace

// ---- CSyncReceiver ----

CSyncReceiver::CSyncReceiver()
{
    InitializeCriticalSection(&m_lock);
    // Manual reset and initially unsignalled: it stays signalled until PopSyncMessage empties the
    // queue, not just until one waiter wakes.
    m_queueEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_syncTime.SetStatus(COleDateTime::invalid);
}

void CSyncReceiver::AttachToBus()
{
    // A second call keeps the existing link, so the receiver is never joined twice.
    if (!m_busLink) {
        m_busLink = std::make_unique<CSyncBusClient>(this);
    }
}

CSyncReceiver::~CSyncReceiver()
{
    // The link goes first: until it has left the bus, a dispatch may still call into this object.
    DetachFromBus();
    // The queue is freed only after the link has left, when no dispatch can post into it any more.
    m_queue.clear();
    DeleteLock(&m_lock);
    CloseHandle(m_queueEvent);
}

void CSyncReceiver::DetachFromBus()
{
    m_busLink.reset();
}

void CSyncReceiver::PostSyncMessage(const SyncMessage& message)
{
    CScopedLock lock(&m_lock);
    if (message.code == SYNC_REPORT) {
        // Example: queue [REPORT (held), POSITION, REPORT] plus a new REPORT gives [REPORT (held),
        // POSITION, REPORT (new)].
        const auto first = m_headHeld && !m_queue.empty() ? m_queue.begin() + 1 : m_queue.begin();
        m_queue.erase(std::remove_if(first, m_queue.end(),
                                     [](const SyncMessage& queued) { return queued.code == SYNC_REPORT; }),
                      m_queue.end());
    }
    // The flag stops the dispatch from posting another SYNC_RESYNC while one is outstanding; the
    // next non-pause message clears it.
    if (message.code == SYNC_RESYNC) {
        SetResyncPending(TRUE);
    } else if (message.code != SYNC_PAUSE) {
        SetResyncPending(FALSE);
    }
    m_queue.push_back(message);
    SetEvent(m_queueEvent);
}

void CSyncReceiver::PopSyncMessage()
{
    CScopedLock lock(&m_lock);
    if (!m_queue.empty()) {
        m_queue.pop_front();
    }
    // The hold ends with the pop even when the queue was already empty.
    m_headHeld = false;
    m_headWithdrawn = false;
    if (m_queue.empty()) {
        ResetEvent(m_queueEvent);
    }
}

void CSyncReceiver::Lock()
{
    EnterCriticalSection(&m_lock);
}

void CSyncReceiver::Unlock()
{
    LeaveCriticalSection(&m_lock);
}

CDateTimeMs CSyncReceiver::GetSyncTime()
{
    return ReadLocked(&m_lock, m_syncTime);
}

void CSyncReceiver::SetSyncTime(const CDateTimeMs* time)
{
    CScopedLock lock(&m_lock);
    if (time) {
        m_syncTime = *time;
    } else {
        m_syncTime.SetStatus(COleDateTime::invalid);
    }
}

BOOL CSyncReceiver::IsResyncPending()
{
    return ReadLocked(&m_lock, m_resyncPending);
}

void CSyncReceiver::SetResyncPending(BOOL pending)
{
    WriteLocked(&m_lock, m_resyncPending, pending ? 1 : 0);
}

LONG CSyncReceiver::GetResyncThreshold()
{
    // A fixed 2000 ms here; being virtual, a derived receiver may give its own.
    return 2000;
}

bool CSyncReceiver::PeekSyncMessage(SyncMessage& message)
{
    CScopedLock lock(&m_lock);
    if (m_queue.empty()) {
        return false;
    }
    message = m_queue.front();
    m_headHeld = true;
    // A new hold starts not withdrawn, whatever happened to the previous head.
    m_headWithdrawn = false;
    return true;
}

bool CSyncReceiver::IsHeldHeadWithdrawn()
{
    CScopedLock lock(&m_lock);
    return m_headHeld && m_headWithdrawn;
}

size_t CSyncReceiver::GetQueuedCount()
{
    CScopedLock lock(&m_lock);
    return m_queue.size();
}

void CSyncReceiver::DropQueuedSeeks()
{
    CScopedLock lock(&m_lock);
    if (m_queue.empty()) {
        return;
    }
    if (m_queue.front().code == SYNC_SEEK) {
        m_queue.front().time.reset();
        m_headWithdrawn = m_headHeld;
    }
    // Starting at the second element is valid because the queue is known to be non-empty, and it
    // keeps the head in place whatever its code.
    m_queue.erase(std::remove_if(m_queue.begin() + 1, m_queue.end(),
                                 [](const SyncMessage& queued) { return queued.code == SYNC_SEEK; }),
                  m_queue.end());
}

// ---- CSyncBusClient ----

CSyncBusClient::CSyncBusClient(CSyncReceiver* receiver) : m_receiver(receiver)
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    // Post-increment: only the link that finds the count at 0 makes the lists.
    if (bus.userCount++ == 0) {
        if (!bus.joined) {
            bus.joined = std::make_unique<ReceiverList>();
        }
        if (!bus.reported) {
            bus.reported = std::make_unique<ReceiverList>();
        }
    }
    AppendUnique(bus.joined.get(), m_receiver);
}

CSyncBusClient::~CSyncBusClient()
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    // Post-decrement: the last link deletes both lists and returns, because no receiver is left to
    // remove or pause.
    if (bus.userCount-- == 1) {
        bus.joined.reset();
        bus.reported.reset();
        return;
    }
    Remove(bus.joined.get(), m_receiver);
    Remove(bus.reported.get(), m_receiver);
    // With a null sender the pause clears the reported list, so no remaining receiver waits for a
    // report from the departing one, and every joined receiver gets the pause; the bus lock is
    // taken again inside, which the re-entrant lock allows.
    SyncMessage pause{SYNC_PAUSE, std::nullopt, 0};
    DispatchSyncMessage(nullptr, pause);
}

BOOL CSyncBusClient::IsJoined()
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    return Contains(bus.joined.get(), m_receiver) ? TRUE : FALSE;
}

void CSyncBusClient::Join()
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    AppendUnique(bus.joined.get(), m_receiver);
}

void CSyncBusClient::Leave()
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    // Off the bus already, its queue holds only what it sent itself.
    const bool wasJoined = Contains(bus.joined.get(), m_receiver);
    Remove(bus.joined.get(), m_receiver);
    Remove(bus.reported.get(), m_receiver);
    if (wasJoined) {
        m_receiver->DropQueuedSeeks();
    }
}

void CSyncBusClient::Send(const SyncMessage& message)
{
    // The test and the dispatch under one hold of the bus lock (it is re-entrant), so that the
    // receiver cannot join or leave in between.
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    if (Contains(bus.joined.get(), m_receiver)) {
        SyncMessage copy = message;
        DispatchSyncMessage(m_receiver, copy);
    } else {
        m_receiver->PostSyncMessage(message);
    }
}

// ---- Dispatch ----

void DispatchSyncMessage(CSyncReceiver* sender, SyncMessage& m)
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    // With no live links the lists are absent and the message goes nowhere.
    if (!bus.joined || !bus.reported) {
        return;
    }
    ReceiverList& joined = *bus.joined;
    ReceiverList& reported = *bus.reported;
    // Used only when every reported receiver is at its end.
    SyncMessage result{0, std::nullopt, 0};
    bool allAtEnd = false;
    bool releaseWithoutReference = false;

    switch (m.code) {
    case SYNC_PLAY:
        bus.reverse = false;
        break;
    case SYNC_REVERSE:
        bus.reverse = true;
        break;
    case SYNC_PAUSE:
        reported.clear();
        break;
    case SYNC_REPEAT_ON:
        bus.repeat = true;
        break;
    case SYNC_REPEAT_OFF:
        bus.repeat = false;
        break;
    case SYNC_POSITION: {
        // A position without a sender has nobody to record it against and is ignored.
        if (!sender) {
            return;
        }
        // Stored as given: an absent time makes the sender's sync time invalid.
        sender->SetSyncTime(m.time ? &*m.time : nullptr);
        // Only a valid time can be the reference (the walk below takes valid times only).
        if (sender->IsPlayingAtEnd() || (m.time && m.time->GetStatus() != COleDateTime::valid)) {
            m.time.reset();
        }
        AppendUnique(&reported, sender);
        if (reported.size() != joined.size()) {
            // The sender's queue gets nothing yet, so it keeps waiting for its position to come
            // back.
            return; // the sender waits until every joined receiver has reported
        }
        allAtEnd = true;
        // The walk empties the reported list. In forward play the earliest valid time wins; in
        // reverse the latest does, since a time not earlier than the current one replaces it.
        // Example: forward with 10:00:01.000, 10:00:00.500 and 10:00:02.000 gives 10:00:00.500; in
        // reverse it gives 10:00:02.000.
        while (!reported.empty()) {
            CSyncReceiver* receiver = reported.front();
            reported.erase(reported.begin());
            if (receiver->IsPlayingAtEnd()) {
                continue;
            }
            allAtEnd = false;
            const CDateTimeMs time = receiver->GetSyncTime();
            if (time.GetStatus() != COleDateTime::valid) {
                continue;
            }
            if (!m.time || (!bus.reverse && time < *m.time) || (bus.reverse && !(time < *m.time))) {
                m.time = time;
            }
        }
        if (allAtEnd) {
            // Repeat in reverse goes to the end, repeat forward goes to the start, and without
            // repeat everyone pauses.
            result.code = bus.repeat ? (bus.reverse ? SYNC_GOTO_END : SYNC_GOTO_START) : SYNC_PAUSE;
        } else if (!m.time) {
            // No receiver still playing gave a valid time: nothing to measure against, so each of
            // them goes on (with no time), rather than every receiver waiting for good.
            releaseWithoutReference = true;
        }
        break;
    }
    default:
        break;
    }

    // A copy of the list: posting never changes it, but the walk must not depend on that.
    const ReceiverList receivers = joined;
    for (CSyncReceiver* s : receivers) {
        if (m.code == SYNC_POSITION) {
            // Example with reference 12:00:00.000: a receiver at 12:00:00.700 is 700 ms away and
            // is released; one at 12:00:01.500 stays reported with no resync; one at 12:00:03.000
            // is 3000 ms away and gets a SYNC_RESYNC unless one is pending.
            const bool inReach =
                m.time ? AbsDiffMs(s->GetSyncTime(), *m.time) < 1000 : releaseWithoutReference;
            if (inReach && !s->IsPlayingAtEnd()) {
                s->PostSyncMessage(m);
            } else if (allAtEnd) {
                s->PostSyncMessage(result);
            } else if (!Contains(&reported, s)) {
                if (!s->IsResyncPending() && m.time &&
                    AbsDiffMs(s->GetSyncTime(), *m.time) >= s->GetResyncThreshold()) {
                    SyncMessage resync{SYNC_RESYNC, std::nullopt, 0};
                    s->PostSyncMessage(resync);
                }
                // Putting it back into the emptied list means it counts as reported in the next
                // cycle. Receivers at their end land here too, so they never hold up a later
                // cycle.
                reported.push_back(s);
            }
        } else if (!(m.code == SYNC_SEEK && s == sender)) {
            s->PostSyncMessage(m);
        }
    }
}

SyncBusState GetSyncBusState()
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    SyncBusState state;
    state.userCount = bus.userCount;
    state.listsExist = bus.joined != nullptr && bus.reported != nullptr;
    // Counts read as 0 while the lists do not exist.
    state.joinedCount = bus.joined ? static_cast<int>(bus.joined->size()) : 0;
    state.reportedCount = bus.reported ? static_cast<int>(bus.reported->size()) : 0;
    state.reverse = bus.reverse;
    state.repeat = bus.repeat;
    return state;
}

bool IsSyncBusReported(CSyncReceiver* receiver)
{
    SyncBus& bus = Bus();
    CScopedLock lock(&bus.lock);
    return Contains(bus.reported.get(), receiver);
}
