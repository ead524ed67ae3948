/*
 * Block matching between the context's previous and current pictures. EstimateAt checks both
 * pictures against the component's W x H, clips the search window to the picture and hands it to
 * SpiralSearch. SpiralSearch walks outward ring by ring and passes each position inside the window
 * to Test, which keeps the lowest sum of absolute differences in the result. FullSearch offers the
 * same test in raster order, and DrawMotionVector turns a result into a line on a device context.
 */
#include "analytics/detect/va_motion_estimator.h"

#include "analytics/image/va_pixel_ops.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "platform/gdi/gdi.h"

#include <algorithm>

CVAMotionEstimator::CVAMotionEstimator(CVAContext* context) : CVAComponent(context) {}

void CVAMotionEstimator::Test(const BYTE* block, const BYTE* origin, int dx, int dy,
                              VAMotionResult* result) const
{
    // Both blocks use W as their row step, which is why EstimateAt refuses pictures of another
    // size. The row offset is widened to ptrdiff_t before the multiply.
    const int cost =
        va_pixel::Sad8x8(block, m_width, origin + static_cast<ptrdiff_t>(dy) * m_width + dx, m_width);
    if (cost < result->sad) {
        result->sad = cost;
        result->dx = dx;
        result->dy = dy;
    }
}

void CVAMotionEstimator::EstimateAt(VAMotionResult* result, int range, int x, int y) const
{
    if (result == nullptr) {
        return;
    }
    *result = VAMotionResult{};
    result->x = x;
    result->y = y;
    // The block must lie wholly inside the picture: for W = 64, x may run from 0 to 56.
    if (m_context == nullptr || x < 0 || y < 0 || x > m_width - kBlockSize || y > m_height - kBlockSize) {
        return;
    }
    const CVAImage* previous = m_context->GetPreviousImage();
    const CVAImage* current = m_context->GetCurrentImage();
    if (previous == nullptr || current == nullptr || previous->GetBuffer() == nullptr ||
        current->GetBuffer() == nullptr || previous->GetWidth() != m_width ||
        previous->GetHeight() != m_height || current->GetWidth() != m_width ||
        current->GetHeight() != m_height) {
        return;
    }
    range = std::max(0, range);
    // Each side of the window is cut to what keeps the candidate block inside the picture: W = 64,
    // x = 50 and range 16 give dx from -16 to 6.
    SpiralSearch(previous->GetAt(x, y), current->GetAt(x, y), -std::min(range, x), -std::min(range, y),
                 std::min(range, m_width - kBlockSize - x), std::min(range, m_height - kBlockSize - y),
                 result);
}

void CVAMotionEstimator::FullSearch(const BYTE* block, const BYTE* origin, int firstDx, int firstDy,
                                    int endDx, int lastDy, VAMotionResult* result) const
{
    if (block == nullptr || origin == nullptr || result == nullptr) {
        return;
    }
    for (int dy = firstDy; dy <= lastDy; ++dy) {
        for (int dx = firstDx; dx < endDx; ++dx) {
            Test(block, origin, dx, dy, result);
        }
    }
}

void CVAMotionEstimator::SpiralSearch(const BYTE* block, const BYTE* origin, int dxMin, int dyMin, int dxMax,
                                      int dyMax, VAMotionResult* result) const
{
    if (block == nullptr || origin == nullptr || result == nullptr) {
        return;
    }
    const int radius = std::max({dxMax, -dxMin, dyMax, -dyMin});
    // The rings are square with the largest extent as radius, so positions outside an uneven
    // window are skipped here.
    WalkSearchRings(radius, [&](int dx, int dy) {
        if (dx >= dxMin && dx <= dxMax && dy >= dyMin && dy <= dyMax) {
            Test(block, origin, dx, dy, result);
        }
    });
}

void CVAMotionEstimator::DrawMotionVector(HDC dc, const RECT& display, const VAMotionResult& result) const
{
    if (dc == nullptr || m_width <= 0 || m_height <= 0) {
        return;
    }
    const int displayWidth = display.right - display.left;
    const int displayHeight = display.bottom - display.top;
    MoveToEx(dc, ScaleValue(display.left, result.x, displayWidth, m_width),
             ScaleValue(display.top, result.y, displayHeight, m_height), nullptr);
    LineTo(dc, ScaleValue(display.left, result.x + result.dx, displayWidth, m_width),
           ScaleValue(display.top, result.y + result.dy, displayHeight, m_height));
}
