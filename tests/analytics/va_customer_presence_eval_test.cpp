// The customer presence rule on the recorder: the registry values and trigger mask, the evaluation
// of synthetic pictures (presence, description, alarm with the interval as second value), counter
// records of 1 and 0 with a final record when the rule goes, the picture brought to the detector's
// size, and the evaluated rule as the player reads and draws it.
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_painter.h"
#include "analytics/rules/va_customer_presence_rule.h"
#include "analytics/rules/va_rule_set.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_customer_presence_eval_test {

using reelo::test::AlarmRecorder;
using reelo::test::ClearTestChannelRules;
using reelo::test::LocalClockScope;
using reelo::test::RecordingDatabase;
using reelo::test::RuleKeySpec;
using reelo::test::RuleTime;
using reelo::test::WriteTestRule;

constexpr int kWidth = 352;
constexpr int kHeight = 240;
constexpr LONGLONG kSecond = 10000000;
constexpr BYTE kBackground = 64;
constexpr BYTE kPatch = 200;

// A flat picture with a bright patch over each of the 16 x 16 blocks.
std::vector<BYTE> Picture(std::initializer_list<int> blocks = {})
{
    std::vector<BYTE> picture = reelo::test::MakeFlatYV12(kWidth, kHeight, kBackground);
    for (int block : blocks) {
        const int x = (block % 22) * 16;
        const int y = (block / 22) * 16;
        reelo::test::PaintLumaBox(picture, kWidth, kHeight, RECT{x, y, x + 16, y + 16}, kPatch);
    }
    return picture;
}

// "PeopleNotPresentTriggerMasks": 330 "F" with "T" at the blocks.
std::string Masks(std::initializer_list<int> blocks)
{
    std::string text(330, 'F');
    for (int block : blocks) {
        text[static_cast<size_t>(block)] = 'T';
    }
    return text;
}

// A recorder channel (3) over a frame pair with a recording database and alarm recorder; the rule
// is loaded from the test channel's "Rule0" key. Each evaluation takes the next picture one second
// of frame time (and local time) on.
class PresenceRig {
public:
    static constexpr int kChannel = 3;

    PresenceRig() : clock(RuleTime(2026, 12, 15, 9, 0, 0))
    {
        CRegistryKey(GetChannelAnalyticsKeyPath(kChannel).GetString()).WriteDWord("KernelResolution", 1);
        Push(Picture(), kWidth, kHeight);
        context = std::make_unique<CVAContext>(kChannel, &pair, database.Get());
        context->SetAlarmCallback(&AlarmRecorder::Callback);
    }

    CVACustomerPresenceRule* Load(std::vector<std::pair<std::string, DWORD>> numbers = {},
                                  std::vector<std::pair<std::string, std::string>> texts = {})
    {
        RuleKeySpec spec{16, std::move(numbers), std::move(texts), {}};
        ClearTestChannelRules();
        const CString path = WriteTestRule(0, spec);
        rule = std::make_unique<CVACustomerPresenceRule>(context.get(), 16);
        EXPECT_TRUE(rule->LoadRegistry(path));
        return rule.get();
    }

    void Push(const std::vector<BYTE>& picture, int width, int height)
    {
        CSharedImage* shared = reelo::test::MakeSharedYV12(picture, width, height);
        pair.SetFrame(kChannel, shared);
    }

    void Evaluate(const std::vector<BYTE>& picture)
    {
        Push(picture, kWidth, kHeight);
        time += kSecond;
        context->SetFrameTime(time);
        clock.Set(time);
        rule->Evaluate();
    }

    std::string Description() const { return rule->GetDescription().GetString(); }

    LocalClockScope clock;
    LONGLONG time = RuleTime(2026, 12, 15, 9, 0, 0);
    RecordingDatabase database;
    AlarmRecorder alarms;
    CVAFramePair pair;
    std::unique_ptr<CVAContext> context;
    std::unique_ptr<CVACustomerPresenceRule> rule;
};

