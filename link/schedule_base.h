// CScheduleBase: a weekly schedule read from the recorder database, a ring of slots (a day of the
// week, 1 Sunday to 7 Saturday, and minutes start <= minute < stop of that day), which answers
// whether the local time lies inside it.
//
// The schedule keeps two positions in the ring: the slot the local time was last found in (or the
// last slot passed) and the slot expected next. IsInSchedule moves on one slot whenever the local
// time enters the next slot; a slot whose whole span passes between two calls is not caught up, so
// callers rebuild from time to time. A build reads the database outside the schedule's lock and
// replaces the ring as a whole under it; a failed build keeps the previous ring.
#pragma once

#include "link/db_connection.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <memory>
#include <vector>

// One row of the schedule query.
struct ScheduleSlot {
    LONG index = 0;      // "idx"
    LONG dayOfWeek = 0;  // "dayofweek": 1 Sunday to 7 Saturday
    LONG start = 0;      // "start_time": minute of the day
    LONG stop = 0;       // "stop_time": minute of the day, not included
    LONG recordMode = 0; // "record_mode"
    ScheduleSlot* next = nullptr;
};

// What a failed schedule query reports to the logging component.
struct ScheduleLogReport {
    CString sourceName; // "NOVIK Server"
    UINT textId = 0;    // 10946
    LONG level = 0;     // 20
    CString function;   // "CScheduleBase::DoBuildSchedule"
    CString detail;     // "No Recordset : sql = <query>"
    LONG errorCode = 0;
};

class CScheduleBase {
public:
    CScheduleBase();
    CScheduleBase(const CScheduleBase&) = delete;
    CScheduleBase& operator=(const CScheduleBase&) = delete;
    virtual ~CScheduleBase();

    // Reads the schedule with the two numbers of the query (DoBuildSchedule).
    virtual void BuildSchedule(LONG first, LONG second);
    // True when the local time lies in the next or the current slot.
    virtual BOOL IsInSchedule();

    // Runs "EXEC [Novik-DVR].[dbo].[sp_schedule_get] <first>, <second>" on the recorder database
    // and replaces the ring with its rows, in their order. Without a record set the failure goes
    // to the logging component and the ring stays.
    void DoBuildSchedule(LONG first, LONG second);

    // The local time (GetLocalTime unless set); for tests and callers with a clock of their own.
    using LocalClock = std::function<SYSTEMTIME()>;
    void SetLocalClock(LocalClock clock);
    // Makes the connection of each build (the recorder database, not quiet, password from the
    // registry, unless set).
    using ConnectionMaker = std::function<std::unique_ptr<CDBConnection>()>;
    void SetConnectionMaker(ConnectionMaker maker);
    // Receives the report of a failed query; without one the report is skipped. Must not raise.
    using LogReporter = std::function<void(const ScheduleLogReport&)>;
    void SetLogReporter(LogReporter reporter);

    // Copies of the current and next slot (next pointer cleared); false when there is none.
    bool GetCurrentSlot(ScheduleSlot& slot);
    bool GetNextSlot(ScheduleSlot& slot);
    // The number of slots in the ring.
    size_t GetSlotCount();

protected:
    // Positions the current and next slots for the local time; called under the lock.
    void SeekCurrentSlot();

private:
    // Today (1 Sunday) and the minute of the day, from the clock.
    void GetDayAndMinute(LONG& today, LONG& now);

    CRITICAL_SECTION m_lock;
    ScheduleSlot* m_currentSlot = nullptr;
    ScheduleSlot* m_nextSlot = nullptr;
    ScheduleSlot* m_firstSlot = nullptr;
    std::vector<std::unique_ptr<ScheduleSlot>> m_slots; // owns the ring's slots
    LocalClock m_clock;
    ConnectionMaker m_connectionMaker;
    LogReporter m_logReporter;
};
