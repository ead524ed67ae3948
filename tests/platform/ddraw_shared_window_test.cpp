// A whole RGB surface shown unchanged in the whole window shares its memory with the window's
// image: the surface's later writes, window resizes, drawing on the window, lost surfaces, odd
// sizes and paints while the next picture is being made.
#include "platform/ddraw/ddraw.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_dc.h"
#include "platform/ui/wnd.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Colour bits within a step or two per channel (a bilinear stretch may round a full channel down).
bool Close(DWORD a, DWORD b)
{
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 3) {
            return false;
        }
    }
    return true;
}

DDSURFACEDESC2 Desc()
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    return desc;
}

// A visible top-level window with the device, its primary bound to the window and one RGB surface
// of the client size.
class SharedWindowTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override
    {
        for (IDirectDrawSurface7* surface : m_surfaces) {
            surface->Release();
        }
        if (m_primary != nullptr) {
            m_primary->Release();
        }
        if (m_dd != nullptr) {
            m_dd->Release();
        }
        if (m_hwnd != nullptr) {
            DestroyWindow(m_hwnd);
        }
        platform::ui::PumpPendingMessages();
    }

    void Open(int width, int height)
    {
        m_hwnd = CreateWindowExA(0, "DDrawSharedHost", "video", WS_POPUP | WS_VISIBLE, 30, 40, width, height,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_hwnd, nullptr);
        platform::ui::PumpPendingMessages();
        LPVOID object = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
        m_dd = static_cast<IDirectDraw7*>(object);
        ASSERT_EQ(m_dd->SetCooperativeLevel(m_hwnd, DDSCL_NORMAL | DDSCL_MULTITHREADED), DD_OK);
        DDSURFACEDESC2 desc = Desc();
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        ASSERT_EQ(m_dd->CreateSurface(&desc, &m_primary, nullptr), DD_OK);
        IDirectDrawClipper* clipper = nullptr;
        ASSERT_EQ(m_dd->CreateClipper(0, &clipper, nullptr), DD_OK);
        ASSERT_EQ(clipper->SetHWnd(0, m_hwnd), DD_OK);
        ASSERT_EQ(m_primary->SetClipper(clipper), DD_OK);
        clipper->Release();
    }

    IDirectDrawSurface7* Make(int width, int height)
    {
        DDSURFACEDESC2 desc = Desc();
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(m_dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        if (surface != nullptr) {
            m_surfaces.push_back(surface);
        }
        return surface;
    }

    RECT Screen()
    {
        RECT client{};
        GetClientRect(m_hwnd, &client);
        POINT origin{0, 0};
        ClientToScreen(m_hwnd, &origin);
        return RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    }

    HRESULT Show(IDirectDrawSurface7* surface)
    {
        RECT screen = Screen();
        return m_primary->Blt(&screen, surface, nullptr, DDBLT_WAIT, nullptr);
    }

    static void Fill(IDirectDrawSurface7* surface, RECT* rect, DWORD colour)
    {
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.dwFillColor = colour;
        ASSERT_EQ(surface->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    }

    // Rewrites the whole surface in one colour through a lock that discards the old pixels.
    static void Rewrite(IDirectDrawSurface7* surface, DWORD colour)
    {
        DDSURFACEDESC2 desc = Desc();
        ASSERT_EQ(
            surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_DISCARDCONTENTS, nullptr),
            DD_OK);
        for (DWORD y = 0; y < desc.dwHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(desc.lpSurface) + y * desc.lPitch);
            for (DWORD x = 0; x < desc.dwWidth; ++x) {
                row[x] = 0xFF000000u | colour;
            }
        }
        ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
    }

    // The surface's memory and one pixel's colour bits, read through a read-only lock.
    static const BYTE* Memory(IDirectDrawSurface7* surface, int x = 0, int y = 0, DWORD* colour = nullptr)
    {
        DDSURFACEDESC2 desc = Desc();
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        const auto* bits = static_cast<const BYTE*>(desc.lpSurface);
        if (colour != nullptr && bits != nullptr) {
            std::memcpy(colour, bits + y * desc.lPitch + x * 4, 4);
            *colour &= 0xFFFFFFu;
        }
        surface->Unlock(nullptr);
        return bits;
    }

    const BYTE* WindowMemory()
    {
        std::shared_ptr<platform::gdi::ImageSurface> surface = platform::ui::GetWindowSurface(m_hwnd);
        std::lock_guard<std::mutex> guard(surface->lock);
        return surface->image.constBits();
    }

    DWORD WindowPixel(int x, int y) { return platform::ui::GrabWindowImage(m_hwnd).pixel(x, y) & 0xFFFFFFu; }

    HWND m_hwnd = nullptr;
    IDirectDraw7* m_dd = nullptr;
    IDirectDrawSurface7* m_primary = nullptr;
    std::vector<IDirectDrawSurface7*> m_surfaces;
};

