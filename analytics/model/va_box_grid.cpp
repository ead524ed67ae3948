/*
 * Builds a uniform grid over the bounds of the present boxes, so that a query rectangle finds the
 * boxes that may touch it without testing each box. Build picks about one cell per box, counts
 * each box into every cell it overlaps, and lays the cells out as runs of one index array
 * (m_cellStart, m_entries). CellsOf maps a rectangle to its cell range clamped to the grid, for
 * both Build and Query. Query gathers the indices of the covered cells, drops duplicates with a
 * per-box stamp in m_seen, and returns them sorted; it changes m_seen and m_stamp although it is
 * const.
 */
#include "analytics/model/va_box_grid.h"

#include <algorithm>
#include <climits>

namespace {

// The last pixel column or row a box covers: an empty side covers its first one only.
long long LastPixel(LONG from, LONG to)
{
    // Left 10 and right 14 give 13; an empty side with left 10 and right 10 gives 10.
    return to > from ? static_cast<long long>(to) - 1 : static_cast<long long>(from);
}

} // namespace

void CVABoxGrid::Build(const std::vector<RECT>& boxes, const std::vector<char>& present)
{
    m_columns = 0;
    m_rows = 0;
    m_cellStart.clear();
    m_entries.clear();
    // The stamps are indexed by box position, so they cover absent boxes too.
    m_seen.assign(boxes.size(), 0);
    m_stamp = 0;
    long long left = LLONG_MAX;
    long long top = LLONG_MAX;
    long long right = LLONG_MIN;
    long long bottom = LLONG_MIN;
    size_t count = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Boxes beyond the end of present count as absent.
        if (i < present.size() && present[i]) {
            left = std::min<long long>(left, boxes[i].left);
            top = std::min<long long>(top, boxes[i].top);
            right = std::max(right, LastPixel(boxes[i].left, boxes[i].right));
            bottom = std::max(bottom, LastPixel(boxes[i].top, boxes[i].bottom));
            ++count;
        }
    }
    if (count == 0) {
        // With no present box the grid stays 0 x 0, CellsOf fails and every query returns nothing.
        return;
    }
    // About one cell a box, at most kMaxCells a side.
    int side = 1;
    // The smallest side whose square holds every box, up to the cap: 10 boxes give side 4.
    while (side < kMaxCells && static_cast<size_t>(side) * side < count) {
        ++side;
    }
    m_left = left;
    m_top = top;
    const long long width = right - left + 1;
    const long long height = bottom - top + 1;
    // Cell sizes round up and never fall below 1: width 100 and side 4 give cells of 25 and 4
    // columns, while width 3 and side 4 give cells of 1 and only 3 columns.
    m_cellWidth = std::max<long long>(1, (width + side - 1) / side);
    m_cellHeight = std::max<long long>(1, (height + side - 1) / side);
    m_columns = static_cast<int>((width + m_cellWidth - 1) / m_cellWidth);
    m_rows = static_cast<int>((height + m_cellHeight - 1) / m_cellHeight);
    // Two passes: count the entries of each cell, then place them (cells as runs of one array).
    const size_t cells = static_cast<size_t>(m_columns) * m_rows;
    // The array holds one more entry than there are cells, so cell c owns the entries from
    // m_cellStart[c] up to m_cellStart[c + 1].
    m_cellStart.assign(cells + 1, 0);
    auto forEachCell = [&](auto visit) {
        for (size_t i = 0; i < boxes.size(); ++i) {
            CellRange range;
            if (i < present.size() && present[i] && CellsOf(boxes[i], range)) {
                for (int y = range.y0; y <= range.y1; ++y) {
                    for (int x = range.x0; x <= range.x1; ++x) {
                        visit(static_cast<size_t>(y) * m_columns + x, static_cast<int>(i));
                    }
                }
            }
        }
    };
    // Counting into the next slot lets the running sum below turn the counts into each cell's
    // start.
    forEachCell([&](size_t cell, int) { ++m_cellStart[cell + 1]; });
    for (size_t c = 0; c < cells; ++c) {
        m_cellStart[c + 1] += m_cellStart[c];
    }
    m_entries.resize(m_cellStart[cells]);
    std::vector<size_t> next(m_cellStart.begin(), m_cellStart.end() - 1);
    // The second pass visits boxes in the same order as the first, so each cell lists its boxes by
    // ascending index, and each cell's cursor ends at the start of the next cell.
    forEachCell([&](size_t cell, int index) { m_entries[next[cell]++] = index; });
}

bool CVABoxGrid::CellsOf(const RECT& box, CellRange& range) const
{
    if (m_columns == 0 || m_rows == 0) {
        return false;
    }
    const long long x0 = (static_cast<long long>(box.left) - m_left);
    const long long y0 = (static_cast<long long>(box.top) - m_top);
    const long long x1 = LastPixel(box.left, box.right) - m_left;
    const long long y1 = LastPixel(box.top, box.bottom) - m_top;
    const long long gridWidth = m_cellWidth * m_columns;
    const long long gridHeight = m_cellHeight * m_rows;
    // A rectangle wholly outside the grid touches no cell.
    if (x1 < 0 || y1 < 0 || x0 >= gridWidth || y0 >= gridHeight) {
        return false;
    }
    // Clamping maps a rectangle that reaches past the grid onto its edge cells: with cells of 25,
    // a span from -5 to 30 becomes columns 0 .. 1.
    range.x0 = static_cast<int>(std::max<long long>(0, x0) / m_cellWidth);
    range.y0 = static_cast<int>(std::max<long long>(0, y0) / m_cellHeight);
    range.x1 = static_cast<int>(std::min(gridWidth - 1, x1) / m_cellWidth);
    range.y1 = static_cast<int>(std::min(gridHeight - 1, y1) / m_cellHeight);
    return true;
}

void CVABoxGrid::Query(const RECT& query, std::vector<int>& out) const
{
    out.clear();
    CellRange range;
    if (!CellsOf(query, range)) {
        return;
    }
    // When the stamp wraps to 0, every mark is cleared so that an old stamp cannot match the new
    // one.
    if (++m_stamp == 0) {
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_stamp = 1;
    }
    for (int y = range.y0; y <= range.y1; ++y) {
        for (int x = range.x0; x <= range.x1; ++x) {
            const size_t cell = static_cast<size_t>(y) * m_columns + x;
            for (size_t e = m_cellStart[cell]; e < m_cellStart[cell + 1]; ++e) {
                const int index = m_entries[e];
                // A box that lies in several covered cells is reported once.
                if (m_seen[static_cast<size_t>(index)] != m_stamp) {
                    m_seen[static_cast<size_t>(index)] = m_stamp;
                    out.push_back(index);
                }
            }
        }
    }
    // The result is sorted so that its order does not depend on the order in which cells are
    // visited.
    std::sort(out.begin(), out.end());
}
