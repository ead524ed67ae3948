// A recorder process that ends while outside analytics clients are connected: this test program,
// started again as a child, runs an engine with an external rule; six clients of this process send
// requests without pause and four stay connected without a word; then the child destroys its
// engine and returns from main. Whatever its connection threads were doing (reading a request,
// answering, waiting), the child ends with exit status 0, run after run; so does a child that
// returns from main with its engine, and the server, still running.
#include "analytics/engine/va_engine.h"
#include "analytics/external/va_external_server.h"
#include "analytics/model/va_component.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/test_program_child.h"
#include "tests/support/va_external_client.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace va_external_exit_test {

using reelo::test::ExternalLinkClient;

constexpr int kExitChannel = -1; // the test channel
constexpr int kExitBusyClients = 6;
constexpr int kExitIdleClients = 4;
constexpr int kExitRuns = 20;
constexpr int kExitRunsAtOnce = 4;
constexpr int kExitWaitMs = 60000;
constexpr char kExitChildTest[] = "VAExternalServerExit.DISABLED_RecorderChild";
constexpr char kKeepingChildTest[] = "VAExternalServerExit.DISABLED_RecorderChildKeepingItsEngine";
constexpr char kListeningLine[] = "LISTENING ";

// The child: an engine whose external rule (ID 1) starts the server; it tells the parent the port,
// waits for the parent's word that its clients are busy and sees every client connected. Then it
// destroys the engine (destroyEngine), after which no thread of the server is left, or keeps it to
// the end of the process; the program returns from main.
void RunRecorderChild(bool destroyEngine)
{
    if (!reelo::test::RunningAsTestProgramChild()) {
        GTEST_SKIP() << "run as a child process by the other tests of VAExternalServerExit";
    }
    const DWORD port = reelo::test::FreeExternalPort();
    reelo::test::WriteExternalServerSettings(port);
    reelo::test::ClearTestChannelRules();
    reelo::test::WriteTestRule(0, {12, {{"ID", 1}, {"AlarmDwell", 0}}, {{"Name", "Gate client"}}, {}});
    // The settings stay: the child's registry goes with its scratch folder. (Removing them would
    // delay the end of the child after the engine.)
    CRegistryKey channelKey(GetChannelAnalyticsKeyPath(kExitChannel).GetString());
    for (const char* name : {"SegmentationMethod", "KernelResolution"}) {
        channelKey.WriteDWord(name, 1);
    }
    auto engine = std::make_unique<CVAEngine>(kExitChannel);
    CSharedImage* picture = reelo::test::MakeSharedYV12(std::vector<BYTE>(176 * 120 * 3 / 2, 90), 176, 120);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(engine->ProcessFrame(picture, CDateTimeMs(2026, 12, 16, 7, 0, 0, 0)));
    ReleaseSharedImage(picture);
    ASSERT_TRUE(WaitForExternalAnalyticsServerState(ExternalServerState::Listening, kExitWaitMs));
    reelo::test::TellTestProgramParent(kListeningLine + std::to_string(port));

    std::string word;
    ASSERT_TRUE(reelo::test::ReadFromTestProgramParent(word));
    ASSERT_EQ(word, "GO");
    ASSERT_TRUE(WaitForExternalAnalyticsConnectionCount(kExitBusyClients + kExitIdleClients, kExitWaitMs));
    if (destroyEngine) {
        engine.reset();
        // The last rule has taken the listener and its handlers with it.
        EXPECT_EQ(GetExternalAnalyticsServerState(), ExternalServerState::Down);
        EXPECT_EQ(GetExternalAnalyticsConnectionCount(), 0);
    } else {
        // Kept where the end of the process finds it (never destroyed, never reported as leaked).
        [[maybe_unused]] static CVAEngine* kept = nullptr;
        kept = engine.release();
    }
}

TEST(VAExternalServerExit, DISABLED_RecorderChild)
{
    RunRecorderChild(true);
}

