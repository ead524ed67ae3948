// Where a label's box goes on the picture among the texts drawn before it.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <memory>
#include <vector>

class CVAClearRoom;

// The place (top left) of a box of width x height inside bounds that covers none of avoid and lies
// nearest to origin moved inside bounds; without one, the place that covers the least of avoid, the
// nearest of those. covered is the area of avoid the place covers (overlaps summed), 0 when clear.
//
// The places tried are those of a grid: the x of origin moved inside bounds, of either edge of
// bounds and of touching each box of avoid on its left or right, each moved inside bounds; the same
// for y. A box larger than bounds starts at its low edge. Of places at the same distance the one
// first in that order wins: by x (origin, bounds' left then right edge, then each box of avoid in
// turn: its right edge, then its left), then by y in the same way. Distances are squared
// Euclidean, in double as pixels.
//
// Whether a clear place exists, and the nearest one, costs O(n log n) for n boxes to avoid: a
// sweep over the grid's columns with the boxes' spans of rows counted in a segment tree. The least
// covered place, when none is clear, costs for each column of the grid its rows and the boxes
// whose overlap with the column changes from the column before.
POINT PlaceLabelBox(LONG width, LONG height, const POINT& origin, const RECT& bounds,
                    const std::vector<RECT>& avoid, LONGLONG& covered);

// PlaceLabelBox for boxes of several sizes with the same origin, bounds and boxes to avoid (a label
// tried at several font sizes, wrappings and shortened forms): the boxes' edges are sorted once, the
// working space is kept, and a size asked for again is answered from the place found for it.
// avoid must outlive the placer, unchanged.
class CVALabelPlacer {
public:
    CVALabelPlacer(const POINT& origin, const RECT& bounds, const std::vector<RECT>& avoid);
    // A placer whose boxes to avoid may start with those of before (the labels of a paint avoid the
    // texts drawn before them, and more): the edges of those, sorted once by before, are then merged
    // with the others' rather than sorted again. It works in before's working space: before, and the
    // placers given it, place one at a time. before must outlive the placer.
    CVALabelPlacer(const POINT& origin, const RECT& bounds, const std::vector<RECT>& avoid,
                   CVALabelPlacer& before);

    POINT Place(LONG width, LONG height, LONGLONG& covered);
    // Whether a clear place exists for a box of the size; the place when one does. Cheaper than
    // Place when none does: the least covered place is not looked for.
    bool PlaceClear(LONG width, LONG height, POINT& at);
    // Of boxes of the sizes, the first whose place covers the least (what Place gives for each,
    // compared in turn); its place and what it covers. Boxes that contain a smaller one of the sizes
    // are placed only where they could cover as little as it. sizes must not be empty.
    size_t PlaceFirstLeastCovering(const std::vector<SIZE>& sizes, POINT& at, LONGLONG& covered);
    // PlaceClear told by the room the boxes to avoid leave inside bounds (every one of them added to
    // it): the same place, the nearest of the room's rectangles' places nearest to origin, in the
    // order of the places tried, rather than looked for by a sweep.
    bool PlaceClear(LONG width, LONG height, POINT& at, CVAClearRoom& room);
    // Notes that boxes of the size are known to have no clear place (a box they hold has none among
    // some of the boxes to avoid), so that placing them looks only for the least covered place.
    void NoteNotClear(LONG width, LONG height);
    // Whether boxes of the size are placed by the sweep over the grid, its sums exact (all but
    // boxes or pictures millions of pixels across). A box holding a smaller one (as wide and as
    // high, or more), both placed by the sweep, covers at least as much as it at their places.
    bool Sweeps(LONG width, LONG height) const;

private:
    struct Edge {
        LONG at;
        int order; // its position among the places tried
    };
    struct Axis {
        std::vector<LONG> at;   // the distinct places, ascending
        std::vector<int> order; // the first position among the places tried of each
        size_t origin = 0;      // the index of the origin's place
    };
    struct Placed {
        LONG width, height;
        POINT at;
        LONGLONG covered; // -1: no place is clear, the least covered one not looked for
        // When the whole grid was looked over for the least covered place (none being clear): every
        // place of the grid that covers as little, unless there were more than kMostLeastPlaces.
        bool leastKnown = false;
        std::vector<POINT> least;
    };
    static constexpr size_t kMostLeastPlaces = 16;

