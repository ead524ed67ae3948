/*
 * Implements date and time values in two forms: COleDateTime holds an OLE DATE (days counted from
 * 1899-12-30, with the time of day as a fraction) plus a status, and CTime holds a time_t in
 * seconds, each with a span type for differences. Conversions pass through calendar fields
 * (SYSTEMTIME, struct tm and the DaysFromCivil/CivilFromDays helpers), and the local offset is
 * applied when a time_t or FILETIME becomes wall-clock fields. Text comes in through
 * ParseDateTime, which tries the user's locale forms before a fixed numeric reader, and through
 * ParseUserLocaleDateTime, which adds the stored ISO form and strptime. Text goes out through
 * FormatTm, a strftime wrapper, or through the user's locale pictures. Arithmetic on OLE dates
 * runs on a linear day count, so negative dates, whose time fraction carries the sign of the day,
 * add and compare correctly.
 */
#include "platform/mfc/ole_date_time.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/mfc/user_locale.h"
#include "platform/win32/time.h"

using namespace reelo::time;

namespace {

bool InRange(double date)
{
    // A value less than one day past either bound still counts, so times of day on the first and
    // last allowed days stay in range.
    return date > kMinOleDate - 1.0 && date < kMaxOleDate + 1.0;
}

struct tm TmFromFields(const SYSTEMTIME& fields)
{
    // Zero-fills the members SYSTEMTIME has no match for; tm_isdst -1 below marks daylight saving
    // as unknown.
    struct tm result = {};
    result.tm_year = fields.wYear - 1900;
    result.tm_mon = fields.wMonth - 1;
    result.tm_mday = fields.wDay;
    result.tm_hour = fields.wHour;
    result.tm_min = fields.wMinute;
    result.tm_sec = fields.wSecond;
    result.tm_wday = fields.wDayOfWeek;
    // tm_yday is zero-based: 2024-03-01 gives 31 + 29 = 60 days after January 1.
    result.tm_yday = static_cast<int>(DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay) -
                                      DaysFromCivil(fields.wYear, 1, 1));
    result.tm_isdst = -1;
    return result;
}

// ---- the user's locale -----------------------------------------------------------------------

// The user's date and time forms when the locale id asks for the user's (or the system's, which is
// the same here) and the process's locale has them; null for the fixed forms.
std::shared_ptr<const platform::mfc::UserDateTimeForms> UserForms(LCID locale)
{
    // Only the low 16 bits, the language part of the LCID, decide; any other id returns null so
    // callers fall back to the fixed forms.
    const LCID id = locale & 0xFFFFu;
    if (id != LANG_USER_DEFAULT && id != LOCALE_SYSTEM_DEFAULT) {
        return nullptr;
    }
    return platform::mfc::GetUserDateTimeForms();
}

platform::mfc::DateTimeFields PartsFromFields(const SYSTEMTIME& fields)
{
    // Milliseconds are not carried over.
    platform::mfc::DateTimeFields parts;
    parts.year = fields.wYear;
    parts.month = fields.wMonth;
    parts.day = fields.wDay;
    parts.hour = fields.wHour;
    parts.minute = fields.wMinute;
    parts.second = fields.wSecond;
    parts.dayOfWeek = fields.wDayOfWeek;
    return parts;
}

// ---- parsing -------------------------------------------------------------------------------

struct DateParts {
    bool hasDate = false;
    bool hasTime = false;
    // The defaults are OLE date zero at midnight, so a text with only a time yields a pure
    // time-of-day value and one with only a date yields midnight.
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

// Reads a whole text as a numeric date, a time, or a date followed by a time; m_pos advances as
// each part is consumed, and Read succeeds only when nothing but blanks remains.
class DateTextReader {
public:
    explicit DateTextReader(const char* text) : m_text(text), m_pos(0) {}

