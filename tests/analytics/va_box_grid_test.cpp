// The box grid must never lose a box that shares a pixel with the query (the pairwise checks of the
// trackers rely on it), must list each box once, in list order, and must cope with any coordinates.
#include "analytics/model/va_box_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace {

// True only when the half-open boxes overlap on both axes, so empty or inverted boxes never share
// a pixel: {0,0,1,1} against {1,0,2,1} gives max left 1, min right 1, and 1 < 1 fails.
bool ShareAPixel(const RECT& a, const RECT& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

RECT RandomBox(std::mt19937& random, int extent, int maxSide)
{
    std::uniform_int_distribution<int> place(-extent / 4, extent);
    // With sides from -2 and corners from -extent/4, some boxes have zero or negative width or
    // height and some reach below zero.
    std::uniform_int_distribution<int> side(-2, maxSide); // empty and inverted boxes too
    const int left = place(random);
    const int top = place(random);
    return RECT{left, top, left + side(random), top + side(random)};
}

} // namespace

TEST(VABoxGrid, QueriesHoldEveryMeetingBoxOnceInListOrder)
{
    std::mt19937 random(7);
    const struct {
        int count;
        int extent;
        int maxSide;
    } cases[] = {{1, 100, 20}, {16, 704, 40}, {64, 704, 40}, {300, 704, 200}, {300, 100000, 50000}};
    for (const auto& c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::vector<RECT> boxes;
            std::vector<char> present;
            for (int i = 0; i < c.count; ++i) {
                boxes.push_back(RandomBox(random, c.extent, c.maxSide));
                // Every seventh box, from index 3, is left out, so the grid must skip absent
                // boxes.
                present.push_back(i % 7 != 3 ? 1 : 0);
            }
            CVABoxGrid grid;
            grid.Build(boxes, present);
            std::vector<int> near;
            for (int q = 0; q < 50; ++q) {
                const RECT query = RandomBox(random, c.extent, c.maxSide);
                grid.Query(query, near);
                // Sorted with no equal neighbours means strictly increasing indices: each box
                // once, in list order.
                ASSERT_TRUE(std::is_sorted(near.begin(), near.end()));
                ASSERT_EQ(std::adjacent_find(near.begin(), near.end()), near.end());
                for (int i = 0; i < c.count; ++i) {
                    if (present[static_cast<size_t>(i)] &&
                        ShareAPixel(boxes[static_cast<size_t>(i)], query)) {
                        ASSERT_TRUE(std::binary_search(near.begin(), near.end(), i))
                            << "count " << c.count << " box " << i;
                    }
                }
                // Extra present boxes are allowed; any absent one is not.
                for (int index : near) {
                    ASSERT_TRUE(present[static_cast<size_t>(index)]);
                }
            }
        }
    }
}

TEST(VABoxGrid, ExtremeCoordinatesAndEmptyInput)
{
    CVABoxGrid grid;
    // It starts non-empty so that the query has to clear it.
    std::vector<int> near = {5};
    grid.Build({}, {});
    grid.Query(RECT{0, 0, 10, 10}, near);
    EXPECT_TRUE(near.empty());

    const std::vector<RECT> boxes = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX - 1, 0, INT_MAX, 1}, {0, 0, 1, 1}};
    grid.Build(boxes, {1, 1, 1});
    // Cells this coarse may hold more than asked for; never less.
    auto holds = [&](std::vector<int> wanted) {
        // std::includes needs both ranges sorted, which the query's list order gives.
        return std::includes(near.begin(), near.end(), wanted.begin(), wanted.end());
    };
    grid.Query(RECT{0, 0, 1, 1}, near);
    EXPECT_TRUE(holds({0, 2}));
    grid.Query(RECT{INT_MAX - 1, 0, INT_MAX, 1}, near);
    EXPECT_TRUE(holds({0, 1}));
    grid.Query(RECT{INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN + 1}, near);
    EXPECT_TRUE(holds({0}));
}
