/*
 * Builds a locale's date and time forms through QLocale and uses them both to write fields as text
 * and to read such text back. The forms hold a short date picture widened to a four-digit year, a
 * long time picture with the time zone removed, the AM/PM texts, and the month and day names. They
 * are cached under a mutex and keyed by a locale name taken from the environment or from a pinned
 * name. A picture is split into literal and field tokens, and formatting and reading walk the same
 * token list.
 */
#include "platform/mfc/user_locale.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::mfc {

namespace {

// The kind of a picture token. A Literal carries its text; every other kind stands for one date or
// time field.
enum class Field {
    Literal,
    Day,
    DayName,
    Month,
    MonthName,
    Year,
    Hour12,
    Hour24,
    Minute,
    Second,
    Designator
};

// count is the length of the letter run. For a year it is reduced to 2 or 4, so "yyy" counts as 4.
struct Token {
    Field field = Field::Literal;
    int count = 0;      // letters in the picture
    bool lower = false; // designator in lower case
    std::string text;   // literal text
};

// The check against '\0' is needed because strchr also finds the string's own terminator.
bool IsPictureLetter(char c)
{
    return std::strchr("dMyhHmsAat", c) != nullptr && c != '\0';
}

// Joins adjacent literal pieces into one token, so a picture like "d. M." gives one Literal
// between its fields. Empty pieces are dropped.
void AppendLiteral(std::vector<Token>& tokens, const std::string& text)
{
    if (text.empty()) {
        return;
    }
    if (!tokens.empty() && tokens.back().field == Field::Literal) {
        tokens.back().text += text;
        return;
    }
    Token token;
    token.text = text;
    tokens.push_back(std::move(token));
}

// Text in single quotes is literal, and a doubled quote is a literal quote both inside and outside
// quotes. A missing closing quote makes the rest of the picture literal. Each run of one letter
// becomes one token: "dd.MM.yyyy" gives Day(2), ".", Month(2), ".", Year(4).
std::vector<Token> Tokenize(const std::string& picture)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < picture.size()) {
        const char c = picture[i];
        if (c == '\'') {
            if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                AppendLiteral(tokens, "'");
                i += 2;
                continue;
            }
            std::string quoted;
            ++i;
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        quoted += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                quoted += picture[i++];
            }
            AppendLiteral(tokens, quoted);
            continue;
        }
        if (!IsPictureLetter(c)) {
            AppendLiteral(tokens, std::string(1, c));
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) {
            ++run;
        }
        Token token;
        token.count = static_cast<int>(run);
        switch (c) {
        case 'd':
            token.field = run >= 3 ? Field::DayName : Field::Day;
            break;
        case 'M':
            token.field = run >= 3 ? Field::MonthName : Field::Month;
            break;
        case 'y':
            token.field = Field::Year;
            token.count = run <= 2 ? 2 : 4;
            break;
        case 'h':
            token.field = Field::Hour12;
            break;
        case 'H':
            token.field = Field::Hour24;
            break;
        case 'm':
            token.field = Field::Minute;
            break;
        case 's':
            token.field = Field::Second;
            break;
        case 't':
            // The time zone: times here carry none.
            i += run;
            continue;
        // The run counted above is replaced here. The designator takes its letter plus a directly
        // following P or p, so "AP" is one token and "AA" gives two.
        default: // 'A' or 'a', alone or followed by 'P'/'p'
            token.field = Field::Designator;
            token.lower = c == 'a';
            run = (i + 1 < picture.size() && (picture[i + 1] == 'P' || picture[i + 1] == 'p')) ? 2 : 1;
            break;
        }
        tokens.push_back(token);
        i += run;
    }
    return tokens;
}

// Pads the absolute value with zeros up to width and never cuts it: Number(7, 2) is "07",
// Number(2024, 2) is "2024". The sign is dropped.
std::string Number(int value, int width)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    while (static_cast<int>(digits.size()) < width) {
        digits.insert(digits.begin(), '0');
    }
    return digits;
}

std::string AsciiLower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Compares byte by byte after std::tolower, so only bytes that tolower folds match across case.
bool StartsWithFolded(const std::string& text, size_t pos, const std::string& word)
{
    if (word.empty() || text.size() - pos < word.size()) {
        return false;
    }
    return AsciiLower(text.substr(pos, word.size())) == AsciiLower(word);
}

// The longest of the words that text holds at pos; -1 for none.
int MatchWord(const std::string& text, size_t pos, const std::vector<std::string>& words, size_t* length)
{
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // The strict comparison keeps the earliest word among equal lengths, so a full name wins
        // over an abbreviation spelt the same.
        if (words[i].size() > bestLength && StartsWithFolded(text, pos, words[i])) {
            best = static_cast<int>(i);
            bestLength = words[i].size();
        }
    }
    *length = bestLength;
    return best;
}

