// The detector rules where the analytics are computed: synthetic YV12 frames go through a recorder
// channel's frame pair at 100 ms steps with "OverrideFPS" 10, rules are loaded from the registry
// into a rule set that processes every frame and evaluates once a second, and counter and alarm
// records reach a recording database.
#include "analytics/detect/va_change_detectors.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "analytics/model/xml_element.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_detector_rules.h"
#include "analytics/rules/va_rule_background.h"
#include "analytics/rules/va_rule_set.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_object_boxes.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace va_detector_rules_eval_test {

using reelo::test::AlarmRecorder;
using reelo::test::ClearTestChannelRules;
using reelo::test::LocalClockScope;
using reelo::test::RecordingDatabase;
using reelo::test::RuleKeySpec;
using reelo::test::RuleTime;
using reelo::test::WriteTestRule;

constexpr int kWidth = 352;
constexpr int kHeight = 240;
constexpr LONGLONG kFrameStep = 1000000; // 100 ms
constexpr BYTE kFloor = 64;

// The region, drawn on the 704 x 480 plane, covers the frame pixels (32, 32)-(320, 208):
// 288 x 176 = 50688 pixels.
constexpr char kRegion[] = "64,64;640,64;640,416;64,416";
constexpr int kRegionArea = 288 * 176;
// A quarter of the region.
constexpr RECT kQuarterBox{96, 64, 240, 152};

// A recorder channel: its analytics key (no predefined landscape, frames analysed at their size,
// 10 frames a second), a frame pair, the context over it, and a rule set holding the test
// channel's rule keys. Every frame is pushed, begun 100 ms after the previous one, then processed
// by the rule set, which evaluates each rule once a second of frame time.
class DetectorChannel {
public:
    DetectorChannel(int channel, CDBConnection* database, LONGLONG start, DWORD fps = 10)
        : m_channel(channel), m_time(start)
    {
        {
            CRegistryKey key(GetChannelAnalyticsKeyPath(channel).GetString());
            key.DeleteAllValues();
            key.WriteDWord("Predefine", 0);
            key.WriteDWord("KernelResolution", 1);
            key.WriteDWord("LightChangeThreshold", 0);
            key.WriteDWord("OverrideFPS", fps);
        }
        Push(reelo::test::MakeFlatYV12(kWidth, kHeight, kFloor));
        m_context = std::make_unique<CVAContext>(channel, &m_pair, database);
        m_context->SetAlarmCallback(&AlarmRecorder::Callback);
        CXmlElement empty("RuleSet");
        m_rules = std::make_unique<CVARuleSet>(m_context.get(), &empty);
        m_rules->LoadRegistry(GetChannelAnalyticsKeyPath(-1));
    }

    ~DetectorChannel()
    {
        // The rules go before the context they report to.
        m_rules.reset();
        CRegistryKey key(GetChannelAnalyticsKeyPath(-1).GetString());
        key.DeleteValue("OverrideFPS");
    }

    // One frame; returns whether the rule at index 0 was evaluated with it.
    bool Next(const std::vector<BYTE>& picture)
    {
        Push(picture);
        m_context->BeginFrame(m_time);
        m_time += kFrameStep;
        // The set evaluates a rule when a second has passed since its last evaluation.
        const LONGLONG last = m_lastEvaluation;
        m_rules->ProcessFrame();
        const bool evaluated = m_evaluations == 0 || m_context->GetFrameTime() - last >= 10000000;
        if (evaluated) {
            m_lastEvaluation = m_context->GetFrameTime();
            ++m_evaluations;
        }
        return evaluated;
    }

