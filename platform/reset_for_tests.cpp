/*
 * Puts the platform layer's process-wide hooks and settings back to their starting values by
 * calling each subsystem's own setter with an empty, null or default argument.
 */
#include "platform/reset_for_tests.h"

#include "platform/ddraw/ddraw.h"
#include "platform/dsound/dsound.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mfc/user_locale.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/thread.h"

namespace platform {

namespace {
// The hung-thread threshold given back to the window layer, in milliseconds.
constexpr DWORD kDefaultHungThresholdMs = 5000;
}

void ResetForTests()
{
    ui::SetModalResponder({});
    ui::SetHungThreshold(kDefaultHungThresholdMs);
    ui::SetThreadStopEvent(nullptr);
    ui::detail::RestoreWindowSystemHooks();
    ddraw::ResetTestHooks();
    dsound::ResetTestHooks();
    eventlog::SetEventLogSink({});
    win32::SetThreadCreationFailure(ERROR_SUCCESS);
    mfc::SetUserLocaleName(nullptr);
}

} // namespace platform
