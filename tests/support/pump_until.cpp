/*
 * Two polling waits for tests on the GUI thread. Both check done and give up once timeoutMs has
 * passed: PumpUntil hands out pending messages between checks, and HoldWithoutPumpingUntil only
 * sleeps 10 ms at a time.
 */
#include "tests/support/pump_until.h"

#include "platform/ui/window_api.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"

namespace reelo::test {

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        platform::ui::PumpPendingMessages();
        if (!done()) {
            // Blocks for at most 20 ms or until new input arrives, so the loop neither spins nor
            // misses a message that was posted just after the pump.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }
    return true;
}

bool HoldWithoutPumpingUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

} // namespace reelo::test
