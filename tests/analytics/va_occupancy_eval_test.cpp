// The recorder's road of the counting rules: rules loaded from the registry count the objects (or
// the people they find themselves) in their regions on frames 100 ms apart, judge the rolling
// average against their threshold, write counter and alarm records with every value a parameter,
// and are shown by the player as the recorder wrote them.
#include "analytics/detect/va_detector_nodes.h"
#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_occupancy_rules.h"
#include "analytics/rules/va_rule_set.h"
#include "tests/analytics/va_recorder_fixtures.h"
#include "tests/support/va_crossing_rig.h"
#include "tests/support/va_rule_eval_rig.h"
#include "tests/support/va_rule_readback.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace va_occupancy_eval_test {

using namespace reelo::test;

// At 352 x 240 the square covers the pixels 50 .. 150 both ways.
constexpr char kLobby[] = "100,100;300,100;300,300;100,300";

LONGLONG Start()
{
    return RuleTime(2026, 12, 15, 9, 0, 0);
}

// Persons inside the lobby and one outside it, each counting one person.
void PlacePersons(CVAContext* context, int inside, int outside)
{
    CVAObjectSet* objects = context->GetCurrentObjects();
    objects->RemoveAll();
    for (int i = 0; i < inside; ++i) {
        objects->Append(va_recorder_fixtures::ObjectAt(context, {70 + 15 * i, 70, 80 + 15 * i, 100}, 1, 1));
    }
    for (int i = 0; i < outside; ++i) {
        objects->Append(va_recorder_fixtures::ObjectAt(context, {250, 180, 270, 220}, 1, 1));
    }
}

void ExpectCall(const RecordingDatabase::Call& call, const std::vector<std::string>& expected)
{
    EXPECT_EQ(ParameterTexts(call), expected) << call.sql;
}

constexpr char kCounterSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?";
constexpr char kAlarmSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_alarms] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";

} // namespace va_occupancy_eval_test

using namespace va_occupancy_eval_test;

// "OccupancyThreshold" 0: no rolling counter and no alarm, but the mean count goes to the database
// every whole five seconds, and a last record when the rule goes.
TEST(VAOccupancyEvaluation, WithoutThresholdCountsAndWritesButNeverAlarms)
{
    ClearTestChannelRules();
    WriteTestRule(0, {2, {{"ID", 4}, {"DBCounterUpdate", 1}}, {{"Name", "Lobby"}}, {kLobby}});
    RuleEvalChannel channel(3, Start());
    auto* rule = dynamic_cast<CVAOccupancyCountRule*>(channel.Rule(0));
    ASSERT_NE(rule, nullptr);
    EXPECT_FALSE(rule->GetOccupancyAlarm().HasCounter());

    PlacePersons(channel.Context(), 2, 1);
    channel.Seconds(6); // evaluations at 0 .. 5 s, the record at 5 s
    EXPECT_EQ(rule->GetCount(), 2);
    EXPECT_STREQ(rule->GetDescription().GetString(), "Count: 2 ");
    PlacePersons(channel.Context(), 1, 0);
    channel.Seconds(5); // 6 .. 10 s
    EXPECT_EQ(rule->GetCount(), 1);
    EXPECT_FALSE(rule->IsAlarmed());
    channel.Clock().Set(Start() + 11 * RuleEvalChannel::kSecond);
    channel.DeleteRules();

    const auto calls = channel.Database().Drain();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.sql, kCounterSql);
    }
    ExpectCall(calls[0], {"3", "4", "2", "2026-12-15 09:00:00", "2026-12-15 09:00:05", "2", "Lobby", "0"});
    ExpectCall(calls[1], {"3", "4", "2", "2026-12-15 09:00:05", "2026-12-15 09:00:10", "1", "Lobby", "0"});
    // The last, forced record: the count once more, up to the local time when the rule goes.
    ExpectCall(calls[2], {"3", "4", "2", "2026-12-15 09:00:10", "2026-12-15 09:00:11", "1", "Lobby", "0"});
    EXPECT_TRUE(channel.Alarms().calls.empty());
}

