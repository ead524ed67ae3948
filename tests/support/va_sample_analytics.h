// The analytics a recorder would have recorded over a sample scene (tests/support/va_sample_scene.h),
// one analytics document per frame, packed into the metadata block that the recorder appends
// behind the frame's last chunk.
//
// Every document is "VA" (v 0) with "Config", "RuleSet", "State", "RegionSet" and "Landscape", each
// written by its class's XmlExchange. The rule set holds three rules whose regions lie where the
// shapes pass:
//   a tripwire across the walking or driving lanes: "Entry" and "Exit" count the shapes whose box
//     centre crossed the line in the frame (rightwards "in", leftwards "out"); an entry raises its
//     alarm, which holds for the rule's five alarm frames; the description carries the totals;
//   an advanced motion area over part of the lanes: "C" the shapes whose box centre is inside,
//     alarmed while one is and for five frames after;
//   a dwell area over the whole ground: "C" the average and "M" the longest stay in seconds of the
//     shapes inside, no alarm.
// The object set holds one object per shape in the picture (its box, its kind and a trace of its
// last three seconds, at most 120 points, each point's id the frame number); an object's colour
// index is its shape's lane, so it keeps its colour from frame to frame.
#pragma once

#include "analytics/model/xml_element.h"
#include "core/date_time_ms.h"
#include "platform/win32/win_types.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/va_sample_scene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CVAContext;
class CVARule;

namespace reelo::test {

// The rule types the sample records.
inline constexpr int kSampleTripwireType = 1;
inline constexpr int kSampleMotionType = 4;
inline constexpr int kSampleDwellType = 11;

// What the rules recorded at a frame.
struct SampleRuleState {
    int entries = 0; // tripwire crossings of the frame
    int exits = 0;
    int totalIn = 0; // since the first frame, this one included
    int totalOut = 0;
    bool tripwireAlarm = false;
    int inside = 0; // shapes inside the motion area
    bool motionAlarm = false;
    int averageDwell = 0; // seconds, over the shapes inside the dwell area
    int longestDwell = 0;
};

// A rule's region as the documents carry it: points on the 704 x 480 plane.
struct SampleRuleRegion {
    int type = 0;
    std::string name;
    std::vector<POINT> points;
};

class SampleAnalytics {
public:
    // Documents of the scene, frame 0 recorded at start.
    SampleAnalytics(const SampleScene& scene, const CDateTimeMs& start);
    ~SampleAnalytics();

    SampleAnalytics(const SampleAnalytics&) = delete;
    SampleAnalytics& operator=(const SampleAnalytics&) = delete;

    // The rules, in document order.
    const std::vector<SampleRuleRegion>& GetRuleRegions() const { return m_regions; }

    // The rule state of frame index (0 or more). Frames asked in increasing order cost one step each.
    SampleRuleState StateAt(int index);
    // The document "VA" of frame index.
    std::unique_ptr<CXmlElement> BuildDocument(int index);
    // The compact XML text of that document.
    std::string BuildDocumentText(int index);
    // The metadata block (analytics XML, kind 1) holding that document; empty when the writer fails.
    std::vector<BYTE> BuildBlock(int index);

    // The frame time the documents give frame index, in 100-ns units.
    LONGLONG FrameTime(int index) const;

private:
    struct Replay; // the running totals, so that frames asked in order cost one step each
    void StepTo(int index);
    bool InArea(size_t rule, const RECT& box) const;
    int StaySeconds(int shapeId, int index) const;

    SampleScene m_scene;
    CDateTimeMs m_start;
    std::vector<SampleRuleRegion> m_regions;
    std::unique_ptr<CVAContext> m_context;
    std::vector<std::unique_ptr<CVARule>> m_rules;
    std::unique_ptr<Replay> m_replay;
};

// Footage of a scene with recorded analytics: the options' stored frames become pictures of a scene
// of that kind at the options' size and frame rate, and every frame carries the document of
// SampleAnalytics for it (frame 0 recorded at options.startTime). Frames are written in order, so
// each document costs one step of the rules.
void UseSampleScene(FootageFixtureOptions& options, SampleSceneKind kind);

} // namespace reelo::test
