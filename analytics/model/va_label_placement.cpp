#include "analytics/model/va_label_placement.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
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

// Counts over the rows of a grid column how many boxes cover each row, a range of rows added at
// once; finds the uncovered row nearest a given one on either side. A segment tree over arrays the
// caller keeps: least holds the least count of a node's rows, its own additions included; added
// what was added to all of its rows.
class RowCover {
public:
    RowCover(size_t rows, std::vector<int>& least, std::vector<int>& added)
        : m_rows(rows), m_least(least), m_added(added)
    {
        m_least.assign(4 * rows, 0);
        m_added.assign(4 * rows, 0);
    }

    void Add(size_t first, size_t last, int count) { Add(1, 0, m_rows - 1, first, last - 1, count); }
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
    std::vector<int>& m_least;
    std::vector<int>& m_added;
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

} // namespace

POINT PlaceLabelBox(LONG width, LONG height, const POINT& origin, const RECT& bounds,
                    const std::vector<RECT>& avoid, LONGLONG& covered)
{
    return CVALabelPlacer(origin, bounds, avoid).Place(width, height, covered);
}

CVALabelPlacer::CVALabelPlacer(const POINT& origin, const RECT& bounds, const std::vector<RECT>& avoid)
    : CVALabelPlacer(origin, bounds, avoid, nullptr)
{
}

CVALabelPlacer::CVALabelPlacer(const POINT& origin, const RECT& bounds, const std::vector<RECT>& avoid,
                               CVALabelPlacer& before)
    : CVALabelPlacer(origin, bounds, avoid, &before)
{
}

CVALabelPlacer::CVALabelPlacer(const POINT& origin, const RECT& bounds, const std::vector<RECT>& avoid,
                               CVALabelPlacer* before)
    : m_origin(origin), m_bounds(bounds), m_avoid(avoid), m_before(before),
      m_ownWork(before != nullptr ? nullptr : std::make_unique<Workspace>()),
      m_work(before != nullptr ? before->m_work : *m_ownWork)
{
    m_exact = InExactRange(bounds.left) && InExactRange(bounds.right) && InExactRange(bounds.top) &&
              InExactRange(bounds.bottom) && avoid.size() <= kMostSweptBoxes;
    for (size_t i = 0; m_exact && i < avoid.size(); ++i) {
        const RECT& box = avoid[i];
        m_exact = InExactRange(box.left) && InExactRange(box.right) && InExactRange(box.top) &&
                  InExactRange(box.bottom);
    }
}

void CVALabelPlacer::SortEdges()
{
    if (m_edgesSorted) {
        return;
    }
    m_edgesSorted = true;
    const std::vector<RECT>& avoid = m_avoid;
    // The boxes shared with the placer before, when its boxes are the first of these.
    size_t shared = 0;
    if (m_before != nullptr && m_before->m_avoid.size() <= avoid.size() &&
        std::equal(m_before->m_avoid.begin(), m_before->m_avoid.end(), avoid.begin(),
                   [](const RECT& a, const RECT& b) {
                       return a.left == b.left && a.top == b.top && a.right == b.right &&
                              a.bottom == b.bottom;
                   })) {
        m_before->SortEdges();
        shared = m_before->m_avoid.size();
    }
    // After origin and the edges of bounds, each box gives the place against its far edge, then
    // the one against its near edge. In the order of the places tried among equal edges: the same
    // as a stable sort. Every edge's order differs, so merging the shared boxes' sorted edges gives
    // what sorting all of them does.
    const auto before = [](const Edge& a, const Edge& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
    };
    std::vector<Edge> own;
    own.reserve(avoid.size() - shared);
    const auto sortEdges = [&](std::vector<Edge> CVALabelPlacer::*kind, auto edgeOf, int near) {
        own.clear();
        for (size_t i = shared; i < avoid.size(); ++i) {
            own.push_back(Edge{edgeOf(avoid[i]), 3 + 2 * static_cast<int>(i) + near});
        }
        std::sort(own.begin(), own.end(), before);
        std::vector<Edge>& edges = this->*kind;
        edges.clear();
        edges.reserve(avoid.size());
        if (shared > 0) {
            const std::vector<Edge>& sorted = m_before->*kind;
            std::merge(sorted.begin(), sorted.end(), own.begin(), own.end(), std::back_inserter(edges),
                       before);
        } else {
            edges.insert(edges.end(), own.begin(), own.end());
        }
    };
    sortEdges(
        &CVALabelPlacer::m_rights, [](const RECT& box) { return box.right; }, 0);
    sortEdges(
        &CVALabelPlacer::m_lefts, [](const RECT& box) { return box.left; }, 1);
    sortEdges(
        &CVALabelPlacer::m_bottoms, [](const RECT& box) { return box.bottom; }, 0);
    sortEdges(
        &CVALabelPlacer::m_tops, [](const RECT& box) { return box.top; }, 1);
}

