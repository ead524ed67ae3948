/*
 * Implements the window operations of the header with plain loops and no state kept between calls.
 * ResizeSuperSample builds one tap table per axis with MakeAreaTaps and applies them in two
 * passes. The first pass writes rows into a float picture of destination width and source height;
 * the second writes columns into bytes. MaxFilterSquare likewise takes a horizontal maximum into
 * the caller's work vector, then a vertical maximum back into the picture.
 */
#include "analytics/image/va_integral_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace va_integral {

namespace {

// The source pixels a destination index covers when n source pixels shrink to m: their first index,
// count and weights (covered fraction of each, divided by the scale), in one flat table.
struct AreaTaps {
    // The k-th weight of destination index d, at weights[offset[d] + k], belongs to source pixel
    // first[d] + k.
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset; // into weights
    std::vector<float> weights;
};

// For n = 5, m = 2 the scale is 2.5. Index 0 covers 0 to 2.5 and gets 0.4, 0.4, 0.2 from pixels 0
// to 2; index 1 covers 2.5 to 5 and gets 0.2, 0.4, 0.4 from pixels 2 to 4. Each index's weights
// add up to about 1, so applying them yields a mean.
AreaTaps MakeAreaTaps(int n, int m)
{
    AreaTaps taps;
    taps.first.resize(m);
    taps.count.resize(m);
    taps.offset.resize(m);
    const double scale = static_cast<double>(n) / m;
    for (int d = 0; d < m; ++d) {
        const double start = d * scale;
        const double end = std::min(static_cast<double>(n), (d + 1) * scale);
        int s = static_cast<int>(start);
        taps.first[d] = s;
        taps.offset[d] = static_cast<int>(taps.weights.size());
        for (; s < n && s < end; ++s) {
            const double covered = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
            // A pixel touched only by rounding error still gets a zero weight rather than being
            // skipped, so weights and source pixels stay aligned by k.
            if (covered > 1e-9) {
                taps.weights.push_back(static_cast<float>(covered / scale));
            } else {
                taps.weights.push_back(0.0f);
            }
        }
        taps.count[d] = static_cast<int>(taps.weights.size()) - taps.offset[d];
    }
    return taps;
}

} // namespace

void FlipRows(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
              int height)
{
    for (int y = 0; y < height; ++y) {
        std::memcpy(destination + static_cast<ptrdiff_t>(y) * destinationStep,
                    source + static_cast<ptrdiff_t>(height - 1 - y) * sourceStep, static_cast<size_t>(width));
    }
}

bool IntegralImages(const BYTE* source, int sourceStep, int width, int height, uint32_t* sum, int sumStep,
                    uint64_t* squaredSum, int squaredStep)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Row 0 of both images is the zero base the first pixel row adds onto.
    std::fill_n(sum, width + 1, 0u);
    std::fill_n(squaredSum, width + 1, uint64_t{0});
    for (int y = 0; y < height; ++y) {
        const BYTE* row = source + static_cast<ptrdiff_t>(y) * sourceStep;
        const uint32_t* above = sum + static_cast<ptrdiff_t>(y) * sumStep;
        uint32_t* out = sum + static_cast<ptrdiff_t>(y + 1) * sumStep;
        const uint64_t* squaredAbove = squaredSum + static_cast<ptrdiff_t>(y) * squaredStep;
        uint64_t* squaredOut = squaredSum + static_cast<ptrdiff_t>(y + 1) * squaredStep;
        uint32_t rowSum = 0;
        uint64_t rowSquares = 0;
        out[0] = 0;
        squaredOut[0] = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            rowSum += v;
            // v * v is at most 65025, so the product fits in 32 bits before it joins the 64-bit
            // row total.
            rowSquares += v * v;
            // Each entry is the one above plus this row's running sum up to x: pixels 1 2 over 3 4
            // give rows 0 0 0, 0 1 3 and 0 4 10.
            out[x + 1] = above[x + 1] + rowSum;
            squaredOut[x + 1] = squaredAbove[x + 1] + rowSquares;
        }
    }
    return true;
}

