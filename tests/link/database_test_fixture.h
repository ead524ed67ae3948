// A registry of its own and a record of the error events, for the tests of the database code.
#pragma once

#include "core/event_log.h"
#include "platform/eventlog/eventlog.h"
#include "tests/core/fresh_registry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace reelo::test {

class DatabaseTest : public FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        ForgetRecentEvents();
        SetEventLogClock(&FixedClock);
        platform::eventlog::SetEventLogSink([this](const platform::eventlog::EventLogRecord& record) {
            std::lock_guard<std::mutex> guard(m_eventLock);
            m_events.push_back(record.text);
            return true;
        });
    }

    void TearDown() override
    {
        platform::eventlog::SetEventLogSink({});
        SetEventLogClock(nullptr);
        ForgetRecentEvents();
        FreshRegistryTest::TearDown();
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        return m_events;
    }

    void ClearEvents()
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_events.clear();
    }

    // The events whose text holds the part.
    size_t EventsWith(const std::string& part)
    {
        size_t count = 0;
        for (const std::string& text : Events()) {
            count += text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

private:
    // Repeat suppression runs on a clock that does not move, so a repeat is always within 60 s.
    static ULONGLONG FixedClock() { return 10000000; }

    std::mutex m_eventLock;
    std::vector<std::string> m_events;
};

} // namespace reelo::test
