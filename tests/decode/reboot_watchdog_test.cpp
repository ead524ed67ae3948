#include "decode/decoder_reboot_watchdog.h"

#include "core/settings_key.h"
#include "decode/video_frame_header.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/codec_frame_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reelo::test::TaggedStoredFrame;

constexpr char kRecorderProgram[] = "C:\\Program Files\\DVR\\Novik.exe";

class RebootWatchdogTest : public reelo::test::FreshRegistryTest {
protected:
    // A watchdog of the recorder program on a fixed clock, counting what its hooks were asked.
    CDecoderRebootWatchdog::Hooks MakeHooks(
        CDecoderRebootWatchdog::PrivilegeResult privilege = CDecoderRebootWatchdog::PrivilegeResult::Enabled)
    {
        CDecoderRebootWatchdog::Hooks hooks;
        hooks.now = [this] { return m_now; };
        hooks.enableShutdownPrivilege = [this, privilege] {
            ++m_privilegeRequests;
            return privilege;
        };
        hooks.restartMachine = [this] { ++m_restarts; };
        return hooks;
    }

    static void StoreTimes(const char* first, const char* second)
    {
        CSettingsKey key(0);
        if (first != nullptr) {
            key.WriteString("DecoderRebootTime1", first);
        }
        if (second != nullptr) {
            key.WriteString("DecoderRebootTime2", second);
        }
    }

    static std::string StoredTime(const char* name)
    {
        CSettingsKey key(0);
        return key.ReadString(name, "").GetString();
    }

    // Reports count results of the same frame; returns the last result.
    static int Report(CDecoderRebootWatchdog& watchdog, int count, int result, const std::vector<BYTE>& frame)
    {
        int last = -1;
        for (int i = 0; i < count; ++i) {
            last = watchdog.ReportResult(result, frame.data(), frame.size());
        }
        return last;
    }

    CDateTimeMs m_now{2024, 5, 17, 12, 0, 0, 0};
    int m_privilegeRequests = 0;
    int m_restarts = 0;
};

TEST_F(RebootWatchdogTest, ActiveOnlyInTheRecorderProgram)
{
    struct Case {
        const char* path;
        bool active;
    };
    const Case cases[] = {
        {"C:\\DVR\\NOVIK.EXE", true},
        {"c:\\dvr\\novik.exe", true},
        {"NoViK.ExE", true},
        {"/opt/XNOVIK.EXE", true},
        {"OVIK.EXE", false},
        {"NOVIK.EXE.bak", false},
        {"/usr/bin/reelo-player", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDecoderRebootWatchdog::IsRecorderProgram(c.path) != 0, c.active)
            << (c.path ? c.path : "null");
    }

    // Anywhere else it never counts and always answers 0; the program's own watchdog is inert.
    StoreTimes("2000-01-01 00:00:00", "2000-01-01 00:00:00");
    CDecoderRebootWatchdog player("/usr/bin/reelo-player", MakeHooks());
    const auto key = TaggedStoredFrame("264K");
    EXPECT_EQ(Report(player, 100, 0, key), 0);
    EXPECT_EQ(player.ReportResult(1, key.data(), key.size()), 0);
    EXPECT_EQ(player.GetFailureCount(), 0);
    EXPECT_EQ(m_privilegeRequests + m_restarts, 0);
    CDecoderRebootWatchdog own;
    EXPECT_FALSE(own.IsActive());
}

TEST_F(RebootWatchdogTest, OnlyFailedH264KeyFramesCount)
{
    StoreTimes("2000-01-01 00:00:00", "2000-01-01 00:00:00");
    CDecoderRebootWatchdog watchdog(kRecorderProgram, MakeHooks());
    ASSERT_TRUE(watchdog.IsActive());
    EXPECT_EQ(watchdog.ReportResult(0, nullptr, 0), 0);

    // Predicted H.264 frames and key frames of other codecs are ignored, whatever their number.
    for (const char* tag : {"264P", "IPPB", "HIKK", "265K", "MP4I", "JPEG", "ABCK"}) {
        EXPECT_EQ(Report(watchdog, 40, 0, TaggedStoredFrame(tag)), 0) << tag;
    }
    EXPECT_EQ(watchdog.GetFailureCount(), 0);

    // 30 failures, a success, 30 more: never 31 in a row.
    const auto key = TaggedStoredFrame("264K");
    Report(watchdog, 30, 0, key);
    EXPECT_EQ(watchdog.GetFailureCount(), 30);
    EXPECT_NE(watchdog.ReportResult(1, TaggedStoredFrame("264P").data(), 48), 0);
    EXPECT_EQ(watchdog.GetFailureCount(), 0);
    Report(watchdog, 15, 0, key);
    Report(watchdog, 15, 0, TaggedStoredFrame("IPPK")); // both H.264 types count together
    EXPECT_EQ(watchdog.GetFailureCount(), 30);
    EXPECT_EQ(m_privilegeRequests + m_restarts, 0);

    // A frame cut before its tag reads as no kind and does not count.
    const auto cut = TaggedStoredFrame("264K");
    watchdog.ReportResult(0, cut.data(), 19);
    EXPECT_EQ(watchdog.GetFailureCount(), 30);
}

