/*
 * Checks every form of the pixel-operation table against plain loops or against the plain form.
 * The forms are the plain one plus each vector form for which GetVaPixelOps returns a table. Each
 * comparison runs on pairs of pictures from Inputs: one pair of random bytes and one pair of
 * edge-valued bytes. The byte-wise operations, sums and block differences are checked against
 * straightforward loops. The 3 x 3 operations are checked first in the plain form against a
 * written-out reference, then in each vector form against the plain result. The free functions
 * BlockSad, SumWindows and SumRect are checked against hand-computed or brute-force values.
 */
#include "analytics/image/va_pixel_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace va_pixel_ops_test {

using Bytes = std::vector<BYTE>;

// Exact-size buffers, so that the sanitizer catches a read or write past a picture.
Bytes RandomBytes(size_t count, uint32_t seed)
{
    // The generator is seeded, so every input can be rebuilt from its seed and a failing case
    // repeats exactly.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(count);
    for (BYTE& b : out) {
        b = static_cast<BYTE>(byte(random));
    }
    return out;
}

// Mostly the extremes and their neighbours, where signed and saturating arithmetic goes wrong.
Bytes EdgeBytes(size_t count, uint32_t seed)
{
    static const BYTE kValues[] = {0, 1, 127, 128, 129, 254, 255};
    std::mt19937 random(seed);
    Bytes out(count);
    for (BYTE& b : out) {
        // The modulo picks an index from 0 to 6 into the seven values above.
        b = kValues[random() % std::size(kValues)];
    }
    return out;
}

struct PictureSize {
    int width;
    int height;
};

// Widths below, at and around the vector widths (16, 32), and 1- and 2-pixel pictures.
const PictureSize kSizes[] = {{1, 1},  {2, 2},  {1, 7},  {7, 1},  {3, 3},   {4, 5},  {15, 4},
                              {16, 3}, {17, 3}, {18, 4}, {31, 5}, {33, 6},  {34, 3}, {35, 7},
                              {47, 9}, {64, 4}, {66, 5}, {97, 3}, {130, 6}, {704, 4}};

// The vector forms this machine runs.
std::vector<const va_pixel::Ops*> VectorForms()
{
    std::vector<const va_pixel::Ops*> forms;
    for (va_pixel::Form form : {va_pixel::Form::Sse2, va_pixel::Form::Avx2}) {
        if (const va_pixel::Ops* ops = va_pixel::GetVaPixelOps(form)) {
            forms.push_back(ops);
        }
    }
    return forms;
}

const va_pixel::Ops& Plain()
{
    // The plain table is dereferenced unchecked; TheBestFormIsOneThisMachineRuns asserts that it
    // exists.
    return *va_pixel::GetVaPixelOps(va_pixel::Form::Plain);
}

// The pictures every comparison runs on: random and edge-valued bytes, two of each.
std::vector<std::pair<Bytes, Bytes>> Inputs(size_t count, uint32_t seed)
{
    // The four seeds differ, so the two pictures of a pair differ from each other.
    return {{RandomBytes(count, seed), RandomBytes(count, seed + 1)},
            {EdgeBytes(count, seed + 2), EdgeBytes(count, seed + 3)}};
}

std::string Where(const va_pixel::Ops* ops, const PictureSize& size)
{
    return std::string(ops->name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The reference 3 x 3 interior operation, written out plainly.
template <typename Pixel>
Bytes Reference3x3(const Bytes& src, const Bytes& dstBefore, int width, int height, Pixel pixel)
{
    // Starting from the destination's old contents leaves the border untouched, so comparing whole
    // buffers also checks that an operation writes nothing outside the interior.
    Bytes dst = dstBefore;
    // With a width or height below 3 there is no interior, so the result equals dstBefore; for
    // example, the 2 x 2 and 1 x 7 sizes expect an untouched buffer.
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            std::vector<int> window;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    window.push_back(src[(y + dy) * width + x + dx]);
                }
            }
            // The min, max and rounded mean of bytes stay within 0..255, so the cast keeps the
            // value.
            dst[y * width + x] = static_cast<BYTE>(pixel(window));
        }
    }
    return dst;
}

int MinOf(const std::vector<int>& w)
{
    return *std::min_element(w.begin(), w.end());
}

int MaxOf(const std::vector<int>& w)
{
    return *std::max_element(w.begin(), w.end());
}

