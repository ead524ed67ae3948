// The user's locale for dates and times: the locale that the process's time texts follow, named
// the POSIX way (LC_ALL, else LC_TIME, else LANG), with its short date form and its long time form.
//
// The locale data is the platform layer's own (Qt's locale tables), not the C library's, so a locale
// works whether or not the system generated it. "C", "POSIX", an empty name and names the tables do
// not know have no user forms: dates and times then keep the fixed "YYYY-MM-DD HH:MM:SS" form.
//
// Pictures: d dd (day), ddd dddd (day name), M MM (month), MMM MMMM (month name), yy yyyy (year),
// h hh (hour 1-12), H HH (hour 0-23), m mm (minute), s ss (second), AP A (the AM/PM designator),
// ap a (the same in lower case). Text in single quotes stands for itself ('' is a quote), as does
// every other character; a space matches any run of spaces when reading. Every number is written in
// ASCII digits, whatever digits the locale prefers.
#pragma once

#include <array>
#include <memory>
#include <string>

namespace platform::mfc {

struct UserDateTimeForms {
    std::string localeName;  // "en_US"
    std::string datePicture; // "M/d/yyyy": the short date form, the year always with four digits
    std::string timePicture; // "h:mm:ss AP": the long time form without the time zone
    std::string amText;
    std::string pmText;
    std::array<std::string, 12> monthNames;
    std::array<std::string, 12> monthAbbreviations;
    std::array<std::string, 7> dayNames; // Sunday first
    std::array<std::string, 7> dayAbbreviations;
};

// Calendar fields of a date and time (month and day from 1; hour 0-23; dayOfWeek 0 = Sunday).
struct DateTimeFields {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfWeek = 6;
};

// The name of the locale that rules time texts, from the values of LC_ALL, LC_TIME and LANG (null or
// empty: not set), without its codeset and modifier ("de_DE.UTF-8@euro" -> "de_DE"); "C" when none
// is set.
std::string TimeLocaleName(const char* lcAll, const char* lcTime, const char* lang);

// The forms of a locale by name (codeset and modifier allowed); null for a locale without user forms.
std::shared_ptr<const UserDateTimeForms> MakeUserDateTimeForms(const std::string& name);

// The forms of the process's time locale (the environment's, or the one pinned below); null when it
// has none. Any thread.
std::shared_ptr<const UserDateTimeForms> GetUserDateTimeForms();

// Pins the user's locale by name, as the environment would name it; null follows the environment
// again. For tests, which must not depend on the locale they are run in.
void SetUserLocaleName(const char* name);

// Writes the fields as the picture says.
std::string FormatDateTimePicture(const std::string& picture, const DateTimeFields& fields,
                                  const UserDateTimeForms& forms);

// Reads the picture's fields from text at *pos (leading spaces skipped), into *fields (fields the
// picture lacks are left alone). On success *pos is past what was read; on failure nothing changes.
// Two-digit years read as 1930..2029.
bool ReadDateTimePicture(const std::string& picture, const std::string& text, size_t* pos,
                         DateTimeFields* fields, const UserDateTimeForms& forms);

// The whole text read as the user's date and time, date alone or time alone (spaces around
// allowed). hasDate/hasTime say which parts were there.
bool ReadUserDateTime(const std::string& text, const UserDateTimeForms& forms, DateTimeFields* fields,
                      bool* hasDate, bool* hasTime);

} // namespace platform::mfc