bool ResizeSuperSample(const BYTE* source, int sourceStep, int sourceWidth, int sourceHeight,
                       BYTE* destination, int destinationStep, int destinationWidth, int destinationHeight)
{
    if (destinationWidth < 1 || destinationHeight < 1 || destinationWidth > sourceWidth ||
        destinationHeight > sourceHeight) {
        return false;
    }
    const AreaTaps columns = MakeAreaTaps(sourceWidth, destinationWidth);
    const AreaTaps rows = MakeAreaTaps(sourceHeight, destinationHeight);
    // Rows first (each source row once), then columns.
    std::vector<float> horizontal(static_cast<size_t>(destinationWidth) * static_cast<size_t>(sourceHeight));
    // Each source row is read once; its horizontal means stay in float so rounding happens only at
    // the end.
    for (int sy = 0; sy < sourceHeight; ++sy) {
        const BYTE* row = source + static_cast<ptrdiff_t>(sy) * sourceStep;
        float* out = horizontal.data() + static_cast<size_t>(sy) * static_cast<size_t>(destinationWidth);
        for (int dx = 0; dx < destinationWidth; ++dx) {
            const BYTE* taps = row + columns.first[dx];
            const float* weights = columns.weights.data() + columns.offset[dx];
            float value = 0.0f;
            for (int k = 0; k < columns.count[dx]; ++k) {
                value += weights[k] * taps[k];
            }
            out[dx] = value;
        }
    }
    std::vector<float> accumulated(static_cast<size_t>(destinationWidth));
    for (int dy = 0; dy < destinationHeight; ++dy) {
        std::fill(accumulated.begin(), accumulated.end(), 0.0f);
        // Row weights times column weights make each output the area-weighted mean of the source
        // rectangle it covers.
        for (int t = 0; t < rows.count[dy]; ++t) {
            const float rowWeight = rows.weights[rows.offset[dy] + t];
            const float* in = horizontal.data() +
                              static_cast<size_t>(rows.first[dy] + t) * static_cast<size_t>(destinationWidth);
            for (int dx = 0; dx < destinationWidth; ++dx) {
                accumulated[dx] += rowWeight * in[dx];
            }
        }
        BYTE* out = destination + static_cast<ptrdiff_t>(dy) * destinationStep;
        for (int dx = 0; dx < destinationWidth; ++dx) {
            // Adding 0.5 before truncation rounds the non-negative result to nearest; the clamp
            // catches drift in the summed float weights.
            out[dx] = static_cast<BYTE>(std::clamp(static_cast<int>(accumulated[dx] + 0.5f), 0, 255));
        }
    }
    return true;
}

void MaxFilterSquare(BYTE* pixels, int step, int width, int height, int radius, std::vector<BYTE>& work)
{
    if (width <= 0 || height <= 0 || radius <= 0) {
        return;
    }
    // Rows first into the scratch picture, then columns back into the picture.
    work.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const BYTE* row = pixels + static_cast<ptrdiff_t>(y) * step;
        BYTE* out = work.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            // Clipping the window at the edges gives the same maximum as repeating the edge pixel:
            // with radius 1 the row 3 9 1 4 becomes 9 9 9 4.
            const int from = std::max(0, x - radius);
            const int to = std::min(width - 1, x + radius);
            BYTE largest = row[from];
            for (int i = from + 1; i <= to; ++i) {
                largest = std::max(largest, row[i]);
            }
            out[x] = largest;
        }
    }
    // The column pass reads only work, so writing into the picture cannot disturb values still to
    // be read.
    for (int y = 0; y < height; ++y) {
        const int from = std::max(0, y - radius);
        const int to = std::min(height - 1, y + radius);
        BYTE* out = pixels + static_cast<ptrdiff_t>(y) * step;
        std::memcpy(out, work.data() + static_cast<size_t>(from) * static_cast<size_t>(width),
                    static_cast<size_t>(width));
        for (int r = from + 1; r <= to; ++r) {
            const BYTE* in = work.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x) {
                out[x] = std::max(out[x], in[x]);
            }
        }
    }
}

} // namespace va_integral
