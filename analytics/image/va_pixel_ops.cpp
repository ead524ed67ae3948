/*
 * Provides the plain C++ forms of the analytics pixel primitives, the run-time choice among forms,
 * and operations that exist only in plain form. The plain functions make up kPlainOps, and
 * GetVaPixelOps hands out that table or a vector form's. Best settles once on AVX2, then SSE2,
 * then plain, and every public primitive forwards through it; SumRect builds on Sum, so it follows
 * the same choice. The 3 x 3 and window operations take tightly packed pictures, rows width bytes
 * apart.
 */
#include "analytics/image/va_pixel_ops.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace va_pixel {

namespace {

// The operands promote to int and the branch picks the non-negative difference, so the cast never
// truncates.
void AbsDiffPlain(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<BYTE>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    }
}

void CompareGreaterPlain(const BYTE* src, BYTE value, BYTE* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // Results are 0 or 255, so they combine directly with And and Or as masks.
        out[i] = src[i] > value ? 255 : 0;
    }
}

void AndPlain(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<BYTE>(a[i] & b[i]);
    }
}

void OrPlain(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<BYTE>(a[i] | b[i]);
    }
}

// Runs pixel(above, row, below, x) for every interior pixel of dst.
template <typename Pixel> void ForInterior(const BYTE* src, BYTE* dst, int width, int height, Pixel pixel)
{
    // Only rows 1 to height - 2 and columns 1 to width - 2 are written; dst's border keeps its old
    // contents, and pictures under 3 pixels in either direction get no writes.
    for (int y = 1; y + 1 < height; ++y) {
        const BYTE* above = src + static_cast<ptrdiff_t>(y - 1) * width;
        const BYTE* row = above + width;
        const BYTE* below = row + width;
        BYTE* out = dst + static_cast<ptrdiff_t>(y) * width;
        for (int x = 1; x + 1 < width; ++x) {
            out[x] = pixel(above, row, below, x);
        }
    }
}

void Erode3x3Plain(const BYTE* src, BYTE* dst, int width, int height)
{
    ForInterior(src, dst, width, height, [](const BYTE* above, const BYTE* row, const BYTE* below, int x) {
        return std::min({above[x - 1], above[x], above[x + 1], row[x - 1], row[x], row[x + 1], below[x - 1],
                         below[x], below[x + 1]});
    });
}

void Dilate3x3Plain(const BYTE* src, BYTE* dst, int width, int height)
{
    ForInterior(src, dst, width, height, [](const BYTE* above, const BYTE* row, const BYTE* below, int x) {
        return std::max({above[x - 1], above[x], above[x + 1], row[x - 1], row[x], row[x + 1], below[x - 1],
                         below[x], below[x + 1]});
    });
}

void BoxMean3x3Plain(const BYTE* src, BYTE* dst, int width, int height)
{
    ForInterior(src, dst, width, height, [](const BYTE* above, const BYTE* row, const BYTE* below, int x) {
        const int sum = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x] + row[x + 1] +
                        below[x - 1] + below[x] + below[x + 1];
        // Adding 4 rounds to nearest: a sum of 13 (1.44 ninths) gives 1, 14 (1.56) gives 2, and
        // the largest, 2295, gives 255.
        return static_cast<BYTE>((sum + 4) / 9);
    });
}

uint64_t SumPlain(const BYTE* pixels, size_t count)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += pixels[i];
    }
    return sum;
}

int SadPlain(const BYTE* a, int stepA, const BYTE* b, int stepB, int size)
{
    int sum = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            sum += std::abs(a[x] - b[x]);
        }
        a += stepA;
        b += stepB;
    }
    return sum;
}

int Sad4x4Plain(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    return SadPlain(a, stepA, b, stepB, 4);
}

int Sad8x8Plain(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    return SadPlain(a, stepA, b, stepB, 8);
}

int Sad16x16Plain(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    return SadPlain(a, stepA, b, stepB, 16);
}

// Positional initialisation, so the entries must follow the member order of Ops, name first.
constexpr Ops kPlainOps = {"plain",   &AbsDiffPlain,  &CompareGreaterPlain, &AndPlain,
                           &OrPlain,  &Erode3x3Plain, &Dilate3x3Plain,      &BoxMean3x3Plain,
                           &SumPlain, &Sad4x4Plain,   &Sad8x8Plain,         &Sad16x16Plain};

bool ProcessorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // Initialises the compiler's processor-feature data before querying it; other architectures
    // report no AVX2.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const Ops* ChooseOps()
{
    // GetVaPixelOps already checks the processor for AVX2, so any table offered here can run on
    // this machine.
    if (const Ops* ops = GetVaPixelOps(Form::Avx2)) {
        return ops;
    }
    if (const Ops* ops = GetVaPixelOps(Form::Sse2)) {
        return ops;
    }
    return &kPlainOps;
}

