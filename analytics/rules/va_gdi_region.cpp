#include "analytics/rules/va_gdi_region.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object.h"
#include "analytics/rules/va_rule_region.h"

#include <algorithm>
#include <vector>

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
    // Whether the box and the region share a pixel, without making a region of the box.
    const RECT clamped = {ClampToSpan(box.left, width), ClampToSpan(box.top, height),
                          ClampToSpan(box.right, width), ClampToSpan(box.bottom, height)};
    // A box without width or height covers no pixel (either way round its edges come).
    if (clamped.left == clamped.right || clamped.top == clamped.bottom) {
        return FALSE;
    }
    return RectInRegion(m_region, &clamped) ? TRUE : FALSE;
}

std::unique_ptr<CVAImage> RenderRegionMask(int width, int height,
                                           const std::function<void(HDC, HBRUSH)>& fill)
{
    auto mask = std::make_unique<CVAImage>(CVAImage::FormatGrey, width, height, 0);
    if (mask->GetBuffer() == nullptr) {
        return nullptr;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
    HBITMAP bitmap = CreateBitmap(width, height, 1, 1, nullptr);
    if (dc != nullptr && brush != nullptr && bitmap != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        SetBkMode(dc, TRANSPARENT);
        fill(dc, brush);
        SelectObject(dc, old);

        // Rows of 1 bit a pixel, most significant bit first, padded to 4 bytes, bottom-up.
        const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
        std::vector<BYTE> rows(stride * static_cast<size_t>(height));
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[2];
        } info = {};
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = width;
        info.header.biHeight = height;
        info.header.biPlanes = 1;
        info.header.biBitCount = 1;
        info.header.biCompression = BI_RGB;
        const int read = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), rows.data(),
                                   reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        if (read == height) {
            for (int y = 0; y < height; ++y) {
                const BYTE* row = rows.data() + stride * static_cast<size_t>(height - 1 - y);
                BYTE* out = mask->GetAt(0, y);
                for (int x = 0; x < width; ++x) {
                    out[x] = (row[x / 8] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
                }
            }
        }
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    if (brush != nullptr) {
        DeleteObject(brush);
    }
    if (dc != nullptr) {
        DeleteDC(dc);
    }
    return mask;
}

std::unique_ptr<CVAImage> MakeRegionMask(const CVARuleRegionSet* regions, int width, int height)
{
    return RenderRegionMask(width, height, [regions](HDC dc, HBRUSH brush) {
        if (regions != nullptr) {
            regions->FillImageRegions(dc, brush);
        }
    });
}

std::unique_ptr<CVAImage> MakeGdiRegionMask(const CVAGdiRegion* region, int width, int height)
{
    return RenderRegionMask(width, height, [region](HDC dc, HBRUSH brush) {
        if (region != nullptr && region->GetRegion() != nullptr) {
            FillRgn(dc, region->GetRegion(), brush);
        }
    });
}
