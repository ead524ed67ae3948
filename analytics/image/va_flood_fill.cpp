#include "analytics/image/va_flood_fill.h"

#include <cstdint>
#include <cstring>

namespace {

// A filled run of a row: columns first..last inclusive.
struct FillRun {
    uint16_t row;
    uint16_t first;
    uint16_t last;
};

constexpr int kMaxSide = 65535;

// Runs of one row are separated by at least one pixel outside the region.
int64_t MaxRuns(int width, int height)
{
    return static_cast<int64_t>(height) * ((width + 1) / 2);
}

} // namespace

int GetFloodFill8BufferSize(int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return 0;
    }
    const int64_t bytes = (MaxRuns(width, height) + 1) * static_cast<int64_t>(sizeof(FillRun));
    return bytes > INT32_MAX ? 0 : static_cast<int>(bytes);
}

BOOL FloodFill8(BYTE* picture, int step, int width, int height, int seedX, int seedY, BYTE newValue,
                VAFillRect* rect, void* buffer)
{
    if (rect != nullptr) {
        *rect = VAFillRect();
    }
    if (picture == nullptr || buffer == nullptr || GetFloodFill8BufferSize(width, height) == 0 ||
        step < width || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height) {
        return FALSE;
    }
    auto rowAt = [&](int y) { return picture + static_cast<ptrdiff_t>(y) * step; };
    const BYTE old = rowAt(seedY)[seedX];
    if (old == newValue) {
        return FALSE;
    }
    FillRun* stack = static_cast<FillRun*>(buffer);
    const int64_t capacity = MaxRuns(width, height) + 1;
    int64_t top = 0;
    int left = seedX, right = seedX, topRow = seedY, bottomRow = seedY;

    // Fills the maximal run through column x of row y (which holds the old value) and pushes it.
    auto fillRun = [&](BYTE* row, int y, int x) {
        int first = x;
        while (first > 0 && row[first - 1] == old) {
            --first;
        }
        int last = x;
        while (last < width - 1 && row[last + 1] == old) {
            ++last;
        }
        std::memset(row + first, newValue, static_cast<size_t>(last - first + 1));
        if (first < left) {
            left = first;
        }
        if (last > right) {
            right = last;
        }
        if (y < topRow) {
            topRow = y;
        }
        if (y > bottomRow) {
            bottomRow = y;
        }
        if (top < capacity) {
            stack[top++] =
                FillRun{static_cast<uint16_t>(y), static_cast<uint16_t>(first), static_cast<uint16_t>(last)};
        }
        return last;
    };

    fillRun(rowAt(seedY), seedY, seedX);
    while (top > 0) {
        const FillRun run = stack[--top];
        // The rows above and below, one column wider on each side (the diagonal neighbours).
        const int from = run.first > 0 ? run.first - 1 : 0;
        const int to = run.last < width - 1 ? run.last + 1 : width - 1;
        for (int y = run.row - 1; y <= run.row + 1; y += 2) {
            if (y < 0 || y >= height) {
                continue;
            }
            BYTE* row = rowAt(y);
            for (int x = from; x <= to; ++x) {
                if (row[x] == old) {
                    // The pixel after a run is outside the region.
                    x = fillRun(row, y, x) + 1;
                }
            }
        }
    }
    if (rect != nullptr) {
        rect->x = left;
        rect->y = topRow;
        rect->width = right - left + 1;
        rect->height = bottomRow - topRow + 1;
    }
    return TRUE;
}
