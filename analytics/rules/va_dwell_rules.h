// Three object rules that judge how long or how often tracked objects stay in the rule's regions:
//   CVAAdvancedMotionRule (type 4 "Advanced Motion Alarm"): alarmed while a counted object is inside;
//     "Data" holds "C", the objects inside at the last evaluation.
//   CVALoiteringRule (type 3 "Loitering Alarm"): alarmed when the share of recent evaluations with
//     someone inside reaches a percentage; "Data" holds "C", that share in percent.
//   CVADwellRule (type 11 "Advanced Dwell/Loitering"): measures each object's stay; "Data" holds
//     "C", the average, and "M", the longest stay in seconds.
// The player reads them with their "Data" and draws them; they are evaluated by the recorder's
// analytics engine, whose part is not available in this build (Evaluate does nothing).
#pragma once

#include "analytics/rules/va_rule.h"

#include <deque>

class CVAObject;

class CVAAdvancedMotionRule : public CVARule {
public:
    CVAAdvancedMotionRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetCount() const { return m_count; }

private:
    int m_count = 0;
};

class CVALoiteringRule : public CVARule {
public:
    CVALoiteringRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetDensity() const { return m_density; }

protected:
    // The recorder's evaluation history (1 for an evaluation with objects inside) and settings.
    std::deque<int> m_history;
    int m_hits = 0;
    int m_densityThreshold = 50; // "LoiteringDensity"
    int m_period = 60;           // "LoiteringPeriod"
    BOOL m_resetOnDetection = TRUE;

private:
    int m_density = 0;
};

class CVADwellRule : public CVARule {
public:
    CVADwellRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetAverageDwell() const { return m_averageDwell; }
    int GetMaximumDwell() const { return m_maximumDwell; }

protected:
    // The recorder's settings and the longest stay of its last evaluation.
    BOOL m_dwellAlarm = FALSE;       // "DwellAlarm"
    BOOL m_resetOnDetection = FALSE; // "ResetOnDetection"
    int m_dwellLimit = 0;            // "DwellSecond", seconds
    int m_longestStay = 0;
    const CVAObject* m_longestObject = nullptr;

private:
    int m_maximumDwell = 0; // "M"
    int m_averageDwell = 0; // "C"
};
