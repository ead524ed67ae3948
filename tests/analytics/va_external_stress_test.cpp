// Outside analytics clients hammering an external rule while the channel's frames are analysed: 32
// clients over loopback send alarm events, objects, shapes and texts without pause, the pipeline is
// rebuilt every 30 frames (a new picture size) and each engine is destroyed in the middle of the
// traffic. Every alarm raised is cleared once, callbacks (which take the engine's lock) never run
// twice for one change, and nothing deadlocks. Run under ThreadSanitizer, it also shows that the
// connection threads share nothing unguarded with the frame thread.
#include "analytics/engine/va_engine.h"
#include "analytics/external/va_external_server.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_external_client.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace va_external_stress_test {

using reelo::test::ExternalLinkClient;
using reelo::test::ExternalRequest;

constexpr int kChannel = -1; // the test channel
constexpr int kClients = 32;
constexpr int kEngines = 3;
constexpr int kFramesPerEngine = 90;
constexpr int kRebuildEvery = 30;
// The frame of each engine that waits for traffic on the rule built at the rebuild before it.
constexpr int kTrafficFrame = 45;
// Each client's requests cycle through eight kinds; a client that had this many answered after a
// moment has sent a whole cycle, an alarm raise among it, after that moment.
constexpr int kCycle = 8;
constexpr int kMaxRequestsPerClient = 20000;
constexpr int kMaxConnectsPerClient = 2000;
constexpr DWORD kWaitMs = reelo::test::kExternalClientWaitMs;
// How long the frames may take at most, under the sanitizers too; beyond, they are deadlocked.
constexpr auto kFramesDeadline = std::chrono::minutes(10);

const std::vector<std::pair<std::string, DWORD>> kSettings = {
    {"SegmentationMethod", 1}, {"KernelResolution", 1}, {"MaxAnalyzeFPS", 10},
    {"OverrideFPS", 10},       {"SaveMeta", 1},         {"MetaInterval", 0}};

// The recorder's alarm callback: each change of a rule's alarm must reach it once (the handle it
// keeps in the rule says what it saw last), and it asks the engine, under the engine's lock, as a
// recorder's callback may.
struct Callbacks {
    std::mutex lock;
    int raises = 0;
    int clears = 0;
    int doubled = 0;
    std::atomic<CVAEngine*> engine{nullptr};
};
Callbacks* g_callbacks = nullptr;

void AlarmCallback(BOOL raised, int* alarmHandle, int, int, LPCSTR, LONGLONG, LPCSTR, int)
{
    if (CVAEngine* engine = g_callbacks->engine.load()) {
        engine->IsEnabled();
    }
    std::lock_guard<std::mutex> guard(g_callbacks->lock);
    if ((*alarmHandle != 0) == (raised != FALSE)) {
        ++g_callbacks->doubled;
    }
    *alarmHandle = raised ? 7 : 0;
    ++(raised ? g_callbacks->raises : g_callbacks->clears);
}

// The clients' answers, counted and waited for.
struct Traffic {
    std::mutex lock;
    std::condition_variable changed;
    long answers = 0;
    std::atomic<bool> stop{false};

    void Answered()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++answers;
        }
        changed.notify_all();
    }
    long Answers()
    {
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
    bool WaitForAnswers(long count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs * 3),
                                [&] { return answers >= count; });
    }
};

ExternalRequest NthRequest(int client, int n)
{
    const std::string id = "5";
    const std::string tag = std::to_string(client) + "-" + std::to_string(n);
    switch (n % kCycle) {
    case 0:
        return {"AlarmEvent", id, {{{"Alarmed", "1"}, {"Description", "seen " + tag}, {"Details", tag}}}};
    case 1:
        return {"VideoMeta",
                id,
                {reelo::test::ExternalMetaRow("a" + tag, client % 5, "10,10,40,40", "10,10;20,20;30,30"),
                 reelo::test::ExternalMetaRow("b" + tag, 3, "50,50,90,90", "60,60")}};
    case 2:
        return {"AlarmEvent", id, {{{"Alarmed", "0"}}}};
    case 3:
        return {"CustomText", id, {{{"Key", "c" + std::to_string(client)}, {"Value", tag}}}};
    case 4:
        return {"AlarmEvent", id, {{{"Alarmed", "1"}, {"Silent", "1"}}}};
    case 5:
        return {
            "RuleSettings", id, {{{"ScaleWidth", "100"}, {"ScaleHeight", "100"}, {"Trail", "50,0;50,100"}}}};
    case 6:
        return {"AlarmEvent", id, {{{"Alarmed", "0"}, {"Silent", "1"}}}};
    default:
        return {"CustomText", id, {{{"ClearAll", "1"}, {"Key", "all"}, {"Value", tag}}}};
    }
}

