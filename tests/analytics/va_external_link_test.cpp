// The external-analytics link over loopback TCP: outside clients register on "VAServerPort", drive
// the external rules of two channels, and what they send reaches the rules, the frames' analytics
// XML and the player's drawing. Also the listener's life, a busy port, the allow-list, the bounds
// of a request and many clients at once.
#include "analytics/external/va_external_protocol.h"
#include "analytics/external/va_external_rule.h"
#include "analytics/external/va_external_server.h"
#include "analytics/model/va_context.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule_set.h"
#include "core/registry_key.h"
#include "core/setting_cipher.h"
#include "link/command_message.h"
#include "link/net_socket.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/va_crossing_rig.h"
#include "tests/support/va_external_client.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_rule_rig.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace va_external_link_test {

using reelo::test::AlarmRecorder;
using reelo::test::ClearTestChannelRules;
using reelo::test::LoopbackListener;
using reelo::test::PlayerDrawing;
using reelo::test::RuleTime;
using reelo::test::WriteTestRule;
using Request = reelo::test::ExternalRequest;
using LinkClient = reelo::test::ExternalLinkClient;
using RulesLocked = reelo::test::ExternalRulesLocked;
using reelo::test::FreeExternalPort;
using reelo::test::WriteExternalServerSettings;
constexpr auto MetaRow = reelo::test::ExternalMetaRow;

constexpr DWORD kWaitMs = reelo::test::kExternalClientWaitMs;
constexpr int kRuleType = 12;

// A recorder context of the channel with an external rule "Rule<id>" loaded from the registry.
struct ExternalChannel {
    std::unique_ptr<CVAContext> context;
    std::unique_ptr<CVARuleSet> set;
    CVAExternalRule* rule = nullptr;

    ExternalChannel(int channel, int ruleId, const std::string& name, int dwell = 0)
    {
        context = reelo::test::CrossingContext(channel, nullptr, RuleTime(2026, 12, 15, 9, 0, 0));
        const CString channelKey = ClearTestChannelRules();
        WriteTestRule(0, {kRuleType,
                          {{"ID", static_cast<DWORD>(ruleId)}, {"AlarmDwell", static_cast<DWORD>(dwell)}},
                          {{"Name", name}},
                          {}});
        auto empty = va_fixtures::Parse("<RuleSet/>", "/RuleSet");
        set = std::make_unique<CVARuleSet>(context.get(), empty->element.get());
        if (set->LoadRegistry(channelKey) && set->GetCount() == 1) {
            rule = dynamic_cast<CVAExternalRule*>(set->GetAt(0));
        }
    }
};

class VAExternalLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeExternalPort();
        WriteExternalServerSettings(m_port);
    }
    void TearDown() override
    {
        StopExternalAnalyticsServer();
        SetExternalRequestDeadline(0);
    }

    DWORD m_port = 0;
};

} // namespace va_external_link_test

using namespace va_external_link_test;

