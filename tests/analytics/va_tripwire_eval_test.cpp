// The recorder's road of the tripwire: rules loaded from the registry, zones, crossings of scripted
// traces and skeletons, the thresholds and their alarm, counter records, and a scene of people
// crossing a line frame by frame whose written rules the player reads back and draws.
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "core/date_time_ms.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_crossing_rig.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_rule_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_tripwire_eval_test {

using reelo::test::AddWalker;
using reelo::test::AlarmRecorder;
using reelo::test::ClearTestChannelRules;
using reelo::test::CrossingContext;
using reelo::test::LocalClockScope;
using reelo::test::ParameterTexts;
using reelo::test::PlayerDrawing;
using reelo::test::RecordingDatabase;
using reelo::test::RuleKeySpec;
using reelo::test::RuleTime;
using reelo::test::StepWalker;
using reelo::test::WalkerBox;
using reelo::test::WritePosRegions;
using reelo::test::WriteTestRule;

constexpr LONGLONG kSecondTicks = 10000000;
constexpr LONGLONG kFrameTicks = kSecondTicks / 10;
// The line across the middle of the 352 x 240 analysis frame (y = 120), drawn left to right.
constexpr char kMiddleLine[] = "0,240;704,240";
constexpr int kLineY = 120;
constexpr int kColumn = 176;

std::unique_ptr<CVATripwireRule> LoadTripwire(CVAContext* context, const RuleKeySpec& spec,
                                              CString* keyPath = nullptr)
{
    ClearTestChannelRules();
    const CString path = WriteTestRule(0, spec);
    if (keyPath != nullptr) {
        *keyPath = path;
    }
    auto rule = std::make_unique<CVATripwireRule>(context, spec.type);
    return rule->LoadRegistry(path) ? std::move(rule) : nullptr;
}

// Which zones hold the point: bit k for zone k.
int ZoneBits(const CVATripwireRule& rule, int x, int y)
{
    int bits = 0;
    for (int k = 0; k < CVATripwireRule::kZoneCount; ++k) {
        if (PtInRegion(rule.GetZone(k), x, y)) {
            bits |= 1 << k;
        }
    }
    return bits;
}

} // namespace va_tripwire_eval_test

using namespace va_tripwire_eval_test;

// Zone 0 lies left of the line as drawn on the screen, zone 1 right of it, zone 2 along it; a
// diagonal line makes its bands across its own direction.
TEST(VATripwireEval, ZonesOfAHorizontalAndADiagonalLine)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, nullptr, start);
    struct Case {
        const char* points;
        double px, py, qx, qy; // the line in the analysis frame
    };
    const Case cases[] = {
        {"0,240;704,240", 0, 120, 352, 120},
        {"100,400;600,80", 50, 200, 300, 40},
        {"600,80;100,400", 300, 40, 50, 200},
    };
    for (const Case& c : cases) {
        auto rule = LoadTripwire(context.get(), {1, {}, {}, {c.points}});
        ASSERT_NE(rule, nullptr) << c.points;
        const int w = rule->GetZoneWidth();
        ASSERT_GE(w, 5);
        const double dx = c.qx - c.px;
        const double dy = c.qy - c.py;
        const double length = std::sqrt(dx * dx + dy * dy);
        // Left of the direction on the screen (y grows downwards).
        const double lx = dy / length;
        const double ly = -dx / length;
        const double mx = (c.px + c.qx) / 2;
        const double my = (c.py + c.qy) / 2;
        const auto at = [&](double distance) {
            return ZoneBits(*rule, static_cast<int>(std::lround(mx + lx * distance)),
                            static_cast<int>(std::lround(my + ly * distance)));
        };
        EXPECT_EQ(at(0), 1 << 2) << c.points;
        EXPECT_EQ(at(3 * w), 1 << 0) << c.points;
        EXPECT_EQ(at(-3 * w), 1 << 1) << c.points;
        EXPECT_EQ(at(6 * w), 1 << 0) << c.points;
        EXPECT_EQ(at(-6 * w), 1 << 1) << c.points;
        EXPECT_EQ(at(9 * w), 0) << c.points;
        EXPECT_EQ(at(-9 * w), 0) << c.points;
    }
}

