/*
 * Checks CDateTimeMs, a date-time that carries a millisecond field beside the OLE date double and
 * status. The tests cover its 16-byte layout, comparisons, emptiness, millisecond arithmetic in
 * 32- and 64-bit forms, and span arithmetic. They also cover elapsed time across daylight-saving
 * changes, FILETIME and SYSTEMTIME conversion, text parsing, and the clock fallback for
 * out-of-range milliseconds. Zone-dependent tests pin the zone with ScopedTimeZone for their
 * scope. At builds checked values, and Text renders a value with three millisecond digits so that
 * expectations compare as strings.
 */
#include "core/date_time_ms.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/win32/time.h"

namespace {

using reelo::test::ScopedTimeZone;

// EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions returning
// void; an invalid value is still returned, but the test is already marked failed.
CDateTimeMs At(int year, int month, int day, int hour, int minute, int second, int ms)
{
    CDateTimeMs value(year, month, day, hour, minute, second, ms);
    EXPECT_EQ(value.GetStatus(), COleDateTime::valid);
    return value;
}

std::string Text(const CDateTimeMs& value)
{
    char ms[8];
    // %03d pads to three digits, so 5 ms renders as ".005"; the 8-byte buffer holds the dot, the
    // digits and the terminator.
    std::snprintf(ms, sizeof(ms), ".%03d", value.GetMilliseconds());
    return std::string(value.FormatDateTime()) + ms;
}

// Fixes the raw layout: the date double at offset 0, the status at 8 and the milliseconds at 12,
// with all 16 bytes zero for a default-constructed value.
TEST(DateTimeMsTest, RecordLayout)
{
    CDateTimeMs empty;
    unsigned char zero[16] = {};
    EXPECT_EQ(std::memcmp(&empty, zero, sizeof(zero)), 0);

    CDateTimeMs value = At(2024, 3, 5, 14, 7, 9, 123);
    unsigned char bytes[16];
    std::memcpy(bytes, &value, sizeof(bytes));
    double date;
    int32_t status, ms;
    std::memcpy(&date, bytes, 8);
    std::memcpy(&status, bytes + 8, 4);
    std::memcpy(&ms, bytes + 12, 4);
    EXPECT_EQ(date, value.GetDate());
    // A valid value stores status 0 in its raw bytes.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ms, 123);
}

TEST(DateTimeMsTest, Comparisons)
{
    // One second expressed as a fraction of a day, the unit of the OLE date double.
    const double second = 1.0 / 86400;
    CDateTimeMs early = At(2024, 1, 2, 10, 0, 0, 999);
    CDateTimeMs late = At(2024, 1, 2, 10, 0, 1, 0);
    EXPECT_TRUE(early < late);
    EXPECT_TRUE(early <= late);
    EXPECT_TRUE(late > early);
    EXPECT_TRUE(late >= early);
    EXPECT_TRUE(early != late);
    EXPECT_FALSE(early == late);

    CDateTimeMs half = At(2024, 1, 2, 10, 0, 0, 500);
    EXPECT_TRUE(half == At(2024, 1, 2, 10, 0, 0, 500));
    EXPECT_TRUE(half <= At(2024, 1, 2, 10, 0, 0, 500));
    EXPECT_FALSE(half < At(2024, 1, 2, 10, 0, 0, 500));

    // 0.4 s past a whole second compares equal to that second on the date part.
    CDateTimeMs whole = At(2024, 1, 2, 10, 0, 0, 0);
    CDateTimeMs nudged(whole.GetDate() + 0.4 * second);
    // Date parts within half a second count as equal: 0.4 s past the second gives 0, while 0.6 s
    // gives 1.
    EXPECT_EQ(CDateTimeMs::CompareDates(nudged.GetDate(), whole.GetDate()), 0);
    EXPECT_TRUE(nudged == whole);
    EXPECT_EQ(CDateTimeMs::CompareDates(whole.GetDate() + 0.6 * second, whole.GetDate()), 1);

    // Before 1899-12-30 the fraction still counts forward.
    EXPECT_TRUE(At(1899, 12, 29, 6, 0, 0, 0) < At(1899, 12, 29, 18, 0, 0, 0));
    // On the 29th, 06:00 is -1.25 and 18:00 is -1.75, so comparing raw doubles would reverse the
    // check above; across a day, 23:00 on the 28th is about -2.958 and 01:00 on the 29th about
    // -1.042.
    EXPECT_TRUE(At(1899, 12, 28, 23, 0, 0, 0) < At(1899, 12, 29, 1, 0, 0, 0));
}

TEST(DateTimeMsTest, EmptyValue)
{
    EXPECT_TRUE(CDateTimeMs().IsEmpty());
    // The zero date counts as empty only when the millisecond field is also zero.
    EXPECT_FALSE(At(1899, 12, 30, 0, 0, 0, 1).IsEmpty());
    EXPECT_TRUE(At(1899, 12, 30, 0, 0, 0, 0).IsEmpty());
    CDateTimeMs value = At(2024, 1, 1, 0, 0, 0, 5);
    value.SetStatus(COleDateTime::invalid);
    // The value is marked invalid first so the check below can show that SetEmpty resets only date
    // and milliseconds.
    value.SetEmpty();
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(value.GetStatus(), COleDateTime::invalid); // status kept
}

// Each case runs through AddMs or SubtractMs, through the 64-bit forms, and through the opposite
// 64-bit call with a negated count, and all must give the same text. The largest int, 2147483647
// ms, is 24 days 20:31:23.647; added to 10:00 it gives 06:31:23.647 on the 27th.
TEST(DateTimeMsTest, AddAndSubtractMilliseconds)
{
    struct Case {
        CDateTimeMs start;
        int count;
        bool add;
        const char* expected;
    } cases[] = {
        {At(2024, 1, 2, 10, 0, 0, 600), 1500, true, "2024-01-02 10:00:02.100"},
        {At(2024, 1, 2, 10, 0, 0, 400), 1500, true, "2024-01-02 10:00:01.900"},
        {At(2024, 1, 2, 10, 0, 0, 400), 1500, false, "2024-01-02 09:59:58.900"},
        {At(2024, 1, 2, 10, 0, 0, 0), 999, false, "2024-01-02 09:59:59.001"},
        {At(2024, 1, 2, 10, 0, 0, 0), 0, true, "2024-01-02 10:00:00.000"},
        {At(2023, 12, 31, 23, 59, 59, 900), 200, true, "2024-01-01 00:00:00.100"},
        {At(2024, 3, 1, 0, 0, 0, 50), 100, false, "2024-02-29 23:59:59.950"},
        {At(1899, 12, 30, 0, 0, 0, 0), 1, false, "1899-12-29 23:59:59.999"},
        {At(1899, 12, 29, 23, 59, 59, 999), 1, true, "1899-12-30 00:00:00.000"},
        {At(2024, 1, 2, 10, 0, 0, 0), 86400000 + 1, true, "2024-01-03 10:00:00.001"},
        {At(2024, 1, 2, 10, 0, 0, 0), 2147483647, true, "2024-01-27 06:31:23.647"},
    };
    for (const Case& c : cases) {
        CDateTimeMs result = c.add ? c.start.AddMs(c.count) : c.start.SubtractMs(c.count);
        EXPECT_EQ(Text(result), c.expected) << Text(c.start) << (c.add ? " + " : " - ") << c.count;
        // The count is widened before the negation below, so the negated value is computed in 64
        // bits.
        LONGLONG count = c.count;
        CDateTimeMs result64 = c.add ? c.start.AddMs64(count) : c.start.SubtractMs64(count);
        EXPECT_EQ(Text(result64), c.expected) << Text(c.start) << (c.add ? " + " : " - ") << c.count;
        // The other direction, through a negative count.
        CDateTimeMs negated = c.add ? c.start.SubtractMs64(-count) : c.start.AddMs64(-count);
        EXPECT_EQ(Text(negated), c.expected);
    }
    CDateTimeMs start = At(2024, 1, 2, 10, 0, 0, 0);
    EXPECT_TRUE(start.AddMs64(-1500) == start.SubtractMs64(1500));
    // Ten years of 365 days is 3650 days, about 3.15e11 ms, far beyond an int; three leap days
    // fall in that range, so the result lands three days before the same calendar day ten years
    // on.
    EXPECT_EQ(Text(start.AddMs64(10LL * 365 * 86400000)), "2033-12-30 10:00:00.000");
    // A negative count moves the other way instead of producing negative milliseconds.
    EXPECT_EQ(Text(start.AddMs(-1500)), "2024-01-02 09:59:58.500");
    EXPECT_EQ(Text(start.SubtractMs(-1500)), "2024-01-02 10:00:01.500");
    // The operand is not changed.
    EXPECT_EQ(Text(start), "2024-01-02 10:00:00.000");
}

// 36000 steps of 40 ms are 1 440 000 ms, exactly 24 minutes; repeatedly adding a fraction of a day
// to a double could accumulate rounding error, so the end time must come out exact.
TEST(DateTimeMsTest, AddingManySmallStepsKeepsTheSeconds)
{
    CDateTimeMs value = At(2024, 1, 2, 10, 0, 0, 0);
    for (int i = 0; i < 36000; ++i) {
        value = value.AddMs(40);
    }
    EXPECT_EQ(Text(value), "2024-01-02 10:24:00.000");
}

// Adding or subtracting a COleDateTimeSpan moves whole units and carries the millisecond field
// unchanged.
TEST(DateTimeMsTest, SpansKeepTheMilliseconds)
{
    CDateTimeMs value = At(2024, 1, 2, 10, 0, 0, 250);
    EXPECT_EQ(Text(value + COleDateTimeSpan(1, 2, 0, 0)), "2024-01-03 12:00:00.250");
    EXPECT_EQ(Text(value - COleDateTimeSpan(0, 0, 0, 30)), "2024-01-02 09:59:30.250");
    value += COleDateTimeSpan(0, 0, 1, 0);
    EXPECT_EQ(Text(value), "2024-01-02 10:01:00.250");
    value -= COleDateTimeSpan(0, 0, 2, 0);
    EXPECT_EQ(Text(value), "2024-01-02 09:59:00.250");
    // The span between two values counts whole seconds, so the extra 999 ms is dropped from the
    // 3600 s result.
    COleDateTimeSpan between = At(2024, 1, 2, 10, 0, 0, 999) - At(2024, 1, 2, 9, 0, 0, 0);
    EXPECT_DOUBLE_EQ(between.GetTotalSeconds(), 3600);
}

// DiffMs reads both values as wall-clock times in the current zone and returns real elapsed
// milliseconds. A true second argument yields the magnitude, as the last check in the loop shows.
// In the London fall-back case, 23:00 to 03:00 is four wall hours but five elapsed.
TEST(DateTimeMsTest, DiffMsMeasuresElapsedTimeAcrossClockChanges)
{
    struct Case {
        const char* zone;
        CDateTimeMs later, earlier;
        LONGLONG elapsed;
    } cases[] = {
        // Spring forward: three wall-clock hours, two elapsed.
        {"America/New_York", At(2024, 3, 10, 4, 0, 0, 0), At(2024, 3, 10, 1, 0, 0, 0), 2 * 3600000LL},
        {"Europe/London", At(2024, 3, 31, 3, 0, 0, 0), At(2024, 3, 31, 0, 0, 0, 0), 2 * 3600000LL},
        // Fall back: two wall-clock hours, three elapsed (01:30 is its first occurrence).
        {"America/New_York", At(2024, 11, 3, 2, 30, 0, 0), At(2024, 11, 3, 0, 30, 0, 0), 3 * 3600000LL},
        {"America/New_York", At(2024, 11, 3, 1, 30, 0, 0), At(2024, 11, 3, 0, 30, 0, 0), 3600000LL},
        {"Europe/London", At(2024, 10, 27, 3, 0, 0, 0), At(2024, 10, 26, 23, 0, 0, 0), 5 * 3600000LL},
        // Month, year and milliseconds.
        {"Europe/London", At(2024, 1, 1, 0, 0, 0, 250), At(2023, 12, 31, 23, 59, 59, 750), 500},
        {"UTC", At(2024, 3, 1, 0, 0, 0, 0), At(2024, 2, 28, 0, 0, 0, 0), 2 * 86400000LL},
    };
    for (const Case& c : cases) {
        // The zone is set for each case before DiffMs runs, because each case's wall-clock times
        // only make sense in its own zone.
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(c.later.DiffMs(c.earlier, false), c.elapsed) << c.zone << " " << Text(c.later);
        EXPECT_EQ(c.earlier.DiffMs(c.later, false), -c.elapsed);
        EXPECT_EQ(c.earlier.DiffMs(c.later, true), c.elapsed);
    }
}

// In New York summer time, 08:00:00.125 local is 12:00:00.125 UTC, so ToUtcFileTime must equal the
// FILETIME built from that UTC SYSTEMTIME.
TEST(DateTimeMsTest, UtcFileTimeAndInvalidDates)
{
    ScopedTimeZone zone("America/New_York");
    CDateTimeMs value = At(2024, 7, 1, 8, 0, 0, 125);
    // The fields are year, month, day of week, day, hour, minute, second and milliseconds;
    // SystemTimeToFileTime ignores the day of week.
    SYSTEMTIME utc = {2024, 7, 0, 1, 12, 0, 0, 125};
    FILETIME expected;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &expected));
    EXPECT_EQ(value.ToUtcFileTime(), FileTimeToUInt64(expected));

    // GetAsFileTime keeps the local reading.
    FILETIME local;
    ASSERT_TRUE(value.GetAsFileTime(local));
    SYSTEMTIME fields;
    ASSERT_TRUE(FileTimeToSystemTime(&local, &fields));
    EXPECT_EQ(fields.wHour, 8);
    EXPECT_EQ(fields.wMilliseconds, 125);

    CDateTimeMs invalid = value;
    invalid.SetStatus(COleDateTime::invalid);
    // The marker values show that a failed GetAsSystemTime leaves its output untouched.
    SYSTEMTIME untouched = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(invalid.GetAsSystemTime(untouched));
    EXPECT_EQ(untouched.wYear, 1);
    EXPECT_FALSE(invalid.GetAsFileTime(local));
    // The zero local FILETIME moved to UTC; in 1601 New York keeps local mean time, 4:56:02 behind
    // Greenwich.
    EXPECT_EQ(invalid.ToUtcFileTime(), (4 * 3600 + 56 * 60 + 2) * 10000000ULL);
    {
        // East of Greenwich, moving the zero local FILETIME to UTC would give a count below zero,
        // so the result stays 0.
        ScopedTimeZone east("Asia/Tokyo");
        EXPECT_EQ(invalid.ToUtcFileTime(), 0u); // before 1601: no conversion
    }
}

