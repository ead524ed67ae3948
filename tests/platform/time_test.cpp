/*
 * Tests the Win32-style calendar time conversions from platform::win32: SYSTEMTIME to FILETIME and
 * back, local-time conversions under IANA zones set by ScopedTimeZone, the current-time readers
 * and the OLE variant date format. FILETIME values are handled as 100-nanosecond counts since
 * 1601-01-01 UTC through FileTimeToUInt64 and UInt64ToFileTime. Ticks builds such a count from
 * calendar fields, and LocalToUtc and UtcToLocal wrap the two local conversions, failing the test
 * through EXPECT_TRUE when a conversion fails.
 */
#include "platform/win32/time.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/win32/last_error.h"

namespace {

using reelo::test::ScopedTimeZone;

// Fills only the date and time fields; wDayOfWeek is left 0.
SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int ms = 0)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

ULONGLONG Ticks(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    SYSTEMTIME st = MakeSystemTime(year, month, day, hour, minute, second, ms);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return FileTimeToUInt64(ft);
}

ULONGLONG LocalToUtc(ULONGLONG local)
{
    FILETIME in = UInt64ToFileTime(local);
    FILETIME out = {};
    EXPECT_TRUE(LocalFileTimeToFileTime(&in, &out));
    return FileTimeToUInt64(out);
}

ULONGLONG UtcToLocal(ULONGLONG utc)
{
    FILETIME in = UInt64ToFileTime(utc);
    FILETIME out = {};
    EXPECT_TRUE(FileTimeToLocalFileTime(&in, &out));
    return FileTimeToUInt64(out);
}

constexpr ULONGLONG kHour = 36000000000ULL;

// A ticks value of 0 means the count is not compared, except for 1601-01-01, the epoch itself.
// 1970-01-01 is 11644473600 s after it, times 10,000,000 ticks per second. The 30827 case checks
// only the round trip.
TEST(CalendarTimeTest, SystemTimeAndFileTimeRoundTrip)
{
    struct Case {
        SYSTEMTIME st;
        ULONGLONG ticks;
    } cases[] = {
        {MakeSystemTime(1601, 1, 1), 0},
        {MakeSystemTime(1970, 1, 1), 116444736000000000ULL},
        {MakeSystemTime(2024, 2, 29, 12, 34, 56, 789), 133536836967890000ULL},
        {MakeSystemTime(30827, 12, 31, 23, 59, 59, 999), 0},
    };
    for (const Case& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        if (c.ticks != 0 || c.st.wYear == 1601) {
            EXPECT_EQ(FileTimeToUInt64(ft), c.ticks) << c.st.wYear;
        }
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    }
    SYSTEMTIME monday;
    // 2024-01-01 is a Monday, so wDayOfWeek, which counts from Sunday as 0, must be 1.
    FILETIME ft = UInt64ToFileTime(Ticks(2024, 1, 1));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &monday));
    EXPECT_EQ(monday.wDayOfWeek, 1);
}

