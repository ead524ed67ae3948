// The video renderer on real (headless) windows: pictures of solid colour blocks are placed through
// the video surface or with GDI, composed with the colour-keyed overlay and presented; the window's
// backing image is then sampled where each block, bar or overlay mark must be.
#include "decode/direct_draw_renderer.h"

#include "decode/digital_ptz_settings.h"
#include "decode/frame_decoder.h"
#include "decode/video_placement.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/gdi.h"
#include "platform/registry/registry.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_pictures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- pictures ----------------------------------------------------------------------------------

using reelo::test::kBlue;
using reelo::test::kGreen;
using reelo::test::kRed;
using reelo::test::kWhite;
using reelo::test::MakeQuadPicture;
using reelo::test::Yuv;

// Colour a test block should show once its Yuv value is converted with the BT.601 helper; the
// renderer's output is compared against this rather than against the raw Yuv.
QRgb ToRgb(Yuv c)
{
    return reelo::test::Bt601ToRgb(c);
}

// The RGB of the sample at (x, y) of a width x height YV12 picture.
QRgb RgbAt(const std::vector<BYTE>& picture, int width, int height, int x, int y)
{
    // YV12 lays out a full-size luma plane, then a quarter-size plane, then another quarter-size
    // plane, and each chroma sample covers a 2 x 2 block of luma. For example, at (10, 7) in 704 x
    // 480: luma is 337920 and chroma is 3 * 352 + 5 = 1061. The plane right after luma feeds the
    // third Yuv component and the one after that feeds the second, matching YV12's Y, V, U order.
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
    return ToRgb(Yuv{picture[static_cast<size_t>(y) * width + x], picture[luma + luma / 4 + chroma],
                     picture[luma + chroma]});
}

::testing::AssertionResult Near(QRgb actual, QRgb expected, int tolerance, const char* what)
{
    // Each channel is compared on its own, and all three must be within tolerance. For example, a
    // red of 0xf0 against 0xfc differs by 12, which passes at tolerance 12. A tolerance of 0
    // demands an exact match.
    int dr = std::abs(qRed(actual) - qRed(expected));
    int dg = std::abs(qGreen(actual) - qGreen(expected));
    int db = std::abs(qBlue(actual) - qBlue(expected));
    if (dr <= tolerance && dg <= tolerance && db <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // The message goes into a fixed 160-byte buffer, and snprintf cuts off a longer label instead
    // of overrunning it.
    char text[160];
    std::snprintf(text, sizeof(text), "%s: got #%02x%02x%02x, expected #%02x%02x%02x", what, qRed(actual),
                  qGreen(actual), qBlue(actual), qRed(expected), qGreen(expected), qBlue(expected));
    return ::testing::AssertionFailure() << text;
}

// ---- windows -----------------------------------------------------------------------------------

using reelo::test::PumpUntil;

QRgb Pixel(HWND hwnd, int x, int y)
{
    // Every call grabs a fresh image, so it sees what the window shows at that moment. Alpha is
    // forced to opaque because the qRgb values compared against always carry alpha 0xFF.
    QImage image = platform::ui::GrabWindowImage(hwnd);
    return image.pixel(x, y) | 0xFF000000u;
}

QRgb FaceColour()
{
    // The system button-face colour is what an erased video window shows. VideoWindow waits for
    // it, and the suspended-Present check expects it still there.
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    return qRgb(GetRValue(face), GetGValue(face), GetBValue(face));
}

// A top-level window holding one visible video window; both erased before the test draws.
class VideoWindow {
public:
    // A 1000 x 800 popup holds the video child at (10, 20) with id 1001. The constructor waits for
    // the first erase so that no test samples or draws before the window has painted.
    VideoWindow(int width, int height)
    {
        m_top = CreateWindowExA(0, "ReeloRendererTop", "top", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 800, nullptr,
                                nullptr, nullptr, nullptr);
        m_video = CreateWindowExA(0, "ReeloVideoWindow", "", WS_CHILD | WS_VISIBLE, 10, 20, width, height,
                                  m_top, reinterpret_cast<HMENU>(1001), nullptr, nullptr);
        WaitErased();
    }
    // Destroying the top-level window also destroys its child, so only m_top is destroyed here.
    ~VideoWindow()
    {
        if (m_top) {
            DestroyWindow(m_top);
        }
    }
    HWND Handle() const { return m_video; }
    // Pumps messages until pixel (0, 0) shows the face colour, then handles anything still queued.
    // This keeps a late paint from landing on top of what the test draws next. It is called again
    // after MoveWindow for the same reason.
    void WaitErased()
    {
        // The handle is copied into the lambda by value, so the predicate does not depend on this
        // object.
        HWND video = m_video;
        EXPECT_TRUE(PumpUntil([video] { return Pixel(video, 0, 0) == FaceColour(); }));
        platform::ui::PumpPendingMessages();
    }

private:
    // m_top owns both windows; m_video is the child that the renderer draws into and that the
    // checks sample.
    HWND m_top = nullptr;
    HWND m_video = nullptr;
};

// The destination a picture takes in a window (keep aspect, no region).
RECT Placement(LONG pictureWidth, LONG pictureHeight, LONG windowWidth, LONG windowHeight, BOOL keepAspect)
{
    // ComputeVideoRects fills both rectangles, but only the destination is used: it is where
    // ExpectQuadAt looks for the blocks. The expected placement is worked out on its own path,
    // separate from the renderer's drawing.
    RECT destination = {0, 0, 0, 0};
    RECT source = {0, 0, 0, 0};
    ComputeVideoRects(&destination, &source, nullptr, pictureWidth, pictureHeight, windowWidth, windowHeight,
                      keepAspect, FALSE, TRUE);
    return destination;
}

// Checks the four blocks at their centres inside destination and black bars outside it.
void ExpectQuadAt(HWND hwnd, const RECT& d, LONG windowWidth, LONG windowHeight, const std::string& label)
{
    // The quarter points of the destination are the centres of the four blocks. For example, for d
    // = {40, 0, 360, 240}, w is 320 and the top-left sample is at (120, 60) and the bottom-right
    // at (280, 180). Blocks get tolerance 12 for colour conversion, and bars must be exactly
    // black.
    const LONG w = d.right - d.left;
    const LONG h = d.bottom - d.top;
    EXPECT_TRUE(
        Near(Pixel(hwnd, d.left + w / 4, d.top + h / 4), ToRgb(kRed), 12, (label + " top left").c_str()));
    EXPECT_TRUE(Near(Pixel(hwnd, d.left + 3 * w / 4, d.top + h / 4), ToRgb(kGreen), 12,
                     (label + " top right").c_str()));
    EXPECT_TRUE(Near(Pixel(hwnd, d.left + w / 4, d.top + 3 * h / 4), ToRgb(kBlue), 12,
                     (label + " bottom left").c_str()));
    EXPECT_TRUE(Near(Pixel(hwnd, d.left + 3 * w / 4, d.top + 3 * h / 4), ToRgb(kWhite), 12,
                     (label + " bottom right").c_str()));
    const QRgb black = qRgb(0, 0, 0);
    // A bar is checked only when it is at least two pixels wide, and it is sampled at its middle.
    // For example, d.left = 40 samples x = 20, and d.right = 360 in a 400-wide window samples x =
    // 380.
    if (d.left > 1) {
        EXPECT_TRUE(Near(Pixel(hwnd, d.left / 2, windowHeight / 2), black, 0, (label + " left bar").c_str()));
    }
    if (d.right < windowWidth - 1) {
        EXPECT_TRUE(Near(Pixel(hwnd, (d.right + windowWidth) / 2, windowHeight / 2), black, 0,
                         (label + " right bar").c_str()));
    }
    if (d.top > 1) {
        EXPECT_TRUE(Near(Pixel(hwnd, windowWidth / 2, d.top / 2), black, 0, (label + " top bar").c_str()));
    }
    if (d.bottom < windowHeight - 1) {
        EXPECT_TRUE(Near(Pixel(hwnd, windowWidth / 2, (d.bottom + windowHeight) / 2), black, 0,
                         (label + " bottom bar").c_str()));
    }
}

// Writes a DWORD under the machine settings key, or deletes the value when value is null;
// RegCreateKeyExA creates the key if it is missing. ASSERT_EQ in a void function returns early on
// failure, and the results of the set and delete calls are not checked.
void SetMachineNumber(const char* name, const DWORD* value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CDisplayAdapterInfo::kSettingsKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof(DWORD));
    } else {
        RegDeleteValueA(key, name);
    }
    RegCloseKey(key);
}

