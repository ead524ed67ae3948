// CVASkeletonTracker: the tracking stage of segmentation method 10, which keeps one object per
// person of the depth sensor's skeleton frames instead of segmenting pictures. People are matched
// by the sensor's tracking id; a person who stands still may be parked (hidden) while the sensor
// keeps reporting them, and a parked person not reported for 30 seconds is deleted.
//
// Skeleton frame: a 48-byte header (not read) and six 608-byte skeleton records, little-endian:
// state u32 at 0, tracking id u32 at 4, status i32 at 8, position x, y, z f32 at 20, 24, 28,
// centre x, y i32 at 36, 40, joint i x, y i32 at 364 + 8i and its state i32 at 524 + 4i (i < 20).
#pragma once

#include "analytics/model/va_component.h"
#include "analytics/model/va_skeleton.h"

#include <memory>

class CVAObjectSet;

inline constexpr int kSkeletonFrameHeaderSize = 48;
inline constexpr int kSkeletonRecordSize = 608;
inline constexpr int kSkeletonsPerFrame = 6;
inline constexpr int kSkeletonFrameSize = kSkeletonFrameHeaderSize + kSkeletonsPerFrame * kSkeletonRecordSize;

// The fields of the skeleton record at record (kSkeletonRecordSize bytes).
SkeletonRecord ReadSkeletonRecord(const BYTE* record);

class CVASkeletonTracker : public CVAComponent {
public:
    // A parked person is deleted this long after the sensor last reported them.
    static constexpr LONGLONG kParkedLifetimeMs = 30000;

    // Reads "VAShowMissRegion" (default 0) of the recorder root key once: when set, people not
    // reported wait in the context's missing set, else in a set of the tracker's own.
    explicit CVASkeletonTracker(CVAContext* context);
    ~CVASkeletonTracker() override;

    static std::unique_ptr<CVASkeletonTracker> Create(CVAContext* context);

    // One skeleton frame of the sensor (kSkeletonFrameSize bytes), or null: the context's current
    // set then holds the people of this frame. TRUE when a frame was taken.
    BOOL ProcessSkeletonFrame(const BYTE* frame);

    const CVAObjectSet& GetParkedObjects() const { return *m_parked; }

private:
    CVAObjectSet* MissingSet() const;

    int m_showMissing = 0;
    std::unique_ptr<CVAObjectSet> m_missing;
    std::unique_ptr<CVAObjectSet> m_parked;
};
