// Puts the video decoding's process-wide settings back as a fresh process has them, for test
// programs that run many tests in one process.
#pragma once

namespace decode {

// Removes the frame still writers.
void ResetForTests();

} // namespace decode