    CVAContext* Context() const { return m_context.get(); }
    CVARuleSet& Rules() const { return *m_rules; }
    template <typename Rule> Rule* RuleAt(int index) const
    {
        return dynamic_cast<Rule*>(m_rules->GetAt(index));
    }
    void DropRules() { m_rules.reset(); }
    LONGLONG Time() const { return m_time; }

private:
    void Push(const std::vector<BYTE>& picture)
    {
        CSharedImage* shared = reelo::test::MakeSharedYV12(picture, kWidth, kHeight);
        if (shared != nullptr) {
            m_pair.SetFrame(m_channel, shared);
        }
    }

    int m_channel;
    LONGLONG m_time;
    CVAFramePair m_pair;
    std::unique_ptr<CVAContext> m_context;
    std::unique_ptr<CVARuleSet> m_rules;
    LONGLONG m_lastEvaluation = 0;
    int m_evaluations = 0;
};

std::vector<BYTE> Flat()
{
    return reelo::test::MakeFlatYV12(kWidth, kHeight, kFloor);
}

// The flat picture with the box painted; a flickering box alternates between two bright levels
// frame by frame, so that the block detector never takes it into its background.
std::vector<BYTE> WithBox(const RECT& box, BYTE luma)
{
    auto picture = Flat();
    reelo::test::PaintLumaBox(picture, kWidth, kHeight, box, luma);
    return picture;
}
std::vector<BYTE> Flicker(const RECT& box, int frame)
{
    return WithBox(box, frame % 2 == 0 ? 200 : 220);
}

RuleKeySpec Spec(int type, std::vector<std::pair<std::string, DWORD>> numbers = {},
                 std::vector<std::string> regions = {kRegion})
{
    RuleKeySpec spec;
    spec.type = type;
    spec.numbers = std::move(numbers);
    spec.texts = {{"Name", "Hall"}};
    spec.regions = std::move(regions);
    return spec;
}

void ExpectCounterRecord(const RecordingDatabase::Call& call, const std::vector<std::string>& expected)
{
    EXPECT_EQ(call.sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?");
    ASSERT_EQ(call.parameters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reelo::test::ParameterText(call.parameters[i]), expected[i]) << i;
    }
}

// The tests live in the namespace too: their helpers' short names never meet another file's.

TEST(VARuleBackground, BlendsHalfWayOnlyUnderTheThreshold)
{
    CVARuleBackground background(nullptr);
    CVAImage first(CVAImage::FormatGrey, 8, 1, BYTE(100));
    background.Update(&first, 16, FALSE);
    ASSERT_NE(background.GetPicture(), nullptr);
    EXPECT_EQ(background.GetPicture()->GetFormat(), CVAImage::FormatGrey);

    struct Case {
        BYTE picture;
        BYTE expected; // the background of 100 after one blend with threshold 16
    };
    const Case cases[] = {{110, 105}, {90, 95},  {115, 107}, {85, 93}, // half way, toward zero
                          {101, 100}, {99, 100},                       // half of 1 is nothing
                          {116, 100}, {84, 100}};                      // not under the threshold
    CVAImage picture(CVAImage::FormatGrey, 8, 1);
    for (int i = 0; i < 8; ++i) {
        *picture.GetAt(i, 0) = cases[i].picture;
    }
    background.Update(&picture, 16, FALSE);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(*background.GetPicture()->GetAt(i, 0), cases[i].expected) << int(cases[i].picture);
    }

    // Repeated updates keep moving half the remaining way: 105, 107, 108, 109, then it stays.
    const BYTE steps[] = {107, 108, 109, 109};
    for (BYTE expected : steps) {
        background.Update(&picture, 16, FALSE);
        EXPECT_EQ(*background.GetPicture()->GetAt(0, 0), expected);
    }
    // A picture of another size, or none, changes nothing; a reset copies the picture.
    CVAImage other(CVAImage::FormatGrey, 4, 2, BYTE(0));
    background.Update(&other, 255, FALSE);
    background.Update(nullptr, 16, TRUE);
    EXPECT_EQ(background.GetPicture()->GetWidth(), 8);
    EXPECT_EQ(*background.GetPicture()->GetAt(6, 0), 100);
    background.Update(&picture, 16, TRUE);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(*background.GetPicture()->GetAt(i, 0), cases[i].picture);
    }
    // A YV12 picture leaves its luma.
    CVAImage colour(CVAImage::FormatYV12, 4, 2, BYTE(77));
    background.Update(&colour, 16, TRUE);
    EXPECT_EQ(background.GetPicture()->GetFormat(), CVAImage::FormatGrey);
    EXPECT_EQ(background.GetPicture()->GetSize(), 8);
    EXPECT_EQ(*background.GetPicture()->GetAt(3, 1), 77);
}

