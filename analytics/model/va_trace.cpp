#include "analytics/model/va_trace.h"

#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>

namespace {

constexpr LONGLONG kTicksPerMs = 10000;

// a - b, saturated to the LONGLONG range, in milliseconds.
LONGLONG DifferenceMs(LONGLONG a, LONGLONG b)
{
    LONGLONG difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        difference = a < b ? LLONG_MIN : LLONG_MAX;
    }
    return difference / kTicksPerMs;
}

int ClampInt(LONGLONG value)
{
    return static_cast<int>(std::clamp<LONGLONG>(value, INT_MIN, INT_MAX));
}

} // namespace

CVATracePoint::CVATracePoint(CVAContext* context, LONGLONG time, int id, const RECT* box, BOOL merged)
    : m_context(context), m_time(time), m_id(id), m_merged(merged),
      m_box(box != nullptr ? *box : RECT{0, 0, 0, 0})
{
}

CVATracePoint::CVATracePoint(CVAContext* context, CXmlElement* element)
    : m_context(context), m_time(0), m_id(0), m_merged(TRUE), m_box{0, 0, 0, 0}
{
    XmlExchange(FALSE, element);
    m_merged = TRUE;
}

int CVATracePoint::Width() const
{
    return ClampInt(static_cast<LONGLONG>(m_box.right) - m_box.left);
}

int CVATracePoint::Height() const
{
    return ClampInt(static_cast<LONGLONG>(m_box.bottom) - m_box.top);
}

LONGLONG CVATracePoint::Area() const
{
    return static_cast<LONGLONG>(Width()) * Height();
}

BOOL CVATracePoint::IsEmpty() const
{
    return IsRectEmptyLRTB(m_box);
}

POINT CVATracePoint::GetCentre() const
{
    return POINT{ClampInt(static_cast<LONGLONG>(m_box.left) + Width() / 2),
                 ClampInt(static_cast<LONGLONG>(m_box.top) + Height() / 2)};
}

RECT CVATracePoint::MapRect(const RECT& display, int frameWidth, int frameHeight) const
{
    RECT mapped;
    const int displayWidth = ClampInt(static_cast<LONGLONG>(display.right) - display.left);
    const int displayHeight = ClampInt(static_cast<LONGLONG>(display.bottom) - display.top);
    ScaleRect(&mapped, m_box, display.left, display.top, displayWidth, displayHeight, frameWidth,
              frameHeight);
    return mapped;
}

POINT CVATracePoint::MapCentre(const RECT& display, int frameWidth, int frameHeight) const
{
    const POINT centre = GetCentre();
    const int displayWidth = ClampInt(static_cast<LONGLONG>(display.right) - display.left);
    const int displayHeight = ClampInt(static_cast<LONGLONG>(display.bottom) - display.top);
    return POINT{ScaleValue(display.left, centre.x, displayWidth, frameWidth),
                 ScaleValue(display.top, centre.y, displayHeight, frameHeight)};
}

std::unique_ptr<CXmlElement> CVATracePoint::XmlExchange(BOOL save, CXmlElement* element, const char* name)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>(name != nullptr ? name : "pos");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeRect(save, "rt", m_box);
    element->ExchangeInt(save, "id", m_id);
    element->ExchangeTime(save, "ts", m_time);
    return created;
}

CVATrace::CVATrace(CVAContext* context)
    : CVAComponent(context), m_predicted(context, 0, 0, nullptr, FALSE),
      m_start(context, 0, 0, nullptr, FALSE)
{
}

CVATrace::~CVATrace() = default;

void CVATrace::RemoveAll()
{
    m_points.clear();
}

void CVATrace::SetStart(const CVATracePoint* point)
{
    if (point != nullptr) {
        m_start = *point;
    }
}

LONGLONG CVATrace::GetAgeMs() const
{
    const LONGLONG now = m_context != nullptr ? m_context->GetFrameTime() : 0;
    return DifferenceMs(now, m_start.GetTime());
}

LONGLONG CVATrace::GetDurationMs() const
{
    if (m_points.empty()) {
        return 0;
    }
    return DifferenceMs(m_points.back()->GetTime(), m_points.front()->GetTime());
}

std::vector<CVATrace::DrawStep> CVATrace::GetDrawSteps(const RECT& display, int frameWidth,
                                                       int frameHeight) const
{
    std::vector<DrawStep> steps;
    steps.reserve(m_points.size());
    const CVATracePoint* previous = nullptr;
    for (const auto& point : m_points) {
        const BOOL line = previous != nullptr && point->GetTime() >= previous->GetTime();
        steps.push_back({point->MapCentre(display, frameWidth, frameHeight), line});
        previous = point.get();
    }
    return steps;
}

void CVATrace::Draw(HDC dc, const RECT& display, int frameWidth, int frameHeight) const
{
    for (const DrawStep& step : GetDrawSteps(display, frameWidth, frameHeight)) {
        if (step.line) {
            LineTo(dc, step.at.x, step.at.y);
        } else {
            MoveToEx(dc, step.at.x, step.at.y, nullptr);
        }
    }
}

std::unique_ptr<CXmlElement> CVATrace::XmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>("Trace");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeInt(save, "P", m_personClass);
    element->ExchangeInt(save, "C", m_vehicleFlag);
    element->ExchangeInt(save, "W", m_width);
    element->ExchangeInt(save, "H", m_height);
    element->ExchangeInt(save, "FW", m_fullWidth);
    element->ExchangeInt(save, "FH", m_fullHeight);
    if (save) {
        element->AddChild(m_start.XmlExchange(TRUE, nullptr, "start"));
        for (const auto& point : m_points) {
            element->AddChild(point->XmlExchange(TRUE, nullptr));
        }
        return created;
    }
    std::unique_ptr<CXmlElement> child = element->FirstChild();
    if (child == nullptr) {
        return nullptr;
    }
    RemoveAll();
    // Only the first child can be the start point.
    if (child->IsNamed("start")) {
        m_start = CVATracePoint(m_context, child.get());
        if (!child->NextSibling()) {
            return nullptr;
        }
    }
    do {
        if (child->IsNamed("pos")) {
            if (GetCount() == kMaxPoints) {
                m_points.erase(m_points.begin());
            }
            m_points.push_back(std::make_unique<CVATracePoint>(m_context, child.get()));
        }
    } while (child->NextSibling());
    return nullptr;
}
