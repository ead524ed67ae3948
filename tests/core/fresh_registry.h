// A test fixture that points the registry at an empty folder of its own for each test, so that keys
// made by one test are never seen by the next.
#pragma once

#include "platform/registry/registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace reelo::test {

class FreshRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("REELO_REGISTRY_DIR");
        m_hadPrevious = previous != nullptr;
        m_previous = previous != nullptr ? previous : "";
        m_folder = UniqueScratchSubfolder("registry-");
        PointRegistryAt(m_folder);
    }

    void TearDown() override
    {
        if (m_hadPrevious) {
            setenv("REELO_REGISTRY_DIR", m_previous.c_str(), 1);
        } else {
            unsetenv("REELO_REGISTRY_DIR");
        }
        platform::registry::ForgetCachedHives();
    }

    static void PointRegistryAt(const std::string& folder)
    {
        setenv("REELO_REGISTRY_DIR", folder.c_str(), 1);
        platform::registry::ForgetCachedHives();
    }

    // True when the key exists under the root (opened without creating anything).
    static bool KeyExists(HKEY root, const char* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // The raw type and bytes of a value, read without either key class.
    static bool RawValue(HKEY root, const char* path, const char* name, DWORD& type, std::string& data)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return false;
        }
        DWORD size = 0;
        LONG result = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        if (result == ERROR_SUCCESS) {
            data.assign(size, '\0');
            result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
            data.resize(size);
        }
        RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }

    static void SetRawValue(HKEY root, const char* path, const char* name, DWORD type,
                            const std::string& data)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::string HiveFile(const char* rootName) const { return m_folder + "/" + rootName + ".reg"; }

    std::string m_folder;

private:
    bool m_hadPrevious = false;
    std::string m_previous;
};

} // namespace reelo::test
