// A recorder channel's analysis of people walking through a noisy camera view, run frame by frame
// through the engine as a recorder runs it: what is detected and tracked on the block segmentation
// methods with and without a perspective calibration and under every debug picture, how people who
// meet, walk together and part again keep identities of their own and are counted on a tripwire,
// and where the boxes of the written traces lie.
#include "analytics/detect/va_segmenter.h"
#include "analytics/engine/va_engine.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "core/shared_image.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_sample_scene.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"
#include "tests/support/va_track_rig.h"
#include "tests/support/va_walking_people.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace va_engine_walkers_test {

using reelo::test::RuleKeySpec;
using reelo::test::ScopedTestChannelSettings;
using reelo::test::SharedPicture;
using reelo::test::WalkerWaypoint;
using reelo::test::WalkingPeopleScene;
using reelo::test::WalkingPerson;

constexpr int kChannel = -1; // the test channel
constexpr char kWholePlane[] = "0,0;704,0;704,480;0,480";

CDateTimeMs At(int ms)
{
    return CDateTimeMs(2025, 6, 2, 10, 0, 0, 0).AddMs(ms);
}

// What a run of the channel left: the metadata document of every analysed frame and, per frame, the
// tracked objects' boxes.
struct ChannelRun {
    std::vector<std::string> documents;
    std::vector<std::vector<RECT>> tracked;
    std::vector<std::vector<int>> confirmed; // per frame, per tracked object: 1 when confirmed
    int inTotal = 0;
    int outTotal = 0;
    int blockMode = -1; // the channel's block mode at the last frame
};

// Runs frames [from, to] of the scene through an engine of the test channel (whose settings the
// caller wrote) with the debug picture selector.
ChannelRun RunChannel(const WalkingPeopleScene& scene, int from, int to, int debugPicture = 0)
{
    ChannelRun run;
    // Colour indices are handed out from one counter: every run starts it afresh.
    CVAObject::ResetColourCounter();
    CVAEngine engine(kChannel);
    VADisplayFlags flags;
    flags.debugPicture = debugPicture;
    engine.SetDisplayFlags(flags);
    for (int frame = from; frame <= to; ++frame) {
        SharedPicture picture(reelo::test::MakeSharedYV12(scene.FrameAt(frame), scene.width, scene.height));
        if (!engine.ProcessFrame(picture.image, At((frame - from) * 100))) {
            ADD_FAILURE() << "frame " << frame << " not analysed";
            return run;
        }
        SharedPicture block(engine.GetMetadataBlock(0));
        run.documents.push_back(reelo::test::BlockAnalyticsText(block.image));
        std::vector<RECT> boxes;
        std::vector<int> confirmed;
        const CVAObjectSet& set = *engine.GetContext()->GetCurrentObjects();
        for (int i = 0; i < set.GetCount(); ++i) {
            boxes.push_back(set.GetAt(i).GetBox());
            confirmed.push_back(set.GetAt(i).GetClassification() == CVAObject::Confirmed ? 1 : 0);
        }
        run.tracked.push_back(std::move(boxes));
        run.confirmed.push_back(std::move(confirmed));
        run.blockMode = engine.GetContext()->GetBlockMode();
    }
    if (CVARuleSet* rules = engine.GetRuleSet()) {
        for (int i = 0; i < rules->GetCount(); ++i) {
            if (const auto* tripwire = dynamic_cast<const CVATripwireRule*>(rules->GetAt(i))) {
                run.inTotal += tripwire->GetInTotal();
                run.outTotal += tripwire->GetOutTotal();
            }
        }
    }
    return run;
}

// Two people crossing the view on separate rows, one each way, over camera noise; the first 20
// frames show the empty view, so that the background is learned first.
WalkingPeopleScene TwoWalkersScene()
{
    WalkingPeopleScene scene;
    scene.noise = 16;
    WalkingPerson right;
    right.path = {{20, -22, 40}, {120, 378, 40}};
    WalkingPerson left;
    left.path = {{30, 352, 150}, {130, -48, 150}};
    scene.people = {right, left};
    return scene;
}

// Per person, the frames in which the person lies wholly inside the picture, and of those the ones
// in which a confirmed tracked object's box meets the person's box.
struct Sightings {
    std::vector<int> inView;
    std::vector<int> found;
};

