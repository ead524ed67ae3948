// A recorder-side channel for tracker tests: the test channel (-1) at a fixed frame rate with 352 x
// 240 analysis frames and no perspective model, so that every place expects the same object size.
// Frames are fed as tables of detection boxes: each box becomes a fresh detection in the context's
// detection set (the second object set), then the tracker runs.
#pragma once

#include "tests/support/va_test_channel.h"

#include "analytics/model/va_context.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CVAObject;
class CVAObjectSet;
class CVATracker;

namespace reelo::test {

class TrackRig {
public:
    // fps frames a second ("OverrideFPS"), mature time 500 ms, miss threshold 3000 ms, persons
    // only, object size threshold 50 %; the expected object is expectedWidth x expectedHeight
    // analysis pixels everywhere. extra values are written after these (and win).
    explicit TrackRig(int fps = 10, int expectedWidth = 20, int expectedHeight = 40,
                      const std::vector<std::pair<std::string, DWORD>>& extra = {});
    ~TrackRig();
    TrackRig(const TrackRig&) = delete;
    TrackRig& operator=(const TrackRig&) = delete;

    CVAContext& Context() { return *m_context; }
    CVAObjectSet& Current() const;
    CVAObjectSet& Detections() const;
    CVAObjectSet& Missing() const;

    // The next frame's time (one interval on) and one detection per box in the detection set.
    void BeginFrame(const std::vector<RECT>& boxes);
    // BeginFrame, then the tracker's Process.
    void RunFrame(CVATracker& tracker, const std::vector<RECT>& boxes);
    // An object made at the current frame from box (not listed anywhere).
    std::unique_ptr<CVAObject> MakeObject(const RECT& box);
    // Advances the frame time by one interval without running anything.
    void Tick();

private:
    std::unique_ptr<ScopedTestChannelSettings> m_settings;
    std::unique_ptr<CVAContext> m_context;
    LONGLONG m_interval;
};

// A box from its left, top, width and height.
RECT BoxAt(int left, int top, int width, int height);

// "clr=N kind=K P=n cls=c life=l pts=p members=m box=(l,t,r,b)" for each object, one a line.
std::string DescribeObjects(const CVAObjectSet& set);

// The sum of the person counts of confirmed objects of the set.
int ConfirmedPersons(const CVAObjectSet& set);

} // namespace reelo::test
