// Puts the platform layer's process-wide settings back as a fresh process has them, for test
// programs that run many tests in one process.
#pragma once

namespace platform {

// Removes the modal responder, the event log sink, the thread-creation failure and the DirectDraw
// failures, gives the message waits and the drawing layer the window layer's own hooks back (none
// before the window layer is set up), restores the hung-thread threshold, and clears the calling
// thread's stop event.
void ResetForTests();

} // namespace platform
