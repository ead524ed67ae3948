// The analytics settings of the recorder's test channel (channel -1) for one test: values written
// into its analytics key (and its "Region0" perspective boxes) on construction, all of them removed
// again on destruction, so that later tests see the defaults.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <string>
#include <utility>
#include <vector>

namespace reelo::test {

class ScopedTestChannelSettings {
public:
    explicit ScopedTestChannelSettings(const std::vector<std::pair<std::string, DWORD>>& values);
    ~ScopedTestChannelSettings();
    ScopedTestChannelSettings(const ScopedTestChannelSettings&) = delete;
    ScopedTestChannelSettings& operator=(const ScopedTestChannelSettings&) = delete;

    // The perspective calibration's maximum box (x, y, width, height on the 704 x 480 plane); no
    // minimum box, so there is no perspective model and every place has this size.
    void SetRegionMaxBox(int x, int y, int width, int height);
    // The calibration's minimum box: with a maximum box as well, the channel has a perspective
    // model (objects grow from the minimum box's place towards the maximum box's).
    void SetRegionMinBox(int x, int y, int width, int height);
};

} // namespace reelo::test
