// Icons by resource id.
//
// The program names its icons by numeric resource id (buttons, window icons, state icons drawn
// over the picture). The program's icons are its own pictures, drawn in code (icon_drawings.cpp);
// an id without a drawing maps to a name of the freedesktop icon theme, taken from the desktop's
// theme when it has one and otherwise from the widget style's standard icons. Ids whose meaning is
// a label ("2X", a channel number) get that label painted over the picture.
//
// Handles are made on the GUI thread (the widget style draws them); once made, their image may be
// read from any thread. Icon handles are shared and live as long as the process: LoadIconA and LoadImageA
// return the same handle for the same id and size, and DestroyIcon leaves shared handles alone.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

typedef struct HICON__* HICON;
typedef HICON HCURSOR;

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEA(i)
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#endif

// LoadImage types and flags.
#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x0000u
#define LR_DEFAULTSIZE 0x0040u
#define LR_SHARED 0x8000u

// The program's icon by resource id (LoadIcon with the program's instance). Null with
// ERROR_RESOURCE_NAME_NOT_FOUND for an unknown id or a name given as text.
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// An icon by resource id at the given size (0 with LR_DEFAULTSIZE or without: 32 x 32). Only
// IMAGE_ICON is available here; other types fail with ERROR_NOT_SUPPORTED.
HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
// Icons are shared: always TRUE for a handle this layer gave out, FALSE (ERROR_INVALID_HANDLE)
// otherwise.
BOOL DestroyIcon(HICON hIcon);

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

// DrawIconEx flags.
#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u
#define DI_DEFAULTSIZE 0x0008u

// Draws an icon with its upper-left corner at (x, y) in the DC's logical coordinates, scaled to
// cx x cy; a zero size takes the icon's own size, or 32 x 32 with DI_DEFAULTSIZE. DI_NORMAL draws
// the picture with its transparency; DI_IMAGE alone draws the picture opaque (black where it is
// transparent); DI_MASK alone draws the mask (white where transparent, black elsewhere). With a
// brush, the destination rectangle is filled with it first. step (the frame of an animated
// cursor) is ignored: every icon here has one frame. FALSE with ERROR_INVALID_HANDLE for an
// unknown icon or DC, and with ERROR_INVALID_PARAMETER when flags ask for neither part.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH brush, UINT flags);

namespace platform::ui {

// Whether the id has an entry in the icon table.
bool HasIconResource(UINT id);

// The handle's resource id and size, for controls that redraw it; false for an unknown handle.
bool IconHandleInfo(HICON icon, UINT& id, int& cx, int& cy);

} // namespace platform::ui
