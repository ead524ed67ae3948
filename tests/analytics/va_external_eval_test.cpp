// The recorder's road of the external rule: registry load and registration, the client's alarm
// events with the wall-clock hold of "AlarmDwell", silent periods written as alarm records, and
// the request handlers applied to a rule directly (trails, rows, texts).
#include "analytics/external/va_external_protocol.h"
#include "analytics/external/va_external_rule.h"
#include "analytics/external/va_external_server.h"
#include "analytics/model/va_context.h"
#include "core/registry_key.h"
#include "link/command_message.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/va_crossing_rig.h"
#include "tests/support/va_rule_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace va_external_eval_test {

using reelo::test::AlarmRecorder;
using reelo::test::ClearTestChannelRules;
using reelo::test::ParameterTexts;
using reelo::test::RecordingDatabase;
using reelo::test::RuleKeySpec;
using reelo::test::RuleTime;
using reelo::test::WriteTestRule;

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kFrame = kSecond / 10;

// The hold's UTC clock, set by the test while it lives.
class UtcClockScope {
public:
    explicit UtcClockScope(LONGLONG start) : m_now(std::make_shared<LONGLONG>(start))
    {
        SetExternalRuleUtcClock([now = m_now] { return *now; });
    }
    ~UtcClockScope() { SetExternalRuleUtcClock({}); }
    UtcClockScope(const UtcClockScope&) = delete;
    UtcClockScope& operator=(const UtcClockScope&) = delete;
    void Advance(LONGLONG ticks) { *m_now += ticks; }

private:
    std::shared_ptr<LONGLONG> m_now;
};

class VAExternalEval : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration starts the listener: on a port of this test, never the default one.
        reelo::test::LoopbackListener probe;
        CRegistryKey key(kExternalAnalyticsKey, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        key.WriteDWord("VAServerPort", probe.Port());
        key.DeleteValue("VAAllowedClients");
        key.DeleteValue("VAServerAddress");
        probe.Close();
        m_start = RuleTime(2026, 12, 15, 9, 0, 0);
        m_context = reelo::test::CrossingContext(4, m_database.Get(), m_start);
    }
    void TearDown() override { StopExternalAnalyticsServer(); }

    std::unique_ptr<CVAExternalRule> Load(std::vector<std::pair<std::string, DWORD>> numbers,
                                          BOOL* kept = nullptr)
    {
        ClearTestChannelRules();
        numbers.emplace_back("ID", 6);
        const CString path = WriteTestRule(0, RuleKeySpec{12, numbers, {{"Name", "Lane"}}, {}});
        auto rule = std::make_unique<CVAExternalRule>(m_context.get(), 12);
        const BOOL result = rule->LoadRegistry(path);
        if (kept != nullptr) {
            *kept = result;
        }
        return rule;
    }

    void AtFrame(int frame) { m_context->SetFrameTime(m_start + frame * kFrame); }

    // A client's event as the connection handler hands it over, and the frame's Tick after it.
    static void Event(CVAExternalRule& rule, BOOL alarmed, const CString& description, BOOL silent,
                      const CString& details)
    {
        rule.OnAlarmEvent(alarmed, description, silent, details);
        rule.Tick();
    }

    AlarmRecorder m_alarms;
    RecordingDatabase m_database;
    LONGLONG m_start = 0;
    std::unique_ptr<CVAContext> m_context;
};

std::unique_ptr<CTextRecordSet> RecordSet(const std::string& text)
{
    auto set = std::make_unique<CTextRecordSet>();
    if (!set->SetText(text.c_str()) || !set->Parse()) {
        return nullptr;
    }
    set->MoveFirst();
    return set;
}

} // namespace va_external_eval_test

using namespace va_external_eval_test;

// An enabled rule is kept without regions and registered under its channel and ID; a disabled one
// is dropped and never reachable; the rule that goes takes its registration with it.
TEST_F(VAExternalEval, LoadRegistryRegistersEnabledRules)
{
    BOOL kept = FALSE;
    auto rule = Load({}, &kept);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(rule->IsRegistered());
    const CString channel("4");
    EXPECT_EQ(FindExternalRule("6", &channel), rule.get());
    EXPECT_EQ(FindExternalRule("6", nullptr), rule.get());
    EXPECT_EQ(FindExternalRule("06", nullptr), nullptr);
    EXPECT_EQ(FindExternalRule("+6", nullptr), nullptr);
    rule.reset();
    EXPECT_EQ(FindExternalRule("6", nullptr), nullptr);

    auto disabled = Load({{"Enabled", 0}}, &kept);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(disabled->IsRegistered());
    EXPECT_EQ(FindExternalRule("6", nullptr), nullptr);
}

