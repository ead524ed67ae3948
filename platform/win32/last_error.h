// The per-thread last-error slot, shared by the kernel, file, registry and socket calls.
#pragma once

#include "platform/win32/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Translates a POSIX errno value into the nearest Win32 error code.
DWORD Win32ErrorFromErrno(int err);

// Sets the last error from errno and returns the Win32 code.
DWORD SetLastErrorFromErrno();
