// Footage fixture options the player tests share: decodable H.264 frames of a given count and
// size, 25 frames per second.
#pragma once

#include "platform/win32/win_types.h"
#include "tests/support/footage_fixtures.h"

#include <memory>

class CVideoSource;
#include "tests/support/player_footage_options.h"

namespace reelo::test {

// H.264 frames: frameCount of them at width x height, a key frame every keyInterval frames, at
// 25 frames per second; every other option as FootageFixtureOptions gives it.
FootageFixtureOptions H264FootageOptions(int frameCount, int width = 352, int height = 240,
                                         int keyInterval = 10);

// MPEG-2 program-stream frames: frameCount of them at width x height, a key frame every keyInterval
// frames with bFrames B pictures between references; every other option as FootageFixtureOptions
// gives it.
FootageFixtureOptions Mpeg2FootageOptions(int frameCount, int keyInterval, int bFrames, int width = 176,
                                          int height = 144);

// The fixture's file opened without windows by the reader of its type, with its index loaded
// (waiting at most waitMs while pumping messages). Failures are reported to the running test; null
// when there is no reader for the type.
std::unique_ptr<CVideoSource> OpenLoadedFootage(const FootageFixture& fixture, DWORD waitMs);

} // namespace reelo::test