    bool Read(DateParts& parts)
    {
        SkipSpaces();
        if (AtEnd()) {
            return false;
        }
        size_t start = m_pos;
        // A failed date read may have consumed digits, so the position is rewound before the text
        // is tried as a time; parts stays untouched because ReadDate writes it only on success.
        if (!ReadDate(parts)) {
            m_pos = start;
        }
        if (parts.hasDate) {
            // A time may follow after blanks or an ISO 'T'.
            size_t beforeGap = m_pos;
            bool gap = SkipSpaces();
            // The 'T' counts only when a digit follows, as in "2024-03-05T14:30".
            if (!gap && Peek() == 'T' && std::isdigit(static_cast<unsigned char>(PeekAt(1)))) {
                ++m_pos;
                gap = true;
            }
            // A date may end the text; anything after it must be a time set off by blanks or the
            // 'T'.
            if (!AtEnd()) {
                if (!gap || !ReadTime(parts)) {
                    m_pos = beforeGap;
                    return false;
                }
            }
        } else if (!ReadTime(parts)) {
            return false;
        }
        // Trailing blanks are allowed; any other leftover fails the read.
        SkipSpaces();
        return AtEnd();
    }

private:
    bool AtEnd() const { return m_text[m_pos] == '\0'; }
    char Peek() const { return m_text[m_pos]; }
    // Stops at the terminator, so looking ahead never reads past the end of the text.
    char PeekAt(size_t ahead) const
    {
        for (size_t i = 0; i < ahead; ++i) {
            if (m_text[m_pos + i] == '\0') {
                return '\0';
            }
        }
        return m_text[m_pos + ahead];
    }
    bool SkipSpaces()
    {
        size_t start = m_pos;
        while (std::isspace(static_cast<unsigned char>(Peek()))) {
            ++m_pos;
        }
        // Reports whether anything was skipped, which Read uses to require a gap between date and
        // time.
        return m_pos > start;
    }
    // A run of 1..maxDigits digits; digits counts them.
    bool ReadNumber(int& value, int& digits, int maxDigits)
    {
        value = 0;
        digits = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            // With at most four digits the value stays within 9999; a longer run fails with the
            // position already inside it.
            if (++digits > maxDigits) {
                return false;
            }
            value = value * 10 + (Peek() - '0');
            ++m_pos;
        }
        return digits > 0;
    }

    // Reads three numbers joined by one repeated separator ('-', '/' or '.'); a first number of
    // three or four digits is the year, otherwise the last number is. Month and day ranges are not
    // checked here.
    bool ReadDate(DateParts& parts)
    {
        int a, b, c, aDigits, bDigits, cDigits;
        if (!ReadNumber(a, aDigits, 4)) {
            return false;
        }
        char separator = Peek();
        if (separator != '-' && separator != '/' && separator != '.') {
            return false;
        }
        ++m_pos;
        if (!ReadNumber(b, bDigits, 2) || Peek() != separator) {
            return false;
        }
        ++m_pos;
        if (!ReadNumber(c, cDigits, 4)) {
            return false;
        }
        int year, month, day, yearDigits;
        // Year first: "2024-3-5" gives 2024-03-05, and the day may then have at most two digits.
        if (aDigits >= 3) {
            year = a, month = b, day = c, yearDigits = aDigits; // year first
            if (cDigits > 2) {
                return false;
            }
        } else {
            if (bDigits > 2) {
                return false;
            }
            year = c, yearDigits = cDigits;
            // With dots the day leads: "05.03.24" is 5 March 2024.
            if (separator == '.') {
                day = a, month = b; // day first, as written with dots
            } else {
                month = a, day = b; // month first
            }
            // "13/05/99" reads month 13, day 5, which is swapped to 13 May 1999; when both are 12
            // or less, the separator's order stands.
            if (month > 12 && day <= 12) {
                std::swap(month, day); // only one reading is a date
            }
        }
        // Years of one or two digits pivot at 30: 29 becomes 2029, 30 becomes 1930, and 5 becomes
        // 2005.
        if (yearDigits <= 2) {
            year += year < 30 ? 2000 : 1900;
        }
        parts.year = year;
        parts.month = month;
        parts.day = day;
        parts.hasDate = true;
        return true;
    }

    // Reads H:MM or H:MM:SS with an optional AM/PM suffix; the hour takes one or two digits,
    // minutes and seconds exactly two.
    bool ReadTime(DateParts& parts)
    {
        int hour, minute, second = 0, digits;
        if (!ReadNumber(hour, digits, 2) || Peek() != ':') {
            return false;
        }
        ++m_pos;
        if (!ReadNumber(minute, digits, 2) || digits != 2) {
            return false;
        }
        if (Peek() == ':') {
            ++m_pos;
            if (!ReadNumber(second, digits, 2) || digits != 2) {
                return false;
            }
        }
        size_t beforeSuffix = m_pos;
        SkipSpaces();
        char first = static_cast<char>(std::toupper(static_cast<unsigned char>(Peek())));
        // "A" or "P" alone is accepted, as is "AM" or "PM" in any case; a letter right after it
        // fails the read, and so does an hour outside 1..12.
        if (first == 'A' || first == 'P') {
            ++m_pos;
            if (std::toupper(static_cast<unsigned char>(Peek())) == 'M') {
                ++m_pos;
            }
            if (std::isalpha(static_cast<unsigned char>(Peek())) || hour < 1 || hour > 12) {
                return false;
            }
            // 12 AM becomes 0, 12 PM stays 12, 7 PM becomes 19.
            hour = (hour % 12) + (first == 'P' ? 12 : 0);
        } else {
            // Without a suffix the blanks are given back, so Read treats them as trailing blanks.
            m_pos = beforeSuffix;
        }
        parts.hour = hour;
        parts.minute = minute;
        parts.second = second;
        parts.hasTime = true;
        return true;
    }

