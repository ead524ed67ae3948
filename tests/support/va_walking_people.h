// People walking through a still camera view along straight legs between waypoints, for the tests
// that run a recorder channel's analysis over frames: people may meet, walk on together and part
// again. Each person is a bright box (or a person's outline in that box) over a flat background or a
// still backdrop; the view may carry noise that changes from frame to frame as a camera's does, from
// a fixed seed, so that every run sees the same pictures.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <vector>

namespace reelo::test {

// Where a person's box has its top-left corner at a frame.
struct WalkerWaypoint {
    int frame;
    int x;
    int y;
};

// A person: a box of width x height of one luma, in view from its first waypoint's frame to its
// last one's (inclusive), moving evenly between consecutive waypoints. As a figure, only a person's
// outline inside the box is painted: a head, shoulders and a body, and legs that swing apart and
// together again as the person walks.
struct WalkingPerson {
    std::vector<WalkerWaypoint> path;
    int width = 22;
    int height = 42;
    BYTE luma = 200;
    bool figure = false;
};

struct WalkingPeopleScene {
    int width = 352;
    int height = 240;
    BYTE background = 64;
    // The still view behind the people (width x height luma samples, rows without gaps), in place
    // of the flat background when it holds a whole picture.
    std::vector<BYTE> backdrop;
    int noise = 0; // amplitude of the per-frame luma noise; 0 for none
    uint32_t seed = 1;
    std::vector<WalkingPerson> people;

    // The person's box at the frame (clipped to nothing: it may reach past the picture); false
    // while the person is not in view.
    bool BoxAt(const WalkingPerson& person, int frame, RECT* box) const;
    // The YV12 picture of the frame (neutral chroma).
    std::vector<BYTE> FrameAt(int frame) const;
    // The frame after which nobody is in view any more.
    int LastFrame() const;
};

} // namespace reelo::test
