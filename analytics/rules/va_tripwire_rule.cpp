#include "analytics/rules/va_tripwire_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_region.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int kMinZoneWidth = 5;

HRGN CreateEmptyRegion()
{
    return CreateRectRgn(0, 0, 0, 0);
}

HRGN CopyRegion(HRGN source)
{
    HRGN copy = CreateEmptyRegion();
    if (copy != nullptr && source != nullptr) {
        CombineRgn(copy, source, nullptr, RGN_COPY);
    }
    return copy;
}

// ORs the region into the zone and deletes it.
void AddToZone(HRGN zone, HRGN region)
{
    if (region == nullptr) {
        return;
    }
    if (zone != nullptr) {
        CombineRgn(zone, zone, region, RGN_OR);
    }
    DeleteObject(region);
}

// The band between the segment p-q moved sideways by a and moved by a further b (winding fill).
HRGN CreateSideBand(const POINT& p, const POINT& q, int a, int b)
{
    POINT nearP;
    POINT nearQ;
    OffsetSegment(p, q, a, &nearP, &nearQ);
    POINT farP;
    POINT farQ;
    OffsetSegment(nearP, nearQ, b, &farP, &farQ);
    const POINT corners[4] = {nearP, farP, farQ, nearQ};
    return CreatePolygonRgn(corners, 4, WINDING);
}

} // namespace

CVATripwireRule::CVATripwireRule(CVAContext* context, int ruleType) : CVARule(context, ruleType)
{
    for (HRGN& zone : m_zones) {
        zone = CreateEmptyRegion();
    }
}

CVATripwireRule::~CVATripwireRule()
{
    DeleteZones();
}

void CVATripwireRule::DeleteZones()
{
    for (HRGN& zone : m_zones) {
        if (zone != nullptr) {
            DeleteObject(zone);
            zone = nullptr;
        }
    }
}

HRGN CVATripwireRule::GetZone(int index) const
{
    return index >= 0 && index < kZoneCount ? m_zones[static_cast<size_t>(index)] : nullptr;
}

void CVATripwireRule::LoadXml(CXmlElement* element)
{
    CVARule::LoadXml(element);
    BuildZones();
}

int CVATripwireRule::ComputeZoneWidth() const
{
    const int width = m_context != nullptr ? m_context->GetFrameWidth() : kReferenceWidth;
    const int height = m_context != nullptr ? m_context->GetFrameHeight() : kReferenceHeight;
    const CVADetectSize* cell =
        m_context != nullptr ? m_context->GetDetectSizeAt(width / 2, height / 2) : nullptr;
    int w = cell != nullptr ? std::min(cell->GetExpectedWidth(), cell->GetExpectedHeight()) / 3 : 0;
    if (w <= 4) {
        w = kMinZoneWidth;
    }
    if (m_detectionType == 2 || m_detectionType == 3) {
        w = w > INT_MAX / 2 ? INT_MAX : 2 * w;
    }
    // The zones reach 7w from the line: a width above the frame's larger side only makes them
    // costlier to build, never different inside the picture.
    return std::min(w, std::max({width, height, kMinZoneWidth}));
}

void CVATripwireRule::BuildZones()
{
    DeleteZones();
    for (HRGN& zone : m_zones) {
        zone = CreateEmptyRegion();
    }
    const int w = ComputeZoneWidth();
    m_zoneWidth = w;
    const int regionCount = m_regions->GetCount();
    if (regionCount > 1) {
        for (int k = 0; k < regionCount && k < kZoneCount; ++k) {
            CVARuleRegion* region = m_regions->GetAt(k);
            const int count = region->GetPointCount();
            if (count < 2) {
                continue;
            }
            const POINT* points = region->GetImagePoints();
            for (int i = 0; i + 1 < count; ++i) {
                if (PointsEqual(points[i], points[i + 1])) {
                    continue;
                }
                AddToZone(m_zones[static_cast<size_t>(k)], CreateLineRegion(points[i], points[i + 1], 2 * w));
            }
            region->SetImageRegion(CopyRegion(m_zones[static_cast<size_t>(k)]));
        }
        return;
    }
    if (regionCount == 1) {
        CVARuleRegion* region = m_regions->GetAt(0);
        const POINT* points = region->GetImagePoints();
        for (int e = 0; e + 1 < region->GetPointCount(); ++e) {
            const POINT& p = points[e];
            const POINT& q = points[e + 1];
            if (PointsEqual(p, q)) {
                continue;
            }
            // Zone 0 lies to the left of the line as drawn (on the screen), zone 1 to its right.
            const int m = q.x < p.x ? -w : w;
            AddToZone(m_zones[0], CreateSideBand(p, q, m, 6 * m));
            AddToZone(m_zones[1], CreateSideBand(p, q, -m, -6 * m));
            AddToZone(m_zones[2], CreateLineRegion(p, q, w));
        }
        region->SetImageRegion(CopyRegion(m_zones[2]));
    }
}

void CVATripwireRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    if (m_pos != nullptr) {
        m_pos->Draw(dc, rect, m_areaBrush);
    }
}

std::unique_ptr<CXmlElement> CVATripwireRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        created->ExchangeInt(TRUE, "Entry", m_inLast);
        created->ExchangeInt(TRUE, "Exit", m_outLast);
        if (m_pos != nullptr) {
            created->AddChild(m_pos->XmlExchange(TRUE, nullptr));
        }
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeInt(FALSE, "Entry", m_inLast);
    element->ExchangeInt(FALSE, "Exit", m_outLast);
    if (auto pos = element->FindChild("POS")) {
        m_pos = std::make_unique<CVAPosRegion>(m_context);
        m_pos->XmlExchange(FALSE, pos.get());
    }
    return nullptr;
}
