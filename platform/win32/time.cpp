/*
 * Converts between calendar fields, FILETIME tick counts, Unix seconds and OLE dates. Every
 * calendar date passes through a day count since 1970 (DaysFromCivil and CivilFromDays), and every
 * local time passes through the process time zone as localtime_r reports it. The public calls
 * check their pointers and ranges, then split a date into days plus a time of day, moving the
 * epoch to 1601 for FILETIME or to 1899-12-30 for OLE dates. Local-to-UTC conversion goes through
 * LocalToUtcSeconds, which keeps only an offset that the zone rules confirm.
 */
#include "platform/win32/time.h"

#include <cmath>
#include <ctime>

#include "platform/win32/last_error.h"

namespace reelo::time {

LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day) noexcept
{
    // Years are counted from March, so the leap day ends the year and January and February belong
    // to the previous year. Traced for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306,
    // dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Floor division for negative years keeps yearOfEra within 0..399.
    const LONGLONG era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days from 1 March to the first of the month, by a linear formula over the March-based month
    // index 0..11.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Subtracting 719468 makes 1970-01-01 day 0, as the trace above shows.
    return era * 146097 + static_cast<LONGLONG>(dayOfEra) - 719468;
}

void CivilFromDays(LONGLONG days, LONGLONG& year, unsigned& month, unsigned& day) noexcept
{
    // Undoes the shift above so eras of 146097 days start on a 1 March; the era uses floor
    // division for days before that.
    days += 719468;
    const LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Removes the leap days accumulated within the era before dividing by 365, which gives a
    // March-based year of 0..399.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Month indexes 10 and 11 are January and February, which the year step below moves into the
    // next calendar year.
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<LONGLONG>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(LONGLONG year) noexcept
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(LONGLONG year, int month) noexcept
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int DayOfWeekFromDays(LONGLONG daysSince1970) noexcept
{
    // 1970-01-01 was a Thursday (4). Below -4 the remainder of a negative sum is shifted: day -5
    // gives 0 + 6 = 6, a Saturday, and day -11 gives -6 + 6 = 0, a Sunday.
    return static_cast<int>(daysSince1970 >= -4 ? (daysSince1970 + 4) % 7 : (daysSince1970 + 5) % 7 + 6);
}

LONGLONG LocalOffsetAt(LONGLONG unixSeconds) noexcept
{
    time_t instant = static_cast<time_t>(unixSeconds);
    struct tm local;
    // An instant that localtime_r cannot convert counts as offset 0.
    if (localtime_r(&instant, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

LONGLONG LocalToUtcSeconds(LONGLONG localSeconds) noexcept
{
    // The offsets in force a day before and a day after cover both sides of any change of offset
    // near this reading; the offset at the reading itself covers the ordinary case.
    const LONGLONG before = LocalOffsetAt(localSeconds - 86400);
    const LONGLONG after = LocalOffsetAt(localSeconds + 86400);
    // This is the offset at the instant reached by removing the offset in force at the reading
    // itself.
    const LONGLONG here = LocalOffsetAt(localSeconds - LocalOffsetAt(localSeconds));
    const LONGLONG candidates[3] = {before, here, after};
    bool found = false;
    LONGLONG best = 0;
    for (LONGLONG offset : candidates) {
        LONGLONG utc = localSeconds - offset;
        // An offset counts only if the instant it gives really shows this reading. When +2 h
        // changes to +1 h, a repeated 02:30 passes for both offsets and the earlier, +2 h, instant
        // is kept. When +1 h changes to +2 h, a skipped 02:30 passes for neither, and the fallback
        // gives 01:30 UTC, shown as 03:30.
        if (LocalOffsetAt(utc) == offset && (!found || utc < best)) {
            best = utc; // the earliest instant showing this reading: its first occurrence
            found = true;
        }
    }
    // A reading skipped by a change of offset is read with the offset from before the change.
    return found ? best : localSeconds - before;
}

bool OleDateToFields(double date, SYSTEMTIME& fields) noexcept
{
    // The negated form also rejects NaN. One day of slack on each side lets fractions beyond the
    // limit days through to the year check below.
    if (!(date > kMinOleDate - 1.0 && date < kMaxOleDate + 1.0)) {
        return false;
    }
    double whole = std::trunc(date);
    // The fraction counts forward within the day even when the whole part is negative: -1.25 gives
    // days -1 and 21600 seconds.
    double fraction = std::fabs(date - whole);
    LONGLONG seconds = static_cast<LONGLONG>(std::floor(fraction * 86400.0 + 0.5));
    LONGLONG days = static_cast<LONGLONG>(whole);
    // Rounding up to 86400 carries into the next day, so 23:59:59.6 becomes 00:00:00 of the
    // following date.
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
    // The OLE day count moved to days since 1970, since OLE day 0 is 1899-12-30.
    LONGLONG unixDays = days + DaysFromCivil(1899, 12, 30);
    LONGLONG year;
    unsigned month;
    unsigned day;
    CivilFromDays(unixDays, year, month, day);
    if (year < 100 || year > 9999) {
        return false;
    }
    fields.wYear = static_cast<WORD>(year);
    fields.wMonth = static_cast<WORD>(month);
    fields.wDay = static_cast<WORD>(day);
    fields.wDayOfWeek = static_cast<WORD>(DayOfWeekFromDays(unixDays));
    fields.wHour = static_cast<WORD>(seconds / 3600);
    fields.wMinute = static_cast<WORD>(seconds / 60 % 60);
    fields.wSecond = static_cast<WORD>(seconds % 60);
    fields.wMilliseconds = 0;
    return true;
}

bool FieldsToOleDate(int year, int month, int day, int hour, int minute, int second, double& date) noexcept
{
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return false;
    }
    LONGLONG days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                    DaysFromCivil(1899, 12, 30);
    double timeOfDay = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Negative dates subtract the time of day so the fraction still counts forward: 1899-12-29
    // 06:00 gives -1 - 0.25 = -1.25.
    date = days >= 0 ? static_cast<double>(days) + timeOfDay : static_cast<double>(days) - timeOfDay;
    return true;
}

} // namespace reelo::time

using namespace reelo::time;

namespace {

// The largest FILETIME accepted, so a tick count can be cast to LONGLONG without turning negative.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

BOOL Fail()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

LONGLONG FloorDiv(LONGLONG a, LONGLONG b)
{
    LONGLONG q = a / b;
    // Rounds toward minus infinity where C++ truncates: FloorDiv(-1, 10000000) is -1, not 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

ULONGLONG NowTicks()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Realtime seconds are scaled to 100-ns ticks and moved from the 1970 epoch to the 1601 epoch.
    return static_cast<ULONGLONG>(static_cast<LONGLONG>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100 +
                                  kUnixEpochTicks);
}

} // namespace

void GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
    if (fileTime != nullptr) {
        *fileTime = UInt64ToFileTime(NowTicks());
    }
}

void GetSystemTime(LPSYSTEMTIME systemTime)
{
    if (systemTime == nullptr) {
        return;
    }
    FILETIME now = UInt64ToFileTime(NowTicks());
    FileTimeToSystemTime(&now, systemTime);
}

void GetLocalTime(LPSYSTEMTIME systemTime)
{
    if (systemTime == nullptr) {
        return;
    }
    FILETIME now = UInt64ToFileTime(NowTicks());
    FILETIME local;
    if (!FileTimeToLocalFileTime(&now, &local)) {
        // When the local conversion fails, the UTC time is reported unchanged.
        local = now;
    }
    FileTimeToSystemTime(&local, systemTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr) {
        return Fail();
    }
    const SYSTEMTIME& st = *systemTime;
    // Each field is range-checked and the day is checked against the month's length, so 29
    // February passes only in a leap year.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999) {
        return Fail();
    }
    LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(1601, 1, 1);
    // Example: 1601-01-02 00:00:01.500 gives 864,000,000,000 + 10,000,000 + 5,000,000 ticks.
    LONGLONG ticks =
        days * kTicksPerDay +
        (static_cast<LONGLONG>(st.wHour) * 3600 + st.wMinute * 60 + st.wSecond) * kTicksPerSecond +
        static_cast<LONGLONG>(st.wMilliseconds) * 10000;
    *fileTime = UInt64ToFileTime(static_cast<ULONGLONG>(ticks));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr) {
        return Fail();
    }
    ULONGLONG ticks = FileTimeToUInt64(*fileTime);
    // Values with the top bit set are refused, so the casts to LONGLONG below stay non-negative.
    if (ticks > kMaxFileTime) {
        return Fail();
    }
    LONGLONG days = static_cast<LONGLONG>(ticks / kTicksPerDay);
    LONGLONG rest = static_cast<LONGLONG>(ticks % kTicksPerDay);
    // The day count since 1601 is moved to days since 1970 for CivilFromDays.
    LONGLONG unixDays = days + DaysFromCivil(1601, 1, 1);
    LONGLONG year;
    unsigned month;
    unsigned day;
    CivilFromDays(unixDays, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    systemTime->wDayOfWeek = static_cast<WORD>(DayOfWeekFromDays(unixDays));
    LONGLONG seconds = rest / kTicksPerSecond;
    systemTime->wHour = static_cast<WORD>(seconds / 3600);
    systemTime->wMinute = static_cast<WORD>(seconds / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(seconds % 60);
    // Sub-second ticks become whole milliseconds: 5,000,000 ticks give 500.
    systemTime->wMilliseconds = static_cast<WORD>(rest % kTicksPerSecond / 10000);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    if (fileTime == nullptr || localFileTime == nullptr) {
        return Fail();
    }
    ULONGLONG ticks = FileTimeToUInt64(*fileTime);
    if (ticks > kMaxFileTime) {
        return Fail();
    }
    // FloorDiv keeps instants before 1970 in the second that contains them, so the offset is
    // looked up for the right second.
    LONGLONG unixSeconds = FloorDiv(static_cast<LONGLONG>(ticks) - kUnixEpochTicks, kTicksPerSecond);
    LONGLONG local = static_cast<LONGLONG>(ticks) + LocalOffsetAt(unixSeconds) * kTicksPerSecond;
    // A negative offset near 1601 can push local time below zero, which a FILETIME cannot hold.
    if (local < 0) {
        return Fail();
    }
    *localFileTime = UInt64ToFileTime(static_cast<ULONGLONG>(local));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime)
{
    if (localFileTime == nullptr || fileTime == nullptr) {
        return Fail();
    }
    ULONGLONG ticks = FileTimeToUInt64(*localFileTime);
    if (ticks > kMaxFileTime) {
        return Fail();
    }
    LONGLONG sinceEpoch = static_cast<LONGLONG>(ticks) - kUnixEpochTicks;
    LONGLONG localSeconds = FloorDiv(sinceEpoch, kTicksPerSecond);
    // Floor division keeps this in 0..9,999,999, and it is added back unchanged once the offset
    // has been removed.
    LONGLONG subSecond = sinceEpoch - localSeconds * kTicksPerSecond;
    LONGLONG utcSeconds = LocalToUtcSeconds(localSeconds);
    // Stay clear of overflow at the far end of the range.
    if (utcSeconds > (static_cast<LONGLONG>(kMaxFileTime) - kUnixEpochTicks) / kTicksPerSecond - 1) {
        return Fail();
    }
    LONGLONG utc = utcSeconds * kTicksPerSecond + subSecond + kUnixEpochTicks;
    // A reading near 1601 with a positive offset gives a UTC instant before the FILETIME epoch.
    if (utc < 0) {
        return Fail();
    }
    *fileTime = UInt64ToFileTime(static_cast<ULONGLONG>(utc));
    return TRUE;
}

LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2)
{
    ULONGLONG a = FileTimeToUInt64(*fileTime1);
    ULONGLONG b = FileTimeToUInt64(*fileTime2);
    // Values are compared as unsigned 64-bit counts, so a value with the top bit set sorts after
    // all others.
    return a < b ? -1 : (a > b ? 1 : 0);
}

INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DOUBLE* variantTime)
{
    if (systemTime == nullptr || variantTime == nullptr) {
        return FALSE;
    }
    double date;
    // Milliseconds are not passed, so they drop out of the OLE date.
    if (!FieldsToOleDate(systemTime->wYear, systemTime->wMonth, systemTime->wDay, systemTime->wHour,
                         systemTime->wMinute, systemTime->wSecond, date)) {
        return FALSE;
    }
    *variantTime = date;
    return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE variantTime, LPSYSTEMTIME systemTime)
{
    if (systemTime == nullptr) {
        return FALSE;
    }
    SYSTEMTIME fields;
    // The fields go into a local first, so systemTime is left untouched on failure.
    if (!OleDateToFields(variantTime, fields)) {
        return FALSE;
    }
    *systemTime = fields;
    return TRUE;
}