POINT CVALabelPlacer::Place(LONG width, LONG height, LONGLONG& covered)
{
    POINT at{0, 0};
    Find(width, height, false, at, covered);
    return at;
}

bool CVALabelPlacer::PlaceClear(LONG width, LONG height, POINT& at)
{
    LONGLONG covered = -1;
    return Find(width, height, true, at, covered) && covered == 0;
}

bool CVALabelPlacer::PlaceClear(LONG width, LONG height, POINT& at, CVAClearRoom& room)
{
    bool clear = false;
    if (!Sweeps(width, height) ||
        std::any_of(m_placed.begin(), m_placed.end(),
                    [&](const Placed& placed) { return placed.width == width && placed.height == height; }) ||
        !room.Knows(width, height, clear)) {
        return PlaceClear(width, height, at);
    }
    if (!clear) {
        NoteNotClear(width, height);
        return false;
    }
    // Every clear place lies in one of the room's rectangles, and each rectangle's places nearest
    // to origin are places of the grid (origin's, or against a box or an edge of bounds): so the
    // nearest clear places of the grid are the nearest of those, the first tried of them wins.
    const POINT fitted{ClampStart(m_origin.x, m_bounds.left, m_bounds.right, width),
                       ClampStart(m_origin.y, m_bounds.top, m_bounds.bottom, height)};
    room.NearestPlaces(width, height, fitted, m_work.nearest);
    int bestX = 0;
    int bestY = 0;
    for (size_t i = 0; i < m_work.nearest.size(); ++i) {
        const int xOrder = OrderOf(m_work.nearest[i].x, true, width);
        const int yOrder = OrderOf(m_work.nearest[i].y, false, height);
        if (i == 0 || xOrder < bestX || (xOrder == bestX && yOrder < bestY)) {
            at = m_work.nearest[i];
            bestX = xOrder;
            bestY = yOrder;
        }
    }
    m_placed.push_back(Placed{width, height, at, 0, false, {}});
    return true;
}

int CVALabelPlacer::OrderOf(LONG at, bool inX, LONG extent) const
{
    const LONG low = inX ? m_bounds.left : m_bounds.top;
    const LONG high = inX ? m_bounds.right : m_bounds.bottom;
    const auto is = [&](LONGLONG start) { return ClampStart(start, low, high, extent) == at; };
    if (is(inX ? m_origin.x : m_origin.y)) {
        return 0;
    }
    if (is(low)) {
        return 1;
    }
    if (is(static_cast<LONGLONG>(high) - extent)) {
        return 2;
    }
    for (size_t i = 0; i < m_avoid.size(); ++i) {
        const RECT& box = m_avoid[i];
        if (is(inX ? box.right : box.bottom)) {
            return 3 + 2 * static_cast<int>(i);
        }
        if (is(static_cast<LONGLONG>(inX ? box.left : box.top) - extent)) {
            return 4 + 2 * static_cast<int>(i);
        }
    }
    return INT_MAX;
}

void CVALabelPlacer::NoteNotClear(LONG width, LONG height)
{
    if (!Sweeps(width, height) || std::any_of(m_placed.begin(), m_placed.end(), [&](const Placed& placed) {
            return placed.width == width && placed.height == height;
        })) {
        return;
    }
    m_placed.push_back(Placed{width, height, POINT{0, 0}, -1, false, {}});
}

bool CVALabelPlacer::Sweeps(LONG width, LONG height) const
{
    return m_exact && width >= 0 && height >= 0 && InExactRange(width) && InExactRange(height);
}

