// CVASkeletonTracker: the tracking stage of segmentation method 10, which keeps one object per
// person of the depth sensor's skeleton frames instead of segmenting pictures.
//
// This build has no skeleton tracking: Create reports that it is not available (null) and
// ProcessSkeletonFrame takes no frame (FALSE).
#pragma once

#include "analytics/model/va_component.h"

#include <memory>

class CVASkeletonTracker : public CVAComponent {
public:
    ~CVASkeletonTracker() override;

    // The tracker for the context; null when skeleton tracking is not available (always, in this
    // build).
    static std::unique_ptr<CVASkeletonTracker> Create(CVAContext* context);

    // One skeleton frame of the sensor (or null); FALSE when nothing was taken.
    BOOL ProcessSkeletonFrame(const BYTE* frame);

private:
    explicit CVASkeletonTracker(CVAContext* context);
};