// Both counting rules write one last record when they go, before a record would be due: the
// person counting rule without pictures has counted nobody.
TEST(VAOccupancyEvaluation, BothRulesWriteALastRecordWhenTheyGo)
{
    for (int type : {2, 10}) {
        SCOPED_TRACE(type);
        ClearTestChannelRules();
        WriteTestRule(0, {type, {{"ID", 6}, {"DBCounterUpdate", 1}}, {{"Name", "Door"}}, {kLobby}});
        RuleEvalChannel channel(3, Start());
        ASSERT_NE(channel.Rule(0), nullptr);
        PlacePersons(channel.Context(), 2, 0);
        channel.Seconds(3);
        EXPECT_TRUE(channel.Database().Drain().empty());
        channel.Clock().Set(Start() + 4 * RuleEvalChannel::kSecond);
        channel.DeleteRules();
        const auto calls = channel.Database().Drain();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].sql, kCounterSql);
        ExpectCall(calls[0], {"3", "6", std::to_string(type), "2026-12-15 09:00:00", "2026-12-15 09:00:04",
                              type == 2 ? "2" : "0", "Door", "0"});
    }
}

// "OccupancyThreshold" 2 over "OccupancyDwell" 5 with two persons inside: the average of the window
// (unfilled seconds count as 0: 2 / 5, 4 / 5, 6 / 5 ...) reaches 2 at the fifth evaluation. With
// "ResetOnDetection" the window starts again after each raise, so the next raise needs five more evaluations;
// the alarm
// ("AlarmDwell" 1) clears at the second quiet evaluation.
TEST(VAOccupancyEvaluation, RollingAverageAgainstTheThreshold)
{
    struct Case {
        DWORD reset;
        std::vector<int> averages;
        std::vector<bool> alarmed;
        size_t alarmCalls;
    };
    const Case cases[] = {
        {1,
         {0, 0, 1, 1, 2, 0, 0, 1, 1, 2},
         {false, false, false, false, true, true, false, false, false, true},
         3},
        {0,
         {0, 0, 1, 1, 2, 2, 2, 2, 2, 2},
         {false, false, false, false, true, true, true, true, true, true},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reset);
        ClearTestChannelRules();
        WriteTestRule(0, {2,
                          {{"ID", 1},
                           {"OccupancyThreshold", 2},
                           {"OccupancyDwell", 5},
                           {"ResetOnDetection", c.reset},
                           {"AlarmDwell", 1}},
                          {{"Name", "Lobby"}},
                          {kLobby}});
        RuleEvalChannel channel(3, Start());
        auto* rule = dynamic_cast<CVAOccupancyCountRule*>(channel.Rule(0));
        ASSERT_NE(rule, nullptr);
        ASSERT_TRUE(rule->GetOccupancyAlarm().HasCounter());
        PlacePersons(channel.Context(), 2, 0);
        for (size_t second = 0; second < c.averages.size(); ++second) {
            channel.Seconds(1);
            EXPECT_EQ(rule->GetOccupancyAlarm().GetAverage(), c.averages[second]) << second;
            EXPECT_EQ(rule->IsAlarmed() != FALSE, c.alarmed[second]) << second;
            if (second == 4) {
                EXPECT_STREQ(rule->GetAlarmText().GetString(), "Average 2 objects in last 5 seconds");
                EXPECT_STREQ(rule->GetDescription().GetString(),
                             "Count: 2 Average 2 objects in last 5 seconds");
                EXPECT_EQ(rule->GetAlarmValue(), 2);
                EXPECT_EQ(rule->GetAlarmValue2(), 5);
            }
        }
        const auto& alarms = channel.Alarms().calls;
        ASSERT_EQ(alarms.size(), c.alarmCalls);
        EXPECT_TRUE(alarms[0].raised);
        EXPECT_EQ(alarms[0].stateChangeTime, Start() + 4 * RuleEvalChannel::kSecond);
        EXPECT_EQ(alarms[0].eventType, 102);
        if (c.reset == 0) {
            continue;
        }
        EXPECT_FALSE(alarms[1].raised);
        EXPECT_EQ(alarms[1].stateChangeTime, Start() + 6 * RuleEvalChannel::kSecond);
        EXPECT_TRUE(alarms[2].raised);
        EXPECT_EQ(alarms[2].stateChangeTime, Start() + 9 * RuleEvalChannel::kSecond);
        // The clear wrote the alarm record; no counter records without "DBCounterUpdate".
        const auto calls = channel.Database().Drain();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].sql, kAlarmSql);
        ExpectCall(calls[0], {"3", "1", "2", "2026-12-15 09:00:04", "2026-12-15 09:00:06", "2", "5", "Lobby",
                              "[Lobby - Alarmed] Count: 2 ", "0", ""});
    }
}

