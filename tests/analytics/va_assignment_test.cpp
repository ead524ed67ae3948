// The assignment solver of the trackers against an exhaustive search of small tables: as many pairs
// as can be made, then the least total cost, then the least total tie-break; only allowed pairs,
// each row and column at most once.
#include "analytics/track/va_assignment.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace va_assignment_test {

using Value = std::tuple<int, long long, long long>; // unpaired rows, total cost, total tie-break
using Allowed = std::map<std::pair<int, int>, std::pair<long long, long long>>;

// The value of a pairing; false when it pairs a column twice or makes a pair not allowed.
bool ValueOf(const std::vector<int>& pairing, const Allowed& allowed, int columns, Value& value)
{
    std::vector<bool> used(static_cast<size_t>(columns), false);
    value = Value{0, 0, 0};
    for (size_t row = 0; row < pairing.size(); ++row) {
        const int column = pairing[row];
        if (column < 0) {
            ++std::get<0>(value);
            continue;
        }
        const auto found = allowed.find({static_cast<int>(row), column});
        if (column >= columns || used[static_cast<size_t>(column)] || found == allowed.end()) {
            return false;
        }
        used[static_cast<size_t>(column)] = true;
        std::get<1>(value) += found->second.first;
        std::get<2>(value) += found->second.second;
    }
    return true;
}

// The best value over every pairing of the rows from `row` on.
void Search(std::vector<int>& pairing, size_t row, const Allowed& allowed, int columns, Value& best)
{
    if (row == pairing.size()) {
        Value value;
        if (ValueOf(pairing, allowed, columns, value) && value < best) {
            best = value;
        }
        return;
    }
    for (int column = -1; column < columns; ++column) {
        pairing[row] = column;
        Search(pairing, row + 1, allowed, columns, best);
    }
    pairing[row] = -1;
}

TEST(VAAssignment, MatchesAnExhaustiveSearchOfSmallTables)
{
    std::mt19937 random(71);
    for (int table = 0; table < 400; ++table) {
        const int rows = static_cast<int>(random() % 6);
        const int columns = static_cast<int>(random() % 6);
        Allowed allowed;
        std::vector<VAAllowedPair> pairs;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                if (random() % 5 < 3) {
                    // Few distinct costs, so that equal totals are common.
                    const VAAllowedPair pair{row, column, static_cast<long long>(random() % 8),
                                             static_cast<long long>(random() % 4)};
                    allowed[{row, column}] = {pair.cost, pair.tieBreak};
                    pairs.push_back(pair);
                }
            }
        }
        std::vector<int> pairing(static_cast<size_t>(rows), -1);
        Value best{rows + 1, 0, 0};
        Search(pairing, 0, allowed, columns, best);

        const std::vector<int> solved = SolveAssignment(rows, columns, pairs);
        ASSERT_EQ(solved.size(), static_cast<size_t>(rows));
        Value value;
        ASSERT_TRUE(ValueOf(solved, allowed, columns, value)) << "table " << table;
        EXPECT_EQ(value, best) << "table " << table << ": " << rows << " x " << columns;
    }
}

TEST(VAAssignment, IgnoresPairsOutsideTheTableAndKeepsTheCheaperOfTwo)
{
    // Row 0 to column 1 is listed twice: at the second, cheaper cost the crossed pairing (1 + 1)
    // beats the straight one (4 + 5); at the first it would not (9 + 1).
    const std::vector<VAAllowedPair> pairs = {
        {0, 1, 9, 0}, {0, 0, 4, 0}, {1, 0, 1, 0}, {1, 1, 5, 0},
        {0, 1, 1, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {-1, 0, 0, 0},
    };
    EXPECT_EQ(SolveAssignment(2, 2, pairs), (std::vector<int>{1, 0}));
    EXPECT_EQ(SolveAssignment(0, 2, pairs), std::vector<int>{});
    EXPECT_EQ(SolveAssignment(2, 0, pairs), (std::vector<int>{-1, -1}));
}

} // namespace va_assignment_test