size_t CVALabelPlacer::PlaceFirstLeastCovering(const std::vector<SIZE>& sizes, POINT& at, LONGLONG& covered)
{
    // A box that holds another (as wide and as high, or more) covers no less than the other at their
    // least covered places: over the span between two neighbouring places of the grid the area a box
    // covers is a concave function of its place (a sum of trapezoids, none starting or ending
    // inside the span), so it is least at places of the grid, and the smaller box placed where the
    // larger one is covers no more. So with the least covered place of the smallest box known, a
    // box holding it and tried after it cannot come first, nor one tried before it that covers more
    // even when one pixel wider, or higher, than the smallest.
    size_t smallest = 0;
    for (size_t i = 1; i < sizes.size(); ++i) {
        const LONGLONG area = static_cast<LONGLONG>(sizes[i].cx) * sizes[i].cy;
        if (area <= static_cast<LONGLONG>(sizes[smallest].cx) * sizes[smallest].cy) {
            smallest = i;
        }
    }
    const SIZE least = sizes[smallest];
    LONGLONG leastCovered = -1;
    Place(least.cx, least.cy, leastCovered);
    // Each answered once: -1 not yet asked, else whether it covers more.
    int widerCoversMore = -1;
    int higherCoversMore = -1;
    const auto coversMore = [&](LONG width, LONG height) {
        int& answer = width > least.cx ? widerCoversMore : higherCoversMore;
        if (answer < 0) {
            bool more = false;
            if (!Sweeps(width, height)) {
                more = false;
            } else if (!GrownCoversMore(least.cx, least.cy, SIZE{width - least.cx, height - least.cy},
                                        more)) {
                LONGLONG grown = -1;
                Place(width, height, grown);
                more = grown > leastCovered;
            }
            answer = more ? 1 : 0;
        }
        return answer == 1;
    };
    size_t first = 0;
    covered = -1;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const SIZE size = sizes[i];
        if (i != smallest && Sweeps(least.cx, least.cy) && Sweeps(size.cx, size.cy) && size.cx >= least.cx &&
            size.cy >= least.cy) {
            if (i > smallest) {
                continue;
            }
            if ((size.cx > least.cx && coversMore(least.cx + 1, least.cy)) ||
                (size.cy > least.cy && coversMore(least.cx, least.cy + 1))) {
                continue;
            }
        }
        LONGLONG placeCovers = -1;
        const POINT place = Place(size.cx, size.cy, placeCovers);
        if (covered < 0 || placeCovers < covered) {
            first = i;
            at = place;
            covered = placeCovers;
        }
    }
    return first;
}

bool CVALabelPlacer::Find(LONG width, LONG height, bool clearOnly, POINT& at, LONGLONG& covered)
{
    Placed* known = nullptr;
    for (Placed& placed : m_placed) {
        if (placed.width == width && placed.height == height) {
            known = &placed;
            break;
        }
    }
    // A size known to have no clear place, whose least covered place is not known yet.
    const bool coveringOnly = known != nullptr && known->covered < 0;
    if (known != nullptr && (!coveringOnly || clearOnly)) {
        covered = known->covered;
        at = known->at;
        return !coveringOnly;
    }
    const POINT fitted{ClampStart(m_origin.x, m_bounds.left, m_bounds.right, width),
                       ClampStart(m_origin.y, m_bounds.top, m_bounds.bottom, height)};
    const bool exact = m_exact && width >= 0 && height >= 0 && InExactRange(width) && InExactRange(height);
    bool found = true;
    Placed result{width, height, POINT{0, 0}, -1, false, {}};
    const RECT atOrigin{fitted.x, fitted.y, SaturatedEnd(fitted.x, width), SaturatedEnd(fitted.y, height)};
    if (std::none_of(m_avoid.begin(), m_avoid.end(),
                     [&](const RECT& box) { return OverlapArea(atOrigin, box) > 0; })) {
        // The origin's own place is clear: the first tried, at no distance.
        at = fitted;
        covered = 0;
    } else if (exact) {
        found = PlaceOnGrid(width, height, fitted, clearOnly, coveringOnly, at, covered, result);
    } else {
        at = PlaceAtEveryPlace(width, height, fitted, m_bounds, m_avoid, covered);
    }
    if (found) {
        result.at = at;
        result.covered = covered;
    }
    if (known != nullptr) {
        *known = std::move(result);
    } else {
        m_placed.push_back(std::move(result));
    }
    return found;
}