// The three ways a picture reaches the window: a YV12 video surface, a YUY2 video surface, or GDI
// without a video surface.
enum class Path { VideoYV12, VideoYUY2, Gdi };

// The default branch covers Gdi.
const char* PathName(Path path)
{
    switch (path) {
    case Path::VideoYV12:
        return "YV12 surface";
    case Path::VideoYUY2:
        return "YUY2 surface";
    default:
        return "GDI";
    }
}

class RendererTest : public ::testing::Test {
protected:
    // Resetting the ddraw test hooks keeps injected failures or unavailability from one test out
    // of the next. The Qt app is needed for the QImage grabs.
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        platform::ddraw::ResetTestHooks();
    }

    // Makes the feed's surfaces: picture (0), video (1, unless the GDI path) and overlay with colour
    // key 0xFF0000, cleared and transparent. Returns the video slot or -1.
    static int SetUpSurfaces(CDirectDrawRenderer& renderer, HWND hwnd, SIZE window, SIZE picture, Path path,
                             int* overlay)
    {
        // The order fixes the slot numbers: the picture surface is slot 0, the video surface is
        // slot 1 on video paths, and the overlay takes the next free slot. The video surface is
        // the only one created with TRUE.
        EXPECT_EQ(renderer.Create(hwnd, window), DD_OK);
        EXPECT_EQ(renderer.AddSurface(window, FALSE), 0);
        int video = -1;
        // The GDI path has no video surface. The picture size is recorded so that CopyRawVideo
        // with video slot -1 can place the picture.
        if (path == Path::Gdi) {
            renderer.SetSourceSize(picture);
        } else {
            video = renderer.AddSurface(picture, TRUE);
            EXPECT_EQ(video, 1);
        }
        *overlay = renderer.AddSurface(window, FALSE);
        EXPECT_GE(*overlay, 1);
        // In the overlay's 32-bit pixels, key 0xFF0000 is pure red. ClearSurface must leave the
        // whole overlay in that key colour, which the overlay test's pixel count relies on.
        // Transparency is set last, once the overlay is clear.
        renderer.SetSurfaceColorKey(*overlay, 0xFF0000);
        renderer.ClearSurface(*overlay);
        renderer.SetSurfaceTransparent(*overlay, TRUE);
        return video;
    }
};

// Each render path runs over every placement case, and each case gets a fresh window and renderer
// so it starts from an erased window.
TEST_F(RendererTest, PlacesPicturesLetterboxedThroughEveryPath)
{
    struct Case {
        SIZE window;
        SIZE picture;
        BOOL keepAspect;
    };
    const Case cases[] = {
        {{320, 240}, {320, 240}, TRUE},  // exact fit
        {{400, 240}, {320, 240}, TRUE},  // bars left and right
        {{320, 400}, {320, 240}, TRUE},  // bars above and below
        {{160, 120}, {640, 480}, TRUE},  // scaled down
        {{480, 360}, {704, 480}, TRUE},  // recorder format: 704 x 480 shown 4:3
        {{400, 240}, {320, 240}, FALSE}, // stretched over the whole window
    };
    // The YUY2 path is the video path with YV12 surface creation forced to fail. The hook is set
    // before each YUY2 case and reset at the end of every case, so it never leaks into GDI or YV12
    // runs.
    for (Path path : {Path::VideoYV12, Path::VideoYUY2, Path::Gdi}) {
        for (const Case& c : cases) {
            if (path == Path::VideoYUY2) {
                // A device without YV12 surfaces: the renderer falls back to YUY2.
                platform::ddraw::SetVideoSurfaceFailure(CDirectDrawRenderer::kFormatYV12,
                                                        DDERR_INVALIDPIXELFORMAT);
            }
            std::string label = std::string(PathName(path)) + " " + std::to_string(c.picture.cx) + "x" +
                                std::to_string(c.picture.cy) + " in " + std::to_string(c.window.cx) + "x" +
                                std::to_string(c.window.cy) + (c.keepAspect ? "" : " stretched");
            SCOPED_TRACE(label);
            VideoWindow window(c.window.cx, c.window.cy);
            CDirectDrawRenderer renderer;
            int overlay = 0;
            int video = SetUpSurfaces(renderer, window.Handle(), c.window, c.picture, path, &overlay);
            renderer.SetKeepAspect(c.keepAspect);
            std::vector<BYTE> picture = MakeQuadPicture(c.picture.cx, c.picture.cy);
            // Copies the picture into slot 0 through the video slot (-1 on the GDI path) with its
            // size given explicitly; 1 means it was taken.
            ASSERT_EQ(renderer.CopyRawVideo(0, video, picture.data(), nullptr, c.picture.cx, c.picture.cy),
                      1);
            ASSERT_EQ(renderer.Present(), 1);
            // GDI mode must appear only on the GDI path, and the reported video format is 0 there.
            EXPECT_EQ(renderer.IsGdiMode(), path == Path::Gdi);
            DWORD format = path == Path::VideoYV12   ? CDirectDrawRenderer::kFormatYV12
                           : path == Path::VideoYUY2 ? CDirectDrawRenderer::kFormatYUY2
                                                     : 0u;
            EXPECT_EQ(renderer.GetVideoFormat(), format);
            // The placement is computed independently from the case's sizes, then each block and
            // bar is sampled.
            RECT d = Placement(c.picture.cx, c.picture.cy, c.window.cx, c.window.cy, c.keepAspect);
            ExpectQuadAt(window.Handle(), d, c.window.cx, c.window.cy, label);
            platform::ddraw::ResetTestHooks();
        }
    }
}

