// Bilinear plane resampling against a floating-point reference of the same sample positions, in
// both forms of the row filter, for reductions, enlargements, one-sided changes and tiny planes.
#include "decode/plane_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A plane with detail in both directions (at most about 15 levels from one sample to the next, as
// in pictures).
std::vector<BYTE> Texture(int width, int height, int step)
{
    std::vector<BYTE> plane(static_cast<size_t>(step) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double value = 128 + 100 * std::sin(x * 0.15) * std::cos(y * 0.11);
            plane[static_cast<size_t>(y) * step + x] = static_cast<BYTE>(std::lround(value));
        }
    }
    return plane;
}

// The sample at (x, y) of the result as real arithmetic gives it.
double Reference(const std::vector<BYTE>& plane, int step, int width, int height, int newWidth, int newHeight,
                 int x, int y)
{
    auto position = [](int i, int size, int n) {
        return std::clamp((i + 0.5) * size / n - 0.5, 0.0, static_cast<double>(size - 1));
    };
    const double sx = position(x, width, newWidth);
    const double sy = position(y, height, newHeight);
    const int x0 = static_cast<int>(sx);
    const int y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, width - 1);
    const int y1 = std::min(y0 + 1, height - 1);
    const double fx = sx - x0;
    const double fy = sy - y0;
    auto at = [&](int px, int py) { return static_cast<double>(plane[static_cast<size_t>(py) * step + px]); };
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

TEST(PlaneScalingTest, MatchesRealBilinearInBothFilterForms)
{
    struct Case {
        int width, height, newWidth, newHeight;
    };
    const Case cases[] = {
        {704, 480, 480, 327},   // a wall cell
        {352, 240, 240, 163},   // its chroma
        {640, 480, 320, 240},   // halved
        {1920, 1080, 480, 270}, // a quarter: beyond the vector filter's reach
        {352, 240, 704, 480},   // doubled
        {320, 240, 321, 241},   // one more
        {101, 77, 37, 59},      // odd sizes, narrower and taller
        {64, 48, 64, 24},       // rows only
        {64, 48, 40, 48},       // columns only
        {3, 2, 1, 1},           // down to one sample
        {1, 1, 5, 3},           // up from one sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.newWidth) + "x" + std::to_string(c.newHeight));
        const int step = c.width + 5;
        const int newStep = c.newWidth + 3;
        const std::vector<BYTE> plane = Texture(c.width, c.height, step);
        std::vector<BYTE> forms[2];
        for (int vectors = 0; vectors < 2; ++vectors) {
            SetPlaneScalingVectorsForTests(vectors != 0);
            // Sized exactly, so that a write past the last row shows under the sanitizer.
            forms[vectors].assign(static_cast<size_t>(newStep) * (c.newHeight - 1) + c.newWidth, 0x5A);
            ASSERT_TRUE(ScalePlaneBilinear(plane.data(), step, c.width, c.height, forms[vectors].data(),
                                           newStep, c.newWidth, c.newHeight));
        }
        SetPlaneScalingVectorsForTests(true);
        EXPECT_EQ(forms[0], forms[1]) << "the vector form differs from the plain one";
        int worst = 0;
        for (int y = 0; y < c.newHeight; ++y) {
            for (int x = 0; x < c.newWidth; ++x) {
                const double expected =
                    Reference(plane, step, c.width, c.height, c.newWidth, c.newHeight, x, y);
                const int got = forms[1][static_cast<size_t>(y) * newStep + x];
                worst = std::max(worst, static_cast<int>(std::ceil(std::abs(got - expected))));
            }
        }
        EXPECT_LE(worst, 2);
        // The gaps between rows are left alone.
        if (c.newHeight > 1 && newStep > c.newWidth) {
            EXPECT_EQ(forms[1][static_cast<size_t>(c.newWidth)], 0x5A);
        }
    }
}

TEST(PlaneScalingTest, SameSizeCopiesAndBadArgumentsWriteNothing)
{
    const std::vector<BYTE> plane = Texture(9, 7, 12);
    std::vector<BYTE> out(static_cast<size_t>(10) * 7, 0);
    ASSERT_TRUE(ScalePlaneBilinear(plane.data(), 12, 9, 7, out.data(), 10, 9, 7));
    for (int y = 0; y < 7; ++y) {
        EXPECT_TRUE(std::equal(out.begin() + y * 10, out.begin() + y * 10 + 9, plane.begin() + y * 12));
    }
    std::vector<BYTE> untouched(16, 0x77);
    EXPECT_FALSE(ScalePlaneBilinear(nullptr, 12, 9, 7, untouched.data(), 4, 4, 4));
    EXPECT_FALSE(ScalePlaneBilinear(plane.data(), 12, 9, 7, nullptr, 4, 4, 4));
    EXPECT_FALSE(ScalePlaneBilinear(plane.data(), 12, 0, 7, untouched.data(), 4, 4, 4));
    EXPECT_FALSE(ScalePlaneBilinear(plane.data(), 12, 9, 7, untouched.data(), 4, 4, 0));
    EXPECT_EQ(untouched, std::vector<BYTE>(16, 0x77));
}

} // namespace
