/*
 * Implements the shared byte budget: Acquire refills the pool from the clock time elapsed, then
 * hands a socket up to its budget or waits on a manual-reset event that is signalled while the
 * pool holds bytes. Release books the bytes that really moved against both the socket's budget and
 * the pool. New budget lands on the first socket in the map, and Redistribute moves unused budget
 * to the dry sockets that have been idle longest. Each public member except construction and
 * destruction takes m_lock, and the private helpers expect it to be held.
 */
#include "link/bandwidth_limiter.h"

#include "platform/win32/tick.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Holds the critical section for the guard's lifetime, so every return path of a locked member
// leaves it; copying is deleted so the section is left exactly once.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* section) : m_section(section)
    {
        EnterCriticalSection(section);
    }
    ~CriticalSectionGuard() { LeaveCriticalSection(m_section); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

// A plain function, so it fits the Clock function-pointer type that SetClock can swap out.
DWORD SystemClock()
{
    return GetTickCount();
}

} // namespace

CBandwidthLimiter::CBandwidthLimiter(LONG limit, DWORD windowMs)
    : m_pool(limit), m_limit(limit), m_window(windowMs), m_clock(SystemClock)
{
    InitializeCriticalSection(&m_lock);
    // Manual-reset, so one SetEvent wakes every waiting Acquire; it starts signalled only when the
    // limit gives the pool bytes.
    m_budgetEvent = CreateEventA(nullptr, TRUE, limit > 0 ? TRUE : FALSE, nullptr);
    m_lastRefill = m_clock();
}

CBandwidthLimiter::~CBandwidthLimiter()
{
    if (m_budgetEvent != nullptr) {
        CloseHandle(m_budgetEvent);
    }
    DeleteCriticalSection(&m_lock);
}

bool CBandwidthLimiter::IsActive()
{
    CriticalSectionGuard guard(&m_lock);
    return IsActiveLocked();
}

void CBandwidthLimiter::SetLimit(LONG limit, DWORD windowMs)
{
    CriticalSectionGuard guard(&m_lock);
    m_limit = limit;
    m_window = windowMs;
    // A new limit starts with a full pool, and clearing the records drops every socket's old
    // budget, so the first socket to ask afterwards receives the whole pool through GetRecord.
    m_pool = limit > 0 ? limit : 0;
    m_lastRefill = m_clock();
    m_sockets.clear();
    UpdateEvent();
}

void CBandwidthLimiter::SetClock(Clock clock)
{
    CriticalSectionGuard guard(&m_lock);
    m_clock = clock != nullptr ? clock : SystemClock;
    // The refill start is taken again on the new clock, because a difference between readings of
    // two different clocks means nothing.
    m_lastRefill = m_clock();
}

LONG CBandwidthLimiter::GetBudget(UINT_PTR socket)
{
    CriticalSectionGuard guard(&m_lock);
    auto it = m_sockets.find(socket);
    return it == m_sockets.end() ? 0 : it->second.budget;
}

LONG CBandwidthLimiter::GetPool()
{
    CriticalSectionGuard guard(&m_lock);
    return m_pool;
}

// Expects m_lock held. Null means the limiter is inactive, which callers take as no limit. Only a
// record made in an empty map receives the pool as its budget; later ones start at 0 and get
// budget from Refill or Redistribute. The returned pointer survives other insertions, as std::map
// nodes do not move.
CBandwidthLimiter::Record* CBandwidthLimiter::GetRecord(UINT_PTR socket)
{
    if (!IsActiveLocked()) {
        return nullptr;
    }
    auto it = m_sockets.find(socket);
    if (it != m_sockets.end()) {
        return &it->second;
    }
    Record record;
    if (m_sockets.empty()) {
        record.budget = m_pool;
    }
    return &m_sockets.emplace(socket, record).first->second;
}

