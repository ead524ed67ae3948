// The detector rules judge the picture inside their regions instead of tracked objects:
// CVADensityRule (type 5, "Density Alarm"), CVAAppearingObjectRule (type 6, "Appearing Object")
// and CVASceneChangeRule (types 7 "Disappearing Object" and 8 "Scene Change", one behaviour).
// CVADetectorRule is their common base.
//
// In analytics documents each carries its last value (density, changed percentage or object
// count) as the integer "C" of its "Data" element; the appearing-object rule also carries the
// objects it found as a "RegionSet" child of its "Rule" element and draws them while alarmed. The
// picture analysis itself runs only where the analytics are computed.
#pragma once

#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule.h"

#include <memory>

class CVADetectorRule : public CVARule {
public:
    CVADetectorRule(CVAContext* context, int ruleType);

    int GetObjectThreshold() const { return m_objectThreshold; }
    int GetObjectSensitivity() const { return m_objectSensitivity; }
    int GetObjectDwell() const { return m_objectDwell; }
    int GetObjectMethod() const { return m_objectMethod; }

protected:
    int m_objectThreshold = 30;
    int m_objectSensitivity = 16; // grey-level difference threshold
    int m_objectDwell = 10;
    int m_objectMethod = 0; // 0 block SAD detector, else Gaussian foreground detector
};

class CVADensityRule : public CVADetectorRule {
public:
    CVADensityRule(CVAContext* context, int ruleType);

    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetDensity() const { return m_density; }
    void SetDensity(int density) { m_density = density; }

private:
    int m_density = 0;
};

class CVASceneChangeRule : public CVADetectorRule {
public:
    CVASceneChangeRule(CVAContext* context, int ruleType);

    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // Percentage of the regions that differs from the learned background.
    int GetChanged() const { return m_changed; }
    void SetChanged(int changed) { m_changed = changed; }

private:
    int m_changed = 0;
};

class CVAAppearingObjectRule : public CVADetectorRule {
public:
    CVAAppearingObjectRule(CVAContext* context, int ruleType);
    ~CVAAppearingObjectRule() override;

    // The regions and status text; while alarmed also the boxes of the objects found (in the alarm
    // colour while the alarm blinks on).
    void Draw(HDC dc, const RECT* rect) override;
    // The base "Rule" element with the objects' "RegionSet" child; reading a "RegionSet" child
    // replaces the objects.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element) override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetCount() const { return m_count; }
    void SetCount(int count) { m_count = count; }
    CVAObjectSet& GetObjects() const { return *m_objects; }

private:
    std::unique_ptr<CVAObjectSet> m_objects;
    int m_count = 0;
};
