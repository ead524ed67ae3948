// A request to end the program from outside (SIGTERM, SIGINT, SIGHUP: a session ending, kill, the
// terminal's Ctrl+C) turned into a window message, so that the program closes its main window and
// ends the way the operator's close does instead of dying on the spot.
#pragma once

#include "platform/ui/window_api.h"

namespace platform::ui {

// From now on each such request posts message to window on the GUI thread (GUI thread; one
// window at a time: a later call replaces the earlier). Null window: requests end the process
// again as they would without this call.
void PostMessageOnTerminationRequest(HWND window, UINT message);

} // namespace platform::ui
