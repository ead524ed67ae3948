// Waiting on the GUI thread for something that windows do in answer to messages.
#pragma once

#include "platform/win32/win_types.h"

#include <functional>

namespace reelo::test {

// Pumps the calling (GUI) thread's messages until done holds; false after timeoutMs without it.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000);

// Keeps the calling (GUI) thread busy, taking none of its messages, until done holds (as a window
// whose thread is held up elsewhere); false after timeoutMs without it.
bool HoldWithoutPumpingUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000);

} // namespace reelo::test
