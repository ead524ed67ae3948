// CDateTimeMs: the time stamp of frames, audio clips, point-of-sale lines and the playback clock.
//
// Sixteen bytes, stored as is in footage and index records: an OLE date (days since 1899-12-30,
// local time, taken to whole seconds), its COleDateTime status (0 valid, 1 invalid, 2 null) and a
// millisecond count 0..999 added to it. Time stamps hold local time; differences are taken in UTC
// so that they measure elapsed time across changes of daylight-saving time.
#pragma once

#include <cstddef>

#include "platform/mfc/cstring.h"
#include "platform/mfc/ole_date_time.h"
#include "platform/win32/win_types.h"

class CDateTimeMs {
public:
    CDateTimeMs() noexcept : m_date(0), m_status(COleDateTime::valid), m_milliseconds(0) {}
    CDateTimeMs(const CDateTimeMs&) = default;
    CDateTimeMs& operator=(const CDateTimeMs&) = default;

    // Milliseconds outside 0..999 are replaced by those of the system clock (UTC).
    CDateTimeMs(const COleDateTime& dateTime, int milliseconds);
    CDateTimeMs(DATE date) noexcept;
    CDateTimeMs(int year, int month, int day, int hour, int minute, int second, int milliseconds);
    // A FILETIME count of 100-ns units, taken as UTC and held as local time.
    explicit CDateTimeMs(ULONGLONG fileTime);
    // Parsed text, milliseconds 0; on failure the empty value (with status invalid).
    explicit CDateTimeMs(const char* text);

    CDateTimeMs& operator=(DATE date) noexcept;
    CDateTimeMs& operator=(const SYSTEMTIME& systemTime);
    CDateTimeMs& operator=(const FILETIME& fileTime);

    static CDateTimeMs GetLocalNow();
    static CDateTimeMs GetUtcNow();

    // Returns the new status (0 when valid); milliseconds as for the constructor.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second, int milliseconds);
    // The time of day on the zero date 1899-12-30; returns the new status.
    int SetTime(int hour, int minute, int second, int milliseconds);
    void SetFileTime(ULONGLONG fileTime);
    void SetFileTime(const FILETIME& fileTime);
    void SetEmpty() noexcept;
    void SetMilliseconds(int milliseconds) noexcept { m_milliseconds = milliseconds; }
    int GetMilliseconds() const noexcept { return m_milliseconds; }

    // The date part.
    DATE GetDate() const noexcept { return m_date; }
    COleDateTime::DateTimeStatus GetStatus() const noexcept
    {
        return static_cast<COleDateTime::DateTimeStatus>(m_status);
    }
    void SetStatus(COleDateTime::DateTimeStatus status) noexcept { m_status = status; }
    COleDateTime GetOleDateTime() const noexcept;

    // 1, 0 or -1: whole days first, then the time of day rounded to the nearest second.
    static int CompareDates(DATE a, DATE b) noexcept;

    bool operator==(const CDateTimeMs& other) const noexcept;
    bool operator!=(const CDateTimeMs& other) const noexcept;
    bool operator<(const CDateTimeMs& other) const noexcept;
    bool operator>(const CDateTimeMs& other) const noexcept;
    bool operator<=(const CDateTimeMs& other) const noexcept;
    bool operator>=(const CDateTimeMs& other) const noexcept;
    bool IsEmpty() const noexcept;

    CDateTimeMs AddMs(int count) const;
    CDateTimeMs SubtractMs(int count) const;
    CDateTimeMs AddMs64(LONGLONG count) const;
    CDateTimeMs SubtractMs64(LONGLONG count) const;
    CDateTimeMs operator+(const COleDateTimeSpan& span) const;
    CDateTimeMs operator-(const COleDateTimeSpan& span) const;
    CDateTimeMs& operator+=(const COleDateTimeSpan& span);
    CDateTimeMs& operator-=(const COleDateTimeSpan& span);
    COleDateTimeSpan operator-(const CDateTimeMs& other) const;
    // This minus other in milliseconds of elapsed (UTC) time; the magnitude when absolute is set.
    LONGLONG DiffMs(const CDateTimeMs& other, bool absolute) const;

    BOOL GetAsSystemTime(SYSTEMTIME& systemTime) const;
    BOOL GetAsFileTime(FILETIME& fileTime) const; // no change of zone
    ULONGLONG ToUtcFileTime() const;
    CString FormatDateTime() const;
    bool ParseDateTimeSafe(const char* text, DWORD flags = 0, LCID locale = LANG_USER_DEFAULT);
    // Milliseconds since the start of "day 0" of the month (the day of month counts from 1).
    LONGLONG GetMsOfMonth() const;

private:
    void SetDatePart(const COleDateTime& dateTime) noexcept;
    static int MillisecondsOrClock(int milliseconds);
    // The date moved by a number of seconds (the steps of AddMs and SubtractMs), milliseconds set.
    CDateTimeMs Shifted(double spanDays, int milliseconds) const;

    DATE m_date;
    LONG m_status;
    int m_milliseconds;

    friend struct CDateTimeMsLayout;
};

// The record layout is a file format.
struct CDateTimeMsLayout {
    static constexpr size_t kDateOffset = offsetof(CDateTimeMs, m_date);
    static constexpr size_t kStatusOffset = offsetof(CDateTimeMs, m_status);
    static constexpr size_t kMillisecondsOffset = offsetof(CDateTimeMs, m_milliseconds);
};
static_assert(sizeof(CDateTimeMs) == 16, "CDateTimeMs is a 16-byte record");
static_assert(CDateTimeMsLayout::kDateOffset == 0 && CDateTimeMsLayout::kStatusOffset == 8 &&
                  CDateTimeMsLayout::kMillisecondsOffset == 12,
              "CDateTimeMs fields: date, status, milliseconds");
