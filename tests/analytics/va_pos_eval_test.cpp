// The recorder's road of the point-of-sale regions: the stretches a trace spent at the registers
// matched to transactions by their dwell limits, the records' text and database rows, the mark
// that keeps a second crossing to newer points, the text's life in the written element, and an
// "out" crossing of a tripwire that hands its trace over, read back and drawn by the player.
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_rule_state.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_pos_regions.h"
#include "analytics/rules/va_rule_region.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "tests/support/va_crossing_rig.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_rule_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_pos_eval_test {

using reelo::test::AddWalker;
using reelo::test::ClearTestChannelRules;
using reelo::test::CrossingContext;
using reelo::test::ParameterTexts;
using reelo::test::PlayerDrawing;
using reelo::test::PosRegionSpec;
using reelo::test::RecordingDatabase;
using reelo::test::RuleTime;
using reelo::test::StepWalker;
using reelo::test::WalkerBox;
using reelo::test::WritePosRegions;
using reelo::test::WriteTestRule;

constexpr LONGLONG kPosSecond = 10000000;
constexpr char kPosSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_pos] ?, ?, ?, ?, ?, ?, ?";
// Two registers side by side in the 352 x 240 analysis frame: x 50..150 and 200..300, y 50..150.
const PosRegionSpec kRegisterOne{"100,100;300,100;300,300;100,300", 1};
const PosRegionSpec kRegisterTwo{"400,100;600,100;600,300;400,300", 2};
constexpr int kOneX = 100;
constexpr int kTwoX = 250;
constexpr int kAisleX = 175; // between the registers
constexpr int kRowY = 100;

// Point-of-sale regions loaded from a rule key of the test channel.
std::unique_ptr<CVAPosRegion> LoadPos(CVAContext* context, const std::vector<PosRegionSpec>& regions)
{
    ClearTestChannelRules();
    const CString ruleKey = WriteTestRule(0, {1, {}, {}, {"0,240;704,240"}});
    WritePosRegions(ruleKey, regions);
    auto pos = std::make_unique<CVAPosRegion>(context);
    pos->SetName(CString("Till"));
    pos->SetPrivate(TRUE);
    EXPECT_EQ(pos->LoadRegistry(ruleKey), static_cast<int>(regions.size()));
    return pos;
}

// A trace walking the legs: each leg is an x and a number of points at steps of stepTicks.
class PosWalk {
public:
    PosWalk(CVAContext* context, LONGLONG start, LONGLONG stepTicks)
        : m_context(context), m_trace(context), m_time(start), m_step(stepTicks)
    {
    }
    PosWalk& Leg(int x, int points)
    {
        for (int i = 0; i < points; ++i) {
            const RECT box = WalkerBox(x, kRowY);
            m_trace.AddPoint(CVATracePoint(m_context, m_time, 0, &box, FALSE));
            m_time += m_step;
        }
        return *this;
    }
    const CVATrace& Trace() const { return m_trace; }

private:
    CVAContext* m_context;
    CVATrace m_trace;
    LONGLONG m_time;
    LONGLONG m_step;
};

} // namespace va_pos_eval_test

using namespace va_pos_eval_test;

// A stretch makes a record when its whole seconds lie within "POSDwell" and "POSDwellMax".
TEST(VAPosEval, StretchesWithinTheDwellLimitsBecomeRecords)
{
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, nullptr, start);
    struct Case {
        LONGLONG step;
        int points; // at the register; the stretch lasts (points - 1) steps
        DWORD dwell, dwellMax;
        bool record;
    };
    const Case cases[] = {
        {kPosSecond / 10, 11, 2, 300, false}, {kPosSecond / 10, 20, 2, 300, false},
        {kPosSecond / 10, 21, 2, 300, true},  {10 * kPosSecond, 31, 2, 300, true},
        {10 * kPosSecond, 32, 2, 300, false}, {kPosSecond / 10, 51, 5, 5, true},
        {kPosSecond / 10, 1, 0, 300, false}, // one point makes no stretch
    };
    for (const Case& c : cases) {
        auto pos = LoadPos(context.get(), {{kRegisterOne.points, 1, c.dwell, c.dwellMax}});
        PosWalk walk(context.get(), start, c.step);
        walk.Leg(kAisleX, 2).Leg(kOneX, c.points).Leg(kAisleX, 2);
        CVAObjectRuleState state;
        pos->ProcessTrace(walk.Trace(), &state);
        EXPECT_EQ(!pos->GetText().IsEmpty(), c.record) << c.points << " x " << c.step;
        EXPECT_EQ(state.m_posMark, walk.Trace().GetNewest().GetTime());
        EXPECT_EQ(pos->GetRecords().GetCount(), 0); // taken as text
    }
}

