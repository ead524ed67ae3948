// Seeds of the fuzz targets over the decoder classes and the link's readers: HIK stored frames of a
// coded H.264 sequence, pictures in the formats the picture loader knows, what a peer sends on the
// link (keep-alives, terminated texts, a relay's handshake reply), file-server replies to reads and
// database rows of every variant type, each with a few cut and damaged forms.
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <vector>

namespace reelo::test {

std::vector<FuzzSeed> MakeHikH264Seeds();
std::vector<FuzzSeed> MakePictureLoaderSeeds();
std::vector<FuzzSeed> MakeNetSocketSeeds();
std::vector<FuzzSeed> MakeVfsReadSeeds();
std::vector<FuzzSeed> MakeRecordSetReaderSeeds();

} // namespace reelo::test
