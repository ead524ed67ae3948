// CVATracker: the tracking stage of a channel's analysis. Once per analysed frame, after detection
// has put the frame's detections into the context's second object set, a tracker associates them
// with the objects tracked so far. The overlap tracker and the nearest-distance tracker derive from
// it; the engine holds whichever the channel's mode asks for.
#pragma once

#include "analytics/model/va_component.h"

class CVATracker : public CVAComponent {
public:
    explicit CVATracker(CVAContext* context) : CVAComponent(context) {}
    void Process() override {}
};
