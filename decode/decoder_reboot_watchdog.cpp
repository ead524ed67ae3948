/*
 * Decides once, from the program path, whether the watchdog is active, and loads the two stored
 * restart times in time order. ReportResult then counts failed key-frame decodes of the H.264 and
 * IPP codec types in a row. Once the count passes kMaxFailures it calls Reboot, but only when the
 * earlier stored restart is old enough. Reboot logs the event and asks the privilege hook; on
 * success it saves the times first and then calls the restart hook. The hooks stand in for the
 * clock, the privilege request and the restart, so each step can be driven from outside.
 */
#include "decode/decoder_reboot_watchdog.h"

#include "core/event_log.h"
#include "core/settings_key.h"
#include "decode/video_frame_header.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/system_paths.h"

#include <cstring>
#include <exception>
#include <strings.h>
#include <utility>

namespace {

constexpr char kRecorderProgramSuffix[] = "NOVIK.EXE";
constexpr char kRebootTime1Value[] = "DecoderRebootTime1";
constexpr char kRebootTime2Value[] = "DecoderRebootTime2";
// The recorder root key of the settings key table.
constexpr int kRecorderRootKeyId = 0;

// Event types of the log.
constexpr DWORD kEventError = 1;
constexpr DWORD kEventWarning = 2;

// Opens a fresh log for each event; events are warnings unless stated otherwise.
void ReportEvent(LPCSTR text, DWORD type = kEventWarning)
{
    CEventLog log(0);
    CEventLog::Event event;
    event.text = text;
    event.type = type;
    log.Write(event);
}

// An empty or unparsable text gives an empty time. Milliseconds are cleared so a loaded time
// compares equal to a time saved at whole-second precision.
CDateTimeMs ParseTime(const CString& text)
{
    CDateTimeMs time;
    if (text.GetLength() == 0 || !time.ParseDateTimeSafe(text.GetString())) {
        return CDateTimeMs();
    }
    time.SetMilliseconds(0);
    return time;
}

CString ModulePath()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it is treated as no path, and the
    // watchdog stays inactive.
    if (length == 0 || length >= MAX_PATH) {
        path[0] = '\0';
    }
    return CString(path);
}

} // namespace

CDecoderRebootWatchdog::CDecoderRebootWatchdog() : CDecoderRebootWatchdog(ModulePath().GetString()) {}

CDecoderRebootWatchdog::CDecoderRebootWatchdog(LPCSTR programPath, Hooks hooks)
    : m_active(IsRecorderProgram(programPath)), m_hooks(std::move(hooks))
{
    LoadTimes();
}

BOOL CDecoderRebootWatchdog::IsRecorderProgram(LPCSTR programPath)
{
    if (programPath == nullptr) {
        return FALSE;
    }
    const size_t length = std::strlen(programPath);
    // sizeof counts the terminating zero, so the suffix length is the visible characters only.
    // Shorter paths fail the length test before any compare.
    const size_t suffixLength = sizeof(kRecorderProgramSuffix) - 1;
    return length >= suffixLength &&
           strcasecmp(programPath + length - suffixLength, kRecorderProgramSuffix) == 0;
}

void CDecoderRebootWatchdog::LoadTimes()
{
    // Cleared first, so a failed read leaves both times empty rather than stale.
    m_firstRebootTime = CDateTimeMs();
    m_secondRebootTime = CDateTimeMs();
    try {
        CSettingsKey key(kRecorderRootKeyId);
        m_firstRebootTime = ParseTime(key.ReadString(kRebootTime1Value, ""));
        m_secondRebootTime = ParseTime(key.ReadString(kRebootTime2Value, ""));
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    // Keeps the first time as the earlier one even when the stored values are out of order.
    if (m_firstRebootTime > m_secondRebootTime) {
        std::swap(m_firstRebootTime, m_secondRebootTime);
    }
}

void CDecoderRebootWatchdog::SaveTimes()
{
    const CDateTimeMs now = Now();
    try {
        CSettingsKey key(kRecorderRootKeyId);
        // With no second time, the stored first value is left as it was, and only the second is
        // written.
        if (!m_secondRebootTime.IsEmpty()) {
            key.WriteString(kRebootTime1Value, m_secondRebootTime.FormatDateTime().GetString());
        }
        key.WriteString(kRebootTime2Value, now.FormatDateTime().GetString());
        key.Flush();
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    // Keep the object in step with what was stored.
    if (!m_secondRebootTime.IsEmpty()) {
        m_firstRebootTime = m_secondRebootTime;
    }
    m_secondRebootTime = now;
    m_secondRebootTime.SetMilliseconds(0);
}

int CDecoderRebootWatchdog::ReportResult(int result, const void* frame, SIZE_T length)
{
    if (!m_active || frame == nullptr) {
        return 0;
    }
    // A nonzero result is a success and breaks the run of failures.
    if (result != 0) {
        m_failureCount = 0;
        return 1;
    }
    int codecType = kCodecTypeUnknown;
    const int kind = ReadFrameCodecTag(frame, &codecType, length);
    // Frames that are not key frames, or belong to other codecs, leave the count unchanged.
    if (!IsKeyFrameKind(kind) || (codecType != kCodecTypeH264 && codecType != kCodecTypeIpp)) {
        return 0;
    }
    // Failures 1 through 30 only count up; the 31st goes on to the time check.
    if (++m_failureCount <= kMaxFailures) {
        return 0;
    }
    // Restarts only when more than kMinRebootIntervalMs has passed since the earlier of the two
    // stored restarts.
    if (Now().DiffMs(m_firstRebootTime, true) > kMinRebootIntervalMs) {
        Reboot();
    }
    // Reset whether or not a restart happened, so the next attempt needs another 31 failures in a
    // row.
    m_failureCount = 0;
    return 0;
}

CDateTimeMs CDecoderRebootWatchdog::Now() const
{
    return m_hooks.now ? m_hooks.now() : CDateTimeMs::GetLocalNow();
}

void CDecoderRebootWatchdog::Reboot()
{
    ReportEvent("Decoder Failed: Try to Reboot DVR");
    // With no privilege hook, the privilege counts as granted.
    const PrivilegeResult privilege =
        m_hooks.enableShutdownPrivilege ? m_hooks.enableShutdownPrivilege() : PrivilegeResult::Enabled;
    switch (privilege) {
    case PrivilegeResult::OpenProcessTokenFailed:
        ReportEvent("Decoder Failed: Failed to reboot DVR (OpenProcessToken)");
        return;
    case PrivilegeResult::LookupPrivilegeValueFailed:
        ReportEvent("Decoder Failed: Failed to reboot DVR (LookupPrivilegeValue)");
        return;
    case PrivilegeResult::AdjustTokenPrivilegesFailed:
        ReportEvent("Decoder Failed: Failed to reboot DVR (AdjustTokenPrivileges)");
        return;
    case PrivilegeResult::Enabled:
        break;
    }
    ReportEvent("Decoder Failed: Rebooting DVR", kEventError);
    // Times are saved before the restart hook runs, so they are already stored when the restart
    // happens.
    SaveTimes();
    if (m_hooks.restartMachine) {
        m_hooks.restartMachine();
    }
}
