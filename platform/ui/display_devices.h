// Display devices and their current modes, answered from the screens Qt reports: device n is the
// n-th screen, named "\\.\DISPLAYn+1", described by the screen's maker and model (or its name).
//
// The two calls are also exported by the built-in "user32" module, so code that looks them up with
// GetModuleHandleA/GetProcAddress by name ("User32.dll", "USER32") finds them, as it finds
// MonitorFromWindow there.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/ui/window_api.h"
#include "platform/win32/win_types.h"

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u

typedef struct _DISPLAY_DEVICEA {
    DWORD cb; // bytes the caller provides: at least up to StateFlags (168); DeviceID and DeviceKey
              // are filled only when the whole record (424) is given
    CHAR DeviceName[32];
    CHAR DeviceString[128];
    DWORD StateFlags;
    CHAR DeviceID[128];
    CHAR DeviceKey[128];
} DISPLAY_DEVICEA, *PDISPLAY_DEVICEA, *LPDISPLAY_DEVICEA;

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;

#define ENUM_CURRENT_SETTINGS static_cast<DWORD>(-1)
#define ENUM_REGISTRY_SETTINGS static_cast<DWORD>(-2)

#define DM_POSITION 0x00000020u
#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFREQUENCY 0x00400000u

typedef struct _DEVMODEA {
    BYTE dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize; // sizeof(DEVMODEA)
    WORD dmDriverExtra;
    DWORD dmFields;    // DM_* of the fields filled
    POINTL dmPosition; // the screen's top-left corner on the desktop
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;

// Device `index` of the adapter list (device must be null; a device name lists nothing: monitors
// are not enumerated). FALSE past the last screen, without a QApplication, or for a record whose cb
// is too small.
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA info, DWORD flags);

// The current mode (ENUM_CURRENT_SETTINGS or ENUM_REGISTRY_SETTINGS; mode 0 is the same, and the
// only, mode) of the device named "\\.\DISPLAYn", or of the primary screen for a null name: size,
// position, 32 bits per pixel, refresh rate. FALSE for an unknown device or mode.
BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNum, DEVMODEA* mode);

#define EnumDisplayDevices EnumDisplayDevicesA
#define EnumDisplaySettings EnumDisplaySettingsA

namespace platform::ui {

// Registers EnumDisplayDevicesA and MonitorFromWindow with the built-in "user32" module. Runs by
// itself at start-up when this file is linked; safe to call again.
void RegisterDisplayExports();

} // namespace platform::ui
