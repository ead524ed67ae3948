// FFmpeg's own messages: errors and warnings go to the event log, repeats suppressed for a
// minute; information and debugging output are dropped; nothing reaches the terminal.
#include "decode/ffmpeg_binding.h"

#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/ffmpeg_log.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the process writes to its standard error while it lives.
class StandardErrorCapture {
public:
    // Points file descriptor 2 at the file at path until Stop, keeping a duplicate of the old
    // descriptor so Stop can put it back.
    explicit StandardErrorCapture(std::string path) : m_path(std::move(path))
    {
        // Flushes first so text buffered before the capture reaches the real terminal, not the
        // file.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Redirects only when the old descriptor was saved; otherwise Stop could not restore it.
        if (m_saved >= 0 && file >= 0) {
            dup2(file, STDERR_FILENO);
        }
        if (file >= 0) {
            // After dup2, descriptor 2 refers to the file itself, so this extra descriptor is not
            // needed.
            close(file);
        }
    }
    ~StandardErrorCapture() { Stop(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Restores standard error once, then returns the file's contents; a later call skips the
    // restore and just reads the file again.
    std::string Stop()
    {
        if (m_saved >= 0) {
            // Pushes out anything buffered during the capture so it lands in the file before the
            // restore.
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_path;
    int m_saved = -1;
};

TEST(FFmpegLog, WarningsAndErrorsGoToTheEventLogAndNothingToTheTerminal)
{
    std::mutex lock;
    std::vector<platform::eventlog::EventLogRecord> events;
    platform::eventlog::SetEventLogSink([&](const platform::eventlog::EventLogRecord& record) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(record);
        return true;
    });
    RouteFFmpegLogToEventLog();
    RouteFFmpegLogToEventLog(); // a second call changes nothing

    StandardErrorCapture terminal(reelo::test::ScratchPath("ffmpeg-stderr.txt"));
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_WARNING, "an unusual stream setting\n");
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_ERROR, "a broken packet\n");
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_INFO,
                                               "warning, clipping 1 dct coefficients to -127..127\n");
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_VERBOSE, "a detail\n");
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_DEBUG, "a debugging line\n");
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_WARNING, "\n"); // nothing to say
    // The same warning again within a minute is not written twice.
    platform::eventlog::LogThroughLinkedFFmpeg(AV_LOG_WARNING, "an unusual stream setting\n");
    EXPECT_EQ(terminal.Stop(), "");

    // Clears the sink before reading events, since the lambda refers to locals of this test.
    platform::eventlog::SetEventLogSink({});
    // Only two events: level alone decides, so the info line containing "warning" is dropped, the
    // lone newline gives nothing and the repeated warning is suppressed.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE);
    // The trailing newline is stripped and "FFmpeg: " is put in front.
    EXPECT_EQ(events[0].text, "FFmpeg: an unusual stream setting");
    EXPECT_EQ(events[1].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(events[1].text, "FFmpeg: a broken packet");
}

} // namespace