// A client drives the rule of channel 3: an alarm with its description, objects with trails, a
// text and the shapes of its own rule. A rule ID written "05", an unknown operation and a command
// in other letter case reach nothing; only the last is left unanswered. The engine's XML of the
// rule, read back by the player, shows all of it.
TEST_F(VAExternalLink, ClientDrivesTheRuleAndThePlayerShowsIt)
{
    AlarmRecorder alarms;
    ExternalChannel channel(3, 5, "Gate");
    ASSERT_NE(channel.rule, nullptr);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));

    LinkClient client;
    ASSERT_TRUE(client.Connect(m_port));
    const std::vector<Request> requests = {
        {"AlarmEvent", "5", {{{"Alarmed", "true"}, {"Description", "Person at gate"}, {"Details", "cam A"}}}},
        {"VideoMeta",
         "5",
         {MetaRow("p1", 3, "10,20,50,60", "10,20;12,24;15,30"), MetaRow("p2", 7, "60,10,90,40", "7"),
          MetaRow("p3", 1, "0,0,5,5", "")}},
        {"CustomText",
         "5",
         {{{"Key", "door"}, {"Value", "Door open"}}, {{"Key", "queue"}, {"Value", "Queue 3"}}}},
        {"CustomText", "5", {{{"Key", "queue"}, {"Value", ""}}}},
        {"RuleSettings", "5", {{{"ScaleWidth", "100"}, {"ScaleHeight", "100"}, {"Trail", "50,0;50,100"}}}},
        {"AlarmEvent", "05", {{{"Alarmed", "false"}}}},
        {"Shout", "5", {{{"Alarmed", "false"}}}},
        {"AlarmEvent", "5", {{{"Alarmed", "false"}}}, "", "externalAlarm"},
    };
    for (const Request& request : requests) {
        ASSERT_TRUE(client.Send(request));
    }
    client.FinishSending();
    EXPECT_EQ(client.CountAnswersUntilClosed(), static_cast<int>(requests.size()) - 1);
    ASSERT_TRUE(WaitForExternalAnalyticsConnectionCount(0, kWaitMs));

    std::string written;
    {
        RulesLocked locked;
        CVAExternalRule& rule = *channel.rule;
        // The alarm event waits for the frame's Tick.
        EXPECT_FALSE(rule.IsAlarmed());
        EXPECT_TRUE(alarms.calls.empty());
        rule.Tick();
        EXPECT_TRUE(rule.IsAlarmed());
        EXPECT_STREQ(rule.GetDescription().GetString(), "Person at gate");
        EXPECT_STREQ(rule.GetDetails().GetString(), "cam A");
        ASSERT_EQ(rule.GetMetaObjectCount(), 3);
        EXPECT_STREQ(rule.GetMetaObject(0).GetId().GetString(), "p1");
        ASSERT_EQ(rule.GetMetaObject(0).GetTrail().size(), 3u);
        EXPECT_EQ(rule.GetMetaObject(0).GetTrail()[2].x, 15);
        EXPECT_EQ(rule.GetMetaObject(0).GetTrail()[2].y, 30);
        ASSERT_EQ(rule.GetMetaObject(1).GetTrail().size(), 1u);
        EXPECT_EQ(rule.GetMetaObject(1).GetTrail()[0].x, 0);
        EXPECT_EQ(rule.GetMetaObject(1).GetTrail()[0].y, 7);
        EXPECT_EQ(rule.GetMetaObject(1).GetBox().right, 90);
        ASSERT_EQ(rule.GetCustomTexts().size(), 1u);
        EXPECT_STREQ(rule.GetCustomTexts().at("door").GetString(), "Door open");
        ASSERT_EQ(rule.GetSettingsObjectCount(), 1);
        written = va_fixtures::ToText(channel.set->XmlExchange(TRUE, nullptr));
    }
    ASSERT_EQ(alarms.calls.size(), 1u);
    EXPECT_TRUE(alarms.calls[0].raised);
    EXPECT_EQ(alarms.calls[0].channel, 3);

    // The player's road: the frame's rule set read back and drawn into a 352 x 240 picture.
    PlayerDrawing player(written);
    ASSERT_TRUE(player.Taken());
    CVARuleSet* shownSet = player.Overlay().GetRuleSet();
    ASSERT_NE(shownSet, nullptr);
    ASSERT_EQ(shownSet->GetCount(), 1);
    auto& shown = dynamic_cast<CVAExternalRule&>(*shownSet->GetAt(0));
    EXPECT_TRUE(shown.IsAlarmed());
    EXPECT_NE(std::string(shown.GetStatusText().GetString()).find("Person at gate"), std::string::npos);
    ASSERT_EQ(shown.GetMetaObjectCount(), 3);
    EXPECT_STREQ(shown.GetMetaObject(0).GetId().GetString(), ""); // IDs are not carried
    ASSERT_EQ(shown.GetCustomTexts().size(), 1u);
    // Object 1 (class 3) at (10, 20)-(50, 60) of 100 x 100 is (35, 48)-(176, 144) in the picture;
    // object 2 (class 7) in green on the right; object 3 (class 1) in red at the top left corner.
    EXPECT_GT(player.Count(RECT{30, 40, 180, 150}, 0x0000C8C8), 100);
    EXPECT_GT(player.Count(RECT{200, 20, 320, 100}, 0x0000FE00), 100);
    EXPECT_GT(player.Count(RECT{0, 0, 20, 15}, 0x000000FE), 10);
    // "[Door open]" as an on-screen message in green.
    EXPECT_GT(player.Count(RECT{0, 0, 352, 240}, 0x0000FF00), 20);

    // The next "VideoMeta" replaces the objects; an empty one empties them.
    LinkClient again;
    ASSERT_TRUE(again.Connect(m_port));
    ASSERT_TRUE(again.Exchange({"VideoMeta", "5", {MetaRow("q", 0, "1,1,2,2", "1,1")}}));
    {
        RulesLocked locked;
        ASSERT_EQ(channel.rule->GetMetaObjectCount(), 1);
        EXPECT_STREQ(channel.rule->GetMetaObject(0).GetId().GetString(), "q");
    }
    ASSERT_TRUE(again.Exchange({"VideoMeta", "5", {}}));
    RulesLocked locked;
    EXPECT_EQ(channel.rule->GetMetaObjectCount(), 0);
}

