#include "analytics/track/va_skeleton_tracker.h"

CVASkeletonTracker::CVASkeletonTracker(CVAContext* context) : CVAComponent(context) {}

CVASkeletonTracker::~CVASkeletonTracker() = default;

std::unique_ptr<CVASkeletonTracker> CVASkeletonTracker::Create(CVAContext* /*context*/)
{
    // No skeleton tracking: not available.
    return nullptr;
}

BOOL CVASkeletonTracker::ProcessSkeletonFrame(const BYTE* /*frame*/)
{
    return FALSE;
}
