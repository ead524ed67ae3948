/*
 * Implements the millisecond time stamp as an OLE date with its status plus a separate 0..999
 * millisecond count, converting from and to COleDateTime, SYSTEMTIME and FILETIME. Every change of
 * the date goes through SetDatePart, which copies date and status together. Milliseconds are set
 * apart from the date. Comparisons order the dates to the whole second with CompareDates, then the
 * milliseconds. Millisecond arithmetic splits a count into whole seconds, moved into the date
 * through a span, and a new millisecond count, carrying or borrowing one second where the
 * milliseconds pass 999 or drop below 0.
 */
#include "core/date_time_ms.h"

#include <cmath>

#include "platform/mfc/exceptions.h"
#include "platform/win32/time.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;

} // namespace

// Date and status are copied as they are, so an invalid or null COleDateTime stays so.
CDateTimeMs::CDateTimeMs(const COleDateTime& dateTime, int milliseconds)
    : m_date(dateTime.m_dt), m_status(dateTime.m_status), m_milliseconds(MillisecondsOrClock(milliseconds))
{
}

CDateTimeMs::CDateTimeMs(DATE date) noexcept : m_date(date), m_status(COleDateTime::valid), m_milliseconds(0)
{
}

CDateTimeMs::CDateTimeMs(int year, int month, int day, int hour, int minute, int second, int milliseconds)
    : CDateTimeMs()
{
    SetDateTime(year, month, day, hour, minute, second, milliseconds);
}

CDateTimeMs::CDateTimeMs(ULONGLONG fileTime) : CDateTimeMs()
{
    SetFileTime(fileTime);
}

CDateTimeMs::CDateTimeMs(const char* text) : CDateTimeMs()
{
    // ParseDateTimeSafe writes back the date part even on failure. SetEmpty then zeroes the date
    // but keeps the status the parse left.
    if (!ParseDateTimeSafe(text)) {
        SetEmpty();
    }
    m_milliseconds = 0;
}

CDateTimeMs& CDateTimeMs::operator=(DATE date) noexcept
{
    m_date = date;
    m_status = COleDateTime::valid;
    m_milliseconds = 0;
    return *this;
}

CDateTimeMs& CDateTimeMs::operator=(const SYSTEMTIME& systemTime)
{
    // The date part comes through COleDateTime; the milliseconds are set from wMilliseconds on
    // their own.
    SetDatePart(COleDateTime(systemTime));
    m_milliseconds = systemTime.wMilliseconds;
    return *this;
}

CDateTimeMs& CDateTimeMs::operator=(const FILETIME& fileTime)
{
    SetFileTime(fileTime);
    return *this;
}

namespace {

// The time now as the clock call reads it (local or UTC).
CDateTimeMs ReadNow(void (*readClock)(LPSYSTEMTIME))
{
    SYSTEMTIME now;
    readClock(&now);
    CDateTimeMs result;
    result = now;
    return result;
}

} // namespace

CDateTimeMs CDateTimeMs::GetLocalNow()
{
    return ReadNow(GetLocalTime);
}

CDateTimeMs CDateTimeMs::GetUtcNow()
{
    return ReadNow(GetSystemTime);
}

int CDateTimeMs::SetDateTime(int year, int month, int day, int hour, int minute, int second, int milliseconds)
{
    // Starts from the current date and status. The status the COleDateTime call returns (0 when
    // valid) is passed back to the caller, and SetDatePart stores it with the date.
    COleDateTime dateTime(m_date);
    dateTime.m_status = m_status;
    int status = dateTime.SetDateTime(year, month, day, hour, minute, second);
    SetDatePart(dateTime);
    m_milliseconds = MillisecondsOrClock(milliseconds);
    return status;
}

int CDateTimeMs::SetTime(int hour, int minute, int second, int milliseconds)
{
    // 1899-12-30 is OLE day 0, so m_date holds only the fraction of a day: 12:00:00 gives 0.5.
    return SetDateTime(1899, 12, 30, hour, minute, second, milliseconds);
}

