// A renderer on a video window of its own, for the tests that place pictures with it and read back
// what it shows.
#pragma once

#include "decode/direct_draw_renderer.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <vector>

namespace reelo::test {

// Makes a 900 x 700 top window of class topClass with a video window of size window at (5, 5)
// inside, a renderer on the video window with its window-sized primary surface in slot 0, and runs
// use with both; the renderer and the windows are gone when it returns.
void WithRendererOnVideoWindow(const char* topClass, SIZE window,
                               const std::function<void(CDirectDrawRenderer& renderer, HWND video)>& use);

// The renderer's primary surface (slot 0): 4 bytes a pixel, row after row without gaps. Empty when
// it cannot be locked.
std::vector<BYTE> PrimarySurfacePixels(CDirectDrawRenderer& renderer);

} // namespace reelo::test
