// Three object rules that judge how long or how often tracked objects stay in the rule's regions:
//   CVAAdvancedMotionRule (type 4 "Advanced Motion Alarm"): alarmed while a counted object is inside;
//     "Data" holds "C", the objects inside at the last evaluation.
//   CVALoiteringRule (type 3 "Loitering Alarm"): alarmed when the share of the last
//     "LoiteringPeriod" evaluations with someone inside reaches "LoiteringDensity" percent; "Data"
//     holds "C", that share in percent.
//   CVADwellRule (type 11 "Advanced Dwell/Loitering"): measures each object's stay (objects of both
//     classes, whatever the detection type), writes every finished stay as a counter record and,
//     with "DwellAlarm", raises when a stay exceeds "DwellSecond"; "Data" holds "C", the average,
//     and "M", the longest stay in seconds.
// The player reads them with their "Data" and draws them; the recorder's analytics engine loads
// them from the registry and evaluates them.
#pragma once

#include "analytics/rules/va_rule.h"

#include <deque>

class CVAObject;

class CVAAdvancedMotionRule : public CVARule {
public:
    CVAAdvancedMotionRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

    // Raised (with the count) while objects of the detection type are inside; a quiet evaluation
    // otherwise. No description.
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetCount() const { return m_count; }

private:
    int m_count = 0;
};

class CVALoiteringRule : public CVARule {
public:
    CVALoiteringRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

    BOOL LoadRegistry(const CString& keyPath) override;
    // One sample (someone inside or not), the description "Density: <percent>", and the alarm when
    // the density reaches the threshold (with reset on detection the history starts again).
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // Appends a sample, trims the history to the period and takes the density: hits x 100 / period,
    // so the first evaluations count against the full period. A period of 0 or less keeps no
    // history and gives density 0.
    void AddSample(BOOL hit);
    // Drops the oldest samples while the history is longer than the period.
    void TrimHistory();
    // Empties the history; hits and density 0.
    void ClearHistory();

    int GetDensity() const { return m_density; }
    int GetHits() const { return m_hits; }
    int GetHistoryLength() const { return static_cast<int>(m_history.size()); }
    int GetDensityThreshold() const { return m_densityThreshold; }
    int GetPeriod() const { return m_period; }
    BOOL GetResetOnDetection() const { return m_resetOnDetection; }

protected:
    std::deque<int> m_history; // 1 for an evaluation with objects inside, else 0; oldest first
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

    BOOL LoadRegistry(const CString& keyPath) override;
    // ComputeDwells, CheckDwellAlarm, then the description "Avg:<a>s Max:<m>s (Dwells: <list>)
    // <alarm text>".
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // Follows the objects of the current set through the regions with their state for this rule's
    // ID: an entry starts the stay; an object inside adds its stay so far to the average and the
    // maximum, and the longest time since its start mark picks the longest object; leaving writes
    // the stay (RecordDwell). Returns the stays as " <n>s" each. A rule ID outside 0 .. 15 has no
    // per-object state and measures nothing.
    CString ComputeDwells();
    // With the dwell alarm on: raised when the longest stay exceeds the limit (with reset on
    // detection the longest object's start mark moves to now, so the next raise needs another full
    // limit); a quiet evaluation otherwise.
    void CheckDwellAlarm();
    // A counter record of the stay, from the frame time minus the stay to the frame time, at once.
    void RecordDwell(int seconds);

    int GetAverageDwell() const { return m_averageDwell; }
    int GetMaximumDwell() const { return m_maximumDwell; }
    int GetLongestStay() const { return m_longestStay; }
    BOOL GetDwellAlarm() const { return m_dwellAlarm; }
    BOOL GetResetOnDetection() const { return m_resetOnDetection; }
    int GetDwellLimit() const { return m_dwellLimit; }

protected:
    BOOL m_dwellAlarm = FALSE;       // "DwellAlarm"
    BOOL m_resetOnDetection = FALSE; // "ResetOnDetection"
    int m_dwellLimit = 0;            // "DwellSecond", seconds
    int m_longestStay = 0;
    // An object of the context's current set, valid only within one evaluation.
    CVAObject* m_longestObject = nullptr;

private:
    int m_maximumDwell = 0; // "M"
    int m_averageDwell = 0; // "C"
};
