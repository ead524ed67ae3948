/*
 * Detects the display adapters and the monitor device a window is drawn on, and reads two numeric
 * registry settings. Window-manager functions are looked up by name at run time, so where one is
 * missing, adapter detection and monitor lookup report nothing found instead of failing to load.
 * CDisplayAdapterInfo's constructor checks the system version, adapter presence and the adapter
 * setting once. ShowDiagnostics caches its flag under a mutex and reads it again only when the
 * interval has passed. CMonitorDeviceInfo::FindDevice first resolves the window's monitor;
 * DirectDraw enumeration then hands each device to a callback, which fills the info from the
 * device on that monitor and stops.
 */
#include "decode/display_adapter_info.h"

#include "platform/ddraw/ddraw.h"
#include "platform/registry/registry.h"
#include "platform/ui/display_devices.h"
#include "platform/win32/module.h"
#include "platform/win32/system_info.h"
#include "platform/win32/tick.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// A null text gives an empty string; the cast to unsigned char keeps std::toupper defined for
// bytes above 127.
std::string Upper(const char* text)
{
    std::string result = text ? text : "";
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// A function of the window manager looked up by name, as on systems where it may be missing.
FARPROC FindUserExport(const char* name)
{
    platform::ui::RegisterDisplayExports();
    // Modules are only looked up with GetModuleHandleA, never loaded, so a function is found only
    // when one of these names is already loaded; the first module that exports the name wins.
    for (const char* module : {"User32.dll", "USER32"}) {
        if (HMODULE handle = GetModuleHandleA(module)) {
            if (FARPROC proc = GetProcAddress(handle, name)) {
                return proc;
            }
        }
    }
    return nullptr;
}

// Reads a number of HKLM "SOFTWARE\QRD Tech\Novik DVR". False when the key or value cannot be read.
bool ReadSettingNumber(const char* name, DWORD* value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CDisplayAdapterInfo::kSettingsKey, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // Only a value of exactly four bytes typed REG_DWORD or REG_BINARY is accepted; on any false
    // return *value is left as the caller set it.
    if (status != ERROR_SUCCESS || size != sizeof(data) || (type != REG_DWORD && type != REG_BINARY)) {
        return false;
    }
    *value = data;
    return true;
}

void CopyText(char* target, const char* source, size_t length)
{
    std::strncpy(target, source ? source : "", length);
    // target must hold length + 1 bytes: strncpy leaves no terminator when source has length or
    // more characters, so the last byte is set here; shorter sources are zero-padded.
    target[length] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Display adapters

BOOL IsDisplayAdapterPresent(const char* pattern)
{
    typedef BOOL (*EnumDisplayDevicesProc)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);
    auto enumDevices = reinterpret_cast<EnumDisplayDevicesProc>(
        reinterpret_cast<void*>(FindUserExport("EnumDisplayDevicesA")));
    if (!enumDevices) {
        return FALSE;
    }
    const std::string wanted = Upper(pattern);
    // Adapters are numbered from 0 until enumeration fails, which ends the list; an empty pattern
    // matches the first adapter, because find of an empty string returns 0.
    for (DWORD number = 0;; ++number) {
        DISPLAY_DEVICEA device = {};
        device.cb = 168; // name, description and state flags only
        if (!enumDevices(nullptr, number, &device, 0)) {
            return FALSE;
        }
        // The description is terminated here in case the driver filled the whole field.
        device.DeviceString[sizeof(device.DeviceString) - 1] = '\0';
        if (Upper(device.DeviceString).find(wanted) != std::string::npos) {
            return TRUE;
        }
    }
}

BOOL ReadUseNvidiaSetting()
{
    // Starting at 1 makes an unreadable setting count as TRUE; only a readable 0 turns it off.
    DWORD value = 1;
    if (ReadSettingNumber("DDUseNvidia", &value) && value == 0) {
        return FALSE;
    }
    return TRUE;
}

CDisplayAdapterInfo::CDisplayAdapterInfo(TickSource tickSource)
    : m_tickSource(tickSource ? tickSource : &GetTickCount)
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // When GetVersionExA fails, both version flags keep their FALSE defaults.
    if (GetVersionExA(&version)) {
        // The top bit of the packed version number marks the Windows 9x family, which is not NT.
        m_windows9x = version.dwPlatformId != VER_PLATFORM_WIN32_NT ? TRUE : FALSE;
        m_newerWindows = version.dwMajorVersion >= 6 ? TRUE : FALSE;
    }
    m_nvidiaPresent = IsDisplayAdapterPresent("NVIDIA");
    m_intelPresent = IsDisplayAdapterPresent("INTEL(R)");
    m_avoidNvidia = (m_nvidiaPresent && !ReadUseNvidiaSetting()) ? TRUE : FALSE;
}

