// The recorder's road of the rule base and the rule set: rules loaded from the registry, the
// evaluation pace, alarm notification with its callback and records, counter records on interval
// boundaries and the alarm flags.
#include "analytics/model/va_context.h"
#include "analytics/rules/va_rule.h"
#include "analytics/rules/va_rule_set.h"
#include "core/general_utilities.h"
#include "tests/support/va_rule_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace va_rule_registry_test {

using reelo::test::AlarmRecorder;
using reelo::test::ClearTestChannelRules;
using reelo::test::LocalClockScope;
using reelo::test::RecordingDatabase;
using reelo::test::RuleKeySpec;
using reelo::test::RuleTime;
using reelo::test::WriteTestRule;

// A 200 by 200 square of four plane points, the region given to most rules here.
constexpr char kSquare[] = "100,100;300,100;300,300;100,300";
// Frame and interval times count 10,000,000 ticks a second, 100 nanoseconds each.
constexpr LONGLONG kSecond = 10000000;

// Makes a context for one channel, with an optional database for records. Its alarm callback is
// the recorder's, so raises and clears are captured.
std::unique_ptr<CVAContext> Context(int channel, CDBConnection* database = nullptr)
{
    auto context = std::make_unique<CVAContext>(channel, nullptr, database);
    context->SetAlarmCallback(&AlarmRecorder::Callback);
    return context;
}

// A rule of the type loaded from key index 0 of the test channel; null when it is not kept.
std::unique_ptr<CVARule> Loaded(CVAContext* context, const RuleKeySpec& spec)
{
    // Emptying the test channel's keys first leaves key 0 as the only rule written under it.
    ClearTestChannelRules();
    const CString path = WriteTestRule(0, spec);
    // The set serves here as a factory: CreateRule makes the class for the type, and LoadRegistry
    // decides whether the rule is kept.
    CVARuleSet factory(context, nullptr);
    std::unique_ptr<CVARule> rule = factory.CreateRule(spec.type);
    // A null rule means the type has no class; a FALSE load means the keys were rejected.
    if (rule == nullptr || !rule->LoadRegistry(path)) {
        return nullptr;
    }
    return rule;
}

} // namespace va_rule_registry_test

using namespace va_rule_registry_test;

TEST(VARuleRegistry, WhichRulesTheSetKeeps)
{
    // One registry rule per case: its type, Enabled, whether it gets the square,
    // IsTripwireDistanceEnabled, and whether it is kept.
    struct Case {
        int type;
        DWORD enabled;
        bool withRegion;
        DWORD distance;
        bool kept;
    };
    // Type 4 is kept only when enabled and given a region. Type 1 is kept though disabled when the
    // distance switch is on. Type 9 with no region is rejected though enabled. Type 16 needs no
    // region but must be enabled.
    const Case cases[] = {
        {4, 1, true, 0, true},   {4, 0, true, 0, false},  {4, 1, false, 0, false},  {1, 0, false, 1, true},
        {9, 1, false, 1, false}, {16, 1, false, 0, true}, {16, 0, false, 0, false},
    };
    // Channel -1 is the test channel the helpers write under.
    auto context = Context(-1);
    for (const Case& c : cases) {
        RuleKeySpec spec;
        spec.type = c.type;
        spec.numbers = {{"Enabled", c.enabled}, {"IsTripwireDistanceEnabled", c.distance}};
        if (c.withRegion) {
            spec.regions = {kSquare};
        }
        EXPECT_EQ(Loaded(context.get(), spec) != nullptr, c.kept) << c.type << " " << c.enabled;
    }
}

TEST(VARuleRegistry, CommonValuesAndTheirDefaults)
{
    auto context = Context(-1);
    // Only the type and a region are given, so every other value falls back to its default.
    RuleKeySpec spec{4, {}, {}, {kSquare}};
    auto plain = Loaded(context.get(), spec);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetName(), "");
    EXPECT_EQ(plain->GetId(), 0);
    EXPECT_EQ(plain->GetDetectionType(), 1);
    // DBUpdateInterval is read in seconds and kept in ticks: the default 5 becomes 5 * kSecond.
    EXPECT_EQ(plain->GetCounterInterval(), 5 * kSecond);
    EXPECT_EQ(plain->GetVisibility(), 1);
    EXPECT_EQ(plain->GetAlarmDwell(), 5);
    EXPECT_FALSE(plain->IsPrivate());
    EXPECT_FALSE(plain->GetCounterDatabaseUpdate());
    EXPECT_FALSE(plain->GetPosDatabaseUpdate());
    EXPECT_EQ(plain->GetAlarmEventType(), 104);
    EXPECT_EQ(plain->GetRegionSet()->GetCount(), 1);

    // IsPrivate 5 still reads as true below, so any nonzero value turns it on.
    spec.numbers = {{"ID", 9},         {"DetectionType", 3}, {"DBUpdateInterval", 60}, {"Visible", 2},
                    {"AlarmDwell", 2}, {"IsPrivate", 5},     {"DBCounterUpdate", 1},   {"DBPOSUpdate", 1}};
    spec.texts = {{"Name", "Door 'A'"}};
    auto set = Loaded(context.get(), spec);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetName(), "Door 'A'");
    EXPECT_EQ(set->GetId(), 9);
    EXPECT_EQ(set->GetDetectionType(), 3);
    // 60 seconds are kept as 60 * kSecond ticks.
    EXPECT_EQ(set->GetCounterInterval(), 60 * kSecond);
    EXPECT_EQ(set->GetVisibility(), 2);
    EXPECT_EQ(set->GetAlarmDwell(), 2);
    EXPECT_TRUE(set->IsPrivate());
    EXPECT_TRUE(set->GetCounterDatabaseUpdate());
    EXPECT_TRUE(set->GetPosDatabaseUpdate());
}

