// Puts the file system link's process-wide settings back as a fresh process has them, for test
// programs that run many tests in one process.
#pragma once

namespace recorder_link {

// Restores the delete jobs' throttle wait and the file system's 64-bit seek entry, removes the
// logging component, forgets the reachable hosts and the relay library bindings, and lifts the
// bandwidth limits.
void ResetForTests();

} // namespace recorder_link