// A FILETIME count is taken as UTC and held as local time, so 12:00 UTC reads 13:00 in London
// summer time. FILETIME ticks are 100 ns, so 6789 ticks are 0.6789 ms.
TEST(DateTimeMsTest, FileTimeIsUtcHeldAsLocalTime)
{
    ScopedTimeZone zone("Europe/London");
    SYSTEMTIME utc = {2024, 7, 0, 1, 12, 0, 0, 345};
    FILETIME fileTime;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fileTime));
    ULONGLONG count = FileTimeToUInt64(fileTime) + 6789; // below a millisecond: dropped
    CDateTimeMs value(count);
    EXPECT_EQ(Text(value), "2024-07-01 13:00:00.345");
    CDateTimeMs assigned;
    assigned = fileTime;
    EXPECT_TRUE(assigned == value);
    // Converting back gives the original count without the sub-millisecond ticks.
    EXPECT_EQ(value.ToUtcFileTime(), FileTimeToUInt64(fileTime));
}

// Assigning a SYSTEMTIME keeps its milliseconds, and an impossible day such as the 30th of a leap
// February leaves the value invalid.
TEST(DateTimeMsTest, SystemTimeAssignment)
{
    SYSTEMTIME st = {2024, 2, 0, 29, 23, 59, 58, 999};
    CDateTimeMs value;
    value = st;
    EXPECT_EQ(Text(value), "2024-02-29 23:59:58.999");
    SYSTEMTIME back;
    ASSERT_TRUE(value.GetAsSystemTime(back));
    EXPECT_EQ(back.wMilliseconds, 999);
    EXPECT_EQ(back.wSecond, 58);
    st.wDay = 30;
    value = st;
    EXPECT_EQ(value.GetStatus(), COleDateTime::invalid);
}