const Ops& Best()
{
    // A function-local static is initialised once, thread-safely, on the first call, so the probe
    // and choice happen once and later calls only load the pointer.
    static const Ops* const ops = ChooseOps();
    return *ops;
}

} // namespace

const Ops* GetVaPixelOps(Form form)
{
    switch (form) {
    case Form::Plain:
        return &kPlainOps;
    case Form::Sse2:
        return GetSse2Ops();
    case Form::Avx2:
        return ProcessorHasAvx2() ? GetAvx2Ops() : nullptr;
    }
    return nullptr;
}

Form GetBestVaPixelForm()
{
    const Ops* best = &Best();
    // The form is recovered by comparing the kept table with each getter's result; a table
    // matching neither reports as plain.
    if (best == GetVaPixelOps(Form::Avx2)) {
        return Form::Avx2;
    }
    return best == GetVaPixelOps(Form::Sse2) ? Form::Sse2 : Form::Plain;
}

void AbsDiff(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    Best().absDiff(a, b, out, count);
}

void CompareGreater(const BYTE* src, BYTE value, BYTE* out, size_t count)
{
    Best().compareGreater(src, value, out, count);
}

void And(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    Best().andBytes(a, b, out, count);
}

void Or(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    Best().orBytes(a, b, out, count);
}

void Erode3x3(const BYTE* src, BYTE* dst, int width, int height)
{
    Best().erode3x3(src, dst, width, height);
}

void Dilate3x3(const BYTE* src, BYTE* dst, int width, int height)
{
    Best().dilate3x3(src, dst, width, height);
}

void BoxMean3x3(const BYTE* src, BYTE* dst, int width, int height)
{
    Best().boxMean3x3(src, dst, width, height);
}

uint64_t Sum(const BYTE* pixels, size_t count)
{
    return Best().sum(pixels, count);
}

int Sad4x4(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    return Best().sad4x4(a, stepA, b, stepB);
}

int Sad8x8(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    return Best().sad8x8(a, stepA, b, stepB);
}

int Sad16x16(const BYTE* a, int stepA, const BYTE* b, int stepB)
{
    return Best().sad16x16(a, stepA, b, stepB);
}

int BlockSad(const BYTE* a, int stepA, const BYTE* b, int stepB, int blockSize)
{
    if (blockSize < 1) {
        return 0;
    }
    int sad = 0;
    switch (blockSize) {
    case 4:
        sad = Sad4x4(a, stepA, b, stepB);
        break;
    case 8:
        sad = Sad8x8(a, stepA, b, stepB);
        break;
    case 16:
        sad = Sad16x16(a, stepA, b, stepB);
        break;
    default:
        // Sizes other than 4, 8 and 16 use the plain loop whatever form Best chose.
        sad = SadPlain(a, stepA, b, stepB, blockSize);
        break;
    }
    // The sum is scaled by 16 / (blockSize x blockSize x 5) in 64 bits and truncated: an 8 x 8
    // block summing to 640 gives 10240 / 320 = 32. blockSize below 1 returned early, so the
    // divisor is never zero.
    return static_cast<int>(static_cast<int64_t>(sad) * 16 /
                            (static_cast<int64_t>(blockSize) * blockSize * 5));
}

void Median3x3(const BYTE* src, BYTE* dst, int width, int height)
{
    ForInterior(src, dst, width, height, [](const BYTE* above, const BYTE* row, const BYTE* below, int x) {
        BYTE v[9] = {above[x - 1], above[x],     above[x + 1], row[x - 1],  row[x],
                     row[x + 1],   below[x - 1], below[x],     below[x + 1]};
        // nth_element puts the fifth smallest of the nine values at index 4, the median; the other
        // eight end in no set order.
        std::nth_element(v, v + 4, v + 9);
        return v[4];
    });
}

namespace {

inline BYTE Saturate(int value)
{
    return static_cast<BYTE>(std::clamp(value, 0, 255));
}

// The 3 x 3 weighted difference of src over the whole picture with the border replicated:
// horizontal edges (row below minus row above) or vertical edges (left column minus right column),
// weights 1 2 1.
template <bool Horizontal> void Sobel(const BYTE* src, BYTE* dst, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        // Clamping the neighbour rows and columns replicates the border, so every pixel of dst is
        // written, edges included.
        const BYTE* above = src + static_cast<ptrdiff_t>(std::max(0, y - 1)) * width;
        const BYTE* row = src + static_cast<ptrdiff_t>(y) * width;
        const BYTE* below = src + static_cast<ptrdiff_t>(std::min(height - 1, y + 1)) * width;
        BYTE* out = dst + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int left = std::max(0, x - 1);
            const int right = std::min(width - 1, x + 1);
            int value = 0;
            if (Horizontal) {
                value =
                    (below[left] + 2 * below[x] + below[right]) - (above[left] + 2 * above[x] + above[right]);
            } else {
                value = (above[left] + 2 * row[left] + below[left]) -
                        (above[right] + 2 * row[right] + below[right]);
            }
            // Saturation turns negative responses into 0 and caps values up to 4 x 255 = 1020 at
            // 255, so only one edge direction survives; rows of 10 above and 50 below give 160.
            out[x] = Saturate(value);
        }
    }
}

} // namespace

