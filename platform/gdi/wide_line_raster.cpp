// Wide solid strokes as spans: each segment swept by the pen's disc is a capsule, convex, so every
// row meets it in one run of pixels: the hull of the runs of its pieces (the discs at both ends and
// the band between them). The rows of the capsules are filled in turn (pixels where capsules overlap
// are written again with the same colour).
//
// Every point is a whole pixel, so a disc's run on each row lies at the same offsets from its
// centre's column whatever the centre: they are worked out once per pen. The band is a
// parallelogram; its sides cross a row where straight lines do, worked out per row.
#include "platform/gdi/wide_line_raster_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace platform::gdi::detail {
namespace {

// The sample point of a pixel lies this far up and left of its centre: an edge through the centre
// counts for the pixel right of or below it, as in QPainter's aliased fills. Far below the outline's
// grid (1/64) and far above the rounding of doubles at the coordinates allowed. Row y samples at
// y + kRowShift, column x at x + kRowShift.
constexpr double kSampleShift = 1.0 / 65536;
constexpr double kRowShift = 0.5 - kSampleShift;

// A run of pixels [first, last] on a row. A piece of a capsule that meets the row but holds no
// pixel centre gives first = last + 1 at its place; a piece that misses the row gives kNoRun.
struct Run {
    int first;
    int last;
};
constexpr Run kNoRun = {INT_MAX / 2, INT_MIN / 2};

// The hull of two runs: the runs of the pieces of a convex shape join into the shape's run, as
// ceil and floor keep the order of the pieces' ends.
Run Join(Run a, Run b)
{
    return Run{std::min(a.first, b.first), std::max(a.last, b.last)};
}

// floor(value) for |value| below kFloorBias: truncation of a positive number, which is one
// instruction where floor itself takes a dozen on the baseline instruction set. The sum keeps
// value to within 2^-28 of a pixel, far inside kSampleShift. (Points and pens are limited so that
// every value here stays far inside kFloorBias.)
constexpr double kFloorBias = 1 << 24;
int Floor(double value)
{
    return static_cast<int>(value + kFloorBias) - static_cast<int>(kFloorBias);
}

// The pixels from the first whose sample lies at or right of lo to the last whose sample lies at
// or left of hi.
Run RunBetween(double lo, double hi)
{
    return Run{-Floor(kRowShift - lo), Floor(hi - kRowShift)};
}

// A point of the stroker's outline: held in 1/64 of a pixel, rounded to the nearest.
double ToOutlineGrid(double value)
{
    return Floor(value * 64 + 0.5) * (1.0 / 64);
}

// The runs of a disc of radius r about a whole pixel's corner (cx, cy): on row cy + k, pixels
// cx + Offsets(k).first to cx + Offsets(k).last, for k within Reach().
class DiscRuns {
public:
    explicit DiscRuns(double r) : m_reach(static_cast<int>(std::ceil(r)))
    {
        std::fill(m_runs, m_runs + 2 * m_reach + 1, kNoRun);
        for (int k = -m_reach; k <= m_reach; ++k) {
            const double dy = k + kRowShift;
            const double h2 = r * r - dy * dy;
            if (h2 >= 0) {
                const double half = std::sqrt(h2);
                m_runs[k + m_reach] = RunBetween(-half, half);
            }
        }
    }
    int Reach() const { return m_reach; }