// Keys 0, 1 and 3: the walk stops at the missing 2. A rejected rule leaves its colour unused.
TEST(VARuleRegistry, TheSetWalksTheKeysAndColoursByKeyIndex)
{
    auto context = Context(-1);
    const CString channelKey = ClearTestChannelRules();
    // Key 0 is kept and key 1 is disabled and rejected; key 3 exists, but the walk never reaches
    // it.
    WriteTestRule(0, {4, {}, {}, {kSquare}});
    WriteTestRule(1, {3, {{"Enabled", 0}}, {}, {kSquare}});
    WriteTestRule(3, {2, {}, {}, {kSquare}});
    {
        // Without an element the set loads the context channel's rules.
        CVARuleSet set(context.get(), nullptr);
        ASSERT_EQ(set.GetCount(), 1);
        EXPECT_EQ(set.GetAt(0)->GetType(), 4);
    }
    // With key 2 written, the walk reaches key 3, so the rules from keys 0, 2 and 3 are kept.
    WriteTestRule(2, {11, {}, {}, {kSquare}});
    CVARuleSet set(context.get(), nullptr);
    ASSERT_EQ(set.GetCount(), 3);
    // again already loaded three rules when it was built, and LoadRegistry adds the same three
    // once more.
    CVARuleSet again(context.get(), nullptr);
    EXPECT_TRUE(again.LoadRegistry(channelKey)); // a second load appends
    EXPECT_EQ(again.GetCount(), 6);
    EXPECT_EQ(set.GetAt(1)->GetType(), 11);
    // Colours follow the key index, not the position: the rule at position 1 came from key 2.
    EXPECT_EQ(set.GetAt(1)->GetColor(), CVARuleSet::GetRuleColour(2));
    EXPECT_EQ(set.GetAt(2)->GetColor(), CVARuleSet::GetRuleColour(3));
    // The static checks read the channel's keys without needing a set.
    EXPECT_TRUE(CVARuleSet::HasEnabledRule(-1));
    EXPECT_FALSE(CVARuleSet::UsesOnlyDetectorRules(-1));

    ClearTestChannelRules();
    WriteTestRule(0, {4, {{"Enabled", 0}}, {}, {kSquare}});
    WriteTestRule(1, {5, {}, {}, {kSquare}});
    EXPECT_TRUE(CVARuleSet::HasEnabledRule(-1));
    EXPECT_TRUE(CVARuleSet::UsesOnlyDetectorRules(-1)); // the tracking rule is off
    ClearTestChannelRules();
    // With no keys there is no enabled rule, and UsesOnlyDetectorRules holds for the empty
    // channel.
    EXPECT_FALSE(CVARuleSet::HasEnabledRule(-1));
    EXPECT_TRUE(CVARuleSet::UsesOnlyDetectorRules(-1));
}

TEST(VARuleRegistry, TickRulesKeepsFlagsOfIdsZeroToFifteenAndOrsEveryBit)
{
    auto context = Context(-1);
    ClearTestChannelRules();
    WriteTestRule(0, {4, {{"ID", 3}}, {}, {kSquare}});  // bit 19
    WriteTestRule(1, {2, {{"ID", 20}}, {}, {kSquare}}); // bit 17, no flag
    WriteTestRule(2, {3, {{"ID", -1}}, {}, {kSquare}}); // bit 18, no flag
    CVARuleSet set(context.get(), nullptr);
    ASSERT_EQ(set.GetCount(), 3);
    // Nothing is alarmed yet, so no bit is set.
    EXPECT_EQ(set.TickRules(), 0);
    for (int i = 0; i < 3; ++i) {
        // The tick then ORs one bit per alarmed rule, chosen by its type: types 4, 2 and 3 give
        // bits 19, 17 and 18.
        set.GetAt(i)->SetAlarmState(TRUE, 1, 0);
    }
    EXPECT_EQ(set.TickRules(), (1 << 19) | (1 << 17) | (1 << 18));
    // Per-ID flags cover IDs 0 to 15 only, so IDs 20 and -1 set their bit but no flag.
    EXPECT_EQ(set.GetAlarmFlag(3), 1);
    for (int id = 0; id < 16; ++id) {
        EXPECT_EQ(set.GetAlarmFlag(id), id == 3 ? 1 : 0) << id;
    }
}

