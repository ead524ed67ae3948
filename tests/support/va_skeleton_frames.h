// Depth-sensor skeleton frames as the sensor library delivers them: a 48-byte header and six
// 608-byte little-endian skeleton records.
#pragma once

#include "platform/win32/win_types.h"

#include <vector>

namespace reelo::test {

struct SkeletonSpec {
    UINT state = 2;
    UINT trackingId = 0;
    int centreX = 320; // in the sensor's 640 x 480 image
    int centreY = 240;
    float x = 0, y = 0, z = 2.0f; // metres
};

// A frame with the given skeletons in its first records (at most six); the others have state 0.
std::vector<BYTE> MakeSkeletonFrame(const std::vector<SkeletonSpec>& skeletons);

} // namespace reelo::test
