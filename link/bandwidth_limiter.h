// A byte budget per time window shared by the recorder-link sockets of one direction.
//
// A common pool is refilled at limit bytes per window; each socket borrows budget before a
// transfer (Acquire), books what really moved (Release), and spare budget moves from sockets that
// hold more than they asked for to the sockets that have run dry. With a limit of 0 (as the two
// process-wide limiters start) every request is granted in full at once.
#pragma once

#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <map>

class CBandwidthLimiter {
public:
    using Clock = DWORD (*)();

    CBandwidthLimiter(LONG limit, DWORD windowMs);
    ~CBandwidthLimiter();
    CBandwidthLimiter(const CBandwidthLimiter&) = delete;
    CBandwidthLimiter& operator=(const CBandwidthLimiter&) = delete;

    bool IsActive();
    void SetLimit(LONG limit, DWORD windowMs);

    // The bytes the socket may move now (at most wanted); wanted itself when inactive or below 1;
    // -1 when the stop event was signalled while waiting for budget.
    LONG Acquire(UINT_PTR socket, LONG wanted, HANDLE stopEvent);
    void Release(UINT_PTR socket, LONG moved);
    void Remove(UINT_PTR socket);

    // For tests: the clock (GetTickCount by default) and a socket's budget (0 when unknown).
    void SetClock(Clock clock);
    LONG GetBudget(UINT_PTR socket);
    LONG GetPool();

private:
    struct Record {
        LONG budget = 0;
        LONG granted = 0;
        LONG lastMoved = 0;
        DWORD grantTime = 0;
        DWORD releaseTime = 0;
    };

    bool IsActiveLocked() const { return m_limit > 0 && m_window != 0; }
    Record* GetRecord(UINT_PTR socket);
    void Refill();
    void Expire(Record& record, DWORD now);
    void Redistribute();
    void UpdateEvent();

    CRITICAL_SECTION m_lock;
    HANDLE m_budgetEvent = nullptr;
    DWORD m_lastRefill = 0;
    LONG m_pool = 0;
    LONG m_limit = 0;
    DWORD m_window = 0;
    std::map<UINT_PTR, Record> m_sockets;
    Clock m_clock;
};

// The process-wide limiters of the two directions (limit 0, window 1,000 ms until set). They last
// as long as the process, also while it ends.
CBandwidthLimiter& GetSendLimiter();
CBandwidthLimiter& GetReceiveLimiter();
void SetSendBandwidthLimit(LONG bytesPerSecond);
void SetReceiveBandwidthLimit(LONG bytesPerSecond);