TEST(VADetectorRules, RegistryValuesMaskAndDetector)
{
    ClearTestChannelRules();
    WriteTestRule(0, Spec(5));
    WriteTestRule(
        1,
        Spec(8,
             {{"ObjectDwell", 4}, {"ObjectThreshold", 12}, {"ObjectSensitivity", 40}, {"ObjectMethod", 1}}));
    DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
    ASSERT_EQ(channel.Rules().GetCount(), 2);
    auto* density = channel.RuleAt<CVADensityRule>(0);
    auto* scene = channel.RuleAt<CVASceneChangeRule>(1);
    ASSERT_NE(density, nullptr);
    ASSERT_NE(scene, nullptr);

    EXPECT_EQ(density->GetObjectDwell(), 10);
    EXPECT_EQ(density->GetObjectThreshold(), 30);
    EXPECT_EQ(density->GetObjectSensitivity(), 16);
    EXPECT_EQ(density->GetObjectMethod(), 0);
    auto* sad = dynamic_cast<CVABlockSadDetector*>(density->GetDetector());
    ASSERT_NE(sad, nullptr);
    EXPECT_EQ(sad->GetGrid().GetBlockSize(), 8);
    EXPECT_EQ(sad->GetDwell(), 10);
    EXPECT_EQ(sad->GetSensitivity(), 16);

    EXPECT_EQ(scene->GetObjectDwell(), 4);
    EXPECT_EQ(scene->GetObjectThreshold(), 12);
    EXPECT_EQ(scene->GetObjectSensitivity(), 40);
    auto* gaussian = dynamic_cast<CVAGaussianForegroundDetector*>(scene->GetDetector());
    ASSERT_NE(gaussian, nullptr);
    EXPECT_EQ(gaussian->GetDwell(), 4);
    EXPECT_EQ(gaussian->GetSensitivity(), 40);

    // The mask is 255 on the region's pixels; its area counts them.
    EXPECT_EQ(density->GetMaskArea(), kRegionArea);
    const CVAImage* mask = density->GetRegionMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(*mask->GetAt(32, 32), 255);
    EXPECT_EQ(*mask->GetAt(319, 207), 255);
    EXPECT_EQ(*mask->GetAt(320, 100), 0);
    EXPECT_EQ(*mask->GetAt(100, 31), 0);
    ASSERT_NE(density->GetWorkPicture(), nullptr);
    EXPECT_EQ(density->GetWorkPicture()->GetWidth(), kWidth);
    EXPECT_EQ(density->GetWorkPicture()->GetFormat(), CVAImage::FormatGrey);

    // Each frame runs the detectors: the block detector's background is the first frame's, the
    // Gaussian model's background estimate that frame's grey.
    channel.Next(Flat());
    ASSERT_NE(sad->GetWorkPicture(), nullptr);
    EXPECT_EQ(*sad->GetWorkPicture()->GetAt(10, 10), kFloor);
    ASSERT_NE(gaussian->GetWorkPicture(), nullptr);
    EXPECT_EQ(*gaussian->GetWorkPicture()->GetAt(10, 10), kFloor);
}

