// CDecoderRebootWatchdog: on a recorder, a hung H.264 decoder is cured by restarting the machine.
//
// Each frame decoder owns one and reports every decode to it. It acts only inside the recorder
// program (the running program's file name ends with "NOVIK.EXE", any case); anywhere else it is
// inert. It counts failed decodes of H.264 key frames (codec types 8 and 9) of its channel; the 31st
// failure in a row restarts the machine unless the earlier of the last two recorded restarts lies
// less than two hours back. The last two restart times are kept as "DecoderRebootTime1" and
// "DecoderRebootTime2" ("%Y-%m-%d %H:%M:%S") in the recorder root key.
//
// The privilege request and the restart itself go through hooks; the defaults grant the privilege
// and restart nothing, since this program never restarts the machine it runs on.
#pragma once

#include "core/date_time_ms.h"
#include "platform/win32/win_types.h"

#include <functional>

class CDecoderRebootWatchdog {
public:
    // The outcome of asking for the right to shut the machine down.
    enum class PrivilegeResult {
        Enabled,
        OpenProcessTokenFailed,
        LookupPrivilegeValueFailed,
        AdjustTokenPrivilegesFailed,
    };

    struct Hooks {
        std::function<CDateTimeMs()> now;                         // default CDateTimeMs::GetLocalNow
        std::function<PrivilegeResult()> enableShutdownPrivilege; // default Enabled
        std::function<void()> restartMachine;                     // default does nothing
    };

    // Failures in a row that are tolerated; the next one acts.
    static constexpr int kMaxFailures = 30;
    // The earliest of the last two restarts must lie this far back for another restart.
    static constexpr LONGLONG kMinRebootIntervalMs = 7200000;

    // Takes the running program's path.
    CDecoderRebootWatchdog();
    // Takes the given program path (active when it ends with "NOVIK.EXE") and hooks; loads the times.
    explicit CDecoderRebootWatchdog(LPCSTR programPath, Hooks hooks = {});
    CDecoderRebootWatchdog(const CDecoderRebootWatchdog&) = delete;
    CDecoderRebootWatchdog& operator=(const CDecoderRebootWatchdog&) = delete;

    // Called after every decode with its result and the stored frame (length bytes readable).
    // Returns 0 when inactive or without a frame, nonzero after a successful decode, 0 after a failed
    // one.
    int ReportResult(int result, const void* frame, SIZE_T length);

    // Reads the two restart times from the registry (empty when missing or unreadable) in order.
    void LoadTimes();
    // Records a restart now: the second time moves to "DecoderRebootTime1" (when there is one) and
    // now becomes "DecoderRebootTime2"; the key is flushed.
    void SaveTimes();

    BOOL IsActive() const noexcept { return m_active; }
    int GetFailureCount() const noexcept { return m_failureCount; }
    const CDateTimeMs& GetFirstRebootTime() const noexcept { return m_firstRebootTime; }
    const CDateTimeMs& GetSecondRebootTime() const noexcept { return m_secondRebootTime; }

    // True when the path's last 9 characters are "NOVIK.EXE", ignoring case.
    static BOOL IsRecorderProgram(LPCSTR programPath);

private:
    CDateTimeMs Now() const;
    void Reboot();

    BOOL m_active = FALSE;
    int m_failureCount = 0;
    CDateTimeMs m_firstRebootTime;
    CDateTimeMs m_secondRebootTime;
    Hooks m_hooks;
};
