// Two people walking towards each other on separate rows of a flat 352 x 240 picture, for the
// tests that run a recorder channel's analysis on synthetic frames: each person is a bright 22 x 42
// box (one pixel more than a person on every side, which the erosion of the segmentation takes off
// again) moving 4 pixels a frame.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <vector>

namespace reelo::test {

inline constexpr int kPedestrianSceneWidth = 352;
inline constexpr int kPedestrianSceneHeight = 240;

struct Pedestrian {
    int left, top, dx;
};
// The upper row's person walks right, the lower row's left.
inline constexpr Pedestrian kPedestrians[] = {{40, 40, 4}, {290, 150, -4}};

// The person's box at a frame.
RECT PedestrianBox(const Pedestrian& pedestrian, int frame);
// 0 for a box on the upper row, 1 for the lower.
int PedestrianRowOf(const RECT& box);
// The YV12 picture of a frame: luma 64 with both people at 200; a frame below 0 shows nobody.
std::vector<BYTE> PedestrianFrame(int frame);

} // namespace reelo::test
