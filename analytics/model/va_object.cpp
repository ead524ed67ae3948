#include "analytics/model/va_object.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_gdi_region.h"
#include "core/language_texts.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace {

constexpr int kSkeletonMethod = 10;
std::atomic<int> g_nextColour{0};

int Saturate(LONGLONG value)
{
    return static_cast<int>(std::clamp<LONGLONG>(value, INT_MIN, INT_MAX));
}

} // namespace

void CVAObject::ResetColourCounter()
{
    g_nextColour = 0;
}

CVAObject::CVAObject(CVAContext* context)
    : m_context(context), m_config(context != nullptr ? context->GetConfig() : nullptr),
      m_trace(std::make_unique<CVATrace>(context)),
      m_skeletonTrace(std::make_unique<CVASkeletonTrace>(context))
{
    m_colourIndex = g_nextColour.fetch_add(1) % kObjectColourCount;
    if (m_colourIndex < 0) {
        m_colourIndex += kObjectColourCount;
    }
}

CVAObject::CVAObject(CVAContext* context, CXmlElement* element) : CVAObject(context)
{
    XmlExchange(FALSE, element);
}

CVAObject::~CVAObject() = default;

BOOL CVAObject::IsSkeletonData() const
{
    return m_config != nullptr && m_config->m_segmentationMethod == kSkeletonMethod;
}

const CVATracePoint* CVAObject::GetCurrentPoint() const
{
    if (IsSkeletonData()) {
        return m_skeletonTrace->GetCount() > 0 ? m_skeletonTrace->GetNewestMarker() : nullptr;
    }
    return m_trace->GetCount() > 0 ? &m_trace->GetNewest() : nullptr;
}

int CVAObject::GetCount(int kind) const
{
    if (IsSkeletonData()) {
        return 1;
    }
    if (kind == 0) {
        kind = m_kind;
    }
    switch (kind) {
    case 1:
    case 4:
        return m_personCount;
    case 2:
        return m_vehicleCount;
    case 3:
        return Saturate(static_cast<LONGLONG>(m_personCount) + m_vehicleCount);
    default:
        return 0;
    }
}

int CVAObject::GetMissingCount(int kind) const
{
    if (m_classification != Lost || m_missingCountdown <= 0 || IsAtObstacle(2)) {
        return 0;
    }
    return GetCount(kind);
}

BOOL CVAObject::IsAtObstacle(int marginFactor) const
{
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr || m_context == nullptr) {
        return FALSE;
    }
    const int frameWidth = m_context->GetFrameWidth();
    const int frameHeight = m_context->GetFrameHeight();
    LONGLONG margin = 0;
    if (m_context->GetBlockMode() == 0) {
        const POINT centre = point->GetCentre();
        CVADetectSize* cell = m_context->GetDetectSizeAt(centre.x, centre.y);
        const LONGLONG tolerance = cell != nullptr ? cell->GetStepTolerance() : 0;
        margin = std::min<LONGLONG>(frameWidth / 15, static_cast<LONGLONG>(marginFactor) * tolerance);
    }
    const RECT& box = point->GetRect();
    return box.left - margin < 0 || box.top - margin < 0 || box.right + margin >= frameWidth ||
           box.bottom + margin >= frameHeight;
}

CVAObject::Drawing CVAObject::GetDrawing(const CVAPainter& painter, const RECT& window,
                                         BOOL missingStyle) const
{
    Drawing drawing;
    if (m_context == nullptr || m_config == nullptr) {
        return drawing;
    }
    const VADisplayFlags& flags = m_context->m_displayFlags;
    const BOOL anyFlag = HasAnyDisplayFlag(flags);
    drawing.trace = anyFlag ? flags.showTrace != 0 : m_config->m_showTrace != 0;
    if (IsSkeletonData()) {
        drawing.skeleton = m_skeletonTrace->GetCount() > 0;
        drawing.visible = drawing.skeleton;
        return drawing;
    }
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr) {
        return drawing;
    }
    if (flags.showInvalidRegion == 0) {
        const int count = missingStyle ? GetMissingCount(3) : GetCount(3);
        if (count == 0) {
            return drawing;
        }
        // Only objects that touch a region of the channel's object rules are shown.
        const CVAGdiRegion* watched = m_context->GetRegionUnion();
        if (watched == nullptr || !watched->IntersectsObject(*this)) {
            return drawing;
        }
    }
    const int frameWidth = m_context->GetFrameWidth();
    const int frameHeight = m_context->GetFrameHeight();
    drawing.visible = TRUE;
    drawing.box = point->MapRect(window, frameWidth, frameHeight);
    if (m_config->m_coloringObjects != 0) {
        drawing.pen = missingStyle && m_context->GetBlockMode() != 0 ? painter.m_alarmPen
                                                                     : painter.m_objectPens[m_colourIndex];
    } else if (m_kind == KindPersons) {
        drawing.pen = painter.m_personPen;
    } else if (m_kind == KindVehicle) {
        drawing.pen = painter.m_carPen;
    } else {
        drawing.pen = painter.m_unclassifiedPen;
    }
    if (flags.showMinMaxSize != 0) {
        const POINT centre = point->GetCentre();
        const CVADetectSize* cell = m_context->GetDetectSizeAt(centre.x, centre.y);
        if (cell != nullptr) {
            const int windowWidth = Saturate(static_cast<LONGLONG>(window.right) - window.left);
            const int windowHeight = Saturate(static_cast<LONGLONG>(window.bottom) - window.top);
            const LONG left = drawing.box.left;
            const LONG top = drawing.box.top;
            drawing.sizes = TRUE;
            drawing.minSize = RECT{left, top, ScaleValue(left, cell->GetMinWidth(), windowWidth, frameWidth),
                                   ScaleValue(top, cell->GetMinHeight(), windowHeight, frameHeight)};
            drawing.maxSize = RECT{left, top, ScaleValue(left, cell->GetMaxWidth(), windowWidth, frameWidth),
                                   ScaleValue(top, cell->GetMaxHeight(), windowHeight, frameHeight)};
        }
    }
    const long long ageSeconds = m_trace->GetAgeMs() / 1000;
    if (flags.showObjectInformation != 0) {
        drawing.text.Format("%d %s %lld, %s = %d %s = %d", GetCount(0),
                            LoadLangStringDefault(TextId::VaDwell).GetString(), ageSeconds,
                            LoadLangStringDefault(TextId::VaCon).GetString(), m_life,
                            LoadLangStringDefault(TextId::VaMiss).GetString(), m_missingCountdown);
    } else if (m_config->m_showDwell != 0) {
        drawing.text.Format("%lld", ageSeconds);
    }
    drawing.textAt = POINT{Saturate(static_cast<LONGLONG>(drawing.box.left) + 2),
                           Saturate(static_cast<LONGLONG>(drawing.box.top) + 2)};
    return drawing;
}

