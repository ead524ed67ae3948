// CVAFaceRule, type 14 ("Face Recognition"): where the analytics are computed, hands every frame's
// luminance to the face-analysis library (CFaceEngine), keeps the faces it reports inside the
// rule's regions with a plausible eye distance, follows each face from frame to frame, keeps a face
// that disappears for "MissingTimeInterval" in case it returns, and writes a face record and the
// gender and age counters once it has gone (listing it for 15 s in the status line). With the
// depth sensor (segmentation method 10) and the tripwire distance switched on, faces are tied to
// the tracked people instead and written when their person walks towards the camera across the
// distance band. In every frame's analytics XML the rule carries the faces shown for that frame as
// "Data"/"FaceDataSet", which the player reads and draws.
//
// A rule built for a context read from an analytics document touches no registry key: the face
// detection settings ("IsDebug", "MissingTimeInterval" under the channel's "FaceDetection" key) are
// read, and created with their defaults when the key is new, only for a recorder-side context.
//
// The library reports during Process, on the analysis thread: tracking, Draw, Evaluate and
// DataXmlExchange all run there. The rule lock guards the reported faces and the status text.
#pragma once

#include "analytics/face/face_engine.h"
#include "analytics/face/va_face.h"
#include "analytics/rules/va_rule.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CVAImage;
class CVAObject;
class CVASkeletonTrace;

class CVAFaceRule : public CVARule, public IFaceResultSink {
public:
    static constexpr COLORREF kFailureTextColor = 0x000014FF;
    static constexpr int kDepthSkeletonMethod = 10;
    static constexpr int kReportedMs = 15000;
    static constexpr int kShortestSeenMs = 500;

    CVAFaceRule(CVAContext* context, int ruleType);
    ~CVAFaceRule() override;

    // The common values, then "IsTripwireDistanceEnabled", "TripwireDistance" (in thousandths
    // when above 1000), "TripwireDistanceThreshold" and the eye distance limits.
    BOOL LoadRegistry(const CString& keyPath) override;
    // The status text: the wire distance in depth mode, then "gender(age) " per reported face
    // ("Unknown" for an unknown gender, "?" for an unknown age).
    void Evaluate() override;
    // Hands the frame's luminance to the face engine, made and started on the first call; the
    // engine reports through OnFaceResults before this returns.
    void ProcessFrame() override;
    // The regions and status text; then the shown faces labelled and the rejected ones white (with
    // debug drawing, also the head or search regions), or, when the rule writes its analytics and
    // its face engine could not be started, only the failure text.
    void Draw(HDC dc, const RECT* rect) override;
    // "Data" with the shown faces' "FaceDataSet"; reading replaces the shown faces when the
    // element has a "FaceDataSet" child.
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // The faces of one analysed frame (records may be null: nothing happens; a count below 0 counts
    // as none). Everything kept is copied out of the records.
    void OnFaceResults(const NovikFaceResult* records, int count) override;
    // Writes every finished face (face record, gender and age counters), lists it as reported
    // and lets its tracked face go. A gender or an age the library could not tell raises no
    // counter and is NULL in the face record.
    void WriteFinishedFaces();
    // Once a minute (at second 0, at least a second after the last one): a counter record of the
    // faces finished since.
    void WriteMinuteCounter();

    CVAFaceList& GetTracked() const { return *m_tracked; }
    CVAFaceList& GetShown() const { return *m_shown; }
    CVAFaceList& GetMissing() const { return *m_missing; }
    CVAFaceList& GetFinished() const { return *m_finished; }
    CVAFaceList& GetReported() const { return *m_reported; }
    CVAFaceList& GetAccepted() const { return *m_accepted; }
    CVAFaceList& GetRejected() const { return *m_rejected; }
    BOOL IsEngineReady() const { return m_engineReady; }
    int GetFinishedCount() const { return m_finishedCount; }
    unsigned GetDebugDrawing() const { return m_debugDrawing; }
    int GetMissingTimeMs() const { return m_missingTimeMs; }
    unsigned GetTripwireDistance() const { return m_tripwireDistance; }
    unsigned GetTripwireThreshold() const { return m_tripwireThreshold; }
    BOOL IsThousandths() const { return m_thousandths; }
    int GetMinEyeDistance() const { return m_minEyeDistance; }
    int GetMaxEyeDistance() const { return m_maxEyeDistance; }
    const std::map<UINT, int>& GetPersonMap() const { return m_personMap; }

    // The key of the channel's face detection settings under HKEY_LOCAL_MACHINE.
    static CString GetDetectionSettingsKeyPath(int channel);
    // The parameters the rule starts the library with.
    static NovikFaceParameters MakeEngineParameters();
    // The region around a face box where a tracked person's head (skeleton state 2, above) or
    // centre (state 1, below) must lie; it becomes the face's head region. False for other states.
    static BOOL IsHeadInFaceRegion(POINT point, CVAFace& face, UINT skeletonState);

private:
    void LoadDetectionSettings();
    BOOL IsDepthMode() const;
    BOOL PassesRegionFilter(const RECT& box) const;
    BOOL PassesEyeFilter(const CVAFace& face) const;
    std::unique_ptr<CVAFace> MakeDetection(const NovikFaceResult& record, const CDateTimeMs& now) const;
    static void Merge(CVAFace& face, const CVAFace& detection);

    void PredictMissing();
    void MatchMissing(const CDateTimeMs& now);
    void UpdateTracked(const CDateTimeMs& now);
    void AddNew();
    void CollectShown();
    void ExpireMissing(const CDateTimeMs& now);
    void MatchCrossings(const CDateTimeMs& now);
    void AssociatePersons();
    // The last n skeletons of the trace, n the context's frame rate (at least 1).
    int RecentStart(const CVASkeletonTrace& trace) const;

    CDateTimeMs m_lastMinuteMark;
    int m_finishedCount = 0;
    std::unique_ptr<CVAImage> m_greyFrame;
    std::unique_ptr<CVAFaceList> m_tracked;
    std::unique_ptr<CVAFaceList> m_shown;
    std::unique_ptr<CVAFaceList> m_missing;
    std::unique_ptr<CVAFaceList> m_finished;
    std::unique_ptr<CVAFaceList> m_reported;
    std::unique_ptr<CVAFaceList> m_accepted;
    std::unique_ptr<CVAFaceList> m_rejected;
    std::map<UINT, int> m_personMap; // skeleton tracking ID -> face ID
    std::vector<int> m_shownIds;
    CString m_status;
    std::mutex m_ruleLock;
    BOOL m_wroteXml = FALSE;
    BOOL m_engineReady = FALSE;
    std::unique_ptr<CFaceEngine> m_engine;
    NovikFaceParameters m_parameters{};
    NovikFaceFrame m_frame{};
    BOOL m_thousandths = FALSE;
    int m_minEyeDistance = 1;
    int m_maxEyeDistance = 30;
    unsigned m_debugDrawing = 0;
    int m_missingTimeMs = 5000;
    unsigned m_tripwireDistance = 110;
    unsigned m_tripwireThreshold = 20;
};
