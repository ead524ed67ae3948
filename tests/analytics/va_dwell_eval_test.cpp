// The recorder's road of the advanced motion, loitering and dwell rules: rules loaded from the
// registry follow scripted objects through their regions on frames 100 ms apart, raise and clear
// their alarms, write each finished stay as a counter record, and are shown by the player as the
// recorder wrote them.
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/rules/va_dwell_rules.h"
#include "analytics/rules/va_rule_set.h"
#include "tests/analytics/va_recorder_fixtures.h"
#include "tests/support/va_crossing_rig.h"
#include "tests/support/va_rule_eval_rig.h"
#include "tests/support/va_rule_readback.h"
#include "tests/support/va_rule_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace va_dwell_eval_test {

using namespace reelo::test;

// At 352 x 240 the square covers the pixels 50 .. 150 both ways.
constexpr char kYard[] = "100,100;300,100;300,300;100,300";
const RECT kInside{80, 80, 100, 110};
const RECT kOutside{250, 180, 270, 220};

LONGLONG Start()
{
    return RuleTime(2026, 12, 15, 9, 0, 0);
}

// An object of the kind with its persons and vehicles at the box, appended to the current objects.
CVAObject& Place(CVAContext* context, const RECT& box, int kind, int persons, int vehicles)
{
    CVAObjectSet* objects = context->GetCurrentObjects();
    objects->Append(va_recorder_fixtures::ObjectAt(context, box, kind, persons, vehicles));
    return objects->GetAt(objects->GetCount() - 1);
}

// The object's newest point moves to the box.
void MoveTo(CVAContext* context, CVAObject& object, const RECT& box)
{
    object.GetTrace().AddPoint(CVATracePoint(context, context->GetFrameTime(), 1, &box, FALSE));
}

template <typename Rule> Rule* RuleOf(const RuleEvalChannel& channel)
{
    return dynamic_cast<Rule*>(channel.Rule(0));
}

} // namespace va_dwell_eval_test

using namespace va_dwell_eval_test;

// "AlarmDwell" 2: raised while someone is inside, the alarm outlives two quiet evaluations and
// clears at the third.
TEST(VAAdvancedMotionEvaluation, RaisedWhileInsideThenCountsDownTheAlarmDwell)
{
    ClearTestChannelRules();
    WriteTestRule(0, {4, {{"AlarmDwell", 2}}, {{"Name", "Gate"}}, {kYard}});
    RuleEvalChannel channel(3, Start());
    auto* rule = RuleOf<CVAAdvancedMotionRule>(channel);
    ASSERT_NE(rule, nullptr);
    Place(channel.Context(), kInside, 1, 2, 0);
    Place(channel.Context(), kOutside, 1, 1, 0);
    channel.Seconds(1);
    EXPECT_EQ(rule->GetCount(), 2);
    EXPECT_TRUE(rule->IsAlarmed());
    EXPECT_EQ(rule->GetAlarmValue(), 2);
    EXPECT_STREQ(rule->GetDescription().GetString(), "");
    channel.Objects()->RemoveAll();
    const bool expected[] = {true, true, false, false};
    for (bool alarmed : expected) {
        channel.Seconds(1);
        EXPECT_EQ(rule->GetCount(), 0);
        EXPECT_EQ(rule->IsAlarmed() != FALSE, alarmed);
    }
    const auto& alarms = channel.Alarms().calls;
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_TRUE(alarms[0].raised);
    EXPECT_FALSE(alarms[1].raised);
    EXPECT_EQ(alarms[1].stateChangeTime, Start() + 3 * RuleEvalChannel::kSecond);
}

