#include "analytics/rules/va_dwell_rules.h"

#include "analytics/model/xml_element.h"

namespace {

// A "Data" element of one integer "C" (save: a new element; clear: reads the given one).
std::unique_ptr<CXmlElement> ExchangeCount(BOOL save, CXmlElement* element, int& count)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        created->ExchangeInt(TRUE, "C", count);
        return created;
    }
    if (element != nullptr) {
        element->ExchangeInt(FALSE, "C", count);
    }
    return nullptr;
}

} // namespace

std::unique_ptr<CXmlElement> CVAAdvancedMotionRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCount(save, element, m_count);
}

std::unique_ptr<CXmlElement> CVALoiteringRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCount(save, element, m_density);
}

std::unique_ptr<CXmlElement> CVADwellRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created = ExchangeCount(save, element, m_averageDwell);
    CXmlElement* target = save ? created.get() : element;
    if (target != nullptr) {
        target->ExchangeInt(save, "M", m_maximumDwell);
    }
    return created;
}
