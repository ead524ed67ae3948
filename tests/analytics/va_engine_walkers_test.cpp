// A recorder channel's analysis of people walking through a noisy camera view,
// run frame by frame through the engine as a recorder runs it: what is detected
// and tracked on the block segmentation methods with and without a perspective
// calibration and under every debug picture, how people who meet, walk together
// and part again keep identities of their own and are counted on a tripwire,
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
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"
#include "tests/support/va_track_rig.h"
#include "tests/support/va_walking_people.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_engine_walkers_test {

using reelo::test::RuleKeySpec;
using reelo::test::ScopedTestChannelSettings;
using reelo::test::WalkerWaypoint;
using reelo::test::WalkingPeopleScene;
using reelo::test::WalkingPerson;

constexpr int kChannel = -1; // the test channel
constexpr char kWholePlane[] = "0,0;704,0;704,480;0,480";

struct SharedPicture {
  explicit SharedPicture(CSharedImage *picture = nullptr) : image(picture) {}
  ~SharedPicture() { ReleaseSharedImage(image); }
  SharedPicture(const SharedPicture &) = delete;
  SharedPicture &operator=(const SharedPicture &) = delete;
  CSharedImage *image;
};

CDateTimeMs At(int ms) {
  return CDateTimeMs(2025, 6, 2, 10, 0, 0, 0).AddMs(ms);
}

// What a run of the channel left: the metadata document of every analysed frame
// and, per frame, the tracked objects' boxes.
struct ChannelRun {
  std::vector<std::string> documents;
  std::vector<std::vector<RECT>> tracked;
  std::vector<std::vector<int>>
      confirmed; // per frame, per tracked object: 1 when confirmed
  int inTotal = 0;
  int outTotal = 0;
};

// Runs frames [from, to] of the scene through an engine of the test channel
// (whose settings the caller wrote) with the debug picture selector.
ChannelRun RunChannel(const WalkingPeopleScene &scene, int from, int to,
                      int debugPicture = 0) {
  ChannelRun run;
  // Colour indices are handed out from one counter: every run starts it afresh.
  CVAObject::ResetColourCounter();
  CVAEngine engine(kChannel);
  VADisplayFlags flags;
  flags.debugPicture = debugPicture;
  engine.SetDisplayFlags(flags);
  for (int frame = from; frame <= to; ++frame) {
    SharedPicture picture(reelo::test::MakeSharedYV12(
        scene.FrameAt(frame), scene.width, scene.height));
    if (!engine.ProcessFrame(picture.image, At((frame - from) * 100))) {
      ADD_FAILURE() << "frame " << frame << " not analysed";
      return run;
    }
    SharedPicture block(engine.GetMetadataBlock(0));
    run.documents.push_back(reelo::test::BlockAnalyticsText(block.image));
    std::vector<RECT> boxes;
    std::vector<int> confirmed;
    const CVAObjectSet &set = *engine.GetContext()->GetCurrentObjects();
    for (int i = 0; i < set.GetCount(); ++i) {
      boxes.push_back(set.GetAt(i).GetBox());
      confirmed.push_back(
          set.GetAt(i).GetClassification() == CVAObject::Confirmed ? 1 : 0);
    }
    run.tracked.push_back(std::move(boxes));
    run.confirmed.push_back(std::move(confirmed));
  }
  if (CVARuleSet *rules = engine.GetRuleSet()) {
    for (int i = 0; i < rules->GetCount(); ++i) {
      if (const auto *tripwire =
              dynamic_cast<const CVATripwireRule *>(rules->GetAt(i))) {
        run.inTotal += tripwire->GetInTotal();
        run.outTotal += tripwire->GetOutTotal();
      }
    }
  }
  return run;
}

// Two people crossing the view on separate rows, one each way, over camera
// noise; the first 20 frames show the empty view, so that the background is
// learned first.
WalkingPeopleScene TwoWalkersScene() {
  WalkingPeopleScene scene;
  scene.noise = 16;
  WalkingPerson right;
  right.path = {{20, -22, 40}, {120, 378, 40}};
  WalkingPerson left;
  left.path = {{30, 352, 150}, {130, -48, 150}};
  scene.people = {right, left};
  return scene;
}

// Per person, the frames in which the person lies wholly inside the picture,
// and of those the ones in which a confirmed tracked object's box meets the
// person's box.
struct Sightings {
  std::vector<int> inView;
  std::vector<int> found;
};

Sightings CountSightings(const WalkingPeopleScene &scene,
                         const ChannelRun &run) {
  Sightings sightings;
  for (const WalkingPerson &person : scene.people) {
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
        if (run.confirmed[frame][k] != 0 &&
            IntersectRect(&meet, &box, &run.tracked[frame][k])) {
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

// The block methods (7, and 8, a channel's default without "Predefine" or
// "SegmentationMethod") on a channel with a person calibration whose two boxes
// make a perspective model (which takes the channel out of block mode, so that
// blobs of the foreground are tracked by overlap): the walkers are found as on
// the channel without calibration, and under every debug picture the channel
// writes exactly the documents it writes without one.
TEST_F(VAEngineWalkersTest,
       BlockMethodsFindTheWalkersWithACalibrationUnderEveryDebugPicture) {
  struct Case {
    const char *name;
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, DWORD>> values = {{"OverrideFPS", 10},
                                                         {"SaveMeta", 1},
                                                         {"MetaInterval", 0},
                                                         {"DetectionType", 1}};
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
      // A person is confirmed after half a second in view (5 frames); from then
      // on found in every frame, by the blocks as by the blobs.
      EXPECT_GE(uncalibrated.found[person], uncalibrated.inView[person] - 6)
          << "person " << person;
      EXPECT_GE(calibrated.found[person], uncalibrated.found[person] - 2)
          << "person " << person;
      EXPECT_GE(calibrated.found[person], calibrated.inView[person] - 6)
          << "person " << person;
    }
    size_t most = 0;
    for (const std::vector<RECT> &boxes : plain.tracked) {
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

} // namespace va_engine_walkers_test
