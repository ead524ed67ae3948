#include "tests/support/player_footage_options.h"

namespace reelo::test {

FootageFixtureOptions H264FootageOptions(int frameCount, int width, int height, int keyInterval)
{
    FootageFixtureOptions options;
    options.frames = FixtureFrames::H264;
    options.frameCount = frameCount;
    options.width = width;
    options.height = height;
    options.keyInterval = keyInterval;
    options.frameRate = 25.0;
    return options;
}

} // namespace reelo::test
