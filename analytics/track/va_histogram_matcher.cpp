/*
 * Builds grey-level histograms of a box's inner region in the context's previous and current
 * pictures and scores how far they differ, scaled to the box's size. Search shifts the box by
 * whole blocks in a fixed centre-outward order and measures only positions whose centre block the
 * context's block mask marks as foreground. It keeps the lowest raw difference and stops early
 * once one falls below a threshold derived from the configured sensitivity. Normalise turns the
 * chosen raw difference into the reported score.
 */
#include "analytics/track/va_histogram_matcher.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_trace.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Ring r holds 8r offsets, so n reaches 1 + 8 + 16 + 24 = 49, exactly kMaxSearchPositions; another
// ring would need a larger array.
constexpr std::array<CVAHistogramMatcher::Offset, CVAHistogramMatcher::kMaxSearchPositions> MakeSearchOrder()
{
    std::array<CVAHistogramMatcher::Offset, CVAHistogramMatcher::kMaxSearchPositions> order{};
    int n = 0;
    order[n++] = {0, 0};
    for (int ring = 1; ring <= 3; ++ring) {
        for (int dx = -ring; dx <= ring; ++dx) {
            for (int dy = -ring; dy <= ring; ++dy) {
                // (std::abs is not constexpr before C++23.)
                if (std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy) == ring) {
                    order[n++] = {dx, dy};
                }
            }
        }
    }
    return order;
}

constexpr auto kSearchOrder = MakeSearchOrder();

// Multiplied in 64 bits so large boxes cannot overflow int.
LONGLONG BoxArea(const RECT& box)
{
    return static_cast<LONGLONG>(box.right - box.left) * (box.bottom - box.top);
}

RECT OffsetBox(const RECT& box, int dx, int dy)
{
    return RECT{box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
}

int SensitivityOf(const CVAConfig* config)
{
    return config != nullptr ? config->m_histogramSensitivity : 50;
}

} // namespace

// m_width and m_height belong to the CVAComponent base, which is constructed first, so they are
// set before the block size is derived from them.
CVAHistogramMatcher::CVAHistogramMatcher(CVAContext* context)
    : CVAComponent(context), m_blockSize(GetMaskBlockSize(m_width, m_height))
{
}

const std::array<CVAHistogramMatcher::Offset, CVAHistogramMatcher::kMaxSearchPositions>&
CVAHistogramMatcher::GetSearchOrder()
{
    return kSearchOrder;
}

CVAHistogramMatcher::Histogram CVAHistogramMatcher::HistogramOf(const CVAImage* picture,
                                                                const RECT& box) const
{
    Histogram levels{};
    if (picture == nullptr || picture->GetBuffer() == nullptr) {
        return levels;
    }
    // The edges stay inside the component's frame and inside the picture itself (the same size
    // unless the analysis size changed under the matcher).
    const int width = std::min(m_width, picture->GetWidth());
    const int height = std::min(m_height, picture->GetHeight());
    const int boxWidth = box.right - box.left;
    const int boxHeight = box.bottom - box.top;
    // Each edge moves inward by a quarter of the box side before clamping: a 40-pixel-wide box at
    // left 100 counts columns 110 to 129.
    const int left = std::clamp(box.left + boxWidth / 4, 0, width);
    const int right = std::clamp(box.right - boxWidth / 4, 0, width);
    const int top = std::clamp(box.top + boxHeight / 4, 0, height);
    const int bottom = std::clamp(box.bottom - boxHeight / 4, 0, height);
    for (int y = top; y < bottom; ++y) {
        const BYTE* row = picture->GetAt(0, y);
        for (int x = left; x < right; ++x) {
            // A byte divided by 16 falls in bins 0 to 15, so the index stays in range.
            ++levels[row[x] / 16];
        }
    }
    return levels;
}

int CVAHistogramMatcher::Difference(const Histogram& a, const Histogram& b)
{
    int sum = 0;
    for (int i = 0; i < kBins; ++i) {
        sum += std::abs(a[i] - b[i]);
    }
    return sum;
}

