/*
 * Tests COleDateTime, COleDateTimeSpan and CTime. A DATE counts days from 1899-12-30: the whole
 * part picks the day, and the fraction gives the time forward from midnight even when the value is
 * negative. For that reason comparisons, arithmetic and rounding are checked on both sides of
 * zero. Time-zone cases pin the zone with ScopedTimeZone so that UTC conversions and
 * daylight-saving changes are repeatable.
 */
#include "platform/mfc/ole_date_time.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/win32/time.h"

namespace {

using reelo::test::ScopedTimeZone;

// Formats with an explicit pattern so that results never depend on the default Format picking a
// date-only or time-only form.
std::string Text(const COleDateTime& value)
{
    return std::string(value.Format("%Y-%m-%d %H:%M:%S"));
}

TEST(OleDateTimeTest, FieldsAndDatesRoundTrip)
{
    // A date of -1 skips the m_dt check. -1.25 is 1899-12-29 06:00 because the whole part -1 picks
    // the day before zero and the .25 adds six hours forward; -1.75 is 18:00 on that same day.
    struct Case {
        int year, month, day, hour, minute, second;
        double date;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},     {1899, 12, 31, 0, 0, 0, 1.0},    {1900, 1, 1, 0, 0, 0, 2.0},
        {1899, 12, 29, 6, 0, 0, -1.25},   {1899, 12, 29, 18, 0, 0, -1.75}, {1899, 12, 30, 6, 0, 0, 0.25},
        {1800, 3, 1, 12, 0, 0, -36463.5}, {100, 1, 1, 0, 0, 0, -657434.0}, {2024, 2, 29, 23, 59, 59, -1},
        {9999, 12, 31, 23, 59, 59, -1},
    };
    for (const Case& c : cases) {
        COleDateTime value(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_EQ(value.GetStatus(), COleDateTime::valid) << c.year;
        if (c.date != -1) {
            EXPECT_DOUBLE_EQ(value.m_dt, c.date) << c.year;
        }
        COleDateTime back(value.m_dt);
        EXPECT_EQ(back.GetYear(), c.year);
        EXPECT_EQ(back.GetMonth(), c.month);
        EXPECT_EQ(back.GetDay(), c.day);
        EXPECT_EQ(back.GetHour(), c.hour);
        EXPECT_EQ(back.GetMinute(), c.minute);
        EXPECT_EQ(back.GetSecond(), c.second);
    }
    // 2024 is a leap year, so 31 December is day 366.
    COleDateTime leap(2024, 12, 31, 0, 0, 0);
    EXPECT_EQ(leap.GetDayOfYear(), 366);
    EXPECT_EQ(leap.GetDayOfWeek(), 3); // a Tuesday; 1 is Sunday
}

TEST(OleDateTimeTest, InvalidFieldsAndValues)
{
    COleDateTime value(2024, 1, 2, 3, 4, 5);
    DATE before = value.m_dt;
    // A failed SetDateTime marks the value invalid but keeps the old m_dt; getters and Format then
    // report the error instead of reading that value.
    EXPECT_EQ(value.SetDateTime(2023, 2, 29, 0, 0, 0), COleDateTime::invalid);
    EXPECT_EQ(value.m_dt, before);
    EXPECT_EQ(value.GetYear(), AFX_OLE_DATETIME_ERROR);
    EXPECT_EQ(std::string(value.Format("%Y")), "Invalid DateTime");
    SYSTEMTIME st;
    EXPECT_FALSE(value.GetAsSystemTime(st));
    for (int year : {99, 10000}) {
        EXPECT_EQ(COleDateTime(year, 1, 1, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    }
    EXPECT_EQ(COleDateTime(2024, 1, 1, 24, 0, 0).GetStatus(), COleDateTime::invalid);
    // Three million days lies past the end of year 9999.
    COleDateTime outOfRange(3000000.0);
    EXPECT_EQ(outOfRange.GetYear(), AFX_OLE_DATETIME_ERROR);
    COleDateTime nullValue;
    nullValue.SetStatus(COleDateTime::null);
    // A null value formats as an empty string, unlike an invalid one, which gives "Invalid
    // DateTime".
    EXPECT_EQ(std::string(nullValue.Format()), "");
}

TEST(OleDateTimeTest, FieldsRoundToTheNearestSecond)
{
    const double second = 1.0 / 86400;
    // 0.6 of a second rounds up, so 10:00:00.6 reads as second 1.
    COleDateTime value(COleDateTime(2024, 1, 2, 10, 0, 0).m_dt + 0.6 * second);
    EXPECT_EQ(value.GetSecond(), 1);
    value = COleDateTime(2024, 1, 2, 23, 59, 59).m_dt + 0.7 * second;
    EXPECT_EQ(Text(value), "2024-01-03 00:00:00");
    // Before 1899-12-30 the fraction still counts forward.
    value = COleDateTime(1899, 12, 28, 23, 59, 59).m_dt - 0.7 * second;
    EXPECT_EQ(Text(value), "1899-12-29 00:00:00");
}

TEST(OleDateTimeTest, ArithmeticAcrossTheZeroDate)
{
    COleDateTime evening(1899, 12, 29, 18, 0, 0);
    COleDateTime morning(1899, 12, 29, 6, 0, 0);
    // As raw doubles, morning (-1.25) is larger than evening (-1.75), so ordering has to follow
    // real time rather than a plain comparison of m_dt.
    EXPECT_TRUE(morning < evening);
    EXPECT_TRUE(evening > morning);
    EXPECT_TRUE(evening < COleDateTime(1899, 12, 30, 1, 0, 0));
    EXPECT_EQ(Text(evening + COleDateTimeSpan(0, 12, 0, 0)), "1899-12-30 06:00:00");
    EXPECT_EQ(Text(COleDateTime(1899, 12, 30, 6, 0, 0) - COleDateTimeSpan(1.0)), "1899-12-29 06:00:00");
    EXPECT_DOUBLE_EQ((COleDateTime(1899, 12, 30, 6, 0, 0) - COleDateTimeSpan(1.0)).m_dt, -1.25);
    COleDateTimeSpan between = COleDateTime(1899, 12, 30, 6, 0, 0) - evening;
    // The raw values 0.25 and -1.75 differ by 2.0, yet the true gap of 12 hours, half a day, is
    // returned.
    EXPECT_DOUBLE_EQ(between.m_span, 0.5);
    COleDateTime moved = morning;
    moved += COleDateTimeSpan(400, 0, 0, 0);
    EXPECT_EQ(Text(moved), "1901-02-02 06:00:00");
    moved -= COleDateTimeSpan(400, 0, 0, 0);
    EXPECT_TRUE(moved == morning);

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    // An invalid operand keeps the result invalid, and a sum past 9999-12-31 becomes invalid too.
    EXPECT_EQ((invalid + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((COleDateTime(9999, 12, 31, 0, 0, 0) + COleDateTimeSpan(2.0)).GetStatus(),
              COleDateTime::invalid);
}

TEST(OleDateTimeTest, Spans)
{
    // 1 day 2:03:04 is 93784 seconds; the expected total minutes, hours and days are the whole
    // numbers 1563, 26 and 1, so those totals are cut to whole units.
    COleDateTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    EXPECT_DOUBLE_EQ(span.GetTotalSeconds(), 93784);
    EXPECT_DOUBLE_EQ(span.GetTotalMinutes(), 1563);
    EXPECT_DOUBLE_EQ(span.GetTotalHours(), 26);
    EXPECT_DOUBLE_EQ(span.GetTotalDays(), 1);
    COleDateTimeSpan negative(-1.5);
    // The parts of a negative span carry its sign: -1.5 days is -1 day and -12 hours.
    EXPECT_EQ(negative.GetDays(), -1);
    EXPECT_EQ(negative.GetHours(), -12);
    EXPECT_DOUBLE_EQ((span - span).m_span, 0);
    EXPECT_TRUE(COleDateTimeSpan(0, 0, 0, 1) < COleDateTimeSpan(0, 0, 0, 2));
    // Nearly whole seconds count as whole.
    EXPECT_EQ(COleDateTimeSpan(0, 0, 0, 59).GetSeconds(), 59);
    // 2.9999999 seconds is within rounding of 3, so it counts as a whole 3.
    EXPECT_DOUBLE_EQ(COleDateTimeSpan(2.9999999 / 86400).GetTotalSeconds(), 3);
}

TEST(OleDateTimeTest, FormatCodes)
{
    COleDateTime value(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(std::string(value.Format("%Y-%m-%d %H:%M:%S")), "2024-03-05 14:07:09");
    EXPECT_EQ(std::string(value.Format("%#d/%#m/%y %I %p")), "5/3/24 02 PM");
    EXPECT_EQ(std::string(value.Format("%A %B %j")), "Tuesday March 065");
    EXPECT_EQ(std::string(value.Format("")), "");
    EXPECT_EQ(std::string(COleDateTime(1850, 1, 1, 0, 0, 0).Format("%Y-%m-%d %a")), "1850-01-01 Tue");

    // Without a pattern, Format leaves out a midnight time or a zero date part, and the VAR flags
    // force one part alone.
    EXPECT_EQ(std::string(value.Format(0, LANG_USER_DEFAULT)), "2024-03-05 14:07:09");
    EXPECT_EQ(std::string(COleDateTime(2024, 3, 5, 0, 0, 0).Format()), "2024-03-05");
    EXPECT_EQ(std::string(COleDateTime(1899, 12, 30, 8, 0, 0).Format()), "08:00:00");
    EXPECT_EQ(std::string(value.Format(VAR_DATEVALUEONLY)), "2024-03-05");
    EXPECT_EQ(std::string(value.Format(VAR_TIMEVALUEONLY)), "14:07:09");
}

TEST(OleDateTimeTest, ParseDateTime)
{
    // 13/05/2024 reads day first because 13 cannot be a month. The two-digit years 24 and 95
    // become 2024 and 1995. A time given alone takes the zero date 1899-12-30.
    struct Case {
        const char* text;
        DWORD flags;
        const char* expected;
    } good[] = {
        {"2024-03-05 14:07:09", 0, "2024-03-05 14:07:09"},
        {"  2024-03-05   14:07  ", 0, "2024-03-05 14:07:00"},
        {"2024-03-05T14:07:09", 0, "2024-03-05 14:07:09"},
        {"2024/03/05", 0, "2024-03-05 00:00:00"},
        {"3/5/2024 2:07:09 PM", 0, "2024-03-05 14:07:09"},
        {"13/05/2024", 0, "2024-05-13 00:00:00"},
        {"05.03.2024 12:00 AM", 0, "2024-03-05 00:00:00"},
        {"3/5/24", 0, "2024-03-05 00:00:00"},
        {"3/5/95", 0, "1995-03-05 00:00:00"},
        {"14:07", 0, "1899-12-30 14:07:00"},
        {"12:30 pm", 0, "1899-12-30 12:30:00"},
        {"1850-06-01 06:00:00", 0, "1850-06-01 06:00:00"},
        {"2024-03-05 14:07:09", VAR_DATEVALUEONLY, "2024-03-05 00:00:00"},
        {"2024-03-05 14:07:09", VAR_TIMEVALUEONLY, "1899-12-30 14:07:09"},
    };
    for (const Case& c : good) {
        COleDateTime value;
        EXPECT_TRUE(value.ParseDateTime(c.text, c.flags, LANG_USER_DEFAULT)) << c.text;
        EXPECT_EQ(value.GetStatus(), COleDateTime::valid) << c.text;
        EXPECT_EQ(Text(value), c.expected) << c.text;
    }
    // Each rejected text resets the value to invalid with m_dt 0, whatever it held before;
    // fractional seconds, single-digit minutes and partial dates are all refused.
    const char* bad[] = {"",
                         "abc",
                         "2024-02-30",
                         "25:00",
                         "2024-03-05 14:07:09 junk",
                         "2024-03-05 14:07:09.500",
                         "13:00 PM",
                         "2024-3",
                         "14:7",
                         "10000-01-01"};
    for (const char* text : bad) {
        COleDateTime value(2024, 1, 1, 0, 0, 0);
        EXPECT_FALSE(value.ParseDateTime(text)) << text;
        EXPECT_EQ(value.GetStatus(), COleDateTime::invalid) << text;
        EXPECT_EQ(value.m_dt, 0.0) << text;
    }
    COleDateTime value;
    EXPECT_FALSE(value.ParseDateTime(nullptr));
    // What Format writes, ParseDateTime reads back.
    COleDateTime original(2031, 11, 30, 23, 5, 1);
    ASSERT_TRUE(value.ParseDateTime(original.Format()));
    EXPECT_TRUE(value == original);
}

TEST(OleDateTimeTest, UtcSourcesBecomeLocalTime)
{
    // London is UTC+1 in July and UTC+0 in January, so the same UTC noon reads as 13:00 in one and
    // 12:00 in the other.
    ScopedTimeZone zone("Europe/London");
    SYSTEMTIME utc = {2024, 7, 0, 1, 12, 0, 0, 345};
    FILETIME fileTime;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fileTime));
    EXPECT_EQ(Text(COleDateTime(fileTime)), "2024-07-01 13:00:00");
    utc.wMonth = 1;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fileTime));
    EXPECT_EQ(Text(COleDateTime(fileTime)), "2024-01-01 12:00:00");

    time_t summer = 1719835200; // 2024-07-01 12:00:00 UTC
    EXPECT_EQ(Text(COleDateTime(summer)), "2024-07-01 13:00:00");
    SYSTEMTIME local = {2024, 7, 0, 1, 13, 0, 0, 0};
    // A SYSTEMTIME passed here is already taken as local time, so no offset is applied.
    EXPECT_EQ(Text(COleDateTime(local)), "2024-07-01 13:00:00");
    EXPECT_EQ(COleDateTime::GetCurrentTime().GetStatus(), COleDateTime::valid);
}

TEST(CTimeTest, LocalFieldsAndSpans)
{
    ScopedTimeZone zone("America/New_York");
    // 01:30 on 3 November happens twice in New York; the earlier one, in daylight time at UTC-4,
    // is chosen.
    CTime repeated(2024, 11, 3, 1, 30, 0);
    EXPECT_EQ(repeated.GetTime(), 1730611800); // 05:30 UTC, the first 01:30
    // 02:30 on 10 March falls in the skipped hour and is resolved with the standard-time offset of
    // UTC-5.
    CTime skipped(2024, 3, 10, 2, 30, 0);
    EXPECT_EQ(skipped.GetTime(), 1710055800); // 07:30 UTC
    EXPECT_EQ(skipped.GetHour(), 3);          // shown as 03:30 after the change

    CTime summer(2024, 7, 4, 9, 15, 30);
    EXPECT_EQ(summer.GetYear(), 2024);
    EXPECT_EQ(summer.GetMonth(), 7);
    EXPECT_EQ(summer.GetDay(), 4);
    EXPECT_EQ(summer.GetHour(), 9);
    EXPECT_EQ(summer.GetMinute(), 15);
    EXPECT_EQ(summer.GetSecond(), 30);
    EXPECT_EQ(summer.GetDayOfWeek(), 5); // Thursday
    EXPECT_EQ(std::string(summer.Format("%Y-%m-%d %H:%M:%S")), "2024-07-04 09:15:30");
    EXPECT_EQ(std::string(summer.FormatGmt("%H:%M")), "13:15");

    SYSTEMTIME utc = {2024, 7, 0, 4, 13, 15, 30, 0};
    FILETIME fileTime;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fileTime));
    EXPECT_TRUE(CTime(fileTime) == summer);
    SYSTEMTIME local;
    ASSERT_TRUE(summer.GetAsSystemTime(local));
    EXPECT_EQ(local.wHour, 9);

    CTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    EXPECT_EQ(span.GetTotalSeconds(), 93784);
    EXPECT_EQ((summer + span) - summer, span);
    // Across the autumn change a day of elapsed time is 25 wall-clock hours.
    CTime before(2024, 11, 2, 12, 0, 0);
    CTime after(2024, 11, 3, 12, 0, 0);
    EXPECT_EQ((after - before).GetTotalHours(), 25);
}

} // namespace
