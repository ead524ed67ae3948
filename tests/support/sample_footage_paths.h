// The sample footage set for the tests of a test program: put once into the program's scratch
// folder, then opened by every test that asks for it. Under CTest the set was written once for the
// whole run into the folder REELO_TEST_SAMPLE_FOOTAGE names, and is copied from there (tests may
// change what they open); otherwise it is written here.
#pragma once

#include "tests/support/sample_footage.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace reelo::test {

// The four sample files in opening order; empty (with a test failure) when the set cannot be written.
inline const std::vector<std::string>& SampleFootagePaths()
{
    static std::vector<std::string> paths;
    bool whole = !paths.empty();
    for (const std::string& path : paths) {
        whole = whole && std::filesystem::exists(path);
    }
    if (!whole) {
        paths.clear();
        const std::string folder = FreshScratchSubfolder("sample-footage");
        const char* shared = std::getenv("REELO_TEST_SAMPLE_FOOTAGE");
        if (shared != nullptr && *shared != '\0') {
            for (const SampleCamera& camera : SampleCameras()) {
                const std::string path = folder + "/" + camera.file;
                std::error_code error;
                std::filesystem::copy_file(std::string(shared) + "/" + camera.file, path, error);
                if (error) {
                    ADD_FAILURE() << "the sample footage written for the run is not in " << shared << ": "
                                  << error.message();
                    paths.clear();
                    return paths;
                }
                paths.push_back(path);
            }
            return paths;
        }
        std::vector<SampleFile> written;
        if (WriteSampleFootage(folder, written)) {
            for (const SampleFile& file : written) {
                paths.push_back(file.fixture.path);
            }
        } else {
            ADD_FAILURE() << "the sample footage could not be written";
        }
    }
    return paths;
}

} // namespace reelo::test
