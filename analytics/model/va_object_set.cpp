#include "analytics/model/va_object_set.h"

#include "analytics/model/va_landscape.h"
#include "analytics/model/va_trace.h"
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

void CVAObjectSet::RemoveTooSmall()
{
    for (size_t i = 0; i < m_objects.size();) {
        const CVATracePoint* point = m_objects[i]->GetCurrentPoint();
        const CVADetectSize* cell = point != nullptr ? point->GetDetectSize() : nullptr;
        if (cell != nullptr && cell->IsTooSmall(point->Width(), point->Height())) {
            m_objects.erase(m_objects.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void CVAObjectSet::MergeSimilar()
{
    // Equal to restarting the search from the front after every merge: before the merged object a
    // every pair was found not similar, and only pairs with a have changed.
    int a = 0;
    while (a < GetCount()) {
        int b = a + 1;
        while (b < GetCount() && !m_objects[a]->IsSimilar(*m_objects[b])) {
            ++b;
        }
        if (b == GetCount()) {
            ++a;
            continue;
        }
        m_objects[a]->UnionWith(*m_objects[b]);
        RemoveAt(b);
        // a grew: an earlier object similar to it now comes first.
        for (;;) {
            int earlier = 0;
            while (earlier < a && !m_objects[earlier]->IsSimilar(*m_objects[a])) {
                ++earlier;
            }
            if (earlier == a) {
                break;
            }
            m_objects[earlier]->UnionWith(*m_objects[a]);
            RemoveAt(a);
            a = earlier;
        }
    }
}

std::unique_ptr<CVAObject> CVAObjectSet::Detach(int index)
{
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    std::unique_ptr<CVAObject> object = std::move(m_objects[static_cast<size_t>(index)]);
    m_objects.erase(m_objects.begin() + index);
    return object;
}
