#include "analytics/model/va_object_set.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/xml_element.h"

CVAObjectSet::CVAObjectSet(CVAContext* context) : m_context(context) {}

void CVAObjectSet::Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const
{
    for (const auto& object : m_objects) {
        object->Draw(painter, dc, window, missingStyle);
    }
}

void CVAObjectSet::DrawBoxes(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight,
                             BOOL cross) const
{
    for (const auto& object : m_objects) {
        object->DrawBox(painter, dc, window, highlight, cross);
    }
}

std::unique_ptr<CXmlElement> CVAObjectSet::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        return SaveEachAsChild("RegionSet", m_objects);
    }
    if (element == nullptr) {
        return nullptr;
    }
    int read = 0;
    element->ForEachChild([&](CXmlElement& child) {
        if (child.IsNamed("Region") && read < kMaxReadObjects) {
            m_objects.push_back(std::make_unique<CVAObject>(m_context, &child));
            ++read;
        }
        return true;
    });
    return nullptr;
}

namespace {

// The newest point's box of a trace that the element holds, set to box; a trace without points
// gets its first point.
void SetNewestBox(CVAContext* context, CXmlElement& trace, const RECT& box)
{
    std::unique_ptr<CXmlElement> newest;
    trace.ForEachChild([&](CXmlElement& child) {
        if (child.IsNamed("pos")) {
            newest = std::make_unique<CXmlElement>(child.GetElement());
        }
        return true;
    });
    RECT value = box;
    if (newest != nullptr) {
        newest->ExchangeRect(TRUE, "rt", value);
        return;
    }
    const LONGLONG time = context != nullptr ? context->GetFrameTime() : 0;
    const int id = context != nullptr ? context->GetProcessedFrames() : 0;
    CVATracePoint point(context, time, id, &value, FALSE);
    trace.AddChild(point.XmlExchange(TRUE, nullptr));
}

const CVATracePoint* CurrentPointOf(const CVAObject& object)
{
    return object.GetCurrentPoint();
}

} // namespace

void SetCurrentBox(CVAContext* context, CVAObject& object, const RECT& box)
{
    // The trace keeps its points to itself: the box goes in through the trace's own element.
    std::unique_ptr<CXmlElement> trace = object.GetTrace().XmlExchange(TRUE, nullptr);
    SetNewestBox(context, *trace, box);
    object.GetTrace().XmlExchange(FALSE, trace.get());
}

std::unique_ptr<CVAObject> NewDetectedObject(CVAContext* context, const RECT& box)
{
    auto object = std::make_unique<CVAObject>(context);
    SetCurrentBox(context, *object, box);
    return object;
}

void CVAObjectSet::RemoveTooSmall()
{
    for (size_t i = 0; i < m_objects.size();) {
        const CVATracePoint* point = CurrentPointOf(*m_objects[i]);
        const CVADetectSize* cell = nullptr;
        if (point != nullptr && m_context != nullptr) {
            const POINT centre = point->GetCentre();
            cell = m_context->GetDetectSizeAt(centre.x, centre.y);
        }
        if (cell != nullptr && cell->IsTooSmall(point->Width(), point->Height())) {
            m_objects.erase(m_objects.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

BOOL CVAObjectSet::IsSimilar(const CVAObject& a, const CVAObject& b) const
{
    const CVATracePoint* p = CurrentPointOf(a);
    const CVATracePoint* q = CurrentPointOf(b);
    if (p == nullptr || q == nullptr) {
        return FALSE;
    }
    CVATracePoint u(*p);
    p->MakeUnion(*q, &u);
    const double parts = static_cast<double>(p->Area()) + static_cast<double>(q->Area());
    if (parts <= 0) {
        return FALSE;
    }
    const double r = static_cast<double>(u.Area()) / parts;
    double sizeScore = 0;
    if (m_context != nullptr) {
        const POINT centre = u.GetCentre();
        if (const CVADetectSize* cell = m_context->GetDetectSizeAt(centre.x, centre.y)) {
            sizeScore = cell->MatchScore(u.Width(), u.Height());
        }
    }
    const double t = sizeScore > 1 ? 0.05 : 1.45;
    return p->GapRatio(*q) < t && r < 2 ? TRUE : FALSE;
}

void CVAObjectSet::UnionWith(CVAObject& a, const CVAObject& b) const
{
    const CVATracePoint* p = CurrentPointOf(a);
    const CVATracePoint* q = CurrentPointOf(b);
    if (p == nullptr || q == nullptr) {
        return;
    }
    RECT box;
    UnionRectLRTB(&box, p->GetRect(), q->GetRect());
    SetCurrentBox(m_context, a, box);
}

void CVAObjectSet::MergeSimilar()
{
    // Equal to restarting the search from the front after every merge: before the merged object a
    // every pair was found not similar, and only pairs with a have changed.
    int a = 0;
    while (a < GetCount()) {
        int b = a + 1;
        while (b < GetCount() && !IsSimilar(*m_objects[a], *m_objects[b])) {
            ++b;
        }
        if (b == GetCount()) {
            ++a;
            continue;
        }
        UnionWith(*m_objects[a], *m_objects[b]);
        RemoveAt(b);
        // a grew: an earlier object similar to it now comes first.
        for (;;) {
            int earlier = 0;
            while (earlier < a && !IsSimilar(*m_objects[earlier], *m_objects[a])) {
                ++earlier;
            }
            if (earlier == a) {
                break;
            }
            UnionWith(*m_objects[earlier], *m_objects[a]);
            RemoveAt(a);
            a = earlier;
        }
    }
}