TEST(VACustomerPresenceRule, RegistryValuesAndTheirDefaults)
{
    PresenceRig rig;
    CVACustomerPresenceRule* rule = rig.Load();
    EXPECT_EQ(rule->GetSensitivity(), 50);
    EXPECT_EQ(rule->GetTriggerBlocks(), 1);
    EXPECT_TRUE(rule->IsAlarmEnabled());
    EXPECT_EQ(rule->GetAlarmThreshold(), 1);
    EXPECT_EQ(rule->GetAlarmInterval(), 5);
    ASSERT_NE(rule->GetDetector(), nullptr);
    // Without a mask text no block triggers.
    EXPECT_FALSE(rule->GetDetector()->IsInMask(0));

    rule = rig.Load({{"PeopleNotPresentSensitivity", 30},
                     {"PeopleNotPresentTriggerBlocks", 3},
                     {"PeopleNotPresentAlarmEnabled", 0},
                     {"PeopleNotPresentAlarmThreshold", 2},
                     {"PeopleNotPresentAlarmInterval", 9}},
                    {{"PeopleNotPresentTriggerMasks", Masks({23}).substr(0, 100) + "t"}});
    EXPECT_EQ(rule->GetSensitivity(), 30);
    EXPECT_EQ(rule->GetTriggerBlocks(), 3);
    EXPECT_FALSE(rule->IsAlarmEnabled());
    EXPECT_EQ(rule->GetAlarmThreshold(), 2);
    EXPECT_EQ(rule->GetAlarmInterval(), 9);
    CVABlockMotionDetector* detector = rule->GetDetector();
    EXPECT_EQ(detector->GetSensitivity(), 30u);
    EXPECT_EQ(detector->GetTriggerCount(), 3u);
    EXPECT_TRUE(detector->IsResetPending());
    for (int i = 0; i < 396; ++i) {
        EXPECT_EQ(detector->IsInMask(i), i == 23) << i; // a lower-case "t" is no trigger block
    }
}

// Only block 23 (second row, second block) triggers: the first evaluation stores the picture, a
// patch in block 24 is no presence, one in block 23 is.
TEST(VACustomerPresenceRule, MovingPatchInTheTriggerBlockMeansPresence)
{
    PresenceRig rig;
    CVACustomerPresenceRule* rule =
        rig.Load({{"PeopleNotPresentAlarmEnabled", 0}}, {{"PeopleNotPresentTriggerMasks", Masks({23})}});
    struct Step {
        std::vector<BYTE> picture;
        int triggered;
        const char* description;
    };
    const Step steps[] = {
        {Picture({23}), 0, "Triggered Blocks Count: 0/1 - Customer Not Present"},
        {Picture({23, 24}), 0, "Triggered Blocks Count: 0/1 - Customer Not Present"},
        {Picture({24}), 1, "Triggered Blocks Count: 1/1 - Customer Present"},
        {Picture({24}), 0, "Triggered Blocks Count: 0/1 - Customer Not Present"},
    };
    for (const Step& step : steps) {
        rig.Evaluate(step.picture);
        EXPECT_EQ(rule->GetTriggered(), step.triggered) << step.description;
        EXPECT_EQ(rule->IsPresent(), step.triggered >= 1) << step.description;
        EXPECT_EQ(rig.Description(), step.description);
        EXPECT_EQ(rule->GetPicture(), nullptr); // handed over to the detector and released
    }
    EXPECT_EQ(rig.alarms.calls.size(), 0u);
}

// With two trigger blocks a single moving block does not make the detector signal, so nothing
// counts; a detector that needs one block (a rule read from XML with "B" 2 and then evaluated keeps
// the detector's starting trigger count of 1) counts the one block against the two.
TEST(VACustomerPresenceRule, TwoTriggerBlocksNeedTwoMovingBlocks)
{
    PresenceRig rig;
    CVACustomerPresenceRule* rule =
        rig.Load({{"PeopleNotPresentTriggerBlocks", 2}, {"PeopleNotPresentAlarmEnabled", 0}},
                 {{"PeopleNotPresentTriggerMasks", Masks({23, 24})}});
    rig.Evaluate(Picture());
    rig.Evaluate(Picture({23}));
    EXPECT_EQ(rule->GetTriggered(), 0);
    EXPECT_EQ(rig.Description(), "Triggered Blocks Count: 0/2 - Customer Not Present");
    rig.Evaluate(Picture({24}));
    EXPECT_EQ(rule->GetTriggered(), 2);
    EXPECT_EQ(rig.Description(), "Triggered Blocks Count: 2/2 - Customer Present");

    auto parsed =
        va_fixtures::Parse("<Rule N=\"x\" RT=\"16\" E=\"1\"><Data C=\"0\" A=\"0\" B=\"2\"/></Rule>", "/Rule");
    ASSERT_NE(parsed, nullptr);
    rig.rule = std::make_unique<CVACustomerPresenceRule>(rig.context.get(), 16);
    rig.rule->LoadXml(parsed->element.get());
    EXPECT_EQ(rig.rule->GetDetector(), nullptr);
    rig.Evaluate(Picture());
    ASSERT_NE(rig.rule->GetDetector(), nullptr);
    EXPECT_EQ(rig.rule->GetDetector()->GetTriggerCount(), 1u);
    rig.Evaluate(Picture({23}));
    EXPECT_EQ(rig.rule->GetTriggered(), 1);
    EXPECT_FALSE(rig.rule->IsPresent());
    EXPECT_EQ(rig.Description(), "Triggered Blocks Count: 1/2 - Customer Not Present");
}

