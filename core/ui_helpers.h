// Small window helpers shared across the program: the desktop work area, fitting a caption to a
// window, alarm and event names by text id, a few bit helpers, centring over the host program's
// window, the lock around the JPEG codec library, and the window half of the general utilities
// (system colours, timed sends, the application's message box, outlined text).
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/window_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

// ---- Screen and captions ----

// The desktop work area: width and height (at least 640 x 480), its top and left edge. Returns
// the width.
int GetWorkAreaSize(int& width, int& height, int& top, int& left);

// result = text, shortened with "..." until it fits the window's client width (at least 352
// pixels) in 8-point Tahoma. The text is left whole when the window has no device context.
void FitTextToWindow(HWND window, const char* text, CString& result);

// The local time now as "%m/%d/%y %H:%M:%S".
CString GetNowText();

// ---- Alarm and event names ----

// The language text of an alarm type (1 to 17); text 10678 for any other index.
CString GetAlarmTypeName(int index);
// The name of the lowest meaningful alarm flag: bits 0 to 3 name the basic alarms, bits 16 to 31
// the alarm types 1 to 16; text 10678 when no flag is known.
CString GetAlarmFlagsName(DWORD flags);
// The name of an event kind (0 to 4); an alarm event (2) is named by its flags when it has any.
CString GetEventKindName(int kind, DWORD flags);

// ---- Bits ----

inline DWORD ClearLowTwoBits(DWORD value)
{
    return value & ~static_cast<DWORD>(3);
}
inline DWORD GetLowTwoBits(DWORD value)
{
    return value & 3u;
}
// True when exactly one of a and b is non-zero.
inline BOOL DiffersInTruth(int a, int b)
{
    return (a != 0) != (b != 0) ? TRUE : FALSE;
}

// ---- Host program ----

// The id of the process that started this one; 0 when it cannot be found.
DWORD GetParentProcessId();
// The first visible top-level form window of that process; null when there is none.
HWND FindParentProcessWindow(DWORD processId);
// Moves the window, keeping its size, so that it is centred over the parent process's form
// window when there is one and it is not minimised.
void CenterOverParentProcessWindow(HWND window);

// ---- JPEG codec library ----

// The process-wide lock held around every call into the JPEG codec library.
CRITICAL_SECTION* GetJpegLibraryLock();

// ---- Window half of the general utilities ----

// A colour whose top bit is set names a system colour (GetSysColor of the index in its low bits);
// any other value is an RGB colour and is returned as it is.
COLORREF ResolveColor(COLORREF colour);

// SendMessageTimeout with SMTO_BLOCK and 500 ms; gives up early when the sending thread's stop
// event is set. 0 for a null window, for a time-out and for a stop; else non-zero.
LRESULT SendMessageWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The application's message box, owned by its safe owner window (the main window's top-level
// window). Returns the button pressed (IDOK, IDYES ...), 0 when no box could be shown.
int AppMessageBox(LPCSTR text, LPCSTR caption, UINT type);

// Draws the text at (x, y) outlined: the text's outline is stroked with a solid pen of the outline
// colour and width, then the text is drawn on top in the text colour. With either colour -1 the
// DC's own pen and text colour are used. The DC's pen and text colour are restored.
void DrawOutlinedText(HDC dc, int x, int y, LPCSTR text, COLORREF textColor, COLORREF outlineColor,
                      int outlineWidth);

namespace ui_helpers_detail {

// The work-area rule of GetWorkAreaSize over a given area.
int WorkAreaSizeOf(const RECT& area, int& width, int& height, int& top, int& left);

} // namespace ui_helpers_detail
