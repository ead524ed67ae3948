// The point-of-sale search over records x criteria, the register filter, the separator rows and
// the mapping of list header titles to fixed column indexes.
#include "player/pos/pos_search.h"

#include "platform/mfc/user_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Six transactions over one morning; column order puts Timestamp after Item so that "match all"
// must drop a record outside the time range even after an earlier test matched.
POSRecordTable SearchTable()
{
    // The item title has spaces around it and is still found, since the coffee rows match in the
    // item case. Row 0 holds a refund with a leading minus, row 4 uses four letters as its
    // currency, and row 3's code "a1" and row 2's cashier "Ann" differ only in case from other
    // rows.
    POSRecordTable table;
    table.columns = {"Qty.", " Item ", "Amount", "Code", "Reg #", "Cashier", "Timestamp", "Connection"};
    table.visible = {true, true, true, true, true, true, true, true};
    table.rows = {
        {"1", "Coffee", "-$2.50", "A1", "1", "ann", "2024-03-05 09:00:00", "tcp1"},         // 0
        {"3", "Large COFFEE", "$10.00", "B2", "2", "bob", "2024-03-05 10:00:00", "tcp2"},   // 1
        {"5", "Sandwich", "$15.25", "C3", "1", "Ann", "2024-03-05 10:30:00", "tcp1"},       // 2
        {"2", "Tea", "$20.00", "a1", "3", "bob", "2024-03-05 11:00:00", "tcp3"},            // 3
        {"4", "Coffee beans", "EURO25.00", "A1", "2", "cy", "2024-03-05 12:00:00", "tcp2"}, // 4
        {"3", "Sale Completed", "$20.01", "D4", "1", "ann", "2024-03-05 13:00:00", "tcp1"}, // 5
    };
    return table;
}

// The same table with the Timestamp column moved to the front.
POSRecordTable TimestampFirst(const POSRecordTable& table)
{
    POSRecordTable moved = table;
    // The index of "Timestamp" in SearchTable's column order.
    const size_t at = 6;
    // Generic, so that one lambda moves both the title list and each row's cells.
    auto toFront = [at](auto& row) {
        auto value = row[at];
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(at));
        row.insert(row.begin(), value);
    };
    toFront(moved.columns);
    // Every column is shown: the visible flags stay as they are.
    for (auto& row : moved.rows) {
        toFront(row);
    }
    return moved;
}

// An empty text turns its criterion off, and operator 0 turns off quantity and amount. The default
// range covers the whole day. The expected indexes are the table's rows, in table order.
struct SearchCase {
    const char* name;
    bool all;
    const char* item = "";
    const char* code = "";
    const char* cashier = "";
    const char* reg = "";
    int quantityOperator = 0;
    const char* quantity = "";
    int priceOperator = 0;
    const char* firstAmount = "";
    const char* secondAmount = "";
    const char* from = "2024-03-05 00:00:00";
    const char* to = "2024-03-05 23:59:59";
    std::vector<int> expected;
};