// One walk over a scripted trace: A above the line (zone 0), L on it, B below (zone 1), X outside
// every zone; lower-case letters are merged points.
TEST(VATripwireEval, CrossingsOfAWalk)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, nullptr, start);
    auto rule = LoadTripwire(context.get(), {1, {}, {}, {kMiddleLine}});
    ASSERT_NE(rule, nullptr);
    const int w = rule->GetZoneWidth();
    struct Case {
        const char* name;
        const char* walk;
        int startState;
        int lastSeenIndex; // points up to this one count as seen (-1: never seen)
        int count;
        int in, out, endState;
    };
    const Case cases[] = {
        {"down across", "ALB", -1, -1, 1, 1, 0, 1},
        {"up across", "BLA", -1, -1, 1, 0, 1, 0},
        {"first seen on the line", "LB", -1, -1, 1, 0, 0, 1},
        {"merged points are skipped", "AlbB", -1, -1, 1, 1, 0, 1},
        {"a merged side is skipped", "AbL", -1, -1, 1, 0, 0, 0},
        {"seen points are skipped", "BAB", 1, 1, 1, 0, 0, 1},
        {"a side kept from the last walk", "LB", 0, -1, 1, 1, 0, 1},
        {"a group counts as its persons", "ALB", -1, -1, 3, 3, 0, 1},
        {"one crossing a walk", "ALBLA", -1, -1, 1, 1, 0, 1},
        {"outside keeps the walk's side", "AXB", -1, -1, 1, 1, 0, 1},
        {"outside first clears the side", "XB", 0, -1, 1, 0, 0, 1},
        {"outside throughout clears the side", "XX", 1, -1, 1, 0, 0, -1},
    };
    for (const Case& c : cases) {
        CVATrace trace(context.get());
        const std::string walk = c.walk;
        for (size_t i = 0; i < walk.size(); ++i) {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(walk[i])));
            const int y = letter == 'A'   ? kLineY - 3 * w
                          : letter == 'L' ? kLineY
                          : letter == 'B' ? kLineY + 3 * w
                                          : kLineY - 20 * w;
            const RECT box = WalkerBox(kColumn, y);
            trace.AddPoint(CVATracePoint(context.get(), start + static_cast<LONGLONG>(i + 1) * kFrameTicks,
                                         static_cast<int>(i), &box, walk[i] != letter ? TRUE : FALSE));
        }
        CVAObjectRuleState state;
        state.m_state = c.startState;
        state.m_lastSeenTime = c.lastSeenIndex < 0 ? 0 : start + (c.lastSeenIndex + 1) * kFrameTicks;
        const int inBefore = rule->GetEntryCount();
        const int outBefore = rule->GetExitCount();
        rule->CheckCrossing(&state, trace, c.count);
        EXPECT_EQ(rule->GetEntryCount() - inBefore, c.in) << c.name;
        EXPECT_EQ(rule->GetExitCount() - outBefore, c.out) << c.name;
        EXPECT_EQ(state.m_state, c.endState) << c.name;
    }
}

