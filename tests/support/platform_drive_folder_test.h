#pragma once

#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

namespace reelo::test {

// A test that works in its own folder on drive C: of the scratch prefix, C:\<area>\<test name>,
// emptied before each test.
class DriveFolderTest : public ::testing::Test {
protected:
    explicit DriveFolderTest(std::string area) : m_area(std::move(area)) {}

    void SetUp() override
    {
        const DriveFolder folder = FreshDriveFolderForTest(m_area);
        m_win = folder.windows;
        m_native = folder.native;
    }

    // A name in the folder, by its Windows path and by its path on this system.
    std::string Win(const std::string& name) const { return m_win + "\\" + name; }
    std::string Native(const std::string& name) const { return m_native + "/" + name; }

    void WriteNative(const std::string& name, const std::string& text) const
    {
        std::ofstream(Native(name), std::ios::binary) << text;
    }

    std::string m_win;
    std::string m_native;

private:
    std::string m_area;
};

} // namespace reelo::test