TEST_F(SharedWindowTest, WholeSurfaceIsShownInPlaceAndTheWindowKeepsFinishedPictures)
{
    // Even and odd sizes.
    const SIZE sizes[] = {{160, 120}, {161, 97}, {1, 1}};
    for (const SIZE& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
        Open(size.cx, size.cy);
        IDirectDrawSurface7* picture = Make(size.cx, size.cy);
        const int x = size.cx - 1;
        const int y = size.cy - 1;

        Rewrite(picture, 0x102030);
        ASSERT_EQ(Show(picture), DD_OK);
        EXPECT_EQ(WindowMemory(), Memory(picture)) << "the window shows the surface's own memory";
        EXPECT_EQ(WindowPixel(x, y), 0x102030u);

        // The next picture goes elsewhere: the window shows the finished one until it is shown.
        Rewrite(picture, 0x405060);
        EXPECT_EQ(WindowPixel(x, y), 0x102030u);
        EXPECT_NE(WindowMemory(), Memory(picture));
        ASSERT_EQ(Show(picture), DD_OK);
        EXPECT_EQ(WindowPixel(x, y), 0x405060u);
        EXPECT_EQ(WindowMemory(), Memory(picture));

        // A whole fill and a partial one: the surface keeps what it had around the part.
        Fill(picture, nullptr, 0x00FF00);
        EXPECT_EQ(WindowPixel(x, y), 0x405060u);
        ASSERT_EQ(Show(picture), DD_OK);
        RECT corner{0, 0, 1, 1};
        Fill(picture, &corner, 0x0000FF);
        DWORD colour = 0;
        Memory(picture, x, y, &colour);
        EXPECT_EQ(colour, size.cx * size.cy > 1 ? 0x00FF00u : 0x0000FFu);
        Memory(picture, 0, 0, &colour);
        EXPECT_EQ(colour, 0x0000FFu);
        EXPECT_EQ(WindowPixel(0, 0), 0x00FF00u);

        // Drawing on the window itself does not reach the surface.
        ASSERT_EQ(Show(picture), DD_OK);
        HDC dc = GetDC(m_hwnd);
        HBRUSH brush = CreateSolidBrush(RGB(255, 255, 0));
        RECT all{0, 0, size.cx, size.cy};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        ReleaseDC(m_hwnd, dc);
        EXPECT_EQ(WindowPixel(x, y), 0xFFFF00u);
        Memory(picture, x, y, &colour);
        EXPECT_EQ(colour, size.cx * size.cy > 1 ? 0x00FF00u : 0x0000FFu);
        TearDown();
        m_surfaces.clear();
        m_primary = nullptr;
        m_dd = nullptr;
        m_hwnd = nullptr;
    }
}

TEST_F(SharedWindowTest, ResizedWindowsAndLostSurfacesShowTheRightPicture)
{
    Open(160, 120);
    IDirectDrawSurface7* picture = Make(160, 120);
    Rewrite(picture, 0xFF0000);
    ASSERT_EQ(Show(picture), DD_OK);

    // The window grows: its image is its own again, and a blit of the old surface stretches into it.
    ASSERT_TRUE(SetWindowPos(m_hwnd, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER));
    platform::ui::PumpPendingMessages();
    Rewrite(picture, 0x00FF00);
    ASSERT_EQ(Show(picture), DD_OK);
    EXPECT_TRUE(Close(WindowPixel(199, 149), 0x00FF00u));
    EXPECT_NE(WindowMemory(), Memory(picture));
    // A surface of the new size is shown in place again.
    IDirectDrawSurface7* larger = Make(200, 150);
    Rewrite(larger, 0x0000FF);
    ASSERT_EQ(Show(larger), DD_OK);
    EXPECT_EQ(WindowMemory(), Memory(larger));
    // Shrinking it leaves the surface's picture whole; the window shows it stretched.
    ASSERT_TRUE(SetWindowPos(m_hwnd, nullptr, 0, 0, 100, 80, SWP_NOMOVE | SWP_NOZORDER));
    platform::ui::PumpPendingMessages();
    DWORD colour = 0;
    Memory(larger, 199, 149, &colour);
    EXPECT_EQ(colour, 0x0000FFu);
    ASSERT_EQ(Show(larger), DD_OK);
    EXPECT_TRUE(Close(WindowPixel(99, 79), 0x0000FFu));

    // Lost: nothing is shown, the window keeps its picture; restored, the surface's picture shows.
    platform::ddraw::LoseAllSurfaces();
    EXPECT_EQ(Show(larger), DDERR_SURFACELOST);
    EXPECT_TRUE(Close(WindowPixel(50, 40), 0x0000FFu));
    ASSERT_EQ(larger->Restore(), DD_OK);
    ASSERT_EQ(m_primary->Restore(), DD_OK);
    ASSERT_EQ(picture->Restore(), DD_OK);
    Rewrite(larger, 0xFFFFFF);
    ASSERT_EQ(Show(larger), DD_OK);
    EXPECT_TRUE(Close(WindowPixel(50, 40), 0xFFFFFFu));
}

TEST_F(SharedWindowTest, PaintsWhileFramesAreMadeSeeOnlyWholeFrames)
{
    constexpr int kFrames = 300;
    Open(96, 64);
    IDirectDrawSurface7* picture = Make(96, 64);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread maker([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            // Each frame is one colour, written row by row.
            const DWORD colour = 0x010101u * static_cast<DWORD>(frame % 200 + 20);
            DDSURFACEDESC2 desc = Desc();
            if (FAILED(picture->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_DISCARDCONTENTS,
                                     nullptr))) {
                ++failures;
                continue;
            }
            for (DWORD y = 0; y < desc.dwHeight; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(desc.lpSurface) + y * desc.lPitch);
                for (DWORD x = 0; x < desc.dwWidth; ++x) {
                    row[x] = 0xFF000000u | colour;
                }
            }
            picture->Unlock(nullptr);
            if (FAILED(Show(picture))) {
                ++failures;
            }
        }
        done = true;
    });
    // The GUI thread paints and reads the window's image meanwhile: every image is one frame.
    int mixed = 0;
    int looks = 0;
    while (!done.load() || looks == 0) {
        platform::ui::PumpPendingMessages();
        const QImage image = platform::ui::GrabWindowImage(m_hwnd);
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != first) {
                    ++mixed;
                    y = image.height();
                    break;
                }
            }
        }
        ++looks;
    }
    maker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mixed, 0) << "of " << looks << " looks";
}

} // namespace
