#pragma once

#include "platform/ddraw/ddraw.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelo::test {

// A test with a DirectDraw device at the normal cooperative level, as the player opens one; the
// surfaces the test makes through it are released after the test.
class DDrawDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureQtApp();
        LPVOID object = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
        m_dd = static_cast<IDirectDraw7*>(object);
        ASSERT_EQ(m_dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_MULTITHREADED), DD_OK);
    }
    void TearDown() override
    {
        for (IDirectDrawSurface7* surface : m_surfaces) {
            surface->Release();
        }
        if (m_dd) {
            m_dd->Release();
        }
    }

    // An offscreen surface of the size: RGB, or in video memory with the FOURCC's layout.
    IDirectDrawSurface7* Make(int width, int height, DWORD fourCC = 0)
    {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        if (fourCC != 0) {
            desc.dwFlags |= DDSD_PIXELFORMAT;
            desc.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
            desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
            desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
            desc.ddpfPixelFormat.dwFourCC = fourCC;
        }
        return Create(desc);
    }

    // A surface of the description, expected to be made; null when it is not.
    IDirectDrawSurface7* Create(DDSURFACEDESC2& desc)
    {
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(m_dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        if (surface) {
            m_surfaces.push_back(surface);
        }
        return surface;
    }

    IDirectDraw7* m_dd = nullptr;
    std::vector<IDirectDrawSurface7*> m_surfaces;
};

} // namespace reelo::test
