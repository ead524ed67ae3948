// Seeds of the recorder-side analysis fuzz target (va_segment_fuzz): for every segmentation method
// a few small pictures of a bright box moving over a flat or noisy background, with the header bytes
// the target reads first (size codes, method, thresholds, picture count, flags).
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <vector>

namespace reelo::test {

std::vector<FuzzSeed> MakeSegmentSeeds();

} // namespace reelo::test
