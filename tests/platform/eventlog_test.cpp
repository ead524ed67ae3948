/*
 * Tests the event log calls through a sink that takes each record in place of the system log:
 * registering a source, reporting events and formatting system message texts. The fixture installs
 * a sink that stores every record it is handed and answers with m_accept. A test can therefore
 * read back the priority, the raw text and the one-line form of each event, and it can make the
 * write fail. Handles come from RegisterEventSourceA and stop working after DeregisterEventSource,
 * and each failure is read through GetLastError.
 */
#include "platform/eventlog/eventlog.h"

#include "platform/win32/last_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

using platform::eventlog::EventLogRecord;

// gtest builds a new fixture for each test, so m_records starts empty and m_accept starts true in
// every test.
class EventLogApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::eventlog::SetEventLogSink([this](const EventLogRecord& record) {
            m_records.push_back(record);
            // The sink's answer becomes the outcome of ReportEventA: false makes the report fail
            // with ERROR_WRITE_FAULT, as the second test shows.
            return m_accept;
        });
    }

    std::vector<EventLogRecord> m_records;
    bool m_accept = true;
};

TEST_F(EventLogApiTest, SourcesAreLocalAndNamed)
{
    SetLastError(0);
    // A remote server name is refused with ERROR_BAD_NETPATH and an empty source name with
    // ERROR_INVALID_PARAMETER; both a null and an empty server name mean the local machine.
    EXPECT_EQ(RegisterEventSourceA("\\\\server", "App"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE source = RegisterEventSourceA("", "App");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(DeregisterEventSource(source));
    // A second deregistration of the same handle fails. A report through that handle fails before
    // it reaches the sink, which is why no record was stored.
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    LPCSTR strings[] = {"x"};
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(m_records.empty());
}

TEST_F(EventLogApiTest, OneLinePerEventWithThePriorityOfItsType)
{
    struct Case {
        WORD type;
        int priority;
        const char* name;
    };
    // One source reports every case, so the priority and the type name in the line change only
    // with the event type.
    const Case cases[] = {
        {EVENTLOG_ERROR_TYPE, LOG_ERR, "error"},
        {EVENTLOG_WARNING_TYPE, LOG_WARNING, "warning"},
        {EVENTLOG_INFORMATION_TYPE, LOG_INFO, "information"},
        {EVENTLOG_SUCCESS, LOG_INFO, "success"},
        {EVENTLOG_AUDIT_SUCCESS, LOG_NOTICE, "audit success"},
        {EVENTLOG_AUDIT_FAILURE, LOG_WARNING, "audit failure"},
    };
    HANDLE source = RegisterEventSourceA(nullptr, "Cams");
    ASSERT_NE(source, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LPCSTR strings[] = {"text"};
        ASSERT_TRUE(ReportEventA(source, c.type, 12, 5007, nullptr, 1, 0, strings, nullptr));
        EXPECT_EQ(m_records.back().priority, c.priority);
        // The line is the source name, a colon, the type name, then the category and event id in
        // parentheses, then the text. For example, an error with category 12 and event 5007 reads
        // "Cams: error (category 12, event 5007): text".
        EXPECT_EQ(m_records.back().line, std::string("Cams: ") + c.name + " (category 12, event 5007): text");
    }

    // Line breaks and control characters never split an event; the record keeps the text as given.
    LPCSTR strings[] = {"\r\nfirst\r\nsecond\nthird\x1b[0m\r\n", nullptr, "more"};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 1, 2, nullptr, 3, 0, strings, nullptr));
    // The null second string adds nothing, and the other strings are joined by one space, so the
    // text is the first string followed by " more".
    EXPECT_EQ(m_records.back().text, "\r\nfirst\r\nsecond\nthird\x1b[0m\r\n more");
    // In the line the leading break is dropped, each later \r\n or \n becomes " | ", and the
    // control byte becomes '?'. The trailing break of the first string turns into " | ", and the
    // joining space follows it, which gives the double space before "more".
    EXPECT_EQ(m_records.back().line, "Cams: error (category 1, event 2): first | second | third?[0m |  more");

    // A nonzero string count with a null array is rejected before the sink is called.
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 1, 2, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    m_accept = false;
    // Zero strings with a null array is a valid call, so the only failure left is the sink's
    // refusal.
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 1, 2, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));

    // Without a sink the event goes to syslog, daemon or not.
    platform::eventlog::SetEventLogSink(nullptr);
    LPCSTR info[] = {"event log test"};
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 5000, nullptr, 1, 0, info, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
}

TEST_F(EventLogApiTest, SystemMessageTexts)
{
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    char buffer[256];
    // The count returned leaves out the terminating zero: 23 characters of text plus \r\n make 25.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 2, language, buffer, sizeof(buffer), nullptr), 25u);
    EXPECT_STREQ(buffer, "The file was not found.\r\n");
    EXPECT_NE(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80070002u, 0, buffer, sizeof(buffer), nullptr),
        0u);
    EXPECT_STREQ(buffer, "The file was not found.\r\n"); // an HRESULT wrapping a Win32 code
    EXPECT_NE(FormatMessageA(flags, nullptr, 0x80004005u, language, buffer, sizeof(buffer), nullptr), 0u);
    EXPECT_STREQ(buffer, "Unspecified error.\r\n");

    struct Failure {
        DWORD flags;
        DWORD code;
        DWORD size;
        LONG error;
    };
    // A size of 25 leaves no room for a terminator after the 25 characters, so that case fails
    // with ERROR_INSUFFICIENT_BUFFER. A zero size, FORMAT_MESSAGE_ALLOCATE_BUFFER, or a source
    // other than the system are refused as invalid parameters.
    const Failure failures[] = {
        {flags, 0x80040205u, sizeof(buffer), ERROR_MR_MID_NOT_FOUND},
        {flags, 99999, sizeof(buffer), ERROR_MR_MID_NOT_FOUND},
        {flags, 2, 25, ERROR_INSUFFICIENT_BUFFER},
        {flags, 2, 0, ERROR_INVALID_PARAMETER},
        {flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, 2, sizeof(buffer), ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING, 2, sizeof(buffer), ERROR_INVALID_PARAMETER},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.code);
        // Seeding the buffer with a known text shows whether a failed call wrote to it.
        std::strcpy(buffer, "untouched");
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(f.flags, nullptr, f.code, language, buffer, f.size, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(f.error));
        // A failure that had a usable buffer must leave it as an empty string. For
        // invalid-parameter failures and a zero size, the buffer's contents are not checked.
        if (f.size != 0 && f.error != ERROR_INVALID_PARAMETER) {
            EXPECT_STREQ(buffer, "");
        }
    }
}

} // namespace
