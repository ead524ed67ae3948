#include "analytics/rules/va_occupancy_rules.h"

#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_data.h"

namespace {

// The block density detector that splits the segmenter's block foreground into people is not part
// of this build: the rule reports it as not available and finds nobody.
BOOL CreatePeopleDetector()
{
    return FALSE;
}

} // namespace

CVAOccupancyCountRule::CVAOccupancyCountRule(CVAContext* context, int ruleType) : CVARule(context, ruleType)
{
}

std::unique_ptr<CXmlElement> CVAOccupancyCountRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}

CVAPersonCountingRule::CVAPersonCountingRule(CVAContext* context, int ruleType)
    : CVARule(context, ruleType), m_people(std::make_unique<CVAObjectSet>(context))
{
}

CVAPersonCountingRule::~CVAPersonCountingRule() = default;

BOOL CVAPersonCountingRule::EnsurePeopleDetector()
{
    return EnsureRuleDetector(m_detectorTried, m_detectorReady, CreatePeopleDetector);
}

void CVAPersonCountingRule::ProcessFrame()
{
    // Without its detector the rule finds nobody: the people and the count stay as they are.
    EnsurePeopleDetector();
}

void CVAPersonCountingRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    DrawRuleObjects(m_context, *m_people, dc, rect, m_blinkPhase);
}

std::unique_ptr<CXmlElement> CVAPersonCountingRule::XmlExchange(BOOL save, CXmlElement* element)
{
    auto created = CVARule::XmlExchange(save, element);
    ExchangeRuleObjects(save, save ? created.get() : element, m_context, m_people);
    return created;
}

std::unique_ptr<CXmlElement> CVAPersonCountingRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}
