// The 8-connected flood fill against a breadth-first fill over the same pictures.
#include "analytics/image/va_flood_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace va_flood_fill_test {

// Rows lie step bytes apart, and step may be wider than width, so each row can be followed by
// padding bytes that no fill may reach.
struct Picture {
    int width, height, step;
    std::vector<BYTE> bytes;
    BYTE& At(int x, int y) { return bytes[static_cast<size_t>(y) * step + x]; }
};

// Breadth-first 8-connected fill of the pixels equal to the seed's value.
VAFillRect ReferenceFill(Picture& p, int sx, int sy, BYTE value)
{
    // The seed's value is read before any write; when it already equals the fill value nothing
    // changes and the default rectangle is returned, which the test compares with what FloodFill8
    // reports for the same case.
    const BYTE old = p.At(sx, sy);
    VAFillRect r;
    if (old == value) {
        return r;
    }
    int left = sx, right = sx, top = sy, bottom = sy;
    std::deque<std::pair<int, int>> queue{{sx, sy}};
    // Pixels are recoloured as they are queued, not as they are taken, so each pixel enters the
    // queue once; otherwise neighbours would be queued again and again.
    p.At(sx, sy) = value;
    while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop_front();
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                // The nx < p.width test, not step, keeps the fill off the padding bytes at the end
                // of each row.
                if (nx >= 0 && ny >= 0 && nx < p.width && ny < p.height && p.At(nx, ny) == old) {
                    p.At(nx, ny) = value;
                    queue.push_back({nx, ny});
                }
            }
        }
    }
    // The bounds are inclusive, so width and height add one: left 3 and right 5 give a width of 3.
    return VAFillRect{left, top, right - left + 1, bottom - top + 1};
}

enum class Pattern { Random, Sparse, Full, Checkerboard, Diagonals, Stripes };

Picture MakePicture(Pattern pattern, int width, int height, std::mt19937& rng)
{
    // Rows carry two bytes of padding that must stay untouched (0x5A).
    Picture p{width, height, width + 2, std::vector<BYTE>(static_cast<size_t>(width + 2) * height, 0x5A)};
    // With draws of 0 to 99, Random sets about 55% of the pixels and Sparse about 20%.
    std::uniform_int_distribution<int> coin(0, 99);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool set = false;
            switch (pattern) {
            case Pattern::Random:
                set = coin(rng) < 55;
                break;
            case Pattern::Sparse:
                set = coin(rng) < 20;
                break;
            case Pattern::Full:
                set = true;
                break;
            case Pattern::Checkerboard:
                set = (x + y) % 2 == 0;
                break;
            case Pattern::Diagonals:
                // Adding 1000 keeps x - y positive for the sizes tested, so the remainder never
                // goes negative.
                set = (x + 2 * y) % 7 == 0 || (x - y + 1000) % 9 == 0;
                break;
            case Pattern::Stripes:
                set = x % 3 != 2 || y % 11 == 0;
                break;
            }
            p.At(x, y) = set ? 255 : 0;
        }
    }
    return p;
}

} // namespace va_flood_fill_test

using namespace va_flood_fill_test;

