// The point-of-sale search and the rules of the transaction list, as pure functions over a copy of
// a source's point-of-sale rows: which records a search shows, which records a register shows,
// where a separator row follows a record, and which fixed column index a list column's title
// stands for.
//
// The functions work on a POSRecordTable, a copy of the record set taken under the source's lock
// (CVideoSource::CopyPosRecords), never on the source's record set itself: the playback thread
// moves that record set's cursor while it shows frames, so a list builder or search on another
// thread keeps its own rows.
#pragma once

#include "core/date_time_ms.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <string>
#include <vector>

// A copy of point-of-sale rows: the column headings, whether each column is shown, and one vector
// of values per record (a record may hold fewer values than there are columns; missing values
// read as empty).
struct POSRecordTable {
    std::vector<std::string> columns;
    std::vector<bool> visible;
    std::vector<std::vector<std::string>> rows;

    // The value of record r in column c; empty when either is out of range.
    const std::string& Value(size_t r, size_t c) const;
};

// Operators of the quantity and amount criteria (the indexes of the dialog's combo boxes).
enum POSSearchOperator : int {
    kPOSAnyValue = 0,
    kPOSGreaterThan = 1,
    kPOSGreaterOrEqual = 2,
    kPOSEqual = 3,
    kPOSLessOrEqual = 4,
    kPOSLessThan = 5,
    kPOSBetween = 6, // amount only
};

// The criteria that the search dialog hands out. A text that is empty is not tested.
struct POSSearchCriteria {
    CDateTimeMs fromTime;
    CDateTimeMs toTime;
    LONG allCriteria = 1;  // "AND - Match All Selected"
    LONG anyCriterion = 0; // "OR - Match Any Selected"
    CString item;          // lower case
    CString code;
    CString connection;
    CString cashier;
    CString reg;
    int priceOperator = kPOSAnyValue;
    CString firstAmount; // as the currency edit shows it, currency sign first ("$10.00")
    CString secondAmount;
    int quantityOperator = kPOSAnyValue;
    CString quantity;
};

// Column names with a fixed meaning.
inline constexpr const char* kPOSColumnTimestamp = "Timestamp";
inline constexpr const char* kPOSColumnItem = "Item";
inline constexpr const char* kPOSColumnQuantity = "Qty.";
inline constexpr const char* kPOSColumnAmount = "Amount";
inline constexpr const char* kPOSColumnCode = "Code";
inline constexpr const char* kPOSColumnRegister = "Reg #";
inline constexpr const char* kPOSColumnCashier = "Cashier";
inline constexpr const char* kPOSColumnReceipt = "Receipt #";
inline constexpr const char* kPOSColumnIdx = "Idx";
inline constexpr const char* kPOSColumnConnection = "Connection";

// Only the first ten columns of a record take part in the list and the search.
inline constexpr size_t kPOSListColumns = 10;

// A time cell read as a date and time, as the on-screen text reads it: the user's locale forms,
// then the stored "YYYY-MM-DD HH:MM:SS" and the usual numeric forms (COleDateTime::ParseDateTime for
// the user's default locale), spaces around it ignored. Invalid when it does not read. The search,
// the list's click and the search dialog's time frame all read cells this one way, so that a row
// the search finds is one a click moves the feed to, and the other way round.
CDateTimeMs ReadPOSTime(const std::string& text);

// Whether record r satisfies the criteria. The shown columns among the first ten are visited in
// order (headings trimmed of spaces):
//   "Timestamp"  the value, read as a date and time, lies within [from, to] (both ends included);
//   "Item"       with an item text: the value contains it, ignoring case;
//   "Connection", "Code", "Reg #", "Cashier" with a text: the value equals it exactly;
//   "Qty."       with a quantity text: the two decimal numbers compared by the quantity operator
//                (0 always matches; 6 and unknown operators never do);
//   "Amount"     with both amount texts: the value and each text read as decimal numbers after
//                the currency text in front of them ("$", "EURO"; a minus sign before or inside it
//                counts); the value compared with the first amount by the operator, or for 6 with
//                first <= value <= second.
// "All" (anyCriterion 0): the record is shown when its time lies in the range and every text test
// matched; the time range is one of the criteria, so a record outside it is never shown, whatever
// order the columns come in. "Any" (anyCriterion set): shown when one text test matched, wherever
// its time lies; without a text test, when its time lies in the range. A record that no test
// looked at is not shown. The outcome never depends on the order of the columns.
bool POSRecordMatches(const POSRecordTable& table, size_t r, const POSSearchCriteria& criteria);

// The positions (0-based) of the records that satisfy the criteria, in record order.
std::vector<int> RunPOSSearch(const POSRecordTable& table, const POSSearchCriteria& criteria);

// The positions of the records that a register filter shows: every record for all, else those
// whose "Reg #" value (among the first ten columns) reads as the register number. A record
// without a "Reg #" value is shown only for all.
std::vector<int> FilterPOSRecords(const POSRecordTable& table, BOOL all, LONG reg);

// Whether an empty separator row follows a record whose "Item" value is itemValue: when the value
// holds "Completed" at a position after the first character.
bool POSSeparatorFollows(const std::string& itemValue);

// The list rows for the given records: one row per record (its 1-based position, the list item's
// data) followed, where due, by a separator row carrying the same position. Separators are marked
// in *separators (same length as the result) when it is given.
std::vector<int> BuildPOSListRows(const POSRecordTable& table, const std::vector<int>& records,
                                  std::vector<bool>* separators = nullptr);

// The distinct register numbers of the records in order of first appearance (non-empty "Reg #"
// values).
std::vector<LONG> CollectPOSRegisters(const POSRecordTable& table);

// The fixed column index of each list column title, for storing column widths: "Qty." 0, "Item" 1,
// "Amount" 2, "Code" 3, "Reg #" 4, "Cashier" 5, "Receipt #" 6, "Timestamp" 7, "Idx" 8,
// "Connection" 9; a title not in the table takes the index of the column before it (0 for the
// first column).
std::vector<int> MapPOSHeaderColumns(const std::vector<std::string>& titles);
