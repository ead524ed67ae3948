#include "tests/support/va_test_channel.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"

namespace reelo::test {

namespace {

CString RegionKeyPath()
{
    CString path = GetChannelAnalyticsKeyPath(-1) + "\\Region0";
    while (path.Replace("\\\\", "\\") > 0) {
    }
    return path;
}

} // namespace

ScopedTestChannelSettings::ScopedTestChannelSettings(const std::vector<std::pair<std::string, DWORD>>& values)
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(-1).GetString());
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

void ScopedTestChannelSettings::SetRegionMaxBox(int x, int y, int width, int height)
{
    CRegistryKey key(RegionKeyPath().GetString());
    key.WriteDWord("MaxX", static_cast<DWORD>(x));
    key.WriteDWord("MaxY", static_cast<DWORD>(y));
    key.WriteDWord("MaxWidth", static_cast<DWORD>(width));
    key.WriteDWord("MaxHeight", static_cast<DWORD>(height));
}

} // namespace reelo::test
