// Display devices from the screens Qt reports, and their export through the built-in "user32".
#include "platform/ui/display_devices.h"

#include "platform/win32/last_error.h"
#include "platform/win32/module.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstddef>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The size of the fields every caller must provide: cb, DeviceName, DeviceString and StateFlags,
// which is 168 bytes.
constexpr DWORD kNameFieldsSize = offsetof(DISPLAY_DEVICEA, DeviceID);

// Truncates to capacity - 1 bytes and always terminates; capacity must be at least 1.
void CopyText(CHAR* target, size_t capacity, const std::string& text)
{
    size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::string DeviceName(int index)
{
    // Device names count from one: index 0 gives \\.\DISPLAY1.
    return "\\\\.\\DISPLAY" + std::to_string(index + 1);
}

// The screen a device name stands for (null for an unknown one).
QScreen* ScreenOfDevice(LPCSTR deviceName)
{
    // Without an application object there is no screen list to consult.
    if (!QGuiApplication::instance()) {
        return nullptr;
    }
    if (deviceName == nullptr) {
        return QGuiApplication::primaryScreen();
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        // Names are matched ignoring case, so "\\.\display2" finds the second screen.
        if (strcasecmp(DeviceName(i).c_str(), deviceName) == 0) {
            return screens[i];
        }
    }
    return nullptr;
}

std::string Description(QScreen* screen)
{
    // Maker and model come first, then the screen's own name, then the fixed word "Display", so
    // the description is never empty.
    std::string text = (screen->manufacturer() + QLatin1Char(' ') + screen->model()).trimmed().toStdString();
    if (text.empty()) {
        text = screen->name().trimmed().toStdString();
    }
    return text.empty() ? std::string("Display") : text;
}

struct Registrar {
    // Building this object at static start-up registers the exports without any explicit call.
    Registrar() { platform::ui::RegisterDisplayExports(); }
};
// Before the program's own start-up objects, which may look the calls up.
__attribute__((init_priority(200))) Registrar g_registrar;

} // namespace

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA info, DWORD)
{
    // A record too small for the name fields is a caller error and sets the last error; the other
    // failures below leave it untouched.
    if (info == nullptr || info->cb < kNameFieldsSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the adapter list is answered; a named device lists nothing.
    if (device != nullptr || !QGuiApplication::instance()) {
        return FALSE;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index >= static_cast<DWORD>(screens.size())) {
        return FALSE;
    }
    QScreen* screen = screens[static_cast<int>(index)];
    CopyText(info->DeviceName, sizeof info->DeviceName, DeviceName(static_cast<int>(index)));
    CopyText(info->DeviceString, sizeof info->DeviceString, Description(screen));
    info->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    if (screen == QGuiApplication::primaryScreen()) {
        info->StateFlags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
    }
    // DeviceID and DeviceKey are written only when the caller's record covers the whole structure.
    if (info->cb >= sizeof(DISPLAY_DEVICEA)) {
        CopyText(info->DeviceID, sizeof info->DeviceID, screen->serialNumber().toStdString());
        info->DeviceKey[0] = '\0';
    }
    return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNum, DEVMODEA* mode)
{
    if (mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Mode 0 is accepted as the single mode besides the current and registry ones.
    if (modeNum != ENUM_CURRENT_SETTINGS && modeNum != ENUM_REGISTRY_SETTINGS && modeNum != 0) {
        return FALSE;
    }
    QScreen* screen = ScreenOfDevice(deviceName);
    if (screen == nullptr) {
        return FALSE;
    }
    // The caller's dmSize and dmDriverExtra survive the clearing below; a zero dmSize becomes the
    // structure's size.
    const WORD size = mode->dmSize != 0 ? mode->dmSize : static_cast<WORD>(sizeof(DEVMODEA));
    const WORD extra = mode->dmDriverExtra;
    // Clearing first leaves every unlisted field zero and gives dmDeviceName its terminator, since
    // at most 31 bytes are copied into it.
    std::memset(mode, 0, sizeof(DEVMODEA));
    mode->dmSize = size;
    mode->dmDriverExtra = extra;
    std::string name = Description(screen);
    size_t length = std::min(name.size(), sizeof mode->dmDeviceName - 1);
    std::memcpy(mode->dmDeviceName, name.data(), length);
    const QRect geometry = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    mode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode->dmPosition = POINTL{geometry.x(), geometry.y()};
    mode->dmBitsPerPel = 32;
    // Sizes are in device pixels: a 1280-wide screen at ratio 1.5 reports 1920.
    mode->dmPelsWidth = static_cast<DWORD>(geometry.width() * ratio);
    mode->dmPelsHeight = static_cast<DWORD>(geometry.height() * ratio);
    // Rounded to the nearest whole number: 59.94 Hz becomes 60.
    mode->dmDisplayFrequency = static_cast<DWORD>(screen->refreshRate() + 0.5);
    mode->dmLogPixels = static_cast<WORD>(screen->logicalDotsPerInch() + 0.5);
    return TRUE;
}

namespace platform::ui {

void RegisterDisplayExports()
{
    // Function pointers are cast through void* to the generic export type the module registry
    // takes.
    platform::win32::RegisterBuiltinExport(
        "user32", "EnumDisplayDevicesA",
        reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&EnumDisplayDevicesA)));
    platform::win32::RegisterBuiltinExport(
        "user32", "MonitorFromWindow",
        reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&MonitorFromWindow)));
}

} // namespace platform::ui