void CDateTimeMs::SetFileTime(ULONGLONG fileTime)
{
    // Milliseconds apart; the date from the count cut to whole seconds, read as UTC and held in
    // local time.
    m_milliseconds = static_cast<int>(fileTime / 10000 % 1000);
    // For 12 345 000 ticks (1.2345 s) the line above keeps 234 milliseconds and this one keeps 10
    // 000 000 ticks, the whole second.
    ULONGLONG wholeSeconds = fileTime - fileTime % static_cast<ULONGLONG>(reelo::time::kTicksPerSecond);
    SetDatePart(COleDateTime(UInt64ToFileTime(wholeSeconds)));
}

void CDateTimeMs::SetFileTime(const FILETIME& fileTime)
{
    SetFileTime(FileTimeToUInt64(fileTime));
}

void CDateTimeMs::SetEmpty() noexcept
{
    // The status is left as it was.
    m_date = 0;
    m_milliseconds = 0;
}

COleDateTime CDateTimeMs::GetOleDateTime() const noexcept
{
    COleDateTime dateTime(m_date);
    dateTime.m_status = m_status;
    return dateTime;
}

void CDateTimeMs::SetDatePart(const COleDateTime& dateTime) noexcept
{
    m_date = dateTime.m_dt;
    m_status = dateTime.m_status;
}

int CDateTimeMs::MillisecondsOrClock(int milliseconds)
{
    // Any value outside 0..999, such as -1, takes the milliseconds of the current UTC clock.
    if (milliseconds >= 0 && milliseconds <= 999) {
        return milliseconds;
    }
    SYSTEMTIME now;
    GetSystemTime(&now);
    return now.wMilliseconds;
}

int CDateTimeMs::CompareDates(DATE a, DATE b) noexcept
{
    double wholeA = std::trunc(a);
    double wholeB = std::trunc(b);
    if (wholeA > wholeB) {
        return 1;
    }
    if (wholeA < wholeB) {
        return -1;
    }
    // fabs keeps the time of day positive for dates before day 0: -1.25 has whole part -1 and time
    // of day 0.25, or 21 600 s. Rounding to seconds makes 0.5 and 0.5 + 1e-9 compare equal.
    double secondsA = std::floor(std::fabs(a - wholeA) * kSecondsPerDay + 0.5);
    double secondsB = std::floor(std::fabs(b - wholeB) * kSecondsPerDay + 0.5);
    return secondsA > secondsB ? 1 : (secondsA < secondsB ? -1 : 0);
}

bool CDateTimeMs::operator==(const CDateTimeMs& other) const noexcept
{
    return CompareDates(m_date, other.m_date) == 0 && m_milliseconds == other.m_milliseconds;
}

bool CDateTimeMs::operator!=(const CDateTimeMs& other) const noexcept
{
    return !(*this == other);
}

bool CDateTimeMs::operator<(const CDateTimeMs& other) const noexcept
{
    int order = CompareDates(m_date, other.m_date);
    return order < 0 || (order == 0 && m_milliseconds < other.m_milliseconds);
}

bool CDateTimeMs::operator>(const CDateTimeMs& other) const noexcept
{
    int order = CompareDates(m_date, other.m_date);
    return order > 0 || (order == 0 && m_milliseconds > other.m_milliseconds);
}

bool CDateTimeMs::operator<=(const CDateTimeMs& other) const noexcept
{
    int order = CompareDates(m_date, other.m_date);
    return order < 0 || (order == 0 && m_milliseconds <= other.m_milliseconds);
}

bool CDateTimeMs::operator>=(const CDateTimeMs& other) const noexcept
{
    int order = CompareDates(m_date, other.m_date);
    return order > 0 || (order == 0 && m_milliseconds >= other.m_milliseconds);
}

bool CDateTimeMs::IsEmpty() const noexcept
{
    // Empty means a date that compares equal to day 0 and zero milliseconds; the status is not
    // looked at.
    return CompareDates(m_date, 0.0) == 0 && m_milliseconds == 0;
}

CDateTimeMs CDateTimeMs::Shifted(double spanDays, int milliseconds) const
{
    // The copy keeps this status until SetDatePart replaces it with the status of the moved date.
    COleDateTime moved = GetOleDateTime() + COleDateTimeSpan(spanDays);
    CDateTimeMs result(*this);
    result.SetDatePart(moved);
    result.m_milliseconds = milliseconds;
    return result;
}