// Loitering over "LoiteringPeriod" 60 evaluations with "LoiteringDensity" 50: the share counts
// against the full period from the first evaluation, reaches 50 with 30 hits among the last 60, and
// can never pass 100. A period of 0 keeps no history and has no share.
TEST(VALoiteringEvaluation, DensityOverThePeriod)
{
    ClearTestChannelRules();
    WriteTestRule(0, {3, {{"ResetOnDetection", 0}}, {{"Name", "Bench"}}, {kYard}});
    {
        RuleEvalChannel channel(3, Start());
        auto* rule = RuleOf<CVALoiteringRule>(channel);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->GetPeriod(), 60);
        EXPECT_EQ(rule->GetDensityThreshold(), 50);
        Place(channel.Context(), kInside, 1, 1, 0);
        channel.Seconds(1);
        EXPECT_EQ(rule->GetDensity(), 1); // 1 x 100 / 60
        EXPECT_STREQ(rule->GetDescription().GetString(), "Density: 1");
        // 29 more with someone inside, then 30 without: 30 hits among the last 60.
        channel.Seconds(29);
        EXPECT_EQ(rule->GetDensity(), 50);
        EXPECT_TRUE(rule->IsAlarmed());
        channel.Objects()->RemoveAll();
        channel.Seconds(29);
        EXPECT_EQ(rule->GetDensity(), 50); // the 30 hits of 59 evaluations
        channel.Seconds(1);
        EXPECT_EQ(rule->GetHistoryLength(), 60);
        EXPECT_EQ(rule->GetDensity(), 50);
        EXPECT_EQ(rule->GetAlarmValue(), 50);
        EXPECT_EQ(rule->GetAlarmValue2(), 60);
        channel.Seconds(1); // the oldest hit leaves the period
        EXPECT_EQ(rule->GetDensity(), 48);
        Place(channel.Context(), kInside, 1, 1, 0);
        int highest = 0;
        for (int second = 0; second < 80; ++second) {
            channel.Seconds(1);
            highest = std::max(highest, rule->GetDensity());
        }
        EXPECT_EQ(highest, 100);
        EXPECT_EQ(rule->GetHits(), 60);
        // Raised at 29 s, cleared at 65 s (the share stayed 48 until the old hits had left), raised
        // again at 90 s.
        const auto& alarms = channel.Alarms().calls;
        ASSERT_EQ(alarms.size(), 3u);
        EXPECT_EQ(alarms[0].stateChangeTime, Start() + 29 * RuleEvalChannel::kSecond);
        EXPECT_EQ(alarms[1].stateChangeTime, Start() + 65 * RuleEvalChannel::kSecond);
        EXPECT_EQ(alarms[2].stateChangeTime, Start() + 90 * RuleEvalChannel::kSecond);
    }

    struct Case {
        DWORD period;
        DWORD reset;
        int density;
        int history;
        bool alarmed;
    };
    const Case cases[] = {
        {0, 0, 0, 0, false}, // nothing kept, nothing divided by
        {2, 1, 0, 0, true},  // two hits of two: raised, and the history starts again
        {2, 0, 100, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        ClearTestChannelRules();
        WriteTestRule(0, {3, {{"LoiteringPeriod", c.period}, {"ResetOnDetection", c.reset}}, {}, {kYard}});
        RuleEvalChannel channel(3, Start());
        auto* rule = RuleOf<CVALoiteringRule>(channel);
        ASSERT_NE(rule, nullptr);
        Place(channel.Context(), kInside, 1, 1, 0);
        channel.Seconds(2);
        EXPECT_EQ(rule->GetDensity(), c.density);
        EXPECT_EQ(rule->GetHistoryLength(), c.history);
        EXPECT_EQ(rule->IsAlarmed() != FALSE, c.alarmed);
    }
}

