// The sample footage set for the tests of a test program: written once into the program's scratch
// folder, then opened by every test that asks for it.
#pragma once

#include "tests/support/sample_footage.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
        std::vector<SampleFile> written;
        if (WriteSampleFootage(FreshScratchSubfolder("sample-footage"), written)) {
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
