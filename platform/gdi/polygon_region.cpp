// Polygon regions by scan conversion: one pass over the rows, the edges crossing a row sorted by
// where they cross it, identical neighbouring rows kept as one band (rows crossed only by upright
// edges taken at once).
#include "platform/gdi/polygon_region_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::gdi::detail {
namespace {

// An edge crossing rows top to bottom - 1 from (x0, top); on row y it first covers the pixel
// x0 + ceil((y - top) * dx / dy), kept exactly as x0 + q + (r != 0) with (y - top) * dx = q * dy + r and
// 0 <= r < dy, stepped a row at a time without a division.
struct Edge {
    int64_t top;          // first row the edge crosses
    int64_t bottom;       // the row after its last
    int64_t x0, dy;       // dy > 0
    int64_t qStep, rStep; // dx = qStep * dy + rStep, 0 <= rStep < dy
    int64_t q = 0, r = 0; // on the row being scanned
    int direction;        // +1 going down, -1 going up

    int64_t Crossing() const { return x0 + q + (r != 0 ? 1 : 0); }
    void Step()
    {
        q += qStep;
        r += rStep;
        if (r >= dy) {
            ++q;
            r -= dy;
        }
    }
};

int ClampToInt(int64_t value)
{
    return value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : static_cast<int>(value));
}

} // namespace

QRegion PolygonRegion(const POINT* points, int count, bool winding)
{
    std::vector<Edge> edges;
    for (int i = 0; i < count; ++i) {
        const POINT& a = points[i];
        const POINT& b = points[(i + 1) % count];
        if (a.y == b.y) {
            continue; // horizontal edges cross no row
        }
        const bool down = b.y > a.y;
        const POINT& upper = down ? a : b;
        const POINT& lower = down ? b : a;
        const int64_t dx = static_cast<int64_t>(lower.x) - upper.x;
        const int64_t dy = static_cast<int64_t>(lower.y) - upper.y;
        int64_t qStep = dx / dy;
        if (dx % dy != 0 && dx < 0) {
            --qStep; // rounded down, not toward zero
        }
        edges.push_back({upper.y, lower.y, upper.x, dy, qStep, dx - qStep * dy, 0, 0, down ? 1 : -1});
    }
    if (edges.empty()) {
        return QRegion();
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.top < q.top; });
    int64_t lastRow = edges.front().top;
    for (const Edge& e : edges) {
        lastRow = std::max(lastRow, e.bottom);
    }

    std::vector<QRect> rects;
    size_t bandStart = 0;
    std::vector<std::pair<int, int>> bandSpans; // the spans of the band being built
    std::vector<std::pair<int, int>> spans;
    std::vector<std::pair<int, int>> crossings; // (first pixel, direction)
    std::vector<Edge*> active;
    size_t next = 0;
    for (int64_t y = edges.front().top; y < lastRow; ++y) {
        while (next < edges.size() && edges[next].top <= y) {
            active.push_back(&edges[next++]);
        }
        active.erase(
            std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->bottom <= y; }),
            active.end());
        crossings.clear();
        for (Edge* e : active) {
            crossings.emplace_back(ClampToInt(e->Crossing()), e->direction);
            e->Step();
        }
        // Crossings that share a first pixel enclose no pixel between them: their order does not
        // matter.
        std::sort(crossings.begin(), crossings.end());
        spans.clear();
        int inside = 0;
        for (const auto& [x, direction] : crossings) {
            const bool wasInside = inside != 0;
            inside = winding ? inside + direction : (inside ^ 1);
            if (!wasInside && inside != 0) {
                if (!spans.empty() && spans.back().second >= x) {
                    spans.back().second = INT_MIN; // reopened where it ended: one span
                } else {
                    spans.emplace_back(x, INT_MIN);
                }
            } else if (wasInside && inside == 0) {
                spans.back().second = x;
                if (spans.back().second <= spans.back().first) {
                    spans.pop_back();
                }
            }
        }
        const int row = ClampToInt(y);
        if (spans == bandSpans && bandStart < rects.size()) {
            for (size_t r = bandStart; r < rects.size(); ++r) {
                rects[r].setBottom(row);
            }
        } else {
            bandStart = rects.size();
            for (const auto& [left, right] : spans) {
                rects.emplace_back(QPoint(left, row), QPoint(right - 1, row));
            }
            bandSpans = spans;
        }
        // While only upright edges cross the rows and none starts or ends, every row is this one
        // again: the band reaches down to the next row where an edge starts or ends.
        int64_t differs = next < edges.size() ? std::min(lastRow, edges[next].top) : lastRow;
        const bool upright = std::all_of(active.begin(), active.end(), [&differs](const Edge* e) {
            differs = std::min(differs, e->bottom);
            return e->qStep == 0 && e->rStep == 0;
        });
        if (upright && differs > y + 1) {
            for (size_t r = bandStart; r < rects.size(); ++r) {
                rects[r].setBottom(ClampToInt(differs - 1));
            }
            y = differs - 1;
        }
    }
    QRegion region;
    if (!rects.empty()) {
        region.setRects(rects.data(), static_cast<int>(rects.size()));
    }
    return region;
}

} // namespace platform::gdi::detail
