// The point-of-sale search and the transaction list's rules over a copy of the rows.
#include "player/pos/pos_search.h"

#include "platform/mfc/ole_date_time.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Value returns this by reference for any missing cell, so the returned reference never dangles.
const std::string kEmptyValue;

std::string Trimmed(const std::string& text)
{
    // Spaces, tabs, carriage returns and line feeds are trimmed from both ends.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Lowered(std::string text)
{
    // The char is cast to unsigned char before tolower, because tolower is undefined for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The shown columns among the first ten, with their trimmed headings.
std::vector<std::pair<size_t, std::string>> SearchColumns(const POSRecordTable& table)
{
    std::vector<std::pair<size_t, std::string>> columns;
    const size_t count = std::min(table.columns.size(), kPOSListColumns);
    for (size_t c = 0; c < count; ++c) {
        if (c < table.visible.size() && table.visible[c]) {
            columns.emplace_back(c, Trimmed(table.columns[c]));
        }
    }
    return columns;
}

// The column (among the first ten) whose trimmed heading is name; -1 when there is none.
int FindListColumn(const POSRecordTable& table, const char* name)
{
    const size_t count = std::min(table.columns.size(), kPOSListColumns);
    for (size_t c = 0; c < count; ++c) {
        if (Trimmed(table.columns[c]) == name) {
            return static_cast<int>(c);
        }
    }
    return -1;
}

// kPOSAnyValue always matches; an operator this switch does not know never matches.
template <class T> bool Compare(int op, T value, T reference)
{
    switch (op) {
    case kPOSAnyValue:
        return true;
    case kPOSGreaterThan:
        return value > reference;
    case kPOSGreaterOrEqual:
        return value >= reference;
    case kPOSEqual:
        return value == reference;
    case kPOSLessOrEqual:
        return value <= reference;
    case kPOSLessThan:
        return value < reference;
    default:
        return false;
    }
}

// An amount as the list and the currency edit show it: the currency text in front of the number
// ("$", "EURO" ...) is skipped, and a minus sign in front of or inside that text makes the number
// negative ("-$5.00" is -5). 0 when nothing of it reads as a number.
double AmountOf(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') {
        if (text[i] == '-') {
            negative = true;
        }
        ++i;
    }
    // atof stops at the first character that is not part of a number. "$1,234.00" reads as 1,
    // because the comma ends it.
    const double value = std::atof(text.c_str() + i);
    return negative ? -value : value;
}

bool InTimeRange(const std::string& value, const POSSearchCriteria& criteria)
{
    const CDateTimeMs time = ReadPOSTime(value);
    // Both ends of the range are inclusive, and an invalid time is never in range.
    return time.GetStatus() == COleDateTime::valid && time >= criteria.fromTime && time <= criteria.toTime;
}

} // namespace

CDateTimeMs ReadPOSTime(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    COleDateTime parsed;
    // Parsing uses the user's default locale, so accepted date formats follow the machine's
    // settings.
    if (trimmed.empty() || !parsed.ParseDateTime(trimmed.c_str(), 0, LANG_USER_DEFAULT) ||
        parsed.GetStatus() != COleDateTime::valid) {
        CDateTimeMs invalid;
        invalid.SetStatus(COleDateTime::invalid);
        return invalid;
    }
    return CDateTimeMs(parsed, 0);
}

const std::string& POSRecordTable::Value(size_t r, size_t c) const
{
    // A row number past the end, or a row shorter than c, gives the empty string.
    if (r >= rows.size() || c >= rows[r].size()) {
        return kEmptyValue;
    }
    return rows[r][c];
}

bool POSRecordMatches(const POSRecordTable& table, size_t r, const POSSearchCriteria& criteria)
{
    // The time test and the text tests are counted separately and combined at the end.
    bool timeTested = false;
    bool timeInRange = false;
    int textTests = 0;
    bool anyTextMatched = false;
    bool allTextMatched = true;
    auto note = [&](bool outcome) {
        ++textTests;
        anyTextMatched = anyTextMatched || outcome;
        allTextMatched = allTextMatched && outcome;
    };

    for (const auto& [c, name] : SearchColumns(table)) {
        const std::string& value = table.Value(r, c);
        if (name == kPOSColumnTimestamp) {
            timeTested = true;
            // If several columns are named Timestamp, any one in range counts.
            timeInRange = timeInRange || InTimeRange(value, criteria);
        } else if (name == kPOSColumnItem) {
            if (!criteria.item.IsEmpty()) {
                // The item test is a case-insensitive substring match: "cola" matches "Coca-Cola
                // 0.5L".
                note(Lowered(value).find(Lowered(criteria.item.GetString())) != std::string::npos);
            }
        } else if (name == kPOSColumnConnection || name == kPOSColumnCode || name == kPOSColumnRegister ||
                   name == kPOSColumnCashier) {
            const CString& wanted = name == kPOSColumnConnection ? criteria.connection
                                    : name == kPOSColumnCode     ? criteria.code
                                    : name == kPOSColumnRegister ? criteria.reg
                                                                 : criteria.cashier;
            if (!wanted.IsEmpty()) {
                // The cell is compared untrimmed and exactly, so a wanted "5" does not match " 5".
                note(value == wanted.GetString());
            }
        } else if (name == kPOSColumnQuantity) {
            if (!criteria.quantity.IsEmpty()) {
                // Both sides are read with atol, so an empty or non-numeric cell counts as 0.
                note(Compare<long>(criteria.quantityOperator, std::atol(value.c_str()),
                                   std::atol(criteria.quantity.GetString())));
            }
        } else if (name == kPOSColumnAmount) {
            // Both amounts must be filled in, even though only Between uses the second one.
            if (!criteria.firstAmount.IsEmpty() && !criteria.secondAmount.IsEmpty()) {
                const double amount = AmountOf(value);
                const double first = AmountOf(criteria.firstAmount.GetString());
                const double second = AmountOf(criteria.secondAmount.GetString());
                // Between is inclusive: with first 2 and second 5, amounts 2 through 5 match.
                note(criteria.priceOperator == kPOSBetween
                         ? first <= amount && amount <= second
                         : Compare<double>(criteria.priceOperator, amount, first));
            }
        }
    }

    if (criteria.anyCriterion != 0) {
        // With "any" and at least one text test, a single text hit decides and time is ignored.
        // With no text tests, the row matches only if a time falls in range.
        return textTests > 0 ? anyTextMatched : timeTested && timeInRange;
    }
    // With "all", a time out of range rejects the row. Without text tests, the row then matches
    // only when a time was tested, so a table with no Timestamp column yields nothing.
    if (timeTested && !timeInRange) {
        return false;
    }
    return textTests > 0 ? allTextMatched : timeTested;
}

