// CVAHistogramMatcher: compares the grey-level content of object boxes between the previous and
// the current analysis picture of a channel, and finds where a box's content moved to within a
// few blocks.
//
// The histogram of a box counts the pixels of its inner box (the box shrunk on every side by a
// quarter of its width or height, each edge then kept inside the picture) in 16 bins of 16 grey
// levels. Two histograms differ by the sum of the absolute differences of their bins; the
// normalised difference is that sum x 256 / (area of the whole box / 4), so that a box whose inner
// pixels all change bin scores 512 whatever its size.
#pragma once

#include "analytics/model/va_component.h"

#include <array>
#include <climits>

class CVAImage;
class CVATracePoint;

class CVAHistogramMatcher : public CVAComponent {
public:
    static constexpr int kBins = 16;
    // What Search returns when no position could be measured.
    static constexpr int kNoMatch = INT_MAX;
    // The most positions a search visits: the centre and the rings at distance 1, 2 and 3.
    static constexpr int kMaxSearchPositions = 49;

    using Histogram = std::array<int, kBins>;

    // The block size of the context's frame: 8 when it is both wider than 1600 and taller than
    // 1200 pixels, else 4.
    explicit CVAHistogramMatcher(CVAContext* context);

    int GetBlockSize() const { return m_blockSize; }

    // The normalised difference of the box's histogram in the previous and in the current picture.
    int Compare(const RECT& box) const;
    // Looks for the box's content of the previous picture in the current one, at the box moved by
    // whole blocks: up to range / B blocks (1 to 3 rings, at least the centre) in the fixed search
    // order, measuring only positions whose centre block is foreground (IsForegroundAt). The first
    // position whose difference is below the sensitivity threshold ends the search. The best box
    // goes into out's rectangle and its normalised difference is returned; kNoMatch, with out left
    // alone, when no position was measured.
    int Search(const RECT& box, CVATracePoint* out, int range) const;
    // The context's block mask (its third picture: one byte per B x B block, non-zero where the
    // block is foreground) at the block of the rectangle's centre; 0 without a block mask or
    // outside it.
    BYTE IsForegroundAt(const RECT& rect) const;

    // The histogram of the box's inner box in the picture (its luma plane); zeros without a picture
    // or for an empty inner box.
    Histogram HistogramOf(const CVAImage* picture, const RECT& box) const;
    static int Difference(const Histogram& a, const Histogram& b);
    // difference x 256 / (area of box / 4), saturated. A box under 4 pixels (or an inverted one)
    // counts as a quarter area of 1, which keeps the division defined.
    static int Normalise(int difference, const RECT& box);

    // The block offsets (dx, dy) a search visits, in order: (0, 0); the eight at distance 1 from
    // (-1, -1) column by column to (1, 1); then each ring at distance 2 and 3 in the same
    // column-by-column order.
    struct Offset {
        int dx;
        int dy;
    };
    static const std::array<Offset, kMaxSearchPositions>& GetSearchOrder();

private:
    int m_blockSize;
};