CDateTimeMs CDateTimeMs::AddMs(int count) const
{
    if (count < 0) {
        // Widened before negation, so INT_MIN becomes 2 147 483 648 and does not overflow.
        return SubtractMs64(-static_cast<LONGLONG>(count));
    }
    // Holding 600 ms, a count of 1500 gives remainder 500 + 600 = 1100, which carries: seconds =
    // 2500 / 1000 = 2 and milliseconds 100. So x.600 + 1.500 = (x+2).100.
    int remainder = count % 1000 + m_milliseconds;
    LONGLONG seconds;
    int milliseconds;
    if (remainder < 1000) {
        seconds = count / 1000;
        milliseconds = remainder;
    } else {
        seconds = (static_cast<LONGLONG>(count) + 1000) / 1000;
        milliseconds = remainder % 1000;
    }
    return Shifted(COleDateTimeSpan(0, 0, 0, static_cast<int>(seconds)).m_span, milliseconds);
}

CDateTimeMs CDateTimeMs::SubtractMs(int count) const
{
    if (count < 0) {
        return AddMs64(-static_cast<LONGLONG>(count));
    }
    // Holding 200 ms, a count of 1500 gives remainder 200 - 500 = -300, which borrows: seconds 2,
    // milliseconds 700. So x.200 - 1.500 = (x-2).700.
    int remainder = m_milliseconds - count % 1000;
    LONGLONG seconds;
    int milliseconds;
    if (remainder >= 0) {
        seconds = count / 1000;
        milliseconds = remainder;
    } else {
        seconds = (static_cast<LONGLONG>(count) + 1000) / 1000;
        milliseconds = remainder + 1000;
    }
    return Shifted(-COleDateTimeSpan(0, 0, 0, static_cast<int>(seconds)).m_span, milliseconds);
}

namespace {

// The span of a whole-second count of milliseconds, built from days, hours, minutes and seconds.
double SpanOfMs(ULONGLONG count)
{
    // 90 061 000 ms is 1 day, 1 h, 1 min and 1 s, giving 1 + 1/24 + 1/1440 + 1/86400 days. Any
    // part below a second is dropped.
    double days = static_cast<double>(count / 86400000);
    double hours = static_cast<double>(count / 3600000 % 24);
    double minutes = static_cast<double>(count / 60000 % 60);
    double seconds = static_cast<double>(count / 1000 % 60);
    return days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
}

ULONGLONG Magnitude(LONGLONG count)
{
    // Negates in unsigned arithmetic, so LLONG_MIN does not overflow.
    return count < 0 ? 0 - static_cast<ULONGLONG>(count) : static_cast<ULONGLONG>(count);
}

} // namespace

CDateTimeMs CDateTimeMs::AddMs64(LONGLONG count) const
{
    if (count < 0) {
        return SubtractMs64(static_cast<LONGLONG>(Magnitude(count) & 0x7FFFFFFFFFFFFFFFULL));
    }
    ULONGLONG adjusted = static_cast<ULONGLONG>(count);
    long long remainder = static_cast<long long>(adjusted % 1000) + m_milliseconds;
    int milliseconds;
    if (remainder < 1000) {
        milliseconds = static_cast<int>(remainder);
    } else {
        // The extra 1000 makes SpanOfMs count one more whole second for the carry.
        adjusted += 1000;
        milliseconds = static_cast<int>(remainder % 1000);
    }
    return Shifted(SpanOfMs(adjusted), milliseconds);
}

CDateTimeMs CDateTimeMs::SubtractMs64(LONGLONG count) const
{
    if (count < 0) {
        return AddMs64(static_cast<LONGLONG>(Magnitude(count) & 0x7FFFFFFFFFFFFFFFULL));
    }
    ULONGLONG adjusted = static_cast<ULONGLONG>(count);
    long long remainder = m_milliseconds - static_cast<long long>(adjusted % 1000);
    int milliseconds;
    if (remainder >= 0) {
        milliseconds = static_cast<int>(remainder);
    } else {
        adjusted += 1000;
        milliseconds = static_cast<int>(remainder + 1000);
    }
    return Shifted(-SpanOfMs(adjusted), milliseconds);
}

