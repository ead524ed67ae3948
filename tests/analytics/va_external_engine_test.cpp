// External rules inside the recorder's analytics engine, fed by clients over loopback TCP: whatever
// the clients send, every analysed frame keeps its metadata block with every rule and the channel's
// state; a document that would be too long loses the client data of its largest external rule
// first.
#include "analytics/engine/va_engine.h"
#include "analytics/external/va_external_rule.h"
#include "analytics/external/va_external_server.h"
#include "analytics/model/xml_element.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_external_client.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_external_engine_test {

using reelo::test::ExternalLinkClient;
using reelo::test::ExternalRequest;
using reelo::test::ExternalRow;

constexpr int kChannel = -1; // the test channel
constexpr DWORD kWaitMs = reelo::test::kExternalClientWaitMs;

// Analysis of every frame, a metadata block for each.
const std::vector<std::pair<std::string, DWORD>> kSettings = {
    {"SegmentationMethod", 1}, {"KernelResolution", 1}, {"MaxAnalyzeFPS", 10},
    {"OverrideFPS", 10},       {"SaveMeta", 1},         {"MetaInterval", 0}};

// External rules with the IDs 1 to names.size(), each with its name.
void WriteExternalRules(const std::vector<std::string>& names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        reelo::test::WriteTestRule(
            static_cast<int>(i),
            {12, {{"ID", static_cast<DWORD>(i + 1)}, {"AlarmDwell", 0}}, {{"Name", names[i]}}, {}});
    }
}

// A trail of count points.
std::string Trail(int count)
{
    std::string trail;
    for (int i = 0; i < count; ++i) {
        trail += std::to_string(i % 100) + "," + std::to_string(99 - i % 100) + ";";
    }
    return trail;
}

// count objects (or shapes), each with a trail of points points.
std::vector<ExternalRow> ObjectRows(int count, int points)
{
    std::vector<ExternalRow> rows;
    const std::string trail = Trail(points);
    for (int i = 0; i < count; ++i) {
        rows.push_back(reelo::test::ExternalMetaRow("o" + std::to_string(i), i % 5, "10,10,60,60", trail));
    }
    return rows;
}

// What the rules of a frame's block carry.
struct WrittenRule {
    std::string name;
    int alarmed = 0;
    int objects = 0;
    int shapes = 0;
    int texts = 0;
    size_t longestText = 0;
};

struct WrittenFrame {
    bool hasBlock = false;
    size_t length = 0;
    bool hasState = false;
    std::vector<WrittenRule> rules;
};

int CountChildren(CXmlElement& parent, const char* name)
{
    int count = 0;
    if (auto list = parent.FindChild(name)) {
        list->ForEachChild([&count](CXmlElement&) {
            ++count;
            return true;
        });
    }
    return count;
}

WrittenFrame ReadBlock(CVAEngine& engine)
{
    WrittenFrame frame;
    CSharedImage* block = engine.GetMetadataBlock(0);
    if (block == nullptr) {
        return frame;
    }
    const std::string text = reelo::test::BlockAnalyticsText(block);
    ReleaseSharedImage(block);
    frame.hasBlock = !text.empty();
    frame.length = text.size();
    CXmlDocument document;
    if (!document.Parse(text.c_str())) {
        return frame;
    }
    frame.hasState = document.FindElement("/VA/State") != nullptr;
    auto set = document.FindElement("/VA/RuleSet");
    if (set == nullptr) {
        return frame;
    }
    set->ForEachChild([&frame](CXmlElement& element) {
        WrittenRule rule;
        CString name;
        element.ExchangeString(FALSE, "N", name);
        rule.name = name.GetString();
        element.ExchangeInt(FALSE, "A", rule.alarmed);
        rule.objects = CountChildren(element, "ExternalObjects");
        rule.shapes = CountChildren(element, "RuleSettings");
        rule.texts = CountChildren(element, "CustomTexts");
        if (auto texts = element.FindChild("CustomTexts")) {
            texts->ForEachChild([&rule](CXmlElement& text) {
                CString value;
                text.ExchangeString(FALSE, "value", value);
                rule.longestText = std::max(rule.longestText, static_cast<size_t>(value.GetLength()));
                return true;
            });
        }
        frame.rules.push_back(rule);
        return true;
    });
    return frame;
}

class VAExternalEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = reelo::test::FreeExternalPort();
        reelo::test::WriteExternalServerSettings(m_port);
        reelo::test::ClearTestChannelRules();
    }
    void TearDown() override
    {
        StopExternalAnalyticsServer();
        reelo::test::ClearTestChannelRules();
    }

    // Analyses one flat frame (the n-th, 100 ms apart) and ticks the rules, as the recorder does.
    void Analyse(CVAEngine& engine, int n)
    {
        CSharedImage* picture =
            reelo::test::MakeSharedYV12(std::vector<BYTE>(176 * 120 * 3 / 2, 90), 176, 120);
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(engine.ProcessFrame(picture, CDateTimeMs(2026, 12, 16, 7, 0, 0, 0).AddMs(100 * n)));
        ReleaseSharedImage(picture);
        engine.TickRules();
    }

    DWORD m_port = 0;
};

