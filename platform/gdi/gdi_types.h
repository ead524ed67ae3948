// Geometry records, colour values and handle types of the drawing interface. Shared by the window
// layer and the drawing layer; the records keep the Win32 layout (LONG fields, 32-bit).
#pragma once

#include "platform/win32/win_types.h"

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// A colour as 0x00BBGGRR.
typedef DWORD COLORREF;
typedef DWORD* LPCOLORREF;

#define RGB(r, g, b)                                                                                         \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) |           \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(rgb) (static_cast<BYTE>((rgb)&0xff))
#define GetGValue(rgb) (static_cast<BYTE>(((rgb) >> 8) & 0xff))
#define GetBValue(rgb) (static_cast<BYTE>(((rgb) >> 16) & 0xff))
#define CLR_INVALID 0xFFFFFFFFu

// Handles of windows and drawing objects: distinct pointer types (a pen cannot be passed where a
// brush is expected without a cast), each converting to HGDIOBJ.
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
typedef void* HGDIOBJ; // any drawing object converts to it, as in Win32
typedef struct HPEN__* HPEN;
typedef struct HBRUSH__* HBRUSH;
typedef struct HFONT__* HFONT;
typedef struct HBITMAP__* HBITMAP;
typedef struct HRGN__* HRGN;
typedef struct HPALETTE__* HPALETTE;