// Each entry has one field out of range and must fail with ERROR_INVALID_PARAMETER: years outside
// 1601 to 30827, month 13, 29 February in a non-leap year, 31 April, hour 24, minute 60, second
// 60, millisecond 1000 and day 0.
TEST(CalendarTimeTest, InvalidSystemTimesFail)
{
    const SYSTEMTIME bad[] = {
        MakeSystemTime(1600, 12, 31),
        MakeSystemTime(30828, 1, 1),
        MakeSystemTime(2024, 13, 1),
        MakeSystemTime(2023, 2, 29),
        MakeSystemTime(2024, 4, 31),
        MakeSystemTime(2024, 1, 1, 24),
        MakeSystemTime(2024, 1, 1, 0, 60),
        MakeSystemTime(2024, 1, 1, 0, 0, 60),
        MakeSystemTime(2024, 1, 1, 0, 0, 0, 1000),
        MakeSystemTime(2024, 1, 0),
    };
    for (const SYSTEMTIME& st : bad) {
        SetLastError(0);
        FILETIME ft;
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // A count with the top bit set lies beyond the largest time FileTimeToSystemTime accepts.
    FILETIME tooLarge = UInt64ToFileTime(0x8000000000000000ULL);
    SYSTEMTIME st;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// New York is UTC-4 in July and UTC-5 in January, so 12:00 UTC reads 08:00 and 07:00 local;
// milliseconds pass through unchanged.
TEST(CalendarTimeTest, LocalConversionsUseTheRulesOfTheDate)
{
    ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(UtcToLocal(Ticks(2024, 7, 1, 12)), Ticks(2024, 7, 1, 8));   // summer time
    EXPECT_EQ(UtcToLocal(Ticks(2024, 1, 15, 12)), Ticks(2024, 1, 15, 7)); // standard time
    EXPECT_EQ(LocalToUtc(Ticks(2024, 7, 1, 8, 0, 0, 250)), Ticks(2024, 7, 1, 12, 0, 0, 250));
    EXPECT_EQ(LocalToUtc(Ticks(2024, 1, 15, 7)), Ticks(2024, 1, 15, 12));
}

// New York 01:30 on 3 November occurs twice and maps to 05:30 UTC, and London 01:30 on 27 October
// maps to 00:30 with the summer offset. The skipped New York 02:30 on 10 March uses the winter
// offset, giving 07:30, and the skipped London 01:30 on 31 March stays 01:30.
TEST(CalendarTimeTest, RepeatedAndSkippedHours)
{
    struct Case {
        const char* zone;
        ULONGLONG local;
        ULONGLONG utc;
    };
    const Case cases[] = {
        // Clocks go back: the repeated reading is its first occurrence (still summer time).
        {"America/New_York", Ticks(2024, 11, 3, 1, 30), Ticks(2024, 11, 3, 5, 30)},
        {"Europe/London", Ticks(2024, 10, 27, 1, 30), Ticks(2024, 10, 27, 0, 30)},
        // Clocks go forward: the skipped reading uses the offset from before the change.
        {"America/New_York", Ticks(2024, 3, 10, 2, 30), Ticks(2024, 3, 10, 7, 30)},
        {"Europe/London", Ticks(2024, 3, 31, 1, 30), Ticks(2024, 3, 31, 1, 30)},
        // Either side of the changes.
        {"America/New_York", Ticks(2024, 3, 10, 1, 59, 59), Ticks(2024, 3, 10, 6, 59, 59)},
        {"America/New_York", Ticks(2024, 3, 10, 3, 0), Ticks(2024, 3, 10, 7, 0)},
        {"Europe/London", Ticks(2024, 10, 27, 2, 0), Ticks(2024, 10, 27, 2, 0)},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(LocalToUtc(c.local), c.utc) << c.zone << " " << c.local;
    }
    // Both occurrences of the repeated hour read back as the same local time.
    ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(UtcToLocal(Ticks(2024, 11, 3, 5, 30)), Ticks(2024, 11, 3, 1, 30));
    EXPECT_EQ(UtcToLocal(Ticks(2024, 11, 3, 6, 30)), Ticks(2024, 11, 3, 1, 30));
}

TEST(CalendarTimeTest, ConversionsNearTheEndsOfTheRange)
{
    // Tokyo is UTC+9: converting local 0 to UTC subtracts nine hours and fails, while converting
    // UTC 0 to local adds them and succeeds.
    ScopedTimeZone zone("Asia/Tokyo");
    FILETIME zero = {};
    FILETIME out;
    SetLastError(0);
    EXPECT_FALSE(LocalFileTimeToFileTime(&zero, &out)); // would fall before 1601
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(FileTimeToLocalFileTime(&zero, &out));
}

TEST(CalendarTimeTest, ClocksAgree)
{
    // Under UTC the local and system readings coincide, so reads taken in order must stay ordered:
    // before, utc, local, after, with 10000 ticks (1 ms) of slack on the first bound.
    ScopedTimeZone zone("UTC");
    FILETIME before, after;
    GetSystemTimeAsFileTime(&before);
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    GetSystemTimeAsFileTime(&after);
    FILETIME utcTicks, localTicks;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &utcTicks));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localTicks));
    // SYSTEMTIME keeps milliseconds only, so allow for the cut.
    EXPECT_GE(FileTimeToUInt64(utcTicks) + 10000, FileTimeToUInt64(before));
    EXPECT_LE(FileTimeToUInt64(utcTicks), FileTimeToUInt64(localTicks));
    EXPECT_LE(FileTimeToUInt64(localTicks), FileTimeToUInt64(after));
    // CompareFileTime returns a negative, zero or positive value, so only its sign is checked.
    EXPECT_EQ(CompareFileTime(&before, &after) <= 0, true);
    EXPECT_EQ(CompareFileTime(&after, &before) >= 0, true);
    EXPECT_EQ(CompareFileTime(&before, &before), 0);
}

// Variant dates count days from 1899-12-30 with the time as the fraction; before that date the
// whole part goes negative while the fraction still runs forward, so 1899-12-29 06:00 is -1.25 and
// 18:00 is -1.75. The range runs from year 100 to 9999-12-31, which is 2958465.0.
TEST(CalendarTimeTest, VariantTimes)
{
    struct Case {
        SYSTEMTIME st;
        double date;
    } cases[] = {
        {MakeSystemTime(1899, 12, 30), 0.0},       {MakeSystemTime(1899, 12, 29, 6), -1.25},
        {MakeSystemTime(1899, 12, 29, 18), -1.75}, {MakeSystemTime(1899, 12, 30, 6), 0.25},
        {MakeSystemTime(2000, 1, 1, 12), 36526.5}, {MakeSystemTime(100, 1, 1), -657434.0},
        {MakeSystemTime(9999, 12, 31), 2958465.0},
    };
    for (Case& c : cases) {
        double date = 99;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &date));
        EXPECT_DOUBLE_EQ(date, c.date);
        SYSTEMTIME back;
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
    }
    // Year 99 and one day past 9999-12-31 are both rejected.
    SYSTEMTIME st = MakeSystemTime(99, 12, 31);
    double date;
    EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    // Rounded to the nearest second, carrying into the next day.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.4 / 86400, &st));
    EXPECT_EQ(st.wDay, 31);
    EXPECT_EQ(st.wHour, 0);
    EXPECT_EQ(st.wSecond, 0);
}

} // namespace
