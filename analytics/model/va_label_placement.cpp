#include "analytics/model/va_label_placement.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

namespace {

// Coordinates and extents within this magnitude keep every overlap sum exact in 64 bits and every
// squared distance exact in a double; beyond it every place of the grid is tried on its own.
constexpr LONGLONG kExactRange = 1LL << 20;
// More boxes than this could carry the sums of the sweep past 64 bits.
constexpr size_t kMostSweptBoxes = 1u << 16;

LONG SaturatedEnd(LONG start, LONGLONG extent)
{
    return static_cast<LONG>(std::clamp<LONGLONG>(start + extent, INT_MIN, INT_MAX));
}

LONG ClampStart(LONGLONG start, LONG low, LONG high, LONG extent)
{
    // A box larger than the range starts at its low end.
    return static_cast<LONG>(
        std::max<LONGLONG>(std::min<LONGLONG>(start, static_cast<LONGLONG>(high) - extent), low));
}

LONGLONG OverlapArea(const RECT& a, const RECT& b)
{
    const LONGLONG width = static_cast<LONGLONG>(std::min(a.right, b.right)) - std::max(a.left, b.left);
    const LONGLONG height = static_cast<LONGLONG>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

// Every place of the grid against every box, for coordinates out of the exact range.
POINT PlaceAtEveryPlace(LONG width, LONG height, const POINT& fitted, const RECT& bounds,
                        const std::vector<RECT>& avoid, LONGLONG& covered)
{
    std::vector<LONGLONG> xs{fitted.x, bounds.left, static_cast<LONGLONG>(bounds.right) - width};
    std::vector<LONGLONG> ys{fitted.y, bounds.top, static_cast<LONGLONG>(bounds.bottom) - height};
    for (const RECT& box : avoid) {
        xs.push_back(box.right);
        xs.push_back(static_cast<LONGLONG>(box.left) - width);
        ys.push_back(box.bottom);
        ys.push_back(static_cast<LONGLONG>(box.top) - height);
    }
    POINT best = fitted;
    LONGLONG bestCovered = -1;
    double bestDistance = 0;
    for (const LONGLONG x : xs) {
        for (const LONGLONG y : ys) {
            const POINT at{ClampStart(x, bounds.left, bounds.right, width),
                           ClampStart(y, bounds.top, bounds.bottom, height)};
            const RECT box{at.x, at.y, SaturatedEnd(at.x, width), SaturatedEnd(at.y, height)};
            LONGLONG area = 0;
            for (const RECT& other : avoid) {
                const LONGLONG part = OverlapArea(box, other);
                area = part > LLONG_MAX - area ? LLONG_MAX : area + part;
            }
            const double dx = static_cast<double>(at.x) - fitted.x;
            const double dy = static_cast<double>(at.y) - fitted.y;
            const double distance = dx * dx + dy * dy;
            if (bestCovered < 0 || area < bestCovered || (area == bestCovered && distance < bestDistance)) {
                best = at;
                bestCovered = area;
                bestDistance = distance;
            }
        }
    }
    covered = bestCovered;
    return best;
}

bool InExactRange(LONGLONG value)
{
    return value >= -kExactRange && value <= kExactRange;
}

// One axis of the grid: its distinct places in ascending order, with the position among the places
// tried at which each first comes (what breaks ties of distance).
struct GridAxis {
    std::vector<LONG> at;
    std::vector<int> order;
    size_t origin = 0; // the index of the origin's place

    // The places of the axis where a box of extent starting there overlaps [low, high) by a pixel
    // or more: [first, last).
    std::pair<size_t, size_t> Overlapping(LONG extent, LONG low, LONG high) const
    {
        if (extent <= 0 || high <= low) {
            return {0, 0};
        }
        const auto first = std::partition_point(
            at.begin(), at.end(), [&](LONG place) { return static_cast<LONGLONG>(place) + extent <= low; });
        const auto last = std::partition_point(first, at.end(), [&](LONG place) { return place < high; });
        return {static_cast<size_t>(first - at.begin()), static_cast<size_t>(last - at.begin())};
    }
};

// The places of one axis in the order they are tried: origin's, the low and high edges, then
// against each box its far edge and its near edge.
GridAxis MakeAxis(LONG fitted, LONG low, LONG high, LONG extent, const std::vector<RECT>& avoid, bool across)
{
    std::vector<std::pair<LONG, int>> places;
    places.reserve(3 + 2 * avoid.size());
    const auto add = [&](LONGLONG start) {
        places.emplace_back(ClampStart(start, low, high, extent), static_cast<int>(places.size()));
    };
    add(fitted);
    add(low);
    add(static_cast<LONGLONG>(high) - extent);
    for (const RECT& box : avoid) {
        add(across ? box.right : box.bottom);
        add(static_cast<LONGLONG>(across ? box.left : box.top) - extent);
    }
    std::sort(places.begin(), places.end());
    GridAxis axis;
    for (const auto& [at, order] : places) {
        if (axis.at.empty() || axis.at.back() != at) {
            axis.at.push_back(at);
            axis.order.push_back(order);
        }
    }
    axis.origin =
        static_cast<size_t>(std::lower_bound(axis.at.begin(), axis.at.end(), fitted) - axis.at.begin());
    return axis;
}

// Counts over the rows of a grid column: how many boxes cover each row, with a range added at
// once; finds the uncovered row nearest a given one on either side.
class RowCover {
public:
    explicit RowCover(size_t rows) : m_rows(rows), m_least(4 * rows, 0), m_added(4 * rows, 0) {}

    void Add(size_t first, size_t last, int count)
    {
        if (first < last) {
            Add(1, 0, m_rows - 1, first, last - 1, count);
        }
    }
    // The last uncovered row at or before row; -1 when none.
    long LastClearUpTo(size_t row) const { return LastClear(1, 0, m_rows - 1, row, 0); }
    // The first uncovered row at or after row; -1 when none.
    long FirstClearFrom(size_t row) const { return FirstClear(1, 0, m_rows - 1, row, 0); }

private:
    void Add(size_t node, size_t low, size_t high, size_t first, size_t last, int count)
    {
        if (last < low || high < first) {
            return;
        }
        if (first <= low && high <= last) {
            m_added[node] += count;
            m_least[node] += count;
            return;
        }
        const size_t middle = low + (high - low) / 2;
        Add(2 * node, low, middle, first, last, count);
        Add(2 * node + 1, middle + 1, high, first, last, count);
        m_least[node] = m_added[node] + std::min(m_least[2 * node], m_least[2 * node + 1]);
    }
    long LastClear(size_t node, size_t low, size_t high, size_t row, int above) const
    {
        if (low > row || above + m_least[node] > 0) {
            return -1;
        }
        if (low == high) {
            return static_cast<long>(low);
        }
        const size_t middle = low + (high - low) / 2;
        const long right = LastClear(2 * node + 1, middle + 1, high, row, above + m_added[node]);
        return right >= 0 ? right : LastClear(2 * node, low, middle, row, above + m_added[node]);
    }
    long FirstClear(size_t node, size_t low, size_t high, size_t row, int above) const
    {
        if (high < row || above + m_least[node] > 0) {
            return -1;
        }
        if (low == high) {
            return static_cast<long>(low);
        }
        const size_t middle = low + (high - low) / 2;
        const long left = FirstClear(2 * node, low, middle, row, above + m_added[node]);
        return left >= 0 ? left : FirstClear(2 * node + 1, middle + 1, high, row, above + m_added[node]);
    }

    size_t m_rows;
    std::vector<int> m_least; // the least count in the node's rows, its own additions included
    std::vector<int> m_added; // added to all of the node's rows
};

// A place of the grid and what decides between places: covered area, distance, then order.
struct Candidate {
    LONGLONG covered = -1;
    double distance = 0;
    int xOrder = 0;
    int yOrder = 0;
    POINT at{0, 0};

    bool Before(const Candidate& other) const
    {
        if (other.covered < 0) {
            return true;
        }
        if (covered != other.covered) {
            return covered < other.covered;
        }
        if (distance != other.distance) {
            return distance < other.distance;
        }
        return xOrder != other.xOrder ? xOrder < other.xOrder : yOrder < other.yOrder;
    }
};

// A box to avoid as spans of the grid: the columns and rows where a placed box overlaps it.
struct SweptBox {
    const RECT* box;
    size_t firstColumn, lastColumn, firstRow, lastRow;
};

} // namespace

POINT PlaceLabelBox(LONG width, LONG height, const POINT& origin, const RECT& bounds,
                    const std::vector<RECT>& avoid, LONGLONG& covered)
{
    const POINT fitted{ClampStart(origin.x, bounds.left, bounds.right, width),
                       ClampStart(origin.y, bounds.top, bounds.bottom, height)};
    bool exact = width >= 0 && height >= 0 && InExactRange(width) && InExactRange(height) &&
                 InExactRange(bounds.left) && InExactRange(bounds.right) && InExactRange(bounds.top) &&
                 InExactRange(bounds.bottom) && avoid.size() <= kMostSweptBoxes;
    for (size_t i = 0; exact && i < avoid.size(); ++i) {
        const RECT& box = avoid[i];
        exact = InExactRange(box.left) && InExactRange(box.right) && InExactRange(box.top) &&
                InExactRange(box.bottom);
    }
    if (!exact) {
        return PlaceAtEveryPlace(width, height, fitted, bounds, avoid, covered);
    }
    const GridAxis columns = MakeAxis(fitted.x, bounds.left, bounds.right, width, avoid, true);
    const GridAxis rows = MakeAxis(fitted.y, bounds.top, bounds.bottom, height, avoid, false);
    const auto candidate = [&](size_t column, size_t row, LONGLONG area) {
        Candidate place;
        place.covered = area;
        place.at = POINT{columns.at[column], rows.at[row]};
        const double dx = static_cast<double>(place.at.x) - fitted.x;
        const double dy = static_cast<double>(place.at.y) - fitted.y;
        place.distance = dx * dx + dy * dy;
        place.xOrder = columns.order[column];
        place.yOrder = rows.order[row];
        return place;
    };

    std::vector<SweptBox> boxes;
    boxes.reserve(avoid.size());
    for (const RECT& box : avoid) {
        const auto [firstColumn, lastColumn] = columns.Overlapping(width, box.left, box.right);
        const auto [firstRow, lastRow] = rows.Overlapping(height, box.top, box.bottom);
        if (firstColumn < lastColumn && firstRow < lastRow) {
            boxes.push_back(SweptBox{&box, firstColumn, lastColumn, firstRow, lastRow});
        }
    }

    // The clear place nearest to origin: column by column, the rows the boxes over the column
    // cover counted; of each column only the clear rows nearest origin's row on either side can
    // be nearest.
    std::vector<std::pair<size_t, int>> changes; // (column, +/-1 for the box at that index)
    changes.reserve(2 * boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        changes.emplace_back(boxes[i].firstColumn, static_cast<int>(i) + 1);
        changes.emplace_back(boxes[i].lastColumn, -static_cast<int>(i) - 1);
    }
    std::sort(changes.begin(), changes.end());
    RowCover cover(rows.at.size());
    Candidate best;
    size_t next = 0;
    for (size_t column = 0; column < columns.at.size(); ++column) {
        for (; next < changes.size() && changes[next].first == column; ++next) {
            const int change = changes[next].second;
            const SweptBox& box = boxes[static_cast<size_t>(change > 0 ? change - 1 : -change - 1)];
            cover.Add(box.firstRow, box.lastRow, change > 0 ? 1 : -1);
        }
        for (const long row : {cover.LastClearUpTo(rows.origin), cover.FirstClearFrom(rows.origin)}) {
            if (row >= 0) {
                const Candidate place = candidate(column, static_cast<size_t>(row), 0);
                if (place.Before(best)) {
                    best = place;
                }
            }
        }
    }
    if (best.covered == 0) {
        covered = 0;
        return best.at;
    }

    // None is clear: the area each place covers, column by column. Over a column each box covers
    // its overlap with the column's x span times its overlap in y, and an overlap in y is a sum of
    // four ramps (y - c) for y > c; summing the ramps' slopes and offsets in the order of c gives
    // every row's area in one pass.
    struct Ramp {
        size_t fromRow; // the first row above c
        LONGLONG c;
        int sign;
    };
    std::vector<Ramp> ramps;
    ramps.reserve(4 * boxes.size());
    for (const SweptBox& swept : boxes) {
        const RECT& box = *swept.box;
        const std::pair<LONGLONG, int> terms[] = {{static_cast<LONGLONG>(box.top) - height, 1},
                                                  {box.top, -1},
                                                  {static_cast<LONGLONG>(box.bottom) - height, -1},
                                                  {box.bottom, 1}};
        for (const auto& [c, sign] : terms) {
            const size_t fromRow = static_cast<size_t>(
                std::upper_bound(rows.at.begin(), rows.at.end(), c,
                                 [](LONGLONG value, LONG place) { return value < place; }) -
                rows.at.begin());
            ramps.push_back(Ramp{fromRow, c, sign});
        }
    }
    std::vector<LONGLONG> slope(rows.at.size() + 1);
    std::vector<LONGLONG> offset(rows.at.size() + 1);
    for (size_t column = 0; column < columns.at.size(); ++column) {
        std::fill(slope.begin(), slope.end(), 0);
        std::fill(offset.begin(), offset.end(), 0);
        const LONGLONG x = columns.at[column];
        for (size_t i = 0; i < boxes.size(); ++i) {
            const SweptBox& swept = boxes[i];
            if (column < swept.firstColumn || column >= swept.lastColumn) {
                continue;
            }
            const LONGLONG across =
                std::min<LONGLONG>(x + width, swept.box->right) - std::max<LONGLONG>(x, swept.box->left);
            for (size_t k = 4 * i; k < 4 * i + 4; ++k) {
                slope[ramps[k].fromRow] += ramps[k].sign * across;
                offset[ramps[k].fromRow] += ramps[k].sign * across * ramps[k].c;
            }
        }
        LONGLONG rising = 0;
        LONGLONG base = 0;
        for (size_t row = 0; row < rows.at.size(); ++row) {
            rising += slope[row];
            base += offset[row];
            const Candidate place = candidate(column, row, rising * rows.at[row] - base);
            if (place.Before(best)) {
                best = place;
            }
        }
    }
    covered = best.covered;
    return best.at;
}