// A person who joined a group on one side of the line is counted once when the group crosses with
// them, and not again when they leave the group on the other side; a member who leaves the group
// before it crosses is counted when crossing by themselves.
TEST(VATripwireEval, MembersOfAGroupCrossWithTheGroup)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    struct Case {
        const char* name;
        bool leavesAfterCrossing;
    };
    const Case cases[] = {
        {"leaves on the far side", true},
        {"leaves before the group crosses", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = CrossingContext(3, nullptr, start);
        auto rule = LoadTripwire(context.get(), {1, {}, {}, {kMiddleLine}});
        ASSERT_NE(rule, nullptr);
        const int w = rule->GetZoneWidth();
        const int above = kLineY - 3 * w;
        const int below = kLineY + 3 * w;
        CVAObjectSet& current = *context->GetCurrentObjects();
        // A person (one) and a pair (counted two) stand above the line; the rule sees them there.
        CVAObject& person = AddWalker(*context, kColumn + 40, above, 1);
        CVAObject& group = AddWalker(*context, kColumn, above, 2);
        rule->CountCrossings();
        // The person joins the group: from now on the group holds them and carries their count.
        group.GetGroupMembers().Append(current.Detach(current.Find(person)));
        group.SetPersonCount(3);
        int frame = 1;
        auto step = [&](int y, bool withMember) {
            context->SetFrameTime(start + frame++ * kFrameTicks);
            StepWalker(*context, group, kColumn, y);
            if (withMember) {
                StepWalker(*context, person, kColumn + 10, y);
            }
        };
        step(above, true);
        rule->CountCrossings();
        if (!c.leavesAfterCrossing) {
            // The person leaves and stays above while the group (now two) walks down across.
            current.Append(group.GetGroupMembers().Detach(group.GetGroupMembers().Find(person)));
            group.SetPersonCount(2);
            step(kLineY, false);
            step(below, false);
            rule->CountCrossings();
            EXPECT_EQ(rule->GetInTotal(), 2);
            // Later the person walks down across alone: one more.
            context->SetFrameTime(start + frame++ * kFrameTicks);
            StepWalker(*context, person, kColumn + 40, kLineY);
            context->SetFrameTime(start + frame++ * kFrameTicks);
            StepWalker(*context, person, kColumn + 40, below);
            rule->CountCrossings();
            EXPECT_EQ(rule->GetInTotal(), 3);
            continue;
        }
        step(kLineY, true);
        step(below, true);
        rule->CountCrossings();
        EXPECT_EQ(rule->GetInTotal(), 3); // the group, the person with it
        // The person leaves the group below the line and walks on below it.
        current.Append(group.GetGroupMembers().Detach(group.GetGroupMembers().Find(person)));
        group.SetPersonCount(2);
        for (int i = 0; i < 3; ++i) {
            context->SetFrameTime(start + frame++ * kFrameTicks);
            StepWalker(*context, person, kColumn + 40, below + i);
            StepWalker(*context, group, kColumn, below + i);
            rule->CountCrossings();
        }
        EXPECT_EQ(rule->GetInTotal(), 3);
    }
}

// "TripwireDirection": 1 counts and writes only "out", a zero total too; 2 leaves out a zero "out"
// record; 0 writes only "in". Records run from the last counter write to the frame time.
TEST(VATripwireEval, DirectionsAndTheirCounterRecords)
{
    struct Case {
        DWORD direction;
        const char* walk; // 'A' above, 'B' below
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {1, "AAB", {"0"}}, {1, "BBA", {"-1"}}, {2, "AAB", {"1"}}, {2, "BBA", {"0", "-1"}},
        {0, "BBA", {"0"}}, {0, "AAB", {"1"}},  {7, "AAB", {}},
    };
    for (const Case& c : cases) {
        LocalClockScope clock(RuleTime(2026, 12, 15, 8, 59, 58));
        RecordingDatabase database;
        const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
        auto context = CrossingContext(3, database.Get(), start);
        auto rule = LoadTripwire(context.get(),
                                 {1,
                                  {{"TripwireDirection", c.direction}, {"DBCounterUpdate", 1}, {"ID", 4}},
                                  {{"Name", "Door"}},
                                  {kMiddleLine}});
        ASSERT_NE(rule, nullptr);
        const int w = rule->GetZoneWidth();
        const auto yOf = [&](char letter) { return letter == 'A' ? kLineY - 3 * w : kLineY + 3 * w; };
        CVAObject& walker = AddWalker(*context, kColumn, yOf(c.walk[0]));
        for (size_t i = 1; c.walk[i] != '\0'; ++i) {
            context->SetFrameTime(start + static_cast<LONGLONG>(i) * kFrameTicks);
            StepWalker(*context, walker, kColumn, yOf(c.walk[i]));
        }
        rule->CountCrossings();
        EXPECT_EQ(rule->GetInTotal(), c.direction == 0 || c.direction == 2 ? (c.walk[0] == 'A' ? 1 : 0) : 0);
        EXPECT_EQ(rule->GetOutTotal(), c.direction == 1 || c.direction == 2 ? (c.walk[0] == 'B' ? 1 : 0) : 0);
        rule->RecordCounters(TRUE);
        EXPECT_EQ(rule->GetInTotal(), 0);
        EXPECT_EQ(rule->GetOutTotal(), 0);
        EXPECT_EQ(rule->GetLastCounterWriteTime(), context->GetFrameTime());
        const auto calls = database.Drain();
        ASSERT_EQ(calls.size(), c.values.size()) << c.direction << c.walk;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?");
            const std::vector<std::string> expected = {
                "3", "4", "1", "2026-12-15 08:59:58", "2026-12-15 09:00:00", c.values[i], "Door", "0"};
            EXPECT_EQ(ParameterTexts(calls[i]), expected) << c.direction << c.walk << " " << i;
        }
    }
}

