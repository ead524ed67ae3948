/*
 * Builds footage fixture options for H.264 and MPEG-2 frames through one helper that sets the
 * frame kind, count, size and key interval. It also opens a fixture's file with the reader for its
 * type and waits for the index to load.
 */
#include "tests/support/player_footage_options.h"

#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "tests/support/pump_until.h"

#include <gtest/gtest.h>

namespace reelo::test {

namespace {

FootageFixtureOptions CodedFootageOptions(FixtureFrames frames, int frameCount, int width, int height,
                                          int keyInterval)
{
    FootageFixtureOptions options;
    options.frames = frames;
    options.frameCount = frameCount;
    options.width = width;
    options.height = height;
    options.keyInterval = keyInterval;
    return options;
}

} // namespace

FootageFixtureOptions H264FootageOptions(int frameCount, int width, int height, int keyInterval)
{
    FootageFixtureOptions options =
        CodedFootageOptions(FixtureFrames::H264, frameCount, width, height, keyInterval);
    // Only H.264 gets a fixed 25 frames per second; MPEG-2 keeps the default rate and sets its
    // B-picture count instead.
    options.frameRate = 25.0;
    return options;
}

FootageFixtureOptions Mpeg2FootageOptions(int frameCount, int keyInterval, int bFrames, int width, int height)
{
    FootageFixtureOptions options =
        CodedFootageOptions(FixtureFrames::Mpeg2, frameCount, width, height, keyInterval);
    options.bFrames = bFrames;
    return options;
}

std::unique_ptr<CVideoSource> OpenLoadedFootage(const FootageFixture& fixture, DWORD waitMs)
{
    std::unique_ptr<CVideoSource> source(CreateFootageReader(fixture.fileType));
    // Without a reader for the type, the failure is recorded but the test goes on, and the caller
    // gets null.
    if (!source) {
        ADD_FAILURE() << "no reader";
        return source;
    }
    source->SetNoWindowMode(TRUE);
    EXPECT_TRUE(source->Open(fixture.path.c_str()));
    // Messages are pumped until the index has loaded or waitMs passes; a timeout is reported, but
    // the source is still returned.
    EXPECT_TRUE(PumpUntil([&] { return !source->IsIndexLoading(); }, waitMs));
    return source;
}

} // namespace reelo::test