    // Joins the runs of the disc about (cx, cy) into runs[0 ..] of rows firstRow to lastRow.
    void JoinInto(int cx, int cy, int firstRow, int lastRow, Run* runs) const
    {
        const int from = std::max(firstRow, cy - m_reach);
        const int to = std::min(lastRow, cy + m_reach);
        for (int row = from; row <= to; ++row) {
            const Run& offsets = m_runs[row - cy + m_reach];
            Run& run = runs[row - firstRow];
            run = Join(run, Run{cx + offsets.first, cx + offsets.last});
        }
    }

private:
    int m_reach;
    Run m_runs[kWideStrokeMaxWidth + 1];
};

// The band of a segment: the parallelogram whose corners are the ends moved r across the segment,
// on the outline's grid. As the ends are whole pixels, that is moving them by the same offset,
// rounded once: two sides run along the segment and two across it. From its top corner two chains
// of sides run down to its bottom corner, one on each side; a row meets one side of each.
class Band {
public:
    Band(int ax, int ay, int bx, int by, double r)
    {
        const int dx = bx - ax;
        const int dy = by - ay;
        const double scale = r / std::sqrt(double(dx) * dx + double(dy) * dy);
        const double ox = ToOutlineGrid(-dy * scale);
        const double oy = ToOutlineGrid(dx * scale);
        m_x[0] = ax + ox;
        m_y[0] = ay + oy;
        m_x[1] = bx + ox;
        m_y[1] = by + oy;
        m_x[2] = bx - ox;
        m_y[2] = by - oy;
        m_x[3] = ax - ox;
        m_y[3] = ay - oy;
        // Sides 0-1 and 2-3 run along the segment, 1-2 and 3-0 across it.
        m_slopeAlong = dy != 0 ? double(dx) / dy : 0;
        m_slopeAcross = oy != 0 ? ox / oy : 0;
        m_top = 0;
        m_bottom = 0;
        for (int i = 1; i < 4; ++i) {
            m_top = m_y[i] < m_y[m_top] ? i : m_top;
            m_bottom = m_y[i] > m_y[m_bottom] ? i : m_bottom;
        }
        // With rows growing downwards, corners in clockwise order put the chain that follows them
        // from the top on the right: the offset turns the segment's direction clockwise when it
        // points to the direction's right, (-dy, dx).
        m_forwardOnRight = dx * oy - dy * ox < 0;
    }

    // Rows whose sample lies within the band's rows (none samples on the outline's grid).
    int FirstRow() const { return -Floor(kRowShift - m_y[m_top]); }
    int LastRow() const { return Floor(m_y[m_bottom] - kRowShift); }

    // Sets runs[0 ..] of rows firstRow to lastRow to the band's runs, kNoRun off the band.
    void Into(int firstRow, int lastRow, Run* runs) const
    {
        std::fill(runs, runs + (lastRow - firstRow + 1), kNoRun);
        ChainInto(1, m_forwardOnRight, firstRow, lastRow, runs);
        ChainInto(3, !m_forwardOnRight, firstRow, lastRow, runs);
    }

private:
    // Sets the right (or left) ends of the runs from the chain of sides that leaves the top corner
    // in the corners' order (step 1) or against it (step 3).
    void ChainInto(int step, bool right, int firstRow, int lastRow, Run* runs) const
    {
        for (int from = m_top; from != m_bottom; from = (from + step) % 4) {
            const int to = (from + step) % 4;
            const double top = m_y[from];
            const double bottom = m_y[to];
            if (!(top < bottom)) {
                continue; // a level side: its ends belong to its neighbours
            }
            const bool along = from + to == 1 || from + to == 5; // sides 0-1 and 2-3
            const double slope = along ? m_slopeAlong : m_slopeAcross;
            const int rowFrom = std::max(firstRow, -Floor(kRowShift - top));
            const int rowTo = std::min(lastRow, Floor(bottom - kRowShift));
            // Where the side crosses the first row's sample line, moved to the pixel's sample.
            double x = m_x[from] + (rowFrom + kRowShift - top) * slope - kRowShift;
            Run* run = runs + (rowFrom - firstRow);
            if (slope == 0) {
                // An upright side (of an upright or level segment): one column for all its rows.
                const int end = right ? Floor(x) : -Floor(-x);
                for (int row = rowFrom; row <= rowTo; ++row, ++run) {
                    (right ? run->last : run->first) = end;
                }
            } else if (right) {
                for (int row = rowFrom; row <= rowTo; ++row, ++run, x += slope) {
                    run->last = Floor(x);
                }
            } else {
                for (int row = rowFrom; row <= rowTo; ++row, ++run, x += slope) {
                    run->first = -Floor(-x);
                }
            }
        }
    }

    double m_x[4];
    double m_y[4];
    double m_slopeAlong;
    double m_slopeAcross;
    int m_top;
    int m_bottom;
    bool m_forwardOnRight;
};

struct WideSpanSink {
    uint32_t* bits = nullptr;
    qsizetype wordsPerLine = 0;
    int width = 0;
    uint32_t colour = 0;
    // The parts of the image that may be painted, in device coordinates, y-x banded as QRegion
    // keeps them (bands by rising rows, so bottoms never fall), and the rows they and the image
    // share. Columns outside the image are left out before Fill.
    const QRect* rects = nullptr;
    const QRect* rectsEnd = nullptr;
    int top = 0;
    int bottom = -1; // inclusive

