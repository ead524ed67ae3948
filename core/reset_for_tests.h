// Puts the core services' process-wide settings back as a fresh process has them, for test programs
// that run many tests in one process.
#pragma once

namespace core {

// Restores the event log's clock and forgets its recent events, unloads the language module and
// gives it the program's folder and the system's language id back, and removes the
// allocation-failure stamp's hooks.
void ResetForTests();

} // namespace core
