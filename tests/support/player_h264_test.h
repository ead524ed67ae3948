// The base of the player tests that play small H.264 fixture footage without a player window.
#pragma once

#include <gtest/gtest.h>

namespace reelo::test {

// SetUp makes the Qt application and skips the test when the libraries have no H.264 encoder for
// the fixture frames; a derived SetUp calls it first and returns when IsSkipped().
class H264FootageTest : public ::testing::Test {
protected:
    void SetUp() override;
};

} // namespace reelo::test