    // Paints pixels first..last (inclusive) of row y, where they fall in the paintable parts.
    void Fill(int y, int first, int last) const
    {
        uint32_t* line = bits + static_cast<qsizetype>(y) * wordsPerLine;
        if (rectsEnd - rects == 1) {
            FillPart(line, first, last, *rects);
            return;
        }
        const QRect* it =
            std::partition_point(rects, rectsEnd, [y](const QRect& rect) { return rect.bottom() < y; });
        for (; it != rectsEnd && it->top() <= y; ++it) {
            FillPart(line, first, last, *it);
        }
    }
    // Paints pixels first..last of rows fromRow..toRow (inclusive), where they fall in the paintable
    // parts.
    void FillBlock(int fromRow, int toRow, int first, int last) const
    {
        if (rectsEnd - rects != 1) {
            for (int row = fromRow; row <= toRow; ++row) {
                Fill(row, first, last);
            }
            return;
        }
        const int from = std::max(first, rects->left());
        const int to = std::min(last, rects->right());
        uint32_t* line = bits + static_cast<qsizetype>(fromRow) * wordsPerLine;
        for (int row = fromRow; row <= toRow && from <= to; ++row, line += wordsPerLine) {
            std::fill(line + from, line + to + 1, colour);
        }
    }
    void FillPart(uint32_t* line, int first, int last, const QRect& part) const
    {
        const int from = std::max(first, part.left());
        const int to = std::min(last, part.right());
        for (int x = from; x <= to; ++x) {
            line[x] = colour;
        }
    }
};

// Paints the runs of rows firstRow .. firstRow + count - 1, moved right by dx, within the image.
void FillRuns(const WideSpanSink& sink, int firstRow, int count, const Run* runs, int dx)
{
    const int from = std::max(firstRow, sink.top);
    const int to = std::min(firstRow + count - 1, sink.bottom);
    for (int row = from; row <= to; ++row) {
        const Run& run = runs[row - firstRow];
        const int first = std::max(run.first + dx, 0);
        const int last = std::min(run.last + dx, sink.width - 1);
        if (first <= last) {
            sink.Fill(row, first, last);
        }
    }
}

// Fills the capsule of the segment from (ax, ay) to (bx, by), in device pixels, a != b: its runs
// are worked out for up to kRowsAtOnce rows at a time. Between the discs of an upright segment
// (the sides of frames) every row has the band's one run.
void FillCapsule(const WideSpanSink& sink, const DiscRuns& discs, int ax, int ay, int bx, int by, double r)
{
    constexpr int kRowsAtOnce = 256;
    Run runs[kRowsAtOnce];
    const Band band(ax, ay, bx, by, r);
    auto fillRows = [&](int firstRow, int lastRow) {
        for (int from = firstRow; from <= lastRow; from += kRowsAtOnce) {
            const int to = std::min(lastRow, from + kRowsAtOnce - 1);
            band.Into(from, to, runs);
            discs.JoinInto(ax, ay, from, to, runs);
            discs.JoinInto(bx, by, from, to, runs);
            FillRuns(sink, from, to - from + 1, runs, 0);
        }
    };
    const int firstRow =
        std::max(std::min({ay - discs.Reach(), by - discs.Reach(), band.FirstRow()}), sink.top);
    const int lastRow =
        std::min(std::max({ay + discs.Reach(), by + discs.Reach(), band.LastRow()}), sink.bottom);
    const int middleFrom = std::max(std::min(ay, by) + discs.Reach() + 1, firstRow);
    const int middleTo = std::min(std::max(ay, by) - discs.Reach() - 1, lastRow);
    if (ax != bx || middleFrom > middleTo) {
        fillRows(firstRow, lastRow);
        return;
    }
    fillRows(firstRow, middleFrom - 1);
    const Run run = RunBetween(ax - r, ax + r);
    sink.FillBlock(middleFrom, middleTo, std::max(run.first, 0), std::min(run.last, sink.width - 1));
    fillRows(middleTo + 1, lastRow);
}

// The capsules of short segments, worked out once per stroke by the segment's steps: a trace of
// positions a pixel or two apart has a few kinds of segments, drawn over and over. A capsule moved
// by whole pixels has its runs moved by as much (its band's corners are its ends plus an offset).
class ShortCapsules {
public:
    static constexpr int kSteps = 2;    // segments of up to 2 pixels each way
    static constexpr int kMaxReach = 4; // pens up to 8 pixels wide
    static bool Fits(int dx, int dy, const DiscRuns& discs)
    {
        return dx >= -kSteps && dx <= kSteps && dy >= -kSteps && dy <= kSteps && discs.Reach() <= kMaxReach;
    }

