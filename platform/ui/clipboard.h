// The clipboard: pictures (CF_BITMAP, CF_DIB) through the desktop's clipboard.
//
// As on Windows, what is put on the clipboard belongs to it from then on (a bitmap is deleted,
// a global block freed), and a bitmap taken from it belongs to the clipboard too: it stays valid
// until CloseClipboard, and whatever was drawn into it by then is what the clipboard holds after.
// One thread at a time has the clipboard open.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/win32/win_types.h"

#define CF_BITMAP 2u
#define CF_DIB 8u

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Takes everything off the clipboard; the clipboard must be open.
BOOL EmptyClipboard();
// CF_BITMAP: an HBITMAP; CF_DIB: a global block (GlobalAlloc) holding a packed DIB of 24 or 32
// bits per pixel. Returns data, or null when the clipboard is not open, the format is another or
// the data unusable (then the caller keeps it).
HANDLE SetClipboardData(UINT format, HANDLE data);
// CF_BITMAP: a 32-bit bitmap of the clipboard's picture. Null when the clipboard is not open or
// holds no picture.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
