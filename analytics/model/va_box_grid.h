// CVABoxGrid: a bucket grid over a list of boxes, so that the pairwise checks of a frame's objects
// (which boxes meet this one, which contain it) look at the boxes near a box instead of all of them.
// A query returns a superset of the boxes that share at least one pixel with the query box, in
// ascending list order; the caller applies its exact test to each.
#pragma once

#include "platform/gdi/gdi_types.h"

#include <vector>

class CVABoxGrid {
public:
    // Indexes the boxes whose present flag is set (boxes are left, top inside; right, bottom
    // outside). Any coordinates are accepted: the grid spans the boxes' bounding area in at most
    // kMaxCells x kMaxCells cells, about one a box.
    void Build(const std::vector<RECT>& boxes, const std::vector<char>& present);

    // The indexes of the boxes that may share a pixel with query, ascending, each once.
    void Query(const RECT& query, std::vector<int>& out) const;

    static constexpr int kMaxCells = 64;

private:
    struct CellRange {
        int x0, y0, x1, y1;
    };
    // The cells a box's pixels fall in; false when it has no pixel inside the grid.
    bool CellsOf(const RECT& box, CellRange& range) const;

    long long m_left = 0;
    long long m_top = 0;
    long long m_cellWidth = 1;
    long long m_cellHeight = 1;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<size_t> m_cellStart; // cell c's entries are m_entries[m_cellStart[c] .. m_cellStart[c + 1])
    std::vector<int> m_entries;
    mutable std::vector<unsigned> m_seen; // per box: the query stamp that last listed it
    mutable unsigned m_stamp = 0;
};
