/*
 * Edits the test channel's analytics registry keys. The constructor empties the analytics key and
 * writes the given DWORDs, the region setters write prefixed box values under Region0, and the
 * destructor empties both keys again.
 */
#include "tests/support/va_test_channel.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"

namespace reelo::test {

namespace {

CString RegionKeyPath()
{
    CString path = GetChannelAnalyticsKeyPath(-1) + "\\Region0";
    // Collapses doubled separators until none are left: three backslashes in a row need two passes
    // to become one.
    while (path.Replace("\\\\", "\\") > 0) {
    }
    return path;
}

} // namespace

ScopedTestChannelSettings::ScopedTestChannelSettings(const std::vector<std::pair<std::string, DWORD>>& values)
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(-1).GetString());
    // Values left by an earlier test are removed before the new ones go in.
    key.DeleteAllValues();
    for (const auto& [name, value] : values) {
        key.WriteDWord(name.c_str(), value);
    }
}

ScopedTestChannelSettings::~ScopedTestChannelSettings()
{
    CRegistryKey(GetChannelAnalyticsKeyPath(-1).GetString()).DeleteAllValues();
    CRegistryKey(RegionKeyPath().GetString()).DeleteAllValues();
}

namespace {

void WriteRegionBox(const char* prefix, int x, int y, int width, int height)
{
    CRegistryKey key(RegionKeyPath().GetString());
    const std::pair<const char*, int> values[] = {{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}};
    for (const auto& [name, value] : values) {
        // Names join prefix and field, as MaxX or MinHeight; a negative value is stored as its
        // DWORD wrap, so -1 becomes 0xFFFFFFFF.
        key.WriteDWord((CString(prefix) + name).GetString(), static_cast<DWORD>(value));
    }
}

} // namespace

void ScopedTestChannelSettings::SetRegionMaxBox(int x, int y, int width, int height)
{
    WriteRegionBox("Max", x, y, width, height);
}

void ScopedTestChannelSettings::SetRegionMinBox(int x, int y, int width, int height)
{
    WriteRegionBox("Min", x, y, width, height);
}

} // namespace reelo::test