int CVAHistogramMatcher::Normalise(int difference, const RECT& box)
{
    const LONGLONG quarter = std::max<LONGLONG>(1, BoxArea(box) / 4);
    // For example, a difference of 200 on a 40 x 40 box (quarter 400) gives 200 x 256 / 400 = 128.
    const LONGLONG normalised = static_cast<LONGLONG>(difference) * 256 / quarter;
    return static_cast<int>(std::min<LONGLONG>(normalised, INT_MAX));
}

int CVAHistogramMatcher::Compare(const RECT& box) const
{
    // Both histograms use the same box, so this measures change in place; without a context both
    // are zero and the score is 0.
    const Histogram before = HistogramOf(m_context != nullptr ? m_context->GetPreviousImage() : nullptr, box);
    const Histogram after = HistogramOf(m_context != nullptr ? m_context->GetCurrentImage() : nullptr, box);
    return Normalise(Difference(before, after), box);
}

BYTE CVAHistogramMatcher::IsForegroundAt(const RECT& rect) const
{
    const CVAImage* mask = m_context != nullptr ? m_context->GetThirdImage() : nullptr;
    if (mask == nullptr || mask->GetBuffer() == nullptr) {
        return 0;
    }
    // For example, a rect spanning 0 to 20 with block size 4 has centre 10, which lies in block 2.
    const LONGLONG cx = (static_cast<LONGLONG>(rect.left) + rect.right) / 2;
    const LONGLONG cy = (static_cast<LONGLONG>(rect.top) + rect.bottom) / 2;
    // A centre left of or above the picture lies outside the mask (integer division would round it
    // into the first block).
    if (cx < 0 || cy < 0) {
        return 0;
    }
    const LONGLONG bx = cx / m_blockSize;
    const LONGLONG by = cy / m_blockSize;
    if (bx >= mask->GetWidth() || by >= mask->GetHeight()) {
        return 0;
    }
    return *mask->GetAt(static_cast<int>(bx), static_cast<int>(by));
}

int CVAHistogramMatcher::Search(const RECT& box, CVATracePoint* out, int range) const
{
    const LONGLONG quarter = BoxArea(box) / 4;
    // The sensitivity in raw difference units, the inverse of Normalise: sensitivity 50 on a 40 x
    // 40 box gives 50 x 400 >> 8 = 78.
    const LONGLONG threshold = (static_cast<LONGLONG>(SensitivityOf(m_config)) * quarter) >> 8;
    // Range 12 with blocks of 4 gives 3, so 25 positions (the 5 x 5 square); 1 gives the centre
    // alone.
    const int rings = std::clamp(range / m_blockSize, 1, 4);
    const int positions = (2 * rings - 1) * (2 * rings - 1);

    const Histogram before = HistogramOf(m_context != nullptr ? m_context->GetPreviousImage() : nullptr, box);
    const CVAImage* current = m_context != nullptr ? m_context->GetCurrentImage() : nullptr;
    RECT best = box;
    int smallest = kNoMatch;
    int accepted = 0;
    bool measured = false;
    for (int i = 0; i < positions; ++i) {
        const RECT candidate =
            OffsetBox(box, m_blockSize * kSearchOrder[i].dx, m_blockSize * kSearchOrder[i].dy);
        if (IsForegroundAt(candidate) == 0) {
            continue;
        }
        const int difference = Difference(before, HistogramOf(current, candidate));
        measured = true;
        // Only a strictly lower difference replaces the best, so among equal differences the
        // earlier position in the search order is kept.
        if (difference < smallest) {
            best = candidate;
            accepted = difference;
            if (difference < threshold) {
                break;
            }
            smallest = difference;
        }
    }
    if (!measured) {
        return kNoMatch;
    }
    if (out != nullptr) {
        *out = CVATracePoint(m_context, out->GetTime(), out->GetId(), &best, out->IsMerged());
    }
    return Normalise(accepted, box);
}