// Five seconds of frames at the channel's rate are not examined: the rules keep the value they
// had, whatever the picture shows.
TEST(VADetectorRules, WarmingUpKeepsTheLastValue)
{
    for (DWORD fps : {10u, 4u}) {
        SCOPED_TRACE(fps);
        ClearTestChannelRules();
        WriteTestRule(0, Spec(5, {{"ObjectThreshold", 0}}));
        WriteTestRule(1, Spec(7, {{"ObjectThreshold", 101}}));
        DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0), fps);
        auto* density = channel.RuleAt<CVADensityRule>(0);
        auto* scene = channel.RuleAt<CVASceneChangeRule>(1);
        ASSERT_NE(density, nullptr);
        ASSERT_NE(scene, nullptr);
        density->SetDensity(42);
        scene->SetChanged(17);
        const int warmFrames = 5 * static_cast<int>(fps);
        for (int frame = 1; frame <= warmFrames; ++frame) {
            channel.Next(frame < 3 ? Flat() : Flicker(kQuarterBox, frame));
            EXPECT_TRUE(density->IsWarmingUp()) << frame;
        }
        EXPECT_EQ(density->GetDensity(), 42);
        EXPECT_STREQ(density->GetDescription().GetString(), "Density :42");
        EXPECT_EQ(scene->GetChanged(), 17);
        EXPECT_STREQ(scene->GetDescription().GetString(), "Changed 17%");
        channel.Next(Flicker(kQuarterBox, 0));
        EXPECT_FALSE(density->IsWarmingUp());
    }
}

