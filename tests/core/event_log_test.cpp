/*
 * Tests CEventLog and its reporter functions against a sink that captures each record instead of
 * the system log. Each test gets a fake millisecond clock and a registry of its own. SetUp resets
 * the clock and installs it with SetEventLogClock, then clears the shared table of recent events
 * with ForgetRecentEvents. It also installs a sink that appends records under a mutex, so records
 * written from several threads can be read back through Records, Last or Count. The tests cover
 * source naming, event-id shifting, level filtering from the registry, repeat suppression and its
 * bounded table, error-message composition, the application folder and event-source registration.
 */
#include "core/event_log.h"

#include "core/key_path_tables.h"
#include "platform/eventlog/eventlog.h"
#include "platform/win32/path_map.h"
#include "tests/core/fresh_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <syslog.h>
#include <thread>
#include <vector>

namespace {

using platform::eventlog::EventLogRecord;

// The clock is global because SetEventLogClock takes a plain function pointer that cannot capture
// state, and atomic because worker threads in the concurrency test read it.
std::atomic<ULONGLONG> g_now{1000000};

ULONGLONG FakeClock()
{
    return g_now.load();
}

// Reads what the log was handed, on a fake clock, with a registry of its own.
class EventLogTest : public reelo::test::FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        g_now = 1000000;
        SetEventLogClock(&FakeClock);
        // The table of recent events outlives CEventLog objects, so it must be cleared here or
        // entries from an earlier test would suppress writes in this one.
        ForgetRecentEvents();
        // The lambda captures this, and the mutex guards the vector because Write can run on
        // worker threads.
        platform::eventlog::SetEventLogSink([this](const EventLogRecord& record) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_records.push_back(record);
            return true;
        });
    }

    std::vector<EventLogRecord> Records()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

    EventLogRecord Last()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // With nothing written, a default record comes back so that tests can compare fields
        // instead of reading past an empty vector.
        return m_records.empty() ? EventLogRecord{} : m_records.back();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records.size();
    }

    static void SetDebugLevel(DWORD level)
    {
        // The level is stored as a raw 4-byte REG_DWORD under the recorder root key, where Write
        // reads the configured level.
        SetRawValue(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(kRegistryKeyRecorderRootId),
                    "EventReportDebugLevel", REG_DWORD,
                    std::string(reinterpret_cast<const char*>(&level), sizeof(level)));
    }

    static CEventLog::Event MakeEvent(const char* text, DWORD category = 1, DWORD eventId = 3,
                                      int repeatSeconds = 0, DWORD level = 0,
                                      DWORD type = EVENTLOG_WARNING_TYPE)
    {
        // Designated initialisers must follow the declaration order of CEventLog::Event's members,
        // so this order cannot be changed freely.
        return {.text = text,
                .category = category,
                .eventId = eventId,
                .type = type,
                .repeatSeconds = repeatSeconds,
                .level = level};
    }

private:
    std::mutex m_mutex;
    std::vector<EventLogRecord> m_records;
};

