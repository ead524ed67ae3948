// The FFmpeg installation the decoding tests run against: the libraries installed into the
// process's temporary folder before any test runs, as the player does at start, so that the
// binding loads them from there.
#pragma once

namespace reelo::test {

// Registers the installation as a global test environment, once per test program however many
// files ask. Returns true, for use in a static initialiser (see REELO_TEST_USES_FFMPEG_INSTALLATION).
bool RegisterFFmpegInstallEnvironment();

} // namespace reelo::test

#define REELO_TEST_CONCAT_INNER(a, b) a##b
#define REELO_TEST_CONCAT(a, b) REELO_TEST_CONCAT_INNER(a, b)

// Put at namespace scope in a test file whose tests need the installed libraries.
#define REELO_TEST_USES_FFMPEG_INSTALLATION()                                                                \
    [[maybe_unused]] static const bool REELO_TEST_CONCAT(g_ffmpegInstallation, __COUNTER__) =                \
        ::reelo::test::RegisterFFmpegInstallEnvironment()
