/*
 * Holds a rule's regions. Each region parses its "x,y;..." text in plane coordinates, scales the
 * points to the frame for a picture polygon used to test and count objects, and scales them to a
 * window rectangle for a window polygon or polyline used for drawing. The set loads its regions
 * from XML or from registry sub-keys and takes its label point and angle from the first region.
 * Load has to run before counting, since it builds the picture region, and ScaleToWindow before
 * drawing, since window points stay zero until then; the set rescales only when the rectangle
 * changes.
 */
#include "analytics/rules/va_rule_region.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "core/registry_key.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The number at the start of text as atol reads it (blanks, a sign, digits; 0 without digits),
// clamped to the int range instead of overflowing.
int ReadClampedNumber(const char* text, const char* end)
{
    // The same blank characters isspace accepts in the C locale.
    while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
                          *text == '\f')) {
        ++text;
    }
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    while (text < end && *text >= '0' && *text <= '9') {
        // Growth stops once the value has passed INT_MAX + 1, so a long digit string cannot
        // overflow the long long. Keeping INT_MAX + 1 itself lets "-2147483648" read exactly;
        // "99999999999" ends above INT_MAX and is clamped to it below.
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (*text - '0');
        }
        ++text;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

CVARuleRegion::CVARuleRegion(CVAContext* context, int ruleType) : m_context(context), m_ruleType(ruleType) {}

CVARuleRegion::~CVARuleRegion()
{
    if (m_imageRegion != nullptr) {
        DeleteObject(m_imageRegion);
    }
    if (m_windowRegion != nullptr) {
        DeleteObject(m_windowRegion);
    }
}

int CVARuleRegion::ParsePoints(const char* text)
{
    // Each parse starts over; nothing from an earlier parse is kept.
    m_pointCount = 0;
    m_labelIndex = 0;
    // The label goes to the point with the smallest PointDistance; the comparison is strict, so on
    // a tie the earlier point keeps the label.
    double smallest = 99999.0;
    const char* cursor = text != nullptr ? text : "";
    while (*cursor != '\0') {
        const char* separator = std::strchr(cursor, ';');
        const char* end = separator != nullptr ? separator : cursor + std::strlen(cursor);
        // An empty segment, as in ";;", ends parsing; a trailing ";" ends it too because the loop
        // condition sees the terminator.
        if (end == cursor) {
            break;
        }
        const char* comma =
            static_cast<const char*>(std::memchr(cursor, ',', static_cast<size_t>(end - cursor)));
        // A segment without a comma, or starting with one, ends parsing, but the points read
        // before it are kept.
        if (comma == nullptr || comma == cursor) {
            break;
        }
        if (m_pointCount >= kMaxPoints) {
            break;
        }
        POINT point;
        // Numbers are clamped twice, first to int and then to the grown plane: "900,700" gives
        // (880, 600).
        point.x = std::clamp(ReadClampedNumber(cursor, comma), kPlaneMinX, kPlaneMaxX);
        point.y = std::clamp(ReadClampedNumber(comma + 1, end), kPlaneMinY, kPlaneMaxY);
        const double distance = PointDistance(point);
        if (distance < smallest) {
            smallest = distance;
            m_labelIndex = m_pointCount;
        }
        m_points[m_pointCount++] = point;
        if (separator == nullptr) {
            break;
        }
        cursor = separator + 1;
    }
    // Area rule polygons are closed by repeating the first point: "0,0;10,0;10,10" becomes four
    // points. With all 24 slots full, the last point is overwritten instead, so that vertex is
    // lost.
    if (IsAreaRuleType(m_ruleType) && m_pointCount > 2 &&
        !PointsEqual(m_points[m_pointCount - 1], m_points[0])) {
        if (m_pointCount < kMaxPoints) {
            m_points[m_pointCount++] = m_points[0];
        } else {
            m_points[kMaxPoints - 1] = m_points[0];
        }
    }
    return m_pointCount;
}