// Register 1, then register 2, then out: two records in time order, as text and as rows; a second
// crossing of the object only looks at the points after the first one's.
TEST(VAPosEval, TwoRegistersInTimeOrderAndASecondCrossing)
{
    RecordingDatabase database;
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, database.Get(), start);
    auto pos = LoadPos(context.get(), {kRegisterOne, kRegisterTwo});
    DWORD now = 5000;
    pos->SetTickSource([&now] { return now; });
    // 0.0-0.1 aisle, 0.2-3.2 register 1, 3.3-7.3 register 2 (straight across), 7.4 aisle.
    PosWalk walk(context.get(), start, kPosSecond / 10);
    walk.Leg(kAisleX, 2).Leg(kOneX, 31).Leg(kTwoX, 41).Leg(kAisleX, 1);
    CVAObjectRuleState state;
    pos->ProcessTrace(walk.Trace(), &state);
    EXPECT_STREQ(pos->GetText().GetString(),
                 "POS Data | 2026-12-15 09:00:00 - 2026-12-15 09:00:03 at register 1"
                 " | 2026-12-15 09:00:03 - 2026-12-15 09:00:07 at register 2");
    EXPECT_EQ(pos->GetTextTick(), 5000u);

    // Later the object comes back to register 2 and leaves again.
    walk.Leg(kTwoX, 25).Leg(kAisleX, 1);
    now = 9000;
    pos->ProcessTrace(walk.Trace(), &state);
    EXPECT_STREQ(pos->GetText().GetString(),
                 "POS Data | 2026-12-15 09:00:07 - 2026-12-15 09:00:09 at register 2");

    const auto calls = database.Drain();
    const std::vector<std::vector<std::string>> rows = {
        {"3", "2026-12-15 09:00:00", "2026-12-15 09:00:03", "1", "Till", "3", "1"},
        {"3", "2026-12-15 09:00:03", "2026-12-15 09:00:07", "2", "Till", "4", "1"},
        {"3", "2026-12-15 09:00:07", "2026-12-15 09:00:09", "2", "Till", "2", "1"},
    };
    ASSERT_EQ(calls.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(calls[i].sql, kPosSql);
        EXPECT_EQ(ParameterTexts(calls[i]), rows[i]) << i;
    }
}

// Without a database connection, or with the switch off, the records still become text; the text
// is written back for 4000 ms of tick count.
TEST(VAPosEval, TextWithoutADatabaseAndItsLife)
{
    RecordingDatabase database;
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto bare = CrossingContext(3, nullptr, start);
    auto switchedOff = CrossingContext(3, database.Get(), start);
    for (CVAContext* context : {bare.get(), switchedOff.get()}) {
        auto pos = LoadPos(context, {kRegisterOne});
        pos->SetDatabaseUpdate(context == bare.get() ? TRUE : FALSE);
        DWORD now = 100;
        pos->SetTickSource([&now] { return now; });
        PosWalk walk(context, start, kPosSecond / 10);
        walk.Leg(kAisleX, 1).Leg(kOneX, 30).Leg(kAisleX, 1);
        CVAObjectRuleState state;
        pos->ProcessTrace(walk.Trace(), &state);
        const std::string text = "POS Data | 2026-12-15 09:00:00 - 2026-12-15 09:00:03 at register 1";
        EXPECT_EQ(pos->GetText().GetString(), text);
        now = 4099;
        const std::string regions =
            "<Regions><Region PR=\"1\" PD=\"2\" Points=\"" + kRegisterOne.points + "\" /></Regions>";
        EXPECT_EQ(va_fixtures::ToText(pos->XmlExchange(TRUE, nullptr)),
                  "<POS ST=\"" + text + "\">" + regions + "</POS>");
        now = 4100;
        EXPECT_EQ(va_fixtures::ToText(pos->XmlExchange(TRUE, nullptr)), "<POS ST=\"\">" + regions + "</POS>");
    }
    EXPECT_TRUE(database.Drain().empty());
}

