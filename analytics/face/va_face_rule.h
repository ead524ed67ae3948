// CVAFaceRule, type 14 ("Face Recognition"): where the analytics are computed, follows the faces a
// face-analysis library reports in the rule's regions; in every frame's analytics XML it carries
// the faces shown for that frame as "Data"/"FaceDataSet", which the player reads and draws.
//
// A rule built for a context read from an analytics document touches no registry key: the face
// detection settings ("IsDebug", "MissingTimeInterval" under the channel's "FaceDetection" key) are
// read, and created with their defaults when the key is new, only for a recorder-side context.
#pragma once

#include "analytics/face/va_face.h"
#include "analytics/rules/va_rule.h"

#include <memory>

class CVAFaceRule : public CVARule {
public:
    static constexpr COLORREF kFailureTextColor = 0x000014FF;
    static constexpr int kDepthSkeletonMethod = 10;

    CVAFaceRule(CVAContext* context, int ruleType);
    ~CVAFaceRule() override;

    // Hands the frame to the face engine, made on the first call. No face engine is available in
    // this build: the rule then finds no faces.
    void ProcessFrame() override;
    // The regions and status text; then the shown faces labelled and the rejected ones white (with
    // debug drawing, also the head or search regions), or, when the rule writes its analytics and
    // its face engine could not be started, only the failure text.
    void Draw(HDC dc, const RECT* rect) override;
    // "Data" with the shown faces' "FaceDataSet"; reading replaces the shown faces when the
    // element has a "FaceDataSet" child.
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    CVAFaceList& GetShown() const { return *m_shown; }
    CVAFaceList& GetRejected() const { return *m_rejected; }
    CVAFaceList& GetMissing() const { return *m_missing; }
    unsigned GetDebugDrawing() const { return m_debugDrawing; }
    int GetMissingTimeMs() const { return m_missingTimeMs; }

    // The key of the channel's face detection settings under HKEY_LOCAL_MACHINE.
    static CString GetDetectionSettingsKeyPath(int channel);

private:
    void LoadDetectionSettings();

    std::unique_ptr<CVAFaceList> m_shown;
    std::unique_ptr<CVAFaceList> m_missing;
    std::unique_ptr<CVAFaceList> m_rejected;
    BOOL m_wroteXml = FALSE;
    BOOL m_engineTried = FALSE;
    BOOL m_engineReady = FALSE;
    BOOL m_tripwireDistanceEnabled = FALSE;
    unsigned m_debugDrawing = 0;
    int m_missingTimeMs = 5000;
};