void CVARuleRegion::ScaleToImage()
{
    // Without a context the plane size itself is the target.
    const int width = m_context != nullptr ? m_context->GetFrameWidth() : kPlaneWidth;
    const int height = m_context != nullptr ? m_context->GetFrameHeight() : kPlaneHeight;
    for (int i = 0; i < m_pointCount; ++i) {
        m_imagePoints[i].x = ScaleValue(0, m_points[i].x, width, kPlaneWidth);
        m_imagePoints[i].y = ScaleValue(0, m_points[i].y, height, kPlaneHeight);
    }
}

void CVARuleRegion::ScaleToWindow(const RECT* rect)
{
    if (rect == nullptr) {
        return;
    }
    // The width and height are taken in long long so extreme rectangle edges cannot overflow the
    // subtraction; they are then clamped to int.
    const long long width = static_cast<long long>(rect->right) - rect->left;
    const long long height = static_cast<long long>(rect->bottom) - rect->top;
    const int w = width > INT_MAX ? INT_MAX : (width < INT_MIN ? INT_MIN : static_cast<int>(width));
    const int h = height > INT_MAX ? INT_MAX : (height < INT_MIN ? INT_MIN : static_cast<int>(height));
    for (int i = 0; i < m_pointCount; ++i) {
        // Beyond any real window: keeps the window region of a huge rectangle quick to build (and
        // Qt's polygon regions lose memory on polygons many tens of thousands of lines tall).
        constexpr int kWindowLimit = 1 << 14;
        m_windowPoints[i].x =
            std::clamp(ScaleValue(rect->left, m_points[i].x, w, kPlaneWidth), -kWindowLimit, kWindowLimit);
        m_windowPoints[i].y =
            std::clamp(ScaleValue(rect->top, m_points[i].y, h, kPlaneHeight), -kWindowLimit, kWindowLimit);
    }
    // The old window region is always dropped first. Line types therefore never hold one, and an
    // area with fewer than three points ends with none.
    if (IsAreaRuleType(m_ruleType)) {
        if (m_windowRegion != nullptr) {
            DeleteObject(m_windowRegion);
            m_windowRegion = nullptr;
        }
        if (m_pointCount >= 3) {
            m_windowRegion = CreatePolygonRgn(m_windowPoints, m_pointCount, WINDING);
        }
    }
}

// Only "PR", "PD" and "Points" travel in XML; m_posDwellMax keeps whatever it held.
std::unique_ptr<CXmlElement> CVARuleRegion::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Region");
        created->ExchangeInt(TRUE, "PR", m_posRegister);
        created->ExchangeInt(TRUE, "PD", m_posDwell);
        created->ExchangeString(TRUE, "Points", m_pointsText);
        return created;
    }
    if (element != nullptr) {
        element->ExchangeInt(FALSE, "PR", m_posRegister);
        element->ExchangeInt(FALSE, "PD", m_posDwell);
        element->ExchangeString(FALSE, "Points", m_pointsText);
    }
    return nullptr;
}

BOOL CVARuleRegion::Load(CXmlElement* element)
{
    if (element != nullptr) {
        XmlExchange(FALSE, element);
    }
    // The text parsed is the one just read from the element, or the held text when no element was
    // given.
    const std::string text(m_pointsText.GetString());
    ParsePoints(text.c_str());
    ScaleToImage();
    // Line types stop here and never get a picture region.
    if (!IsAreaRuleType(m_ruleType)) {
        return m_pointCount > 1 ? TRUE : FALSE;
    }
    // The previous picture polygon is released before a new one is built, so a reload does not
    // keep it.
    if (m_imageRegion != nullptr) {
        DeleteObject(m_imageRegion);
        m_imageRegion = nullptr;
    }
    // With no picture region, ContainsObject returns FALSE for every point.
    if (m_pointCount < 3) {
        return FALSE;
    }
    m_imageRegion = CreatePolygonRgn(m_imagePoints, m_pointCount, WINDING);
    return m_imageRegion != nullptr ? TRUE : FALSE;
}