TEST(POSSearchTest, RecordsAgainstCriteria)
{
    const POSRecordTable table = SearchTable();
    // For example, "quantity greater than 3" over the quantities 1, 3, 5, 2, 4, 3 keeps rows 2 and
    // 4, and "between $10.00 and $20.00" keeps 10.00, 15.25 and 20.00 but not 20.01. A price
    // criterion with an empty second amount is ignored, so every row passes.
    const SearchCase cases[] = {
        {.name = "no criterion: the time range alone", .all = true, .expected = {0, 1, 2, 3, 4, 5}},
        {.name = "no criterion, narrow range, ends included",
         .all = true,
         .from = "2024-03-05 10:00:00",
         .to = "2024-03-05 11:00:00",
         .expected = {1, 2, 3}},
        {.name = "quantity greater than",
         .all = true,
         .quantityOperator = 1,
         .quantity = "3",
         .expected = {2, 4}},
        {.name = "quantity greater or equal",
         .all = true,
         .quantityOperator = 2,
         .quantity = "3",
         .expected = {1, 2, 4, 5}},
        {.name = "quantity equal", .all = true, .quantityOperator = 3, .quantity = "3", .expected = {1, 5}},
        {.name = "quantity less or equal",
         .all = true,
         .quantityOperator = 4,
         .quantity = "2",
         .expected = {0, 3}},
        {.name = "quantity less than", .all = true, .quantityOperator = 5, .quantity = "2", .expected = {0}},
        {.name = "quantity any",
         .all = true,
         .quantityOperator = 0,
         .quantity = "99",
         .expected = {0, 1, 2, 3, 4, 5}},
        {.name = "quantity between is no quantity operator",
         .all = true,
         .quantityOperator = 6,
         .quantity = "3",
         .expected = {}},
        {.name = "amounts between, currency signs stripped, ends included",
         .all = true,
         .priceOperator = 6,
         .firstAmount = "$10.00",
         .secondAmount = "$20.00",
         .expected = {1, 2, 3}},
        {.name = "amount greater than the first amount",
         .all = true,
         .priceOperator = 1,
         .firstAmount = "$20.00",
         .secondAmount = "$0.00",
         .expected = {4, 5}},
        {.name = "amount equal, a currency text of four letters",
         .all = true,
         .priceOperator = 3,
         .firstAmount = "$25",
         .secondAmount = "$0",
         .expected = {4}},
        {.name = "a refund: a minus sign in front of the currency sign",
         .all = true,
         .priceOperator = 5,
         .firstAmount = "$0.00",
         .secondAmount = "$0.00",
         .expected = {0}},
        {.name = "amount needs both texts",
         .all = true,
         .priceOperator = 1,
         .firstAmount = "$20.00",
         .expected = {0, 1, 2, 3, 4, 5}},
        {.name = "item substring ignoring case", .all = true, .item = "coffee", .expected = {0, 1, 4}},
        {.name = "code exact and case-sensitive", .all = true, .code = "A1", .expected = {0, 4}},
        {.name = "cashier exact", .all = true, .cashier = "ann", .expected = {0, 5}},
        {.name = "register exact", .all = true, .reg = "2", .expected = {1, 4}},
        {.name = "all: item and cashier", .all = true, .item = "coffee", .cashier = "bob", .expected = {1}},
        {.name = "any: item or cashier", .all = false, .item = "tea", .cashier = "cy", .expected = {3, 4}},
        {.name = "all: a match outside the time range is not shown",
         .all = true,
         .item = "coffee",
         .from = "2024-03-05 09:30:00",
         .to = "2024-03-05 11:30:00",
         .expected = {1}},
        {.name = "any: a match outside the time range is shown",
         .all = false,
         .item = "coffee",
         .from = "2024-03-05 09:30:00",
         .to = "2024-03-05 11:30:00",
         .expected = {0, 1, 4}},
        {.name = "any: no text criterion shows the time range",
         .all = false,
         .from = "2024-03-05 10:30:00",
         .to = "2024-03-05 12:00:00",
         .expected = {2, 3, 4}},
    };
    for (const SearchCase& c : cases) {
        POSSearchCriteria criteria;
        criteria.allCriteria = c.all ? 1 : 0;
        // Both flags are set, always to opposite values, the same way the dialog hands them out.
        criteria.anyCriterion = c.all ? 0 : 1;
        criteria.item = c.item;
        criteria.code = c.code;
        criteria.cashier = c.cashier;
        criteria.reg = c.reg;
        criteria.quantityOperator = c.quantityOperator;
        criteria.quantity = c.quantity;
        criteria.priceOperator = c.priceOperator;
        criteria.firstAmount = c.firstAmount;
        criteria.secondAmount = c.secondAmount;
        criteria.fromTime = CDateTimeMs(c.from);
        criteria.toTime = CDateTimeMs(c.to);
        // Only From is checked for a successful parse; every To text in the cases uses the same
        // form.
        ASSERT_EQ(criteria.fromTime.GetStatus(), COleDateTime::valid) << c.name;
        EXPECT_EQ(RunPOSSearch(table, criteria), c.expected) << c.name;
        // The outcome does not depend on where the Timestamp column stands.
        EXPECT_EQ(RunPOSSearch(TimestampFirst(table), criteria), c.expected) << c.name << ", Timestamp first";
    }
}

TEST(POSSearchTest, HiddenAndLaterColumnsAreNotSearched)
{
    // Only rows 0 and 5 have the cashier "ann", so a result of all six rows shows that the cashier
    // criterion was not applied.
    POSRecordTable table = SearchTable();
    POSSearchCriteria criteria;
    criteria.fromTime = CDateTimeMs("2024-03-05 00:00:00");
    criteria.toTime = CDateTimeMs("2024-03-05 23:59:59");
    criteria.cashier = "ann";
    // A hidden cashier column is not tested: the time range decides.
    table.visible[5] = false;
    EXPECT_EQ(RunPOSSearch(table, criteria).size(), table.rows.size());
    // A "Cashier" column beyond the first ten is not tested either.
    table = SearchTable();
    // Renamed so that the only "Cashier" column is the one appended at index 11. All its cells
    // hold "nobody", which no row would match if that column were searched.
    table.columns[5] = "Other";
    for (int i = 0; i < 3; ++i) {
        table.columns.push_back("Extra");
        table.visible.push_back(true);
    }
    table.columns.push_back("Cashier");
    table.visible.push_back(true);
    for (auto& row : table.rows) {
        row.resize(table.columns.size());
        row.back() = "nobody";
    }
    EXPECT_EQ(RunPOSSearch(table, criteria).size(), table.rows.size());
}

