// Footage fixture options the player tests share: decodable H.264 frames of a given count and
// size, 25 frames per second.
#pragma once

#include "tests/support/footage_fixtures.h"

namespace reelo::test {

// H.264 frames: frameCount of them at width x height, a key frame every keyInterval frames, at
// 25 frames per second; every other option as FootageFixtureOptions gives it.
FootageFixtureOptions H264FootageOptions(int frameCount, int width = 352, int height = 240,
                                         int keyInterval = 10);

} // namespace reelo::test