// Reads at most maxDigits digits, so "20241205" read as a year gives 2024 and leaves the rest.
// With no digit, it fails and leaves pos unchanged. Four digits cannot overflow an int.
bool ReadDigits(const std::string& text, size_t* pos, int maxDigits, int* value, int* digits)
{
    size_t p = *pos;
    int v = 0;
    int n = 0;
    while (p < text.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(text[p]))) {
        v = v * 10 + (text[p] - '0');
        ++p;
        ++n;
    }
    if (n == 0) {
        return false;
    }
    *pos = p;
    *value = v;
    *digits = n;
    return true;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

void SkipSpaces(const std::string& text, size_t* pos)
{
    while (*pos < text.size() && IsSpace(text[*pos])) {
        ++*pos;
    }
}

// Spaces a locale writes that are not the plain one (no-break, narrow no-break) count as plain.
std::string PlainSpaces(std::string text)
{
    for (const char* wide : {"\xE2\x80\xAF", "\xC2\xA0"}) {
        size_t at;
        while ((at = text.find(wide)) != std::string::npos) {
            text.replace(at, std::strlen(wide), " ");
        }
    }
    return text;
}

// Collapses runs of spaces and trims them.
std::string TidySpaces(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (IsSpace(c) && (out.empty() || IsSpace(out.back()))) {
            continue;
        }
        out += IsSpace(c) ? ' ' : c;
    }
    while (!out.empty() && IsSpace(out.back())) {
        out.pop_back();
    }
    return out;
}

// The short date picture with a four-digit year: a year of two letters becomes "yyyy".
std::string WithFullYear(const std::string& picture)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        if (c == '\'') {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        // The quote flag keeps quoted y's as they are. Outside quotes "M/d/yy" becomes "M/d/yyyy",
        // and runs of three or more stay as written.
        if (!quoted && c == 'y') {
            size_t run = 1;
            while (i + run < picture.size() && picture[i + run] == 'y') {
                ++run;
            }
            out += run <= 2 ? std::string("yyyy") : picture.substr(i, run);
            i += run;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// The long time picture without its time zone: the zone letters go, with brackets left empty.
std::string WithoutTimeZone(const std::string& picture)
{
    std::string out;
    bool quoted = false;
    for (char c : picture) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c == 't') {
            continue;
        }
        out += c;
    }
    // Removing the zone letters can leave brackets that held only the zone, such as "(t)" becoming
    // "()". Those are deleted, then TidySpaces closes the gap, so "HH:mm:ss (t)" becomes
    // "HH:mm:ss".
    for (const char* empty : {"()", "[]"}) {
        size_t at;
        while ((at = out.find(empty)) != std::string::npos) {
            out.erase(at, 2);
        }
    }
    return TidySpaces(out);
}

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Cuts the name at its first '.' or '@': "de_DE.UTF-8@euro" becomes "de_DE".
std::string StrippedName(const std::string& name)
{
    return name.substr(0, name.find_first_of(".@"));
}

// All fields are guarded by lock. A pinned name overrides the environment. built tells a null
// result that was already built (no user locale) apart from one never built, and name is the name
// that forms was built for.
struct FormsCache {
    std::mutex lock;
    bool pinned = false;
    std::string pinnedName;
    bool built = false;
    std::string name;
    std::shared_ptr<const UserDateTimeForms> forms;
};

FormsCache& Cache()
{
    static FormsCache cache;
    return cache;
}

} // namespace

// The first non-empty variable wins, in the order LC_ALL, LC_TIME, LANG. If that value strips to
// nothing, as ".UTF-8" does, the result is "C" and later variables are not consulted.
std::string TimeLocaleName(const char* lcAll, const char* lcTime, const char* lang)
{
    for (const char* value : {lcAll, lcTime, lang}) {
        if (value != nullptr && *value != '\0') {
            const std::string name = StrippedName(value);
            return name.empty() ? std::string("C") : name;
        }
    }
    return "C";
}

