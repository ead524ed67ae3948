/*
 * Checks the log service wrappers against a factory the test installs. With no factory, connecting
 * fails, reports return S_FALSE, and checking gives null with E_POINTER as the last error. With a
 * factory, reports reach the created sink, tagged with the source name given when connecting. The
 * lambda passes failing by value when it builds each sink, so changing it affects only holders
 * connected afterwards.
 */
#include "link/log_service.h"
#include "platform/win32/last_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct LoggedLine {
    std::string source;
    std::string message;
    LONG level;
    std::string function;
    std::string detail;
    LONG code;
    BOOL flag;
};

// Appends each line with the source set through SetSource. When built failing, it throws from
// Write instead of recording.
class LineRecorder : public ILogService {
public:
    explicit LineRecorder(std::vector<LoggedLine>* lines, bool failing) : m_lines(lines), m_failing(failing)
    {
    }
    HRESULT Write(LPCSTR message, LONG level, LPCSTR function, LPCSTR detail, LONG code, LPCSTR, LPCSTR,
                  BOOL flag) override
    {
        if (m_failing) {
            throw std::runtime_error("sink down");
        }
        m_lines->push_back({m_source, message, level, function, detail, code, flag});
        return 0;
    }
    HRESULT SetSource(LPCSTR name) override
    {
        m_source = name;
        return 0;
    }

private:
    std::vector<LoggedLine>* m_lines;
    bool m_failing;
    std::string m_source;
};

TEST(LogServiceTest, WithoutAComponentReportsAreSkipped)
{
    SetLogServiceFactory(nullptr);
    CLogServiceHolder holder;
    EXPECT_FALSE(LogServiceConnect(holder, "NOVIK Server"));
    EXPECT_EQ(LogServiceReport(holder, 10946, 20, "CScheduleBase::DoBuildSchedule", "No Recordset : sql = x",
                               0, "", "", FALSE),
              1); // S_FALSE: nothing done
    EXPECT_EQ(LogServiceCheck(holder), nullptr);
    EXPECT_EQ(GetLastError(), 0x80004003u); // E_POINTER
}

TEST(LogServiceTest, ReportsReachTheSinkAndItsFailuresAreResults)
{
    std::vector<LoggedLine> lines;
    bool failing = false;
    // failing is captured by reference but copied into each sink as it is built. The first holder
    // therefore keeps a working sink.
    SetLogServiceFactory([&] { return std::make_unique<LineRecorder>(&lines, failing); });
    CLogServiceHolder holder;
    ASSERT_TRUE(LogServiceConnect(holder, "ATLNovik"));
    ASSERT_NE(LogServiceCheck(holder), nullptr);
    EXPECT_EQ(LogServiceReportText(holder, "write failed", 30, "CVFSCacheManager::WriteToDisk", "||dvr1\\a",
                                   10065, nullptr, "", TRUE),
              0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "ATLNovik");
    EXPECT_EQ(lines[0].message, "write failed");
    EXPECT_EQ(lines[0].level, 30);
    EXPECT_EQ(lines[0].detail, "||dvr1\\a");
    EXPECT_EQ(lines[0].code, 10065);
    EXPECT_TRUE(lines[0].flag);

    failing = true;
    CLogServiceHolder second;
    ASSERT_TRUE(LogServiceConnect(second, "ATLNovik"));
    // The second holder's sink throws, and the wrapper turns that into a negative result instead
    // of letting it escape.
    EXPECT_LT(LogServiceReportText(second, "m", 30, "f", "d", 0, "", "", FALSE), 0); // no exception escapes
    // Clears the factory so later tests start without one.
    SetLogServiceFactory(nullptr);
}

} // namespace
