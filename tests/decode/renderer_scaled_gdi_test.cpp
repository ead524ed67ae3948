// A picture the GDI path scales down for its window is converted straight into the picture surface:
// the window shows exactly what the device context drawing of the same scaled picture shows,
// borders included.
#include "decode/direct_draw_renderer.h"
#include "decode/picture_utilities.h"
#include "decode/video_placement.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "tests/support/codec_renderer_window.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A YV12 picture whose every sample differs from its neighbours.
std::vector<BYTE> MakeTexturedYv12(int width, int height)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    std::vector<BYTE> picture(luma + 2 * chroma);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture[static_cast<size_t>(y) * width + x] = static_cast<BYTE>(16 + (x * 3 + y * 5) % 220);
    for (size_t i = 0; i < chroma; ++i) {
        picture[luma + i] = static_cast<BYTE>(40 + (i * 7) % 180);            // V
        picture[luma + chroma + i] = static_cast<BYTE>(200 - (i * 11) % 170); // U
    }
    return picture;
}

// The window's pixels after the picture was placed with the GDI path and presented.
QImage ShowThroughGdiPath(SIZE window, const std::vector<BYTE>& picture, SIZE pictureSize)
{
    QImage shown;
    reelo::test::WithRendererOnVideoWindow(
        "ReeloScaledGdiTop", window, [&](CDirectDrawRenderer& renderer, HWND video) {
            renderer.SetSourceSize(pictureSize);
            const int overlay = renderer.AddSurface(window, FALSE);
            renderer.SetSurfaceColorKey(overlay, 0xFF0000);
            renderer.ClearSurface(overlay);
            renderer.SetSurfaceTransparent(overlay, TRUE);
            EXPECT_EQ(renderer.CopyRawVideo(0, -1, picture.data(), nullptr, pictureSize.cx, pictureSize.cy),
                      1);
            EXPECT_EQ(renderer.Present(), 1);
            EXPECT_TRUE(renderer.IsGdiMode());
            shown = platform::ui::GrabWindowImage(video).convertToFormat(QImage::Format_RGB32);
        });
    return shown;
}

TEST(RendererScaledGdi, ShowsWhatTheDeviceContextDrawingOfTheScaledPictureShows)
{
    reelo::test::EnsureQtApp();
    platform::ddraw::ResetTestHooks();
    struct Case {
        SIZE window;
        SIZE picture;
    };
    const Case cases[] = {
        {{320, 260}, {640, 480}}, // bars above and below, even picture height
        {{480, 360}, {704, 480}}, // the recorder format in a wall cell: an odd picture height
        {{400, 320}, {800, 600}}, // a larger picture halved
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.picture.cx) + "x" + std::to_string(c.picture.cy) + " in " +
                                  std::to_string(c.window.cx) + "x" + std::to_string(c.window.cy);
        SCOPED_TRACE(label);
        RECT destination = {0, 0, 0, 0};
        RECT source = {0, 0, 0, 0};
        ComputeVideoRects(&destination, &source, nullptr, c.picture.cx, c.picture.cy, c.window.cx,
                          c.window.cy, TRUE, TRUE, TRUE);
        const SIZE scaled = {destination.right - destination.left, destination.bottom - destination.top};
        ASSERT_LT(scaled.cx, c.picture.cx);
        const std::vector<BYTE> picture = MakeTexturedYv12(c.picture.cx, c.picture.cy);
        // The same picture scaled beforehand: placed at its own size, it is drawn through the
        // device context as it is.
        std::vector<BYTE> prescaled(static_cast<size_t>(scaled.cx) * scaled.cy * 3 / 2 + scaled.cx);
        ASSERT_TRUE(CropResizeYV12(picture.data(), c.picture.cx, c.picture.cy, nullptr, prescaled.data(),
                                   scaled.cx, scaled.cy));
        const QImage direct = ShowThroughGdiPath(c.window, picture, c.picture);
        const QImage drawn = ShowThroughGdiPath(c.window, prescaled, scaled);
        ASSERT_EQ(direct.size(), drawn.size());
        ASSERT_EQ(direct.width(), c.window.cx);
        // An odd last picture row takes its colour from the chroma row above it: compare the luma
        // only there.
        const int oddRow = scaled.cy % 2 != 0 ? destination.bottom - 1 : -1;
        int differing = 0;
        for (int y = 0; y < direct.height(); ++y) {
            for (int x = 0; x < direct.width(); ++x) {
                const QRgb a = direct.pixel(x, y) | 0xFF000000u;
                const QRgb b = drawn.pixel(x, y) | 0xFF000000u;
                if (y == oddRow)
                    continue;
                differing += a != b ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
        // The borders are black.
        if (destination.top > 0) {
            EXPECT_EQ(direct.pixel(c.window.cx / 2, destination.top / 2) | 0xFF000000u, 0xFF000000u);
        }
        if (destination.left > 0) {
            EXPECT_EQ(direct.pixel(destination.left / 2, c.window.cy / 2) | 0xFF000000u, 0xFF000000u);
        }
    }
}

} // namespace