// A quiet event on a raised alarm with "AlarmDwell" 5 holds it for 5 s of wall-clock time, cleared
// by the first Tick after; an alarmed event in between cancels the hold; with 0 the alarm clears at
// once. Every raise and clear notifies, and the clear writes the alarm record.
TEST_F(VAExternalEval, AlarmHoldIsWallClockSeconds)
{
    UtcClockScope clock(RuleTime(2026, 12, 15, 8, 0, 0));
    auto rule = Load({{"AlarmDwell", 5}});
    AtFrame(1);
    Event(*rule, TRUE, "person", FALSE, "");
    EXPECT_TRUE(rule->IsAlarmed());
    AtFrame(2);
    Event(*rule, FALSE, "", FALSE, "");
    EXPECT_TRUE(rule->IsAlarmed());
    EXPECT_TRUE(rule->IsHoldActive());
    clock.Advance(5 * kSecond - 1);
    rule->Tick();
    EXPECT_TRUE(rule->IsAlarmed());
    // Raised again within the hold: the hold is off and a later tick leaves the alarm.
    Event(*rule, TRUE, "", FALSE, "");
    EXPECT_FALSE(rule->IsHoldActive());
    clock.Advance(10 * kSecond);
    rule->Tick();
    EXPECT_TRUE(rule->IsAlarmed());
    // Quiet again: cleared by the tick at exactly the hold's end.
    AtFrame(30);
    Event(*rule, FALSE, "", FALSE, "");
    clock.Advance(5 * kSecond);
    AtFrame(31);
    rule->TickAndGetAlarmBits();
    EXPECT_FALSE(rule->IsAlarmed());
    EXPECT_FALSE(rule->IsHoldActive());
    ASSERT_EQ(m_alarms.calls.size(), 2u);
    EXPECT_TRUE(m_alarms.calls[0].raised);
    EXPECT_FALSE(m_alarms.calls[1].raised);
    EXPECT_EQ(m_alarms.calls[1].stateChangeTime, m_start + 31 * kFrame);
    EXPECT_EQ(m_alarms.calls[1].ruleId, 6);

    // No dwell: the quiet event clears at once.
    auto quick = Load({{"AlarmDwell", 0}});
    Event(*quick, TRUE, "", FALSE, "");
    Event(*quick, FALSE, "", FALSE, "");
    EXPECT_FALSE(quick->IsAlarmed());
    EXPECT_EQ(m_alarms.calls.size(), 4u);
}

// Silent alarmed, silent alarmed, silent quiet: one alarm record from the first event's frame time
// to the last's, named after the rule with " (silent)" and carrying the client's details as a
// parameter, whatever they hold; the alarm never changes and nobody is notified. A silent quiet
// event without an open period writes nothing.
TEST_F(VAExternalEval, SilentPeriodsWriteOneRecord)
{
    auto rule = Load({{"IsPrivate", 1}});
    AtFrame(3);
    Event(*rule, FALSE, "", TRUE, "nothing open");
    Event(*rule, TRUE, "", TRUE, "first");
    EXPECT_EQ(rule->GetSilentAlarmStart(), m_start + 3 * kFrame);
    AtFrame(12);
    Event(*rule, TRUE, "", TRUE, "second");
    AtFrame(47);
    const CString details("O'Brien'); DROP TABLE va_alarms; --");
    Event(*rule, FALSE, "", TRUE, details);
    EXPECT_EQ(rule->GetSilentAlarmStart(), 0);
    EXPECT_FALSE(rule->IsAlarmed());
    EXPECT_TRUE(m_alarms.calls.empty());

    const auto calls = m_database.WaitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_alarms] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    const std::vector<std::string> expected = {"4",
                                               "6",
                                               "12",
                                               "2026-12-15 09:00:00",
                                               "2026-12-15 09:00:04",
                                               "0",
                                               "0",
                                               "Lane",
                                               "Lane (silent)",
                                               "1",
                                               details.GetString()};
    EXPECT_EQ(ParameterTexts(calls[0]), expected);
    rule.reset();
    EXPECT_EQ(m_database.Drain().size(), 1u);
}

