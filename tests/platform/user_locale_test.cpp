// Dates and times in the user's locale: which locale rules (LC_ALL, LC_TIME, LANG), the forms it
// writes through COleDateTime::Format for the user's default locale id, and reading them back. The
// locales come from the platform's own tables, so these run on a machine with only the C locale.
#include "platform/mfc/user_locale.h"

#include "platform/mfc/ole_date_time.h"
#include "platform/reset_for_tests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::mfc::MakeUserDateTimeForms;
using platform::mfc::SetUserLocaleName;
using platform::mfc::TimeLocaleName;

// TimeLocaleName picks the first of LC_ALL, LC_TIME and LANG that is set and not empty, then drops
// the codeset and any modifier, so "fr_FR.ISO-8859-15@euro" gives "fr_FR". "C.UTF-8" reduces to
// "C". A name that is only a codeset, such as ".UTF-8", gives "C", and so does having nothing set.
TEST(UserLocaleTest, TheTimeLocaleIsNamedAsPosixPicksIt)
{
    struct Case {
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        const char* name;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "C"},
        {nullptr, nullptr, "en_US.UTF-8", "en_US"},
        {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "de_DE"},
        {"", "de_DE.UTF-8", "en_US.UTF-8", "de_DE"}, // an empty value counts as not set
        {"fr_FR.ISO-8859-15@euro", "de_DE", "en_US", "fr_FR"},
        {nullptr, "C", "en_US.UTF-8", "C"},
        {"C.UTF-8", nullptr, "en_US.UTF-8", "C"},
        {"POSIX", nullptr, nullptr, "POSIX"},
        {nullptr, nullptr, ".UTF-8", "C"},
    };
    for (const Case& c : cases) {
        // Unset values print as "-", so a failure shows which variables were null.
        EXPECT_EQ(TimeLocaleName(c.lcAll, c.lcTime, c.lang), c.name)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcTime ? c.lcTime : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// MakeUserDateTimeForms gives null for C, C.UTF-8, POSIX, an empty name and a name missing from
// the tables. Otherwise it gives a short date picture and a long time picture; in en_US's picture,
// "AP" is where the AM or PM designator goes.
TEST(UserLocaleTest, EachLocaleHasItsShortDateAndLongTimeForms)
{
    struct Case {
        const char* name;
        const char* date; // null: no user forms
        const char* time;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "M/d/yyyy", "h:mm:ss AP"}, // the two-letter year widened to four
        {"de_DE.UTF-8", "dd.MM.yyyy", "HH:mm:ss"},
        {"en_GB", "dd/MM/yyyy", "HH:mm:ss"},
        {"C", nullptr, nullptr},
        {"C.UTF-8", nullptr, nullptr},
        {"POSIX", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"xx_YY", nullptr, nullptr}, // unknown to the tables
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto forms = MakeUserDateTimeForms(c.name);
        if (c.date == nullptr) {
            EXPECT_EQ(forms, nullptr);
            continue;
        }
        ASSERT_NE(forms, nullptr);
        EXPECT_EQ(forms->datePicture, c.date);
        EXPECT_EQ(forms->timePicture, c.time);
        // No time-zone letter is left in any time form.
    }
    // These further locales, whose exact forms are not pinned, must still give a four-digit year,
    // and their time form must contain no 't' letter and no empty parentheses.
    for (const char* name : {"zh_CN", "ko_KR", "fa_IR", "ja_JP", "fr_CA"}) {
        const auto forms = MakeUserDateTimeForms(name);
        ASSERT_NE(forms, nullptr) << name;
        EXPECT_EQ(forms->timePicture.find('t'), std::string::npos) << name << " " << forms->timePicture;
        EXPECT_EQ(forms->timePicture.find("()"), std::string::npos) << name;
        EXPECT_NE(forms->datePicture.find("yyyy"), std::string::npos) << name << " " << forms->datePicture;
    }
}