// The listener runs from the first registered rule to the last; a rule of the same ID on another
// channel neither replaces nor removes the first; a request names its channel, and one without a
// channel reaches a rule only when the ID is unique.
TEST_F(VAExternalLink, ListenerLifeAndTwoChannelsWithOneRuleId)
{
    {
        LinkClient nobody;
        EXPECT_FALSE(nobody.Connect(m_port));
    }
    auto first = std::make_unique<ExternalChannel>(1, 4, "North");
    ASSERT_NE(first->rule, nullptr);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));
    LinkClient client;
    ASSERT_TRUE(client.Connect(m_port));
    ASSERT_TRUE(client.Exchange({"CustomText", "4", {{{"Key", "k"}, {"Value", "only north"}}}}));

    // The second registration leaves the listener and its connection as they are.
    auto second = std::make_unique<ExternalChannel>(2, 4, "South");
    ASSERT_NE(second->rule, nullptr);
    EXPECT_EQ(GetExternalAnalyticsServerState(), ExternalServerState::Listening);
    ASSERT_TRUE(client.Exchange({"CustomText", "4", {{{"Key", "k"}, {"Value", "to north"}}}, "1"}));
    ASSERT_TRUE(client.Exchange({"CustomText", "4", {{{"Key", "k"}, {"Value", "to south"}}}, "2"}));
    ASSERT_TRUE(client.Exchange({"CustomText", "4", {{{"Key", "k"}, {"Value", "to whom?"}}}}));
    ASSERT_TRUE(client.Exchange({"CustomText", "4", {{{"Key", "k"}, {"Value", "nowhere"}}}, "01"}));
    {
        RulesLocked locked;
        EXPECT_STREQ(first->rule->GetCustomTexts().at("k").GetString(), "to north");
        EXPECT_STREQ(second->rule->GetCustomTexts().at("k").GetString(), "to south");
    }

    // The first channel's rule goes: the second still gets its requests, now also without a
    // channel.
    first.reset();
    ASSERT_TRUE(client.Exchange({"CustomText", "4", {{{"Key", "k"}, {"Value", "south only"}}}}));
    {
        RulesLocked locked;
        EXPECT_STREQ(second->rule->GetCustomTexts().at("k").GetString(), "south only");
    }
    EXPECT_EQ(GetExternalAnalyticsServerState(), ExternalServerState::Listening);

    // The last rule goes: the listener ends, closing its clients, and nothing listens.
    second.reset();
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Down, kWaitMs));
    EXPECT_FALSE(client.Exchange({"CustomText", "4", {}}));
    EXPECT_EQ(GetExternalAnalyticsConnectionCount(), 0);
    LinkClient late;
    EXPECT_FALSE(late.Connect(m_port));

    // A rule registered anew starts a fresh listener on the same port.
    ExternalChannel third(1, 4, "North");
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));
    LinkClient back;
    ASSERT_TRUE(back.Connect(m_port));
    EXPECT_TRUE(back.Exchange({"AlarmEvent", "4", {{{"Alarmed", "1"}}}}));
}

