// A picture of a window as it is shown: the window with its children and its menu bar, composed
// as the toolkit draws them (also without a display, on the offscreen platform).
#pragma once

#include "platform/ui/window_api.h"

#include <cstdint>
#include <vector>

namespace platform::ui {

// A window's picture: width x height pixels of 0xAARRGGBB, row by row.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x];
    }
};

// The picture of a top-level window or a child (GUI thread). Empty for an unknown window.
WindowPicture GrabWindowPicture(HWND hwnd);

// Saves the picture as a PNG file; false when the window is unknown or the file cannot be written.
bool SaveWindowPicture(HWND hwnd, LPCSTR path);

} // namespace platform::ui