TEST(VAExternalServerExit, DISABLED_RecorderChildKeepingItsEngine)
{
    RunRecorderChild(false);
}

// Clients that each send requests to rule 1 without pause, from a thread of their own, until the
// server closes their connection or they are told to stop.
class BusyExternalClients {
public:
    BusyExternalClients(DWORD port, int count)
    {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, port, i] { Run(port, i); });
        }
    }
    ~BusyExternalClients()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    BusyExternalClients(const BusyExternalClients&) = delete;
    BusyExternalClients& operator=(const BusyExternalClients&) = delete;

    // Waits until every client has had an answer (false when one could not connect or time ran out).
    bool WaitUntilEachAnswered(int milliseconds)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] {
            return m_failed > 0 || m_answered == static_cast<int>(m_threads.size());
        }) && m_failed == 0;
    }

private:
    void Run(DWORD port, int index)
    {
        ExternalLinkClient client;
        if (!client.Connect(port)) {
            Note(m_failed);
            return;
        }
        const std::string key = "client " + std::to_string(index);
        for (int n = 0; !m_stop; ++n) {
            if (!client.Exchange({"CustomText", "1", {{{"Key", key}, {"Value", std::to_string(n)}}}})) {
                break;
            }
            if (n == 0) {
                Note(m_answered);
            }
        }
    }

    void Note(int& counter)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++counter;
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_answered = 0;
    int m_failed = 0;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// One child with its clients: idle ones connected, busy ones each answered once.
struct RecorderChildRun {
    explicit RecorderChildRun(const char* test) : child(test) {}
    reelo::test::TestProgramChild child;
    std::vector<std::unique_ptr<ExternalLinkClient>> idle;
    std::unique_ptr<BusyExternalClients> busy;
};

// Runs the child test runs times, a few children at a time (so that the runs take less time than
// their starts one after the other would), and expects exit status 0 from each.
void RunRecorderChildren(const char* test, int runs)
{
    for (int first = 0; first < runs; first += kExitRunsAtOnce) {
        std::vector<std::unique_ptr<RecorderChildRun>> batch;
        for (int run = first; run < first + kExitRunsAtOnce && run < runs; ++run) {
            batch.push_back(std::make_unique<RecorderChildRun>(test));
            ASSERT_TRUE(batch.back()->child.Started());
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(first + static_cast<int>(i)));
            RecorderChildRun& run = *batch[i];
            std::string portText;
            ASSERT_TRUE(run.child.ReadLineStartingWith(kListeningLine, portText, kExitWaitMs))
                << run.child.Output();
            const DWORD port = static_cast<DWORD>(std::stoul(portText));
            for (int c = 0; c < kExitIdleClients; ++c) {
                run.idle.push_back(std::make_unique<ExternalLinkClient>());
                ASSERT_TRUE(run.idle.back()->Connect(port));
            }
            run.busy = std::make_unique<BusyExternalClients>(port, kExitBusyClients);
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(first + static_cast<int>(i)));
            RecorderChildRun& run = *batch[i];
            ASSERT_TRUE(run.busy->WaitUntilEachAnswered(kExitWaitMs));
            ASSERT_TRUE(run.child.WriteLine("GO"));
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(first + static_cast<int>(i)));
            RecorderChildRun& run = *batch[i];
            const int status = run.child.Finish(kExitWaitMs);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the child ended with " << reelo::test::DescribeWaitStatus(status) << "; its output:\n"
                << run.child.Output();
        }
    }
}

// The recorder destroys its engines and returns from main.
TEST(VAExternalServerExit, RecorderEndsCleanlyWithClientsBusyAndIdle)
{
    RunRecorderChildren(kExitChildTest, kExitRuns);
}

// A process that returns from main with its engine (and so the server) still there: the server is
// ended before the static objects its threads use go.
TEST(VAExternalServerExit, ProcessEndsCleanlyWithTheServerStillRunning)
{
    RunRecorderChildren(kKeepingChildTest, kExitRunsAtOnce);
}

} // namespace va_external_exit_test