// "TripwireEnterThreshold" 3 within "TripwireEnterDwell" 60: the third "in" raises the alarm with
// its text; "ResetOnDetection" empties the window, so the count starts again.
TEST(VATripwireEval, EntryThresholdRaisesAndResets)
{
    LocalClockScope clock(RuleTime(2026, 12, 15, 8, 59, 58));
    AlarmRecorder alarms;
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, nullptr, start);
    auto rule =
        LoadTripwire(context.get(), {1,
                                     {{"TripwireEnterThreshold", 3}, {"TripwireEnterDwell", 60}, {"ID", 2}},
                                     {{"Name", "Gate"}},
                                     {kMiddleLine}});
    ASSERT_NE(rule, nullptr);
    ASSERT_NE(rule->GetEntryCounter(), nullptr);
    EXPECT_EQ(rule->GetEntryCounter()->GetWindow(), 60u);
    EXPECT_EQ(rule->GetExitCounter(), nullptr); // no exit threshold
    const int w = rule->GetZoneWidth();
    // Each evaluation a new person crosses downwards ("in").
    for (int evaluation = 1; evaluation <= 4; ++evaluation) {
        const LONGLONG at = start + evaluation * kSecondTicks;
        context->SetFrameTime(at - 2 * kFrameTicks);
        CVAObject& walker = AddWalker(*context, kColumn + evaluation * 20, kLineY - 3 * w);
        context->SetFrameTime(at - kFrameTicks);
        StepWalker(*context, walker, kColumn + evaluation * 20, kLineY);
        context->SetFrameTime(at);
        StepWalker(*context, walker, kColumn + evaluation * 20, kLineY + 3 * w);
        rule->Evaluate();
        EXPECT_EQ(rule->GetEntryCount(), 1) << evaluation;
        if (evaluation < 3) {
            EXPECT_FALSE(rule->IsAlarmed()) << evaluation;
            EXPECT_EQ(rule->GetEntriesInWindow(), evaluation);
        }
        if (evaluation == 3) {
            EXPECT_TRUE(rule->IsAlarmed());
            EXPECT_EQ(rule->GetEntriesInWindow(), 3);
            EXPECT_EQ(rule->GetEntryCounter()->Total(), 0); // reset on detection
            EXPECT_EQ(std::string(rule->GetAlarmText().GetString()), "3 entered in last 60 seconds ");
            EXPECT_EQ(rule->GetAlarmValue(), 3);
            EXPECT_EQ(rule->GetAlarmValue2(), 60);
            EXPECT_EQ(std::string(rule->GetDescription().GetString()),
                      "3 in 0 out  since 2026-12-15 08:59:58 3 entered in last 60 seconds ");
        }
        if (evaluation == 4) {
            EXPECT_EQ(rule->GetEntriesInWindow(), 1); // counting again from the reset
        }
    }
    ASSERT_EQ(alarms.calls.size(), 1u);
    EXPECT_TRUE(alarms.calls[0].raised);
    EXPECT_EQ(alarms.calls[0].ruleId, 2);
}