LONGLONG CVALabelPlacer::CoveredAt(const RECT& box) const
{
    LONGLONG area = 0;
    for (const RECT& other : m_avoid) {
        area += OverlapArea(box, other);
    }
    return area;
}

bool CVALabelPlacer::GrownCoversMore(LONG width, LONG height, const SIZE& grow, bool& more) const
{
    // The grown box covers at least as much as the smaller one wherever it goes, and where it covers
    // no more the smaller one covers its least both at that place and one pixel further along the
    // growth. Of the grown box's grid places such a place, or the one a pixel further along, is one
    // of the smaller box's grid places (their edges touch the same boxes, or bounds): so the grown
    // box covers no more than the least somewhere exactly when it does at one of the smaller box's
    // least covered places, or a pixel back from one.
    const bool wider = grow.cx == 1 && grow.cy == 0;
    if (!wider && !(grow.cx == 0 && grow.cy == 1)) {
        return false;
    }
    const Placed* known = nullptr;
    for (const Placed& placed : m_placed) {
        if (placed.width == width && placed.height == height) {
            known = &placed;
            break;
        }
    }
    const LONG grownWidth = width + grow.cx;
    const LONG grownHeight = height + grow.cy;
    if (known == nullptr || !known->leastKnown || !Sweeps(grownWidth, grownHeight) ||
        static_cast<LONGLONG>(m_bounds.left) + grownWidth > m_bounds.right ||
        static_cast<LONGLONG>(m_bounds.top) + grownHeight > m_bounds.bottom) {
        return false;
    }
    for (const POINT& at : known->least) {
        for (const POINT place : {at, POINT{at.x - grow.cx, at.y - grow.cy}}) {
            if (place.x < m_bounds.left || place.y < m_bounds.top ||
                static_cast<LONGLONG>(place.x) + grownWidth > m_bounds.right ||
                static_cast<LONGLONG>(place.y) + grownHeight > m_bounds.bottom) {
                continue;
            }
            if (CoveredAt(RECT{place.x, place.y, place.x + grownWidth, place.y + grownHeight}) <=
                known->covered) {
                more = false;
                return true;
            }
        }
    }
    more = true;
    return true;
}

void CVALabelPlacer::FindSpans(const std::vector<LONG>& places, LONG extent, const std::vector<Edge>& far,
                               const std::vector<Edge>& near, size_t at)
{
    // A box of extent starting at p overlaps [near, far) when near - extent < p < far; with the
    // edges in ascending order the spans' ends are found walking the places once for each kind.
    size_t count = 0;
    for (const Edge& edge : near) {
        const LONGLONG low = static_cast<LONGLONG>(edge.at) - extent;
        while (count < places.size() && places[count] <= low) {
            ++count;
        }
        m_work.spans[4 * BoxOf(edge) + at] = count;
    }
    count = 0;
    for (const Edge& edge : far) {
        while (count < places.size() && places[count] < edge.at) {
            ++count;
        }
        m_work.spans[4 * BoxOf(edge) + at + 1] = count;
    }
}