// The same two readings give opposite dates depending on the locale, the stored form is read in
// every locale, and a time that cannot be read leaves its row out.
TEST(POSSearchTest, TimesReadAsTheUsersLocaleWritesThem)
{
    // Times stored in the user's own forms: day first in en_GB, month first in en_US; the stored
    // "YYYY-MM-DD" form reads in any locale.
    POSRecordTable table;
    table.columns = {"Timestamp", "Item"};
    table.visible = {true, true};
    table.rows = {
        {"05/03/2024 09:00:00", "day first"}, // 0: March 5 in en_GB, May 3 month first
        {"3/5/2024 09:30:00", "month first"}, // 1: May 3 in en_GB; March 5 month first
        {"05.03.2024 10:00:00", "dotted"},    // 2: March 5 everywhere
        {"2024-03-05 10:30:00", "stored"},    // 3
        {"Tuesday morning", "no time"},       // 4
    };
    POSSearchCriteria criteria;
    criteria.fromTime = CDateTimeMs(2024, 3, 5, 0, 0, 0, 0);
    criteria.toTime = CDateTimeMs(2024, 3, 5, 23, 59, 59, 0);
    const struct {
        const char* locale;
        std::vector<int> expected;
    } cases[] = {
        {"en_GB.UTF-8", {0, 2, 3}},
        {"en_US.UTF-8", {1, 2, 3}},
        {"de_DE.UTF-8", {1, 2, 3}}, // day-first slashes are no German form: read month first
        {"C", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        // The locale stays set after the loop, so the cases run in this order.
        platform::mfc::SetUserLocaleName(c.locale);
        EXPECT_EQ(RunPOSSearch(table, criteria), c.expected) << c.locale;
    }
}

TEST(POSSearchTest, RegisterFilterAndRegisters)
{
    const POSRecordTable table = SearchTable();
    // TRUE with -1 keeps every row. FALSE keeps the rows whose "Reg #" cell equals the register:
    // rows 0, 2 and 5 for register 1, and none for register 7.
    EXPECT_EQ(FilterPOSRecords(table, TRUE, -1), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(FilterPOSRecords(table, FALSE, 1), (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(FilterPOSRecords(table, FALSE, 7), (std::vector<int>{}));
    // Each register once: the cells 1, 2, 1, 3, 2, 1 give 1, 2, 3.
    EXPECT_EQ(CollectPOSRegisters(table), (std::vector<LONG>{1, 2, 3}));

    POSRecordTable noRegister = table;
    // With "Reg #" renamed, no register column is found: a register filter keeps nothing, showing
    // all still keeps every row, and no registers are collected.
    noRegister.columns[4] = "Lane";
    EXPECT_EQ(FilterPOSRecords(noRegister, FALSE, 1), (std::vector<int>{}));
    EXPECT_EQ(FilterPOSRecords(noRegister, TRUE, -1).size(), table.rows.size());
    EXPECT_TRUE(CollectPOSRegisters(noRegister).empty());
}

TEST(POSSearchTest, SeparatorRowRule)
{
    const struct {
        const char* item;
        bool separator;
    } cases[] = {
        {"Sale Completed", true},  {"XCompleted", true},       {"Completed", false},
        {"Completed sale", false}, {"completed lower", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(POSSeparatorFollows(c.item), c.separator) << c.item;
    }

    const POSRecordTable table = SearchTable();
    std::vector<bool> separators;
    // The list entries are the record indexes plus one (4 gives 5, and 5 gives 6). Record 5's
    // item, "Sale Completed", adds a separator entry that repeats 6 with its flag set.
    EXPECT_EQ(BuildPOSListRows(table, {4, 5}, &separators), (std::vector<int>{5, 6, 6}));
    EXPECT_EQ(separators, (std::vector<bool>{false, false, true}));
}

// The ten known titles map to fixed indexes 0 to 9, whatever their position. An unknown title
// takes the index of the title before it, for example "Other" and "More" after "Item" take 1, and
// an unknown first title takes 0.
TEST(POSSearchTest, HeaderTitlesMapToFixedIndexes)
{
    const struct {
        std::vector<std::string> titles;
        std::vector<int> indexes;
    } cases[] = {
        {{"Qty.", "Item", "Amount", "Code", "Reg #", "Cashier", "Receipt #", "Timestamp", "Idx",
          "Connection"},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{"Timestamp", "Unknown", "Item", "Other", "More"}, {7, 7, 1, 1, 1}},
        {{"Unknown", "Amount"}, {0, 2}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapPOSHeaderColumns(c.titles), c.indexes);
    }
}

} // namespace
