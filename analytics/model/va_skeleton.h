// CVASkeleton: one observation of a person by the depth sensor, drawn over the picture as a marker
// circle or as the full figure of 20 joints. CVASkeletonTrace: the observations of one person,
// oldest first.
//
// Element "ske": "s" (state), "i" (tracking id), "cx", "cy" (centre in picture coordinates), and
// for the newest skeleton of a trace also "c<i>x", "c<i>y", "ts<i>" for the joints i = 0..19.
// Element "SkeTrace": one "ske" per skeleton, newest first.
#pragma once

#include "analytics/model/va_component.h"
#include "analytics/model/va_trace.h"

#include <array>
#include <memory>
#include <vector>

class CXmlElement;

inline constexpr int kSkeletonJointCount = 20;
inline constexpr int kSkeletonBoneCount = 19;

// The joints a bone joins, in drawing order.
extern const std::array<std::array<int, 2>, kSkeletonBoneCount> kSkeletonBones;

// The fields of a sensor skeleton record the analytics use; coordinates in picture pixels.
struct SkeletonRecord {
    UINT state = 0; // 0 not tracked, 1 position only, 2 tracked
    UINT trackingId = 0;
    int status = 0;
    float positionX = 0;
    float positionY = 0;
    float positionZ = 0;
    int centreX = 0;
    int centreY = 0;
    std::array<POINT, kSkeletonJointCount> joints{};
    std::array<int, kSkeletonJointCount> jointStates{}; // 0 not tracked, 1 estimated, 2 tracked
};

class CVASkeleton : public CVAComponent {
public:
    explicit CVASkeleton(CVAContext* context);

    UINT GetTrackingId() const { return m_record.trackingId; }
    const SkeletonRecord& GetRecord() const { return m_record; }
    const CVATracePoint* GetMarker() const { return m_marker.get(); }
    LONGLONG GetTime() const { return m_time; }
    float GetDistance() const { return m_distance; }

    // A marker box of +-5 pixels round the centre for state 1 or 2 (and the distance from the
    // position), none for any other state.
    void MakeMarker();
    // Takes the sensor's record at the context's frame time: the centre and the joints move from
    // the sensor's mirrored 640 x 480 image into the picture, x' = ((640 - x) W + 320) / 640,
    // y' = (y H + 240) / 480; then MakeMarker.
    void SetFromRecord(const SkeletonRecord& record);
    // Set for a skeleton that thinning keeps.
    BOOL IsKept() const { return m_kept; }
    void SetKept() { m_kept = TRUE; }

    // What Draw puts on the DC, in order.
    struct Figure {
        enum Kind { Circle, Bone, Text } kind;
        POINT from; // circle centre, bone start, text origin
        POINT to;   // bone end
        int radius; // circle
        COLORREF colour;
        CString text;
    };
    std::vector<Figure> GetFigures(const RECT& display, int pictureWidth, int pictureHeight) const;
    void Draw(HDC dc, const RECT& display, int pictureWidth, int pictureHeight) const;

    // Writing returns a new "ske" element; reading fills the skeleton from an element named "ske"
    // (any other is ignored) and makes the marker.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element, BOOL withJoints);

private:
    SkeletonRecord m_record;
    LONGLONG m_time = 0;
    std::unique_ptr<CVATracePoint> m_marker;
    float m_distance = 0;
    BOOL m_kept = FALSE;
};

class CVASkeletonTrace {
public:
    // The most skeletons a trace keeps; reading keeps the newest ones.
    static constexpr int kMaxSkeletons = 900;

    explicit CVASkeletonTrace(CVAContext* context);

    int GetCount() const { return static_cast<int>(m_skeletons.size()); }
    const CVASkeleton& GetSkeleton(int index) const { return *m_skeletons[index]; }
    // Asked only of a non-empty trace.
    const CVASkeleton& GetNewest() const { return *m_skeletons.back(); }
    const CVATracePoint* GetNewestMarker() const { return GetNewest().GetMarker(); }

    // Appends a skeleton taken from the record, thins the trace and drops the oldest skeleton
    // beyond kMaxSkeletons.
    void AddSkeleton(const SkeletonRecord& record);
    // Keeps about one skeleton per second of history: once more than fps skeletons follow the
    // newest kept one, every unkept skeleton met from the newest backwards is kept and the unkept
    // run right before it goes.
    void Thin();
    // Whether the person has stayed within "KinectStationeryObjectDist" centimetres (5..2000) for
    // "KinectStationeryObjectSecs" seconds (5..1200); checked again at most every 2 s of frame time
    // once the trace holds more than 10 skeletons, otherwise the last answer.
    BOOL IsStationary();

    // The mapped marker centres, oldest first, of the skeletons that have a marker.
    std::vector<POINT> GetPath(const RECT& display, int pictureWidth, int pictureHeight) const;
    // One polyline through GetPath with the DC's current pen.
    void DrawPath(HDC dc, const RECT& display, int pictureWidth, int pictureHeight) const;

    // Writing returns a new "SkeTrace" element; reading replaces the skeletons with the "ske"
    // children (newest first in the document, the first with joints).
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

private:
    CVAContext* m_context;
    std::vector<std::unique_ptr<CVASkeleton>> m_skeletons;
    LONGLONG m_lastStationaryCheck = 0;
    BOOL m_stationary = FALSE;
};