// The raised rule as the recorder writes it into the frame, read back and drawn by the player: the
// status line shows the evaluated count and alarm text.
TEST(VAOccupancyEvaluation, ThePlayerShowsTheEvaluatedCountAndAlarm)
{
    ClearTestChannelRules();
    WriteTestRule(0, {2,
                      {{"OccupancyThreshold", 3}, {"OccupancyDwell", 2}, {"ResetOnDetection", 0}},
                      {{"Name", "Lobby"}},
                      {kLobby}});
    RuleEvalChannel channel(3, Start());
    PlacePersons(channel.Context(), 3, 1);
    channel.Seconds(2);
    ASSERT_TRUE(channel.Rule(0)->IsAlarmed());
    const auto texts = DrawWrittenRuleSet(channel.Rules()->XmlExchange(TRUE, nullptr), 352, 240);
    EXPECT_TRUE(AnyTextHolds(texts, "[Lobby - Alarmed] Count: 3 Average 3 objects in last 2 seconds"))
        << (texts.empty() ? std::string("nothing drawn") : texts[0]);
}

namespace va_occupancy_eval_test {

// The person counting rule on pictures of 352 x 288: a region over the right part of the picture
// from x = 83 (reference x 166), whose mask holds the blocks from x = 80 on.
constexpr char kRightPart[] = "166,0;704,0;704,480;166,480";

} // namespace va_occupancy_eval_test

// Bright people on a flat background through the frame pair: the rule's block model segmenter and
// people detector find one person per blob inside the regions' blocks; a blob that only reaches into
// the region's edge blocks is found there, but its centre lies outside the region and it is dropped.
// The count is judged and shown as the recorder wrote it.
TEST(VAPersonCountingEvaluation, FindsThePeopleInsideItsRegions)
{
    VASegmentRig rig(352, 288);
    ClearTestChannelRules();
    WriteTestRule(0,
                  {10, {{"OccupancyThreshold", 2}, {"OccupancyDwell", 1}}, {{"Name", "Hall"}}, {kRightPart}});
    CVARuleSet rules(rig.Context(), nullptr);
    ASSERT_EQ(rules.GetCount(), 1);
    auto* rule = dynamic_cast<CVAPersonCountingRule*>(rules.GetAt(0));
    ASSERT_NE(rule, nullptr);
    ASSERT_TRUE(rule->IsDetectorReady());
    std::vector<BYTE> people = rig.Flat(64);
    PaintLumaBox(people, 352, 288, {140, 100, 190, 160}, 220); // inside
    PaintLumaBox(people, 352, 288, {272, 100, 322, 160}, 220); // inside
    PaintLumaBox(people, 352, 288, {20, 100, 88, 160}, 220);   // reaching into the edge blocks
    for (int frame = 0; frame < 5; ++frame) {
        rig.Next(rig.Flat(64));
        rules.ProcessFrame();
    }
    EXPECT_EQ(rule->GetCount(), 0);
    // The second evaluation, a second after the first, judges the two people: the average of one
    // second reaches "OccupancyThreshold" 2.
    for (int frame = 0; frame < 6; ++frame) {
        rig.Next(people);
        rules.ProcessFrame();
        EXPECT_EQ(rule->GetCount(), 2) << frame;
    }
    EXPECT_TRUE(rule->IsAlarmed());
    EXPECT_STREQ(rule->GetDescription().GetString(), "Count :2 Average 2 objects in last 1 Seconds");
    // The people detector's own finds: the third person's centre lies left of the region.
    CVAObjectSet found(rig.Context());
    rule->GetPeopleDetector()->DetectObjects(rule->GetSegmenter()->GetBlockPicture(), &found, 1);
    ASSERT_EQ(found.GetCount(), 3);
    std::vector<LONG> centres;
    for (int i = 0; i < found.GetCount(); ++i) {
        const RECT box = found.GetAt(i).GetBox();
        centres.push_back((box.left + box.right) / 2);
    }
    std::sort(centres.begin(), centres.end());
    EXPECT_LT(centres[0], 83);
    EXPECT_GT(centres[1], 140);
    for (int i = 0; i < rule->GetPeople().GetCount(); ++i) {
        EXPECT_GE(rule->GetPeople().GetAt(i).GetBox().left, 83);
    }

    // What the player shows of the frame: the count and the alarm.
    const auto texts = DrawWrittenRuleSet(rules.XmlExchange(TRUE, nullptr), 352, 288);
    EXPECT_TRUE(AnyTextHolds(texts, "[Hall - Alarmed] Count :2 Average 2 objects in last 1 Seconds"))
        << (texts.empty() ? std::string("nothing drawn") : texts[0]);
}