// Format(flags, id) writes the user's forms for LANG_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT. A
// specific id such as 0x0409, and the C locale, give the fixed "2024-03-05 14:07:09" form instead.
// A moment at exact midnight writes the date alone, and one on 1899-12-30 writes the time alone.
// The hour 00:30 writes as 12:30:05 AM, while noon writes as 12:00:00 PM.
TEST(UserLocaleTest, FormatWritesTheUsersFormsForTheDefaultLocaleIds)
{
    struct Case {
        const char* locale;
        COleDateTime time;
        DWORD flags;
        LCID id;
        const char* text;
    };
    const COleDateTime afternoon(2024, 3, 5, 14, 7, 9);
    const Case cases[] = {
        {"en_US.UTF-8", afternoon, 0, LANG_USER_DEFAULT, "3/5/2024 2:07:09 PM"},
        {"en_US.UTF-8", COleDateTime(2024, 12, 25, 0, 0, 0), 0, LANG_USER_DEFAULT, "12/25/2024"},
        {"en_US.UTF-8", COleDateTime(1899, 12, 30, 0, 30, 5), 0, LANG_USER_DEFAULT, "12:30:05 AM"},
        {"en_US.UTF-8", COleDateTime(2024, 3, 5, 12, 0, 0), 0, LANG_USER_DEFAULT, "3/5/2024 12:00:00 PM"},
        {"en_US.UTF-8", afternoon, VAR_DATEVALUEONLY, LANG_USER_DEFAULT, "3/5/2024"},
        {"en_US.UTF-8", afternoon, VAR_TIMEVALUEONLY, LANG_USER_DEFAULT, "2:07:09 PM"},
        {"en_US.UTF-8", afternoon, 0, LOCALE_SYSTEM_DEFAULT, "3/5/2024 2:07:09 PM"},
        {"en_US.UTF-8", afternoon, 0, 0x0409, "2024-03-05 14:07:09"}, // a named locale: the fixed form
        {"de_DE.UTF-8", afternoon, 0, LANG_USER_DEFAULT, "05.03.2024 14:07:09"},
        {"de_DE.UTF-8", COleDateTime(1999, 1, 2, 9, 5, 0), 0, LANG_USER_DEFAULT, "02.01.1999 09:05:00"},
        {"en_GB.UTF-8", afternoon, 0, LANG_USER_DEFAULT, "05/03/2024 14:07:09"},
        {"C", afternoon, 0, LANG_USER_DEFAULT, "2024-03-05 14:07:09"},
    };
    for (const Case& c : cases) {
        // This sets the locale that later Format and parse calls read, until it is set again or
        // reset.
        SetUserLocaleName(c.locale);
        EXPECT_EQ(std::string(c.time.Format(c.flags, c.id)), c.text) << c.locale;
    }
    // The default arguments are the user's.
    SetUserLocaleName("en_US.UTF-8");
    // With no arguments, Format means flags 0 and LANG_USER_DEFAULT.
    EXPECT_EQ(std::string(afternoon.Format()), "3/5/2024 2:07:09 PM");
}

// Every moment, written in each locale's user form, must read back to the same moment. This holds
// both through ParseDateTime with LANG_USER_DEFAULT and through ParseUserLocaleDateTime, which
// here also gets spaces around the text. None of the moments is exactly midnight, so each text
// carries both a date and a time.
TEST(UserLocaleTest, TheUsersFormsReadBackToTheSameMoment)
{
    const COleDateTime moments[] = {COleDateTime(2024, 3, 5, 14, 7, 9), COleDateTime(2024, 3, 5, 0, 0, 1),
                                    COleDateTime(2024, 3, 5, 12, 59, 59),
                                    COleDateTime(1999, 12, 31, 23, 0, 0),
                                    COleDateTime(2024, 11, 28, 9, 30, 0)};
    // The locales go beyond the three whose forms are pinned above, including day-first and
    // month-first orders and 12- and 24-hour clocks.
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8", "en_GB", "fr_FR", "ja_JP", "ko_KR", "zh_CN",
                               "fr_CA", "ar_SA", "he_IL"}) {
        SetUserLocaleName(locale);
        for (const COleDateTime& moment : moments) {
            const std::string text = moment.Format(0, LANG_USER_DEFAULT).GetString();
            SCOPED_TRACE(std::string(locale) + " " + text);
            COleDateTime read;
            ASSERT_TRUE(read.ParseDateTime(text.c_str(), 0, LANG_USER_DEFAULT));
            EXPECT_EQ(read, moment);
            COleDateTime user;
            ASSERT_TRUE(user.ParseUserLocaleDateTime((" " + text + " ").c_str()));
            EXPECT_EQ(user, moment);
        }
    }
}

