/*
 * Checks that core::ResetForTests puts the event log, language module and heap hooks back as a
 * fresh process has them. The test changes each service, asserts that the change took hold,
 * resets, and then checks that each behaves as before.
 */
#include "core/reset_for_tests.h"

#include "core/event_log.h"
#include "core/heap.h"
#include "core/language_module.h"
#include "platform/eventlog/eventlog.h"
#include "tests/core/fresh_registry.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Counts calls to the clear hook, so the test can see whether the hook is still installed.
std::atomic<int> g_resetTestClears{0};

void CountClear()
{
    ++g_resetTestClears;
}

// A clock that never advances keeps the repeated event inside its 600-second window.
ULONGLONG FixedResetTestClock()
{
    return 5000;
}

class CoreResetForTestsTest : public reelo::test::FreshRegistryTest {};

} // namespace

// What a test may change in the core services is as a fresh process has it after the reset.
TEST_F(CoreResetForTestsTest, PutsTheServicesSettingsBack)
{
    // Taken before any change, so the reset can be compared with the process's own values.
    const LANGID systemLanguage = GetLanguageId();
    const CString programFolder = GetModuleFolder();
    std::atomic<int> written{0};
    platform::eventlog::SetEventLogSink([&written](const platform::eventlog::EventLogRecord&) {
        ++written;
        return true;
    });
    CEventLog::Event event;
    event.text = "reset probe";
    event.category = 1;
    event.eventId = 3;
    event.type = EVENTLOG_WARNING_TYPE;
    event.repeatSeconds = 600;

    SetEventLogClock(&FixedResetTestClock);
    ASSERT_TRUE(CEventLog().Write(event));
    ASSERT_FALSE(CEventLog().Write(event)) << "a repeat within its time";
    language_module_detail::SetLanguageIdForTesting(0x040D);
    language_module_detail::SetModuleFolderForTesting("/nowhere/reset-probe");
    ASSERT_TRUE(IsRightToLeft());
    ASSERT_EQ(GetModuleFolder(), CString("/nowhere/reset-probe"));
    SetMemAllocateFailedHooks(nullptr, nullptr, &CountClear);
    ClearMemAllocateFailed();
    ASSERT_EQ(g_resetTestClears.load(), 1);

    core::ResetForTests();

    EXPECT_TRUE(CEventLog().Write(event)) << "recent events are forgotten";
    // Two writes reached the sink: the first and the one after the reset; the suppressed repeat
    // did not.
    EXPECT_EQ(written.load(), 2);
    EXPECT_EQ(GetLanguageId(), systemLanguage);
    EXPECT_EQ(GetModuleFolder(), programFolder);
    ClearMemAllocateFailed();
    EXPECT_EQ(g_resetTestClears.load(), 1) << "the stamp's hooks are removed";
    platform::eventlog::SetEventLogSink({});
}
