// COleDateTime and COleDateTimeSpan (OLE Automation dates), and CTime and CTimeSpan (seconds since
// 1970).
//
// An OLE date counts days since 1899-12-30 00:00 as a double; the fraction is the time of day.
// Before that day the whole part is negative and the fraction still counts forward within the day:
// -1.25 is 1899-12-29 06:00. Arithmetic and comparisons work on the continuous time line that this
// encoding stands for. Calendar fields are taken to the nearest whole second. Valid years run from
// 100 to 9999.
//
// Text: Format(flags, locale) writes the date and the time (the date alone when the time is
// midnight, the time alone on the zero date). For the user's or the system's default locale id
// (LANG_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT) they are written in the user's locale, the one the
// process's time texts follow (LC_ALL, LC_TIME, LANG; platform/mfc/user_locale.h): its short date
// and long time forms, "12/5/2024 2:07:09 PM" in en_US, "05.12.2024 14:07:09" in de_DE. Without a
// user locale (C, POSIX) and for any other locale id the fixed form "YYYY-MM-DD HH:MM:SS" is used.
// ParseDateTime reads the user's forms (for those two ids) and then the fixed form together with the
// usual numeric forms: "YYYY-MM-DD", "YYYY/MM/DD", "MM/DD/YYYY", "DD.MM.YYYY", each optionally
// followed by a time "HH:MM[:SS]" with an optional AM/PM, or a time alone.
#pragma once

#include <ctime>

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

typedef DWORD LCID;

#ifndef LANG_USER_DEFAULT
#define LANG_USER_DEFAULT 0x0400u
#endif
#ifndef LOCALE_USER_DEFAULT
#define LOCALE_USER_DEFAULT 0x0400u
#endif
#ifndef LOCALE_SYSTEM_DEFAULT
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#endif
#ifndef LOCALE_NOUSEROVERRIDE
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#endif
#ifndef VAR_TIMEVALUEONLY
#define VAR_TIMEVALUEONLY 0x00000001u
#endif
#ifndef VAR_DATEVALUEONLY
#define VAR_DATEVALUEONLY 0x00000002u
#endif

#define AFX_OLE_DATETIME_ERROR (-1)

class COleDateTimeSpan;

class COleDateTime {
public:
    enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

    COleDateTime() noexcept : m_dt(0), m_status(valid) {}
    COleDateTime(DATE date) noexcept : m_dt(date), m_status(valid) {}
    COleDateTime(time_t time);
    COleDateTime(const SYSTEMTIME& systemTime);
    COleDateTime(const FILETIME& fileTime); // a UTC FILETIME, held as local time
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    COleDateTime& operator=(DATE date) noexcept;
    COleDateTime& operator=(const time_t& time);
    COleDateTime& operator=(const SYSTEMTIME& systemTime);
    COleDateTime& operator=(const FILETIME& fileTime);

    static COleDateTime GetCurrentTime(); // local time, whole seconds

    DateTimeStatus GetStatus() const noexcept { return static_cast<DateTimeStatus>(m_status); }
    void SetStatus(DateTimeStatus status) noexcept { m_status = status; }
    operator DATE() const noexcept { return m_dt; }

    // The fields of a valid date, else AFX_OLE_DATETIME_ERROR. Day of week: 1 = Sunday. Day of
    // year: 1 = January 1.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;
    int GetDayOfYear() const;
    bool GetAsSystemTime(SYSTEMTIME& systemTime) const;