// An empty description keeps the old one but the details are always replaced; an inactive rule
// drops events whole.
TEST_F(VAExternalEval, DescriptionDetailsAndInactiveRules)
{
    auto rule = Load({{"AlarmDwell", 0}});
    Event(*rule, TRUE, "two people", FALSE, "zone B");
    Event(*rule, TRUE, "", FALSE, "");
    EXPECT_STREQ(rule->GetDescription().GetString(), "two people");
    EXPECT_STREQ(rule->GetDetails().GetString(), "");
    EXPECT_NE(std::string(rule->GetStatusText().GetString()).find("two people"), std::string::npos);

    auto disabled = Load({{"Enabled", 0}});
    Event(*disabled, TRUE, "ignored", FALSE, "ignored");
    Event(*disabled, TRUE, "", TRUE, "");
    EXPECT_FALSE(disabled->IsAlarmed());
    EXPECT_STREQ(disabled->GetDescription().GetString(), "");
    EXPECT_STREQ(disabled->GetDetails().GetString(), "");
    EXPECT_EQ(disabled->GetSilentAlarmStart(), 0);
}

// A connection's thread only hands its events over: nothing of the rule changes, nobody is notified
// and nothing is written until the frame's Tick applies them, in order and on its own thread (a
// raise and a clear in one go are two notifications). A hold counts from the event's arrival, not
// from the Tick. Of more events than wait at most, the oldest go.
TEST_F(VAExternalEval, EventsWaitForTheFramesTick)
{
    UtcClockScope clock(RuleTime(2026, 12, 15, 8, 0, 0));
    auto rule = Load({{"AlarmDwell", 0}});
    AtFrame(5);
    std::thread connection([&rule] {
        rule->OnAlarmEvent(TRUE, "at the door", FALSE, "cam B");
        rule->OnAlarmEvent(FALSE, "", FALSE, "");
        rule->OnAlarmEvent(TRUE, "", TRUE, "silent");
        rule->OnAlarmEvent(FALSE, "", TRUE, "silent");
    });
    connection.join();
    EXPECT_EQ(rule->GetPendingAlarmEventCount(), 4);
    EXPECT_FALSE(rule->IsAlarmed());
    EXPECT_STREQ(rule->GetDescription().GetString(), "");
    EXPECT_EQ(rule->GetSilentAlarmStart(), 0);
    EXPECT_TRUE(m_alarms.calls.empty());
    AtFrame(9);
    rule->Tick();
    EXPECT_EQ(rule->GetPendingAlarmEventCount(), 0);
    ASSERT_EQ(m_alarms.calls.size(), 2u);
    EXPECT_TRUE(m_alarms.calls[0].raised);
    EXPECT_FALSE(m_alarms.calls[1].raised);
    EXPECT_EQ(m_alarms.calls[1].stateChangeTime, m_start + 9 * kFrame);
    EXPECT_STREQ(rule->GetDescription().GetString(), "at the door");
    EXPECT_FALSE(rule->IsAlarmed());
    // The alarm's record, then the silent period's, both at the Tick's frame time.
    const auto calls = m_database.WaitForCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(ParameterTexts(calls[1])[8], "Lane (silent)");

    auto held = Load({{"AlarmDwell", 5}});
    Event(*held, TRUE, "", FALSE, "");
    held->OnAlarmEvent(FALSE, "", FALSE, "");
    clock.Advance(3 * kSecond);
    held->Tick();
    EXPECT_TRUE(held->IsHoldActive());
    clock.Advance(2 * kSecond);
    held->Tick();
    EXPECT_FALSE(held->IsAlarmed());

    // The oldest of too many waiting events (the raise) goes.
    auto flooded = Load({{"AlarmDwell", 0}});
    flooded->OnAlarmEvent(TRUE, "", FALSE, "");
    for (int i = 0; i < CVAExternalRule::kMaxPendingAlarmEvents; ++i) {
        flooded->OnAlarmEvent(FALSE, "", TRUE, "");
    }
    EXPECT_EQ(flooded->GetPendingAlarmEventCount(), CVAExternalRule::kMaxPendingAlarmEvents);
    flooded->Tick();
    EXPECT_FALSE(flooded->IsAlarmed());
}