// A person waits 4 s at register 1 below the line and leaves upwards: the tripwire's "out"
// crossing makes the record (row and text), which the player reads back from the written rule and
// shows in green.
TEST(VAPosEval, AnOutCrossingOfTheTripwireRecordsTheRegister)
{
    RecordingDatabase database;
    const LONGLONG start = RuleTime(2026, 12, 15, 9, 0, 0);
    auto context = CrossingContext(3, database.Get(), start);
    const CString channelKey = ClearTestChannelRules();
    const CString ruleKey = WriteTestRule(
        0, {1, {{"DBPOSUpdate", 1}, {"IsPOSPrivate", 0}}, {{"Name", "Exit"}}, {"0,240;704,240"}});
    // Register 1 below the line: x 50..150, y 150..230.
    WritePosRegions(ruleKey, {{"100,300;300,300;300,460;100,460", 1}});
    auto empty = va_fixtures::Parse("<RuleSet/>", "/RuleSet");
    CVARuleSet set(context.get(), empty->element.get());
    ASSERT_TRUE(set.LoadRegistry(channelKey));
    auto& rule = dynamic_cast<CVATripwireRule&>(*set.GetAt(0));
    ASSERT_NE(rule.GetPosRegion(), nullptr);
    DWORD now = 20000;
    rule.GetPosRegion()->SetTickSource([&now] { return now; });

    // 3 s standing at y 200, then 4 pixels a frame upwards: the register is left after y 152 (frame
    // 42), the far side reached at y 100 (frame 55), counted by the evaluation of frame 60.
    CVAObject* walker = nullptr;
    std::string written;
    for (int frame = 0; frame <= 65; ++frame) {
        context->SetFrameTime(start + frame * (kPosSecond / 10));
        const int y = frame <= 30 ? 200 : std::max(200 - 4 * (frame - 30), 20);
        if (walker == nullptr) {
            walker = &AddWalker(*context, kOneX, y);
        } else {
            StepWalker(*context, *walker, kOneX, y);
        }
        set.ProcessFrame();
        if (frame == 59) {
            EXPECT_EQ(rule.GetOutTotal(), 0);
        }
        if (frame == 62) {
            written = va_fixtures::ToText(set.XmlExchange(TRUE, nullptr));
        }
    }
    EXPECT_EQ(rule.GetOutTotal(), 1);
    const std::string text = "POS Data | 2026-12-15 09:00:00 - 2026-12-15 09:00:04 at register 1";
    EXPECT_EQ(rule.GetPosRegion()->GetText().GetString(), text);
    const auto calls = database.Drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sql, kPosSql);
    EXPECT_EQ(
        ParameterTexts(calls[0]),
        (std::vector<std::string>{"3", "2026-12-15 09:00:00", "2026-12-15 09:00:04", "1", "Exit", "4", "0"}));

    PlayerDrawing player(written);
    ASSERT_TRUE(player.Taken());
    CVARuleSet* shownSet = player.Overlay().GetRuleSet();
    ASSERT_NE(shownSet, nullptr);
    auto& shown = dynamic_cast<CVATripwireRule&>(*shownSet->GetAt(0));
    ASSERT_NE(shown.GetPosRegion(), nullptr);
    EXPECT_EQ(shown.GetPosRegion()->GetText().GetString(), text);
    EXPECT_EQ(shown.GetExitCount(), 1);
    // The text as a green message.
    EXPECT_GT(player.Count(RECT{0, 0, 352, 240}, RGB(0, 255, 0)), 20);
}