    // m_text is borrowed and must outlive the reader; m_pos indexes the next unread character.
    const char* m_text;
    size_t m_pos;
};

// Reads the whole text in the user's forms (when the locale id asks for them and there are any).
bool ReadUserForms(const char* text, LCID locale, DateParts& parts)
{
    const auto forms = UserForms(locale);
    if (!forms || text == nullptr) {
        return false;
    }
    platform::mfc::DateTimeFields read;
    bool hasDate = false;
    bool hasTime = false;
    if (!platform::mfc::ReadUserDateTime(text, *forms, &read, &hasDate, &hasTime)) {
        return false;
    }
    // Reset so a part the user forms did not supply keeps the OLE-zero default, just as with the
    // fixed reader.
    parts = DateParts();
    parts.hasDate = hasDate;
    parts.hasTime = hasTime;
    if (hasDate) {
        parts.year = read.year, parts.month = read.month, parts.day = read.day;
    }
    if (hasTime) {
        parts.hour = read.hour, parts.minute = read.minute, parts.second = read.second;
    }
    return true;
}

} // namespace

// ---- COleDateTime --------------------------------------------------------------------------

COleDateTime::COleDateTime(time_t time) : m_dt(0), m_status(valid)
{
    *this = time;
}

// Each constructor starts from a valid zero date and then assigns, so a failed conversion leaves
// m_dt at 0 with status invalid.
COleDateTime::COleDateTime(const SYSTEMTIME& systemTime) : m_dt(0), m_status(valid)
{
    *this = systemTime;
}

COleDateTime::COleDateTime(const FILETIME& fileTime) : m_dt(0), m_status(valid)
{
    *this = fileTime;
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
    : m_dt(0), m_status(valid)
{
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime& COleDateTime::operator=(DATE date) noexcept
{
    // Any DATE is accepted as valid, with no range check.
    m_dt = date;
    m_status = valid;
    return *this;
}

COleDateTime& COleDateTime::operator=(const time_t& time)
{
    LONGLONG seconds = static_cast<LONGLONG>(time);
    // local holds wall-clock seconds: the instant plus the offset LocalOffsetAt reports for it.
    LONGLONG local = seconds + LocalOffsetAt(seconds);
    // Floor division keeps the time of day non-negative: local = -1 gives days = -1 and rest =
    // 86399, which is 23:59:59 on the day before.
    LONGLONG days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    LONGLONG rest = local - days * 86400;
    LONGLONG year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    // Years outside 100..9999 are refused before any fields are built.
    if (year < 100 || year > 9999) {
        m_status = invalid;
        return *this;
    }
    SetDateTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return *this;
}

COleDateTime& COleDateTime::operator=(const SYSTEMTIME& systemTime)
{
    // Milliseconds and the day of week in the SYSTEMTIME are ignored.
    SetDateTime(systemTime.wYear, systemTime.wMonth, systemTime.wDay, systemTime.wHour, systemTime.wMinute,
                systemTime.wSecond);
    return *this;
}

COleDateTime& COleDateTime::operator=(const FILETIME& fileTime)
{
    FILETIME local;
    SYSTEMTIME fields;
    // The file time is taken as UTC and shifted to local time before it is split into fields; if
    // either Win32 call fails, the status becomes invalid and m_dt keeps its value.
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &fields)) {
        m_status = invalid;
        return *this;
    }
    return *this = fields;
}

COleDateTime COleDateTime::GetCurrentTime()
{
    return COleDateTime(::time(nullptr));
}

bool COleDateTime::GetFields(SYSTEMTIME& fields) const
{
    // A null or invalid object never reaches the conversion, so every getter below returns
    // AFX_OLE_DATETIME_ERROR for it.
    return m_status == valid && OleDateToFields(m_dt, fields);
}