// FormatDateTime writes whole seconds only, so parsing its text gives 0 ms. ParseDateTimeSafe
// replaces the date and time but keeps the existing 7 ms. It marks the value invalid on a bad
// string and returns false for null.
TEST(DateTimeMsTest, TextRoundTrip)
{
    CDateTimeMs value = At(2024, 3, 5, 14, 7, 9, 321);
    EXPECT_EQ(std::string(value.FormatDateTime()), "2024-03-05 14:07:09");
    CDateTimeMs parsed(static_cast<const char*>(value.FormatDateTime()));
    EXPECT_EQ(parsed.GetMilliseconds(), 0);
    EXPECT_TRUE(parsed == At(2024, 3, 5, 14, 7, 9, 0));

    // A failed parse in the constructor leaves a value that is both empty and invalid.
    CDateTimeMs bad("not a date");
    EXPECT_TRUE(bad.IsEmpty());
    EXPECT_EQ(bad.GetStatus(), COleDateTime::invalid);

    CDateTimeMs target = At(2024, 1, 1, 0, 0, 0, 7);
    EXPECT_TRUE(target.ParseDateTimeSafe("2025-06-07 08:09:10"));
    EXPECT_EQ(Text(target), "2025-06-07 08:09:10.007");
    EXPECT_FALSE(target.ParseDateTimeSafe("2025-13-07"));
    EXPECT_EQ(target.GetStatus(), COleDateTime::invalid);
    EXPECT_FALSE(target.ParseDateTimeSafe(nullptr));
}

