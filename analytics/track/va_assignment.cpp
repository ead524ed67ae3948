#include "analytics/track/va_assignment.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

namespace {

// A cost compared in order of its parts: pairs left unmade, then the total cost, then the total
// tie-break. Added and subtracted part by part, which keeps the order (the potentials stay exact).
struct Cost {
    long long unpaired = 0;
    long long cost = 0;
    long long tieBreak = 0;

    Cost operator+(const Cost& other) const
    {
        return {unpaired + other.unpaired, cost + other.cost, tieBreak + other.tieBreak};
    }
    Cost operator-(const Cost& other) const
    {
        return {unpaired - other.unpaired, cost - other.cost, tieBreak - other.tieBreak};
    }
    bool operator<(const Cost& other) const
    {
        return std::tie(unpaired, cost, tieBreak) < std::tie(other.unpaired, other.cost, other.tieBreak);
    }
};

// The pairings a row may take: the allowed real columns, then every "no pair" column.
class Table {
public:
    Table(int rows, int columns) : m_rows(rows), m_columns(columns)
    {
        m_cells.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    }

    // Real columns first, then one "no pair" column for each row.
    int Width() const { return m_columns + m_rows; }

    void Allow(int row, int column, const Cost& cost)
    {
        Cell& cell = m_cells[Index(row, column)];
        if (!cell.allowed || cost < cell.cost) {
            cell = Cell{true, cost};
        }
    }

    // False for a real pairing that is not allowed.
    bool Get(int row, int column, Cost& cost) const
    {
        if (column >= m_columns) {
            cost = Cost{1, 0, 0};
            return true;
        }
        const Cell& cell = m_cells[Index(row, column)];
        cost = cell.cost;
        return cell.allowed;
    }

private:
    struct Cell {
        bool allowed = false;
        Cost cost;
    };

    size_t Index(int row, int column) const
    {
        return static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column);
    }

    int m_rows;
    int m_columns;
    std::vector<Cell> m_cells;
};

} // namespace

std::vector<int> SolveAssignment(int rows, int columns, const std::vector<VAAllowedPair>& allowed)
{
    std::vector<int> result(static_cast<size_t>(rows > 0 ? rows : 0), -1);
    if (rows <= 0 || columns <= 0) {
        return result;
    }
    // Only rows and columns with an allowed pairing take part; the others stay unpaired.
    std::vector<int> rowSlot(static_cast<size_t>(rows), -1);
    std::vector<int> columnSlot(static_cast<size_t>(columns), -1);
    std::vector<int> rowOf;
    std::vector<int> columnOf;
    for (const VAAllowedPair& pair : allowed) {
        if (pair.row < 0 || pair.row >= rows || pair.column < 0 || pair.column >= columns) {
            continue;
        }
        if (rowSlot[static_cast<size_t>(pair.row)] < 0) {
            rowSlot[static_cast<size_t>(pair.row)] = static_cast<int>(rowOf.size());
            rowOf.push_back(pair.row);
        }
        if (columnSlot[static_cast<size_t>(pair.column)] < 0) {
            columnSlot[static_cast<size_t>(pair.column)] = static_cast<int>(columnOf.size());
            columnOf.push_back(pair.column);
        }
    }
    const int n = static_cast<int>(rowOf.size());
    const int c = static_cast<int>(columnOf.size());
    if (n == 0) {
        return result;
    }
    Table table(n, c);
    for (const VAAllowedPair& pair : allowed) {
        if (pair.row < 0 || pair.row >= rows || pair.column < 0 || pair.column >= columns) {
            continue;
        }
        table.Allow(rowSlot[static_cast<size_t>(pair.row)], columnSlot[static_cast<size_t>(pair.column)],
                    Cost{0, pair.cost, pair.tieBreak});
    }

    // Columns 0 .. m-1 are the table's; column m stands for the row being added, the root of its
    // search. taken[j] is the row paired with column j (-1: free); u and v are the potentials, which
    // keep every allowed reduced cost cost(i, j) - u[i] - v[j] at least 0 and those of the pairs made
    // at 0, so that the cheapest path found over reduced costs is the cheapest augmentation.
    const int m = table.Width();
    const auto columnCount = static_cast<size_t>(m) + 1;
    std::vector<Cost> u(static_cast<size_t>(n));
    std::vector<Cost> v(columnCount);
    std::vector<int> taken(columnCount, -1);
    std::vector<int> previous(columnCount, m);
    std::vector<Cost> least(columnCount);
    std::vector<char> reached(columnCount);
    std::vector<char> done(columnCount);
    for (int row = 0; row < n; ++row) {
        taken[static_cast<size_t>(m)] = row;
        std::fill(reached.begin(), reached.end(), 0);
        std::fill(done.begin(), done.end(), 0);
        int column = m;
        // Grow the tree of cheapest paths from the row (Dijkstra over reduced costs) until it
        // reaches a free column.
        while (taken[static_cast<size_t>(column)] >= 0) {
            done[static_cast<size_t>(column)] = 1;
            const int from = taken[static_cast<size_t>(column)];
            int nearest = -1;
            Cost delta;
            for (int j = 0; j < m; ++j) {
                const auto jj = static_cast<size_t>(j);
                if (done[jj] != 0) {
                    continue;
                }
                Cost cost;
                if (table.Get(from, j, cost)) {
                    const Cost reduced = cost - u[static_cast<size_t>(from)] - v[jj];
                    if (reached[jj] == 0 || reduced < least[jj]) {
                        least[jj] = reduced;
                        reached[jj] = 1;
                        previous[jj] = column;
                    }
                }
                if (reached[jj] != 0 && (nearest < 0 || least[jj] < delta)) {
                    delta = least[jj];
                    nearest = j;
                }
            }
            // Every row may go unpaired, and fewer rows are paired than there are "no pair"
            // columns, so a column is always reached.
            for (int j = 0; j <= m; ++j) {
                const auto jj = static_cast<size_t>(j);
                if (done[jj] != 0) {
                    u[static_cast<size_t>(taken[jj])] = u[static_cast<size_t>(taken[jj])] + delta;
                    v[jj] = v[jj] - delta;
                } else if (reached[jj] != 0) {
                    least[jj] = least[jj] - delta;
                }
            }
            column = nearest;
        }
        // Flip the path: every column on it takes the row of the column before it.
        while (column != m) {
            const int before = previous[static_cast<size_t>(column)];
            taken[static_cast<size_t>(column)] = taken[static_cast<size_t>(before)];
            column = before;
        }
    }
    for (int j = 0; j < c; ++j) {
        const int row = taken[static_cast<size_t>(j)];
        if (row >= 0) {
            result[static_cast<size_t>(rowOf[static_cast<size_t>(row)])] = columnOf[static_cast<size_t>(j)];
        }
    }
    return result;
}
