// Puts the analytics' process-wide state back as a fresh process has it, for test programs that
// run many tests in one process.
#pragma once

namespace analytics {

// Restarts the colour counter of the detected objects.
void ResetForTests();

} // namespace analytics