void CVALabelPlacer::MakeAxis(Axis& axis, LONG fitted, LONG low, LONG high, LONG extent,
                              const std::vector<Edge>& far, const std::vector<Edge>& near)
{
    // Moving a place inside [low, high - extent] keeps the order of places, so the sorted edges and
    // the three fixed places, sorted, merge into the sorted places. Of places that coincide the first
    // tried gives the order, whichever comes first in the merge.
    const auto clamped = [&](LONGLONG start, int order) {
        return Edge{ClampStart(start, low, high, extent), order};
    };
    Edge fixed[] = {clamped(fitted, 0), clamped(low, 1), clamped(static_cast<LONGLONG>(high) - extent, 2)};
    std::sort(std::begin(fixed), std::end(fixed), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    axis.at.clear();
    axis.order.clear();
    size_t i = 0;
    size_t j = 0;
    size_t k = 0;
    Edge a{0, 0};
    Edge b{0, 0};
    bool hasA = false;
    bool hasB = false;
    const auto nextA = [&] {
        hasA = i < far.size();
        if (hasA) {
            a = clamped(far[i].at, far[i].order);
            ++i;
        }
    };
    const auto nextB = [&] {
        hasB = j < near.size();
        if (hasB) {
            b = clamped(static_cast<LONGLONG>(near[j].at) - extent, near[j].order);
            ++j;
        }
    };
    nextA();
    nextB();
    while (hasA || hasB || k < 3) {
        Edge edge{0, 0};
        if (hasA && (!hasB || a.at <= b.at) && (k == 3 || a.at <= fixed[k].at)) {
            edge = a;
            nextA();
        } else if (hasB && (k == 3 || b.at <= fixed[k].at)) {
            edge = b;
            nextB();
        } else {
            edge = fixed[k++];
        }
        if (axis.at.empty() || axis.at.back() != edge.at) {
            axis.at.push_back(edge.at);
            axis.order.push_back(edge.order);
        } else {
            axis.order.back() = std::min(axis.order.back(), edge.order);
        }
    }
    axis.origin =
        static_cast<size_t>(std::lower_bound(axis.at.begin(), axis.at.end(), fitted) - axis.at.begin());
}

bool CVALabelPlacer::PlaceOnGrid(LONG width, LONG height, const POINT& fitted, bool clearOnly,
                                 bool coveringOnly, POINT& at, LONGLONG& covered, Placed& least)
{
    SortEdges();
    MakeAxis(m_work.columns, fitted.x, m_bounds.left, m_bounds.right, width, m_rights, m_lefts);
    MakeAxis(m_work.rows, fitted.y, m_bounds.top, m_bounds.bottom, height, m_bottoms, m_tops);
    const size_t columnCount = m_work.columns.at.size();
    const size_t rowCount = m_work.rows.at.size();
    const auto candidate = [&](size_t column, size_t row, LONGLONG area) {
        Candidate place;
        place.covered = area;
        place.at = POINT{m_work.columns.at[column], m_work.rows.at[row]};
        const double dx = static_cast<double>(place.at.x) - fitted.x;
        const double dy = static_cast<double>(place.at.y) - fitted.y;
        place.distance = dx * dx + dy * dy;
        place.xOrder = m_work.columns.order[column];
        place.yOrder = m_work.rows.order[row];
        return place;
    };

    // Each box as the span of columns and the span of rows where a placed box overlaps it.
    m_work.spans.assign(4 * m_avoid.size(), 0);
    FindSpans(m_work.columns.at, width, m_rights, m_lefts, 0);
    FindSpans(m_work.rows.at, height, m_bottoms, m_tops, 2);
    m_work.swept.clear();
    if (width > 0 && height > 0) {
        for (size_t i = 0; i < m_avoid.size(); ++i) {
            const RECT& box = m_avoid[i];
            if (box.left < box.right && box.top < box.bottom &&
                m_work.spans[4 * i] < m_work.spans[4 * i + 1] &&
                m_work.spans[4 * i + 2] < m_work.spans[4 * i + 3]) {
                m_work.swept.push_back(i);
            }
        }
    }
    // Where each box's span of columns starts and ends: 2 x box (+1 at its end), by column.
    m_work.columnEnds.assign(columnCount + 2, 0);
    for (const size_t i : m_work.swept) {
        ++m_work.columnEnds[m_work.spans[4 * i] + 1];
        ++m_work.columnEnds[m_work.spans[4 * i + 1] + 1];
    }
    for (size_t column = 1; column < m_work.columnEnds.size(); ++column) {
        m_work.columnEnds[column] += m_work.columnEnds[column - 1];
    }
    m_work.byColumn.resize(2 * m_work.swept.size());
    {
        std::vector<size_t>& next = m_work.nextByColumn;
        next.assign(m_work.columnEnds.begin(), m_work.columnEnds.end());
        for (const size_t i : m_work.swept) {
            m_work.byColumn[next[m_work.spans[4 * i]]++] = 2 * i;
            m_work.byColumn[next[m_work.spans[4 * i + 1]]++] = 2 * i + 1;
        }
    }

    // The clear place nearest to origin: column by column, the rows covered by the boxes over the
    // column counted; of each column only the clear rows nearest origin's row on either side can be
    // nearest.
    Candidate best;
    RowCover cover(coveringOnly ? 0 : rowCount, m_work.least, m_work.added);
    for (size_t column = 0; !coveringOnly && column < columnCount; ++column) {
        for (size_t k = m_work.columnEnds[column]; k < m_work.columnEnds[column + 1]; ++k) {
            const size_t i = m_work.byColumn[k] / 2;
            cover.Add(m_work.spans[4 * i + 2], m_work.spans[4 * i + 3], m_work.byColumn[k] % 2 == 0 ? 1 : -1);
        }
        for (const long row :
             {cover.LastClearUpTo(m_work.rows.origin), cover.FirstClearFrom(m_work.rows.origin)}) {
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
        at = best.at;
        return true;
    }
    if (clearOnly) {
        return false;
    }

    // None is clear: the area each place covers, column by column. Over a column a box covers its
    // overlap with the column's x span (across) times its overlap in y, and an overlap in y is a
    // sum of four ramps (y - c for y > c). The ramps' slopes and offsets, weighted by across, are
    // kept by the first row above each c; a pass down the column sums them into every row's area.
    // From one column to the next only the boxes whose across changes change them.
    m_work.rampRows.resize(4 * m_avoid.size());
    {
        // The starts of each kind ascend with the boxes' sorted edges: the rows above them are found
        // walking the rows once for each kind.
        const auto rampRows = [&](const std::vector<Edge>& edges, LONG shift, size_t kind) {
            size_t row = 0;
            for (const Edge& edge : edges) {
                const LONGLONG start = static_cast<LONGLONG>(edge.at) - shift;
                while (row < rowCount && m_work.rows.at[row] <= start) {
                    ++row;
                }
                m_work.rampRows[4 * BoxOf(edge) + kind] = row;
            }
        };
        rampRows(m_tops, height, 0);
        rampRows(m_tops, 0, 1);
        rampRows(m_bottoms, height, 2);
        rampRows(m_bottoms, 0, 3);
    }
    m_work.across.assign(m_avoid.size(), 0);
    m_work.slope.assign(rowCount + 1, 0);
    m_work.offset.assign(rowCount + 1, 0);
    // Whatever the row, a box's overlap in y is at most the lesser of the two heights: so from one
    // column to the next no row's area falls by more than the boxes' falls in across times that.
    LONGLONG fall = 0;
    const auto setAcross = [&](size_t i, LONGLONG across) {
        const LONGLONG change = across - m_work.across[i];
        if (change == 0) {
            return;
        }
        m_work.across[i] = across;
        const RECT& box = m_avoid[i];
        if (change < 0) {
            fall -= change * std::min<LONGLONG>(height, static_cast<LONGLONG>(box.bottom) - box.top);
        }
        const LONGLONG starts[] = {static_cast<LONGLONG>(box.top) - height, box.top,
                                   static_cast<LONGLONG>(box.bottom) - height, box.bottom};
        constexpr int kSigns[] = {1, -1, -1, 1};
        for (size_t k = 0; k < 4; ++k) {
            const size_t row = m_work.rampRows[4 * i + k];
            m_work.slope[row] += kSigns[k] * change;
            m_work.offset[row] += kSigns[k] * change * starts[k];
        }
    };
    m_work.active.clear();
    m_work.activeAt.resize(m_avoid.size());
    // The places covering as little as the best so far, while there are few.
    std::vector<POINT>& ties = least.least;
    ties.clear();
    bool tiesKept = true;
    // No place of the column swept last covers less than this (its least, or a bound on it).
    LONGLONG columnLeast = 0;
    for (size_t column = 0; column < columnCount; ++column) {
        fall = 0;
        for (size_t k = m_work.columnEnds[column]; k < m_work.columnEnds[column + 1]; ++k) {
            const size_t i = m_work.byColumn[k] / 2;
            if (m_work.byColumn[k] % 2 == 0) {
                m_work.activeAt[i] = m_work.active.size();
                m_work.active.push_back(i);
            } else {
                setAcross(i, 0);
                m_work.activeAt[m_work.active.back()] = m_work.activeAt[i];
                m_work.active[m_work.activeAt[i]] = m_work.active.back();
                m_work.active.pop_back();
            }
        }
        const LONGLONG x = m_work.columns.at[column];
        for (const size_t i : m_work.active) {
            const RECT& box = m_avoid[i];
            setAcross(i, std::min<LONGLONG>(x + width, box.right) - std::max<LONGLONG>(x, box.left));
        }
        const LONGLONG* slope = m_work.slope.data();
        const LONGLONG* offset = m_work.offset.data();
        const LONG* rows = m_work.rows.at.data();
        // Once some place is found, a column none of whose places covers as little is passed by:
        // unlooked at when the bound on its least tells, else on a first look down it, which keeps
        // nothing.
        columnLeast -= fall;
        if (best.covered >= 0) {
            const LONGLONG bound = best.covered;
            if (columnLeast > bound) {
                continue;
            }
            LONGLONG rising = 0;
            LONGLONG base = 0;
            LONGLONG lowest = LLONG_MAX;
            for (size_t row = 0; row < rowCount && lowest > bound; ++row) {
                rising += slope[row];
                base += offset[row];
                lowest = std::min(lowest, rising * rows[row] - base);
            }
            if (lowest > bound) {
                columnLeast = lowest;
                continue;
            }
        }
        LONGLONG rising = 0;
        LONGLONG base = 0;
        LONGLONG lowest = LLONG_MAX;
        for (size_t row = 0; row < rowCount; ++row) {
            rising += slope[row];
            base += offset[row];
            const LONGLONG area = rising * rows[row] - base;
            lowest = std::min(lowest, area);
            if (best.covered >= 0 && area > best.covered) {
                continue;
            }
            if (best.covered < 0 || area < best.covered) {
                ties.clear();
                tiesKept = true;
            }
            if (ties.size() < kMostLeastPlaces) {
                ties.push_back(POINT{static_cast<LONG>(x), m_work.rows.at[row]});
            } else {
                tiesKept = false;
            }
            const Candidate place = candidate(column, row, area);
            if (place.Before(best)) {
                best = place;
            }
        }
        columnLeast = lowest;
    }
    least.leastKnown = tiesKept;
    covered = best.covered;
    at = best.at;
    return true;
}

CVAClearRoom::CVAClearRoom(const RECT& bounds)
    : m_width(static_cast<LONGLONG>(bounds.right) - bounds.left),
      m_height(static_cast<LONGLONG>(bounds.bottom) - bounds.top)
{
    if (m_width > 0 && m_height > 0) {
        m_rects.push_back(Rect{bounds.left, bounds.top, bounds.right, bounds.bottom});
    }
}

void CVAClearRoom::Add(const RECT& box)
{
    if (!m_givenUp && box.left < box.right && box.top < box.bottom) {
        m_pending.push_back(box);
    }
}

void CVAClearRoom::Split(const RECT& box)
{
    // The rectangles the box covers part of give way to their parts clear of it (of each kind: left
    // of it, right of it, above and below); the others stay.
    for (std::vector<Rect>& parts : m_parts) {
        parts.clear();
    }
    for (std::vector<Rect>& touching : m_touching) {
        touching.clear();
    }
    size_t kept = 0;
    for (size_t i = 0; i < m_rects.size(); ++i) {
        const Rect r = m_rects[i];
        if (box.right <= r.left || box.left >= r.right || box.bottom <= r.top || box.top >= r.bottom) {
            // Beside the box and sharing some of its rows, or above or below it sharing some of its
            // columns, along the edge it touches.
            if (r.right == box.left || r.left == box.right || r.bottom == box.top || r.top == box.bottom) {
                const bool rows = r.top < box.bottom && r.bottom > box.top;
                const bool columns = r.left < box.right && r.right > box.left;
                if (rows && r.right == box.left) {
                    m_touching[0].push_back(r);
                }
                if (rows && r.left == box.right) {
                    m_touching[1].push_back(r);
                }
                if (columns && r.bottom == box.top) {
                    m_touching[2].push_back(r);
                }
                if (columns && r.top == box.bottom) {
                    m_touching[3].push_back(r);
                }
            }
            m_rects[kept++] = r;
            continue;
        }
        if (box.left > r.left) {
            m_parts[0].push_back(Rect{r.left, r.top, box.left, r.bottom});
        }
        if (box.right < r.right) {
            m_parts[1].push_back(Rect{box.right, r.top, r.right, r.bottom});
        }
        if (box.top > r.top) {
            m_parts[2].push_back(Rect{r.left, r.top, r.right, box.top});
        }
        if (box.bottom < r.bottom) {
            m_parts[3].push_back(Rect{r.left, box.bottom, r.right, r.bottom});
        }
    }
    m_rects.resize(kept);
    // A part inside another rectangle is not maximal. A rectangle holding a part left of the box
    // reaches into the box's rows, so it lies left of the box too and ends where the part ends: a
    // kept rectangle touching the box, or another part left of it; the same for the other kinds. A
    // kept rectangle is never inside a part: each part lies inside a rectangle that was maximal. Of
    // equal parts the first stays. Which part lies inside which is not foreseeable from one box to the
    // next: each is tested against all the others whole, without branching on the outcomes.
    const auto inside = [](const Rect& a, const Rect& b) {
        return static_cast<int>(a.left >= b.left) & static_cast<int>(a.top >= b.top) &
               static_cast<int>(a.right <= b.right) & static_cast<int>(a.bottom <= b.bottom);
    };
    for (size_t kind = 0; kind < 4; ++kind) {
        const std::vector<Rect>& parts = m_parts[kind];
        const std::vector<Rect>& touching = m_touching[kind];
        for (size_t i = 0; i < parts.size(); ++i) {
            const Rect part = parts[i];
            int within = 0;
            for (const Rect& other : touching) {
                within |= inside(part, other);
            }
            // Inside a part before it, or one after it that is not the same.
            for (size_t j = 0; j < i; ++j) {
                within |= inside(part, parts[j]);
            }
            for (size_t j = i + 1; j < parts.size(); ++j) {
                within |= inside(part, parts[j]) & (inside(parts[j], part) ^ 1);
            }
            if (within == 0) {
                m_rects.push_back(part);
            }
        }
    }
    if (m_rects.size() > kMostRects) {
        m_givenUp = true;
        m_rects.clear();
    }
}

void CVAClearRoom::TakeIn()
{
    for (size_t i = 0; i < m_pending.size() && !m_givenUp; ++i) {
        Split(m_pending[i]);
    }
    m_pending.clear();
}

bool CVAClearRoom::Knows(LONG width, LONG height, bool& clear)
{
    TakeIn();
    if (m_givenUp || width <= 0 || height <= 0 || width > m_width || height > m_height) {
        return false;
    }
    clear = std::any_of(m_rects.begin(), m_rects.end(), [&](const Rect& r) {
        return static_cast<LONGLONG>(r.right) - r.left >= width &&
               static_cast<LONGLONG>(r.bottom) - r.top >= height;
    });
    return true;
}

void CVAClearRoom::NearestPlaces(LONG width, LONG height, const POINT& fitted, std::vector<POINT>& places)
{
    TakeIn();
    places.clear();
    double least = 0;
    for (const Rect& r : m_rects) {
        if (static_cast<LONGLONG>(r.right) - r.left < width ||
            static_cast<LONGLONG>(r.bottom) - r.top < height) {
            continue;
        }
        const POINT at{std::clamp(fitted.x, r.left, static_cast<LONG>(r.right - width)),
                       std::clamp(fitted.y, r.top, static_cast<LONG>(r.bottom - height))};
        const double dx = static_cast<double>(at.x) - fitted.x;
        const double dy = static_cast<double>(at.y) - fitted.y;
        const double distance = dx * dx + dy * dy;
        if (places.empty() || distance < least) {
            places.assign(1, at);
            least = distance;
        } else if (distance == least && std::none_of(places.begin(), places.end(), [&](const POINT& p) {
                       return p.x == at.x && p.y == at.y;
                   })) {
            places.push_back(at);
        }
    }
}

std::vector<RECT> CVAClearRoom::GetRects()
{
    TakeIn();
    std::vector<RECT> rects;
    for (const Rect& r : m_rects) {
        rects.push_back(RECT{r.left, r.top, r.right, r.bottom});
    }
    return rects;
}