int COleDateTime::GetYear() const
{
    SYSTEMTIME fields;
    return GetFields(fields) ? fields.wYear : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetMonth() const
{
    SYSTEMTIME fields;
    return GetFields(fields) ? fields.wMonth : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetDay() const
{
    SYSTEMTIME fields;
    return GetFields(fields) ? fields.wDay : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetHour() const
{
    SYSTEMTIME fields;
    return GetFields(fields) ? fields.wHour : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetMinute() const
{
    SYSTEMTIME fields;
    return GetFields(fields) ? fields.wMinute : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetSecond() const
{
    SYSTEMTIME fields;
    return GetFields(fields) ? fields.wSecond : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetDayOfWeek() const
{
    SYSTEMTIME fields;
    // SYSTEMTIME counts Sunday as 0; this returns 1 for Sunday through 7 for Saturday.
    return GetFields(fields) ? fields.wDayOfWeek + 1 : AFX_OLE_DATETIME_ERROR;
}

int COleDateTime::GetDayOfYear() const
{
    SYSTEMTIME fields;
    if (!GetFields(fields)) {
        return AFX_OLE_DATETIME_ERROR;
    }
    // One-based: January 1 gives 1.
    return static_cast<int>(DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay) -
                            DaysFromCivil(fields.wYear, 1, 1)) +
           1;
}

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& systemTime) const
{
    SYSTEMTIME fields;
    if (!GetFields(fields)) {
        return false;
    }
    systemTime = fields;
    return true;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    double date;
    // On failure the previous m_dt stays and only the status changes; the status is also the
    // return value.
    if (FieldsToOleDate(year, month, day, hour, minute, second, date)) {
        m_dt = date;
        m_status = valid;
    } else {
        m_status = invalid;
    }
    return m_status;
}

int COleDateTime::SetDate(int year, int month, int day)
{
    return SetDateTime(year, month, day, 0, 0, 0);
}

int COleDateTime::SetTime(int hour, int minute, int second)
{
    // The zero date makes the value a pure fraction of a day; for example, 6:00 gives 0.25.
    return SetDateTime(1899, 12, 30, hour, minute, second);
}

CString COleDateTime::Format(LPCTSTR format) const
{
    if (m_status == null) {
        return CString();
    }
    SYSTEMTIME fields;
    if (!GetFields(fields)) {
        return CString("Invalid DateTime");
    }
    return FormatTm(format, TmFromFields(fields));
}

CString COleDateTime::Format(DWORD flags, LCID locale) const
{
    if (m_status == null) {
        return CString();
    }
    SYSTEMTIME fields;
    if (!GetFields(fields)) {
        return CString("Invalid DateTime");
    }
    bool zeroDate = fields.wYear == 1899 && fields.wMonth == 12 && fields.wDay == 30;
    bool midnight = fields.wHour == 0 && fields.wMinute == 0 && fields.wSecond == 0;
    // With no flags, 1899-12-30 00:00:00 shows only the time, 2024-03-05 00:00:00 shows only the
    // date, and 2024-03-05 14:30:00 shows both.
    bool showDate = (flags & VAR_TIMEVALUEONLY) == 0 && ((flags & VAR_DATEVALUEONLY) != 0 || !zeroDate);
    bool showTime =
        (flags & VAR_DATEVALUEONLY) == 0 && ((flags & VAR_TIMEVALUEONLY) != 0 || !midnight || zeroDate);
    // The user's pictures are used only for the user or system default locale; otherwise the fixed
    // ISO-like forms below apply.
    if (const auto forms = UserForms(locale)) {
        const platform::mfc::DateTimeFields parts = PartsFromFields(fields);
        std::string text;
        if (showDate) {
            text = platform::mfc::FormatDateTimePicture(forms->datePicture, parts, *forms);
        }
        if (showTime) {
            text += showDate ? " " : "";
            text += platform::mfc::FormatDateTimePicture(forms->timePicture, parts, *forms);
        }
        return CString(text.c_str());
    }
    const char* form = showDate && showTime ? "%Y-%m-%d %H:%M:%S" : (showDate ? "%Y-%m-%d" : "%H:%M:%S");
    return FormatTm(form, TmFromFields(fields));
}

bool COleDateTime::ParseDateTime(LPCTSTR text, DWORD flags, LCID locale)
{
    DateParts parts;
    // A null text reads as empty, which the reader rejects; ReadUserForms refuses null on its own.
    DateTextReader reader(text != nullptr ? text : "");
    double date;
    // The user's own forms first, then the fixed ones, which read in every locale.
    if (!ReadUserForms(text, locale, parts) && !reader.Read(parts)) {
        m_dt = 0;
        m_status = invalid;
        return false;
    }
    // The flags override what was read: with VAR_TIMEVALUEONLY, "2024-03-05 14:30" moves to the
    // zero date and becomes about 0.604, and VAR_DATEVALUEONLY drops the time.
    if ((flags & VAR_TIMEVALUEONLY) != 0) {
        parts.year = 1899, parts.month = 12, parts.day = 30;
    }
    if ((flags & VAR_DATEVALUEONLY) != 0) {
        parts.hour = parts.minute = parts.second = 0;
    }
    if (!FieldsToOleDate(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second, date)) {
        m_dt = 0;
        m_status = invalid;
        return false;
    }
    m_dt = date;
    m_status = valid;
    return true;
}

// Maps a DATE to a day count that grows steadily with time. For a negative date the fraction
// counts the other way, so -1.25 (1899-12-29 06:00) becomes -0.75.
double COleDateTime::LinearFromDate(DATE date) noexcept
{
    if (date >= 0) {
        return date;
    }
    double whole = std::ceil(date);
    return whole - (date - whole);
}

// Inverse of LinearFromDate: -0.75 becomes floor -1 plus -0.25, giving -1.25 again; non-negative
// values pass through.
DATE COleDateTime::DateFromLinear(double linear) noexcept
{
    if (linear >= 0) {
        return linear;
    }
    double whole = std::floor(linear);
    return whole + (whole - linear);
}

bool COleDateTime::operator==(const COleDateTime& other) const noexcept
{
    // Two objects with the same non-valid status compare equal whatever their m_dt.
    return m_status == other.m_status &&
           (m_status != valid || LinearFromDate(m_dt) == LinearFromDate(other.m_dt));
}

bool COleDateTime::operator!=(const COleDateTime& other) const noexcept
{
    return !(*this == other);
}

bool COleDateTime::operator<(const COleDateTime& other) const noexcept
{
    // Ordering looks at the dates only and ignores status.
    return LinearFromDate(m_dt) < LinearFromDate(other.m_dt);
}

bool COleDateTime::operator>(const COleDateTime& other) const noexcept
{
    return LinearFromDate(m_dt) > LinearFromDate(other.m_dt);
}

bool COleDateTime::operator<=(const COleDateTime& other) const noexcept
{
    return LinearFromDate(m_dt) <= LinearFromDate(other.m_dt);
}

bool COleDateTime::operator>=(const COleDateTime& other) const noexcept
{
    return LinearFromDate(m_dt) >= LinearFromDate(other.m_dt);
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const
{
    COleDateTime result;
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid) {
        // A null operand makes the result null; otherwise any non-valid operand makes it invalid.
        result.m_status = (m_status == null || span.m_status == COleDateTimeSpan::null) ? null : invalid;
        return result;
    }
    // Adding in linear days lets a sum cross the zero day: -1.25 plus one day is linear 0.25,
    // stored as 0.25, which is 1899-12-30 06:00.
    result.m_dt = DateFromLinear(LinearFromDate(m_dt) + span.m_span);
    // A sum outside the OLE range becomes invalid, with m_dt reset to 0.
    if (!InRange(result.m_dt)) {
        result.m_dt = 0;
        result.m_status = invalid;
    }
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const
{
    // Subtracting adds the negated span, which keeps that span's status.
    return *this + (-span);
}

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span)
{
    return *this = *this + span;
}

COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span)
{
    return *this = *this - span;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const
{
    COleDateTimeSpan result;
    // Same status rule as in operator+: null wins over invalid.
    if (m_status != valid || other.m_status != valid) {
        result.m_status =
            (m_status == null || other.m_status == null) ? COleDateTimeSpan::null : COleDateTimeSpan::invalid;
        return result;
    }
    // The span is a linear day count, so dates on either side of 1899-12-30 subtract correctly.
    result.m_span = LinearFromDate(m_dt) - LinearFromDate(other.m_dt);
    return result;
}

// ---- COleDateTimeSpan ----------------------------------------------------------------------

COleDateTimeSpan::COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept
{
    SetDateTimeSpan(days, hours, minutes, seconds);
}

void COleDateTimeSpan::SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept
{
    // Fractional days: (1, 12, 0, 0) gives 1.5, and out-of-range parts such as 30 hours simply add
    // up.
    m_span = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    m_status = valid;
}

LONGLONG COleDateTimeSpan::RoundedSeconds() const noexcept
{
    // Rounds to whole seconds, half away from zero, so floating-point error in the fraction does
    // not cost a second: 1.5 days gives 129600.
    double seconds = m_span * 86400.0;
    return static_cast<LONGLONG>(seconds < 0 ? std::ceil(seconds - 0.5) : std::floor(seconds + 0.5));
}

double COleDateTimeSpan::GetTotalDays() const noexcept
{
    // Totals truncate toward zero on whole seconds: 1.5 days gives GetTotalDays 1 and
    // GetTotalHours 36.
    return static_cast<double>(RoundedSeconds() / 86400);
}

double COleDateTimeSpan::GetTotalHours() const noexcept
{
    return static_cast<double>(RoundedSeconds() / 3600);
}

double COleDateTimeSpan::GetTotalMinutes() const noexcept
{
    return static_cast<double>(RoundedSeconds() / 60);
}

double COleDateTimeSpan::GetTotalSeconds() const noexcept
{
    return static_cast<double>(RoundedSeconds());
}

LONG COleDateTimeSpan::GetDays() const noexcept
{
    // The parts carry the span's sign: -1.5 days gives days -1, hours -12, and minutes and seconds
    // 0.
    return static_cast<LONG>(RoundedSeconds() / 86400);
}

LONG COleDateTimeSpan::GetHours() const noexcept
{
    return static_cast<LONG>(RoundedSeconds() / 3600 % 24);
}

LONG COleDateTimeSpan::GetMinutes() const noexcept
{
    return static_cast<LONG>(RoundedSeconds() / 60 % 60);
}

LONG COleDateTimeSpan::GetSeconds() const noexcept
{
    return static_cast<LONG>(RoundedSeconds() % 60);
}

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const noexcept
{
    COleDateTimeSpan result(m_span + other.m_span);
    // The result takes this span's status if it is not valid, otherwise the other's.
    result.m_status = m_status != valid ? m_status : other.m_status;
    return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const noexcept
{
    COleDateTimeSpan result(m_span - other.m_span);
    result.m_status = m_status != valid ? m_status : other.m_status;
    return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-() const noexcept
{
    COleDateTimeSpan result(-m_span);
    result.m_status = m_status;
    return result;
}

COleDateTimeSpan& COleDateTimeSpan::operator+=(const COleDateTimeSpan& other) noexcept
{
    return *this = *this + other;
}

COleDateTimeSpan& COleDateTimeSpan::operator-=(const COleDateTimeSpan& other) noexcept
{
    return *this = *this - other;
}

COleDateTimeSpan COleDateTimeSpan::operator*(double factor) const noexcept
{
    // Scaling keeps this span's status.
    COleDateTimeSpan result(m_span * factor);
    result.m_status = m_status;
    return result;
}

COleDateTimeSpan COleDateTimeSpan::operator/(double divisor) const noexcept
{
    COleDateTimeSpan result(m_span / divisor);
    result.m_status = m_status;
    return result;
}

// ---- CTime ---------------------------------------------------------------------------------

CTimeSpan::CTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept
    : m_timeSpan(static_cast<time_t>(days) * 86400 + hours * 3600 + minutes * 60 + seconds)
{
}

CTimeSpan& CTimeSpan::operator+=(CTimeSpan other) noexcept
{
    m_timeSpan += other.m_timeSpan;
    return *this;
}

CTimeSpan& CTimeSpan::operator-=(CTimeSpan other) noexcept
{
    m_timeSpan -= other.m_timeSpan;
    return *this;
}

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) : m_time(0)
{
    // A negative dst builds wall-clock seconds here and converts them with LocalToUtcSeconds; zero
    // or positive hands mktime an explicit daylight saving flag.
    if (dst < 0) {
        // Out-of-range fields carry over as mktime would (month 13 is January of the next year).
        LONGLONG months = static_cast<LONGLONG>(year) * 12 + (month - 1);
        // Floor division keeps the month in 1..12: year 2024 with month 13 gives 2025-01, and
        // month 0 gives 2023-12.
        LONGLONG y = months >= 0 ? months / 12 : (months - 11) / 12;
        int m = static_cast<int>(months - y * 12) + 1;
        // Day, hour, minute and second add on as plain seconds from the first of the month, so day
        // 0 is the last day of the previous month.
        LONGLONG wall = DaysFromCivil(y, static_cast<unsigned>(m), 1) * 86400 +
                        (static_cast<LONGLONG>(day) - 1) * 86400 + static_cast<LONGLONG>(hour) * 3600 +
                        static_cast<LONGLONG>(minute) * 60 + second;
        m_time = static_cast<time_t>(LocalToUtcSeconds(wall));
        return;
    }
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = dst > 0 ? 1 : 0;
    // mktime normalizes out-of-range fields itself and returns -1 when the time cannot be
    // represented.
    m_time = mktime(&fields);
}

CTime::CTime(const SYSTEMTIME& systemTime, int dst)
    : CTime(systemTime.wYear, systemTime.wMonth, systemTime.wDay, systemTime.wHour, systemTime.wMinute,
            systemTime.wSecond, dst)
{
}

CTime::CTime(const FILETIME& fileTime, int /*dst*/)
{
    // The top bit is masked so the tick count stays non-negative as a signed value.
    LONGLONG ticks = static_cast<LONGLONG>(FileTimeToUInt64(fileTime) & 0x7FFFFFFFFFFFFFFFULL);
    LONGLONG sinceEpoch = ticks - kUnixEpochTicks;
    // Rounds toward negative infinity: one tick before the epoch gives -1, not 0. dst is unused
    // because the file time is read as UTC, as time_t is.
    m_time = static_cast<time_t>(sinceEpoch >= 0 ? sinceEpoch / kTicksPerSecond
                                                 : -((-sinceEpoch + kTicksPerSecond - 1) / kTicksPerSecond));
}

CTime CTime::GetCurrentTime() noexcept
{
    return CTime(::time(nullptr));
}

struct tm* CTime::GetLocalTm(struct tm* result) const
{
    // A null result pointer yields null; otherwise this returns what localtime_r returns, which is
    // null when the conversion fails.
    return result != nullptr ? localtime_r(&m_time, result) : nullptr;
}

struct tm* CTime::GetGmtTm(struct tm* result) const
{
    return result != nullptr ? gmtime_r(&m_time, result) : nullptr;
}

int CTime::GetYear() const
{
    struct tm fields;
    // Each getter reads local time and returns 0 when the conversion fails.
    return GetLocalTm(&fields) != nullptr ? fields.tm_year + 1900 : 0;
}

int CTime::GetMonth() const
{
    struct tm fields;
    return GetLocalTm(&fields) != nullptr ? fields.tm_mon + 1 : 0;
}

int CTime::GetDay() const
{
    struct tm fields;
    return GetLocalTm(&fields) != nullptr ? fields.tm_mday : 0;
}

int CTime::GetHour() const
{
    struct tm fields;
    return GetLocalTm(&fields) != nullptr ? fields.tm_hour : 0;
}

int CTime::GetMinute() const
{
    struct tm fields;
    return GetLocalTm(&fields) != nullptr ? fields.tm_min : 0;
}

int CTime::GetSecond() const
{
    struct tm fields;
    return GetLocalTm(&fields) != nullptr ? fields.tm_sec : 0;
}

int CTime::GetDayOfWeek() const
{
    struct tm fields;
    // 1 is Sunday, 7 is Saturday.
    return GetLocalTm(&fields) != nullptr ? fields.tm_wday + 1 : 0;
}

bool CTime::GetAsSystemTime(SYSTEMTIME& systemTime) const
{
    struct tm fields;
    // Years outside 1601..30827 are refused.
    if (GetLocalTm(&fields) == nullptr || fields.tm_year + 1900 < 1601 || fields.tm_year + 1900 > 30827) {
        return false;
    }
    systemTime.wYear = static_cast<WORD>(fields.tm_year + 1900);
    systemTime.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    systemTime.wDay = static_cast<WORD>(fields.tm_mday);
    systemTime.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    systemTime.wHour = static_cast<WORD>(fields.tm_hour);
    systemTime.wMinute = static_cast<WORD>(fields.tm_min);
    systemTime.wSecond = static_cast<WORD>(fields.tm_sec);
    // time_t holds whole seconds, so milliseconds are always 0.
    systemTime.wMilliseconds = 0;
    return true;
}

CString CTime::Format(LPCTSTR format) const
{
    struct tm fields;
    // Local fields; FormatGmt below uses UTC.
    return GetLocalTm(&fields) != nullptr ? FormatTm(format, fields) : CString();
}

CString CTime::FormatGmt(LPCTSTR format) const
{
    struct tm fields;
    return GetGmtTm(&fields) != nullptr ? FormatTm(format, fields) : CString();
}

CTime& CTime::operator+=(CTimeSpan span) noexcept
{
    // Spans are whole seconds, so adding moves the instant directly, with no calendar step.
    m_time += span.GetTimeSpan();
    return *this;
}

CTime& CTime::operator-=(CTimeSpan span) noexcept
{
    m_time -= span.GetTimeSpan();
    return *this;
}

// ---- formatting ----------------------------------------------------------------------------

CString FormatTm(LPCTSTR format, const struct tm& fields)
{
    // A null or empty format gives an empty string without calling strftime.
    if (format == nullptr || format[0] == '\0') {
        return CString();
    }
    // "%#d" means the number without leading zeros, which strftime spells "%-d"; on the long forms
    // (%#c, %#x) the flag has no counterpart and is dropped.
    std::string pattern;
    for (const char* p = format; *p != '\0'; ++p) {
        pattern += *p;
        // "%%" is copied whole and its second '%' skipped, so it never starts a conversion:
        // "%#d%%" becomes "%-d%%".
        if (*p == '%' && p[1] != '\0') {
            ++p;
            if (*p == '#' && p[1] != '\0') {
                if (std::strchr("dHIjmMSUwWyY", p[1]) != nullptr) {
                    pattern += '-';
                }
                ++p;
            }
            pattern += *p;
        }
    }
    // A marker character keeps an empty expansion apart from a buffer that was too small.
    pattern += '\x01';
    // The buffer grows fourfold from 256 bytes; after a failed 1 MiB attempt the result is an
    // empty string.
    std::vector<char> buffer(256);
    for (;;) {
        size_t written = strftime(buffer.data(), buffer.size(), pattern.c_str(), &fields);
        if (written > 0) {
            // written counts the marker, which is dropped here.
            return CString(buffer.data(), static_cast<int>(written - 1));
        }
        if (buffer.size() >= (1u << 20)) {
            return CString();
        }
        buffer.resize(buffer.size() * 4);
    }
}

namespace {

// Forces the user's default locale and fills time only on success; on failure time is left
// untouched.
bool ParseUserForms(COleDateTime* time, const char* text)
{
    DateParts parts;
    double date;
    if (!ReadUserForms(text, LANG_USER_DEFAULT, parts) ||
        !FieldsToOleDate(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second, date)) {
        return false;
    }
    time->m_dt = date;
    time->m_status = COleDateTime::valid;
    return true;
}

} // namespace

bool COleDateTime::ParseUserLocaleDateTime(LPCTSTR text)
{
    // Starts invalid, so every failing path below leaves m_dt 0 with status invalid.
    m_dt = 0;
    m_status = invalid;
    if (text == nullptr) {
        return false;
    }
    const char* start = text;
    // Only plain spaces are skipped, not tabs or other blanks.
    while (*start == ' ') {
        ++start;
    }
    // The user's forms (the platform's locale data, which needs no generated system locale).
    if (ParseUserForms(this, start)) {
        return true;
    }
    // The stored form is the same in every locale.
    if (std::isdigit(static_cast<unsigned char>(start[0])) &&
        std::isdigit(static_cast<unsigned char>(start[1])) &&
        std::isdigit(static_cast<unsigned char>(start[2])) &&
        std::isdigit(static_cast<unsigned char>(start[3])) && start[4] == '-') {
        return ParseDateTime(start);
    }
    // Tried in order: date and time, then the full form, then a date alone; strptime reads them in
    // the C library's current LC_TIME locale.
    for (const char* form : {"%x %X", "%c", "%x"}) {
        struct tm fields {};
        fields.tm_isdst = -1;
        const char* end = strptime(start, form, &fields);
        if (end == nullptr) {
            continue;
        }
        while (*end == ' ') {
            ++end;
        }
        // Only trailing spaces may remain; otherwise the next form is tried.
        if (*end != '\0') {
            continue;
        }
        // The first form whose fields make a valid date wins; fields a form does not fill stay 0,
        // so "%x" alone gives midnight.
        if (SetDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                        fields.tm_min, fields.tm_sec) == valid) {
            return true;
        }
    }
    m_dt = 0;
    m_status = invalid;
    return false;
}
