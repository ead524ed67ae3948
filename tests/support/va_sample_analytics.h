// The analytics a recorder records over a sample scene (tests/support/va_sample_scene.h): the
// scene's pictures analysed by the recorder's analytics engine (CVAEngine), frame by frame, and each
// frame's metadata block as the engine writes it, to be packed behind the frame's last chunk.
//
// The engine runs on a channel of its own whose analytics key is seeded for the scene: every frame
// analysed ("OverrideFPS" at the scene's rate), a block for every frame ("SaveMeta" 1,
// "MetaInterval" 0), block-difference segmentation (method 0) with a perspective calibration of the
// scene's people (in the car park: persons beside the cars, so that the cars are taken for
// vehicles), and three rules whose regions lie where the shapes pass:
//   a tripwire across the walking lanes, or the car park's barrier across the road, which counts
//   cars only;
//   an advanced motion area over part of the lanes;
//   a dwell area over the whole ground.
// Before frame 0 the engine sees the still view for a second, as a recorder that was running before
// the recording started, so that its background holds no shape.
#pragma once

#include "core/date_time_ms.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/va_sample_scene.h"

#include <memory>
#include <string>
#include <vector>

class CVAEngine;

namespace reelo::test {

// The rule types the sample records.
inline constexpr int kSampleTripwireType = 1;
inline constexpr int kSampleMotionType = 4;
inline constexpr int kSampleDwellType = 11;

// A rule's region as the registry and the documents carry it: points on the 704 x 480 plane.
struct SampleRuleRegion {
    int type = 0;
    std::string name;
    std::vector<POINT> points;
};

class SampleAnalytics {
public:
    // The engine of the scene's channel, frame 0 recorded at start.
    SampleAnalytics(const SampleScene& scene, const CDateTimeMs& start);
    ~SampleAnalytics();

    SampleAnalytics(const SampleAnalytics&) = delete;
    SampleAnalytics& operator=(const SampleAnalytics&) = delete;

    // The channel whose analytics key the sample seeds for a kind of scene.
    static int ChannelOf(SampleSceneKind kind);

    // The rules, in registry and document order.
    const std::vector<SampleRuleRegion>& GetRuleRegions() const { return m_regions; }

    // The metadata block (analytics XML, kind 1) the engine made for frame index (0 or more): the
    // frames up to it are analysed in order (asking for an earlier frame starts the engine anew).
    // Empty when the engine made none.
    std::vector<BYTE> BuildBlock(int index);

    // The engine, as the frames analysed so far left it (its context, objects and rules).
    CVAEngine& GetEngine() { return *m_engine; }

    // The frame time of frame index, in 100-ns units.
    LONGLONG FrameTime(int index) const;

private:
    // Writes the channel's analytics settings and rules.
    void SeedRegistry() const;
    void StartEngine();
    // Analyses the picture of frame index (negative: the still view) at its time.
    void Analyse(int index);

    SampleScene m_scene;
    CDateTimeMs m_start;
    std::vector<SampleRuleRegion> m_regions;
    std::unique_ptr<CVAEngine> m_engine;
    int m_lastIndex = -1;
    std::vector<BYTE> m_picture;
};

// Footage of a scene with recorded analytics: the options' stored frames become pictures of a scene
// of that kind at the options' size and frame rate, and every frame carries the block the engine
// made for it (frame 0 recorded at options.startTime). Frames are written in order, so the engine
// analyses each frame once.
void UseSampleScene(FootageFixtureOptions& options, SampleSceneKind kind);

} // namespace reelo::test
