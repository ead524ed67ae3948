#include "analytics/model/va_object_set.h"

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