// A port another program holds leaves the listener down; the rule is registered all the same and
// a later start on a free port serves it.
TEST_F(VAExternalLink, BusyPortFailsCleanly)
{
    LoopbackListener other;
    ASSERT_TRUE(other.IsListening());
    WriteExternalServerSettings(other.Port());
    auto channel = std::make_unique<ExternalChannel>(3, 2, "Dock");
    ASSERT_NE(channel->rule, nullptr);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Failed, kWaitMs));
    EXPECT_EQ(FindExternalRule("2", nullptr), channel->rule);
    channel.reset();

    WriteExternalServerSettings(m_port);
    ExternalChannel fresh(3, 2, "Dock");
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));
    LinkClient client;
    ASSERT_TRUE(client.Connect(m_port));
    EXPECT_TRUE(client.Exchange({"AlarmEvent", "2", {{{"Alarmed", "1"}}}}));
}

// A peer the allow-list does not name is closed before it is read; so is a client whose request
// is larger than a request may be. Other clients go on.
TEST_F(VAExternalLink, RefusedPeersAndOversizedRequests)
{
    WriteExternalServerSettings(m_port, "10.20.30.40");
    {
        ExternalChannel channel(3, 1, "Yard");
        ASSERT_NE(channel.rule, nullptr);
        ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));
        LinkClient outsider;
        ASSERT_TRUE(outsider.Connect(m_port)); // the system completes the handshake
        outsider.Send({"CustomText", "1", {{{"Key", "x"}, {"Value", "intruder"}}}});
        EXPECT_FALSE(outsider.ReceiveAnswer());
        RulesLocked locked;
        EXPECT_TRUE(channel.rule->GetCustomTexts().empty());
    }
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Down, kWaitMs));

    WriteExternalServerSettings(m_port, "10.20.30.40; 127.0.0.1");
    ExternalChannel channel(3, 1, "Yard");
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));
    LinkClient good;
    ASSERT_TRUE(good.Connect(m_port));
    ASSERT_TRUE(good.Exchange({"CustomText", "1", {{{"Key", "x"}, {"Value", "friend"}}}}));

    // A frame announcing more than a request may hold ends that connection before its text.
    LinkClient greedy;
    ASSERT_TRUE(greedy.Connect(m_port));
    const std::string header = "[[" + std::to_string(kMaxExternalMessageLength + 1) + "]]";
    const std::string padded = "[[" + std::string(10 - (header.size() - 4), '0') + header.substr(2);
    ASSERT_EQ(greedy.Socket().Send(padded.data(), static_cast<int>(padded.size()), 0),
              static_cast<int>(padded.size()));
    EXPECT_FALSE(greedy.ReceiveAnswer());
    // A compressed request whose inflated text would be too large: refused before the packed bytes.
    LinkClient bomb;
    ASSERT_TRUE(bomb.Connect(m_port));
    CCommandMessage wrapper;
    wrapper.SetCommand(kCommandCompressedRequest);
    wrapper.SetField("UncompressedLength", std::to_string(kMaxExternalMessageLength * 8).c_str());
    wrapper.SetField("CompressedLength", "16");
    ASSERT_GT(SendCommandMessage(bomb.Socket(), wrapper, 0), 0);
    EXPECT_FALSE(bomb.ReceiveAnswer());

    EXPECT_TRUE(good.Exchange({"CustomText", "1", {{{"Key", "y"}, {"Value", "still here"}}}}));
    ASSERT_TRUE(WaitForExternalAnalyticsConnectionCount(1, kWaitMs));
    RulesLocked locked;
    EXPECT_EQ(channel.rule->GetCustomTexts().size(), 2u);
}