TEST_F(RebootWatchdogTest, RecentRestartOnlyResetsTheCount)
{
    StoreTimes("2024-05-17 11:00:00", "2024-05-17 11:30:00"); // an hour ago
    CDecoderRebootWatchdog watchdog(kRecorderProgram, MakeHooks());
    Report(watchdog, 31, 0, TaggedStoredFrame("264K"));
    EXPECT_EQ(watchdog.GetFailureCount(), 0);
    EXPECT_EQ(m_privilegeRequests, 0);
    EXPECT_EQ(m_restarts, 0);
    EXPECT_EQ(StoredTime("DecoderRebootTime2"), "2024-05-17 11:30:00");
}

TEST_F(RebootWatchdogTest, OldRestartsAllowAnotherAndShiftTheTimes)
{
    StoreTimes("2024-05-17 09:30:00", "2024-05-17 11:00:00"); // the earlier one 2.5 hours ago
    CDecoderRebootWatchdog watchdog(kRecorderProgram, MakeHooks());
    Report(watchdog, 30, 0, TaggedStoredFrame("264K"));
    EXPECT_EQ(m_restarts, 0);
    watchdog.ReportResult(0, TaggedStoredFrame("264K").data(), 48);
    EXPECT_EQ(m_privilegeRequests, 1);
    EXPECT_EQ(m_restarts, 1);
    EXPECT_EQ(watchdog.GetFailureCount(), 0);
    EXPECT_EQ(StoredTime("DecoderRebootTime1"), "2024-05-17 11:00:00");
    EXPECT_EQ(StoredTime("DecoderRebootTime2"), "2024-05-17 12:00:00");

    // Had the machine not restarted, the next run waits for the earlier restart to age: the
    // earlier one is now an hour old.
    Report(watchdog, 31, 0, TaggedStoredFrame("264K"));
    EXPECT_EQ(m_restarts, 1);
    m_now = CDateTimeMs(2024, 5, 17, 13, 0, 1, 0);
    Report(watchdog, 31, 0, TaggedStoredFrame("264K"));
    EXPECT_EQ(m_restarts, 2);
    EXPECT_EQ(StoredTime("DecoderRebootTime1"), "2024-05-17 12:00:00");
    EXPECT_EQ(StoredTime("DecoderRebootTime2"), "2024-05-17 13:00:01");
}

TEST_F(RebootWatchdogTest, RefusedPrivilegeRestartsNothing)
{
    using Privilege = CDecoderRebootWatchdog::PrivilegeResult;
    for (Privilege refused : {Privilege::OpenProcessTokenFailed, Privilege::LookupPrivilegeValueFailed,
                              Privilege::AdjustTokenPrivilegesFailed}) {
        StoreTimes("2024-05-16 09:30:00", "2024-05-16 11:00:00");
        m_privilegeRequests = 0;
        m_restarts = 0;
        CDecoderRebootWatchdog watchdog(kRecorderProgram, MakeHooks(refused));
        Report(watchdog, 31, 0, TaggedStoredFrame("264K"));
        EXPECT_EQ(m_privilegeRequests, 1);
        EXPECT_EQ(m_restarts, 0);
        EXPECT_EQ(watchdog.GetFailureCount(), 0);
        EXPECT_EQ(StoredTime("DecoderRebootTime2"), "2024-05-16 11:00:00");
    }
}

TEST_F(RebootWatchdogTest, TimesAreLoadedInOrder)
{
    StoreTimes("2024-05-17 11:00:00", "2024-05-17 09:00:00");
    CDecoderRebootWatchdog swapped(kRecorderProgram, MakeHooks());
    EXPECT_EQ(std::string(swapped.GetFirstRebootTime().FormatDateTime().GetString()), "2024-05-17 09:00:00");
    EXPECT_EQ(std::string(swapped.GetSecondRebootTime().FormatDateTime().GetString()), "2024-05-17 11:00:00");

    // Unreadable text counts as never recorded: the zero date, so the first run may restart at once.
    StoreTimes("not a time", "");
    CDecoderRebootWatchdog garbled(kRecorderProgram, MakeHooks());
    EXPECT_TRUE(garbled.GetFirstRebootTime().IsEmpty());
    EXPECT_TRUE(garbled.GetSecondRebootTime().IsEmpty());
    Report(garbled, 31, 0, TaggedStoredFrame("264K"));
    EXPECT_EQ(m_restarts, 1);
    // With no second time, only the restart time is written.
    EXPECT_EQ(StoredTime("DecoderRebootTime1"), "not a time");
    EXPECT_EQ(StoredTime("DecoderRebootTime2"), "2024-05-17 12:00:00");
}

} // namespace