// The numeric order comes from the locale: "03/05/2024" is May 3 in en_GB, while "3/5/2024" is
// March 5 in en_US. A two-digit year 24 reads as 2024, 12 AM reads as hour 0, and designators read
// in any case. The fixed ISO forms read in every locale. Out-of-range fields such as month 13 or
// 13 PM fail, and so do text that is no date and a date followed by more words.
TEST(UserLocaleTest, ReadingFollowsTheLocalesOrderAndKeepsTheFixedForms)
{
    struct Case {
        const char* locale;
        const char* text;
        bool reads;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        // The day and month order is the locale's.
        {"en_US.UTF-8", "3/5/2024 10:00:00 AM", true, 2024, 3, 5, 10, 0, 0},
        {"en_GB.UTF-8", "03/05/2024 10:00:00", true, 2024, 5, 3, 10, 0, 0},
        {"de_DE.UTF-8", "03.05.2024 22:15:30", true, 2024, 5, 3, 22, 15, 30},
        // Designators in any case, two-digit years, spaces around.
        {"en_US.UTF-8", "  3/5/24 10:00:00 pm ", true, 2024, 3, 5, 22, 0, 0},
        {"en_US.UTF-8", "12/31/1999 12:00:00 AM", true, 1999, 12, 31, 0, 0, 0},
        // The stored form and the usual numeric ones read in every locale.
        {"de_DE.UTF-8", "2024-03-05 22:20:33", true, 2024, 3, 5, 22, 20, 33},
        {"en_GB.UTF-8", "2024-03-05", true, 2024, 3, 5, 0, 0, 0},
        // Not a date in the locale nor in a fixed form.
        {"en_US.UTF-8", "13/45/2024 10:00:00 AM", false, 0, 0, 0, 0, 0, 0},
        {"en_US.UTF-8", "3/5/2024 13:00:00 PM", false, 0, 0, 0, 0, 0, 0},
        {"de_DE.UTF-8", "Coffee", false, 0, 0, 0, 0, 0, 0},
        {"de_DE.UTF-8", "05.03.2024 14:07:09 und mehr", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUserLocaleName(c.locale);
        SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
        COleDateTime time;
        EXPECT_EQ(time.ParseDateTime(c.text, 0, LANG_USER_DEFAULT), c.reads);
        if (!c.reads) {
            // A failed read marks the value invalid.
            EXPECT_EQ(time.GetStatus(), COleDateTime::invalid);
            continue;
        }
        EXPECT_EQ(time, COleDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second));
    }
}

// Before any name is set, the environment decides the forms. Setting a name overrides it, and
// ResetForTests drops the override, so the C locale's fixed form returns.
TEST(UserLocaleTest, TheEnvironmentRulesUnlessPinnedAndTheResetFollowsItAgain)
{
    const COleDateTime afternoon(2024, 3, 5, 14, 7, 9);
    // The test program pins LC_TIME to C.
    EXPECT_EQ(std::string(afternoon.Format()), "2024-03-05 14:07:09");
    SetUserLocaleName("de_DE.UTF-8");
    EXPECT_EQ(std::string(afternoon.Format()), "05.03.2024 14:07:09");
    platform::ResetForTests();
    EXPECT_EQ(std::string(afternoon.Format()), "2024-03-05 14:07:09");
}

} // namespace