TEST_F(EventLogTest, WritesSourceCategoryTypeAndShiftedEventId)
{
    // The constructor argument selects the event source; 8 selects a different source and 9 none
    // at all.
    CEventLog log(0);
    EXPECT_STREQ(log.GetSourceName(), "QRD Tech Novik DVR System");
    ASSERT_TRUE(log.Write(MakeEvent("disk full", 7, 3)));
    EventLogRecord record = Last();
    EXPECT_EQ(record.source, "QRD Tech Novik DVR System");
    EXPECT_EQ(record.text, "disk full");
    EXPECT_EQ(record.category, 7);
    // Event id 3 is written as 5003, and a warning maps to syslog LOG_WARNING; the line joins
    // source, type, category and shifted id ahead of the text.
    EXPECT_EQ(record.eventId, 5003u);
    EXPECT_EQ(record.type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(record.priority, LOG_WARNING);
    EXPECT_EQ(record.line, "QRD Tech Novik DVR System: warning (category 7, event 5003): disk full");

    ASSERT_TRUE(log.WriteFormat(2, 3, EVENTLOG_ERROR_TYPE, 0, 0, "%s %d", "camera", 4));
    record = Last();
    EXPECT_EQ(record.text, "camera 4");
    // WriteFormat shifts the id the same way, and an error type maps to LOG_ERR.
    EXPECT_EQ(record.eventId, 5003u);
    EXPECT_EQ(record.priority, LOG_ERR);

    CEventLog relay(8);
    ASSERT_TRUE(relay.Write(MakeEvent("x")));
    EXPECT_EQ(Last().source, "NOVIK Central Management Service");

    CEventLog none(9); // no such source: nothing can be written
    EXPECT_FALSE(none.Write(MakeEvent("x")));

    const size_t before = Count();
    // Empty or null text, including a format that produces empty text, is refused and reaches no
    // sink.
    EXPECT_FALSE(log.Write(MakeEvent("")));
    EXPECT_FALSE(log.Write(MakeEvent(nullptr)));
    EXPECT_FALSE(log.WriteFormat(1, 1, 1, 0, 0, "%s", ""));
    EXPECT_EQ(Count(), before);
}

TEST_F(EventLogTest, WriteFormatCutsLongTextsWithATerminator)
{
    CEventLog log;
    const std::string longText(6000, 'a');
    ASSERT_TRUE(log.WriteFormat(1, 1, 1, 0, 0, "%s", longText.c_str()));
    // The formatted text is cut to kFormatBufferSize - 1 characters, leaving room for the
    // terminator, and the write still succeeds.
    EXPECT_EQ(Last().text, std::string(CEventLog::kFormatBufferSize - 1, 'a'));
}

TEST_F(EventLogTest, LevelsAboveTheConfiguredOneAreDropped)
{
    struct Case {
        bool configured;
        DWORD configuredLevel;
        DWORD eventLevel;
        bool written;
    };
    // With no configured level, only level 0 passes; otherwise an event passes when its level is
    // at most the configured one. Both are compared on their low 16 bits, so 0x10001 counts as 1
    // and a configured 0x10002 counts as 2.
    const Case cases[] = {
        {false, 0, 0, true},      {false, 0, 1, false}, {true, 2, 2, true},       {true, 2, 3, false},
        {true, 2, 1, true},       {true, 0, 1, false},  {true, 2, 0x10001, true}, // levels compare as 16 bits
        {true, 0x10002, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configuredLevel << " / " << c.eventLevel);
        if (c.configured) {
            // The registry value persists into later iterations, so the unconfigured cases must
            // come first.
            SetDebugLevel(c.configuredLevel);
        }
        CEventLog log;
        const size_t before = Count();
        EXPECT_EQ(log.Write(MakeEvent("level", 1, 1, 0, c.eventLevel)) != FALSE, c.written);
        EXPECT_EQ(Count(), before + (c.written ? 1 : 0));
    }
}

TEST_F(EventLogTest, RepeatsAreSuppressedAcrossObjectsForTheirTime)
{
    // Each call uses a fresh object because suppression state lives outside it. The first write at
    // time t starts a 60 s window: at t+59.999 s and exactly t+60 s the event is dropped, while at
    // t+60.001 s it is written and starts a new window.
    EXPECT_TRUE(CEventLog().Write(MakeEvent("link lost", 4, 9, 60)));
    g_now += 59999;
    EXPECT_FALSE(CEventLog().Write(MakeEvent("link lost", 4, 9, 60)));
    EXPECT_FALSE(CEventLog().Write(MakeEvent("link lost", 4, 9, 10))); // a repeat does not extend the time
    // Any other field makes another event.
    EXPECT_TRUE(CEventLog().Write(MakeEvent("link lost", 5, 9, 60)));
    EXPECT_TRUE(CEventLog().Write(MakeEvent("link lost", 4, 8, 60)));
    EXPECT_TRUE(CEventLog().Write(MakeEvent("link lost", 4, 9, 60, 0, EVENTLOG_ERROR_TYPE)));
    EXPECT_TRUE(CEventLog().Write(MakeEvent("link lost!", 4, 9, 60)));
    g_now += 1;
    EXPECT_FALSE(CEventLog().Write(MakeEvent("link lost", 4, 9, 60))); // exactly 60 s: still a repeat
    g_now += 1;
    EXPECT_TRUE(CEventLog().Write(MakeEvent("link lost", 4, 9, 60))); // after 60 s from the first
    EXPECT_FALSE(CEventLog().Write(MakeEvent("link lost", 4, 9, 60)));

    // Without a repeat time nothing is suppressed and nothing is remembered.
    EXPECT_TRUE(CEventLog().Write(MakeEvent("plain", 1, 1, 0)));
    EXPECT_TRUE(CEventLog().Write(MakeEvent("plain", 1, 1, 0)));
    // Written, because the plain writes above left no entry to match.
    EXPECT_TRUE(CEventLog().Write(MakeEvent("plain", 1, 1, 60)));

    // An event dropped by its level still counts as recent.
    EXPECT_FALSE(CEventLog().Write(MakeEvent("chatty", 1, 1, 60, 5)));
    SetDebugLevel(5);
    // Level 5 would now pass, so this false comes from the entry left by the level-dropped write.
    EXPECT_FALSE(CEventLog().Write(MakeEvent("chatty", 1, 1, 60, 5)));

    // The reporters' short-lived objects share the same table.
    const size_t before = Count();
    // Both calls carry a 60 s repeat time, so only the first reaches the sink.
    ReportWin32Error(5, 3, 60, "open");
    ReportWin32Error(5, 3, 60, "open");
    EXPECT_EQ(Count(), before + 1);
}

// An entry lives through its expiry time and is purged only once the clock has passed it.
TEST_F(EventLogTest, RepeatPurgeIsStrictlyAfterTheExpiry)
{
    const struct {
        int seconds;
        ULONGLONG later; // milliseconds after the first
        bool duplicate;
    } cases[] = {
        {1, 0, true},     {1, 999, true},    {1, 1000, true},
        {1, 1001, false}, {60, 60000, true}, {60, 60001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.later) + " ms later");
        ForgetRecentEvents();
        g_now = 5000000;
        // Each case starts from an empty table at a fixed time, so the first call must register
        // the key.
        ASSERT_FALSE(CEventLog::IsDuplicate("key", c.seconds));
        g_now += c.later;
        EXPECT_EQ(CEventLog::IsDuplicate("key", c.seconds) != FALSE, c.duplicate);
    }
}

