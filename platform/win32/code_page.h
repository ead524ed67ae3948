// Code-page conversions between 8-bit text and UTF-16.
//
// The supported code pages are the ANSI code page (CP_ACP: Windows-1255 on a system whose language
// is Hebrew, else Windows-1252, unless the start-up code chooses one), UTF-8, Windows-1252 (Western) and
// Windows-1255 (Hebrew). The two calls keep the Win32 argument rules: a length of -1 means a zero-terminated
// text and counts its terminator, an output size of 0 asks for the size needed, a buffer that is too small
// fails with ERROR_INSUFFICIENT_BUFFER, and a malformed input under the strict flags fails with
// ERROR_NO_UNICODE_TRANSLATION.
#pragma once

#include "platform/win32/win_types.h"

#define CP_ACP 0u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// Converts 8-bit text of the code page to UTF-16. Returns the number of UTF-16 units written (or
// needed, when wideCount is 0); 0 on failure with the last error set.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount);

// Converts UTF-16 to 8-bit text of the code page. Returns the number of bytes written (or needed,
// when multiByteCount is 0); 0 on failure with the last error set. Characters the code page cannot
// represent become the default character ('?' unless one is given) and set *usedDefaultChar; for
// UTF-8 both of those arguments must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// The ANSI code page of the process.
UINT GetACP();

namespace platform::win32 {

// Chooses the ANSI code page of the process (1252 or 1255); false for any other value.
bool SetAnsiCodePage(UINT codePage);

} // namespace platform::win32
