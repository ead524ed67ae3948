#include "decode/reset_for_tests.h"

#include "decode/frame_decoder.h"

namespace decode {

void ResetForTests()
{
    SetFrameStillWriters({});
}

} // namespace decode
