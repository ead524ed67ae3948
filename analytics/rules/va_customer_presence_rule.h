// CVACustomerPresenceRule, type 16 ("Customer Not Present (Simple)"): decides from block motion in
// chosen blocks of the picture whether someone is at a counter, without object tracking.
//
// Its "Data" element carries "C" (1 when someone was present at the last evaluation, else 0;
// written only, a read value is dropped), "A" (trigger blocks that saw motion) and "B" (the trigger
// blocks needed for presence).
#pragma once

#include "analytics/rules/va_rule.h"

#include <memory>

class CVACustomerPresenceRule : public CVARule {
public:
    CVACustomerPresenceRule(CVAContext* context, int ruleType);

    // Judges the current picture. The block motion detector is made on the first call, so a rule
    // that is only read and drawn never allocates pictures; while no detector is available the
    // rule keeps its state and description (it reports no presence it has not measured).
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetTriggered() const { return m_triggered; }
    int GetTriggerBlocks() const { return m_triggerBlocks; }
    BOOL IsPresent() const { return m_present; }
    // Whether the detector could be made (FALSE before the first Evaluate).
    BOOL IsDetectorReady() const { return m_detectorReady; }

private:
    BOOL EnsureDetector();

    int m_triggered = 0;
    BOOL m_present = FALSE;
    int m_triggerBlocks = 1;
    BOOL m_detectorTried = FALSE;
    BOOL m_detectorReady = FALSE;
};
