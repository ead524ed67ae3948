// The renderer putting frame after frame into a window whose image shares memory with the picture
// surface: every frame is shown whole (its picture and its bars, nothing left of earlier frames),
// through picture sizes that change, overlays that come and go, window resizes, lost surfaces and
// odd window sizes.
#include "decode/direct_draw_renderer.h"

#include "decode/video_placement.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_pictures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using reelo::test::Yuv;

// A width x height YV12 picture of one colour.
std::vector<BYTE> Solid(int width, int height, Yuv c)
{
    const size_t luma = static_cast<size_t>(width) * height;
    std::vector<BYTE> picture(luma + 2 * (luma / 4));
    std::fill(picture.begin(), picture.begin() + static_cast<ptrdiff_t>(luma), static_cast<BYTE>(c.y));
    std::fill(picture.begin() + static_cast<ptrdiff_t>(luma),
              picture.begin() + static_cast<ptrdiff_t>(luma + luma / 4), static_cast<BYTE>(c.v));
    std::fill(picture.begin() + static_cast<ptrdiff_t>(luma + luma / 4), picture.end(),
              static_cast<BYTE>(c.u));
    return picture;
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Counts the window's pixels that are not what the frame shows: the colour inside the picture's
// place (its outermost pixel rows and columns, blended with the bars, left out) and black outside.
int WrongPixels(HWND hwnd, const RECT& place, QRgb colour, const RECT* mark = nullptr, QRgb markColour = 0)
{
    const QImage image = platform::ui::GrabWindowImage(hwnd);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
            if (mark != nullptr && x >= mark->left && x < mark->right && y >= mark->top && y < mark->bottom) {
                wrong += Near(pixel, markColour, 0) ? 0 : 1;
                continue;
            }
            const bool inside = x >= place.left && x < place.right && y >= place.top && y < place.bottom;
            const bool edge = inside && (x == place.left || x == place.right - 1 || y == place.top ||
                                         y == place.bottom - 1);
            if (edge) {
                continue;
            }
            wrong += Near(pixel, inside ? colour : qRgb(0, 0, 0), inside ? 3 : 0) ? 0 : 1;
        }
    }
    return wrong;
}

RECT Place(SIZE picture, SIZE window)
{
    RECT destination = {0, 0, 0, 0};
    RECT source = {0, 0, 0, 0};
    ComputeVideoRects(&destination, &source, nullptr, picture.cx, picture.cy, window.cx, window.cy, TRUE,
                      FALSE, TRUE);
    return destination;
}

class RendererSharedSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        platform::ddraw::ResetTestHooks();
    }
    void TearDown() override
    {
        m_renderer.reset();
        if (m_top != nullptr) {
            DestroyWindow(m_top);
        }
        platform::ui::PumpPendingMessages();
    }

    // Picture surface (0), video surface unless GDI, transparent overlay keyed on red.
    void Open(SIZE window, bool gdi)
    {
        m_videoSlot = -1;
        m_top = CreateWindowExA(0, "ReeloSharedTop", "top", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 800, nullptr,
                                nullptr, nullptr, nullptr);
        m_video = CreateWindowExA(0, "ReeloVideoWindow", "", WS_CHILD | WS_VISIBLE, 10, 20, window.cx,
                                  window.cy, m_top, nullptr, nullptr, nullptr);
        platform::ui::PumpPendingMessages();
        m_renderer = std::make_unique<CDirectDrawRenderer>();
        ASSERT_EQ(m_renderer->Create(m_video, window), DD_OK);
        ASSERT_EQ(m_renderer->AddSurface(window, FALSE), 0);
        if (gdi) {
            m_renderer->SetSourceSize(SIZE{704, 480});
        } else {
            m_videoSlot = m_renderer->AddSurface(SIZE{704, 480}, TRUE);
            ASSERT_EQ(m_videoSlot, 1);
        }
        m_overlay = m_renderer->AddSurface(window, FALSE);
        PrepareOverlay();
    }
    void PrepareOverlay()
    {
        m_renderer->SetSurfaceColorKey(m_overlay, 0xFF0000);
        m_renderer->ClearSurface(m_overlay);
        m_renderer->SetSurfaceTransparent(m_overlay, TRUE);
    }
    void Frame(SIZE picture, Yuv colour)
    {
        const std::vector<BYTE> pixels = Solid(picture.cx, picture.cy, colour);
        ASSERT_EQ(m_renderer->CopyRawVideo(0, m_videoSlot, pixels.data(), nullptr, picture.cx, picture.cy),
                  1);
        ASSERT_EQ(m_renderer->Present(), 1);
    }

    HWND m_top = nullptr;
    HWND m_video = nullptr;
    std::unique_ptr<CDirectDrawRenderer> m_renderer;
    int m_videoSlot = -1;
    int m_overlay = -1;
};