    // The box to avoid an edge belongs to.
    static size_t BoxOf(const Edge& edge) { return static_cast<size_t>((edge.order - 3) / 2); }
    // For each box, the first and last index (past the end) of the places where a box of extent
    // overlaps it, into m_spans at 4 x box + at and the next.
    void FindSpans(const std::vector<LONG>& places, LONG extent, const std::vector<Edge>& far,
                   const std::vector<Edge>& near, size_t at);
    void MakeAxis(Axis& axis, LONG fitted, LONG low, LONG high, LONG extent, const std::vector<Edge>& far,
                  const std::vector<Edge>& near);
    // The boxes' edges sorted, when first needed.
    void SortEdges();
    // Place, or with clearOnly only a clear place (false when there is none).
    bool Find(LONG width, LONG height, bool clearOnly, POINT& at, LONGLONG& covered);
    // coveringOnly: the size is known to have no clear place. least receives the places that cover
    // as little as the one found when none is clear (see Placed).
    bool PlaceOnGrid(LONG width, LONG height, const POINT& fitted, bool clearOnly, bool coveringOnly,
                     POINT& at, LONGLONG& covered, Placed& least);
    // Whether a box one pixel wider (grow 1, 0) or higher (0, 1) than a size whose least covered
    // places are known covers more than it at its least covered place; false when that cannot be told
    // from those places alone.
    bool GrownCoversMore(LONG width, LONG height, const SIZE& grow, bool& more) const;
    LONGLONG CoveredAt(const RECT& box) const;
    // The first position among the places tried of a place, in x (or in y).
    int OrderOf(LONG at, bool inX, LONG extent) const;

    POINT m_origin;
    RECT m_bounds;
    const std::vector<RECT>& m_avoid;
    CVALabelPlacer* m_before;
    bool m_exact; // every coordinate within the range where the sweep's sums are exact
    bool m_edgesSorted = false;
    // The boxes' edges in ascending order: right and left, bottom and top.
    std::vector<Edge> m_rights, m_lefts, m_bottoms, m_tops;
    std::vector<Placed> m_placed;
    // Working space kept from one size to the next, and lent to the placers given this one as before
    // (each placing in turn, none while another does): it is set afresh by every placing.
    struct Workspace {
        Axis columns, rows;
        std::vector<size_t> spans;    // per box to avoid: first and last column, first and last row
        std::vector<size_t> swept;    // the boxes that overlap some place of the grid
        std::vector<size_t> byColumn; // the swept boxes' starts and ends, by column
        std::vector<size_t> columnEnds;
        std::vector<size_t> nextByColumn; // where the next of a column's starts and ends goes
        std::vector<int> least, added;    // the rows' cover counts (a segment tree)
        std::vector<size_t> rampRows;     // per box, the first row above each of its ramps' starts
        std::vector<LONGLONG> across;     // per box, its overlap in x with the column swept
        std::vector<LONGLONG> slope;      // per row, the change of the ramps' summed slope
        std::vector<LONGLONG> offset;     // per row, the change of the ramps' summed offset
        std::vector<size_t> active;       // the boxes over the column swept
        std::vector<size_t> activeAt;     // where each is in active
        std::vector<POINT> nearest;       // the room's places nearest to origin
    };
    CVALabelPlacer(const POINT& origin, const RECT& bounds, const std::vector<RECT>& avoid,
                   CVALabelPlacer* before);

    std::unique_ptr<Workspace> m_ownWork; // unless before's is used
    Workspace& m_work;
};

// The room left inside bounds by boxes added one at a time (the texts drawn, then each label as it
// is placed), kept as its maximal clear rectangles: whether a box of a size has any clear place
// inside bounds (covering no part of any box's area) is told without looking over the places of a
// grid. Adding a box splits each kept rectangle it covers part of into the parts beside, above and
// below it, of which those inside another are dropped; every maximal clear rectangle of the room
// left is one of those or one kept. Past kMostRects rectangles it gives up and tells nothing more.
class CVAClearRoom {
public:
    static constexpr size_t kMostRects = 512;

    explicit CVAClearRoom(const RECT& bounds);
    // Boxes are taken in when the room is next asked about, or by TakeIn.
    void Add(const RECT& box);
    void TakeIn();
    // Whether a box of the size has a clear place inside bounds, when that can be told here: for
    // sizes above 0 and within bounds.
    bool Knows(LONG width, LONG height, bool& clear);
    // When Knows tells a box of the size has a clear place: of each rectangle it fits, its place
    // there nearest to fitted; those at the least distance (squared, in pixels), each once.
    void NearestPlaces(LONG width, LONG height, const POINT& fitted, std::vector<POINT>& places);
    // The maximal clear rectangles (tests).
    std::vector<RECT> GetRects();

private:
    // Inside bounds, so within the range of LONG.
    struct Rect {
        LONG left, top, right, bottom;
    };
    void Split(const RECT& box);

    LONGLONG m_width;
    LONGLONG m_height;
    bool m_givenUp = false;
    std::vector<Rect> m_rects;
    std::vector<RECT> m_pending; // added, not taken in yet
    // Working space of Split: the parts of each kind, and of each the kept rectangles touching the
    // box along the same edge, beside it (sharing rows, or columns): only those can hold such a part.
    std::vector<Rect> m_parts[4];
    std::vector<Rect> m_touching[4];
};
