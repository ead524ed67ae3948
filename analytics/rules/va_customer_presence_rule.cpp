#include "analytics/rules/va_customer_presence_rule.h"

#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_data.h"

namespace {

// The block motion detector that compares each picture with the previous one block by block is
// not part of this build: the rule reports it as not available and measures nothing.
BOOL CreateBlockMotionDetector()
{
    return FALSE;
}

} // namespace

CVACustomerPresenceRule::CVACustomerPresenceRule(CVAContext* context, int ruleType)
    : CVARule(context, ruleType)
{
}

BOOL CVACustomerPresenceRule::EnsureDetector()
{
    return EnsureRuleDetector(m_detectorTried, m_detectorReady, CreateBlockMotionDetector);
}

void CVACustomerPresenceRule::Evaluate()
{
    // Without a detector nothing was measured: no presence, absence or alarm is reported.
    EnsureDetector();
}

std::unique_ptr<CXmlElement> CVACustomerPresenceRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        int present = m_present ? 1 : 0;
        created->ExchangeInt(TRUE, "C", present);
        created->ExchangeInt(TRUE, "A", m_triggered);
        created->ExchangeInt(TRUE, "B", m_triggerBlocks);
        return created;
    }
    if (element != nullptr) {
        int dropped = 0;
        element->ExchangeInt(FALSE, "C", dropped);
        element->ExchangeInt(FALSE, "A", m_triggered);
        element->ExchangeInt(FALSE, "B", m_triggerBlocks);
    }
    return nullptr;
}