// Null means there is no user locale: an empty, C or POSIX name, or a name that QLocale resolves
// to its C locale.
std::shared_ptr<const UserDateTimeForms> MakeUserDateTimeForms(const std::string& name)
{
    const std::string stripped = StrippedName(name);
    if (stripped.empty() || stripped == "C" || stripped == "POSIX") {
        return nullptr;
    }
    const QLocale locale(QString::fromStdString(stripped));
    if (locale.language() == QLocale::C) {
        return nullptr;
    }
    auto forms = std::make_shared<UserDateTimeForms>();
    forms->localeName = Utf8(locale.name());
    // The year is widened before spaces are normalised, and the tidying trims the picture so that
    // formatting and reading see the same literals.
    forms->datePicture = TidySpaces(PlainSpaces(WithFullYear(Utf8(locale.dateFormat(QLocale::ShortFormat)))));
    forms->timePicture = WithoutTimeZone(PlainSpaces(Utf8(locale.timeFormat(QLocale::LongFormat))));
    forms->amText = PlainSpaces(Utf8(locale.amText()));
    forms->pmText = PlainSpaces(Utf8(locale.pmText()));
    for (int m = 0; m < 12; ++m) {
        forms->monthNames[static_cast<size_t>(m)] = Utf8(locale.monthName(m + 1, QLocale::LongFormat));
        forms->monthAbbreviations[static_cast<size_t>(m)] =
            Utf8(locale.monthName(m + 1, QLocale::ShortFormat));
    }
    // Index 0 to 6 runs from Sunday to Saturday, the order that FormatDateTimePicture indexes by
    // dayOfWeek.
    for (int d = 0; d < 7; ++d) {
        // Qt counts the days from Monday (1) to Sunday (7).
        const int qtDay = d == 0 ? 7 : d;
        forms->dayNames[static_cast<size_t>(d)] = Utf8(locale.dayName(qtDay, QLocale::LongFormat));
        forms->dayAbbreviations[static_cast<size_t>(d)] = Utf8(locale.dayName(qtDay, QLocale::ShortFormat));
    }
    return forms;
}

// Rereads the environment on every call but rebuilds the forms only when the resolved name differs
// from the cached one. The shared_ptr keeps forms a caller already holds alive after a rebuild
// replaces them.
std::shared_ptr<const UserDateTimeForms> GetUserDateTimeForms()
{
    FormsCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    const std::string name =
        cache.pinned ? StrippedName(cache.pinnedName)
                     : TimeLocaleName(std::getenv("LC_ALL"), std::getenv("LC_TIME"), std::getenv("LANG"));
    if (!cache.built || name != cache.name) {
        cache.forms = MakeUserDateTimeForms(name);
        cache.name = name;
        cache.built = true;
    }
    return cache.forms;
}

// A null name unpins, and the next GetUserDateTimeForms call goes back to the environment. Any
// change of name is picked up there by the name comparison.
void SetUserLocaleName(const char* name)
{
    FormsCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.pinned = name != nullptr;
    cache.pinnedName = name != nullptr ? name : "";
}

// With picture "dd.MM.yyyy" and fields 2024-12-05 the result is "05.12.2024". Three name letters
// give the abbreviation, four or more the full name, and the clamps keep out-of-range fields
// inside the name tables.
std::string FormatDateTimePicture(const std::string& picture, const DateTimeFields& fields,
                                  const UserDateTimeForms& forms)
{
    std::string out;
    for (const Token& token : Tokenize(picture)) {
        switch (token.field) {
        case Field::Literal:
            out += token.text;
            break;
        case Field::Day:
            out += Number(fields.day, token.count);
            break;
        case Field::DayName: {
            const size_t d = static_cast<size_t>(std::clamp(fields.dayOfWeek, 0, 6));
            out += token.count == 3 ? forms.dayAbbreviations[d] : forms.dayNames[d];
            break;
        }
        case Field::Month:
            out += Number(fields.month, token.count);
            break;
        case Field::MonthName: {
            const size_t m = static_cast<size_t>(std::clamp(fields.month, 1, 12) - 1);
            out += token.count == 3 ? forms.monthAbbreviations[m] : forms.monthNames[m];
            break;
        }
        case Field::Year:
            // A two-letter year keeps the last two digits padded: 2024 gives "24", 2005 gives
            // "05".
            out += token.count == 2 ? Number(fields.year % 100, 2) : Number(fields.year, 4);
            break;
        case Field::Hour12:
            // Hour 0 shows as 12, 13 as 1, and 12 as 12.
            out += Number(fields.hour % 12 == 0 ? 12 : fields.hour % 12, token.count);
            break;
        case Field::Hour24:
            out += Number(fields.hour, token.count);
            break;
        case Field::Minute:
            out += Number(fields.minute, token.count);
            break;
        case Field::Second:
            out += Number(fields.second, token.count);
            break;
        case Field::Designator: {
            // Hours 0 to 11 take the AM text. A lower-case 'a' picture folds the text with
            // AsciiLower.
            std::string text = fields.hour < 12 ? forms.amText : forms.pmText;
            out += token.lower ? AsciiLower(text) : text;
            break;
        }
        }
    }
    return out;
}

