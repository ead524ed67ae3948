/*
 * Reads weekly schedule rows from a stored procedure into a ring of slots and answers whether the
 * local time falls inside one. DoBuildSchedule reads and links the rows into a fresh vector
 * without holding the lock. It then swaps that vector in under the lock and lets SeekCurrentSlot
 * set the current and next pointers. IsInSchedule, GetCurrentSlot and GetNextSlot read or advance
 * those two pointers under the same lock, and the setters store the clock, connection maker and
 * log reporter under it as well.
 */
#include "link/schedule_base.h"

#include "core/event_log.h"
#include "core/scoped_lock.h"
#include "link/record_set_readers.h"

namespace {

constexpr char kLogSourceName[] = "NOVIK Server";
constexpr UINT kNoRecordsetTextId = 10946;
constexpr LONG kNoRecordsetLevel = 20;
constexpr char kBuildFunctionName[] = "CScheduleBase::DoBuildSchedule";

// A slot holds a moment only on its own day, from start up to but not including stop: a day-3 slot
// from 480 to 540 holds minute 480 but not 540. A null slot holds nothing.
bool Contains(const ScheduleSlot* slot, LONG today, LONG now)
{
    return slot != nullptr && slot->dayOfWeek == today && slot->start <= now && now < slot->stop;
}

} // namespace

CScheduleBase::CScheduleBase()
{
    InitializeCriticalSection(&m_lock);
}

CScheduleBase::~CScheduleBase()
{
    DeleteCriticalSection(&m_lock);
}

void CScheduleBase::SetLocalClock(LocalClock clock)
{
    CScopedLock lock(&m_lock);
    m_clock = std::move(clock);
}

void CScheduleBase::SetConnectionMaker(ConnectionMaker maker)
{
    CScopedLock lock(&m_lock);
    m_connectionMaker = std::move(maker);
}

void CScheduleBase::SetLogReporter(LogReporter reporter)
{
    CScopedLock lock(&m_lock);
    m_logReporter = std::move(reporter);
}

void CScheduleBase::BuildSchedule(LONG first, LONG second)
{
    DoBuildSchedule(first, second);
}

void CScheduleBase::GetDayAndMinute(LONG& today, LONG& now)
{
    SYSTEMTIME time = {};
    // A set clock takes the place of the system's local time, so a test can put the schedule at
    // any day and minute.
    if (m_clock) {
        time = m_clock();
    } else {
        GetLocalTime(&time);
    }
    // SYSTEMTIME counts Sunday as 0, so adding 1 gives the slots' 1-to-7 days; Tuesday 08:30 gives
    // today 3 and now 510.
    today = static_cast<LONG>(time.wDayOfWeek) + 1;
    now = static_cast<LONG>(time.wHour) * 60 + static_cast<LONG>(time.wMinute);
}

void CScheduleBase::DoBuildSchedule(LONG first, LONG second)
{
    ConnectionMaker maker;
    LogReporter reporter;
    {
        // The callbacks are copied under the lock so the database work below runs without it, and
        // a setter called meanwhile cannot change them halfway through a build.
        CScopedLock lock(&m_lock);
        maker = m_connectionMaker;
        reporter = m_logReporter;
    }
    // A set maker may return null; then no query runs, and the missing record set is reported when
    // there is a reporter.
    std::unique_ptr<CDBConnection> connection =
        maker ? maker() : std::make_unique<CDBConnection>(FALSE, 0, FALSE);
    // COM is initialised for this thread before the query and released at the end of the method on
    // every path, failures included.
    CoInitialize(nullptr);
    CString sql;
    sql.Format("EXEC [Novik-DVR].[dbo].[sp_schedule_get] %ld, %ld", static_cast<long>(first),
               static_cast<long>(second));
    AdoRecordsetPtr recordset = connection ? connection->Execute(sql, adOptionUnspecified, nullptr) : nullptr;
    bool built = false;
    std::vector<std::unique_ptr<ScheduleSlot>> slots;
    if (recordset) {
        try {
            // A statement without a result set counts as an empty schedule, as no rows do.
            if ((recordset->GetState() & adStateOpen) != 0) {
                while (!recordset->GetEOF()) {
                    auto slot = std::make_unique<ScheduleSlot>();
                    slot->dayOfWeek = GetFieldLong("dayofweek", recordset);
                    slot->start = GetFieldLong("start_time", recordset);
                    slot->stop = GetFieldLong("stop_time", recordset);
                    slot->index = GetFieldLong("idx", recordset);
                    slot->recordMode = GetFieldLong("record_mode", recordset);
                    // Each slot is linked to the one read before it, so the ring follows the rows'
                    // order.
                    if (!slots.empty()) {
                        slots.back()->next = slot.get();
                    }
                    slots.push_back(std::move(slot));
                    recordset->MoveNext();
                }
            }
            // Reached only when reading ended without a COM error; a thrown error leaves built
            // false, and the existing ring is kept.
            built = true;
        } catch (const _com_error& error) {
            ReportComError(error.Error(), kDatabaseEventCategory, 0, sql);
        }
    }
    if (built) {
        if (!slots.empty()) {
            // Closes the ring: the last slot points back to the first, and a single slot points to
            // itself.
            slots.back()->next = slots.front().get();
        }
        std::vector<std::unique_ptr<ScheduleSlot>> old;
        {
            CScopedLock lock(&m_lock);
            // The old slots are swapped out rather than freed here, so their destruction happens
            // after the lock is released; every pointer is then reset to the new ring.
            old.swap(m_slots);
            m_slots.swap(slots);
            m_firstSlot = m_slots.empty() ? nullptr : m_slots.front().get();
            m_currentSlot = m_firstSlot;
            m_nextSlot = m_firstSlot;
            SeekCurrentSlot();
        }
        // The old ring is freed after the lock.
    } else if (!recordset && reporter) {
        // Only a missing record set is reported here. A COM error has already gone to
        // ReportComError, and without a reporter nothing is logged.
        ScheduleLogReport report;
        report.sourceName = kLogSourceName;
        report.textId = kNoRecordsetTextId;
        report.level = kNoRecordsetLevel;
        report.function = kBuildFunctionName;
        report.detail.Format("No Recordset : sql = %s", sql.GetString());
        report.errorCode = 0;
        try {
            reporter(report);
        } catch (...) {
            // A failing log must not cost the clean-up below.
        }
    }
    CoUninitialize();
}

