#include "analytics/rules/va_dwell_rules.h"

#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_data.h"

std::unique_ptr<CXmlElement> CVAAdvancedMotionRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}

std::unique_ptr<CXmlElement> CVALoiteringRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_density);
}

std::unique_ptr<CXmlElement> CVADwellRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created = ExchangeCountData(save, element, m_averageDwell);
    CXmlElement* target = save ? created.get() : element;
    if (target != nullptr) {
        target->ExchangeInt(save, "M", m_maximumDwell);
    }
    return created;
}