// The handlers on record sets: trail tokens, every row of a request, the bounds of rows and
// points, texts set, removed and cleared, and unknown operations.
TEST_F(VAExternalEval, HandlersReadEveryRowWithinBounds)
{
    CVAExternalRule rule(m_context.get(), 12);
    const struct {
        const char* trail;
        std::vector<POINT> points;
    } trails[] = {
        {"10,20;12,24;15,30", {{10, 20}, {12, 24}, {15, 30}}},
        {"7", {{0, 7}}},
        {"3,4", {{3, 4}}},
        {"", {}},
        {"a,b;-5,x9", {{0, 0}, {-5, 0}}},
        {"99999999999,-99999999999", {{2147483647, -2147483647 - 1}}},
    };
    for (const auto& c : trails) {
        CExternalObject object;
        AddExternalTrail(object, c.trail);
        ASSERT_EQ(object.GetTrail().size(), c.points.size()) << c.trail;
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(object.GetTrail()[i].x, c.points[i].x) << c.trail;
            EXPECT_EQ(object.GetTrail()[i].y, c.points[i].y) << c.trail;
        }
    }

    // Columns in any letter case; a missing one reads as 0 or empty.
    auto meta = RecordSet("Command\x04Operation\x04RuleID\x04OBJECTID\x04left\x04Top\x04Trail\x05"
                          "ExternalAlarm\x04VideoMeta\x04"
                          "1\x04"
                          "a\x04"
                          "5\x04"
                          "6\x04"
                          "1,2;3,4\x05"
                          "\x04\x04\x04"
                          "b\x04"
                          "7\x05");
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(ApplyExternalOperation("VideoMeta", *meta, rule));
    ASSERT_EQ(rule.GetMetaObjectCount(), 2);
    EXPECT_STREQ(rule.GetMetaObject(0).GetId().GetString(), "a");
    EXPECT_EQ(rule.GetMetaObject(0).GetBox().left, 5);
    EXPECT_EQ(rule.GetMetaObject(0).GetBox().top, 6);
    EXPECT_EQ(rule.GetMetaObject(0).GetTrail().size(), 2u);
    EXPECT_EQ(rule.GetMetaObject(1).GetBox().left, 7);
    EXPECT_EQ(rule.GetMetaObject(1).GetBox().top, 0);

    auto texts = RecordSet("Command\x04Key\x04Value\x05"
                           "ExternalAlarm\x04"
                           "a\x04"
                           "A\x05"
                           "\x04"
                           "b\x04"
                           "B\x05");
    ASSERT_NE(texts, nullptr);
    EXPECT_TRUE(ApplyExternalOperation("CustomText", *texts, rule));
    EXPECT_EQ(rule.GetCustomTexts().size(), 2u);
    auto cleared = RecordSet("ClearAll\x04Key\x04Value\x05"
                             "true\x04"
                             "c\x04"
                             "C\x05");
    ASSERT_NE(cleared, nullptr);
    EXPECT_TRUE(ApplyExternalOperation("CustomText", *cleared, rule));
    ASSERT_EQ(rule.GetCustomTexts().size(), 1u);
    EXPECT_STREQ(rule.GetCustomTexts().at("c").GetString(), "C");
    // A rule keeps a bounded number of texts: new keys beyond are dropped, known keys still change.
    for (int i = 0; i < CVAExternalRule::kMaxCustomTexts + 10; ++i) {
        rule.SetCustomText(("k" + std::to_string(i)).c_str(), "v");
    }
    EXPECT_EQ(rule.GetCustomTexts().size(), static_cast<size_t>(CVAExternalRule::kMaxCustomTexts));
    rule.SetCustomText("c", "changed");
    EXPECT_STREQ(rule.GetCustomTexts().at("c").GetString(), "changed");

    auto other = RecordSet("Key\x05x\x05");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(ApplyExternalOperation("alarmevent", *other, rule));
    EXPECT_FALSE(ApplyExternalOperation("", *other, rule));
    EXPECT_FALSE(rule.IsAlarmed());
}
