// Two rule classes without a type number of their own, which the rule factory does not make:
//
// CVAHaarFaceRule runs a Haar-cascade face detector (CVAHaarDetector) over the channel's current
// picture at each evaluation and draws one square per group of detections after its regions and
// status text. It raises no alarm and writes no records.
//
// CVASimpleRule has only the base behaviour.
#pragma once

#include "analytics/rules/va_rule.h"

#include <memory>

class CVAHaarDetector;

class CVAHaarFaceRule : public CVARule {
public:
    // The detector is made for the context at once (it reads its cascade file).
    CVAHaarFaceRule(CVAContext* context, int ruleType);
    ~CVAHaarFaceRule() override;

    void Evaluate() override;
    void Draw(HDC dc, const RECT* rect) override;

    CVAHaarDetector* GetDetector() const { return m_detector.get(); }

private:
    std::unique_ptr<CVAHaarDetector> m_detector;
};

class CVASimpleRule : public CVARule {
public:
    CVASimpleRule(CVAContext* context, int ruleType);
    ~CVASimpleRule() override;
};
