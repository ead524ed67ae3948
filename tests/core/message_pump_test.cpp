/*
 * Tests WaitWithMessagePump against a fake message queue installed as the message-wait hook for
 * the test thread. Callbacks posted to the queue run while the call waits. A handle signalled from
 * inside a callback ends the wait with that handle's index. With the hook removed, the call acts
 * as a plain handle wait.
 */
#include "core/message_pump.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "tests/support/fake_message_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace platform::win32;

namespace {

using TestQueue = reelo::test::FakeMessageQueue;

class MessagePumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queue = std::make_shared<TestQueue>(GetCurrentThreadId());
        SetMessageWaitHook(m_queue);
        // Manual-reset event that no test sets unless it needs a signalled handle; once set, it
        // stays set.
        m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override { CloseHandle(m_event); }

    std::shared_ptr<TestQueue> m_queue;
    HANDLE m_event = nullptr;
};

} // namespace

TEST_F(MessagePumpTest, TimesOutWhileDispatchingMessages)
{
    int dispatched = 0;
    for (int i = 0; i < 3; ++i) {
        m_queue->Post([&] { ++dispatched; });
    }
    // m_event is never set, so all three callbacks run before the 300 ms wait ends in a timeout.
    EXPECT_EQ(WaitWithMessagePump(&m_event, 1, 300), WAIT_TIMEOUT);
    EXPECT_EQ(dispatched, 3);
}

TEST_F(MessagePumpTest, ReturnsTheHandleSetByAMessage)
{
    HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE handles[2] = {m_event, other};
    // A worker posts a message; its handler signals the second handle.
    std::thread worker([&] { m_queue->Post([&] { SetEvent(other); }); });
    // The result is WAIT_OBJECT_0 + 1 because other sits at index 1 of handles.
    EXPECT_EQ(WaitWithMessagePump(handles, 2, INFINITE), WAIT_OBJECT_0 + 1);
    worker.join();
    CloseHandle(other);
}

TEST_F(MessagePumpTest, WithoutAHookItIsAPlainWait)
{
    SetMessageWaitHook(nullptr);
    m_queue->Post([] {});
    // With no hook the posted callback is never run, and a zero timeout returns at once.
    EXPECT_EQ(WaitWithMessagePump(&m_event, 1, 0), WAIT_TIMEOUT);
    SetEvent(m_event);
    EXPECT_EQ(WaitWithMessagePump(&m_event, 1, INFINITE), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_EQ(WaitWithMessagePump(nullptr, 0, 0), WAIT_TIMEOUT); // no handles, no messages
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    // Waiting on a closed handle reports WAIT_FAILED rather than a timeout.
    EXPECT_EQ(WaitWithMessagePump(&closed, 1, 0), WAIT_FAILED);
}
