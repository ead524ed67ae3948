/*
 * Builds paths and folders under the process's scratch folder. File-system calls use error_code
 * overloads, so a problem becomes a googletest failure rather than an exception, and the path is
 * still returned.
 */
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace reelo::test {

std::string ScratchPath(const std::string& name)
{
    return ScratchFolder() + "/" + name;
}

std::string ScratchSubfolder(const std::string& name)
{
    const std::string folder = ScratchPath(name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // This is a non-fatal expectation: the test goes on with a folder that may not exist.
    EXPECT_FALSE(error) << folder << ": " << error.message();
    return folder;
}

std::string FreshScratchSubfolder(const std::string& name)
{
    std::error_code ignored;
    // Removal errors are ignored, for example when the folder does not exist yet; any real problem
    // shows when the folder is created again.
    std::filesystem::remove_all(ScratchPath(name), ignored);
    return ScratchSubfolder(name);
}

std::string TestPicturePath(const std::string& name)
{
    const char* kept = std::getenv("REELO_TEST_PICTURES");
    if (kept == nullptr || *kept == '\0') {
        return ScratchPath(name);
    }
    std::error_code error;
    std::filesystem::create_directories(kept, error);
    EXPECT_FALSE(error) << kept << ": " << error.message();
    return std::string(kept) + "/" + name;
}

DriveFolder FreshDriveFolderForTest(const std::string& area)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test, every caller gets the same "no-test" folder.
    const std::string test = info != nullptr ? info->name() : "no-test";
    return DriveFolder{"C:\\" + area + "\\" + test,
                       FreshScratchSubfolder("prefix/drive_c/" + area + "/" + test)};
}

std::string UniqueScratchSubfolder(const std::string& prefix)
{
    std::string pattern = ScratchPath(prefix + "XXXXXX");
    // mkdtemp replaces the trailing XXXXXX in place with unique characters and creates the folder.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << pattern << ": the folder cannot be made";
        return std::string();
    }
    return pattern;
}

} // namespace reelo::test
