// One thread's message queue standing in for the window system: installed as the message-wait
// hook, it makes waits with message pumping wake for and dispatch the messages posted or sent to
// its owner thread.
#pragma once

#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <deque>
#include <functional>
#include <mutex>

namespace reelo::test {

class FakeMessageQueue : public platform::win32::MessageWaitHook {
public:
    explicit FakeMessageQueue(DWORD owner) : m_owner(owner) {}

    bool HasMessages(DWORD) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return GetCurrentThreadId() == m_owner && !m_messages.empty();
    }
    bool DispatchOneMessage() override
    {
        std::function<void()> message;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (GetCurrentThreadId() != m_owner || m_messages.empty()) {
                return false;
            }
            message = std::move(m_messages.front());
            m_messages.pop_front();
        }
        message();
        return true;
    }
    // Queues a message for the owner.
    void Post(std::function<void()> message) { Queue(std::move(message), QS_POSTMESSAGE); }
    // Queues a message for the owner and waits until it has been handled (as a sent message).
    void Send(std::function<void()> message)
    {
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Queue(
            [message, done] {
                message();
                SetEvent(done);
            },
            QS_SENDMESSAGE);
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
    }

private:
    void Queue(std::function<void()> message, DWORD kind)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back(std::move(message));
        }
        platform::win32::NotifyMessageArrived(m_owner, kind);
    }

    DWORD m_owner;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_messages;
};

} // namespace reelo::test
