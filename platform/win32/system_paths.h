// Temporary, Windows and system folders, the program's own file name and free disk space.
//
// Folders come back as native absolute paths (POSIX separators): they are accepted by the file
// calls (which map both separators) and by the C library alike, so a caller that appends
// "\name" or "/name" to them gets a usable path either way.
#pragma once

#include "platform/win32/win_types.h"

// $TMPDIR, else /tmp, with a trailing '/'. Returns the length without the terminator, or the size
// needed including it when the buffer is too small.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// "<path><sep><prefix><hex>.TMP" with up to 3 prefix characters. A unique number of 0 picks a
// number whose file does not exist yet and creates the (empty) file; any other number only
// builds the name. Returns the number used, 0 on failure. lpTempFileName holds MAX_PATH
// characters.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);

// "<prefix>/drive_c/Windows" and its "system32" folder, made on demand. Return the length
// without the terminator, or the size needed including it when uSize is too small.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// The file of a module: a null module is the executable. A name that does not fit is cut to
// nSize - 1 characters and terminated, the result is nSize and the last error
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