TEST(VAFloodFill, MatchesBreadthFirstFillOnManyPictures)
{
    // A fixed seed makes every picture and every seed point the same on each run.
    std::mt19937 rng(20261215);
    const int sizes[][2] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {3, 5}, {16, 16}, {33, 17}, {64, 48}};
    for (Pattern pattern : {Pattern::Random, Pattern::Sparse, Pattern::Full, Pattern::Checkerboard,
                            Pattern::Diagonals, Pattern::Stripes}) {
        for (const auto& size : sizes) {
            const int width = size[0], height = size[1];
            std::vector<BYTE> buffer(static_cast<size_t>(GetFloodFill8BufferSize(width, height)));
            Picture ours = MakePicture(pattern, width, height, rng);
            // A copy gives the reference fill the same bytes, padding included.
            Picture theirs = ours;
            std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1);
            // Many seeds on the same picture, each filling with a new value, so that later fills
            // see the earlier ones.
            for (int seed = 0; seed < 40; ++seed) {
                const int x = px(rng), y = py(rng);
                // Every third seed fills with 0 and the others with 1 + seed (seed 4 fills with
                // 5). Repeated zeros make later fills that have nothing to do, and 255 is never a
                // fill value.
                const BYTE value = static_cast<BYTE>(seed % 3 == 0 ? 0 : 1 + seed);
                SCOPED_TRACE(::testing::Message() << "pattern " << static_cast<int>(pattern) << " " << width
                                                  << "x" << height << " seed (" << x << ", " << y << ")");
                const bool fills = ours.At(x, y) != value;
                VAFillRect got;
                EXPECT_EQ(
                    FloodFill8(ours.bytes.data(), ours.step, width, height, x, y, value, &got, buffer.data()),
                    fills ? TRUE : FALSE);
                const VAFillRect want = ReferenceFill(theirs, x, y, value);
                EXPECT_EQ(got.x, want.x);
                EXPECT_EQ(got.y, want.y);
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                // Comparing whole buffers, padding included, checks that both fills changed the
                // same pixels. The assertion stops at once because later fills would differ
                // anyway.
                ASSERT_EQ(ours.bytes, theirs.bytes);
            }
        }
    }
}

TEST(VAFloodFill, DiagonalChainIsOneRegion)
{
    // A staircase touching only at corners, and an anti-diagonal.
    const int width = 12, height = 10;
    std::vector<BYTE> picture(width * height, 0);
    for (int i = 0; i < height; ++i) {
        // The main diagonal (i, i) for i from 0 to 9 touches only at corners, so only an
        // 8-connected fill takes it as one region.
        picture[i * width + i] = 255;
    }
    picture[0 * width + 11] = 255;
    picture[1 * width + 10] = 255;
    std::vector<BYTE> buffer(static_cast<size_t>(GetFloodFill8BufferSize(width, height)));
    VAFillRect r;
    // Filling the diagonal with 0 from (0, 0) gives a 10 x 10 box and leaves only the two
    // anti-diagonal pixels at 255.
    ASSERT_TRUE(FloodFill8(picture.data(), width, width, height, 0, 0, 0, &r, buffer.data()));
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(r.height, 10);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 255), 2);
    // The fill from (10, 1) reaches (11, 0) through a corner, so x runs from 10 to 11 and y from 0
    // to 1.
    ASSERT_TRUE(FloodFill8(picture.data(), width, width, height, 10, 1, 0, &r, buffer.data()));
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(r.height, 2);
}

TEST(VAFloodFill, RefusesBadArgumentsWithoutTouchingThePicture)
{
    std::vector<BYTE> picture(16, 255);
    std::vector<BYTE> buffer(static_cast<size_t>(GetFloodFill8BufferSize(4, 4)));
    VAFillRect r{1, 2, 3, 4};
    EXPECT_FALSE(FloodFill8(picture.data(), 4, 4, 4, 4, 0, 0, &r, buffer.data()));
    EXPECT_FALSE(FloodFill8(picture.data(), 4, 4, 4, 0, -1, 0, &r, buffer.data()));
    // The step is 3, which is narrower than the width of 4.
    EXPECT_FALSE(FloodFill8(picture.data(), 3, 4, 4, 0, 0, 0, &r, buffer.data()));
    EXPECT_FALSE(FloodFill8(picture.data(), 4, 4, 4, 0, 0, 0, &r, nullptr));
    // The seed pixel already holds 255, so there is nothing to fill.
    EXPECT_FALSE(FloodFill8(picture.data(), 4, 4, 4, 0, 0, 255, &r, buffer.data()));
    // Each refused call leaves the rectangle empty even though it started as {1, 2, 3, 4}.
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 255), 16);
    // Both a zero width and a very wide picture give a buffer size of 0.
    EXPECT_EQ(GetFloodFill8BufferSize(0, 5), 0);
    EXPECT_EQ(GetFloodFill8BufferSize(70000, 5), 0);
}
