#include "analytics/rules/va_detector_rules.h"

#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_data.h"

CVADetectorRule::CVADetectorRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

CVADensityRule::CVADensityRule(CVAContext* context, int ruleType) : CVADetectorRule(context, ruleType) {}

std::unique_ptr<CXmlElement> CVADensityRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_density);
}

CVASceneChangeRule::CVASceneChangeRule(CVAContext* context, int ruleType) : CVADetectorRule(context, ruleType)
{
}

std::unique_ptr<CXmlElement> CVASceneChangeRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_changed);
}

CVAAppearingObjectRule::CVAAppearingObjectRule(CVAContext* context, int ruleType)
    : CVADetectorRule(context, ruleType), m_objects(std::make_unique<CVAObjectSet>(context))
{
}

CVAAppearingObjectRule::~CVAAppearingObjectRule() = default;

void CVAAppearingObjectRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    if (m_alarmed) {
        DrawRuleObjects(m_context, *m_objects, dc, rect, m_blinkPhase);
    }
}

std::unique_ptr<CXmlElement> CVAAppearingObjectRule::XmlExchange(BOOL save, CXmlElement* element)
{
    auto created = CVARule::XmlExchange(save, element);
    ExchangeRuleObjects(save, save ? created.get() : element, m_context, m_objects);
    return created;
}

std::unique_ptr<CXmlElement> CVAAppearingObjectRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}
