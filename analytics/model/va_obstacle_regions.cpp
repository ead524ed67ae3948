/*
 * Turns the configuration's obstacle mask into rectangles in frame pixels once, at construction,
 * then answers whether a trace point's box touches the frame border or any of those rectangles.
 * IsAtObstacle grows the box by a capped margin first, while IsAtObstacleNoMargin tests it as it
 * is; both use IsBoxAtObstacle. Without a mask the list stays empty, so only the border counts.
 */
#include "analytics/model/va_obstacle_regions.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_trace.h"
#include "platform/gdi/gdi.h"

#include <algorithm>

CVAObstacleRegions::CVAObstacleRegions(CVAContext* context) : CVAComponent(context)
{
    if (m_config == nullptr || !m_config->m_obstacleMaskPresent || m_config->m_obstacleMask == nullptr) {
        return;
    }
    constexpr int kBlock = 16;
    for (int row = 0; row < kBlockRows; ++row) {
        for (int column = 0; column < kBlockColumns; ++column) {
            // The mask is row-major with kBlockColumns entries per row, and any nonzero entry
            // marks its block.
            if (m_config->m_obstacleMask[row * kBlockColumns + column] == 0) {
                continue;
            }
            const int x = column * kBlock;
            const int y = row * kBlock;
            RECT rect;
            // Block edges start in reference units; for example, column 2 spans x 32 to 48 before
            // ScaleValue maps them with the frame and reference sizes.
            rect.left = ScaleValue(0, x, m_width, kReferenceWidth);
            rect.right = ScaleValue(0, x + kBlock, m_width, kReferenceWidth);
            rect.top = ScaleValue(0, y, m_height, kReferenceHeight);
            rect.bottom = ScaleValue(0, y + kBlock, m_height, kReferenceHeight);
            m_rects.push_back(rect);
        }
    }
}

BOOL CVAObstacleRegions::IsBoxAtObstacle(LONGLONG left, LONGLONG top, LONGLONG right, LONGLONG bottom) const
{
    // Right or bottom equal to the frame width or height already counts as reaching the border.
    if (left < 0 || top < 0 || right >= m_width || bottom >= m_height) {
        return TRUE;
    }
    for (const RECT& rect : m_rects) {
        // The overlap test is strict, so boxes that only share an edge do not overlap: right 32
        // against rect.left 32 gives 32 < 32, which is false.
        if (std::max<LONGLONG>(left, rect.left) < std::min<LONGLONG>(right, rect.right) &&
            std::max<LONGLONG>(top, rect.top) < std::min<LONGLONG>(bottom, rect.bottom)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CVAObstacleRegions::IsAtObstacle(const CVATracePoint* point, int marginFactor) const
{
    if (point == nullptr) {
        return FALSE;
    }
    const LONGLONG tolerance = point->GetTolerance();
    // The margin is capped at a fifteenth of the frame width; for example, width 704 gives 46, so
    // factor 3 with tolerance 20 yields min(46, 60) = 46.
    const LONGLONG margin = std::min<LONGLONG>(m_width / 15, static_cast<LONGLONG>(marginFactor) * tolerance);
    const RECT& box = point->GetRect();
    return IsBoxAtObstacle(box.left - margin, box.top - margin, box.right + margin, box.bottom + margin);
}

BOOL CVAObstacleRegions::IsAtObstacleNoMargin(const CVATracePoint* point) const
{
    if (point == nullptr) {
        return FALSE;
    }
    const RECT& box = point->GetRect();
    return IsBoxAtObstacle(box.left, box.top, box.right, box.bottom);
}

void CVAObstacleRegions::DrawOnScreen() const
{
    // A screen DC is used, released once every rectangle is outlined.
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) {
        return;
    }
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    for (const RECT& rect : m_rects) {
        FrameRect(dc, &rect, brush);
    }
    ReleaseDC(nullptr, dc);
}