int MeanOf(const std::vector<int>& w)
{
    int sum = 0;
    for (int v : w) {
        sum += v;
    }
    // Adding 4 rounds half up: a sum of 4 gives 8 / 9 = 0 and a sum of 5 gives 9 / 9 = 1. The
    // largest sum, 9 * 255 = 2295, gives 2299 / 9 = 255.
    return (sum + 4) / 9;
}

int SadOf(const BYTE* a, int stepA, const BYTE* b, int stepB, int size)
{
    int sum = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The bytes are promoted to int before subtracting, so the difference is signed and
            // abs gives 0..255 without wrapping.
            sum += std::abs(a[y * stepA + x] - b[y * stepB + x]);
        }
    }
    return sum;
}

TEST(VAPixelOps, TheBestFormIsOneThisMachineRuns)
{
    EXPECT_NE(va_pixel::GetVaPixelOps(va_pixel::GetBestVaPixelForm()), nullptr);
    ASSERT_NE(va_pixel::GetVaPixelOps(va_pixel::Form::Plain), nullptr);
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so that form is expected on every such machine.
    EXPECT_NE(va_pixel::GetVaPixelOps(va_pixel::Form::Sse2), nullptr);
#endif
}

// Byte-wise operations: every form against straightforward loops, over lengths that end inside a
// vector and with thresholds at the ends of the byte range (unsigned comparison).
TEST(VAPixelOps, BytewiseOperationsOfEveryFormMatchPlainLoops)
{
    std::vector<const va_pixel::Ops*> forms = VectorForms();
    forms.push_back(&Plain());
    for (const va_pixel::Ops* ops : forms) {
        // The lengths are zero, one, and values just below, at and above multiples of 16, so each
        // vector form's tail handling runs.
        for (size_t count : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(31), size_t(33),
                             size_t(63), size_t(65), size_t(1000)}) {
            for (const auto& [a, b] : Inputs(count, static_cast<uint32_t>(count))) {
                SCOPED_TRACE(std::string(ops->name) + " count " + std::to_string(count));
                // Prefilling with 7 makes a byte that absDiff leaves unwritten fail, unless the
                // expected value happens to be 7.
                Bytes out(count, 7);
                ops->absDiff(a.data(), b.data(), out.data(), count);
                for (size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(out[i], std::abs(a[i] - b[i])) << i;
                }
                ops->andBytes(a.data(), b.data(), out.data(), count);
                for (size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(out[i], a[i] & b[i]) << i;
                }
                ops->orBytes(a.data(), b.data(), out.data(), count);
                for (size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(out[i], a[i] | b[i]) << i;
                }
                // 127, 128 and 129 straddle the sign bit, where a signed byte comparison would
                // give the opposite answer; t = 255 must yield all zeros, and t = 0 yields 255 for
                // every nonzero byte.
                for (int t : {0, 1, 127, 128, 200, 254, 255}) {
                    ops->compareGreater(a.data(), static_cast<BYTE>(t), out.data(), count);
                    for (size_t i = 0; i < count; ++i) {
                        ASSERT_EQ(out[i], a[i] > t ? 255 : 0) << i << " t " << t;
                    }
                }
                // In place, as CVAImage::Threshold runs it.
                Bytes inPlace = a;
                // Source and destination are the same pointer here.
                ops->compareGreater(inPlace.data(), 128, inPlace.data(), count);
                for (size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(inPlace[i], a[i] > 128 ? 255 : 0) << i;
                }
                // The reference sum is kept in 64 bits, the type sum returns.
                uint64_t sum = 0;
                for (BYTE v : a) {
                    sum += v;
                }
                EXPECT_EQ(ops->sum(a.data(), count), sum);
            }
        }
    }
}

TEST(VAPixelOps, SumOfALargeWhitePictureDoesNotOverflow)
{
    // The expected total is 1,013,760 bytes * 255 = 258,508,800, far beyond what a 16-bit
    // accumulator can hold.
    const Bytes white(704 * 480 * 3, 255);
    std::vector<const va_pixel::Ops*> forms = VectorForms();
    forms.push_back(&Plain());
    for (const va_pixel::Ops* ops : forms) {
        EXPECT_EQ(ops->sum(white.data(), white.size()), uint64_t(704) * 480 * 3 * 255) << ops->name;
    }
}