BOOL CDisplayAdapterInfo::ShowDiagnostics()
{
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    DWORD now = m_tickSource();
    // Unsigned subtraction survives the tick counter wrapping: last 0xFFFFFF00 and now 0x00000100
    // give 0x200 (512), which is at most 2000, so the cached flag is returned.
    if (m_everRead && now - m_lastReadTime <= kDiagnosticsReadInterval) {
        return m_showDiagnostics;
    }
    m_everRead = true;
    m_lastReadTime = now;
    DWORD value = 0;
    // A failed read keeps the previous flag, which is FALSE until one read succeeds.
    if (ReadSettingNumber("DDShowDiagnoseInfo", &value)) {
        m_showDiagnostics = value != 0 ? TRUE : FALSE;
    }
    return m_showDiagnostics;
}

CDisplayAdapterInfo& GetDisplayAdapterInfo()
{
    // A function-local static is built once, on the first call, and its construction is
    // thread-safe.
    static CDisplayAdapterInfo info;
    return info;
}

// ---------------------------------------------------------------------------------------------
// Monitor device

CMonitorDeviceInfo::CMonitorDeviceInfo()
    : deviceGuid{}, deviceGuidPointer(nullptr), displayRect{}, monitor(nullptr)
{
    CopyText(description, "Not Specified", kTextLength);
    CopyText(driverName, "Not Specified", kTextLength);
}

namespace {

struct FindDeviceContext {
    CMonitorDeviceInfo* info;
    bool found;
};

BOOL WINAPI FindDeviceCallback(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                               HMONITOR monitor)
{
    auto* search = static_cast<FindDeviceContext*>(context);
    // Returning TRUE continues the enumeration, so devices without a monitor and devices on other
    // monitors are skipped.
    if (monitor == nullptr || monitor != search->info->monitor) {
        return TRUE;
    }
    DEVMODEA mode = {};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(driverName, ENUM_CURRENT_SETTINGS, &mode)) {
        return TRUE;
    }
    CMonitorDeviceInfo* info = search->info;
    CopyText(info->description, description, CMonitorDeviceInfo::kTextLength);
    CopyText(info->driverName, driverName, CMonitorDeviceInfo::kTextLength);
    // With a null guid, deviceGuidPointer keeps its null from construction, which marks the
    // default device.
    if (guid) {
        info->deviceGuid = *guid;
        info->deviceGuidPointer = &info->deviceGuid;
    }
    info->displayRect = RECT{mode.dmPosition.x, mode.dmPosition.y, static_cast<LONG>(mode.dmPelsWidth),
                             static_cast<LONG>(mode.dmPelsHeight)};
    search->found = true;
    // FALSE stops the enumeration at the first matching device.
    return FALSE;
}

} // namespace

BOOL CMonitorDeviceInfo::FindDevice(HWND window)
{
    typedef HMONITOR (*MonitorFromWindowProc)(HWND, DWORD);
    auto monitorFromWindow =
        reinterpret_cast<MonitorFromWindowProc>(reinterpret_cast<void*>(FindUserExport("MonitorFromWindow")));
    if (!monitorFromWindow) {
        return FALSE;
    }
    // The monitor is stored in the object, because the callback compares each device against this
    // field.
    monitor = monitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (!monitor) {
        return FALSE;
    }
    FindDeviceContext context{this, false};
    // The enumeration's own result is ignored; success is judged only by whether the callback
    // found a device.
    DirectDrawEnumerateExA(&FindDeviceCallback, &context, DDENUM_ATTACHEDSECONDARYDEVICES);
    return context.found ? TRUE : FALSE;
}
