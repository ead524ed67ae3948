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

// An allowed pairing of a row, by the column's place in the table.
struct Edge {
    int column;
    Cost cost;
};

} // namespace

std::vector<int> SolveAssignment(int rows, int columns, const std::vector<VAAllowedPair>& allowed)
{
    std::vector<int> result(static_cast<size_t>(rows > 0 ? rows : 0), -1);
    if (rows <= 0 || columns <= 0) {
        return result;
    }
    std::vector<VAAllowedPair> pairs;
    pairs.reserve(allowed.size());
    for (const VAAllowedPair& pair : allowed) {
        if (pair.row >= 0 && pair.row < rows && pair.column >= 0 && pair.column < columns) {
            pairs.push_back(pair);
        }
    }
    // By row and column, the cheapest first of pairs naming the same two.
    std::sort(pairs.begin(), pairs.end(), [](const VAAllowedPair& a, const VAAllowedPair& b) {
        return std::tie(a.row, a.column, a.cost, a.tieBreak) < std::tie(b.row, b.column, b.cost, b.tieBreak);
    });
    // Only rows and columns with an allowed pairing take part; the others stay unpaired. Columns
    // are numbered as met; the table's columns come first, then a "no pair" column for each row,
    // which that row alone may take, at the cost of one pair left unmade.
    std::vector<int> columnSlot(static_cast<size_t>(columns), -1);
    std::vector<int> rowOf;
    std::vector<int> columnOf;
    std::vector<Edge> edges;          // by row
    std::vector<size_t> firstEdge{0}; // row i's edges start at firstEdge[i], end at firstEdge[i + 1]
    for (size_t k = 0; k < pairs.size(); ++k) {
        const VAAllowedPair& pair = pairs[k];
        if (k > 0 && pairs[k - 1].row == pair.row && pairs[k - 1].column == pair.column) {
            continue;
        }
        if (rowOf.empty() || rowOf.back() != pair.row) {
            if (!rowOf.empty()) {
                firstEdge.push_back(edges.size());
            }
            rowOf.push_back(pair.row);
        }
        int& slot = columnSlot[static_cast<size_t>(pair.column)];
        if (slot < 0) {
            slot = static_cast<int>(columnOf.size());
            columnOf.push_back(pair.column);
        }
        edges.push_back(Edge{slot, Cost{0, pair.cost, pair.tieBreak}});
    }
    const int n = static_cast<int>(rowOf.size());
    const int c = static_cast<int>(columnOf.size());
    if (n == 0) {
        return result;
    }
    firstEdge.push_back(edges.size());

    // Columns 0 .. m-1 are the table's; column m stands for the row being added, the root of its
    // search. taken[j] is the row paired with column j (-1: free); u and v are the potentials, which
    // keep every allowed reduced cost cost(i, j) - u[i] - v[j] at least 0 and those of the pairs made
    // at 0, so that the cheapest path found over reduced costs is the cheapest augmentation. Each
    // search visits only the columns its row's pairings lead to.
    const int m = c + n;
    const auto columnCount = static_cast<size_t>(m) + 1;
    std::vector<Cost> u(static_cast<size_t>(n));
    std::vector<Cost> v(columnCount);
    std::vector<int> taken(columnCount, -1);
    std::vector<int> previous(columnCount, m);
    std::vector<Cost> least(columnCount);
    std::vector<char> reached(columnCount, 0);
    std::vector<char> done(columnCount, 0);
    std::vector<int> frontier; // reached, not yet done
    std::vector<int> settled;  // done
    for (int row = 0; row < n; ++row) {
        taken[static_cast<size_t>(m)] = row;
        frontier.clear();
        settled.clear();
        int column = m;
        // Grow the tree of cheapest paths from the row (Dijkstra over reduced costs) until it
        // reaches a free column. The row's own "no pair" column is free, so one is always reached.
        while (taken[static_cast<size_t>(column)] >= 0) {
            done[static_cast<size_t>(column)] = 1;
            settled.push_back(column);
            const int from = taken[static_cast<size_t>(column)];
            const auto fromRow = static_cast<size_t>(from);
            for (size_t k = firstEdge[fromRow]; k <= firstEdge[fromRow + 1]; ++k) {
                // The row's table pairings, then its own "no pair" column.
                const Edge edge = k < firstEdge[fromRow + 1] ? edges[k] : Edge{c + from, Cost{1, 0, 0}};
                const auto jj = static_cast<size_t>(edge.column);
                if (done[jj] != 0) {
                    continue;
                }
                const Cost reduced = edge.cost - u[static_cast<size_t>(from)] - v[jj];
                if (reached[jj] == 0) {
                    reached[jj] = 1;
                    frontier.push_back(edge.column);
                } else if (!(reduced < least[jj])) {
                    continue;
                }
                least[jj] = reduced;
                previous[jj] = column;
            }
            size_t nearest = 0;
            for (size_t k = 1; k < frontier.size(); ++k) {
                if (least[static_cast<size_t>(frontier[k])] < least[static_cast<size_t>(frontier[nearest])]) {
                    nearest = k;
                }
            }
            const Cost delta = least[static_cast<size_t>(frontier[nearest])];
            for (const int j : settled) {
                const auto jj = static_cast<size_t>(j);
                u[static_cast<size_t>(taken[jj])] = u[static_cast<size_t>(taken[jj])] + delta;
                v[jj] = v[jj] - delta;
            }
            for (const int j : frontier) {
                least[static_cast<size_t>(j)] = least[static_cast<size_t>(j)] - delta;
            }
            column = frontier[nearest];
            frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(nearest));
        }
        for (const int j : settled) {
            done[static_cast<size_t>(j)] = 0;
        }
        for (const int j : frontier) {
            reached[static_cast<size_t>(j)] = 0;
        }
        for (const int j : settled) {
            reached[static_cast<size_t>(j)] = 0;
        }
        reached[static_cast<size_t>(column)] = 0;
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