// A millisecond argument outside 0 to 999 is replaced by the clock's current milliseconds. The
// value must lie between two readings taken around the constructor, a check made only when both
// readings fall in the same second so the range cannot wrap.
TEST(DateTimeMsTest, MillisecondsOutOfRangeComeFromTheClock)
{
    for (int ms : {-1, 1000}) {
        SYSTEMTIME before, after;
        GetSystemTime(&before);
        CDateTimeMs value(2024, 1, 2, 3, 4, 5, ms);
        GetSystemTime(&after);
        int got = value.GetMilliseconds();
        EXPECT_GE(got, 0);
        EXPECT_LE(got, 999);
        if (before.wSecond == after.wSecond && before.wMilliseconds <= after.wMilliseconds) {
            EXPECT_GE(got, before.wMilliseconds);
            EXPECT_LE(got, after.wMilliseconds);
        }
        CDateTimeMs fromOle(COleDateTime(2024, 1, 2, 3, 4, 5), ms);
        EXPECT_GE(fromOle.GetMilliseconds(), 0);
        EXPECT_LE(fromOle.GetMilliseconds(), 999);
    }
    // An in-range millisecond argument is kept as given.
    EXPECT_EQ(CDateTimeMs(COleDateTime(2024, 1, 2, 3, 4, 5), 999).GetMilliseconds(), 999);
}