Sightings CountSightings(const WalkingPeopleScene& scene, const ChannelRun& run)
{
    Sightings sightings;
    for (const WalkingPerson& person : scene.people) {
        int inView = 0, found = 0;
        for (size_t frame = 0; frame < run.tracked.size(); ++frame) {
            RECT box;
            if (!scene.BoxAt(person, static_cast<int>(frame), &box) || box.left < 0 ||
                box.right > scene.width) {
                continue;
            }
            ++inView;
            for (size_t k = 0; k < run.tracked[frame].size(); ++k) {
                RECT meet;
                if (run.confirmed[frame][k] != 0 && IntersectRect(&meet, &box, &run.tracked[frame][k])) {
                    ++found;
                    break;
                }
            }
        }
        sightings.inView.push_back(inView);
        sightings.found.push_back(found);
    }
    return sightings;
}

class VAEngineWalkersTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::ClearTestChannelRules(); }
    void TearDown() override { reelo::test::ClearTestChannelRules(); }
};

// The block methods (7, and 8, a channel's default without "Predefine" or "SegmentationMethod") on a
// channel with a person calibration whose two boxes make a perspective model (which takes the
// channel out of block mode, so that blobs of the foreground are tracked by overlap): the walkers
// are found as on the channel without calibration, and under every debug picture the channel writes
// exactly the documents it writes without one.
TEST_F(VAEngineWalkersTest, BlockMethodsFindTheWalkersWithACalibrationUnderEveryDebugPicture)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, DWORD>> method;
    };
    const Case cases[] = {
        {"method 7",
         {{"Predefine", 0},
          {"SegmentationMethod", 7},
          {"Threshold", 15},
          {"MatureTime", 500},
          {"MissThresholdMS", 1000},
          {"MaxAnalyzeFPS", 10},
          {"ObjectSizeThreshold", 50}}},
        {"method 8 (the default)", {}},
    };
    RuleKeySpec area;
    area.type = 11;
    area.numbers = {{"Enabled", 1}, {"ID", 0}};
    area.regions = {kWholePlane};
    reelo::test::WriteTestRule(0, area);
    const WalkingPeopleScene scene = TwoWalkersScene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, DWORD>> values = {
            {"OverrideFPS", 10}, {"SaveMeta", 1}, {"MetaInterval", 0}, {"DetectionType", 1}};
        values.insert(values.end(), c.method.begin(), c.method.end());
        Sightings uncalibrated;
        {
            ScopedTestChannelSettings settings(values);
            settings.SetRegionMaxBox(0, 0, 44, 84);
            uncalibrated = CountSightings(scene, RunChannel(scene, 0, 130));
        }
        ScopedTestChannelSettings settings(values);
        settings.SetRegionMinBox(300, 40, 40, 80);
        settings.SetRegionMaxBox(300, 300, 48, 96);
        const ChannelRun plain = RunChannel(scene, 0, 130);
        const Sightings calibrated = CountSightings(scene, plain);
        for (size_t person = 0; person < scene.people.size(); ++person) {
            // A person is confirmed after half a second in view (5 frames); from then on found in
            // every frame, by the blocks as by the blobs.
            EXPECT_GE(uncalibrated.found[person], uncalibrated.inView[person] - 6) << "person " << person;
            EXPECT_GE(calibrated.found[person], uncalibrated.found[person] - 2) << "person " << person;
            EXPECT_GE(calibrated.found[person], calibrated.inView[person] - 6) << "person " << person;
        }
        size_t most = 0;
        for (const std::vector<RECT>& boxes : plain.tracked) {
            most = std::max(most, boxes.size());
        }
        EXPECT_LE(most, scene.people.size()) << "noise taken for people";
        for (int debug = 1; debug <= 5; ++debug) {
            const ChannelRun shown = RunChannel(scene, 0, 130, debug);
            ASSERT_EQ(shown.documents.size(), plain.documents.size());
            for (size_t frame = 0; frame < plain.documents.size(); ++frame) {
                ASSERT_EQ(shown.documents[frame], plain.documents[frame])
                    << "debug picture " << debug << ", frame " << frame;
            }
        }
    }
}

