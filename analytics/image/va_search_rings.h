// The ring order of the block-matching searches.
#pragma once

// Walks the square rings r = 1 .. radius around (0, 0), 8 r positions each: from (-r, -r) along
// the top edge to the right, down the right edge, back along the bottom edge and up the left
// edge, calling visit(dx, dy) at each position. (0, 0) itself is not visited.
template <typename Visit> void WalkSearchRings(int radius, Visit&& visit)
{
    for (int r = 1; r <= radius; ++r) {
        for (int i = 0; i < 2 * r; ++i) {
            visit(-r + i, -r);
        }
        for (int i = 0; i < 2 * r; ++i) {
            visit(r, -r + i);
        }
        for (int i = 0; i < 2 * r; ++i) {
            visit(r - i, r);
        }
        for (int i = 0; i < 2 * r; ++i) {
            visit(-r, r - i);
        }
    }
}