LONG CBandwidthLimiter::Acquire(UINT_PTR socket, LONG wanted, HANDLE stopEvent)
{
    EnterCriticalSection(&m_lock);
    Record* record = GetRecord(socket);
    if (record == nullptr || wanted < 1) {
        LeaveCriticalSection(&m_lock);
        return wanted;
    }
    // Each pass refills first and looks the record up again, because while the lock was released
    // SetLimit or Remove may have erased it.
    for (;;) {
        Refill();
        record = GetRecord(socket);
        if (record->budget >= 1) {
            break;
        }
        // Refill has just signalled the event if the pool holds bytes even though this socket has
        // none; resetting it keeps the wait from returning at once and spinning.
        ResetEvent(m_budgetEvent);
        // Example: a 1,000 ms window and 3 known sockets give waits of 333 ms, and the floor of 1
        // ms keeps the timeout from being 0. After a timeout the loop refills again, so budget can
        // arrive without any Release.
        DWORD slice = m_window / static_cast<DWORD>(std::max<size_t>(m_sockets.size(), 1));
        slice = std::max<DWORD>(slice, 1);
        HANDLE handles[2] = {m_budgetEvent, stopEvent};
        LeaveCriticalSection(&m_lock);
        DWORD result = WaitForMultipleObjects(stopEvent != nullptr ? 2 : 1, handles, FALSE, slice);
        EnterCriticalSection(&m_lock);
        if (stopEvent != nullptr && result == WAIT_OBJECT_0 + 1) {
            LeaveCriticalSection(&m_lock);
            return -1;
        }
        if (!IsActiveLocked()) {
            LeaveCriticalSection(&m_lock);
            return wanted; // the limit was lifted while waiting
        }
    }
    // The grant and its time let Redistribute treat this socket's budget above the grant as spare,
    // until Expire clears the grant one window later.
    const LONG grant = std::min(wanted, record->budget);
    record->granted = grant;
    record->grantTime = m_clock();
    LeaveCriticalSection(&m_lock);
    return grant;
}

void CBandwidthLimiter::Release(UINT_PTR socket, LONG moved)
{
    CriticalSectionGuard guard(&m_lock);
    Record* record = GetRecord(socket);
    if (record == nullptr) {
        return;
    }
    const DWORD now = m_clock();
    Expire(*record, now);
    // A negative count books nothing. The moved bytes leave both the socket's budget and the pool,
    // and UpdateEvent resets the event once the pool reaches 0, so later Acquire calls wait.
    moved = std::max<LONG>(moved, 0);
    record->granted = 0;
    record->lastMoved = moved;
    record->budget -= moved;
    m_pool -= moved;
    record->releaseTime = now;
    UpdateEvent();
}

void CBandwidthLimiter::Remove(UINT_PTR socket)
{
    CriticalSectionGuard guard(&m_lock);
    auto it = m_sockets.find(socket);
    if (it == m_sockets.end()) {
        return;
    }
    const LONG budget = it->second.budget;
    m_sockets.erase(it);
    // The removed socket's unspent budget goes to the first remaining socket, so the pool and the
    // sum of budgets stay in step. When no socket is left it remains only in m_pool, which
    // GetRecord hands to the next new socket.
    if (budget > 0 && !m_sockets.empty()) {
        m_sockets.begin()->second.budget += budget;
    }
}

void CBandwidthLimiter::Expire(Record& record, DWORD now)
{
    // The unsigned differences stay right across a tick-count wrap. After one window without a
    // release the socket counts as never having moved, and after one window a grant no longer
    // shields its budget.
    if (now - record.releaseTime > m_window) {
        record.lastMoved = 0;
    }
    if (now - record.grantTime > m_window) {
        record.granted = 0;
    }
}

void CBandwidthLimiter::Refill()
{
    if (!IsActiveLocked()) {
        return;
    }
    const DWORD now = m_clock();
    const LONG elapsed = static_cast<LONG>(now - m_lastRefill);
    if (elapsed < 0) {
        m_lastRefill = now; // the tick count wrapped
    } else if (elapsed >= 1) {
        // Worked: a limit of 10,000 per 1,000 ms and 250 ms elapsed add 2,500, cut to 1,000 if the
        // pool already holds 9,000. The product is taken in 64 bits so it cannot overflow.
        // m_lastRefill moves only when something is added, so short gaps accumulate: with a limit
        // of 100, 5 ms adds 0 and keeps the old start, and 10 ms later the 15 ms add 1.
        long long add = static_cast<long long>(m_limit) * elapsed / static_cast<long long>(m_window);
        add = std::min<long long>(add, static_cast<long long>(m_limit) - m_pool);
        if (add > 0) {
            if (!m_sockets.empty()) {
                // Fresh bytes go to the socket with the lowest key, and Redistribute below spreads
                // them to the sockets that need them.
                m_sockets.begin()->second.budget += static_cast<LONG>(add);
            }
            m_pool += static_cast<LONG>(add);
            m_lastRefill = now;
        }
    }
    UpdateEvent();
    Redistribute();
}