TEST_F(EventLogTest, ConcurrentRepeatsAreWrittenOnce)
{
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&written, t] {
            for (int i = 0; i < kWrites; ++i) {
                if (CEventLog().Write(MakeEvent("shared", 1, 1, 60))) {
                    ++written;
                }
                const std::string own = "own " + std::to_string(t) + " " + std::to_string(i);
                CEventLog().Write(MakeEvent(own.c_str(), 1, 1, 60));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(written.load(), 1);
    EXPECT_EQ(Count(), static_cast<size_t>(1 + kThreads * kWrites));
}

TEST_F(EventLogTest, TheTableOfRecentEventsIsBounded)
{
    // Fill the table; each later event is suppressed for longer than the ones before it.
    for (size_t i = 0; i < CEventLog::kMaxRecentEvents; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_FALSE(CEventLog::IsDuplicate(key.c_str(), 600));
        ++g_now;
    }
    // Every key gets 600 s and the clock advances 1 ms per insert, so k0 has the earliest expiry;
    // it is still remembered while the table is exactly full.
    EXPECT_TRUE(CEventLog::IsDuplicate("k0", 600));
    EXPECT_FALSE(CEventLog::IsDuplicate("one more", 600)); // takes the place of k0, ending first
    EXPECT_FALSE(CEventLog::IsDuplicate("k0", 600));       // k0 was forgotten ... and takes k1's place
    EXPECT_TRUE(CEventLog::IsDuplicate("one more", 600));
    const std::string last = "k" + std::to_string(CEventLog::kMaxRecentEvents - 1);
    EXPECT_TRUE(CEventLog::IsDuplicate(last.c_str(), 600));
}

// An exception with a long message that tells when it is deleted.
class CLongMessageException : public CException {
public:
    // The flag records destruction so the test can see that ReportExceptionError deleted the
    // exception.
    explicit CLongMessageException(bool* deleted) : m_deleted(deleted) {}
    ~CLongMessageException() override { *m_deleted = true; }
    BOOL GetErrorMessage(LPTSTR error, UINT maxError, PUINT helpContext) const override
    {
        // The message is 300 characters, more than the 255 the reporter keeps.
        return CopyMessage(std::string(300, 'm').c_str(), error, maxError, helpContext);
    }

private:
    bool* m_deleted;
};

TEST_F(EventLogTest, Reporters)
{
    // ReportExceptionError deletes the exception and keeps at most 255 characters of its message.
    // It appends the context after a blank line, using event id 5000 and the error type. With no
    // context there is no separator, and a null exception leaves only the context.
    bool deleted = false;
    ReportExceptionError(new CLongMessageException(&deleted), 32, 0, "while sorting");
    EXPECT_TRUE(deleted);
    EventLogRecord record = Last();
    EXPECT_EQ(record.text, std::string(255, 'm') + "\r\n\r\nwhile sorting");
    EXPECT_EQ(record.category, 32);
    EXPECT_EQ(record.eventId, 5000u);
    EXPECT_EQ(record.type, EVENTLOG_ERROR_TYPE);

    ReportExceptionError(new CMemoryException(), 3, 0);
    EXPECT_FALSE(Last().text.empty());
    EXPECT_EQ(Last().text.find("\r\n"), std::string::npos);
    ReportExceptionError(nullptr, 3, 0, "only this");
    EXPECT_EQ(Last().text, "only this");

    // The text is "Win32 Error", the code, a dash and the system message, then the context after
    // further line breaks. Code 0 writes nothing, and an unknown code gets an empty message, with
    // 0x12345 printed in decimal as 74565.
    ReportWin32Error(2, 23, 0, "loading udt");
    EXPECT_EQ(Last().text, "Win32 Error 2 - The file was not found.\r\n\r\n\r\nloading udt");
    EXPECT_EQ(Last().category, 23);
    const size_t before = Count();
    ReportWin32Error(0, 23, 0, "nothing");
    EXPECT_EQ(Count(), before);
    ReportWin32Error(0x12345, 1, 0);
    EXPECT_EQ(Last().text, "Win32 Error 74565 - ");

    struct ComCase {
        HRESULT result;
        const char* message;
    };
    // Codes just above 0x80040200 become IDispatch error # plus their offset from it in decimal:
    // 0x80040205 gives 5, and 0x80041234 gives 0x1034 = 4148. 0x80040200 itself and 0x80990001
    // fall back to Unknown error with the hex code.
    const ComCase comCases[] = {
        {static_cast<HRESULT>(0x80040205u), "IDispatch error #5"},
        {static_cast<HRESULT>(0x80040200u), "Unknown error 0x80040200"},
        {static_cast<HRESULT>(0x80041234u), "IDispatch error #4148"},
        {static_cast<HRESULT>(0x80990001u), "Unknown error 0x80990001"},
        {E_OUTOFMEMORY, "There is not enough memory to complete the operation."},
        {E_FAIL, "Unspecified error."},
    };
    for (const ComCase& c : comCases) {
        SCOPED_TRACE(c.message);
        // The fifth argument fills the Description line; the fourth, the context, is null, so
        // nothing follows the Error line.
        ReportComError(c.result, 9, 0, nullptr, "Timeout expired");
        EXPECT_EQ(Last().text,
                  std::string("\r\nCOM Error\r\nDescription: Timeout expired\r\nError: ") + c.message);
    }
    ReportComError(E_FAIL, 9, 0, "query");
    EXPECT_EQ(Last().text, "\r\nCOM Error\r\nDescription: \r\nError: Unspecified error.\r\n\r\nquery");
}

TEST_F(EventLogTest, AppFolderPath)
{
    // As the checks show, DevelopmentAppPath wins over AppPath, which wins over the program files
    // folder. That folder is used only once its application subfolder exists. A missing trailing
    // backslash is added, and a null buffer or no source gives false.
    char buffer[MAX_PATH] = {};
    EXPECT_FALSE(GetAppFolderPath(nullptr, 10));
    EXPECT_FALSE(GetAppFolderPath(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "");

    // Program files folder: used only when its "Novik" folder exists.
    SetRawValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", REG_SZ,
                "C:\\Program Files");
    EXPECT_FALSE(GetAppFolderPath(buffer, sizeof(buffer)));
    // The folder is created at the host location DriveFolder gives for drive C, which makes the C:
    // path exist.
    std::filesystem::create_directories(platform::win32::DriveFolder('C') + "/Program Files/Novik");
    EXPECT_TRUE(GetAppFolderPath(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "C:\\Program Files\\Novik\\");

    const char* root = GetRegistryKeyPathById(kRegistryKeyRecorderRootId);
    // The stored data counts its terminating null, and the returned path must not include it.
    SetRawValue(HKEY_LOCAL_MACHINE, root, "AppPath", REG_SZ, std::string("D:\\Reelo\0", 9));
    EXPECT_TRUE(GetAppFolderPath(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "D:\\Reelo\\");
    SetRawValue(HKEY_LOCAL_MACHINE, root, "DevelopmentAppPath", REG_SZ, "E:\\dev\\");
    EXPECT_TRUE(GetAppFolderPath(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "E:\\dev\\");
    // Only termination within the 5 bytes is checked, not the return value or the cut text.
    char small[5];
    GetAppFolderPath(small, sizeof(small));
    EXPECT_LT(std::strlen(small), sizeof(small));
}

TEST_F(EventLogTest, RegistersTheNineSources)
{
    SetRawValue(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(kRegistryKeyRecorderRootId), "AppPath", REG_SZ,
                "C:\\Reelo\\");
    // For each source under the Application event log key, the message and category files point to
    // the Languages folder under AppPath, written as REG_EXPAND_SZ, and two DWORD values follow.
    RegisterEventSources();
    for (int i = 0; i < kEventSourceCount; ++i) {
        SCOPED_TRACE(i);
        const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
                                 GetEventSourceName(i);
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, path.c_str(), "EventMessageFile", type, data));
        EXPECT_EQ(type, REG_EXPAND_SZ);
        // 34 bytes is the 33-character path plus its terminating null.
        EXPECT_EQ(data, std::string("C:\\Reelo\\Languages\\LanEnglish.dll\0", 34));
        ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, path.c_str(), "CategoryMessageFile", type, data));
        EXPECT_EQ(data, std::string("C:\\Reelo\\Languages\\LanEnglish.dll\0", 34));
        ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, path.c_str(), "TypesSupported", type, data));
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(data, std::string("\x07\0\0\0", 4));
        ASSERT_TRUE(RawValue(HKEY_LOCAL_MACHINE, path.c_str(), "CategoryCount", type, data));
        EXPECT_EQ(data, std::string("\x2A\0\0\0", 4));
    }
}

} // namespace