    // Set the value and return the new status (valid when every field is in range; otherwise
    // invalid, with the date left as it was).
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day);
    int SetTime(int hour, int minute, int second); // on the zero date 1899-12-30

    // strftime-style codes (%Y %m %d %H %M %S %y %b %B %a %A %p %I %j %c %x %X ...); "%#d" and the
    // like drop leading zeros. An invalid date formats as "Invalid DateTime", a null one as "".
    CString Format(LPCTSTR format) const;
    CString Format(DWORD flags = 0, LCID locale = LANG_USER_DEFAULT) const;

    // Reads a date and/or time (forms above). On failure the value becomes date 0 with status
    // invalid and the result is false.
    bool ParseDateTime(LPCTSTR text, DWORD flags = 0, LCID locale = LANG_USER_DEFAULT);
    // Reads a date and time as the user's locale writes them (the forms of Format above), or as
    // the C library's time locale (LC_TIME, as set by setlocale) writes them: its date and time
    // forms together ("%x %X"), its full form ("%c") or its date alone ("%x"), the whole text read
    // (spaces around it allowed). False (value invalid) otherwise. A text in the stored form
    // "YYYY-MM-DD ..." is read by ParseDateTime, whatever the locale.
    bool ParseUserLocaleDateTime(LPCTSTR text);

    bool operator==(const COleDateTime& other) const noexcept;
    bool operator!=(const COleDateTime& other) const noexcept;
    bool operator<(const COleDateTime& other) const noexcept;
    bool operator>(const COleDateTime& other) const noexcept;
    bool operator<=(const COleDateTime& other) const noexcept;
    bool operator>=(const COleDateTime& other) const noexcept;

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span);
    COleDateTime& operator-=(const COleDateTimeSpan& span);
    COleDateTimeSpan operator-(const COleDateTime& other) const;

    // The continuous day count that an OLE date stands for, and back.
    static double LinearFromDate(DATE date) noexcept;
    static DATE DateFromLinear(double linear) noexcept;

    DATE m_dt;
    LONG m_status;

private:
    bool GetFields(SYSTEMTIME& fields) const;
};

class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTimeSpan() noexcept : m_span(0), m_status(valid) {}
    COleDateTimeSpan(double days) noexcept : m_span(days), m_status(valid) {}
    COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept;

    void SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept;
    DateTimeSpanStatus GetStatus() const noexcept { return static_cast<DateTimeSpanStatus>(m_status); }
    void SetStatus(DateTimeSpanStatus status) noexcept { m_status = status; }
    operator double() const noexcept { return m_span; }

    // Totals are whole units after rounding the span to the nearest second; the parts are those of
    // the rounded span (hours 0..23 and so on, negative for a negative span).
    double GetTotalDays() const noexcept;
    double GetTotalHours() const noexcept;
    double GetTotalMinutes() const noexcept;
    double GetTotalSeconds() const noexcept;
    LONG GetDays() const noexcept;
    LONG GetHours() const noexcept;
    LONG GetMinutes() const noexcept;
    LONG GetSeconds() const noexcept;

    COleDateTimeSpan operator+(const COleDateTimeSpan& other) const noexcept;
    COleDateTimeSpan operator-(const COleDateTimeSpan& other) const noexcept;
    COleDateTimeSpan operator-() const noexcept;
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& other) noexcept;
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& other) noexcept;
    COleDateTimeSpan operator*(double factor) const noexcept;
    COleDateTimeSpan operator/(double divisor) const noexcept;
    bool operator==(const COleDateTimeSpan& other) const noexcept { return m_span == other.m_span; }
    bool operator!=(const COleDateTimeSpan& other) const noexcept { return m_span != other.m_span; }
    bool operator<(const COleDateTimeSpan& other) const noexcept { return m_span < other.m_span; }
    bool operator>(const COleDateTimeSpan& other) const noexcept { return m_span > other.m_span; }
    bool operator<=(const COleDateTimeSpan& other) const noexcept { return m_span <= other.m_span; }
    bool operator>=(const COleDateTimeSpan& other) const noexcept { return m_span >= other.m_span; }

    double m_span;
    LONG m_status;

private:
    LONGLONG RoundedSeconds() const noexcept;
};

class CTimeSpan {
public:
    CTimeSpan() noexcept : m_timeSpan(0) {}
    CTimeSpan(time_t seconds) noexcept : m_timeSpan(seconds) {}
    CTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept;