// The 3 x 3 operations write exactly the interior: the plain form against the written-out
// reference, each vector form bit-identical with the plain one, the border of the destination kept.
TEST(VAPixelOps, NeighbourhoodOperationsWriteTheInteriorOnlyAndAgreeAcrossForms)
{
    struct Operation {
        const char* name;
        // A pointer to a data member of Ops whose type is a function pointer, so one loop can call
        // erode3x3, dilate3x3 and boxMean3x3 through (ops.*function)(...).
        void (*va_pixel::Ops::*function)(const BYTE*, BYTE*, int, int);
        int (*reference)(const std::vector<int>&);
    };
    const Operation operations[] = {{"erode", &va_pixel::Ops::erode3x3, &MinOf},
                                    {"dilate", &va_pixel::Ops::dilate3x3, &MaxOf},
                                    {"mean", &va_pixel::Ops::boxMean3x3, &MeanOf}};
    for (const PictureSize& size : kSizes) {
        const size_t count = static_cast<size_t>(size.width) * size.height;
        // The seed width * 131 + height differs for each listed size, so each size gets its own
        // pictures.
        for (const auto& [src, before] :
             Inputs(count, static_cast<uint32_t>(size.width * 131 + size.height))) {
            for (const Operation& op : operations) {
                SCOPED_TRACE(std::string(op.name) + " " + Where(&Plain(), size));
                Bytes plain = before;
                (Plain().*op.function)(src.data(), plain.data(), size.width, size.height);
                // The plain form is checked against the reference first, so a later mismatch
                // implicates the vector form, not the reference.
                ASSERT_EQ(plain, Reference3x3(src, before, size.width, size.height, op.reference));
                for (const va_pixel::Ops* ops : VectorForms()) {
                    Bytes vector = before;
                    (ops->*op.function)(src.data(), vector.data(), size.width, size.height);
                    // The whole buffer is compared, border included, so a vector form must also
                    // leave the border bytes as they were.
                    ASSERT_EQ(vector, plain) << ops->name;
                }
            }
        }
    }
}

// Mean rounding: (sum + 4) / 9, so a sum of 4 rounds down and 5 up; the largest sum stays 255.
TEST(VAPixelOps, BoxMeanRoundsHalfUp)
{
    std::vector<const va_pixel::Ops*> forms = VectorForms();
    forms.push_back(&Plain());
    for (const va_pixel::Ops* ops : forms) {
        for (const auto& [fill, centre, expected] :
             {std::tuple{0, 4, 0}, std::tuple{0, 5, 1}, std::tuple{1, 5, 1}, std::tuple{1, 6, 2},
              std::tuple{255, 255, 255}, std::tuple{100, 104, 100}, std::tuple{100, 105, 101}}) {
            // A 40 x 3 picture, so that the vector forms run whole vectors.
            Bytes src(40 * 3, static_cast<BYTE>(fill));
            // Index 60 is row 1, column 20, the middle of the only interior row. The window sum is
            // 8 * fill + centre; for fill 100 and centre 105 that is 905, and (905 + 4) / 9 = 101.
            src[40 + 20] = static_cast<BYTE>(centre);
            // Prefilling with 9 means a pixel the mean fails to write shows up as 9.
            Bytes dst(src.size(), 9);
            ops->boxMean3x3(src.data(), dst.data(), 40, 3);
            EXPECT_EQ(dst[40 + 20], expected) << ops->name << " fill " << fill << " centre " << centre;
        }
    }
}