// Starts from the caller's fields, so fields the picture lacks keep their values. Fields and pos
// are written only on full success, so a failed attempt leaves both untouched.
bool ReadDateTimePicture(const std::string& picture, const std::string& text, size_t* pos,
                         DateTimeFields* fields, const UserDateTimeForms& forms)
{
    size_t p = *pos;
    SkipSpaces(text, &p);
    DateTimeFields read = *fields;
    int hour12 = -1;
    int designator = -1; // 0 AM, 1 PM
    for (const Token& token : Tokenize(picture)) {
        int value = 0;
        int digits = 0;
        switch (token.field) {
        case Field::Literal:
            // A space in the picture matches any number of spaces or tabs in the text, including
            // none. Every other character must match one byte, ignoring case.
            for (char c : token.text) {
                if (IsSpace(c)) {
                    SkipSpaces(text, &p);
                    continue;
                }
                if (p >= text.size() || std::tolower(static_cast<unsigned char>(text[p])) !=
                                            std::tolower(static_cast<unsigned char>(c))) {
                    return false;
                }
                ++p;
            }
            break;
        case Field::Day:
        case Field::Month:
        case Field::Hour24:
        case Field::Minute:
        case Field::Second:
            // One or two digits are accepted, so "5" and "05" both read as 5. The range is not
            // checked here.
            if (!ReadDigits(text, &p, 2, &value, &digits)) {
                return false;
            }
            if (token.field == Field::Day) {
                read.day = value;
            } else if (token.field == Field::Month) {
                read.month = value;
            } else if (token.field == Field::Hour24) {
                read.hour = value;
            } else if (token.field == Field::Minute) {
                read.minute = value;
            } else {
                read.second = value;
            }
            break;
        case Field::Hour12:
            if (!ReadDigits(text, &p, 2, &hour12, &digits) || hour12 < 1 || hour12 > 12) {
                return false;
            }
            break;
        case Field::Year:
            // Three digits fail. Two-digit years 00 to 29 map to the 2000s and 30 to 99 to the
            // 1900s: "24" gives 2024, "45" gives 1945.
            if (!ReadDigits(text, &p, 4, &value, &digits) || (digits != 2 && digits != 4)) {
                return false;
            }
            read.year = digits == 2 ? (value < 30 ? 2000 + value : 1900 + value) : value;
            break;
        // Full names take indexes 0 to 11 and abbreviations 12 to 23, so found % 12 + 1 is the
        // month: the March abbreviation at 14 gives 3. A matched day name is consumed but not
        // stored.
        case Field::DayName:
        case Field::MonthName: {
            std::vector<std::string> words;
            if (token.field == Field::DayName) {
                words.assign(forms.dayNames.begin(), forms.dayNames.end());
                words.insert(words.end(), forms.dayAbbreviations.begin(), forms.dayAbbreviations.end());
            } else {
                words.assign(forms.monthNames.begin(), forms.monthNames.end());
                words.insert(words.end(), forms.monthAbbreviations.begin(), forms.monthAbbreviations.end());
            }
            size_t length = 0;
            const int found = MatchWord(text, p, words, &length);
            if (found < 0) {
                return false;
            }
            if (token.field == Field::MonthName) {
                read.month = found % 12 + 1;
            }
            p += length;
            break;
        }
        case Field::Designator: {
            size_t length = 0;
            // Even indexes mean AM and odd mean PM, so the English "AM" and "PM" are accepted in
            // every locale alongside the locale's own texts.
            const int found = MatchWord(text, p, {forms.amText, forms.pmText, "AM", "PM"}, &length);
            if (found < 0) {
                return false;
            }
            designator = found % 2;
            p += length;
            break;
        }
        }
    }
    // Applied after all tokens because the designator may come after the hour. 12 AM gives 0, 12
    // PM gives 12 and 3 PM gives 15. Without a designator the 1 to 12 value stands as read.
    if (hour12 >= 0) {
        read.hour = designator == 1 ? hour12 % 12 + 12 : (designator == 0 ? hour12 % 12 : hour12);
    }
    *fields = read;
    *pos = p;
    return true;
}

// Tries date with time, then date alone, then time alone, and the first try that consumes the
// whole text wins. Each try starts from default fields at position 0, and only trailing spaces may
// remain.
bool ReadUserDateTime(const std::string& text, const UserDateTimeForms& forms, DateTimeFields* fields,
                      bool* hasDate, bool* hasTime)
{
    auto atEnd = [&](size_t p) {
        SkipSpaces(text, &p);
        return p == text.size();
    };
    // Date and time, the date alone, the time alone.
    const bool tries[3][2] = {{true, true}, {true, false}, {false, true}};
    for (const auto& parts : tries) {
        DateTimeFields read;
        size_t p = 0;
        if (parts[0] && !ReadDateTimePicture(forms.datePicture, text, &p, &read, forms)) {
            continue;
        }
        if (parts[1] && !ReadDateTimePicture(forms.timePicture, text, &p, &read, forms)) {
            continue;
        }
        if (!atEnd(p)) {
            continue;
        }
        *fields = read;
        *hasDate = parts[0];
        *hasTime = parts[1];
        return true;
    }
    return false;
}

} // namespace platform::mfc
