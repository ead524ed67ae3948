/*
 * Clears the decoder message sink, resets the external decoder interface and turns the forced
 * allocation failure off.
 */
#include "codecs/reset_for_tests.h"

#include "codecs/decore/decore_api.h"
#include "codecs/decore/decore_frame_stores.h"
#include "codecs/mpeg/decoder_messages.h"

namespace codecs {

void ResetForTests()
{
    SetDecoderMessageSink(nullptr);
    ResetDecoreApiForTests();
    SetDecoreAllocationFailureForTests(false);
}

} // namespace codecs