// Sends without pause until told to stop (or its bounds are reached), connecting again whenever
// the server went away with its engine.
void RunClient(int client, DWORD port, Traffic& traffic)
{
    int connects = 0;
    int n = 0;
    while (!traffic.stop.load() && n < kMaxRequestsPerClient && connects < kMaxConnectsPerClient) {
        WaitForExternalAnalyticsServerState(ExternalServerState::Listening, 1000);
        ExternalLinkClient link;
        ++connects;
        if (!link.Connect(port)) {
            continue;
        }
        while (!traffic.stop.load() && n < kMaxRequestsPerClient && link.Exchange(NthRequest(client, n))) {
            traffic.Answered();
            ++n;
        }
    }
}

CSharedImage* FlatPicture(int width)
{
    return reelo::test::MakeSharedYV12(std::vector<BYTE>(static_cast<size_t>(width) * 120 * 3 / 2, 90), width,
                                       120);
}

class VAExternalStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = reelo::test::FreeExternalPort();
        reelo::test::WriteExternalServerSettings(m_port);
        reelo::test::ClearTestChannelRules();
        reelo::test::WriteTestRule(0, {12, {{"ID", 5}, {"AlarmDwell", 0}}, {{"Name", "Gate"}}, {}});
        g_callbacks = &m_callbacks;
    }
    void TearDown() override
    {
        StopExternalAnalyticsServer();
        reelo::test::ClearTestChannelRules();
        g_callbacks = nullptr;
    }

    // Engine after engine, frame after frame, as a recorder's channel thread runs them.
    void RunFrames(Traffic& traffic)
    {
        reelo::test::RecordingDatabase database;
        CSharedImage* pictures[2] = {FlatPicture(176), FlatPicture(160)};
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 176, 120);
        HGDIOBJ old = SelectObject(dc, bitmap);
        const RECT rect = {0, 0, 176, 120};
        int frame = 0;
        for (int e = 0; e < kEngines; ++e) {
            auto engine = std::make_unique<CVAEngine>(kChannel);
            engine->SetAlarmCallback(&AlarmCallback);
            engine->SetDatabase(database.Get());
            m_callbacks.engine = engine.get();
            long before = 0;
            for (int n = 0; n < kFramesPerEngine; ++n, ++frame) {
                CSharedImage* picture = pictures[(n / kRebuildEvery) % 2];
                engine->ProcessFrame(picture, CDateTimeMs(2026, 12, 16, 7, 0, 0, 0).AddMs(100 * frame));
                engine->TickRules();
                if (CSharedImage* block = engine->GetMetadataBlock(0)) {
                    ReleaseSharedImage(block);
                }
                if (n % 10 == 0) {
                    engine->Draw(dc, rect);
                }
                if (n == kTrafficFrame - 5) {
                    before = traffic.Answers();
                }
                if (n == kTrafficFrame) {
                    EXPECT_TRUE(traffic.WaitForAnswers(before + (kCycle + 1) * kClients)) << "engine " << e;
                }
            }
            // Destroyed while the clients go on sending.
            m_callbacks.engine = nullptr;
            engine.reset();
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseSharedImage(pictures[0]);
        ReleaseSharedImage(pictures[1]);
    }

    DWORD m_port = 0;
    Callbacks m_callbacks;
};

TEST_F(VAExternalStress, ClientsFramesRebuildsAndTeardownInterleave)
{
    reelo::test::ScopedTestChannelSettings settings(kSettings);
    Traffic traffic;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&traffic, c, port = m_port] { RunClient(c, port, traffic); });
    }

    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread frames([&] {
        RunFrames(traffic);
        {
            std::lock_guard<std::mutex> guard(doneLock);
            done = true;
        }
        doneChanged.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(doneLock);
        if (!doneChanged.wait_for(guard, kFramesDeadline, [&] { return done; })) {
            // Threads stuck on each other's locks cannot be joined: report and end the program.
            ADD_FAILURE() << "the frames did not finish: deadlock";
            std::fprintf(stderr, "deadlock between the frame thread and the connection threads\n");
            std::_Exit(1);
        }
    }
    frames.join();
    traffic.stop = true;
    for (std::thread& client : clients) {
        client.join();
    }

    EXPECT_GE(traffic.Answers(), static_cast<long>(kEngines * (kCycle + 1) * kClients));
    std::lock_guard<std::mutex> guard(m_callbacks.lock);
    EXPECT_GT(m_callbacks.raises, 0);
    EXPECT_EQ(m_callbacks.clears, m_callbacks.raises);
    EXPECT_EQ(m_callbacks.doubled, 0);
}

} // namespace va_external_stress_test
