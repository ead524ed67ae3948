// Calendar time: SYSTEMTIME and FILETIME values, the system clock, local time and OLE Automation
// (variant) dates.
//
// Local time follows the process time zone (TZ, read by tzset) with the zone rules in force on the
// date being converted, so a conversion in July uses summer time even when run in January. Two
// local readings have no single answer and are pinned down as follows:
//  - a local time that occurs twice (the hour repeated when the clocks go back) is taken as its
//    first occurrence, that is, still in summer time;
//  - a local time that never occurs (the hour skipped when the clocks go forward) is read with the
//    offset in force before the change, so 02:30 on a day that jumps from 02:00 to 03:00 is the
//    instant shown as 03:30 after the change.
// FILETIME counts 100-ns units from 1601-01-01 00:00; SYSTEMTIME years run from 1601 to 30827.
// Failures return FALSE with ERROR_INVALID_PARAMETER as the last error.
#pragma once

#include "platform/win32/win_types.h"

void GetSystemTime(LPSYSTEMTIME systemTime);
void GetLocalTime(LPSYSTEMTIME systemTime);
void GetSystemTimeAsFileTime(LPFILETIME fileTime);

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2);

// OLE Automation dates: days since 1899-12-30 00:00; before that day the whole part is negative and
// the fraction still counts forward within the day (-1.25 is 1899-12-29 06:00). Valid years are 100
// to 9999. SystemTimeToVariantTime ignores the milliseconds; VariantTimeToSystemTime rounds to the
// nearest second. Both return TRUE on success, FALSE for a value out of range.
INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DOUBLE* variantTime);
INT VariantTimeToSystemTime(DOUBLE variantTime, LPSYSTEMTIME systemTime);

// Helpers shared by the date classes. FILETIME counts as one 64-bit number.
inline ULONGLONG FileTimeToUInt64(const FILETIME& fileTime)
{
    return (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(ULONGLONG value)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(value);
    fileTime.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return fileTime;
}

namespace reelo::time {

constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG kTicksPerDay = kTicksPerSecond * 86400;
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kUnixEpochTicks = 116444736000000000LL;
// The OLE date limits: 0100-01-01 and 9999-12-31.
constexpr double kMinOleDate = -657434.0;
constexpr double kMaxOleDate = 2958465.0;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day) noexcept;
void CivilFromDays(LONGLONG days, LONGLONG& year, unsigned& month, unsigned& day) noexcept;
bool IsLeapYear(LONGLONG year) noexcept;
int DaysInMonth(LONGLONG year, int month) noexcept;
// 0 = Sunday.
int DayOfWeekFromDays(LONGLONG daysSince1970) noexcept;

// The offset of local time from UTC (seconds, east positive) at a UTC instant given as seconds
// since 1970.
LONGLONG LocalOffsetAt(LONGLONG unixSeconds) noexcept;
// The UTC instant (seconds since 1970) of a local wall-clock reading given as seconds since 1970
// counted as if local time were UTC, with the rules described at the top of this file.
LONGLONG LocalToUtcSeconds(LONGLONG localSeconds) noexcept;

// Splits an OLE date into calendar fields rounded to the nearest second; false when out of range.
bool OleDateToFields(double date, SYSTEMTIME& fields) noexcept;
// Builds an OLE date from calendar fields (milliseconds ignored); false when a field is out of
// range or the year lies outside 100..9999.
bool FieldsToOleDate(int year, int month, int day, int hour, int minute, int second, double& date) noexcept;

} // namespace reelo::time