BOOL CVARuleRegion::Load(const char* keyPath, CXmlElement* element)
{
    if (keyPath == nullptr) {
        return Load(element);
    }
    {
        // The key is closed at the end of this block, before the points are parsed.
        CRegistryKey key(keyPath, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_posRegister = static_cast<int>(key.ReadDWord("POSRegister", 0));
        m_posDwell = static_cast<int>(key.ReadDWord("POSDwell", 2));
        m_posDwellMax = static_cast<int>(key.ReadDWord("POSDwellMax", 300));
        m_pointsText = CString(key.ReadNString("Points", "").GetString());
    }
    // The cast selects the element overload; a null element makes it parse the text just read from
    // the registry.
    return Load(static_cast<CXmlElement*>(nullptr));
}

BOOL CVARuleRegion::ContainsObject(const CVATracePoint* position) const
{
    return position != nullptr && m_imageRegion != nullptr && position->IsCentreInRegion(m_imageRegion)
               ? TRUE
               : FALSE;
}

int CVARuleRegion::CountObjects(int detectionType) const
{
    if (m_context == nullptr) {
        return 0;
    }
    int count = 0;
    // Current objects add their count, missing objects their missing count, and a zero count skips
    // the containment test. An object of count 2 and a missing object of missing count 1, both
    // inside, give 3.
    if (const CVAObjectSet* current = m_context->GetCurrentObjects(); current != nullptr) {
        for (int i = 0; i < current->GetCount(); ++i) {
            const CVAObject& object = current->GetAt(i);
            const int n = object.GetCount(detectionType);
            if (n != 0 && ContainsObject(object.GetCurrentPoint())) {
                count += n;
            }
        }
    }
    if (const CVAObjectSet* missing = m_context->GetMissingObjects(); missing != nullptr) {
        for (int i = 0; i < missing->GetCount(); ++i) {
            const CVAObject& object = missing->GetAt(i);
            const int n = object.GetMissingCount(detectionType);
            if (n != 0 && ContainsObject(object.GetCurrentPoint())) {
                count += n;
            }
        }
    }
    return count;
}

void CVARuleRegion::SetImageRegion(HRGN region)
{
    // Passing in the region already held must not delete it.
    if (m_imageRegion != nullptr && m_imageRegion != region) {
        DeleteObject(m_imageRegion);
    }
    m_imageRegion = region;
}

void CVARuleRegion::FrameWindowRegion(HDC dc, HBRUSH brush) const
{
    if (m_windowRegion != nullptr) {
        // The frame is drawn 2 units wide and 2 high.
        FrameRgn(dc, m_windowRegion, brush, 2, 2);
    }
}

void CVARuleRegion::DrawPolyline(HDC dc, HPEN pen) const
{
    if (m_pointCount < 2) {
        return;
    }
    // The caller's pen is put back after drawing. An area region's points are closed by
    // ParsePoints, so its polyline draws a closed outline.
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, m_windowPoints[0].x, m_windowPoints[0].y, nullptr);
    for (int i = 1; i < m_pointCount; ++i) {
        LineTo(dc, m_windowPoints[i].x, m_windowPoints[i].y);
    }
    SelectObject(dc, old);
}

int CVARuleRegion::ComputeLabelAngle() const
{
    if (m_pointCount < 1) {
        return 0;
    }
    // The angle uses picture points. The label's next point wraps to the first when the label is
    // the last point.
    const int label = m_labelIndex;
    const POINT& p = m_imagePoints[label];
    const POINT& q = m_imagePoints[label + 1 < m_pointCount ? label + 1 : 0];
    const int a1 = PointAngle(p, q);
    const int d1 = PointDistanceInt(p, q);
    if (label > 0) {
        const POINT& r = m_imagePoints[label - 1];
        const int a0 = PointAngle(p, r);
        const int d0 = PointDistanceInt(p, r);
        // The segment to the previous point wins only when its angle is smaller in magnitude and
        // it is longer than 352 or longer than the next segment. a0 = 10, a1 = -40, d0 = 100 and
        // d1 = 200 still give -40.
        if (std::abs(a0) < std::abs(a1) && (d0 > 352 || d0 > d1)) {
            return a0;
        }
    }
    return a1;
}

CVARuleRegionSet::CVARuleRegionSet(CVAContext* context, int ruleType)
    : m_context(context), m_ruleType(ruleType)
{
}

CVARuleRegionSet::~CVARuleRegionSet() = default;

