/*
 * Builds a face rule that owns a Haar detector made for its context, runs the detector at each
 * evaluation and draws its faces after the base drawing; the simple rule adds nothing.
 */
#include "analytics/rules/va_haar_face_rule.h"

#include "analytics/detect/va_haar_detector.h"

CVAHaarFaceRule::CVAHaarFaceRule(CVAContext* context, int ruleType)
    : CVARule(context, ruleType), m_detector(std::make_unique<CVAHaarDetector>(context))
{
}

CVAHaarFaceRule::~CVAHaarFaceRule() = default;

void CVAHaarFaceRule::Evaluate()
{
    m_detector->Process();
}

void CVAHaarFaceRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    m_detector->DrawFaces(dc, rect);
}

CVASimpleRule::CVASimpleRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

CVASimpleRule::~CVASimpleRule() = default;