TEST_F(RendererTest, OverlayTextIsColourKeyedOverTheVideo)
{
    const SIZE size = {320, 240};
    // The text and the mark are drawn on the overlay through GDI; the pixel scan then checks that
    // no pixel mixes the key with another colour. This is done both over a video surface and with
    // the picture placed by GDI.
    for (Path path : {Path::VideoYV12, Path::Gdi}) {
        SCOPED_TRACE(PathName(path));
        VideoWindow window(size.cx, size.cy);
        CDirectDrawRenderer renderer;
        int overlay = 0;
        int video = SetUpSurfaces(renderer, window.Handle(), size, size, path, &overlay);
        std::vector<BYTE> picture = MakeQuadPicture(size.cx, size.cy);
        ASSERT_EQ(renderer.CopyRawVideo(0, video, picture.data(), nullptr), 1);

        // Text and a mark on the overlay; everything else on it stays the key colour.
        HDC dc = renderer.GetSurfaceDC(overlay);
        // Mark 200..240 x 180..200 sits in the white bottom-right block, and its centre (220, 190)
        // is sampled after Present.
        ASSERT_NE(dc, nullptr);
        RECT mark = {200, 180, 240, 200};
        HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
        FillRect(dc, &mark, yellow);
        DeleteObject(yellow);
        // A transparent background changes only the glyph pixels, so everything around the text
        // stays the key colour.
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        // A bold 28-pixel non-antialiased font gives pure white glyphs. The band 8..40 x 8..160
        // sampled later lies inside its first characters over the red block.
        HFONT font = CreateFontA(-28, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                                 0, "Courier New");
        HGDIOBJ old = SelectObject(dc, font);
        RECT textRect = {8, 8, 312, 60};
        DrawTextA(dc, "HHHH 1234", -1, &textRect, DT_LEFT | DT_TOP | DT_NOPREFIX);
        // A font that asks for antialiasing: on the keyed overlay its edges must not be blended with
        // the key, or they would show as red fringes around the text.
        HFONT smooth = CreateFontA(-20, 0, 0, 0, FW_NORMAL, TRUE, 0, 0, ANSI_CHARSET, 0, 0,
                                   ANTIALIASED_QUALITY, 0, "Arial");
        // Selecting the second font hands back the bold one, which is not kept; old still holds
        // the DC's original font for the restore below.
        SelectObject(dc, smooth);
        RECT smoothRect = {8, 120, 312, 150};
        DrawTextA(dc, "Total 42.80 @ till 3", -1, &smoothRect, DT_LEFT | DT_TOP | DT_NOPREFIX);
        // The original font goes back into the DC before the created fonts are deleted, so neither
        // is deleted while selected.
        SelectObject(dc, old);
        DeleteObject(font);
        DeleteObject(smooth);
        // The DC has to be released before the surface can be locked for the scan below.
        EXPECT_EQ(renderer.ReleaseSurfaceDC(overlay, dc), DD_OK);
        {
            DDSURFACEDESC2 desc = {};
            // Each row starts lPitch bytes after the last, which can be more than width * 4. The
            // top byte is masked off so only RGB is compared.
            ASSERT_EQ(renderer.LockSurface(overlay, &desc), DD_OK);
            int blended = 0;
            int smoothText = 0;
            for (int y = 0; y < size.cy; ++y) {
                const auto* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(desc.lpSurface) +
                                                                 static_cast<ptrdiff_t>(y) * desc.lPitch);
                for (int x = 0; x < size.cx; ++x) {
                    const DWORD colour = row[x] & 0xFFFFFFu;
                    // Any pixel that is not key red, text white or mark yellow can only come from
                    // an edge blended between them.
                    blended += colour != 0xFF0000u && colour != 0xFFFFFFu && colour != 0xFFFF00u;
                    // Counts white pixels in rows 120..150. More than 50 shows the
                    // antialiased-quality text was actually drawn, just without blending.
                    smoothText += y >= smoothRect.top && y < smoothRect.bottom && colour == 0xFFFFFFu;
                }
            }
            // The surface is unlocked before Present, which has to use it.
            EXPECT_EQ(renderer.UnlockSurface(overlay), DD_OK);
            EXPECT_EQ(blended, 0) << "overlay pixels blended from the key and the text colour";
            EXPECT_GT(smoothText, 50);
        }
        ASSERT_EQ(renderer.Present(), 1);

        HWND hwnd = window.Handle();
        // The mark must come through exactly, with no conversion, because overlay pixels are shown
        // as drawn.
        EXPECT_TRUE(Near(Pixel(hwnd, 220, 190), qRgb(255, 255, 0), 0, "overlay mark"));
        // Away from the text and the mark the video shows through the key colour.
        EXPECT_TRUE(Near(Pixel(hwnd, 80, 90), ToRgb(kRed), 12, "video under overlay, top left"));
        // (240, 100) lies in the top-right green block, well away from the mark and outside the
        // text rows.
        EXPECT_TRUE(Near(Pixel(hwnd, 240, 100), ToRgb(kGreen), 12, "video under overlay, top right"));
        EXPECT_TRUE(Near(Pixel(hwnd, 80, 200), ToRgb(kBlue), 12, "video under overlay, bottom left"));
        // The text band holds white text pixels and red video pixels, nothing of the key colour.
        int white = 0;
        // Exact matches only: keyRed counts overlay key pixels that were not replaced by video.
        int keyRed = 0;
        QImage image = platform::ui::GrabWindowImage(hwnd);
        // The band covers the start of the bold text line over the red block. It must hold white
        // glyphs and no leftover key colour.
        for (int y = 8; y < 40; ++y) {
            for (int x = 8; x < 160; ++x) {
                QRgb p = image.pixel(x, y) | 0xFF000000u;
                white += p == qRgb(255, 255, 255);
                keyRed += p == qRgb(255, 0, 0);
            }
        }
        EXPECT_GT(white, 100);
        EXPECT_EQ(keyRed, 0);

        // A non-transparent overlay hides the video entirely.
        renderer.SetSurfaceTransparent(overlay, FALSE);
        ASSERT_EQ(renderer.Present(), 1);
        EXPECT_TRUE(Near(Pixel(hwnd, 80, 90), qRgb(255, 0, 0), 0, "opaque overlay"));
    }
}

