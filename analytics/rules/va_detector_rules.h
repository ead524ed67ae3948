// The detector rules judge the picture inside their regions instead of tracked objects:
// CVADensityRule (type 5, "Density Alarm"), CVAAppearingObjectRule (type 6, "Appearing Object")
// and CVASceneChangeRule (types 7 "Disappearing Object" and 8 "Scene Change", one behaviour).
// CVADetectorRule is their common base.
//
// In analytics documents each carries its last value (density, changed percentage or object
// count) as the integer "C" of its "Data" element; the appearing-object rule also carries the
// objects it found as a "RegionSet" child of its "Rule" element and draws them while alarmed.
//
// Where the analytics are computed, a detector rule loaded from its registry key owns a change
// detector ("ObjectMethod" 0: block SAD detector with 8 x 8 blocks, else the Gaussian foreground
// detector) that processes every frame, the grey mask of its regions (255 inside), a work picture
// of the frame size and a background of its own (CVARuleBackground). Its evaluation, once a second
// of frame time, compares the detector's grey picture P: the density rule with the current picture,
// the other two with their learned background. During the first five seconds of analysis the
// picture is not examined and the rules keep their last value.
#pragma once

#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule.h"
#include "analytics/rules/va_rule_background.h"

#include <memory>

class CVABlockChangeDetector;
class CVAImage;
class CVARuleDetectorNode;

class CVADetectorRule : public CVARule {
public:
    CVADetectorRule(CVAContext* context, int ruleType);
    // Withdraws the work picture from the context.
    ~CVADetectorRule() override;

    // The base values, then "ObjectDwell" (10), "ObjectThreshold" (30), "ObjectSensitivity" (16)
    // and "ObjectMethod" (0); the region mask and its area; a new detector with the dwell and the
    // sensitivity; a new work picture given to the context as its detector picture. Returns the
    // base result.
    BOOL LoadRegistry(const CString& keyPath) override;
    // The detector's processing step for the frame (nothing before a registry load).
    void ProcessFrame() override;
    // True while the context has analysed at most five seconds of frames (5 x its frame rate).
    BOOL IsWarmingUp() const;

    int GetObjectThreshold() const { return m_objectThreshold; }
    int GetObjectSensitivity() const { return m_objectSensitivity; }
    int GetObjectDwell() const { return m_objectDwell; }
    int GetObjectMethod() const { return m_objectMethod; }
    // The number of pixels inside the regions; 0 when they cover none (the rules then see no
    // change).
    int GetMaskArea() const { return m_maskArea; }
    CVAImage* GetRegionMask() const { return m_regionMask.get(); }
    CVAImage* GetWorkPicture() const { return m_workPicture.get(); }
    CVABlockChangeDetector* GetDetector() const { return m_detector.get(); }
    CVARuleBackground& GetBackground() const { return *m_background; }
    // Consecutive alarmed evaluations of the scene change and appearing-object rules.
    int GetAlarmRun() const { return m_alarmRun; }

protected:
    // The detector's grey picture P when it has one of the rule's frame size, else null.
    CVAImage* DetectorPicture() const;
    // The background step of the scene change and appearing-object rules: the background learns
    // from P, and the work picture becomes 255 where P differs from it by more than the
    // sensitivity, else 0. False (nothing done) unless HasWorkPictures.
    BOOL DiffWithBackground(CVAImage* picture);
    // P, the work picture and the region mask are there, all of the frame size.
    BOOL HasWorkPictures(const CVAImage* picture) const;
    // Regions that cover no pixel give no mask area to divide by: the rules then see no change.
    BOOL HasMaskArea() const;
    // The alarm run of the scene change and appearing-object rules: while alarmed, once the run
    // exceeds half the object dwell the background is replaced by P; the run grows by one. Not
    // alarmed, the run starts again.
    void FollowAlarmRun(BOOL alarmed, CVAImage* picture);
    // The sensitivity as a grey-level threshold (0 .. 255).
    BYTE SensitivityLevel() const;

    int m_objectThreshold = 30;
    int m_objectSensitivity = 16; // grey-level difference threshold
    int m_objectDwell = 10;
    int m_objectMethod = 0; // 0 block SAD detector, else Gaussian foreground detector
    std::unique_ptr<CVABlockChangeDetector> m_detector;
    std::unique_ptr<CVAImage> m_regionMask;
    std::unique_ptr<CVAImage> m_workPicture;
    std::unique_ptr<CVARuleBackground> m_background;
    int m_maskArea = 0;
    int m_alarmRun = 0; // consecutive alarmed evaluations
};

class CVADensityRule : public CVADetectorRule {
public:
    CVADensityRule(CVAContext* context, int ruleType);
    // One more counter accumulation with the density, forced: the final counter record.
    ~CVADensityRule() override;

    // work = |P - current picture| above the sensitivity, opened (3 x 3 erosion, then dilation)
    // and limited to the regions; k = its byte sum / mask area x 0.5; the density becomes
    // (density + k) / 2, at most 100. With an object threshold above 0 the alarm follows
    // density >= threshold. Description "Density :<d>"; the counter records carry the mean density.
    void Evaluate() override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    int GetDensity() const { return m_density; }
    void SetDensity(int density) { m_density = density; }

private:
    int m_density = 0;
    int m_counterSum = 0;
    int m_counterSamples = 0;
};

class CVASceneChangeRule : public CVADetectorRule {
public:
    CVASceneChangeRule(CVAContext* context, int ruleType);

    // The background learns from P; changed = the percentage of the regions where P differs from
    // it by more than the sensitivity (at most 100). Description "Changed <c>%"; the alarm follows
    // changed >= object threshold, and a change alarmed for more than half the object dwell (in
    // evaluations) is learned: the background becomes P.
    void Evaluate() override;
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

    // The background learns from P; the blobs where P differs from it by more than the
    // sensitivity (eroded 3 x 3, inside the regions) become the rule's objects. The alarm follows
    // count > 0, with the alarm run of the scene change rule.
    void Evaluate() override;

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
    std::unique_ptr<CVARuleDetectorNode> m_node;
    std::unique_ptr<CVAObjectSet> m_objects;
    int m_count = 0;
};