// The changed area against the current picture, opened and limited to the regions: k = s / area x
// 0.5 (s the byte sum), density = (density + k) / 2, at most 100.
TEST(VADetectorRules, DensityOfAKnownChangedArea)
{
    struct Case {
        const char* name;
        RECT box;
        std::vector<int> densities; // at the first evaluations after the warm-up
        bool alarm;                 // raised at 95
    };
    const Case cases[] = {
        // k = 50688 / 4 x 255 / 50688 x 0.5 = 31.875 -> 31.
        {"a quarter of the region", kQuarterBox, {15, 23, 27, 29, 30, 30}, false},
        // k = 127: capped at 100.
        {"the whole picture", {0, 0, kWidth, kHeight}, {63, 95, 100, 100, 100, 100}, true},
        // A line one pixel wide does not survive the opening.
        {"a thin line", {100, 40, 300, 41}, {0, 0, 0, 0, 0, 0}, false},
        {"outside the region", {0, 0, 30, 30}, {0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTestChannelRules();
        WriteTestRule(0, Spec(5, {{"ObjectThreshold", 95}, {"AlarmDwell", 0}}));
        AlarmRecorder alarms;
        DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
        auto* density = channel.RuleAt<CVADensityRule>(0);
        ASSERT_NE(density, nullptr);
        std::vector<int> seen;
        for (int frame = 1; seen.size() < c.densities.size(); ++frame) {
            const bool evaluated = channel.Next(frame < 3 ? Flat() : Flicker(c.box, frame));
            if (evaluated && !density->IsWarmingUp()) {
                seen.push_back(density->GetDensity());
                EXPECT_EQ(density->IsAlarmed() != FALSE, density->GetDensity() >= 95);
                EXPECT_EQ(std::string(density->GetDescription().GetString()),
                          "Density :" + std::to_string(density->GetDensity()));
            }
        }
        EXPECT_EQ(seen, c.densities);
        // One raise, whose alarm value follows the density.
        ASSERT_EQ(alarms.calls.size(), c.alarm ? 1u : 0u);
        if (c.alarm) {
            EXPECT_TRUE(alarms.calls[0].raised);
            EXPECT_EQ(density->GetAlarmValue(), 100);
        }
    }
}

// Regions that cover no pixel give a mask area of 0: the rules see no change instead of dividing
// by it.
TEST(VADetectorRules, RegionsCoveringNoPixelSeeNoChange)
{
    ClearTestChannelRules();
    const std::vector<std::string> outside = {"720,500;800,500;800,560;720,560"};
    WriteTestRule(0, Spec(5, {{"ObjectThreshold", 0}}, outside));
    WriteTestRule(1, Spec(8, {{"ObjectThreshold", 1}}, outside));
    WriteTestRule(2, Spec(6, {}, outside));
    DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
    ASSERT_EQ(channel.Rules().GetCount(), 3);
    auto* density = channel.RuleAt<CVADensityRule>(0);
    auto* scene = channel.RuleAt<CVASceneChangeRule>(1);
    auto* appearing = channel.RuleAt<CVAAppearingObjectRule>(2);
    ASSERT_NE(density, nullptr);
    EXPECT_EQ(density->GetMaskArea(), 0);
    EXPECT_EQ(scene->GetMaskArea(), 0);
    for (int frame = 1; frame <= 120; ++frame) {
        channel.Next(frame < 3 ? Flat()
                               : (frame < 60 ? Flicker({0, 0, kWidth, kHeight}, frame)
                                             : WithBox({0, 0, kWidth, kHeight}, 200)));
    }
    EXPECT_EQ(density->GetDensity(), 0);
    EXPECT_STREQ(density->GetDescription().GetString(), "Density :0");
    EXPECT_EQ(scene->GetChanged(), 0);
    EXPECT_FALSE(scene->IsAlarmed());
    EXPECT_EQ(appearing->GetCount(), 0);
}

// A lasting change enters the detector's picture, shows against the rule's background and raises
// the alarm; once alarmed for more than half the object dwell (in evaluations) it is learned and
// the percentage falls back.
TEST(VADetectorRules, SceneChangeIsLearnedAfterHalfTheDwell)
{
    for (int type : {7, 8}) {
        SCOPED_TRACE(type);
        ClearTestChannelRules();
        WriteTestRule(0, Spec(type, {{"ObjectDwell", 4}, {"ObjectThreshold", 20}, {"AlarmDwell", 0}}));
        AlarmRecorder alarms;
        DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
        auto* scene = channel.RuleAt<CVASceneChangeRule>(0);
        ASSERT_NE(scene, nullptr);
        std::vector<int> changed;
        std::vector<int> alarmed;
        for (int frame = 1; frame <= 200; ++frame) {
            // The box comes at frame 60 and stays.
            const bool evaluated = channel.Next(frame < 60 ? Flat() : WithBox(kQuarterBox, 200));
            if (evaluated && !scene->IsWarmingUp()) {
                changed.push_back(scene->GetChanged());
                alarmed.push_back(scene->IsAlarmed() ? 1 : 0);
                EXPECT_EQ(std::string(scene->GetDescription().GetString()),
                          "Changed " + std::to_string(scene->GetChanged()) + "%");
            }
        }
        // The block detector takes the box in when it has been still for half the frames analysed
        // at its coming (30 frames): from then on it is a quarter of the region. Alarmed runs 0, 1
        // and 2 keep the background; at run 3 (more than 4 / 2) it becomes the picture.
        size_t first = 0;
        while (first < changed.size() && changed[first] == 0) {
            ++first;
        }
        ASSERT_LT(first + 5, changed.size());
        EXPECT_GE(first, 1u);
        const std::vector<int> expectChanged = {25, 25, 25, 25, 0, 0};
        const std::vector<int> expectAlarmed = {1, 1, 1, 1, 0, 0};
        EXPECT_EQ(std::vector<int>(changed.begin() + first, changed.begin() + first + 6), expectChanged);
        EXPECT_EQ(std::vector<int>(alarmed.begin() + first, alarmed.begin() + first + 6), expectAlarmed);
        for (size_t i = first + 6; i < changed.size(); ++i) {
            EXPECT_EQ(changed[i], 0) << i;
        }
        EXPECT_EQ(scene->GetAlarmRun(), 0);
        ASSERT_EQ(alarms.calls.size(), 2u);
        EXPECT_TRUE(alarms.calls[0].raised);
        EXPECT_FALSE(alarms.calls[1].raised);
        // The learned background holds the box.
        ASSERT_NE(scene->GetBackground().GetPicture(), nullptr);
        EXPECT_EQ(*scene->GetBackground().GetPicture()->GetAt(100, 100), 200);
    }
}

// A box that appears and stays becomes one object of the rule (its blob eroded by a pixel) and
// raises the alarm; learned after half the dwell, it is gone again.
TEST(VADetectorRules, AnAppearingBlobBecomesOneObjectAndTheAlarm)
{
    ClearTestChannelRules();
    WriteTestRule(0, Spec(6, {{"ObjectDwell", 4}, {"AlarmDwell", 0}, {"ID", 3}}));
    AlarmRecorder alarms;
    DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
    auto* appearing = channel.RuleAt<CVAAppearingObjectRule>(0);
    ASSERT_NE(appearing, nullptr);
    std::vector<int> counts;
    bool boxChecked = false;
    for (int frame = 1; frame <= 200; ++frame) {
        const bool evaluated = channel.Next(frame < 60 ? Flat() : WithBox(kQuarterBox, 200));
        if (evaluated && !appearing->IsWarmingUp()) {
            counts.push_back(appearing->GetCount());
            EXPECT_EQ(appearing->IsAlarmed() != FALSE, appearing->GetCount() > 0);
            if (appearing->GetCount() == 1 && !boxChecked) {
                boxChecked = true;
                reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(appearing->GetObjects()),
                                         {{97, 65, 239, 151}});
                EXPECT_EQ(appearing->GetAlarmValue(), 1);
            }
        }
    }
    EXPECT_TRUE(boxChecked);
    size_t first = 0;
    while (first < counts.size() && counts[first] == 0) {
        ++first;
    }
    ASSERT_LT(first + 5, counts.size());
    EXPECT_EQ(std::vector<int>(counts.begin() + first, counts.begin() + first + 6),
              (std::vector<int>{1, 1, 1, 1, 0, 0}));
    ASSERT_EQ(alarms.calls.size(), 2u);
    EXPECT_TRUE(alarms.calls[0].raised);
    EXPECT_EQ(alarms.calls[0].ruleId, 3);
    EXPECT_EQ(alarms.calls[0].eventType, 106);
    EXPECT_FALSE(alarms.calls[1].raised);
}

// "ObjectThreshold" 0: no alarm whatever the density, but the mean density is written on every
// whole counter interval, and a last forced record when the rule goes.
TEST(VADetectorRules, DensityWithoutThresholdNeverAlarmsButWritesRecords)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    LocalClockScope clock(start);
    RecordingDatabase database;
    AlarmRecorder alarms;
    ClearTestChannelRules();
    WriteTestRule(0, Spec(5, {{"ObjectThreshold", 0}, {"DBCounterUpdate", 1}, {"ID", 4}, {"IsPrivate", 1}}));
    DetectorChannel channel(2, database.Get(), start);
    auto* density = channel.RuleAt<CVADensityRule>(0);
    ASSERT_NE(density, nullptr);
    // Frames of 9:00:00.0 to 9:00:12.0; evaluations at whole seconds.
    for (int frame = 1; frame <= 121; ++frame) {
        clock.Set(channel.Time());
        channel.Next(frame < 3 ? Flat() : Flicker({0, 0, kWidth, kHeight}, frame));
    }
    EXPECT_EQ(density->GetDensity(), 100);
    EXPECT_FALSE(density->IsAlarmed());
    EXPECT_TRUE(alarms.calls.empty());
    channel.DropRules();
    const auto calls = database.Drain();
    ASSERT_EQ(calls.size(), 3u);
    // 0 s to 4 s warming up, then 63: the mean of six evaluations is 10. Then 95 and four of 100:
    // 99. The final record: 100 and 100.
    ExpectCounterRecord(calls[0],
                        {"2", "4", "5", "2026-12-15 09:00:00", "2026-12-15 09:00:05", "10", "Hall", "1"});
    ExpectCounterRecord(calls[1],
                        {"2", "4", "5", "2026-12-15 09:00:05", "2026-12-15 09:00:10", "99", "Hall", "1"});
    ExpectCounterRecord(calls[2],
                        {"2", "4", "5", "2026-12-15 09:00:10", "2026-12-15 09:00:12", "100", "Hall", "1"});
}