TEST_F(RendererTest, SlotIndexesOutsideTheSlotsAreRefusedWithoutLocking)
{
    VideoWindow window(160, 120);
    CDirectDrawRenderer renderer;
    // Two plain window-sized surfaces fill slots 0 and 1. No video surface is made, so the
    // CopyRawVideo calls below pass -1 for it.
    ASSERT_EQ(renderer.Create(window.Handle(), 160, 120), DD_OK);
    ASSERT_EQ(renderer.AddSurface(160, 120, FALSE), 0);
    ASSERT_EQ(renderer.AddSurface(160, 120, FALSE), 1);
    std::vector<BYTE> picture = MakeQuadPicture(64, 48);
    // Gives the source size that CopyRawVideo with video slot -1 places by.
    renderer.SetSourceSize(64, 48);

    // Every slot lock is held here; the refusals on another thread must not wait for any of them.
    renderer.LockAllSurfaces();
    std::atomic<bool> done{false};
    // Only the worker writes failures, and it is read only after join, which orders the accesses.
    std::vector<std::string> failures;
    std::thread worker([&] {
        // The indexes are -1, empty slots 2 and 4, 5 (one past the five slots) and 99. Each call
        // must return its refusal value: null, E_FAIL, a failing HRESULT, 0, a zero size or -1.
        for (int index : {-1, 2, 4, 5, 99}) {
            std::string at = " at index " + std::to_string(index);
            if (renderer.GetSurfaceDC(index, TRUE) != nullptr)
                failures.push_back("GetSurfaceDC" + at);
            if (renderer.ReleaseSurfaceDC(index, reinterpret_cast<HDC>(1)) != E_FAIL)
                failures.push_back("ReleaseSurfaceDC" + at);
            DDSURFACEDESC2 desc = {};
            if (SUCCEEDED(renderer.LockSurface(index, &desc)))
                failures.push_back("LockSurface" + at);
            if (renderer.ClearSurface(index) != 0)
                failures.push_back("ClearSurface" + at);
            if (renderer.SetSurfaceColorKey(index, 0xFF0000) != 0)
                failures.push_back("SetSurfaceColorKey" + at);
            if (renderer.SetSurfaceTransparent(index, TRUE) != 0)
                failures.push_back("SetSurfaceTransparent" + at);
            SIZE size = renderer.GetSurfaceSize(index);
            if (size.cx != 0 || size.cy != 0)
                failures.push_back("GetSurfaceSize" + at);
            if (renderer.CopyRawVideo(index, -1, picture.data(), nullptr) != 0)
                failures.push_back("CopyRawVideo" + at);
            // Index -1 is skipped for ResizeSurface because there it only records the source size,
            // as the resize test shows.
            if (index != -1 && renderer.ResizeSurface(index, 100, 100, FALSE) != -1)
                failures.push_back("ResizeSurface" + at);
            // RemoveSurface has no result to check, but it must return without blocking and leave
            // both surfaces in place.
            renderer.RemoveSurface(index);
        }
        // A video index beyond the five slots and a null picture are refused too.
        if (renderer.CopyRawVideo(0, 5, picture.data(), nullptr) != 0)
            failures.push_back("CopyRawVideo video 5");
        if (renderer.CopyRawVideo(0, -2, picture.data(), nullptr) != 0)
            failures.push_back("CopyRawVideo video -2");
        if (renderer.CopyRawVideo(0, -1, nullptr, nullptr) != 0)
            failures.push_back("CopyRawVideo null picture");
        done = true;
    });
    // A refusal that took a lock would only finish once the locks are given back below.
    DWORD start = GetTickCount();
    // Spins for up to 30 seconds. Unsigned subtraction of GetTickCount values stays correct across
    // the counter's wrap.
    while (!done && GetTickCount() - start < 30000) {
        std::this_thread::yield();
    }
    // The flag is read before unlocking, because once the locks are released a blocked worker
    // could still finish and set it.
    const bool finishedWhileLocked = done;
    renderer.UnlockAllSurfaces();
    // The worker is joined before the failures it recorded are reported.
    worker.join();
    EXPECT_TRUE(finishedWhileLocked);
    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    // The refusals removed nothing, and slot 1 keeps its 160 width because index 1 was never
    // passed to ResizeSurface.
    EXPECT_EQ(renderer.GetSurfaceCount(), 2);
    EXPECT_EQ(renderer.GetSurfaceSize(1).cx, 160);

    // Five slots at most: a sixth surface is not added.
    EXPECT_EQ(renderer.AddSurface(32, 32, FALSE), 2);
    EXPECT_EQ(renderer.AddSurface(32, 32, FALSE), 3);
    EXPECT_EQ(renderer.AddSurface(32, 32, FALSE), 4);
    EXPECT_EQ(renderer.AddSurface(32, 32, FALSE), -1);
    EXPECT_EQ(renderer.GetSurfaceCount(), 5);
}

