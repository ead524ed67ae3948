// Wide solid strokes as spans: each segment swept by the pen's disc is a capsule, convex, so every
// row meets it in one interval found in closed form; the rows of the capsules are filled in turn
// (pixels where capsules overlap are written again with the same colour).
#include "platform/gdi/wide_line_raster_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace platform::gdi::detail {
namespace {

// The sample point of a pixel lies this far up and left of its centre: an edge through the centre
// counts for the pixel right of or below it, as in QPainter's aliased fills. Far below the outline's
// grid (1/64) and far above the rounding of doubles at the coordinates allowed.
constexpr double kSampleShift = 1.0 / 65536;

struct WideSpanSink {
    uint32_t* bits = nullptr;
    qsizetype wordsPerLine = 0;
    uint32_t colour = 0;
    // The parts of the image that may be painted, in device coordinates, y-x banded as QRegion
    // keeps them: bands by rising rows, so bottoms never fall.
    std::vector<QRect> rects;
    int top = 0;
    int bottom = -1; // inclusive

    // Paints pixels first..last (inclusive) of row y, where they fall in the paintable parts.
    void Fill(int y, int first, int last) const
    {
        auto it = std::partition_point(rects.begin(), rects.end(),
                                       [y](const QRect& rect) { return rect.bottom() < y; });
        uint32_t* line = bits + static_cast<qsizetype>(y) * wordsPerLine;
        for (; it != rects.end() && it->top() <= y; ++it) {
            const int from = std::max(first, it->left());
            const int to = std::min(last, it->right());
            if (from <= to) {
                std::fill(line + from, line + to + 1, colour);
            }
        }
    }
};

// A point of the stroker's outline: held in 1/64 of a pixel, rounded to the nearest.
double ToOutlineGrid(double value)
{
    return std::nearbyint(value * 64) / 64;
}

// One segment's capsule: the discs at both ends and the band between them, whose corners (the
// ends moved r across the segment) lie on the outline's grid of 1/64 pixel.
struct Capsule {
    double ax, ay, bx, by, r;
    double cornerX[4], cornerY[4]; // the band, in order round it

    Capsule(double ax, double ay, double bx, double by, double r) : ax(ax), ay(ay), bx(bx), by(by), r(r)
    {
        const double length = std::hypot(bx - ax, by - ay);
        const double nx = -(by - ay) / length * r;
        const double ny = (bx - ax) / length * r;
        const double x[4] = {ax + nx, bx + nx, bx - nx, ax - nx};
        const double y[4] = {ay + ny, by + ny, by - ny, ay - ny};
        for (int i = 0; i < 4; ++i) {
            cornerX[i] = ToOutlineGrid(x[i]);
            cornerY[i] = ToOutlineGrid(y[i]);
        }
    }

    // The interval [lo, hi] of x the capsule covers on row y; false when the row misses it. The
    // capsule is convex, so its pieces' intervals on the row join into one: their hull.
    bool Row(double y, double& lo, double& hi) const
    {
        lo = std::numeric_limits<double>::infinity();
        hi = -lo;
        auto take = [&](double x) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        };
        for (const auto& [cx, cy] : {std::pair{ax, ay}, std::pair{bx, by}}) {
            const double dy = y - cy;
            const double h2 = r * r - dy * dy;
            if (h2 >= 0) {
                const double half = std::sqrt(h2);
                take(cx - half);
                take(cx + half);
            }
        }
        // The band is a convex quadrilateral: the row crosses its edges at its ends.
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            const double y0 = cornerY[i];
            const double y1 = cornerY[j];
            if (y < std::min(y0, y1) || y > std::max(y0, y1)) {
                continue;
            }
            if (y0 == y1) {
                take(cornerX[i]);
                take(cornerX[j]);
            } else {
                take(cornerX[i] + (y - y0) * (cornerX[j] - cornerX[i]) / (y1 - y0));
            }
        }
        return lo <= hi;
    }

    double Top() const { return std::min({ay - r, by - r, cornerY[0], cornerY[1], cornerY[2], cornerY[3]}); }
    double Bottom() const
    {
        return std::max({ay + r, by + r, cornerY[0], cornerY[1], cornerY[2], cornerY[3]});
    }
};

void FillCapsule(const WideSpanSink& sink, const Capsule& capsule, int imageWidth)
{
    // Rows whose sample line y + 0.5 - kSampleShift meets the capsule.
    const double rowShift = 0.5 - kSampleShift;
    const double firstRow = std::ceil(capsule.Top() - rowShift);
    const double lastRow = std::floor(capsule.Bottom() - rowShift);
    const int from = static_cast<int>(std::max<double>(firstRow, sink.top));
    const int to = static_cast<int>(std::min<double>(lastRow, sink.bottom));
    for (int row = from; row <= to; ++row) {
        double lo = 0;
        double hi = 0;
        if (!capsule.Row(row + rowShift, lo, hi)) {
            continue;
        }
        // Pixels x with lo <= x + 0.5 - kSampleShift <= hi, within the image.
        const double first = std::max(0.0, std::ceil(lo - rowShift));
        const double last = std::min(imageWidth - 1.0, std::floor(hi - rowShift));
        if (first <= last) {
            sink.Fill(row, static_cast<int>(first), static_cast<int>(last));
        }
    }
}

bool FitsLimit(long long value)
{
    return value >= -kWideStrokeCoordinateLimit && value <= kWideStrokeCoordinateLimit;
}

} // namespace

bool FillWideStroke(const WideStrokeTarget& target, const QPoint* points, int count, bool closed, int width)
{
    QImage* image = target.image;
    if (image == nullptr || image->isNull() || points == nullptr || count < 1 || width < 2 ||
        width > kWideStrokeCoordinateLimit || image->devicePixelRatio() != 1.0) {
        return false;
    }
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!FitsLimit(static_cast<long long>(points[i].x()) + target.origin.x()) ||
            !FitsLimit(static_cast<long long>(points[i].y()) + target.origin.y())) {
            return false;
        }
    }

    WideSpanSink sink;
    const QRect all = image->rect();
    if (target.clip != nullptr) {
        for (const QRect& rect : *target.clip) {
            const QRect part = rect.intersected(all);
            if (!part.isEmpty()) {
                sink.rects.push_back(part);
            }
        }
    } else {
        sink.rects.push_back(all);
    }
    if (sink.rects.empty()) {
        return true;
    }
    sink.top = sink.rects.front().top();
    sink.bottom = sink.rects.back().bottom();
    sink.colour = target.colour | 0xFF000000u;
    // Taken once: a non-const line access per row would check for sharing each time.
    sink.bits = reinterpret_cast<uint32_t*>(image->bits());
    sink.wordsPerLine = image->bytesPerLine() / static_cast<qsizetype>(sizeof(uint32_t));

    const double r = width / 2.0;
    const int segments = closed && count > 2 ? count : count - 1;
    for (int i = 0; i < segments; ++i) {
        const QPoint& a = points[i];
        const QPoint& b = points[(i + 1) % count];
        if (a == b) {
            continue;
        }
        const Capsule capsule(double(a.x()) + target.origin.x(), double(a.y()) + target.origin.y(),
                              double(b.x()) + target.origin.x(), double(b.y()) + target.origin.y(), r);
        FillCapsule(sink, capsule, all.width());
    }
    return true;
}

} // namespace platform::gdi::detail
