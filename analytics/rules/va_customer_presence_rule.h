// CVACustomerPresenceRule, type 16 ("Customer Not Present (Simple)"): decides from block motion in
// chosen blocks of the picture whether someone is at a counter, without object tracking.
//
// Its "Data" element carries "C" (1 when someone was present at the last evaluation, else 0;
// written only, a read value is dropped), "A" (trigger blocks that saw motion) and "B" (the trigger
// blocks needed for presence).
//
// On the recorder, once a second of frame time, the current picture is brought to 352 pixels by
// the profile's 240 (NTSC) or 288 (PAL) lines and handed to a CVABlockMotionDetector, whose trigger
// mask comes from "PeopleNotPresentTriggerMasks" (one character per block, row by row, "T" for a
// trigger block). Counter records hold 1 for presence and 0 for absence.
#pragma once

#include "analytics/rules/va_block_motion_detector.h"
#include "analytics/rules/va_rule.h"

#include <memory>

class CSharedImage;

class CVACustomerPresenceRule : public CVARule {
public:
    CVACustomerPresenceRule(CVAContext* context, int ruleType);
    // Ends with a final counter record.
    ~CVACustomerPresenceRule() override;

    // The base values, then "PeopleNotPresentSensitivity", "PeopleNotPresentTriggerBlocks",
    // "PeopleNotPresentAlarmEnabled", "PeopleNotPresentAlarmThreshold",
    // "PeopleNotPresentAlarmInterval" and the trigger mask; the detector starts over.
    BOOL LoadRegistry(const CString& keyPath) override;
    // Counts the trigger blocks that saw motion since the last evaluation, updates the description,
    // raises the alarm (value 2 the alarm interval) while that count reaches the alarm threshold, and
    // adds the presence to the counter.
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // The current picture (YV12) copied, or resized, into the detector's picture size; no picture
    // while the context has none.
    void CapturePicture();
    // The counter accumulation with 1 for a mean above 0, else 0.
    void RecordCounter(int value, BOOL force);

    int GetTriggered() const { return m_triggered; }
    int GetTriggerBlocks() const { return m_triggerBlocks; }
    BOOL IsPresent() const { return m_present; }
    int GetSensitivity() const { return m_sensitivity; }
    BOOL IsAlarmEnabled() const { return m_alarmEnabled; }
    int GetAlarmThreshold() const { return m_alarmThreshold; }
    int GetAlarmInterval() const { return m_alarmInterval; }
    CSharedImage* GetPicture() const { return m_picture; }
    // The detector is made by the first LoadRegistry or Evaluate (a rule that is only read from XML
    // and drawn has none): null before.
    CVABlockMotionDetector* GetDetector() const { return m_detector.get(); }

private:
    CVABlockMotionDetector* EnsureDetector();

    int m_triggered = 0;
    int m_counterSum = 0;
    int m_counterSamples = 0;
    BOOL m_present = FALSE;
    int m_sensitivity = 50;
    int m_triggerBlocks = 1;
    BOOL m_alarmEnabled = TRUE;
    int m_alarmThreshold = 0;
    int m_alarmInterval = 5;
    CSharedImage* m_picture = nullptr;
    std::unique_ptr<CVABlockMotionDetector> m_detector;
};