BOOL CVARuleRegionSet::Load(CXmlElement* element)
{
    if (element != nullptr) {
        // Regions are appended to any already held; nothing is cleared first.
        element->ForEachChild([this](CXmlElement& child) {
            // "Region" children past the sixteenth held region are skipped, but iteration goes on.
            if (child.IsNamed("Region") && GetCount() < kMaxRegions) {
                auto region = std::make_unique<CVARuleRegion>(m_context, m_ruleType);
                // The load result is ignored, so a region with no usable polygon is still kept.
                region->Load(&child);
                m_regions.push_back(std::move(region));
            }
            return true;
        });
    }
    ComputeLabel();
    return m_regions.empty() ? FALSE : TRUE;
}

BOOL CVARuleRegionSet::Load(const char* keyPath, CXmlElement* element)
{
    if (keyPath == nullptr) {
        return Load(element);
    }
    for (int index = 0; index < kMaxRegions; ++index) {
        CString path;
        path.Format("%s\\%s%d", keyPath, "RuleRegion", index);
        HKEY probe = nullptr;
        // The key is opened only to test that it exists and is closed at once; the region opens it
        // again itself.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.GetString(), 0, KEY_READ, &probe) != ERROR_SUCCESS) {
            break;
        }
        RegCloseKey(probe);
        auto region = std::make_unique<CVARuleRegion>(m_context, m_ruleType);
        // A region that fails to load is dropped, but the search goes on with the next index.
        if (region->Load(path.GetString(), nullptr)) {
            m_regions.push_back(std::move(region));
        }
    }
    ComputeLabel();
    return m_regions.empty() ? FALSE : TRUE;
}

void CVARuleRegionSet::ComputeLabel()
{
    // The label point addresses the first region's window points, so later ScaleToWindow calls
    // move it in place; it stays valid only while that region lives, and it reads zeros until the
    // first rescale.
    m_labelPoint = nullptr;
    m_labelAngle = 0;
    if (m_regions.empty()) {
        return;
    }
    const CVARuleRegion& first = *m_regions.front();
    m_labelPoint = &first.GetWindowPoints()[first.GetLabelIndex()];
    // Only line types get an angle; area types keep 0.
    if (!IsAreaRuleType(m_ruleType)) {
        m_labelAngle = first.ComputeLabelAngle();
    }
}

std::unique_ptr<CXmlElement> CVARuleRegionSet::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        return SaveEachAsChild("Regions", m_regions);
    }
    Load(element);
    return nullptr;
}

BOOL CVARuleRegionSet::ScaleToWindow(const RECT* rect)
{
    // The same rectangle returns FALSE and does nothing. m_lastWindow starts all zero, so a first
    // rectangle of (0, 0, 0, 0) is skipped as well.
    if (rect == nullptr || (rect->left == m_lastWindow.left && rect->top == m_lastWindow.top &&
                            rect->right == m_lastWindow.right && rect->bottom == m_lastWindow.bottom)) {
        return FALSE;
    }
    for (const auto& region : m_regions) {
        region->ScaleToWindow(rect);
    }
    m_lastWindow = *rect;
    return TRUE;
}

void CVARuleRegionSet::FrameRegions(HDC dc, HBRUSH brush) const
{
    for (const auto& region : m_regions) {
        region->FrameWindowRegion(dc, brush);
    }
}

void CVARuleRegionSet::DrawPolylines(HDC dc, HPEN pen) const
{
    for (const auto& region : m_regions) {
        region->DrawPolyline(dc, pen);
    }
}

void CVARuleRegionSet::FillImageRegions(HDC dc, HBRUSH brush) const
{
    for (const auto& region : m_regions) {
        if (region->GetImageRegion() != nullptr) {
            FillRgn(dc, region->GetImageRegion(), brush);
        }
    }
}

// An object inside two overlapping regions is counted once for each.
int CVARuleRegionSet::CountObjects(int detectionType) const
{
    int count = 0;
    for (const auto& region : m_regions) {
        count += region->CountObjects(detectionType);
    }
    return count;
}

BOOL CVARuleRegionSet::ContainsObject(const CVAObject& object) const
{
    const CVATracePoint* point = object.GetCurrentPoint();
    // Stops at the first region that contains the point.
    for (const auto& region : m_regions) {
        if (region->ContainsObject(point)) {
            return TRUE;
        }
    }
    return FALSE;
}