// 64 clients at once, each sending 1,000 requests: every request is answered and applied in order,
// one oversized request per client is cut to the bounds (of objects, points and bytes), and every handler is
// gone as soon as its client closes.
TEST_F(VAExternalLink, ManyClientsLoseNothing)
{
    constexpr DWORD kManyClientsAnswerWaitMs = 180000;
    constexpr int kClients = kMaxExternalConnections;
    constexpr int kRequests = 1000;
    ExternalChannel channel(3, 9, "Hall");
    ASSERT_NE(channel.rule, nullptr);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));

    // An oversized "VideoMeta": more rows than a rule keeps, and trails longer than it keeps.
    std::string longTrail;
    for (int i = 0; i < CVAExternalRule::kMaxTrailPoints + 50; ++i) {
        longTrail += std::to_string(i) + "," + std::to_string(i) + ";";
    }
    Request oversized{"VideoMeta", "9", {}};
    for (int i = 0; i < CVAExternalRule::kMaxObjects + 20; ++i) {
        oversized.rows.push_back(MetaRow("o" + std::to_string(i), i % 5, "1,1,9,9", longTrail));
    }

    std::atomic<int> answered{0};
    std::atomic<int> failures{0};
    std::atomic<int> connected{0};
    std::atomic<int> peakConnections{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            LinkClient client;
            if (!client.Connect(m_port)) {
                ++failures;
                return;
            }
            // The server applies one request at a time, and every client sends its oversized one at
            // about the same moment: the last of them is answered only after all the others were
            // applied, which on a slow or busy machine takes longer than a client's usual wait.
            client.Socket().SetTimeout(kManyClientsAnswerWaitMs);
            ++connected;
            const std::string key = "c" + std::to_string(c);
            for (int n = 1; n <= kRequests; ++n) {
                const bool ok =
                    n == kRequests / 2
                        ? client.Exchange(oversized)
                        : client.Exchange(
                              {"CustomText", "9", {{{"Key", key}, {"Value", std::to_string(n)}}}});
                if (!ok) {
                    ++failures;
                    return;
                }
                ++answered;
                if (n == 1) {
                    peakConnections = std::max(peakConnections.load(), GetExternalAnalyticsConnectionCount());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(connected.load(), kClients);
    EXPECT_EQ(answered.load(), kClients * kRequests);
    EXPECT_LE(peakConnections.load(), kMaxExternalConnections);
    ASSERT_TRUE(WaitForExternalAnalyticsConnectionCount(0, kWaitMs));

    RulesLocked locked;
    const auto& texts = channel.rule->GetCustomTexts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kClients));
    for (int c = 0; c < kClients; ++c) {
        EXPECT_STREQ(texts.at(CString(("c" + std::to_string(c)).c_str())).GetString(),
                     std::to_string(kRequests).c_str());
    }
    // As many objects as the rule's bytes for them hold, each with the longest trail kept.
    ASSERT_GT(channel.rule->GetMetaObjectCount(), 0);
    EXPECT_LT(channel.rule->GetMetaObjectCount(), CVAExternalRule::kMaxObjects);
    EXPECT_EQ(channel.rule->GetMetaObject(0).GetTrail().size(),
              static_cast<size_t>(CVAExternalRule::kMaxTrailPoints));
    EXPECT_LE(channel.rule->GetOutsideDataBytes(), CVAExternalRule::kMaxOutsideDataBytes);
}

