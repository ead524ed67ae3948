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

FootageFixtureOptions Mpeg2FootageOptions(int frameCount, int keyInterval, int bFrames, int width, int height)
{
    FootageFixtureOptions options;
    options.frames = FixtureFrames::Mpeg2;
    options.frameCount = frameCount;
    options.keyInterval = keyInterval;
    options.bFrames = bFrames;
    options.width = width;
    options.height = height;
    return options;
}

} // namespace reelo::test