TEST(DateTimeMsTest, SettersAndMsOfMonth)
{
    CDateTimeMs value;
    EXPECT_EQ(value.SetDateTime(2024, 3, 5, 14, 7, 9, 123), COleDateTime::valid);
    // The day number is used as is, not minus one: 14:07:09.123 on the 5th is (5*86400 +
    // 50829)*1000 + 123 = 482829123 ms.
    EXPECT_EQ(value.GetMsOfMonth(), (5LL * 86400 + 14 * 3600 + 7 * 60 + 9) * 1000 + 123);
    EXPECT_EQ(At(2024, 1, 31, 23, 59, 59, 999).GetMsOfMonth(), (31LL * 86400 + 86399) * 1000 + 999);
    EXPECT_EQ(value.SetDateTime(2024, 2, 30, 0, 0, 0, 0), COleDateTime::invalid);
    // SetTime after the failed SetDateTime puts the time on the zero date.
    EXPECT_EQ(value.SetTime(6, 30, 0, 5), COleDateTime::valid);
    EXPECT_EQ(Text(value), "1899-12-30 06:30:00.005");
    // -1.25 is two days back plus a quarter day forward, which is 06:00 on the day before the zero
    // date.
    CDateTimeMs fromDate(-1.25);
    EXPECT_EQ(Text(fromDate), "1899-12-29 06:00:00.000");
}

TEST(DateTimeMsTest, CurrentTimes)
{
    ScopedTimeZone zone("America/New_York");
    CDateTimeMs local = CDateTimeMs::GetLocalNow();
    CDateTimeMs utc = CDateTimeMs::GetUtcNow();
    EXPECT_EQ(local.GetStatus(), COleDateTime::valid);
    // Read as local times, the UTC reading lies four or five hours ahead.
    LONGLONG ahead = utc.DiffMs(local, false);
    // A minute of slack on each side covers the time between the two clock reads.
    EXPECT_GT(ahead, 4 * 3600000LL - 60000);
    EXPECT_LT(ahead, 5 * 3600000LL + 60000);
}

} // namespace