void CVAObject::Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const
{
    const Drawing drawing = GetDrawing(painter, window, missingStyle);
    if (!drawing.visible) {
        return;
    }
    const int frameWidth = m_context->GetFrameWidth();
    const int frameHeight = m_context->GetFrameHeight();
    if (drawing.skeleton) {
        m_skeletonTrace->GetNewest().Draw(dc, window, frameWidth, frameHeight);
        if (drawing.trace) {
            m_skeletonTrace->DrawPath(dc, window, frameWidth, frameHeight);
        }
        return;
    }
    HGDIOBJ previous = SelectObject(dc, drawing.pen);
    Rectangle(dc, drawing.box.left, drawing.box.top, drawing.box.right, drawing.box.bottom);
    if (drawing.trace) {
        m_trace->Draw(dc, window, frameWidth, frameHeight);
    }
    if (drawing.sizes) {
        SelectObject(dc, painter.m_minSizePen);
        Rectangle(dc, drawing.minSize.left, drawing.minSize.top, drawing.minSize.right,
                  drawing.minSize.bottom);
        SelectObject(dc, painter.m_maxSizePen);
        Rectangle(dc, drawing.maxSize.left, drawing.maxSize.top, drawing.maxSize.right,
                  drawing.maxSize.bottom);
    }
    SelectObject(dc, previous);
    if (!drawing.text.IsEmpty()) {
        DrawOutlinedTextAt(dc, drawing.textAt, drawing.text, RGB(255, 255, 255), 0);
    }
}

void CVAObject::DrawBox(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight,
                        BOOL cross) const
{
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr || m_context == nullptr) {
        return;
    }
    const RECT box = point->MapRect(window, m_context->GetFrameWidth(), m_context->GetFrameHeight());
    HGDIOBJ previous = SelectObject(dc, highlight ? painter.m_alarmPen : painter.m_unclassifiedPen);
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    if (cross) {
        const LONGLONG width = static_cast<LONGLONG>(box.right) - box.left;
        const LONGLONG height = static_cast<LONGLONG>(box.bottom) - box.top;
        const LONGLONG arm = std::min(width, height) / 4;
        const LONGLONG x = box.left + width / 2;
        const LONGLONG y = box.top + height / 2;
        MoveToEx(dc, Saturate(x - arm), Saturate(y), nullptr);
        LineTo(dc, Saturate(x + arm), Saturate(y));
        MoveToEx(dc, Saturate(x), Saturate(y - arm), nullptr);
        LineTo(dc, Saturate(x), Saturate(y + arm));
    }
    SelectObject(dc, previous);
}

std::unique_ptr<CXmlElement> CVAObject::XmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>("Region");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeInt(save, "con", m_life);
    element->ExchangeInt(save, "T", m_kind);
    element->ExchangeInt(save, "P", m_personCount);
    element->ExchangeInt(save, "C", m_vehicleCount);
    element->ExchangeInt(save, "d", m_displayCountdown);
    element->ExchangeInt(save, "mt", m_missingCountdown);
    element->ExchangeInt(save, "me", m_waitFlag);
    element->ExchangeInt(save, "clr", m_colourIndex);
    if (save) {
        element->AddChild(m_trace->XmlExchange(TRUE, nullptr));
        element->AddChild(m_skeletonTrace->XmlExchange(TRUE, nullptr));
        return created;
    }
    // The colour picks one of the painter's object pens: a recorded index outside them wraps round.
    m_colourIndex = ((m_colourIndex % kObjectColourCount) + kObjectColourCount) % kObjectColourCount;
    if (auto trace = element->FindChild("Trace")) {
        m_trace->XmlExchange(FALSE, trace.get());
    }
    if (auto skeletons = element->FindChild("SkeTrace")) {
        m_skeletonTrace->XmlExchange(FALSE, skeletons.get());
    }
    return nullptr;
}