// Clients of allowed peers send all they may, each request within a request's limit: long texts on
// one rule, or the most objects and shapes with the longest trails on three rules. Every frame
// still carries its block with every rule, its alarm and the channel's state; each rule keeps as
// much as its share of the document allows, texts cut to their longest.
TEST_F(VAExternalEngine, ClientFloodsNeverCostTheFrameItsBlock)
{
    struct Flood {
        const char* what;
        int rules;
        std::vector<ExternalRequest> requests; // sent to each rule (its ID filled in)
    };
    std::vector<Flood> floods;
    {
        Flood texts{"nine texts of a million bytes on one rule", 1, {}};
        for (int i = 0; i < 9; ++i) {
            texts.requests.push_back(
                {"CustomText",
                 "",
                 {{{"Key", "t" + std::to_string(i)}, {"Value", std::string(1000000, 'x')}}}});
        }
        floods.push_back(std::move(texts));
        Flood objects{"256 objects and 256 shapes with 256-point trails on three rules", 3, {}};
        objects.requests.push_back({"VideoMeta", "", ObjectRows(CVAExternalRule::kMaxObjects, 256)});
        objects.requests.push_back({"RuleSettings", "", ObjectRows(CVAExternalRule::kMaxObjects, 256)});
        floods.push_back(std::move(objects));
    }
    for (Flood& flood : floods) {
        SCOPED_TRACE(flood.what);
        reelo::test::ClearTestChannelRules();
        std::vector<std::string> names;
        for (int i = 1; i <= flood.rules; ++i) {
            names.push_back("Client " + std::to_string(i));
        }
        WriteExternalRules(names);
        reelo::test::ScopedTestChannelSettings settings(kSettings);
        CVAEngine engine(kChannel);
        Analyse(engine, 0);
        ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));

        ExternalLinkClient client;
        ASSERT_TRUE(client.Connect(m_port));
        for (int id = 1; id <= flood.rules; ++id) {
            ASSERT_TRUE(client.Exchange({"AlarmEvent", std::to_string(id), {{{"Alarmed", "1"}}}}));
            for (ExternalRequest request : flood.requests) {
                request.ruleId = std::to_string(id);
                ASSERT_TRUE(client.Exchange(request));
            }
        }
        // The events were applied by the first frame's Tick, after its block.
        Analyse(engine, 1);
        for (int n = 2; n <= 3; ++n) {
            Analyse(engine, n);
            const WrittenFrame frame = ReadBlock(engine);
            ASSERT_TRUE(frame.hasBlock) << "frame " << n;
            EXPECT_LE(frame.length, kMaxXmlTextLength);
            EXPECT_TRUE(frame.hasState);
            ASSERT_EQ(frame.rules.size(), names.size());
            for (size_t i = 0; i < names.size(); ++i) {
                const WrittenRule& rule = frame.rules[i];
                EXPECT_EQ(rule.name, names[i]);
                EXPECT_EQ(rule.alarmed, 1);
                if (flood.rules == 1) {
                    EXPECT_EQ(rule.texts, 9);
                    EXPECT_EQ(rule.longestText, static_cast<size_t>(CVAExternalRule::kMaxTextLength));
                } else {
                    EXPECT_GT(rule.objects, 0);
                    EXPECT_GT(rule.shapes, 0);
                }
            }
        }
    }
}

// Rules whose names alone take nearly the whole document leave no room for two external rules'
// client data: the frame is written without the data of the rule holding the most (its lists
// empty), the other rule keeps its texts, and both rules are in the block. The next frame with
// room again carries everything.
TEST_F(VAExternalEngine, TooLongDocumentLeavesOutTheLargestRulesClientData)
{
    const size_t nameLength = (kMaxXmlTextLength - 64 * 1024) / 2;
    const std::vector<std::string> longNames = {std::string(nameLength, 'a'), std::string(nameLength, 'b')};
    // Every write of the registry stores its whole hive again, long names and all: the names are
    // written last, and removed first.
    reelo::test::ScopedTestChannelSettings settings(kSettings);
    WriteExternalRules(longNames);
    {
        CVAEngine engine(kChannel);
        Analyse(engine, 0);
        ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));

        ExternalLinkClient client;
        ASSERT_TRUE(client.Connect(m_port));
        ASSERT_TRUE(client.Exchange({"VideoMeta", "1", ObjectRows(CVAExternalRule::kMaxObjects, 40)}));
        ASSERT_TRUE(client.Exchange({"CustomText", "2", {{{"Key", "door"}, {"Value", "Door open"}}}}));
        Analyse(engine, 1);
        WrittenFrame frame = ReadBlock(engine);
        ASSERT_TRUE(frame.hasBlock);
        ASSERT_EQ(frame.rules.size(), 2u);
        EXPECT_EQ(frame.rules[0].name.size(), nameLength);
        EXPECT_EQ(frame.rules[0].objects, 0);
        EXPECT_EQ(frame.rules[1].texts, 1);
        EXPECT_TRUE(frame.hasState);

        // Fewer objects fit beside the names: all of them are written.
        ASSERT_TRUE(client.Exchange({"VideoMeta", "1", ObjectRows(3, 2)}));
        Analyse(engine, 2);
        frame = ReadBlock(engine);
        ASSERT_TRUE(frame.hasBlock);
        ASSERT_EQ(frame.rules.size(), 2u);
        EXPECT_EQ(frame.rules[0].objects, 3);
        EXPECT_EQ(frame.rules[1].texts, 1);
    }
    reelo::test::ClearTestChannelRules();
}

} // namespace va_external_engine_test
