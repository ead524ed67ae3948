/*
 * Makes the Qt application, then skips the test when fixture H.264 frames cannot be encoded in
 * this build.
 */
#include "tests/support/player_h264_test.h"

#include "tests/support/footage_fixtures.h"
#include "tests/support/qt_app.h"

namespace reelo::test {

void H264FootageTest::SetUp()
{
    EnsureQtApp();
    if (!IsFixtureFramesAvailable(FixtureFrames::H264)) {
        GTEST_SKIP() << "no H.264 encoder in this build of the libraries";
    }
}

} // namespace reelo::test