// A car (the dwell rule counts both classes whatever its detection type) stays 72 s in the yard
// with "DwellSecond" 30: the alarm is raised once the stay exceeds 30 s; with "ResetOnDetection"
// the stay is measured afresh from the raise, so it is raised again 31 s later, while the reported
// dwell still counts from the entry. Without reset the first raise is only refreshed. Leaving
// writes one counter record of the whole stay at once.
TEST(VADwellEvaluation, StayAlarmsAndTheRecordOfTheStay)
{
    struct Case {
        DWORD reset;
        std::vector<LONGLONG> raisedAt; // seconds after the entry
    };
    const Case cases[] = {{1, {31, 62}}, {0, {31}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reset);
        ClearTestChannelRules();
        WriteTestRule(0, {11,
                          {{"ID", 2}, {"DwellAlarm", 1}, {"ResetOnDetection", c.reset}, {"DetectionType", 1}},
                          {{"Name", "Yard"}},
                          {kYard}});
        RuleEvalChannel channel(3, Start());
        auto* rule = RuleOf<CVADwellRule>(channel);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->GetDwellLimit(), 30);
        CVAObject& car = Place(channel.Context(), kInside, 2, 0, 1);
        Place(channel.Context(), kInside, 0, 0, 0); // counts nothing: not followed
        channel.Seconds(11);
        EXPECT_STREQ(rule->GetDescription().GetString(), "Avg:10s Max:10s (Dwells: 10s) ");
        channel.Seconds(21); // up to 31 s
        EXPECT_TRUE(rule->IsAlarmed());
        EXPECT_EQ(rule->GetAlarmValue(), 31);
        EXPECT_STREQ(rule->GetDescription().GetString(), "Avg:31s Max:31s (Dwells: 31s) Dwell more than 30s");
        channel.Seconds(39); // up to 70 s
        EXPECT_EQ(rule->GetAverageDwell(), 70);
        EXPECT_EQ(rule->GetMaximumDwell(), 70);
        EXPECT_EQ(rule->GetLongestStay(), c.reset != 0 ? 8 : 70);
        channel.Seconds(1);
        MoveTo(channel.Context(), car, kOutside);
        channel.Seconds(1); // at 72 s: gone since the evaluation at 71 s
        // Without reset the alarm was raised up to 71 s and still counts down, with its text.
        EXPECT_STREQ(rule->GetDescription().GetString(),
                     c.reset != 0 ? "Avg:0s Max:0s (Dwells: 72s) "
                                  : "Avg:0s Max:0s (Dwells: 72s) Dwell more than 30s");

        std::vector<LONGLONG> raisedAt;
        for (const AlarmCall& call : channel.Alarms().calls) {
            if (call.raised) {
                raisedAt.push_back((call.stateChangeTime - Start()) / RuleEvalChannel::kSecond);
            }
            EXPECT_EQ(call.ruleId, 2);
        }
        EXPECT_EQ(raisedAt, c.raisedAt);

        std::vector<RecordingDatabase::Call> counters;
        for (auto& call : channel.Database().Drain()) {
            if (call.sql.find("sp_insert_va_counter") != std::string::npos) {
                counters.push_back(call);
            }
        }
        ASSERT_EQ(counters.size(), 1u);
        const std::vector<std::string> expected = {
            "3", "2", "11", "2026-12-15 09:00:00", "2026-12-15 09:01:12", "72", "Yard", "0"};
        EXPECT_EQ(ParameterTexts(counters[0]), expected);
    }
}

// The per-object states are kept by rule ID 0 .. 15: a dwell rule of another ID measures nothing,
// writes nothing and never alarms.
TEST(VADwellEvaluation, RuleIdsOutsideTheStateSlotsMeasureNothing)
{
    for (DWORD id : {16u, 0xFFFFFFFFu}) {
        ClearTestChannelRules();
        WriteTestRule(0, {11, {{"ID", id}, {"DwellAlarm", 1}, {"DwellSecond", 1}}, {}, {kYard}});
        RuleEvalChannel channel(3, Start());
        auto* rule = RuleOf<CVADwellRule>(channel);
        ASSERT_NE(rule, nullptr);
        CVAObject& person = Place(channel.Context(), kInside, 1, 1, 0);
        channel.Seconds(5);
        MoveTo(channel.Context(), person, kOutside);
        channel.Seconds(1);
        EXPECT_EQ(rule->GetMaximumDwell(), 0);
        EXPECT_FALSE(rule->IsAlarmed());
        EXPECT_STREQ(rule->GetDescription().GetString(), "Avg:0s Max:0s ");
        EXPECT_TRUE(channel.Database().Drain().empty());
    }
}

// The dwell rule as the recorder writes it into the frame, read back and drawn by the player: the
// status line shows the evaluated dwells and the alarm text.
TEST(VADwellEvaluation, ThePlayerShowsTheEvaluatedDwells)
{
    ClearTestChannelRules();
    WriteTestRule(0, {11, {{"DwellAlarm", 1}, {"DwellSecond", 5}}, {{"Name", "Yard"}}, {kYard}});
    RuleEvalChannel channel(3, Start());
    Place(channel.Context(), kInside, 1, 1, 0);
    channel.Seconds(7);
    ASSERT_TRUE(channel.Rule(0)->IsAlarmed());
    const auto texts = DrawWrittenRuleSet(channel.Rules()->XmlExchange(TRUE, nullptr), 352, 240);
    EXPECT_TRUE(AnyTextHolds(texts, "[Yard - Alarmed] Avg:6s Max:6s (Dwells: 6s) Dwell more than 5s"))
        << (texts.empty() ? std::string("nothing drawn") : texts[0]);
}