// What the operator sees: the evaluated rules written into a frame's document, read back by the
// player's overlay and drawn with their values.
TEST(VADetectorRules, TheOverlayShowsTheEvaluatedValues)
{
    ClearTestChannelRules();
    WriteTestRule(0, Spec(5, {{"ObjectThreshold", 50}}));
    WriteTestRule(1, Spec(6, {{"ObjectDwell", 20}}));
    DetectorChannel channel(-1, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
    auto* density = channel.RuleAt<CVADensityRule>(0);
    auto* appearing = channel.RuleAt<CVAAppearingObjectRule>(1);
    ASSERT_NE(density, nullptr);
    ASSERT_NE(appearing, nullptr);
    // The whole picture flickers from frame 3 to 70 (density 63 at 5 s, 95 at 6 s), then a box
    // stays and is found by the appearing-object rule.
    for (int frame = 1; frame <= 131; ++frame) {
        channel.Next(
            frame < 3 ? Flat()
                      : (frame <= 70 ? Flicker({0, 0, kWidth, kHeight}, frame) : WithBox(kQuarterBox, 200)));
    }
    ASSERT_EQ(appearing->GetCount(), 1);
    const int shown = density->GetDensity();
    ASSERT_GT(shown, 0);

    const std::string document = "<VA v=\"0\"><State w=\"352\" h=\"240\" FPS=\"10\" ts=\"13000\"/>"
                                 "<Config Seg=\"0\" DetectTy=\"1\"/><Landscape/>" +
                                 va_fixtures::ToText(channel.Rules().XmlExchange(TRUE, nullptr)) +
                                 "<RegionSet/></VA>";
    reelo::test::EnsureQtApp();
    CVAOverlay overlay;
    std::vector<BYTE> data = {0xFF, 0xFF, 0xFF, 0xFF};
    data.insert(data.end(), document.begin(), document.end());
    ASSERT_TRUE(overlay.SetFrameData(data.data(), static_cast<DWORD>(data.size()), kWidth, kHeight, TRUE))
        << document;
    HDC dc = CreateRecordingDC();
    HBITMAP bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT window{0, 0, kWidth, kHeight};
    overlay.Draw(dc, &window);
    const std::vector<GdiRecord> records = TakeGdiRecords(dc);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);

    ASSERT_NE(overlay.GetRuleSet(), nullptr);
    ASSERT_EQ(overlay.GetRuleSet()->GetCount(), 2);
    auto* read = dynamic_cast<CVADensityRule*>(overlay.GetRuleSet()->GetAt(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetDensity(), shown);
    const std::string densityText = "[Hall - " + std::string(density->IsAlarmed() ? "Alarmed" : "Active") +
                                    "] Density :" + std::to_string(shown);
    bool textShown = false;
    bool boxShown = false;
    for (const GdiRecord& record : records) {
        textShown = textShown || (record.call == "TextOutA" && record.text == densityText);
        // The found object's box, in the alarm colour of the alarmed appearing-object rule.
        boxShown = boxShown || (record.call == "Rectangle" && record.colour == CVARule::kAlarmColour &&
                                record.rect.left == 97 && record.rect.top == 65);
    }
    EXPECT_TRUE(textShown) << densityText;
    EXPECT_TRUE(boxShown);
}

} // namespace va_detector_rules_eval_test