TEST(VARuleRegistry, EvaluationIsDueOnceASecondOfFrameTime)
{
    auto context = Context(-1);
    auto rule = Loaded(context.get(), {4, {}, {}, {kSquare}});
    ASSERT_NE(rule, nullptr);
    // RuleTime builds a frame time in ticks from calendar fields.
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    context->SetFrameTime(start);
    // The first check is due and starts the one-second pace.
    EXPECT_TRUE(rule->IsEvaluateDue());
    context->SetFrameTime(start + kSecond / 2);
    EXPECT_FALSE(rule->IsEvaluateDue());
    context->SetFrameTime(start + kSecond);
    // Exactly one second after the last due check it is due again; one tick short of a further
    // second it is not.
    EXPECT_TRUE(rule->IsEvaluateDue());
    context->SetFrameTime(start + kSecond + kSecond - 1);
    EXPECT_FALSE(rule->IsEvaluateDue());

    // With both Enabled and the distance switch off, type 4 is not kept.
    auto off = Loaded(context.get(), {4, {{"Enabled", 0}, {"IsTripwireDistanceEnabled", 0}}, {}, {kSquare}});
    EXPECT_EQ(off, nullptr);
}

// With "DBUpdateInterval" 60 a record is due when the frame time enters a new whole minute.
TEST(VARuleRegistry, CounterRecordsFallOnWholeIntervals)
{
    // The local clock is held 50 seconds into a minute, and a freshly loaded rule takes that as
    // its last counter write.
    LocalClockScope clock(RuleTime(2026, 12, 15, 9, 0, 50));
    RecordingDatabase database;
    auto context = Context(3, database.Get());
    auto rule = Loaded(context.get(), {4, {{"DBUpdateInterval", 60}, {"DBCounterUpdate", 1}}, {}, {kSquare}});
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetLastCounterWriteTime(), clock.Now());
    context->SetFrameTime(RuleTime(2026, 12, 15, 9, 0, 59));
    // Nine seconds later, still inside the same minute, a write is due only when forced with TRUE.
    EXPECT_FALSE(rule->ShouldWriteCounter(FALSE));
    EXPECT_TRUE(rule->ShouldWriteCounter(TRUE));
    // The frame time enters the next whole minute, so a record is due without forcing.
    context->SetFrameTime(RuleTime(2026, 12, 15, 9, 1, 0));
    EXPECT_TRUE(rule->ShouldWriteCounter(FALSE));

    // The three preconditions.
    auto noSwitch = Loaded(context.get(), {4, {{"DBUpdateInterval", 60}}, {}, {kSquare}});
    // Without DBCounterUpdate even a forced write is refused.
    EXPECT_FALSE(noSwitch->ShouldWriteCounter(TRUE));
    auto noInterval =
        Loaded(context.get(), {4, {{"DBUpdateInterval", 0}, {"DBCounterUpdate", 1}}, {}, {kSquare}});
    // A zero interval also refuses forced writes.
    EXPECT_FALSE(noInterval->ShouldWriteCounter(TRUE));
    // A frame time of 0 refuses a forced write for the rule that allowed one above.
    context->SetFrameTime(0);
    EXPECT_FALSE(rule->ShouldWriteCounter(TRUE));
}