// With segmentation method 10 the distance values are read: "TripwireDistance" above 1000 is in
// large units; the skeletons cross the distance band from the sensor.
TEST(VATripwireEval, DistanceValuesAndSkeletonCrossings)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, nullptr, start);
    const RuleKeySpec large{
        1,
        {{"IsTripwireDistanceEnabled", 1}, {"TripwireDistance", 2500}, {"TripwireDistanceThreshold", 300}},
        {},
        {}};
    // Other segmentation methods leave the distance values alone.
    auto plain = LoadTripwire(context.get(), large);
    ASSERT_NE(plain, nullptr); // a type-1 rule with the distance switch is kept without regions
    EXPECT_FALSE(plain->IsDistanceEnabled());
    EXPECT_EQ(plain->GetDistance(), 200);
    EXPECT_EQ(plain->GetDistanceTolerance(), 0);

    context->GetConfig()->m_segmentationMethod = 10;
    auto rule = LoadTripwire(context.get(), large);
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->IsDistanceEnabled());
    EXPECT_TRUE(rule->IsDistanceInLargeUnits());
    EXPECT_EQ(rule->GetDistance(), 2);
    EXPECT_EQ(rule->GetDistanceTolerance(), 300);

    // Distance 200 cm with a band of 20: nearer than 190 is zone 0, farther than 210 zone 1.
    auto near = LoadTripwire(
        context.get(),
        {1,
         {{"IsTripwireDistanceEnabled", 1}, {"TripwireDistance", 200}, {"TripwireDistanceThreshold", 20}},
         {},
         {}});
    ASSERT_NE(near, nullptr);
    EXPECT_FALSE(near->IsDistanceInLargeUnits());
    SkeletonRecord record;
    record.state = 2;
    record.centreX = 320;
    record.centreY = 240;
    const float away[] = {1.5f, 2.0f, 2.5f};
    const float back[] = {2.5f, 1.8f};
    record.positionZ = away[0];
    auto person = std::make_unique<CVAObject>(context.get(), record);
    CVAObject& walker = *person;
    context->GetCurrentObjects()->Append(std::move(person));
    for (size_t i = 1; i < 3; ++i) {
        context->SetFrameTime(start + static_cast<LONGLONG>(i) * kFrameTicks);
        record.positionZ = away[i];
        walker.GetSkeletonTrace().AddSkeleton(record);
    }
    near->Evaluate();
    EXPECT_EQ(near->GetEntryCount(), 1);
    EXPECT_EQ(near->GetExitCount(), 0);
    for (float z : back) {
        context->SetFrameTime(context->GetFrameTime() + kFrameTicks);
        record.positionZ = z;
        walker.GetSkeletonTrace().AddSkeleton(record);
    }
    near->Evaluate();
    EXPECT_EQ(near->GetEntryCount(), 0);
    EXPECT_EQ(near->GetExitCount(), 1);
    EXPECT_EQ(std::string(near->GetDescription().GetString())
                  .rfind("[Kinect Tripwire Distance: 200 +/- 20]   1 in 1 out ", 0),
              0u)
        << near->GetDescription().GetString();
}

// A line of repeated points makes no zone (and divides by nothing); a rule ID beyond the objects'
// sixteen slots keeps no state and counts nothing.
TEST(VATripwireEval, DegenerateLinesAndRuleIdsOutsideTheSlots)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, nullptr, start);
    auto dot = LoadTripwire(context.get(), {1, {}, {}, {"10,10;10,10"}});
    ASSERT_NE(dot, nullptr);
    for (int k = 0; k < CVATripwireRule::kZoneCount; ++k) {
        RECT box;
        EXPECT_EQ(GetRgnBox(dot->GetZone(k), &box), NULLREGION) << k;
    }
    auto outside = LoadTripwire(context.get(), {1, {{"ID", 40}}, {}, {kMiddleLine}});
    ASSERT_NE(outside, nullptr);
    const int w = outside->GetZoneWidth();
    CVAObject& walker = AddWalker(*context, kColumn, kLineY - 3 * w);
    for (int i = 1; i <= 2; ++i) {
        context->SetFrameTime(start + i * kFrameTicks);
        StepWalker(*context, walker, kColumn, kLineY + (i == 1 ? 0 : 3 * w));
    }
    dot->Evaluate();
    outside->Evaluate();
    EXPECT_EQ(dot->GetEntryCount(), 0);
    EXPECT_EQ(outside->GetEntryCount(), 0);
    EXPECT_EQ(walker.GetRuleState(0, FALSE)->m_lastSeenTime, context->GetFrameTime());
}

