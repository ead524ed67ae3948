// The assignment problem of one analysed frame: rows (detections) and columns (objects) are paired
// one to one where a pairing is allowed. Of all pairings it chooses one with the most pairs; of
// those, one with the least total cost; of those, one with the least total tie-break. Solved by
// shortest augmenting paths over reduced costs with row and column potentials (the Hungarian method
// in the form of Jonker and Volgenant): every row has a "no pair" column of its own to fall back on,
// so each augmentation ends, in O(r^2 (r + c)) for the r rows and c columns that take part in an
// allowed pairing. Costs are integers, so equal totals compare equal and the tie-break decides.
#pragma once

#include <vector>

struct VAAllowedPair {
    int row;
    int column;
    long long cost;     // at least 0
    long long tieBreak; // at least 0
};

// Returns, for each of the rows, the column it is paired with, or -1. Pairs naming a row or column
// outside the table are ignored; of two pairs naming the same row and column, the cheaper counts.
// The costs and tie-breaks of the allowed pairs must each sum to less than 2^61.
std::vector<int> SolveAssignment(int rows, int columns, const std::vector<VAAllowedPair>& allowed);