CDateTimeMs CDateTimeMs::operator+(const COleDateTimeSpan& span) const
{
    CDateTimeMs result(*this);
    // Milliseconds are unchanged; only date and status move.
    result.SetDatePart(GetOleDateTime() + span);
    return result;
}

CDateTimeMs CDateTimeMs::operator-(const COleDateTimeSpan& span) const
{
    CDateTimeMs result(*this);
    result.SetDatePart(GetOleDateTime() - span);
    return result;
}

CDateTimeMs& CDateTimeMs::operator+=(const COleDateTimeSpan& span)
{
    return *this = *this + span;
}

CDateTimeMs& CDateTimeMs::operator-=(const COleDateTimeSpan& span)
{
    return *this = *this - span;
}

COleDateTimeSpan CDateTimeMs::operator-(const CDateTimeMs& other) const
{
    // Uses the date parts only; the milliseconds of either side do not enter the span.
    return GetOleDateTime() - other.GetOleDateTime();
}

LONGLONG CDateTimeMs::DiffMs(const CDateTimeMs& other, bool absolute) const
{
    // Both sides are taken to UTC 100-ns ticks, so a daylight-saving change does not count as
    // elapsed time. The unsigned difference cast to signed is negative when other is later. For
    // example, 15 000 000 ticks divided by 10 000 gives 1500 ms.
    LONGLONG difference = static_cast<LONGLONG>(ToUtcFileTime() - other.ToUtcFileTime()) / 10000;
    return absolute && difference < 0 ? -difference : difference;
}

BOOL CDateTimeMs::GetAsSystemTime(SYSTEMTIME& systemTime) const
{
    if (!GetOleDateTime().GetAsSystemTime(systemTime)) {
        return FALSE;
    }
    systemTime.wMilliseconds = static_cast<WORD>(m_milliseconds);
    return TRUE;
}

BOOL CDateTimeMs::GetAsFileTime(FILETIME& fileTime) const
{
    SYSTEMTIME systemTime;
    if (!GetAsSystemTime(systemTime)) {
        return FALSE;
    }
    // The SYSTEMTIME carries the milliseconds into the FILETIME, which stays in local time.
    SystemTimeToFileTime(&systemTime, &fileTime);
    return TRUE;
}

ULONGLONG CDateTimeMs::ToUtcFileTime() const
{
    // An invalid date gives an all-zero SYSTEMTIME, which does not convert: the zero local time is
    // then turned to UTC (0 when that fails as well).
    SYSTEMTIME systemTime = {};
    GetAsSystemTime(systemTime);
    FILETIME local = {};
    SystemTimeToFileTime(&systemTime, &local);
    FILETIME utc = {};
    LocalFileTimeToFileTime(&local, &utc);
    return FileTimeToUInt64(utc);
}

CString CDateTimeMs::FormatDateTime() const
{
    return GetOleDateTime().Format("%Y-%m-%d %H:%M:%S");
}

bool CDateTimeMs::ParseDateTimeSafe(const char* text, DWORD flags, LCID locale)
{
    // Parsing starts from the current value. Whatever the parse leaves, date and status, is
    // written back even on failure. MFC exceptions, thrown by pointer, are deleted here.
    COleDateTime dateTime = GetOleDateTime();
    bool parsed = false;
    try {
        parsed = dateTime.ParseDateTime(text, flags, locale);
    } catch (CException* e) {
        e->Delete();
        parsed = false;
    } catch (...) {
        parsed = false;
    }
    SetDatePart(dateTime);
    return parsed;
}

LONGLONG CDateTimeMs::GetMsOfMonth() const
{
    COleDateTime dateTime = GetOleDateTime();
    // The day counts from 1, so day 1 at 00:00:01.250 gives 86 401 s, returned as 86 401 250.
    LONGLONG seconds = static_cast<LONGLONG>(dateTime.GetDay()) * 86400 + dateTime.GetHour() * 3600 +
                       dateTime.GetMinute() * 60 + dateTime.GetSecond();
    return seconds * 1000 + m_milliseconds;
}
