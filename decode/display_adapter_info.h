// The display adapters and monitors the video renderer chooses its way of drawing by.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/ui/window_api.h"
#include "platform/win32/guid.h"
#include "platform/win32/win_types.h"

#include <mutex>

// The display adapters present and the two settings that steer the renderer's choices, read once
// for the process (GetDisplayAdapterInfo); the diagnostics setting is read again at most every two
// seconds.
class CDisplayAdapterInfo {
public:
    typedef DWORD (*TickSource)();

    // The registry key of the two settings, under HKEY_LOCAL_MACHINE.
    static constexpr const char* kSettingsKey = "SOFTWARE\\QRD Tech\\Novik DVR";
    static constexpr DWORD kDiagnosticsReadInterval = 2000;

    // Detects the adapters and reads "DDUseNvidia". tickSource (null: GetTickCount) is the clock of
    // the diagnostics cache.
    explicit CDisplayAdapterInfo(TickSource tickSource = nullptr);

    // Whether the diagnostics text is drawn: the cached "DDShowDiagnoseInfo" flag, read again from
    // the registry when more than two seconds passed since the last read (and on the first call).
    // A key or value that cannot be read keeps the cached flag.
    BOOL ShowDiagnostics();

    BOOL IsWindows9x() const { return m_windows9x; }
    BOOL IsNewerWindows() const { return m_newerWindows; }
    BOOL AvoidNvidia() const { return m_avoidNvidia; }
    BOOL IsNvidiaPresent() const { return m_nvidiaPresent; }
    BOOL IsIntelPresent() const { return m_intelPresent; }

private:
    BOOL m_windows9x = FALSE;
    BOOL m_newerWindows = FALSE;
    BOOL m_avoidNvidia = FALSE;
    BOOL m_nvidiaPresent = FALSE;
    BOOL m_intelPresent = FALSE;
    TickSource m_tickSource = nullptr;
    std::mutex m_diagnosticsLock; // guards the three members below
    BOOL m_showDiagnostics = FALSE;
    DWORD m_lastReadTime = 0;
    bool m_everRead = false;
};

// The process-wide adapter information, made on first use.
CDisplayAdapterInfo& GetDisplayAdapterInfo();

// 1 when a display adapter's description contains pattern (both compared in upper case); 0 when
// none does or the adapter list is not available.
BOOL IsDisplayAdapterPresent(const char* pattern);

// 0 only when HKLM "SOFTWARE\QRD Tech\Novik DVR" holds the number "DDUseNvidia" and it is 0; 1 when
// the key cannot be opened, the value is missing or it is not 0. The key is only read, never made.
BOOL ReadUseNvidiaSetting();

// The display device that drives a window's monitor (filled only on request at creation).
struct CMonitorDeviceInfo {
    static constexpr int kTextLength = 260;

    CMonitorDeviceInfo();

    // Finds the DirectDraw device whose monitor holds the window: copies its description, driver
    // name, GUID and display rectangle (left, top = the display's position; right, bottom = its
    // width and height). TRUE when one was found.
    BOOL FindDevice(HWND window);

    char description[kTextLength + 1];
    char driverName[kTextLength + 1];
    GUID deviceGuid;
    GUID* deviceGuidPointer; // null: the default device
    RECT displayRect;
    HMONITOR monitor;
};