void SobelHorizontal(const BYTE* src, BYTE* dst, int width, int height)
{
    Sobel<true>(src, dst, width, height);
}

void SobelVertical(const BYTE* src, BYTE* dst, int width, int height)
{
    Sobel<false>(src, dst, width, height);
}

void MorphologySquare(const BYTE* src, BYTE* dst, int width, int height, int size, bool erode)
{
    if (size < 1 || size > width || size > height) {
        return;
    }
    // Separable: the extreme over each row's size-wide windows first, then down the columns.
    const int outWidth = width - size + 1;
    // src is read completely into rows before dst is written, so the two may be the same buffer.
    std::vector<BYTE> rows(static_cast<size_t>(outWidth) * height);
    for (int y = 0; y < height; ++y) {
        const BYTE* in = src + static_cast<ptrdiff_t>(y) * width;
        BYTE* out = rows.data() + static_cast<ptrdiff_t>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x) {
            BYTE v = in[x];
            for (int k = 1; k < size; ++k) {
                v = erode ? std::min(v, in[x + k]) : std::max(v, in[x + k]);
            }
            out[x] = v;
        }
    }
    // Each window's result lands at its top-left corner plus anchor in both directions: for size 4
    // the window reaches two pixels up and left of the written pixel and one down and right.
    // Pixels within anchor of the top and left edges, or size - 1 - anchor of the bottom and
    // right, are not written.
    const int anchor = size / 2;
    for (int y = 0; y + size <= height; ++y) {
        BYTE* out = dst + static_cast<ptrdiff_t>(y + anchor) * width + anchor;
        for (int x = 0; x < outWidth; ++x) {
            BYTE v = rows[static_cast<size_t>(y) * outWidth + x];
            for (int k = 1; k < size; ++k) {
                const BYTE w = rows[static_cast<size_t>(y + k) * outWidth + x];
                v = erode ? std::min(v, w) : std::max(v, w);
            }
            out[x] = v;
        }
    }
}

uint64_t SumRect(const BYTE* topLeft, int step, int width, int height)
{
    if (width < 1 || height < 1) {
        return 0;
    }
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        // Rows go through the dispatched Sum one at a time, so they may lie step bytes apart.
        sum += Sum(topLeft + static_cast<ptrdiff_t>(y) * step, static_cast<size_t>(width));
    }
    return sum;
}

void SumWindows(const BYTE* src, int width, int height, int windowWidth, int windowHeight, uint32_t* out)
{
    // out receives outHeight tightly packed rows of outWidth sums; a window larger than the
    // picture leaves it untouched.
    if (windowWidth < 1 || windowHeight < 1 || windowWidth > width || windowHeight > height) {
        return;
    }
    const int outWidth = width - windowWidth + 1;
    const int outHeight = height - windowHeight + 1;
    // Running column sums of windowHeight rows, then a running sum along each output row.
    std::vector<uint32_t> columns(static_cast<size_t>(width), 0);
    for (int y = 0; y < windowHeight; ++y) {
        const BYTE* in = src + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            columns[x] += in[x];
        }
    }
    for (int y = 0;; ++y) {
        uint32_t* row = out + static_cast<ptrdiff_t>(y) * outWidth;
        uint32_t sum = 0;
        for (int x = 0; x < windowWidth; ++x) {
            sum += columns[x];
        }
        row[0] = sum;
        for (int x = 1; x < outWidth; ++x) {
            // Slides one column: add the entering column sum, drop the leaving one. The unsigned
            // difference may wrap, yet the total stays exact because the true result is never
            // negative; column sums 1 2 3 4 with a window 2 wide give 3 5 7.
            sum += columns[x + windowWidth - 1] - columns[x - 1];
            row[x] = sum;
        }
        // Stopping before the column update keeps the last pass from reading row height, one past
        // the picture.
        if (y + 1 >= outHeight) {
            break;
        }
        const BYTE* leaving = src + static_cast<ptrdiff_t>(y) * width;
        const BYTE* entering = src + static_cast<ptrdiff_t>(y + windowHeight) * width;
        for (int x = 0; x < width; ++x) {
            // A smaller entering pixel makes the difference wrap as unsigned, but columns[x] still
            // ends exact under modular addition.
            columns[x] += entering[x] - static_cast<uint32_t>(leaving[x]);
        }
    }
}

} // namespace va_pixel