const Yuv kColours[] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}, {126, 128, 128}};

TEST_F(RendererSharedSurfaceTest, EveryFrameIsShownWholeWhateverItsSize)
{
    // Sizes that letterbox differently one after the other, so that a frame written over the
    // memory of one two frames back would show that frame's bars or picture.
    const SIZE pictures[] = {{704, 480}, {640, 480}, {704, 576}, {352, 240}, {1280, 720}, {704, 480}};
    const SIZE windows[] = {{480, 360}, {321, 241}, {160, 90}};
    for (bool gdi : {false, true}) {
        for (const SIZE& window : windows) {
            SCOPED_TRACE(std::string(gdi ? "GDI " : "video surface ") + std::to_string(window.cx) + "x" +
                         std::to_string(window.cy));
            Open(window, gdi);
            int n = 0;
            for (int round = 0; round < 2; ++round) {
                for (const SIZE& picture : pictures) {
                    SCOPED_TRACE(std::to_string(picture.cx) + "x" + std::to_string(picture.cy));
                    const Yuv colour = kColours[n++ % 5];
                    Frame(picture, colour);
                    EXPECT_EQ(WrongPixels(m_video, Place(picture, window), reelo::test::Bt601ToRgb(colour)),
                              0);
                }
            }
            TearDown();
            m_top = nullptr;
        }
    }
}

TEST_F(RendererSharedSurfaceTest, OverlaysResizesAndLostSurfacesBetweenFrames)
{
    for (bool gdi : {false, true}) {
        SCOPED_TRACE(gdi ? "GDI" : "video surface");
        SIZE window = {480, 360};
        const SIZE picture = {704, 480};
        Open(window, gdi);
        Frame(picture, kColours[0]);

        // A mark on the overlay: composed over the picture, and gone again once it is cleared, also
        // when the same frame is only presented again.
        HDC dc = m_renderer->GetSurfaceDC(m_overlay);
        ASSERT_NE(dc, nullptr);
        RECT mark = {100, 100, 140, 130};
        HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
        FillRect(dc, &mark, yellow);
        DeleteObject(yellow);
        ASSERT_EQ(m_renderer->ReleaseSurfaceDC(m_overlay, dc), DD_OK);
        ASSERT_EQ(m_renderer->Present(), 1);
        const QRgb first = reelo::test::Bt601ToRgb(kColours[0]);
        EXPECT_EQ(WrongPixels(m_video, Place(picture, window), first, &mark, qRgb(255, 255, 0)), 0);
        Frame(picture, kColours[1]);
        const QRgb second = reelo::test::Bt601ToRgb(kColours[1]);
        EXPECT_EQ(WrongPixels(m_video, Place(picture, window), second, &mark, qRgb(255, 255, 0)), 0);
        m_renderer->ClearSurface(m_overlay);
        ASSERT_EQ(m_renderer->Present(), 1);
        EXPECT_EQ(WrongPixels(m_video, Place(picture, window), second), 0);
        ASSERT_EQ(m_renderer->Present(), 1);
        EXPECT_EQ(WrongPixels(m_video, Place(picture, window), second), 0);

        // The window grows and shrinks; the surfaces follow.
        for (const SIZE& size : {SIZE{600, 300}, SIZE{241, 199}}) {
            window = size;
            MoveWindow(m_video, 10, 20, window.cx, window.cy, TRUE);
            platform::ui::PumpPendingMessages();
            ASSERT_EQ(m_renderer->ResizeBackBuffer(window), 1);
            EXPECT_EQ(m_renderer->ResizeSurface(0, window, FALSE), 0);
            EXPECT_EQ(m_renderer->ResizeSurface(m_overlay, window, FALSE), m_overlay);
            PrepareOverlay();
            Frame(picture, kColours[2]);
            EXPECT_EQ(WrongPixels(m_video, Place(picture, window), reelo::test::Bt601ToRgb(kColours[2])), 0);
        }

        // Lost surfaces are restored by the next frame.
        platform::ddraw::LoseAllSurfaces();
        Frame(picture, kColours[3]);
        EXPECT_EQ(WrongPixels(m_video, Place(picture, window), reelo::test::Bt601ToRgb(kColours[3])), 0);
        EXPECT_TRUE(m_renderer->WasSurfaceRestored());
        TearDown();
        m_top = nullptr;
    }
}

} // namespace