TEST(VAPixelOps, BlockSadsAgreeAcrossFormsWithAnyRowSteps)
{
    // The row steps 37 and 53 are not multiples of 16, and with offsets 0, 1, 5 and 16 the block
    // rows start at varying alignments.
    const int stepA = 37;
    const int stepB = 53;
    // 53 * 20 = 1060 bytes covers the furthest byte read, 15 * 53 + 16 + 15 = 826.
    for (const auto& [a, b] : Inputs(static_cast<size_t>(stepB) * 20, 99)) {
        for (int offset : {0, 1, 5, 16}) {
            const BYTE* pa = a.data() + offset;
            const BYTE* pb = b.data() + offset;
            const int sad4 = SadOf(pa, stepA, pb, stepB, 4);
            const int sad8 = SadOf(pa, stepA, pb, stepB, 8);
            const int sad16 = SadOf(pa, stepA, pb, stepB, 16);
            std::vector<const va_pixel::Ops*> forms = VectorForms();
            forms.push_back(&Plain());
            for (const va_pixel::Ops* ops : forms) {
                EXPECT_EQ(ops->sad4x4(pa, stepA, pb, stepB), sad4) << ops->name;
                EXPECT_EQ(ops->sad8x8(pa, stepA, pb, stepB), sad8) << ops->name;
                EXPECT_EQ(ops->sad16x16(pa, stepA, pb, stepB), sad16) << ops->name;
            }
        }
    }
    // The largest difference of a 16 x 16 block.
    const Bytes black(16 * 16, 0);
    const Bytes white(16 * 16, 255);
    // 256 pixels * 255 = 65,280, the largest SAD of a 16 x 16 block.
    EXPECT_EQ(va_pixel::Sad16x16(black.data(), 16, white.data(), 16), 16 * 16 * 255);
}

// BlockSad is the mean absolute difference times 3.2, truncated.
TEST(VAPixelOps, BlockSadScalesToTheMeanDifferenceTimesThreePointTwo)
{
    struct Case {
        int blockSize;
        int difference;
        int expected;
    };
    // Expected values follow mean difference * 3.2 truncated: a difference of 1 gives 3.2, so 3;
    // 255 gives 816; 5 gives 16 for every size, including 5.
    const Case cases[] = {{4, 1, 3},
                          {4, 5, 16},
                          {8, 5, 16},
                          {8, 10, 32},
                          {16, 255, 816},
                          {16, 1, 3},
                          {8, 0, 0},
                          // any other size is summed plainly with the same scale
                          {5, 5, 16}};
    for (const Case& c : cases) {
        const Bytes a(16 * 16, 0);
        const Bytes b(16 * 16, static_cast<BYTE>(c.difference));
        EXPECT_EQ(va_pixel::BlockSad(a.data(), 16, b.data(), 16, c.blockSize), c.expected)
            << c.blockSize << " " << c.difference;
    }
    // A block size of 0 with null pointers must give 0 rather than read anything.
    EXPECT_EQ(va_pixel::BlockSad(nullptr, 16, nullptr, 16, 0), 0);
}

TEST(VAPixelOps, WindowSumsMatchTheSumsOfTheirRectangles)
{
    const int width = 37;
    const int height = 11;
    const Bytes picture = RandomBytes(static_cast<size_t>(width) * height, 5);
    for (const auto& [ww, wh] :
         {std::pair{1, 1}, std::pair{4, 4}, std::pair{8, 3}, std::pair{37, 11}, std::pair{5, 11}}) {
        // One output per placement of the window; for example, a 4 x 4 window on 37 x 11 gives 34
        // x 8 sums.
        const int outWidth = width - ww + 1;
        const int outHeight = height - wh + 1;
        // Prefilling with 0xDEADBEEF makes any sum that SumWindows leaves unwritten fail the
        // comparison.
        std::vector<uint32_t> sums(static_cast<size_t>(outWidth) * outHeight, 0xDEADBEEF);
        va_pixel::SumWindows(picture.data(), width, height, ww, wh, sums.data());
        for (int y = 0; y < outHeight; ++y) {
            for (int x = 0; x < outWidth; ++x) {
                uint64_t expected = 0;
                for (int dy = 0; dy < wh; ++dy) {
                    for (int dx = 0; dx < ww; ++dx) {
                        expected += picture[(y + dy) * width + x + dx];
                    }
                }
                ASSERT_EQ(sums[y * outWidth + x], expected) << ww << "x" << wh << " at " << x << "," << y;
                // SumRect gets a pointer to the window's top-left pixel and the picture's row
                // step, and must agree with the same brute-force total.
                ASSERT_EQ(va_pixel::SumRect(&picture[y * width + x], width, ww, wh), expected);
            }
        }
    }
    // A window larger than the picture writes nothing.
    std::vector<uint32_t> untouched(4, 7);
    // A window one pixel wider than the picture leaves no placements, so the output must keep its
    // 7s.
    va_pixel::SumWindows(picture.data(), width, height, width + 1, 1, untouched.data());
    EXPECT_EQ(untouched, std::vector<uint32_t>(4, 7));
}

} // namespace va_pixel_ops_test
