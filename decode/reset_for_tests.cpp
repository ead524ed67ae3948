/*
 * Clears the frame still writers and turns plane scaling vectors back on.
 */
#include "decode/reset_for_tests.h"

#include "decode/frame_decoder.h"
#include "decode/plane_scaling.h"

namespace decode {

void ResetForTests()
{
    SetFrameStillWriters({});
    SetPlaneScalingVectorsForTests(true);
}

} // namespace decode
