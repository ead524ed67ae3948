// Where a label's box goes on the picture among the texts drawn before it.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <vector>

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
// Costs O(n log n) for n boxes to avoid when a clear place exists, by a sweep over the grid's
// columns with the boxes' spans of rows counted in a segment tree; the least covered, when none is
// clear, costs O(n) a column of the grid.
POINT PlaceLabelBox(LONG width, LONG height, const POINT& origin, const RECT& bounds,
                    const std::vector<RECT>& avoid, LONGLONG& covered);
