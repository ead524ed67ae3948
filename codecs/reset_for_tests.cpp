#include "codecs/reset_for_tests.h"

#include "codecs/decore/decore_api.h"
#include "codecs/mpeg/decoder_messages.h"

namespace codecs {

void ResetForTests()
{
    SetDecoderMessageSink(nullptr);
    ResetDecoreApiForTests();
}

} // namespace codecs