TEST_F(RendererTest, VideoSurfacesTheDeviceCannotHoldFallBackToGdi)
{
    const SIZE window = {320, 180};
    struct Case {
        const char* name;
        SIZE picture;
        HRESULT yv12Failure;
        int expectedSlot; // AddSurface result for the video surface
    };
    // In the first case the picture is beyond what a video surface takes: AddSurface returns -1
    // but still records the source size. In the second, YV12 creation reports out of video memory:
    // slot 1 is still handed out, but the renderer runs in GDI mode.
    const Case cases[] = {
        {"too large a picture", {2560, 1440}, DD_OK, -1},
        {"out of video memory", {640, 360}, DDERR_OUTOFVIDEOMEMORY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.yv12Failure != DD_OK) {
            platform::ddraw::SetVideoSurfaceFailure(CDirectDrawRenderer::kFormatYV12, c.yv12Failure);
        }
        VideoWindow win(window.cx, window.cy);
        CDirectDrawRenderer renderer;
        ASSERT_EQ(renderer.Create(win.Handle(), window), DD_OK);
        ASSERT_EQ(renderer.AddSurface(window, FALSE), 0);
        int video = renderer.AddSurface(c.picture, TRUE);
        EXPECT_EQ(video, c.expectedSlot);
        SIZE source = renderer.GetSourceSize();
        EXPECT_EQ(source.cx, c.picture.cx);
        EXPECT_EQ(source.cy, c.picture.cy);
        // A refused surface adds nothing, so only slot 0 is counted.
        EXPECT_EQ(renderer.GetSurfaceCount(), video == -1 ? 1 : 2);
        if (video != -1) {
            EXPECT_TRUE(renderer.IsGdiMode());
            EXPECT_EQ(renderer.GetVideoFormat(), 0u);
        }
        std::vector<BYTE> picture = MakeQuadPicture(c.picture.cx, c.picture.cy);
        // With video -1 in the first case, the picture goes through GDI using the recorded source
        // size.
        ASSERT_EQ(renderer.CopyRawVideo(0, video, picture.data(), nullptr), 1);
        ASSERT_EQ(renderer.Present(), 1);
        EXPECT_TRUE(renderer.IsGdiMode());
        char text[512];
        // The diagnostics text must name GDI as the render format after Present.
        renderer.FormatDiagnostics(text, sizeof(text));
        EXPECT_NE(std::string(text).find("Raw Video Render Format: GDI\n"), std::string::npos);
        ExpectQuadAt(win.Handle(), Placement(c.picture.cx, c.picture.cy, window.cx, window.cy, TRUE),
                     window.cx, window.cy, c.name);
        platform::ddraw::ResetTestHooks();
    }
}

TEST_F(RendererTest, ResizeMovesThePictureToTheNewWindowSize)
{
    VideoWindow window(320, 240);
    CDirectDrawRenderer renderer;
    // At 480 x 200 the window is wider than the picture's 352:240 aspect, so height limits the
    // picture. Its destination is about 200 * 352 / 240 = 293 pixels wide, with bars at both
    // sides.
    const SIZE picture = {352, 240};
    int overlay = 0;
    int video = SetUpSurfaces(renderer, window.Handle(), {320, 240}, picture, Path::VideoYV12, &overlay);
    std::vector<BYTE> pixels = MakeQuadPicture(picture.cx, picture.cy);
    ASSERT_EQ(renderer.CopyRawVideo(0, video, pixels.data(), nullptr), 1);
    ASSERT_EQ(renderer.Present(), 1);

    // The window grows wide: back buffer and surfaces follow it, and the picture gets side bars.
    MoveWindow(window.Handle(), 10, 20, 480, 200, TRUE);
    // Waiting for the resized window to erase keeps its repaint from covering the next Present.
    window.WaitErased();
    // ResizeBackBuffer returns 1, and ResizeSurface returns the index it resized.
    ASSERT_EQ(renderer.ResizeBackBuffer(480, 200), 1);
    EXPECT_EQ(renderer.ResizeSurface(0, 480, 200, FALSE), 0);
    EXPECT_EQ(renderer.ResizeSurface(overlay, 480, 200, FALSE), overlay);
    // The resized overlay gets its key, a clear and transparency again, as SetUpSurfaces gave it.
    renderer.SetSurfaceColorKey(overlay, 0xFF0000);
    renderer.ClearSurface(overlay);
    renderer.SetSurfaceTransparent(overlay, TRUE);
    SIZE back = renderer.GetBackBufferSize();
    EXPECT_EQ(back.cx, 480);
    EXPECT_EQ(back.cy, 200);
    ASSERT_EQ(renderer.CopyRawVideo(0, video, pixels.data(), nullptr), 1);
    ASSERT_EQ(renderer.Present(), 1);
    ExpectQuadAt(window.Handle(), Placement(picture.cx, picture.cy, 480, 200, TRUE), 480, 200,
                 "after resize");

    // A new picture size re-creates the video surface; a picture smaller than it, given with its
    // size, is still placed (at its own size).
    const SIZE larger = {704, 480};
    // The SIZE overload with TRUE re-creates the video surface at 704 x 480 and keeps its slot.
    EXPECT_EQ(renderer.ResizeSurface(video, larger, TRUE), video);
    EXPECT_EQ(renderer.GetSurfaceSize(video).cx, 704);
    // A 352 x 240 picture given with its size is accepted into the larger surface.
    EXPECT_EQ(renderer.CopyRawVideo(0, video, pixels.data(), nullptr, picture.cx, picture.cy), 1);
    // The colours are reordered so that white is the top-left block; a sample 10 pixels inside the
    // destination's corner then shows whether the new picture replaced the old one.
    std::vector<BYTE> large = MakeQuadPicture(larger.cx, larger.cy, kWhite, kBlue, kGreen, kRed);
    ASSERT_EQ(renderer.CopyRawVideo(0, video, large.data(), nullptr, larger.cx, larger.cy), 1);
    ASSERT_EQ(renderer.Present(), 1);
    RECT d = Placement(larger.cx, larger.cy, 480, 200, TRUE);
    EXPECT_TRUE(Near(Pixel(window.Handle(), d.left + 10, d.top + 10), ToRgb(kWhite), 12, "new picture"));

    // Index -1 only records the source size.
    EXPECT_EQ(renderer.ResizeSurface(-1, 100, 50, TRUE), -1);
    EXPECT_EQ(renderer.GetSourceSize().cx, 100);
    // A zero width is refused with -1, and ResizeBackBuffer(0, 0) returns 0.
    EXPECT_EQ(renderer.ResizeSurface(0, 0, 50, FALSE), -1);
    EXPECT_EQ(renderer.ResizeBackBuffer(0, 0), 0);
}

