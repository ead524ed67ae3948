/*
 * Creates a popup window with a child video window and runs a renderer on the child for a caller's
 * callback. It also reads the renderer's primary surface back as packed pixels.
 */
#include "tests/support/codec_renderer_window.h"

#include "platform/ddraw/ddraw.h"
#include "platform/ui/window_api.h"

#include <gtest/gtest.h>

namespace reelo::test {

void WithRendererOnVideoWindow(const char* topClass, SIZE window,
                               const std::function<void(CDirectDrawRenderer& renderer, HWND video)>& use)
{
    HWND top = CreateWindowExA(0, topClass, "top", WS_POPUP | WS_VISIBLE, 0, 0, 900, 700, nullptr, nullptr,
                               nullptr, nullptr);
    HWND video = CreateWindowExA(0, "ReeloVideoWindow", "", WS_CHILD | WS_VISIBLE, 5, 5, window.cx, window.cy,
                                 top, nullptr, nullptr, nullptr);
    // Pending window messages are handled before the renderer is created on the new windows.
    platform::ui::PumpPendingMessages();
    {
        // The inner scope destroys the renderer before its windows are destroyed.
        CDirectDrawRenderer renderer;
        EXPECT_EQ(renderer.Create(video, window), DD_OK);
        EXPECT_EQ(renderer.AddSurface(window, FALSE), 0);
        use(renderer, video);
    }
    DestroyWindow(top);
    platform::ui::PumpPendingMessages();
}

std::vector<BYTE> PrimarySurfacePixels(CDirectDrawRenderer& renderer)
{
    std::vector<BYTE> pixels;
    DDSURFACEDESC2 desc = {};
    // If the lock fails, the function returns an empty vector.
    if (SUCCEEDED(renderer.LockSurface(0, &desc))) {
        const BYTE* memory = static_cast<const BYTE*>(desc.lpSurface);
        for (DWORD row = 0; row < desc.dwHeight; ++row) {
            // Only dwWidth * 4 bytes of each row are copied, skipping pitch padding. A width of
            // 100 with a pitch of 512 keeps 400 bytes a row.
            pixels.insert(pixels.end(), memory + static_cast<size_t>(row) * desc.lPitch,
                          memory + static_cast<size_t>(row) * desc.lPitch + desc.dwWidth * 4);
        }
        renderer.UnlockSurface(0);
    }
    return pixels;
}

} // namespace reelo::test