    LONGLONG GetDays() const noexcept { return m_timeSpan / 86400; }
    LONGLONG GetTotalHours() const noexcept { return m_timeSpan / 3600; }
    LONG GetHours() const noexcept { return static_cast<LONG>(GetTotalHours() - GetDays() * 24); }
    LONGLONG GetTotalMinutes() const noexcept { return m_timeSpan / 60; }
    LONG GetMinutes() const noexcept { return static_cast<LONG>(GetTotalMinutes() - GetTotalHours() * 60); }
    LONGLONG GetTotalSeconds() const noexcept { return m_timeSpan; }
    LONG GetSeconds() const noexcept { return static_cast<LONG>(m_timeSpan - GetTotalMinutes() * 60); }
    time_t GetTimeSpan() const noexcept { return m_timeSpan; }

    CTimeSpan operator+(CTimeSpan other) const noexcept { return CTimeSpan(m_timeSpan + other.m_timeSpan); }
    CTimeSpan operator-(CTimeSpan other) const noexcept { return CTimeSpan(m_timeSpan - other.m_timeSpan); }
    CTimeSpan& operator+=(CTimeSpan other) noexcept;
    CTimeSpan& operator-=(CTimeSpan other) noexcept;
    bool operator==(CTimeSpan other) const noexcept { return m_timeSpan == other.m_timeSpan; }
    bool operator!=(CTimeSpan other) const noexcept { return m_timeSpan != other.m_timeSpan; }
    bool operator<(CTimeSpan other) const noexcept { return m_timeSpan < other.m_timeSpan; }
    bool operator>(CTimeSpan other) const noexcept { return m_timeSpan > other.m_timeSpan; }
    bool operator<=(CTimeSpan other) const noexcept { return m_timeSpan <= other.m_timeSpan; }
    bool operator>=(CTimeSpan other) const noexcept { return m_timeSpan >= other.m_timeSpan; }

private:
    time_t m_timeSpan;
};

// A moment as seconds since 1970-01-01 UTC; the fields read in local time.
class CTime {
public:
    CTime() noexcept : m_time(0) {}
    CTime(time_t time) noexcept : m_time(time) {}
    // Local time. dst: -1 lets the zone rules decide (repeated and skipped hours as in
    // platform/win32/time.h); 0 or 1 forces standard or summer time.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    CTime(const SYSTEMTIME& systemTime, int dst = -1); // local time
    CTime(const FILETIME& fileTime, int dst = -1);     // a UTC FILETIME

    static CTime GetCurrentTime() noexcept;

    time_t GetTime() const noexcept { return m_time; }
    struct tm* GetLocalTm(struct tm* result) const;
    struct tm* GetGmtTm(struct tm* result) const;
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const; // 1 = Sunday
    bool GetAsSystemTime(SYSTEMTIME& systemTime) const;

    CString Format(LPCTSTR format) const;
    CString FormatGmt(LPCTSTR format) const;

    CTime operator+(CTimeSpan span) const noexcept { return CTime(m_time + span.GetTimeSpan()); }
    CTime operator-(CTimeSpan span) const noexcept { return CTime(m_time - span.GetTimeSpan()); }
    CTimeSpan operator-(CTime other) const noexcept { return CTimeSpan(m_time - other.m_time); }
    CTime& operator+=(CTimeSpan span) noexcept;
    CTime& operator-=(CTimeSpan span) noexcept;
    bool operator==(CTime other) const noexcept { return m_time == other.m_time; }
    bool operator!=(CTime other) const noexcept { return m_time != other.m_time; }
    bool operator<(CTime other) const noexcept { return m_time < other.m_time; }
    bool operator>(CTime other) const noexcept { return m_time > other.m_time; }
    bool operator<=(CTime other) const noexcept { return m_time <= other.m_time; }
    bool operator>=(CTime other) const noexcept { return m_time >= other.m_time; }

private:
    time_t m_time;
};

// strftime over a CString, with "%#x" (MFC's flag for no leading zeros) accepted.
CString FormatTm(LPCTSTR format, const struct tm& fields);