// The alarm is raised while the count reaches the threshold, with the interval as its second
// value; threshold 0 raises it at every evaluation; the switch off raises nothing.
TEST(VACustomerPresenceRule, AlarmCarriesTheIntervalAndFollowsTheThreshold)
{
    PresenceRig rig;
    CVACustomerPresenceRule* rule =
        rig.Load({{"ID", 4}, {"AlarmDwell", 0}, {"PeopleNotPresentAlarmInterval", 7}},
                 {{"Name", "Till"}, {"PeopleNotPresentTriggerMasks", Masks({23})}});
    rig.Evaluate(Picture());
    EXPECT_FALSE(rule->IsAlarmed());
    rig.Evaluate(Picture({23}));
    EXPECT_TRUE(rule->IsAlarmed());
    ASSERT_EQ(rig.alarms.calls.size(), 1u);
    EXPECT_TRUE(rig.alarms.calls[0].raised);
    EXPECT_EQ(rig.alarms.calls[0].eventType, 116);
    EXPECT_EQ(rule->GetAlarmValue(), 1);
    EXPECT_EQ(rule->GetAlarmValue2(), 7);
    rig.Evaluate(Picture({23}));
    EXPECT_FALSE(rule->IsAlarmed());
    ASSERT_EQ(rig.alarms.calls.size(), 2u);
    const auto calls = rig.database.WaitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].parameters.size(), 11u);
    EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[0]), "3");
    EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[1]), "4");
    EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[2]), "16");
    EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[5]), "1");
    EXPECT_EQ(reelo::test::ParameterText(calls[0].parameters[6]), "7");
    EXPECT_NE(reelo::test::ParameterText(calls[0].parameters[8])
                  .find("Triggered Blocks Count: 1/1 - Customer Present"),
              std::string::npos);

    rule = rig.Load({{"PeopleNotPresentAlarmThreshold", 0}}, {{"PeopleNotPresentTriggerMasks", Masks({23})}});
    rig.alarms.calls.clear();
    for (int i = 0; i < 4; ++i) {
        rig.Evaluate(Picture());
        EXPECT_TRUE(rule->IsAlarmed()) << i;
        EXPECT_EQ(rule->GetAlarmValue(), 0);
        EXPECT_EQ(rule->GetAlarmValue2(), 5);
    }
    EXPECT_EQ(rig.alarms.calls.size(), 1u);

    rule = rig.Load({{"PeopleNotPresentAlarmThreshold", 0}, {"PeopleNotPresentAlarmEnabled", 0}},
                    {{"PeopleNotPresentTriggerMasks", Masks({23})}});
    rig.alarms.calls.clear();
    rig.Evaluate(Picture());
    rig.Evaluate(Picture({23}));
    EXPECT_FALSE(rule->IsAlarmed());
    EXPECT_TRUE(rig.alarms.calls.empty());
}

// Counter records every 5 s of frame time hold 1 when the mean count of the window is above 0,
// else 0; the rule's end writes a final record.
TEST(VACustomerPresenceRule, CounterRecordsPresenceAsOneOrZero)
{
    PresenceRig rig;
    rig.Load(
        {{"ID", 2}, {"DBCounterUpdate", 1}, {"DBUpdateInterval", 5}, {"PeopleNotPresentAlarmEnabled", 0}},
        {{"Name", "Till 'A'"}, {"PeopleNotPresentTriggerMasks", std::string(330, 'T')}});
    const std::vector<BYTE> flat = Picture();
    const std::vector<BYTE> busy = Picture({23, 24, 25, 45, 46, 47, 67, 68, 69, 100});
    // 9:00:01 .. 9:00:05: stored, then 10 moving blocks four times: mean 8.
    for (int i = 0; i < 5; ++i) {
        rig.Evaluate(i % 2 == 0 ? flat : busy);
    }
    EXPECT_EQ(rig.rule->GetTriggered(), 10);
    // 9:00:06 .. 9:00:10: nothing moves.
    for (int i = 0; i < 5; ++i) {
        rig.Evaluate(flat);
    }
    // 9:00:11: movement; then the rule goes.
    rig.Evaluate(busy);
    rig.rule.reset();
    const auto calls = rig.database.WaitForCalls(3);
    ASSERT_EQ(calls.size(), 3u);
    const std::string expected[3][8] = {
        {"3", "2", "16", "2026-12-15 09:00:00", "2026-12-15 09:00:05", "1", "Till 'A'", "0"},
        {"3", "2", "16", "2026-12-15 09:00:05", "2026-12-15 09:00:10", "0", "Till 'A'", "0"},
        {"3", "2", "16", "2026-12-15 09:00:10", "2026-12-15 09:00:11", "1", "Till 'A'", "0"},
    };
    for (size_t record = 0; record < 3; ++record) {
        EXPECT_EQ(calls[record].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?");
        ASSERT_EQ(calls[record].parameters.size(), 8u);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(reelo::test::ParameterText(calls[record].parameters[i]), expected[record][i])
                << record << " " << i;
        }
    }
}

