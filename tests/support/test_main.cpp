#include "tests/support/test_environment.h"

#include "analytics/reset_for_tests.h"
#include "codecs/reset_for_tests.h"
#include "core/reset_for_tests.h"
#include "decode/reset_for_tests.h"
#include "link/reset_for_tests.h"
#include "platform/reset_for_tests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace reelo::test {
namespace {
std::string g_scratch;

// Every test starts from the process-wide settings of a fresh process, whatever the tests before it
// changed: each subsystem puts its own back, those above first.
class ResetAfterEachTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { ResetProcessStateForTests(); }
};
} // namespace

void ResetProcessStateForTests()
{
    ::analytics::ResetForTests();
    ::decode::ResetForTests();
    ::codecs::ResetForTests();
    ::recorder_link::ResetForTests();
    ::core::ResetForTests();
    ::platform::ResetForTests();
}

const std::string& ScratchFolder()
{
    return g_scratch;
}

} // namespace reelo::test

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new reelo::test::ResetAfterEachTest);

    std::string base = fs::temp_directory_path().string() + "/reelo-test-XXXXXX";
    if (mkdtemp(base.data()) == nullptr) {
        return 2;
    }
    reelo::test::g_scratch = base;
    fs::create_directories(base + "/prefix");
    fs::create_directories(base + "/registry");
    fs::create_directories(base + "/tmp");
    setenv("REELO_PREFIX", (base + "/prefix").c_str(), 1);
    setenv("REELO_REGISTRY_DIR", (base + "/registry").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    // Dates and times are written in the user's locale: the tests pin theirs, whatever the shell's.
    unsetenv("LC_ALL");
    setenv("LC_TIME", "C", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Sound goes to the silent device unless a test asks for the audio output.
    setenv("REELO_AUDIO", "silent", 0);

    int result = RUN_ALL_TESTS();

    std::error_code ignored;
    fs::remove_all(base, ignored);
    return result;
}