TEST_F(RendererTest, PicturesOfAnotherSizeThanTheSurfacesArePlacedAtTheirOwnSize)
{
    // What a frame decoder hands out (a zoom window, a panorama strip, a quad view) need not be the
    // size the surfaces were laid out for. Each picture follows a white one of the laid-out size, so
    // that anything left of that one in the surface would show.
    struct Case {
        SIZE laidOut;
        SIZE picture;
        const char* what;
    };
    const SIZE window = {320, 240};
    // Laid-out sizes are what the surfaces are made for; each picture then arrives at its own,
    // different size.
    const Case cases[] = {
        {{704, 480}, {352, 240}, "zoom window"},
        {{704, 480}, {704, 160}, "panorama strip"},
        {{704, 480}, {96, 64}, "small quad view"},
        {{352, 240}, {704, 480}, "larger than laid out"},
        {{320, 240}, {2560, 1440}, "larger than any video surface"},
    };
    for (Path path : {Path::VideoYV12, Path::VideoYUY2, Path::Gdi}) {
        for (const Case& c : cases) {
            if (path == Path::VideoYUY2) {
                platform::ddraw::SetVideoSurfaceFailure(CDirectDrawRenderer::kFormatYV12,
                                                        DDERR_INVALIDPIXELFORMAT);
            }
            const std::string label = std::string(PathName(path)) + " " + c.what;
            SCOPED_TRACE(label);
            VideoWindow video(window.cx, window.cy);
            CDirectDrawRenderer renderer;
            int overlay = 0;
            const int slot = SetUpSurfaces(renderer, video.Handle(), window, c.laidOut, path, &overlay);
            // A white picture of the laid-out size goes in first. Any of it still shown would
            // break a black bar or a block sample in ExpectQuadAt.
            const std::vector<BYTE> white =
                MakeQuadPicture(c.laidOut.cx, c.laidOut.cy, kWhite, kWhite, kWhite, kWhite);
            ASSERT_EQ(renderer.CopyRawVideo(0, slot, white.data(), nullptr, c.laidOut.cx, c.laidOut.cy), 1);
            const std::vector<BYTE> picture = MakeQuadPicture(c.picture.cx, c.picture.cy);
            ASSERT_EQ(renderer.CopyRawVideo(0, slot, picture.data(), nullptr, c.picture.cx, c.picture.cy), 1);
            ASSERT_EQ(renderer.Present(), 1);
            ExpectQuadAt(video.Handle(), Placement(c.picture.cx, c.picture.cy, window.cx, window.cy, TRUE),
                         window.cx, window.cy, label);

            // A picture wider or taller than kMaxVideoSurfaceSize cannot use a video surface, so
            // the renderer must be in GDI mode even on video paths.
            const bool fitsVideoSurface = c.picture.cx <= CDirectDrawRenderer::kMaxVideoSurfaceSize &&
                                          c.picture.cy <= CDirectDrawRenderer::kMaxVideoSurfaceSize;
            EXPECT_EQ(renderer.IsGdiMode(), path == Path::Gdi || !fitsVideoSurface);
            if (path != Path::Gdi && fitsVideoSurface) {
                // A smaller picture leaves the surface as it was; a larger one got a surface of its size.
                const SIZE surface = renderer.GetSurfaceSize(slot);
                // The surface only grows. For example, laid out at 352 x 240 and given 704 x 480,
                // it becomes 704 x 480; a 704 x 160 strip leaves a 704 x 480 surface as it was.
                EXPECT_EQ(surface.cx, std::max(c.laidOut.cx, c.picture.cx));
                EXPECT_EQ(surface.cy, std::max(c.laidOut.cy, c.picture.cy));
            } else {
                // Where no video surface holds the picture, the recorded source size must be the
                // picture's.
                EXPECT_EQ(renderer.GetSourceSize().cx, c.picture.cx);
                EXPECT_EQ(renderer.GetSourceSize().cy, c.picture.cy);
            }
            platform::ddraw::ResetTestHooks();
        }
    }

    // Straight to the window (no aspect, no drawing on surfaces): only the picture's part of the video
    // surface is shown, stretched over the whole window.
    VideoWindow video(window.cx, window.cy);
    CDirectDrawRenderer renderer;
    int overlay = 0;
    const int slot = SetUpSurfaces(renderer, video.Handle(), window, {704, 480}, Path::VideoYV12, &overlay);
    // With both off, CopyRawVideo itself puts the picture on the window, so no Present follows.
    renderer.SetKeepAspect(FALSE);
    renderer.SetDrawOnSurfaces(FALSE);
    const std::vector<BYTE> white = MakeQuadPicture(704, 480, kWhite, kWhite, kWhite, kWhite);
    ASSERT_EQ(renderer.CopyRawVideo(0, slot, white.data(), nullptr, 704, 480), 1);
    const std::vector<BYTE> picture = MakeQuadPicture(176, 120);
    ASSERT_EQ(renderer.CopyRawVideo(0, slot, picture.data(), nullptr, 176, 120), 1);
    // The destination is the whole window, so ExpectQuadAt checks no bars. A 176 x 120 picture
    // stretched to 320 x 240 has its block centres at (80, 60) through (240, 180).
    ExpectQuadAt(video.Handle(), RECT{0, 0, window.cx, window.cy}, window.cx, window.cy, "direct video");
}