// A raise reports the quoted-printable command text to the callback; the clear writes the alarm
// record with every value a parameter, reports to the callback, and a rule whose handle is still
// set reports a clear when it goes.
TEST(VARuleRegistry, AlarmNotificationCallbackAndRecord)
{
    // database records the statements sent to it, and recorder captures each callback call.
    RecordingDatabase database;
    AlarmRecorder recorder;
    auto context = Context(2, database.Get());
    const LONGLONG raisedAt = RuleTime(2026, 12, 15, 9, 30, 0);
    auto rule =
        Loaded(context.get(),
               {4, {{"ID", 6}, {"AlarmDwell", 1}, {"IsPrivate", 1}}, {{"Name", "Till 'B'"}}, {kSquare}});
    ASSERT_NE(rule, nullptr);
    context->SetFrameTime(raisedAt);
    // The raise returns TRUE and reports once with no earlier handle. The record below keeps 5 and
    // 10, the values of the latest raise, not these.
    EXPECT_TRUE(rule->SetAlarmState(TRUE, 4, 9));
    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto& raised = recorder.calls[0];
    EXPECT_TRUE(raised.raised);
    EXPECT_EQ(raised.handleBefore, 0);
    EXPECT_EQ(raised.eventType, 104);
    EXPECT_EQ(raised.channel, 2);
    EXPECT_EQ(raised.stateChangeTime, raisedAt);
    EXPECT_EQ(raised.keyPath, std::string(rule->GetKeyPath().GetString()));
    EXPECT_EQ(raised.ruleId, 6);
    CString decoded;
    // The callback text is quoted-printable; decoded, it holds the command with RuleID and the
    // rule's status text.
    DecodeQuotedPrintable(raised.text.c_str(), decoded);
    const std::string command = decoded.GetString();
    EXPECT_NE(command.find("RuleID"), std::string::npos) << command;
    EXPECT_NE(command.find("[Till 'B' - Alarmed] "), std::string::npos) << command;
    // The handle the callback returned on the raise is stored on the rule.
    EXPECT_EQ(rule->GetAlarmHandle(), recorder.handleOnRaise);

    // A second raise refreshes without a new report; quiet evaluations count down the dwell.
    EXPECT_TRUE(rule->SetAlarmState(TRUE, 5, 10));
    EXPECT_EQ(recorder.calls.size(), 1u);
    const LONGLONG clearedAt = raisedAt + 3 * kSecond;
    context->SetFrameTime(clearedAt);
    // With AlarmDwell 1, the first quiet evaluation clears and returns TRUE, and the next has
    // nothing to change, so it returns FALSE.
    EXPECT_TRUE(rule->SetAlarmState(FALSE, 0, 0));
    EXPECT_FALSE(rule->SetAlarmState(FALSE, 0, 0));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_FALSE(recorder.calls[1].raised);
    EXPECT_EQ(recorder.calls[1].text, "");
    EXPECT_EQ(recorder.calls[1].stateChangeTime, clearedAt);
    EXPECT_EQ(rule->GetAlarmHandle(), 0);

    // WaitForCalls blocks until one statement has arrived.
    const auto calls = database.WaitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_alarms] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    ASSERT_EQ(calls[0].parameters.size(), 11u);
    // Parameters in order: channel, rule ID, type, raise time, clear time three seconds later, the
    // two values of the latest raise, the name, the status text, then two trailing fields.
    const std::string expected[] = {
        "2", "6", "4", "2026-12-15 09:30:00", "2026-12-15 09:30:03", "5", "10", "Till 'B'", "", "1", ""};
    for (size_t i = 0; i < 11; ++i) {
        // Only the name and state part of the status text is checked.
        if (i == 8) {
            EXPECT_NE(reelo::test::ParameterText(calls[0].parameters[i]).find("[Till 'B' - Alarmed]"),
                      std::string::npos);
        } else {
            EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[i]), expected[i]) << i;
        }
    }

    // Raised again and destroyed while the handle is set: the clear is reported.
    rule->SetAlarmState(TRUE, 1, 0);
    ASSERT_EQ(recorder.calls.size(), 3u);
    // Destroying the rule while its handle is set reports the clear as a fourth call.
    rule.reset();
    ASSERT_EQ(recorder.calls.size(), 4u);
    EXPECT_FALSE(recorder.calls[3].raised);
}

// Counter records go only to channels 0 and above; the alarm record to any channel.
TEST(VARuleRegistry, CounterRecordParametersAndTheTestChannel)
{
    RecordingDatabase database;
    // Channel 5 writes counter records and test channel -1 writes none, so exactly one statement
    // is drained.
    auto context = Context(5, database.Get());
    auto rule = Loaded(context.get(), {4, {{"ID", 2}}, {{"Name", "x'; drop table t; --"}}, {kSquare}});
    ASSERT_NE(rule, nullptr);
    // A negative count, and a name holding quotes and a statement separator, reach the record
    // unchanged as bound parameter text.
    rule->InsertCounterRecord(CDateTimeMs(2026, 12, 15, 8, 0, 0, 0), CDateTimeMs(2026, 12, 15, 8, 0, 5, 0),
                              -3);
    auto test = Context(-1, database.Get());
    auto testRule = Loaded(test.get(), {4, {}, {}, {kSquare}});
    testRule->InsertCounterRecord(CDateTimeMs(2026, 12, 15, 8, 0, 0, 0),
                                  CDateTimeMs(2026, 12, 15, 8, 0, 5, 0), 1);
    const auto calls = database.Drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?");
    // Channel, rule ID, type, start, end, count, name and a trailing 0 field.
    const std::string expected[] = {
        "5", "2", "4", "2026-12-15 08:00:00", "2026-12-15 08:00:05", "-3", "x'; drop table t; --", "0"};
    ASSERT_EQ(calls[0].parameters.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[i]), expected[i]) << i;
    }
}
