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
        auto created = std::make_unique<CXmlElement>("RegionSet");
        for (const auto& object : m_objects) {
            created->AddChild(object->XmlExchange(TRUE, nullptr));
        }
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CXmlElement> child = element->FirstChild();
    if (child == nullptr) {
        return nullptr;
    }
    int read = 0;
    do {
        if (child->IsNamed("Region") && read < kMaxReadObjects) {
            m_objects.push_back(std::make_unique<CVAObject>(m_context, child.get()));
            ++read;
        }
    } while (child->NextSibling());
    return nullptr;
}