void CScheduleBase::SeekCurrentSlot()
{
    LONG today = 0;
    LONG now = 0;
    GetDayAndMinute(today, now);
    // The search always starts from the first slot, so the result depends only on the ring and the
    // clock, not on earlier positions.
    m_currentSlot = m_firstSlot;
    m_nextSlot = m_currentSlot != nullptr ? m_currentSlot->next : nullptr;
    // An empty ring leaves both pointers null; a one-slot ring, which points to itself, keeps that
    // slot as current without any time check.
    if (m_nextSlot == m_currentSlot) {
        return;
    }
    for (;;) {
        ScheduleSlot* slot = m_currentSlot;
        // A slot on a later day means the time lies in a gap: nothing is current and that slot is
        // next.
        if (slot->dayOfWeek > today) {
            m_nextSlot = slot;
            m_currentSlot = nullptr;
            return;
        }
        // A slot of today that has not yet ended is current when the time is inside it; when it
        // has not yet started it becomes next with no current slot. At minute 450, a slot from 480
        // to 540 becomes next.
        if (slot->dayOfWeek == today && now < slot->stop) {
            if (now < slot->start) {
                m_nextSlot = slot;
                m_currentSlot = nullptr;
            }
            return;
        }
        // The slot lies in the past: move on.
        m_currentSlot = m_nextSlot;
        m_nextSlot = m_currentSlot->next;
        // Stops once the next slot would wrap to the first: the last slot is left as current and
        // the first as next.
        if (m_nextSlot == m_firstSlot) {
            return;
        }
    }
}

BOOL CScheduleBase::IsInSchedule()
{
    CScopedLock lock(&m_lock);
    LONG today = 0;
    LONG now = 0;
    GetDayAndMinute(today, now);
    // Entering the expected next slot moves both positions on by one; otherwise the answer comes
    // from the current slot alone.
    if (Contains(m_nextSlot, today, now)) {
        m_currentSlot = m_nextSlot;
        m_nextSlot = m_nextSlot->next;
        return TRUE;
    }
    return Contains(m_currentSlot, today, now) ? TRUE : FALSE;
}

bool CScheduleBase::GetCurrentSlot(ScheduleSlot& slot)
{
    CScopedLock lock(&m_lock);
    if (m_currentSlot == nullptr) {
        return false;
    }
    slot = *m_currentSlot;
    // The copy's next pointer is cleared so callers never hold a pointer into a ring that a later
    // build may free.
    slot.next = nullptr;
    return true;
}

bool CScheduleBase::GetNextSlot(ScheduleSlot& slot)
{
    CScopedLock lock(&m_lock);
    if (m_nextSlot == nullptr) {
        return false;
    }
    slot = *m_nextSlot;
    slot.next = nullptr;
    return true;
}

size_t CScheduleBase::GetSlotCount()
{
    CScopedLock lock(&m_lock);
    return m_slots.size();
}
