// The counting rules: CVAOccupancyCountRule (type 2, "Occupancy Count") counts the channel's
// tracked objects inside its regions; CVAPersonCountingRule (type 10, "Overhead Person Counting")
// finds people with a detector of its own and counts those inside its regions.
//
// In analytics documents both carry the last count as the integer "C" of their "Data" element;
// the person counting rule also carries the people it found as a "RegionSet" child of its "Rule"
// element, and draws them.
#pragma once

#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule.h"

#include <memory>

class CVAOccupancyCountRule : public CVARule {
public:
    CVAOccupancyCountRule(CVAContext* context, int ruleType);

    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetCount() const { return m_count; }
    void SetCount(int count) { m_count = count; }

private:
    int m_count = 0;
};

class CVAPersonCountingRule : public CVARule {
public:
    CVAPersonCountingRule(CVAContext* context, int ruleType);
    ~CVAPersonCountingRule() override;

    // Finds the people of the analysed frame. The people detector is made on the first call, so a
    // rule that is only read and drawn never allocates analysis pictures.
    void ProcessFrame() override;
    // The regions and status text, then the people's boxes (in the alarm colour while the alarm
    // blinks on).
    void Draw(HDC dc, const RECT* rect) override;
    // The base "Rule" element with the people's "RegionSet" child; reading a "RegionSet" child
    // replaces the people.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element) override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetCount() const { return m_count; }
    void SetCount(int count) { m_count = count; }
    CVAObjectSet& GetPeople() const { return *m_people; }
    // Whether the people detector could be made (FALSE before the first ProcessFrame).
    BOOL IsDetectorReady() const { return m_detectorReady; }

private:
    BOOL EnsurePeopleDetector();

    std::unique_ptr<CVAObjectSet> m_people;
    BOOL m_detectorTried = FALSE;
    BOOL m_detectorReady = FALSE;
    int m_count = 0;
};
