// The counting rules: CVAOccupancyCountRule (type 2, "Occupancy Count") counts the channel's
// tracked objects inside its regions; CVAPersonCountingRule (type 10, "Overhead Person Counting")
// finds people with a detector of its own and counts those inside its regions.
//
// On the recorder both count at every evaluation, write the mean count since the last record as
// counter records ("sp_insert_va_counter"; a last, forced record when the rule goes) and, with
// "OccupancyThreshold" and "OccupancyDwell" both non-zero, raise their alarm when the average count
// of the last "OccupancyDwell" evaluations reaches the threshold ("ResetOnDetection" starts the
// average afresh after each raise).
//
// In analytics documents both carry the last count as the integer "C" of their "Data" element;
// the person counting rule also carries the people it found as a "RegionSet" child of its "Rule"
// element, and draws them.
#pragma once

#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule.h"

#include <memory>

class CVABlockDensityDetector;
class CVABlockModelSegmenter;
class CVAImage;
class CVARollingCounter;

// The alarm of the counting rules: the rolling average of the count over a window of evaluations
// against a threshold. Without a threshold or a window there is no rolling counter and no alarm.
class CVAOccupancyAlarm {
public:
    // Formats the alarm text from the average and the window.
    using AlarmTextFormat = CString (*)(int average, int window);

    CVAOccupancyAlarm();
    ~CVAOccupancyAlarm();

    // "OccupancyThreshold" (0), "OccupancyDwell" (5) and "ResetOnDetection" (1) of the rule's key;
    // makes a new rolling counter over the window when the threshold and the window are non-zero.
    void LoadRegistry(const CString& keyPath);
    // With a rolling counter: adds the count and takes the average; below the threshold the rule
    // gets a quiet evaluation, otherwise the alarm text and a raise with the average and the window,
    // and with reset on detection the counter starts again. Nothing without a counter.
    void Judge(CVARule& rule, CString& alarmText, int count, AlarmTextFormat format);
    void DeleteCounter();

    BOOL HasCounter() const { return m_counter != nullptr; }
    int GetThreshold() const { return m_threshold; }
    int GetWindow() const { return m_window; }
    int GetAverage() const { return m_average; }
    BOOL GetResetOnDetection() const { return m_resetOnDetection; }

private:
    int m_threshold = 0;
    int m_window = 5;
    int m_average = 0;
    BOOL m_resetOnDetection = TRUE;
    std::unique_ptr<CVARollingCounter> m_counter;
};

class CVAOccupancyCountRule : public CVARule {
public:
    CVAOccupancyCountRule(CVAContext* context, int ruleType);
    // Writes a last counter record (forced) with the count.
    ~CVAOccupancyCountRule() override;

    BOOL LoadRegistry(const CString& keyPath) override;
    // Counts the objects of the detection type in the regions, judges the alarm, sets the
    // description "Count: <count> <alarm text>" and accumulates the counter record.
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetCount() const { return m_count; }
    void SetCount(int count) { m_count = count; }
    const CVAOccupancyAlarm& GetOccupancyAlarm() const { return m_occupancy; }

private:
    int m_count = 0;
    int m_counterSum = 0;
    int m_counterSamples = 0;
    CVAOccupancyAlarm m_occupancy;
};

class CVAPersonCountingRule : public CVARule {
public:
    CVAPersonCountingRule(CVAContext* context, int ruleType);
    // Takes the segmenter's picture back from the context and writes a last counter record
    // (forced) with the count.
    ~CVAPersonCountingRule() override;

    // The base values, then the people finder: the block mask of the regions (without the
    // channel's invalid blocks), the people detector over it ("CrowdFactor" as its suppression) and
    // a block model segmenter with "ObjectSensitivity" as threshold and "ObjectDwell" as dwell,
    // whose output mask becomes the context's detector picture. Then the alarm values.
    BOOL LoadRegistry(const CString& keyPath) override;
    // Finds the people of the analysed frame and keeps those inside the regions; count = their
    // number. A rule read from a document has no people finder and keeps what it read; a frame
    // without a picture changes nothing.
    void ProcessFrame() override;
    // Judges the alarm on the count of the last frame, sets the description "Count :<count> <alarm
    // text>" and accumulates the counter record.
    void Evaluate() override;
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
    // Whether the people finder exists (made by LoadRegistry; never for a rule read from a
    // document).
    BOOL IsDetectorReady() const { return m_detector != nullptr && m_segmenter != nullptr; }
    CVABlockDensityDetector* GetPeopleDetector() const { return m_detector.get(); }
    CVABlockModelSegmenter* GetSegmenter() const { return m_segmenter.get(); }
    CVAImage* GetRegionMask() const { return m_regionMask.get(); }
    int GetSensitivity() const { return m_sensitivity; }
    int GetObjectDwell() const { return m_objectDwell; }
    int GetCrowdFactor() const { return m_crowdFactor; }
    const CVAOccupancyAlarm& GetOccupancyAlarm() const { return m_occupancy; }

private:
    // The segmenter goes first: it reads the mask.
    void DeletePeopleFinder();

    std::unique_ptr<CVABlockDensityDetector> m_detector;
    std::unique_ptr<CVAObjectSet> m_people;
    std::unique_ptr<CVABlockModelSegmenter> m_segmenter;
    std::unique_ptr<CVAImage> m_regionMask;
    int m_sensitivity = 16;
    int m_objectDwell = 10;
    int m_crowdFactor = 50;
    int m_count = 0;
    int m_counterSum = 0;
    int m_counterSamples = 0;
    CVAOccupancyAlarm m_occupancy;
};