std::vector<int> RunPOSSearch(const POSRecordTable& table, const POSSearchCriteria& criteria)
{
    std::vector<int> shown;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        if (POSRecordMatches(table, r, criteria)) {
            // Matching row indexes are collected in ascending order.
            shown.push_back(static_cast<int>(r));
        }
    }
    return shown;
}

std::vector<int> FilterPOSRecords(const POSRecordTable& table, BOOL all, LONG reg)
{
    std::vector<int> shown;
    const int column = FindListColumn(table, kPOSColumnRegister);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        // With all set, every row is kept, whether or not a Register column exists.
        if (all) {
            shown.push_back(static_cast<int>(r));
            continue;
        }
        if (column < 0) {
            continue;
        }
        const std::string& value = table.Value(r, static_cast<size_t>(column));
        // Blank registers are skipped so they are not read as register 0. atol skips leading
        // whitespace, so " 12" matches 12.
        if (!Trimmed(value).empty() && std::atol(value.c_str()) == reg) {
            shown.push_back(static_cast<int>(r));
        }
    }
    return shown;
}

bool POSSeparatorFollows(const std::string& itemValue)
{
    const size_t at = itemValue.find("Completed");
    // "Completed" must follow some text: "Sale Completed" gets a separator after it, but
    // "Completed" alone does not.
    return at != std::string::npos && at > 0;
}

std::vector<int> BuildPOSListRows(const POSRecordTable& table, const std::vector<int>& records,
                                  std::vector<bool>* separators)
{
    std::vector<int> rows;
    if (separators != nullptr) {
        separators->clear();
    }
    const int itemColumn = FindListColumn(table, kPOSColumnItem);
    for (int r : records) {
        // Record numbers are 1-based, and a separator repeats the number of its record.
        rows.push_back(r + 1);
        if (separators != nullptr) {
            separators->push_back(false);
        }
        if (itemColumn >= 0 && r >= 0 &&
            POSSeparatorFollows(table.Value(static_cast<size_t>(r), static_cast<size_t>(itemColumn)))) {
            rows.push_back(r + 1);
            if (separators != nullptr) {
                separators->push_back(true);
            }
        }
    }
    return rows;
}

std::vector<LONG> CollectPOSRegisters(const POSRecordTable& table)
{
    std::vector<LONG> registers;
    const int column = FindListColumn(table, kPOSColumnRegister);
    if (column < 0) {
        return registers;
    }
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const std::string& value = table.Value(r, static_cast<size_t>(column));
        if (value.empty()) {
            continue;
        }
        const LONG number = std::atol(value.c_str());
        // A linear search over the registers found so far keeps them unique, in order of first
        // appearance.
        if (std::find(registers.begin(), registers.end(), number) == registers.end()) {
            registers.push_back(number);
        }
    }
    return registers;
}

std::vector<int> MapPOSHeaderColumns(const std::vector<std::string>& titles)
{
    static constexpr const char* kFixed[] = {
        kPOSColumnQuantity, kPOSColumnItem,    kPOSColumnAmount,    kPOSColumnCode, kPOSColumnRegister,
        kPOSColumnCashier,  kPOSColumnReceipt, kPOSColumnTimestamp, kPOSColumnIdx,  kPOSColumnConnection,
    };
    std::vector<int> indexes;
    int previous = 0;
    for (const std::string& title : titles) {
        // Titles are read as the list header holds them, up to 64 characters.
        const std::string shown = title.substr(0, 64);
        // A title with no fixed name takes the previous title's index, and the first one defaults
        // to 0. For example, ["Item", "Foo"] maps to [1, 1].
        int index = previous;
        for (int i = 0; i < static_cast<int>(std::size(kFixed)); ++i) {
            if (shown == kFixed[i]) {
                index = i;
                break;
            }
        }
        indexes.push_back(index);
        previous = index;
    }
    return indexes;
}