// A few kilobytes of separators name a grid of millions of cells (2895 columns, 2895 rows): the
// request is refused before the grid is made, plain, compressed or enciphered, and the connection
// ends; a request of ordinary shape is served as before.
TEST_F(VAExternalLink, GridOutOfProportionToTheRequestIsRefused)
{
    ExternalChannel channel(3, 1, "Yard");
    ASSERT_NE(channel.rule, nullptr);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));

    constexpr int kSide = 2895;
    std::string grid =
        "Command\x04Operation\x04RuleID\x04Key\x04Value" + std::string(kSide - 5, '\x04') + "\x05";
    grid += "ExternalAlarm\x04"
            "CustomText\x04"
            "1\x04k\x04grid\x05";
    grid += std::string(kSide - 2, '\x05');
    ASSERT_LT(grid.size(), 6000u);
    CSettingCipher cipher;
    const CString enciphered = cipher.Encrypt(grid.c_str(), GetBuiltInCipherPassPhrase(), TRUE);
    ASSERT_FALSE(enciphered.IsEmpty());
    auto frameOf = [](const std::string& text, int level) {
        DWORD length = 0;
        const std::unique_ptr<BYTE[]> frame = BuildMessageFrame(text.c_str(), level, &length);
        return frame != nullptr ? std::vector<BYTE>(frame.get(), frame.get() + length) : std::vector<BYTE>();
    };
    // The packed grid behind an enciphered wrapper.
    std::vector<BYTE> packed(compressBound(static_cast<uLong>(grid.size())));
    uLongf packedLength = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(grid.data()),
                        static_cast<uLong>(grid.size()), 9),
              Z_OK);
    CCommandMessage wrapper;
    wrapper.SetCommand(kCommandCompressedRequest);
    wrapper.SetFieldInt("UncompressedLength", static_cast<int>(grid.size()));
    wrapper.SetFieldInt("CompressedLength", static_cast<int>(packedLength));
    wrapper.SetEncrypt(TRUE);
    std::vector<BYTE> hiddenWrapper = frameOf(wrapper.GetText(), 0);
    hiddenWrapper.insert(hiddenWrapper.end(), packed.begin(),
                         packed.begin() + static_cast<long>(packedLength));
    const struct {
        const char* how;
        std::vector<BYTE> frame;
    } cases[] = {{"plain", frameOf(grid, 0)},
                 {"compressed", frameOf(grid, 9)},
                 {"enciphered", frameOf(enciphered.GetString(), 0)},
                 {"compressed behind an enciphered wrapper", hiddenWrapper}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_FALSE(c.frame.empty());
        LinkClient client;
        ASSERT_TRUE(client.Connect(m_port));
        const int length = static_cast<int>(c.frame.size());
        ASSERT_EQ(client.Socket().Send(c.frame.data(), length, 0), length);
        EXPECT_FALSE(client.ReceiveAnswer());
    }
    ASSERT_TRUE(WaitForExternalAnalyticsConnectionCount(0, kWaitMs));
    {
        RulesLocked locked;
        EXPECT_TRUE(channel.rule->GetCustomTexts().empty());
    }
    LinkClient good;
    ASSERT_TRUE(good.Connect(m_port));
    EXPECT_TRUE(good.Exchange({"CustomText", "1", {{{"Key", "k"}, {"Value", "fine"}}}}));
}

// A request must arrive whole within the deadline once its first byte has come: a client that
// trickles a byte at a time (each well within the socket's time-out) is closed, and its slot
// serves others. A client that stays quiet before its request is not hurried.
TEST_F(VAExternalLink, TricklingClientIsClosedAtTheDeadline)
{
    SetExternalRequestDeadline(300);
    ExternalChannel channel(3, 1, "Yard");
    ASSERT_NE(channel.rule, nullptr);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kWaitMs));
    LinkClient quiet;
    ASSERT_TRUE(quiet.Connect(m_port));

    // A frame announcing a large text, sent one byte after another until the server closes. Each
    // pause is a wait for the server's close.
    LinkClient trickler;
    ASSERT_TRUE(trickler.Connect(m_port));
    const SOCKET socket = trickler.Socket().GetSocket();
    const std::string header = "[[0001000000]]";
    bool closed = false;
    for (int sent = 0; sent < 1200 && !closed; ++sent) {
        const char byte = sent < static_cast<int>(header.size()) ? header[static_cast<size_t>(sent)] : 'x';
        if (send(socket, &byte, 1, 0) != 1) {
            closed = true;
        } else if (platform::net::PollSocket(socket, FD_READ, 50) > 0) {
            char answer = 0;
            closed = recv(socket, &answer, 1, 0) <= 0;
        }
    }
    EXPECT_TRUE(closed);

    // The quiet client, connected for longer than the deadline, is served.
    EXPECT_TRUE(quiet.Exchange({"CustomText", "1", {{{"Key", "q"}, {"Value", "patient"}}}}));
    LinkClient fresh;
    ASSERT_TRUE(fresh.Connect(m_port));
    EXPECT_TRUE(fresh.Exchange({"CustomText", "1", {{{"Key", "f"}, {"Value", "fresh"}}}}));
    RulesLocked locked;
    EXPECT_EQ(channel.rule->GetCustomTexts().size(), 2u);
}