// A picture of another size is resized into 352 x 240 (nearest neighbour, chroma too).
TEST(VACustomerPresenceRule, CapturePictureResizesOtherSizes)
{
    PresenceRig rig;
    CVACustomerPresenceRule* rule = rig.Load();
    std::vector<BYTE> large = reelo::test::MakeFlatYV12(704, 480, kBackground);
    reelo::test::PaintLumaBox(large, 704, 480, RECT{64, 64, 96, 96}, kPatch);
    rig.Push(large, 704, 480);
    ASSERT_EQ(rig.context->GetCurrentImage()->GetWidth(), 704);
    rule->CapturePicture();
    ASSERT_NE(rule->GetPicture(), nullptr);
    ASSERT_EQ(rule->GetPicture()->GetSize(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
    const BYTE* bits = rule->GetPicture()->GetBits();
    EXPECT_EQ(bits[40 * kWidth + 40], kPatch);
    EXPECT_EQ(bits[32 * kWidth + 32], kPatch);
    EXPECT_EQ(bits[48 * kWidth + 48], kBackground);
    EXPECT_EQ(bits[10 * kWidth + 10], kBackground);
    EXPECT_EQ(bits[kWidth * kHeight + 5], 128);

    // A picture of the size is copied as it is.
    std::vector<BYTE> same = Picture({0});
    same[kWidth * kHeight] = 77;
    rig.Push(same, kWidth, kHeight);
    rule->CapturePicture();
    ASSERT_NE(rule->GetPicture(), nullptr);
    EXPECT_EQ(std::vector<BYTE>(rule->GetPicture()->GetBits(), rule->GetPicture()->GetBits() + same.size()),
              same);
}

// The evaluated rule's "Rule" element read back by the player's rule set and drawn: the count,
// the description and the alarm; the player's rule makes no detector.
TEST(VACustomerPresenceRule, PlayerReadsAndDrawsTheEvaluatedRule)
{
    PresenceRig rig;
    rig.Load({{"PeopleNotPresentTriggerBlocks", 1}},
             {{"Name", "Till"}, {"PeopleNotPresentTriggerMasks", Masks({23})}});
    rig.Evaluate(Picture());
    rig.Evaluate(Picture({23}));
    ASSERT_TRUE(rig.rule->IsAlarmed());
    const std::string written = va_fixtures::ToText(rig.rule->XmlExchange(TRUE, nullptr));
    EXPECT_NE(written.find("<Data C=\"1\" A=\"1\" B=\"1\" />"), std::string::npos) << written;

    auto player = va_fixtures::MakeContext(704, 480);
    ASSERT_NE(player, nullptr);
    auto parsed = va_fixtures::Parse("<RuleSet>" + written + "</RuleSet>", "/RuleSet");
    ASSERT_NE(parsed, nullptr);
    CVARuleSet set(player.get(), parsed->element.get());
    ASSERT_EQ(set.GetCount(), 1);
    auto* read = dynamic_cast<CVACustomerPresenceRule*>(set.GetAt(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetTriggered(), 1);
    EXPECT_EQ(read->GetTriggerBlocks(), 1);
    EXPECT_FALSE(read->IsPresent()); // "C" is not read back
    EXPECT_EQ(read->GetDetector(), nullptr);

    CVAPainter* painter = player->GetPainter();
    HDC dc = CreateCompatibleDC(nullptr);
    painter->BeginPaint(dc, RECT{0, 0, 704, 480});
    painter->DrawRules(&set);
    ASSERT_EQ(painter->GetMessageCount(), 1);
    EXPECT_STREQ(painter->GetMessage(0).m_text.GetString(),
                 "[Till - Alarmed] Triggered Blocks Count: 1/1 - Customer Present");
    painter->EndPaint();
    DeleteDC(dc);
}

} // namespace va_customer_presence_eval_test
