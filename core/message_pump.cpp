/*
 * Waits on kernel objects while dispatching the calling thread's messages, restarting the wait
 * after each message for whatever time is left.
 */
#include "core/message_pump.h"

#include "platform/win32/message_wait.h"
#include "platform/win32/tick.h"

#include <memory>

DWORD WaitWithMessagePump(const HANDLE* handles, DWORD count, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    DWORD remaining = milliseconds;
    for (;;) {
        DWORD result =
            MsgWaitForMultipleObjects(count, handles, FALSE, remaining, QS_ALLPOSTMESSAGE | QS_ALLINPUT);
        // A result of WAIT_OBJECT_0 + count means input is queued; any other result (a handle,
        // timeout or failure) goes to the caller.
        if (result != WAIT_OBJECT_0 + count) {
            return result;
        }
        if (std::shared_ptr<platform::win32::MessageWaitHook> hook = platform::win32::GetMessageWaitHook()) {
            hook->DispatchOneMessage();
        }
        if (milliseconds == INFINITE) {
            continue;
        }
        // Unsigned subtraction survives the tick count wrapping: a start of 0xFFFFFFF0 and a now
        // of 0x10 give an elapsed 0x20.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) {
            return WAIT_TIMEOUT;
        }
        remaining = milliseconds - elapsed;
    }
}
