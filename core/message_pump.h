// Waiting on kernel objects while the calling thread's window messages keep being dispatched.
#pragma once

#include "platform/win32/win_types.h"

// Waits for any one of the handles for at most milliseconds (INFINITE: no limit). Each message
// that arrives for the calling thread meanwhile is removed, translated and dispatched, and the
// wait goes on for the time that is left. Returns the wait's result for a handle (WAIT_OBJECT_0 +
// index) or a failure (WAIT_FAILED), else WAIT_TIMEOUT once the time is up.
DWORD WaitWithMessagePump(const HANDLE* handles, DWORD count, DWORD milliseconds);