TEST_F(RendererTest, DecodedFrameZoomedToHalfReachesTheWindow)
{
    // A decoded frame, the surfaces laid out for its decoded size as a video source lays them out,
    // then the operator zooms to 50 percent: the zoom window (half the width and height, cut out at
    // the view's origin) must reach the window. The window is exactly the zoom window's size, so
    // every pixel of it is a pixel of the decoded picture.
    const SIZE decoded = {704, 480};
    const SIZE window = {352, 240};
    const std::vector<reelo::test::FramePayload> frames =
        reelo::test::MakeH264StoredFrames(1, decoded.cx, decoded.cy);
    // Without an encoder there is no frame to decode, so the test is skipped rather than failed.
    if (frames.empty()) {
        GTEST_SKIP() << "no H.264 encoder in this libavcodec";
    }
    struct Case {
        int leftRight, upDown;
        POINT origin; // of the zoom window in the decoded picture
    };
    // A 50 percent zoom of 704 x 480 is a 352 x 240 window, centred at ((704 - 352) / 2, (480 -
    // 240) / 2) = (176, 120). Offsets are subtracted, so (40, 20) gives (136, 100), and 500 pulls
    // both coordinates below 0, which holds them at 0.
    const Case cases[] = {
        {0, 0, {176, 120}},     // centred
        {40, 20, {136, 100}},   // steered left and up
        {500, 500, {0, 0}},     // held at the top-left corner, where the pattern has its square
        {-37, -50, {212, 168}}, // 176 + 37 = 213 and 120 + 50 = 170, rounded down to multiples of 4
    };
    for (Path path : {Path::VideoYV12, Path::Gdi}) {
        for (const Case& c : cases) {
            const std::string label = std::string(PathName(path)) + " offsets " +
                                      std::to_string(c.leftRight) + "," + std::to_string(c.upDown);
            SCOPED_TRACE(label);
            // A fresh decoder per case, so no zoom from the previous case carries over.
            CFrameDecoder decoder;
            ASSERT_EQ(
                decoder.Decode(frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size()), nullptr, 1),
                1);
            const BITMAPINFOHEADER* header = nullptr;
            const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
            ASSERT_NE(pixels, nullptr);
            ASSERT_EQ(header->biWidth, decoded.cx);
            ASSERT_EQ(header->biHeight, decoded.cy);
            // The decoded picture is copied out so it stays the reference while the decoder
            // renders again.
            const std::vector<BYTE> reference(pixels, pixels + header->biSizeImage);
            BITMAPINFOHEADER laidOut{};
            // The output header gives the size the surfaces are laid out for, as a video source
            // would use.
            ASSERT_TRUE(decoder.GetOutputHeader(&laidOut));

            VideoWindow video(window.cx, window.cy);
            CDirectDrawRenderer renderer;
            int overlay = 0;
            const int slot = SetUpSurfaces(renderer, video.Handle(), window,
                                           SIZE{laidOut.biWidth, laidOut.biHeight}, path, &overlay);
            // One render before zooming makes the later zoomed render a size change on already
            // laid-out surfaces.
            ASSERT_EQ(decoder.RenderToSurface(&renderer, 0, slot, nullptr), 1);
            ASSERT_EQ(renderer.Present(), 1);

            CDigitalPTZSettings settings;
            settings.SetDisplayMode(kDigitalPTZModeSingle);
            // Zoom 50 of the decoded size, shown in a window of the zoom window's size.
            settings.SetZoom(50, decoded.cx, decoded.cy, window.cx, window.cy);
            settings.m_sourceView.leftRightOffset = c.leftRight;
            settings.m_sourceView.upDownOffset = c.upDown;
            decoder.SetDigitalPTZ(settings);
            ASSERT_EQ(decoder.RenderToSurface(&renderer, 0, slot, nullptr), 1);
            ASSERT_EQ(renderer.Present(), 1);
            // The decoded size stands for what the operator steers on.
            ASSERT_TRUE(decoder.GetOutputHeader(&laidOut));
            // The output header must keep the decoded size after zooming, not the zoom window's
            // size.
            EXPECT_EQ(laidOut.biWidth, decoded.cx);
            EXPECT_EQ(laidOut.biHeight, decoded.cy);

            // Each window pixel (x, y) must match the reference at origin + (x, y), since the
            // window and the zoom window are the same size. Only the first three mismatches are
            // reported, to keep the output short.
            const QImage shot = platform::ui::GrabWindowImage(video.Handle());
            ASSERT_EQ(shot.width(), window.cx);
            ASSERT_EQ(shot.height(), window.cy);
            int wrong = 0;
            for (int y = 0; y < window.cy; ++y) {
                for (int x = 0; x < window.cx; ++x) {
                    const QRgb expected =
                        RgbAt(reference, decoded.cx, decoded.cy, c.origin.x + x, c.origin.y + y);
                    const QRgb got = shot.pixel(x, y) | 0xFF000000u;
                    // The empty label is never shown; a failing pixel's message is built again
                    // with a label before it is reported.
                    if (!Near(got, expected, 10, "")) {
                        if (++wrong <= 3) {
                            ADD_FAILURE()
                                << Near(got, expected, 10, "window").message() << " at " << x << "," << y;
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            platform::ddraw::ResetTestHooks();
        }
    }
}

TEST_F(RendererTest, SwitchesHiddenWindowsAndLostSurfaces)
{
    VideoWindow window(160, 120);
    CDirectDrawRenderer renderer;
    int overlay = 0;
    int video = SetUpSurfaces(renderer, window.Handle(), {160, 120}, {160, 120}, Path::VideoYV12, &overlay);
    HWND hwnd = window.Handle();
    std::vector<BYTE> picture = MakeQuadPicture(160, 120);
    ASSERT_EQ(renderer.CopyRawVideo(0, video, picture.data(), nullptr), 1);

    // Suspended: Present shows nothing.
    renderer.SetSuspended(TRUE);
    EXPECT_TRUE(renderer.GetSuspended());
    // While suspended, Present returns 0 and the window keeps its erase colour. (40, 30) is the
    // centre of the red block of a 160 x 120 picture.
    EXPECT_EQ(renderer.Present(), 0);
    EXPECT_EQ(Pixel(hwnd, 40, 30), FaceColour());
    renderer.SetSuspended(FALSE);
    ASSERT_EQ(renderer.Present(), 1);
    EXPECT_TRUE(Near(Pixel(hwnd, 40, 30), ToRgb(kRed), 12, "presented"));

    // Drawing on surfaces off: DCs only when forced.
    renderer.SetDrawOnSurfaces(FALSE);
    // With drawing on surfaces off, a DC is handed out only when forced.
    EXPECT_EQ(renderer.GetSurfaceDC(overlay, FALSE), nullptr);
    HDC forced = renderer.GetSurfaceDC(overlay, TRUE);
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(renderer.ReleaseSurfaceDC(overlay, forced), DD_OK);
    // The first release gave the slot lock back, so a second release of the same DC is refused.
    EXPECT_EQ(renderer.ReleaseSurfaceDC(overlay, forced), E_FAIL); // the slot lock is already given back
    renderer.SetDrawOnSurfaces(TRUE);

    // Lost surfaces are restored on the next Present, which the renderer reports once.
    EXPECT_FALSE(renderer.WasSurfaceRestored());
    // The hook makes every surface lost. The next Present restores them and still returns 1.
    platform::ddraw::LoseAllSurfaces();
    EXPECT_EQ(renderer.Present(), 1);
    // The restored flag reads true once, then clears.
    EXPECT_TRUE(renderer.WasSurfaceRestored());
    EXPECT_FALSE(renderer.WasSurfaceRestored());

    // A hidden window gives no DC, and drawing into it with GDI is skipped.
    ShowWindow(hwnd, SW_HIDE);
    // Slot 0 belongs to the window, and while it is hidden no DC is given even when forced.
    EXPECT_EQ(renderer.GetSurfaceDC(0, TRUE), nullptr);
    renderer.SetSourceSize(160, 120);
    // With the window hidden, GDI drawing of the picture is skipped and CopyRawVideo returns 0.
    EXPECT_EQ(renderer.CopyRawVideo(0, -1, picture.data(), nullptr), 0);
    ShowWindow(hwnd, SW_SHOW);
    HDC dc = renderer.GetSurfaceDC(0);
    ASSERT_NE(dc, nullptr);
    // The DC is released so its slot lock is not left held.
    renderer.ReleaseSurfaceDC(0, dc);

    // Direct video: without keep aspect and surface drawing the picture goes straight to the window.
    renderer.SetKeepAspect(FALSE);
    renderer.SetDrawOnSurfaces(FALSE);
    std::vector<BYTE> other = MakeQuadPicture(160, 120, kWhite, kWhite, kWhite, kWhite);
    // The window shows white before Present is called, which proves the copy itself drew it.
    ASSERT_EQ(renderer.CopyRawVideo(0, video, other.data(), nullptr), 1);
    EXPECT_TRUE(Near(Pixel(hwnd, 40, 30), ToRgb(kWhite), 12, "direct video"));
    EXPECT_EQ(renderer.Present(), 1);
}

TEST_F(RendererTest, WithoutDirectDrawNothingIsDrawnAndNothingFails)
{
    platform::ddraw::SetDirectDrawAvailable(false);
    VideoWindow window(160, 120);
    CDirectDrawRenderer renderer;
    // The renderer still exists without DirectDraw and returns this error instead of failing
    // later.
    EXPECT_EQ(renderer.Create(window.Handle(), 160, 120), DDERR_NODIRECTDRAWHW);
    // Without DirectDraw there is no back buffer. AddSurface still reports slot 0, while DC, copy,
    // Present and resize all return their failure values.
    EXPECT_EQ(renderer.GetBackBufferSize().cx, 0);
    EXPECT_EQ(renderer.AddSurface(160, 120, FALSE), 0);
    EXPECT_EQ(renderer.GetSurfaceDC(0, TRUE), nullptr);
    std::vector<BYTE> picture = MakeQuadPicture(160, 120);
    EXPECT_EQ(renderer.CopyRawVideo(0, -1, picture.data(), nullptr), 0);
    EXPECT_EQ(renderer.Present(), 0);
    EXPECT_EQ(renderer.ResizeBackBuffer(100, 100), 0);
}

TEST(DisplayAdapterInfoTest, DiagnosticsSettingIsReadAgainAfterTwoSeconds)
{
    // Static, so the captureless lambda handed to CDisplayAdapterInfo can read it, and the test
    // moves the clock by changing it.
    static DWORD now = 0;
    now = 100000;
    DWORD one = 1;
    DWORD zero = 0;
    SetMachineNumber("DDShowDiagnoseInfo", &one);
    CDisplayAdapterInfo info([] { return now; });
    EXPECT_TRUE(info.ShowDiagnostics());
    SetMachineNumber("DDShowDiagnoseInfo", &zero);
    // At exactly 2000 ms later the cached flag is still used; one more millisecond makes the next
    // call read the registry again.
    now += 2000;
    EXPECT_TRUE(info.ShowDiagnostics()); // cached for two seconds
    now += 1;
    EXPECT_FALSE(info.ShowDiagnostics());
    SetMachineNumber("DDShowDiagnoseInfo", &one);
    now += 2001;
    EXPECT_TRUE(info.ShowDiagnostics());
    // A missing value keeps the last flag.
    SetMachineNumber("DDShowDiagnoseInfo", nullptr);
    // With the value deleted and the cache expired, the flag stays at its last value, true.
    now += 2001;
    EXPECT_TRUE(info.ShowDiagnostics());
}

TEST(DisplayAdapterInfoTest, UseNvidiaSettingIsZeroOnlyWhenStoredAsZero)
{
    struct Case {
        const char* name;
        bool present;
        DWORD value;
        BOOL expected;
    };
    const Case cases[] = {
        {"missing", false, 0, TRUE},
        {"zero", true, 0, FALSE},
        {"one", true, 1, TRUE},
        {"other", true, 7, TRUE},
    };
    for (const Case& c : cases) {
        // Only a stored zero turns the setting off; a missing value or any non-zero value reads as
        // TRUE.
        SetMachineNumber("DDUseNvidia", c.present ? &c.value : nullptr);
        EXPECT_EQ(ReadUseNvidiaSetting(), c.expected) << c.name;
    }
    // The value is deleted afterwards, so later runs start without it.
    SetMachineNumber("DDUseNvidia", nullptr);
    EXPECT_FALSE(IsDisplayAdapterPresent("NO SUCH ADAPTER NAME"));
}

TEST(DirectDrawRendererTextTest, DiagnosticsAndErrorTexts)
{
    // A plain TEST gets no fixture SetUp, so it sets up the Qt app and resets the hooks itself.
    reelo::test::EnsureQtApp();
    platform::ddraw::ResetTestHooks();
    VideoWindow window(160, 120);
    CDirectDrawRenderer renderer;
    ASSERT_EQ(renderer.Create(window.Handle(), 160, 120), DD_OK);
    renderer.AddSurface(160, 120, FALSE);
    renderer.AddSurface(64, 48, TRUE);
    char text[512];
    renderer.FormatDiagnostics(text, sizeof(text));
    // With the test hooks, device and driver read Not Specified, and the 64 x 48 video surface
    // makes the format YV12.
    EXPECT_STREQ(text, "User Surface Count: 2\nDevice Description: Not Specified\nDriver: Not Specified\n"
                       "Raw Video Render Format: YV12\n");
    EXPECT_STREQ(renderer.GetDeviceDescription(), "Not Specified");
    EXPECT_STREQ(CDirectDrawRenderer::DirectDrawErrorName(DDERR_SURFACELOST), "DDERR_SURFACELOST");
    // A code with no name of its own maps to the generic name.
    EXPECT_STREQ(CDirectDrawRenderer::DirectDrawErrorName(E_FAIL), "DDERR_GENERIC");
    EXPECT_FALSE(renderer.IsModeChanged());

    // The display changing under the renderer: Present fails and the renderer says so.
    platform::ddraw::NotifyDisplayChange();
    // After a display change Present returns 0, and IsModeChanged then reports the change.
    EXPECT_EQ(renderer.Present(), 0);
    EXPECT_TRUE(renderer.IsModeChanged());
}

} // namespace