void CBandwidthLimiter::Redistribute()
{
    if (!IsActiveLocked() || m_sockets.empty()) {
        return;
    }
    const DWORD now = m_clock();
    Record* longestIdle = nullptr;
    DWORD longestIdleTime = 0;
    long long surplus = 0;
    // Among dry sockets (budget below 1), one that has not moved bytes within the window counts as
    // idle for ULONG_MAX, and >= lets a later socket in map order win a tie. Budget above a
    // socket's current grant counts as surplus.
    for (auto& [socket, record] : m_sockets) {
        Expire(record, now);
        if (record.budget < 1) {
            const DWORD idle = record.lastMoved > 0 ? now - record.releaseTime : ULONG_MAX;
            if (longestIdle == nullptr || idle >= longestIdleTime) {
                longestIdle = &record;
                longestIdleTime = idle;
            }
        }
        if (record.granted < record.budget) {
            surplus += record.budget - record.granted;
        }
    }
    if (longestIdle == nullptr || surplus <= 0) {
        return;
    }
    std::vector<Record*> receivers;
    for (auto& [socket, record] : m_sockets) {
        if (record.budget < 1) {
            const DWORD idle = record.lastMoved > 0 ? now - record.releaseTime : ULONG_MAX;
            // Every dry socket tied with the longest idle time shares the surplus.
            if (idle >= longestIdleTime) {
                receivers.push_back(&record);
            }
        }
    }
    // Holders keep only what they were granted; the part cut off is exactly the surplus, so the
    // sum of budgets does not change.
    for (auto& [socket, record] : m_sockets) {
        if (record.granted < record.budget) {
            record.budget = record.granted;
        }
    }
    // Example: a surplus of 1,000 over 3 receivers gives 333 each, and the last receiver also gets
    // the remainder of 1, ending at 334.
    const long long share = surplus / static_cast<long long>(receivers.size());
    for (size_t i = 0; i < receivers.size(); ++i) {
        receivers[i]->budget += static_cast<LONG>(share);
        if (i + 1 == receivers.size()) {
            receivers[i]->budget +=
                static_cast<LONG>(surplus - share * static_cast<long long>(receivers.size()));
        }
    }
}

// Signalled exactly while the pool holds at least one byte.
void CBandwidthLimiter::UpdateEvent()
{
    if (m_pool <= 0) {
        ResetEvent(m_budgetEvent);
    } else {
        SetEvent(m_budgetEvent);
    }
}

// The two limiters are made on first use and never destroyed: every socket asks them on each
// transfer and on its close, and a thread may still be reading from a recorder (or moving bytes
// through the relay) while the process's exit handlers and static destructors run.
CBandwidthLimiter& GetSendLimiter()
{
    static auto* limiter = new CBandwidthLimiter(0, 1000);
    return *limiter;
}

CBandwidthLimiter& GetReceiveLimiter()
{
    static auto* limiter = new CBandwidthLimiter(0, 1000);
    return *limiter;
}

// The window is fixed at 1,000 ms, so the limit is in bytes per second. A value of 0 or below
// makes the limiter inactive, and because SetLimit clears the records, every socket is forgotten.
void SetSendBandwidthLimit(LONG bytesPerSecond)
{
    GetSendLimiter().SetLimit(bytesPerSecond, 1000);
}

void SetReceiveBandwidthLimit(LONG bytesPerSecond)
{
    GetReceiveLimiter().SetLimit(bytesPerSecond, 1000);
}
