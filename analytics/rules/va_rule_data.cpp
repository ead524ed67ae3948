/*
 * Helpers shared by rule classes: a single count exchanged as a "Data" element, a rule's own found
 * objects exchanged as a "RegionSet" child, and those objects drawn with the context's painter.
 */
#include "analytics/rules/va_rule_data.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/va_trace.h"
#include "platform/gdi/gdi.h"

std::unique_ptr<CXmlElement> ExchangeCountData(BOOL save, CXmlElement* element, int& value)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        created->ExchangeInt(TRUE, "C", value);
        return created;
    }
    if (element != nullptr) {
        element->ExchangeInt(FALSE, "C", value);
    }
    return nullptr;
}

void ExchangeRuleObjects(BOOL save, CXmlElement* ruleElement, CVAContext* context,
                         std::unique_ptr<CVAObjectSet>& objects)
{
    if (ruleElement == nullptr) {
        return;
    }
    if (save) {
        // The set builds its own element on save, so no element is passed in.
        ruleElement->AddChild(objects->XmlExchange(TRUE, nullptr));
        return;
    }
    if (auto read = ruleElement->FindChild("RegionSet")) {
        // A fresh set replaces the old one whole, so objects read earlier are not merged with the
        // new ones.
        objects = std::make_unique<CVAObjectSet>(context);
        objects->XmlExchange(FALSE, read.get());
    }
}

void DrawRuleObjects(CVAContext* context, const CVAObjectSet& objects, HDC dc, const RECT* rect,
                     BOOL highlight)
{
    CVAPainter* painter = context != nullptr ? context->GetPainter() : nullptr;
    if (rect == nullptr || painter == nullptr) {
        return;
    }
    objects.DrawBoxes(*painter, dc, *rect, highlight, FALSE);
}
