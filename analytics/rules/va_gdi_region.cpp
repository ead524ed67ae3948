#include "analytics/rules/va_gdi_region.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/rules/va_rule_region.h"

#include <algorithm>

namespace {

// Boxes recorded in a document may lie anywhere in the int range; only their part near the frame
// can meet a rule region (region points are kept within a bounded plane), so they are clipped to
// the frame with a margin of one frame on every side before a region is made of them.
LONG ClampToSpan(LONG value, int size)
{
    const LONGLONG extent = std::max(size, 1);
    return static_cast<LONG>(std::clamp<LONGLONG>(value, -extent, 2 * extent));
}

} // namespace

CVAGdiRegion::CVAGdiRegion(CVAContext* context) : m_context(context), m_region(CreateRectRgn(0, 0, 0, 0)) {}

CVAGdiRegion::~CVAGdiRegion()
{
    if (m_region != nullptr) {
        DeleteObject(m_region);
    }
}

void CVAGdiRegion::AddRegions(const CVARuleRegionSet* regions)
{
    if (regions == nullptr) {
        return;
    }
    if (m_region == nullptr) {
        m_region = CreateRectRgn(0, 0, 0, 0);
    }
    for (int i = 0; i < regions->GetCount(); ++i) {
        HRGN image = regions->GetAt(i)->GetImageRegion();
        if (image != nullptr) {
            CombineRgn(m_region, m_region, image, RGN_OR);
        }
    }
}

void CVAGdiRegion::Clear()
{
    if (m_region != nullptr) {
        DeleteObject(m_region);
    }
    m_region = CreateRectRgn(0, 0, 0, 0);
}

void CVAGdiRegion::Fill(HDC dc) const
{
    if (m_region != nullptr) {
        FillRgn(dc, m_region, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
}

BOOL CVAGdiRegion::IsEmpty() const
{
    RECT box;
    return m_region == nullptr || GetRgnBox(m_region, &box) == NULLREGION ? TRUE : FALSE;
}

BOOL CVAGdiRegion::IntersectsObject(const CVAObject& object) const
{
    const CVATracePoint* point = object.GetCurrentPoint();
    if (point == nullptr || m_region == nullptr) {
        return FALSE;
    }
    const int width = m_context != nullptr ? m_context->GetFrameWidth() : kReferenceWidth;
    const int height = m_context != nullptr ? m_context->GetFrameHeight() : kReferenceHeight;
    const RECT& box = point->GetRect();
    HRGN boxRegion = CreateRectRgn(ClampToSpan(box.left, width), ClampToSpan(box.top, height),
                                   ClampToSpan(box.right, width), ClampToSpan(box.bottom, height));
    if (boxRegion == nullptr) {
        return FALSE;
    }
    const int kind = CombineRgn(boxRegion, boxRegion, m_region, RGN_AND);
    DeleteObject(boxRegion);
    return kind != NULLREGION && kind != ERROR ? TRUE : FALSE;
}
