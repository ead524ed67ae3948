// Seeds of the recorder-link fuzz targets: framed command messages (plain, compressed, short
// headers, damaged) and file-server replies (data and reply blocks).
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <vector>

namespace reelo::test {

std::vector<FuzzSeed> MakeCommandMessageSeeds();
std::vector<FuzzSeed> MakeRemoteReplySeeds();

} // namespace reelo::test
