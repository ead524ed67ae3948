/*
 * Adds a gtest global environment whose SetUp installs the FFmpeg libraries and fails the setup on
 * error; the static initialiser makes every call after the first return without adding another
 * environment.
 */
#include "tests/support/ffmpeg_install_environment.h"

#include "decode/ffmpeg_install.h"

#include <gtest/gtest.h>

namespace reelo::test {
namespace {

class FFmpegInstallEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        CFFmpegInstaller installer;
        ASSERT_TRUE(InstallFFmpegLibraries(installer));
    }
};

} // namespace

bool RegisterFFmpegInstallEnvironment()
{
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new FFmpegInstallEnvironment);
        return true;
    }();
    return registered;
}

} // namespace reelo::test
