// The recorder's engine counts on the clock of the frames it analyses: a tripwire's count runs
// "since" the time of the first frame analysed, and after a counter record since that record's
// end, whatever day the frames are analysed on (footage analysed after it was recorded says when
// its counts were counted).
#include "analytics/engine/va_engine.h"
#include "analytics/rules/va_rule.h"
#include "analytics/rules/va_rule_set.h"
#include "core/date_time_ms.h"
#include "core/shared_image.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace va_engine_clock_test {

constexpr int kClockChannel = -1; // the test channel

class VAEngineClockTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::ClearTestChannelRules(); }
    void TearDown() override { reelo::test::ClearTestChannelRules(); }
};

TEST_F(VAEngineClockTest, ATripwireCountsSinceTimesOfTheFramesAnalysed)
{
    reelo::test::RuleKeySpec tripwire;
    tripwire.type = 1;
    // A counter record every 5 seconds of frame time (no database takes it: the totals start anew).
    tripwire.numbers = {{"Enabled", 1}, {"ID", 0}, {"DBCounterUpdate", 1}, {"DBUpdateInterval", 5}};
    tripwire.texts = {{"Name", "Door"}};
    tripwire.regions = {"352,0;352,480"};
    reelo::test::WriteTestRule(0, tripwire);
    reelo::test::ScopedTestChannelSettings settings({{"Predefine", 0},
                                                     {"KernelResolution", 1},
                                                     {"SegmentationMethod", 1},
                                                     {"Threshold", 15},
                                                     {"LightChangeThreshold", 0},
                                                     {"OverrideFPS", 10},
                                                     {"MaxAnalyzeFPS", 10},
                                                     {"SaveMeta", 0}});
    // Recorded long before this test runs.
    const CDateTimeMs recorded(2019, 11, 4, 17, 59, 58, 0);
    CVAEngine engine(kClockChannel);
    reelo::test::MovingBoxScene scene;
    const auto description = [&] {
        CVARuleSet* rules = engine.GetRuleSet();
        CVARule* rule = rules != nullptr ? rules->GetAt(0) : nullptr;
        return rule != nullptr ? std::string(rule->GetDescription().GetString()) : std::string();
    };
    // A frame every 100 ms for 6 seconds: the counter record falls at 18:00:00.
    for (int frame = 0; frame < 60; ++frame) {
        reelo::test::SharedPicture picture(
            reelo::test::MakeSharedYV12(scene.FrameAt(frame % 40), scene.width, scene.height));
        ASSERT_TRUE(engine.ProcessFrame(picture.image, recorded.AddMs(frame * 100)));
        if (frame == 0) {
            EXPECT_NE(description().find("since 2019-11-04 17:59:58"), std::string::npos) << description();
        }
    }
    EXPECT_NE(description().find("since 2019-11-04 18:00:00"), std::string::npos) << description();
}

} // namespace va_engine_clock_test