namespace va_tripwire_eval_test {

// A person of the scene: from y0 at its first frame, moving 4 pixels a frame towards each target in
// turn and waiting there the given frames; then standing.
struct ScenePerson {
    int x;
    int firstFrame;
    int persons;
    int y0;
    std::vector<std::pair<int, int>> legs; // target y, frames waited there
    std::vector<int> ys;                   // y at firstFrame + i

    void Plan(int frames)
    {
        int y = y0;
        ys.push_back(y);
        for (const auto& [target, wait] : legs) {
            while (y != target) {
                y += std::clamp(target - y, -4, 4);
                ys.push_back(y);
            }
            ys.insert(ys.end(), static_cast<size_t>(wait), y);
        }
        while (static_cast<int>(ys.size()) < frames) {
            ys.push_back(y);
        }
    }
};

} // namespace va_tripwire_eval_test

// People cross the middle line both ways over 100-ms frames; the rule set loaded from the registry
// processes every frame. With a zone width of 16 the sides reach from y 8 to 104 and from 136 to
// 232. Crossings count at the evaluation (once a second) after the first point on the far side:
// "in" at 4 s, 5 s and 8 s, "out" at 4 s, 9 s and 10 s (a pair). The counter records fall on whole
// 5 s, and the exits within 10 s reach the threshold of 3 at 10 s.
TEST(VATripwireEval, SceneOfPeopleCrossingBothWays)
{
    LocalClockScope clock(RuleTime(2026, 12, 15, 8, 59, 58));
    AlarmRecorder alarms;
    RecordingDatabase database;
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, database.Get(), start);
    const CString channelKey = ClearTestChannelRules();
    WriteTestRule(0, {1,
                      {{"DBCounterUpdate", 1},
                       {"DBUpdateInterval", 5},
                       {"TripwireExitThreshold", 3},
                       {"TripwireExitDwell", 10}},
                      {{"Name", "Door"}},
                      {kMiddleLine}});
    auto empty = va_fixtures::Parse("<RuleSet/>", "/RuleSet");
    auto set = std::make_unique<CVARuleSet>(context.get(), empty->element.get());
    ASSERT_TRUE(set->LoadRegistry(channelKey));
    ASSERT_EQ(set->GetCount(), 1);
    auto& rule = dynamic_cast<CVATripwireRule&>(*set->GetAt(0));
    ASSERT_EQ(rule.GetZoneWidth(), 16);
    EXPECT_EQ(rule.GetPosRegion(), nullptr); // no "POSRegion" key: no point-of-sale component

    constexpr int kFrames = 105;
    std::vector<ScenePerson> people = {
        {60, 0, 1, 2, {{230, 0}}, {}},              // down: in at 4 s
        {120, 5, 1, 230, {{2, 0}}, {}},             // up: out at 4 s
        {180, 45, 1, 2, {{230, 0}}, {}},            // down: in at 8 s
        {240, 20, 1, 50, {{190, 10}, {50, 0}}, {}}, // down and back: in at 5 s, out at 9 s
        {300, 10, 1, 20, {{120, 0}, {20, 0}}, {}},  // to the line and back: nothing
        {330, 60, 2, 230, {{2, 0}}, {}},            // a pair up: two out at 10 s
    };
    for (ScenePerson& person : people) {
        person.Plan(kFrames);
    }
    std::vector<CVAObject*> walkers(people.size(), nullptr);
    struct Counts {
        int frame, in, out, entry, exit;
    };
    const Counts expected[] = {{39, 0, 0, 0, 0}, {40, 1, 1, 1, 1}, {50, 0, 0, 1, 0},
                               {80, 1, 0, 1, 0}, {90, 1, 1, 0, 1}, {100, 0, 0, 0, 2}};
    std::string written;
    for (int frame = 0; frame < kFrames; ++frame) {
        context->SetFrameTime(start + frame * kFrameTicks);
        for (size_t i = 0; i < people.size(); ++i) {
            const ScenePerson& person = people[i];
            if (frame < person.firstFrame) {
                continue;
            }
            const int y = person.ys[static_cast<size_t>(frame - person.firstFrame)];
            if (walkers[i] == nullptr) {
                walkers[i] = &AddWalker(*context, person.x, y, person.persons);
            } else {
                StepWalker(*context, *walkers[i], person.x, y);
            }
        }
        set->ProcessFrame();
        for (const Counts& c : expected) {
            if (c.frame == frame) {
                EXPECT_EQ(rule.GetInTotal(), c.in) << frame;
                EXPECT_EQ(rule.GetOutTotal(), c.out) << frame;
                EXPECT_EQ(rule.GetEntryCount(), c.entry) << frame;
                EXPECT_EQ(rule.GetExitCount(), c.exit) << frame;
            }
        }
        if (frame == 99) {
            written = va_fixtures::ToText(set->XmlExchange(TRUE, nullptr));
        }
    }
    EXPECT_TRUE(rule.IsAlarmed());
    EXPECT_EQ(std::string(rule.GetAlarmText().GetString()), " 4 exit is last 10 seconds");
    ASSERT_EQ(alarms.calls.size(), 1u);
    EXPECT_TRUE(alarms.calls[0].raised);
    EXPECT_EQ(alarms.calls[0].stateChangeTime, start + 100 * kFrameTicks);

    // The rule's last record when it goes, then the clear of its alarm.
    set.reset();
    const auto calls = database.Drain();
    const std::string counter = "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?";
    const std::vector<std::pair<std::string, std::vector<std::string>>> records = {
        {counter, {"3", "0", "1", "2026-12-15 08:59:58", "2026-12-15 09:00:00", "0", "Door", "0"}},
        {counter, {"3", "0", "1", "2026-12-15 09:00:00", "2026-12-15 09:00:05", "2", "Door", "0"}},
        {counter, {"3", "0", "1", "2026-12-15 09:00:00", "2026-12-15 09:00:05", "-1", "Door", "0"}},
        {counter, {"3", "0", "1", "2026-12-15 09:00:05", "2026-12-15 09:00:10", "1", "Door", "0"}},
        {counter, {"3", "0", "1", "2026-12-15 09:00:05", "2026-12-15 09:00:10", "-3", "Door", "0"}},
        {counter, {"3", "0", "1", "2026-12-15 09:00:10", "2026-12-15 09:00:10", "0", "Door", "0"}},
        {"EXEC [Novik-VA].[dbo].[sp_insert_va_alarms] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?",
         {"3", "0", "1", "2026-12-15 09:00:10", "2026-12-15 09:00:10", "4", "10", "Door",
          "[Door - Alarmed] 1 in 1 out  since 2026-12-15 09:00:05 ", "0", ""}},
    };
    ASSERT_EQ(calls.size(), records.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].sql, records[i].first) << i;
        EXPECT_EQ(ParameterTexts(calls[i]), records[i].second) << i;
    }

    // The player reads the rule written with frame 99 and shows its counts.
    PlayerDrawing player(written);
    ASSERT_TRUE(player.Taken());
    CVARuleSet* shownSet = player.Overlay().GetRuleSet();
    ASSERT_NE(shownSet, nullptr);
    ASSERT_EQ(shownSet->GetCount(), 1);
    auto& shown = dynamic_cast<CVATripwireRule&>(*shownSet->GetAt(0));
    EXPECT_EQ(std::string(shown.GetStatusText().GetString()),
              "[Door - Active] 1 in 1 out  since 2026-12-15 09:00:05 ");
    EXPECT_EQ(shown.GetEntryCount(), 0);
    EXPECT_EQ(shown.GetExitCount(), 1);
    // The line is drawn in the rule's colour, and so is the status text at its left end.
    EXPECT_EQ(GetPixel(player.dc(), 340, 120), CVARuleSet::GetRuleColour(0));
    EXPECT_GT(player.Count(RECT{0, 0, 352, 118}, CVARuleSet::GetRuleColour(0)) +
                  player.Count(RECT{0, 123, 352, 240}, CVARuleSet::GetRuleColour(0)),
              20);
}