// The trace points of the objects of a written document: per object, every "start" and "pos"
// element's box and time.
struct WrittenPoint {
    RECT box;
    std::string at; // "rt@ts"
};
std::vector<std::vector<WrittenPoint>> WrittenTraces(const std::string& text)
{
    std::vector<std::vector<WrittenPoint>> objects;
    TiXmlDocument document;
    document.Parse(text.c_str());
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* set = root != nullptr ? root->FirstChildElement("RegionSet") : nullptr;
    for (const TiXmlElement* region = set != nullptr ? set->FirstChildElement("Region") : nullptr;
         region != nullptr; region = region->NextSiblingElement("Region")) {
        std::vector<WrittenPoint> points;
        const TiXmlElement* trace = region->FirstChildElement("Trace");
        for (const TiXmlElement* point = trace != nullptr ? trace->FirstChildElement() : nullptr;
             point != nullptr; point = point->NextSiblingElement()) {
            const char* rt = point->Attribute("rt");
            const char* ts = point->Attribute("ts");
            WrittenPoint written{{0, 0, 0, 0},
                                 std::string(rt != nullptr ? rt : "") + "@" + (ts != nullptr ? ts : "")};
            // "rt" is left, right, top, bottom.
            int left = 0, right = 0, top = 0, bottom = 0;
            if (rt != nullptr && std::sscanf(rt, "%d,%d,%d,%d", &left, &right, &top, &bottom) == 4) {
                written.box = RECT{left, top, right, bottom};
            }
            points.push_back(written);
        }
        objects.push_back(std::move(points));
    }
    return objects;
}

// The first document in which two objects hold the same trace point (the same box at the same
// time: one history carried by two objects); -1 when there is none.
int FirstSharedTrace(const std::vector<std::string>& documents)
{
    for (size_t i = 0; i < documents.size(); ++i) {
        std::map<std::string, size_t> owner;
        const auto objects = WrittenTraces(documents[i]);
        for (size_t k = 0; k < objects.size(); ++k) {
            for (const WrittenPoint& point : objects[k]) {
                const auto [found, inserted] = owner.emplace(point.at, k);
                if (!inserted && found->second != k) {
                    return static_cast<int>(i);
                }
            }
        }
    }
    return -1;
}

// The tripwire "Middle" down the middle of the picture (x 176), counting both ways: walking right
// counts "out".
void WriteMiddleTripwire()
{
    RuleKeySpec tripwire;
    tripwire.type = 1;
    tripwire.numbers = {{"Enabled", 1}, {"ID", 1}};
    tripwire.texts = {{"Name", "Middle"}};
    tripwire.regions = {"352,0;352,480"};
    reelo::test::WriteTestRule(0, tripwire);
}

// Segmentation by the per-pixel model at 10 frames a second, every frame analysed and written,
// people confirmed after half a second; the person calibration's box (no perspective) is the given
// size on the reference plane.
std::vector<std::pair<std::string, DWORD>> PixelModelSettings()
{
    return {{"Predefine", 0},     {"KernelResolution", 1},     {"SegmentationMethod", 2},
            {"Threshold", 15},    {"LightChangeThreshold", 0}, {"MaxAnalyzeFPS", 10},
            {"OverrideFPS", 10},  {"MatureTime", 500},         {"MissThresholdMS", 3000},
            {"DetectionType", 1}, {"ObjectSizeThreshold", 50}, {"RecountObject", 0},
            {"SaveMeta", 1},      {"MetaInterval", 0}};
}

WalkingPeopleScene SceneOf(const std::vector<std::vector<WalkerWaypoint>>& paths)
{
    WalkingPeopleScene scene;
    scene.noise = 8;
    for (const auto& path : paths) {
        WalkingPerson person;
        person.path = path;
        scene.people.push_back(person);
    }
    return scene;
}