    // Fills the capsule of the segment from (ax, ay) by (dx, dy), which Fits.
    void Fill(const WideSpanSink& sink, const DiscRuns& discs, int ax, int ay, int dx, int dy, double r)
    {
        Shape& shape = m_shapes[(dx + kSteps) * (2 * kSteps + 1) + dy + kSteps];
        if (shape.count == 0) {
            const Band band(0, 0, dx, dy, r);
            shape.firstRow = std::min({-discs.Reach(), dy - discs.Reach(), band.FirstRow()});
            const int lastRow = std::max({discs.Reach(), dy + discs.Reach(), band.LastRow()});
            shape.count = lastRow - shape.firstRow + 1;
            band.Into(shape.firstRow, lastRow, shape.runs);
            discs.JoinInto(0, 0, shape.firstRow, lastRow, shape.runs);
            discs.JoinInto(dx, dy, shape.firstRow, lastRow, shape.runs);
        }
        FillRuns(sink, ay + shape.firstRow, shape.count, shape.runs, ax);
    }

private:
    struct Shape {
        int firstRow = 0;
        int count = 0; // 0: not worked out yet
        Run runs[2 * kSteps + 2 * kMaxReach + 1];
    };
    Shape m_shapes[(2 * kSteps + 1) * (2 * kSteps + 1)];
};

bool FitsLimit(long long value)
{
    return value >= -kWideStrokeCoordinateLimit && value <= kWideStrokeCoordinateLimit;
}

} // namespace

bool FillWideStroke(const WideStrokeTarget& target, const QPoint* points, int count, bool closed, int width)
{
    QImage* image = target.image;
    if (image == nullptr || image->isNull() || points == nullptr || count < 1 || width < 2 ||
        width > kWideStrokeMaxWidth || image->devicePixelRatio() != 1.0) {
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
    QRect reach = all;
    if (target.clip != nullptr) {
        sink.rects = target.clip->begin();
        sink.rectsEnd = target.clip->end();
        reach = all.intersected(target.clip->boundingRect());
    } else {
        sink.rects = &all;
        sink.rectsEnd = &all + 1;
    }
    if (reach.isEmpty()) {
        return true;
    }
    sink.top = reach.top();
    sink.bottom = reach.bottom();
    sink.width = all.width();
    sink.colour = target.colour | 0xFF000000u;
    // Taken once: a non-const line access per row would check for sharing each time.
    sink.bits = reinterpret_cast<uint32_t*>(image->bits());
    sink.wordsPerLine = image->bytesPerLine() / static_cast<qsizetype>(sizeof(uint32_t));

    const double r = width / 2.0;
    const DiscRuns discs(r);
    const int dx = target.origin.x();
    const int dy = target.origin.y();
    ShortCapsules shortCapsules;
    const int segments = closed && count > 2 ? count : count - 1;
    for (int i = 0; i < segments; ++i) {
        const QPoint& a = points[i];
        const QPoint& b = points[(i + 1) % count];
        if (a == b) {
            continue;
        }
        const int stepX = b.x() - a.x();
        const int stepY = b.y() - a.y();
        if (ShortCapsules::Fits(stepX, stepY, discs)) {
            shortCapsules.Fill(sink, discs, a.x() + dx, a.y() + dy, stepX, stepY, r);
        } else {
            FillCapsule(sink, discs, a.x() + dx, a.y() + dy, b.x() + dx, b.y() + dy, r);
        }
    }
    return true;
}

} // namespace platform::gdi::detail
