// Puts the built-in decoders' process-wide settings back as a fresh process has them, for test
// programs that run many tests in one process.
#pragma once

namespace codecs {

// Restores the standard-output sink of the decoder messages and the library folder of the
// external decoder interface.
void ResetForTests();

} // namespace codecs
