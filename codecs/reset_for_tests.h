// Puts the built-in decoders' process-wide settings back as a fresh process has them, for test
// programs that run many tests in one process.
#pragma once

namespace codecs {

// Restores the standard-output sink of the decoder messages and the library folder of the
// external decoder interface, and lets the built-in MPEG-2 decoder's allocations succeed again.
void ResetForTests();

} // namespace codecs