// People who walk together through the view and part again, across the tripwire: each crossing is
// counted once, and no two objects ever carry one history (a person leaving a group gets an
// identity of its own: a group that splits is no longer written twice with the group's trace).
TEST_F(VAEngineWalkersTest, PeopleWhoWalkTogetherAndPartAreCountedOnceEach)
{
    struct Case {
        const char* name;
        SIZE person; // the calibration box on the reference plane
        std::vector<std::vector<WalkerWaypoint>> paths;
        int out;
    };
    const Case cases[] = {
        {"two come in together and part before the line",
         {40, 80},
         {{{0, -44, 60}, {35, 96, 60}, {55, 176, 10}, {80, 276, 10}, {100, 356, 10}},
          {{0, -22, 80}, {35, 118, 80}, {55, 198, 150}, {80, 298, 150}, {100, 378, 150}}},
         2},
        {"two come in together and part just before the line",
         {40, 80},
         {{{0, -44, 60}, {40, 116, 60}, {50, 136, 0}, {80, 276, 0}, {100, 356, 0}},
          {{0, -22, 80}, {40, 138, 80}, {50, 178, 170}, {80, 298, 190}, {100, 378, 190}}},
         2},
        {"two come in together and one waits before the line",
         {40, 80},
         {{{0, -44, 60}, {40, 116, 60}, {50, 136, 60}, {80, 136, 60}, {115, 276, 60}, {135, 356, 60}},
          {{0, -22, 80}, {40, 138, 80}, {50, 178, 80}, {90, 338, 80}, {100, 378, 80}}},
         2},
        {"three come in together and part just before the line",
         {40, 80},
         {{{0, -66, 60}, {35, 74, 60}, {45, 114, 0}, {80, 254, 0}, {100, 334, 0}},
          {{0, -44, 80}, {35, 96, 80}, {80, 276, 80}, {100, 356, 80}},
          {{0, -22, 100}, {35, 118, 100}, {45, 158, 190}, {80, 298, 190}, {100, 378, 190}}},
         3},
        {"one catches up with another before the line and they part after it",
         {60, 100},
         {{{10, -22, 60},
           {30, 100, 60},
           {36, 130, 60},
           {56, 210, 60},
           {66, 240, 0},
           {80, 296, 0},
           {90, 356, 0}},
          {{-10, -22, 84}, {36, 152, 84}, {56, 232, 84}, {66, 262, 170}, {80, 318, 190}, {90, 378, 190}}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMiddleTripwire();
        ScopedTestChannelSettings settings(PixelModelSettings());
        settings.SetRegionMaxBox(0, 0, c.person.cx, c.person.cy);
        const WalkingPeopleScene scene = SceneOf(c.paths);
        const ChannelRun run = RunChannel(scene, -10, scene.LastFrame() + 5);
        EXPECT_EQ(run.outTotal, c.out);
        EXPECT_EQ(run.inTotal, 0);
        const int shared = FirstSharedTrace(run.documents);
        EXPECT_EQ(shared, -1) << (shared >= 0 ? run.documents[static_cast<size_t>(shared)] : std::string());
    }
}

// People who leave the view quickly at its edges, alone and as a pair: every box of every written
// trace lies inside the picture (predictions run past the edge; what is kept of them does not).
TEST_F(VAEngineWalkersTest, WrittenTraceBoxesStayInsideThePicture)
{
    const std::vector<std::vector<WalkerWaypoint>> scenes[] = {
        {{{0, -44, 60}, {40, 356, 60}}, {{0, -22, 80}, {40, 378, 80}}}, // a pair out to the right
        {{{0, -22, 100}, {50, 378, 100}}},                              // out to the right
        {{{0, -22, 0}, {40, 378, 250}}},                                // out at the bottom right
        {{{0, 352, 100}, {50, -30, 100}}},                              // out to the left
    };
    for (const auto& paths : scenes) {
        WriteMiddleTripwire();
        ScopedTestChannelSettings settings(PixelModelSettings());
        settings.SetRegionMaxBox(0, 0, 44, 84);
        const WalkingPeopleScene scene = SceneOf(paths);
        const ChannelRun run = RunChannel(scene, -10, scene.LastFrame() + 5);
        int written = 0;
        for (size_t i = 0; i < run.documents.size(); ++i) {
            for (const auto& points : WrittenTraces(run.documents[i])) {
                for (const WrittenPoint& point : points) {
                    ++written;
                    const RECT& box = point.box;
                    ASSERT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= scene.width &&
                                box.bottom <= scene.height)
                        << "frame " << i << ": " << point.at;
                }
            }
        }
        EXPECT_GT(written, 0);
    }
}

// The first document in which two objects carry one trace start (one identity shown twice); -1
// when there is none.
int FirstSharedStart(const std::vector<std::string>& documents)
{
    for (size_t i = 0; i < documents.size(); ++i) {
        std::set<std::string> starts;
        for (const auto& points : WrittenTraces(documents[i])) {
            // A written trace opens with its "start" element.
            if (!points.empty() && !starts.insert(points.front().at).second) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// A street seen by the camera (the outdoor backdrop with its grain, and camera noise) with people of
// a plausible size walking through it as figures, the first 20 frames without anybody.
WalkingPeopleScene StreetSceneOf(const std::vector<std::vector<WalkerWaypoint>>& paths)
{
    WalkingPeopleScene scene;
    scene.noise = 8;
    scene.backdrop =
        reelo::test::SampleScene(reelo::test::SampleSceneKind::Outdoor, scene.width, scene.height, 10.0)
            .GetBackgroundLuma();
    const BYTE clothing[] = {210, 30, 180, 50};
    for (const auto& path : paths) {
        WalkingPerson person;
        person.path = path;
        person.width = 20;
        person.height = 46;
        person.figure = true;
        person.luma = clothing[scene.people.size() % std::size(clothing)];
        scene.people.push_back(person);
    }
    return scene;
}

// A channel nobody calibrated (segmentation method 8 in block mode: block foreground, people found
// as peaks of its density and followed by nearest distance) over a street where people meet, walk
// on side by side and part again, on either side of the tripwire: whoever parts from another keeps
// or gets an identity of its own (no written document shows one trace start on two objects, and
// no object appears carrying another's history), and every crossing is counted exactly once.
TEST_F(VAEngineWalkersTest, UncalibratedChannelGivesEachPersonOneIdentityWhenPeopleMeetAndPart)
{
    struct Case {
        const char* name;
        std::vector<std::vector<WalkerWaypoint>> paths;
        int in;
        int out;
    };
    // One walks in from the left, the other from the top; they meet, walk on side by side, part and
    // cross the line alone, then meet again beyond it, walk on together and part once more. Parted,
    // they are more than one and a half expected person sizes apart (the default 50 x 50 here)
    // before the line, where the detector finds each on their own. The second case is the first
    // seen in a mirror (everybody walks the other way).
    const std::vector<std::vector<WalkerWaypoint>> rightwards = {{{20, -20, 30},
                                                                  {45, 50, 40},
                                                                  {60, 60, 100},
                                                                  {80, 120, 16},
                                                                  {105, 250, 40},
                                                                  {115, 260, 70},
                                                                  {125, 270, 110},
                                                                  {140, 372, 40}},
                                                                 {{20, 90, -46},
                                                                  {45, 72, 46},
                                                                  {60, 82, 106},
                                                                  {80, 140, 180},
                                                                  {105, 272, 120},
                                                                  {115, 282, 76},
                                                                  {125, 292, 116},
                                                                  {140, 372, 200}}};
    std::vector<std::vector<WalkerWaypoint>> leftwards = rightwards;
    for (auto& path : leftwards) {
        for (WalkerWaypoint& point : path) {
            point.x = 352 - 20 - point.x;
        }
    }
    const Case cases[] = {
        {"rightwards", rightwards, 0, 2},
        {"leftwards", leftwards, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMiddleTripwire();
        // Nothing but what makes every frame analysed at 10 frames a second: no calibration, no
        // method, no preset.
        ScopedTestChannelSettings settings({{"OverrideFPS", 10}});
        const WalkingPeopleScene scene = StreetSceneOf(c.paths);
        const ChannelRun run = RunChannel(scene, 0, scene.LastFrame() + 10);
        ASSERT_EQ(run.blockMode, 1);
        EXPECT_EQ(run.inTotal, c.in);
        EXPECT_EQ(run.outTotal, c.out);
        const int sharedStart = FirstSharedStart(run.documents);
        EXPECT_EQ(sharedStart, -1) << (sharedStart >= 0 ? run.documents[static_cast<size_t>(sharedStart)]
                                                        : std::string());
        const int shared = FirstSharedTrace(run.documents);
        EXPECT_EQ(shared, -1) << (shared >= 0 ? run.documents[static_cast<size_t>(shared)] : std::string());
    }
}

} // namespace va_engine_walkers_test
