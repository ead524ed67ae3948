// DirectDraw surfaces: memory layout, fills, video conversion, colour keys, DCs, the window
// primary, lost surfaces and argument checks; display devices.
#include "platform/ddraw/ddraw.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/display_devices.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_dc.h"
#include "platform/ui/wnd.h"
#include "platform/win32/module.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/platform_ddraw_device_test.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_pictures.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// One colour as Y, U and V components; PaintYuv stores each as a single byte, so values are meant
// to be 0..255.
struct Yuv {
    int y, u, v;
};

// BT.601, video range.
QRgb Expected(Yuv c)
{
    // The reference every converted pixel is compared against, through Near.
    return reelo::test::Bt601ToRgb(c.y, c.u, c.v);
}

// Each channel may differ by at most `tolerance`, so with the default of 3 a red of 200 against
// 203 passes and against 204 fails; alpha is ignored.
bool Near(QRgb actual, QRgb expected, int tolerance = 3)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Formats a colour as (r,g,b) for failure messages; the longest form, (255,255,255), is 13
// characters, well inside the 32-byte buffer.
std::string Show(QRgb c)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", qRed(c), qGreen(c), qBlue(c));
    return text;
}

// Zeroed descriptor with dwSize set, as every CreateSurface and Lock call here passes; the
// bad-argument test shows that a wrong dwSize is refused.
DDSURFACEDESC2 Desc()
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    return desc;
}

using reelo::test::PumpUntil;

// Adds surface helpers to the shared device fixture, which supplies m_dd, Create and Make. Make is
// called with a size and optionally a FOURCC, and a FOURCC of 0 gives the 32-bit RGB layout the
// layout test expects.
class DDrawTest : public reelo::test::DDrawDeviceTest {
protected:
    // Asks for the primary with caps only: giving a size as well is refused with
    // DDERR_INVALIDPARAMS, and a second primary on the same device is refused too.
    IDirectDrawSurface7* MakePrimary()
    {
        DDSURFACEDESC2 desc = Desc();
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        return Create(desc);
    }

    // Colour-fills `rect`, or the whole surface when it is null. ASSERT_EQ inside a void helper
    // returns only from Fill, so a failed fill is recorded but the calling test keeps running.
    static void Fill(IDirectDrawSurface7* surface, RECT* rect, DWORD colour)
    {
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.dwFillColor = colour;
        ASSERT_EQ(surface->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    }

    // Colour bits of an RGB surface's pixel.
    static DWORD Pixel(IDirectDrawSurface7* surface, int x, int y)
    {
        // Locks the whole surface, reads the 4 bytes at row y, column x and masks off the top
        // byte, so 0xFF123456 reads as 0x123456. It returns 0xFFFFFFFF when the lock gives no
        // memory; no masked read can produce that value, so the comparison then fails.
        DDSURFACEDESC2 desc = Desc();
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        if (desc.lpSurface == nullptr) {
            return 0xFFFFFFFFu;
        }
        DWORD value;
        // memcpy avoids casting the byte pointer to DWORD; the offset assumes 4 bytes per pixel,
        // which matches the 32-bit RGB surfaces this helper is used on.
        std::memcpy(&value, static_cast<BYTE*>(desc.lpSurface) + y * desc.lPitch + x * 4, 4);
        surface->Unlock(nullptr);
        return value & 0xFFFFFFu;
    }

    // Paints a video surface: the left half of the picture in `left`, the right half in `right`.
    static void PaintYuv(IDirectDrawSurface7* surface, DWORD fourCC, int width, int height, Yuv left,
                         Yuv right)
    {
        // Locks the whole surface and writes the components by the reported pitch. YV12 is the
        // full Y plane, then V, then U, each chroma plane at half the pitch and half the height
        // rounded up (a height of 9 gives 5 chroma rows). YUY2 packs two pixels into the four
        // bytes Y0 U Y1 V.
        DDSURFACEDESC2 desc = Desc();
        ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        auto* bits = static_cast<BYTE*>(desc.lpSurface);
        const int pitch = desc.lPitch;
        if (fourCC == kYV12) {
            BYTE* vPlane = bits + pitch * height;
            BYTE* uPlane = vPlane + (pitch / 2) * ((height + 1) / 2);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // x below width/2 takes `left`: for a width of 35 that is columns 0..16.
                    const Yuv& c = x < width / 2 ? left : right;
                    bits[y * pitch + x] = static_cast<BYTE>(c.y);
                    // Chroma is written only by the top-left pixel of each 2x2 block, so a block
                    // that straddles the split takes the colour of its left column.
                    if (y % 2 == 0 && x % 2 == 0) {
                        vPlane[(y / 2) * (pitch / 2) + x / 2] = static_cast<BYTE>(c.v);
                        uPlane[(y / 2) * (pitch / 2) + x / 2] = static_cast<BYTE>(c.u);
                    }
                }
            }
        } else {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; x += 2) {
                    // x steps by 2 and both pixels of the pair take the first pixel's colour; with
                    // a width of 34 the split is 17, so the pair at 16..17 is all `left`.
                    const Yuv& c = x < width / 2 ? left : right;
                    BYTE* p = bits + y * pitch + x * 2;
                    p[0] = static_cast<BYTE>(c.y);
                    p[1] = static_cast<BYTE>(c.u);
                    p[2] = static_cast<BYTE>(c.y);
                    p[3] = static_cast<BYTE>(c.v);
                }
            }
        }
        ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
    }
};

TEST_F(DDrawTest, LockDescribesLayoutAndPointsAtTheRectangle)
{
    struct Case {
        DWORD fourCC;
        int width, height;
        int bytesPerPixel; // of the first plane
        DWORD bitCount;
    };
    // Odd sizes such as 33 and 35 check that the pitch covers the width without relying on even
    // widths. bitCount is the total per pixel across all planes: 12 for YV12, that is 8 of luma
    // plus two quarter-size chroma planes of 8.
    const Case cases[] = {{0, 33, 7, 4, 32}, {kYV12, 35, 9, 1, 12}, {kYUY2, 34, 5, 2, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourCC);
        IDirectDrawSurface7* surface = Make(c.width, c.height, c.fourCC);
        ASSERT_NE(surface, nullptr);
        DDSURFACEDESC2 desc = Desc();
        ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        EXPECT_EQ(desc.dwWidth, static_cast<DWORD>(c.width));
        EXPECT_EQ(desc.dwHeight, static_cast<DWORD>(c.height));
        EXPECT_TRUE((desc.dwFlags & (DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT)) ==
                    (DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT));
        // Pitch may be padded but is never shorter than a row: 33 RGB pixels need at least 132
        // bytes.
        EXPECT_GE(desc.lPitch, c.width * c.bytesPerPixel);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, c.bitCount);
        if (c.fourCC == 0) {
            EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, DDPF_RGB);
            EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, 0x00FF0000u);
            EXPECT_EQ(desc.ddpfPixelFormat.dwGBitMask, 0x0000FF00u);
            EXPECT_EQ(desc.ddpfPixelFormat.dwBBitMask, 0x000000FFu);
        } else {
            EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, DDPF_FOURCC);
            EXPECT_EQ(desc.ddpfPixelFormat.dwFourCC, c.fourCC);
        }
        // The whole first plane (and for YV12 both chroma planes after it) is writable.
        auto* base = static_cast<BYTE*>(desc.lpSurface);
        // Writes across the whole reported memory to show that it all belongs to the surface; for
        // YV12 it adds two chroma planes of pitch/2 times ceil(height/2), so a height of 9 adds 2
        // * (pitch/2) * 5 bytes.
        size_t bytes = static_cast<size_t>(desc.lPitch) * c.height;
        if (c.fourCC == kYV12) {
            bytes += static_cast<size_t>(desc.lPitch / 2) * ((c.height + 1) / 2) * 2;
        }
        std::memset(base, 0x5A, bytes);
        // While the surface is locked a second Lock is refused as busy; after one Unlock a second
        // one reports that the surface is not locked.
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
        ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
        EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);

        RECT part{2, 3, 6, 5};
        DDSURFACEDESC2 partDesc = Desc();
        ASSERT_EQ(surface->Lock(&part, &partDesc, DDLOCK_WAIT, nullptr), DD_OK);
        // A sub-rectangle lock points at its top-left pixel: for RGB, row 3 and column 2 give base
        // + 3 * pitch + 8, and for YUY2 the column offset is 2 * 2 bytes. This reuses `base` from
        // the earlier lock, so it expects the memory to stay at the same address between locks.
        EXPECT_EQ(static_cast<BYTE*>(partDesc.lpSurface), base + 3 * desc.lPitch + 2 * c.bytesPerPixel);
        ASSERT_EQ(surface->Unlock(&part), DD_OK);
        RECT outside{0, 0, c.width + 1, 1};
        // A rectangle that ends one column past the width is refused.
        EXPECT_EQ(surface->Lock(&outside, &partDesc, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT);
    }
}

TEST_F(DDrawTest, ColourFillWritesTheRectangleOnly)
{
    IDirectDrawSurface7* surface = Make(40, 30);
    Fill(surface, nullptr, 0x123456);
    RECT box{10, 5, 20, 15};
    Fill(surface, &box, 0xFF0000);
    EXPECT_EQ(Pixel(surface, 0, 0), 0x123456u);
    EXPECT_EQ(Pixel(surface, 10, 5), 0xFF0000u);
    // Right and bottom edges are exclusive: box {10,5,20,15} covers columns 10..19 and rows 5..14.
    EXPECT_EQ(Pixel(surface, 19, 14), 0xFF0000u);
    EXPECT_EQ(Pixel(surface, 20, 14), 0x123456u);
    EXPECT_EQ(Pixel(surface, 19, 15), 0x123456u);

    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    RECT outside{30, 20, 41, 30};
    // A fill reaching one column past the 40-pixel width is refused as a whole, so (35,25), which
    // lies inside the in-bounds part, keeps the earlier colour.
    EXPECT_EQ(surface->Blt(&outside, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDRECT);
    EXPECT_EQ(Pixel(surface, 35, 25), 0x123456u);
    // A colour fill without a DDBLTFX is refused.
    EXPECT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
    // Video surfaces are written through Lock only.
    IDirectDrawSurface7* video = Make(16, 16, kYV12);
    EXPECT_EQ(video->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_UNSUPPORTED);
}

TEST_F(DDrawTest, VideoSurfacesConvertAndScaleIntoRgb)
{
    // Two distinct colours let each half be checked on its own, so a swapped or misplaced split
    // shows.
    const Yuv left{120, 100, 160};
    const Yuv right{60, 170, 110};
    struct Case {
        DWORD fourCC;
        int srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {kYV12, 64, 48, 64, 48},     // same size: straight conversion
        {kYV12, 704, 480, 800, 600}, // stretched
        {kYV12, 64, 48, 32, 24},     // shrunk
        {kYUY2, 64, 48, 64, 48},     {kYUY2, 64, 48, 100, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.fourCC << " " << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
        IDirectDrawSurface7* video = Make(c.srcW, c.srcH, c.fourCC);
        IDirectDrawSurface7* picture = Make(c.dstW, c.dstH);
        PaintYuv(video, c.fourCC, c.srcW, c.srcH, left, right);
        ASSERT_EQ(picture->Blt(nullptr, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        // Samples at a quarter and three quarters of each axis, away from the split and the edges,
        // where scaling may mix the two colours.
        for (int y : {c.dstH / 4, c.dstH * 3 / 4}) {
            QRgb l = Pixel(picture, c.dstW / 4, y);
            QRgb r = Pixel(picture, c.dstW * 3 / 4, y);
            EXPECT_TRUE(Near(l, Expected(left))) << Show(l) << " vs " << Show(Expected(left));
            EXPECT_TRUE(Near(r, Expected(right))) << Show(r) << " vs " << Show(Expected(right));
        }
        // Only the right half of the picture, into part of the surface.
        Fill(picture, nullptr, 0);
        // Takes the right half of the video (columns 32..63 of 64) and draws it into the left half
        // of the picture; the picture's right half must keep the zero fill.
        RECT src{c.srcW / 2, 0, c.srcW, c.srcH};
        RECT dst{0, 0, c.dstW / 2, c.dstH};
        ASSERT_EQ(picture->Blt(&dst, video, &src, DDBLT_WAIT, nullptr), DD_OK);
        QRgb r = Pixel(picture, c.dstW / 8, c.dstH / 2);
        EXPECT_TRUE(Near(r, Expected(right))) << Show(r);
        EXPECT_EQ(Pixel(picture, c.dstW * 3 / 4, c.dstH / 2), 0u);
    }
}

TEST_F(DDrawTest, SourceColourKeyLeavesKeyPixelsUntouched)
{
    const DWORD key = 0xFF0000;
    const DWORD blue = 0x0000FF;
    const DWORD green = 0x00FF00;
    IDirectDrawSurface7* overlay = Make(20, 10);
    Fill(overlay, nullptr, key);
    RECT mark{5, 2, 10, 6};
    Fill(overlay, &mark, blue);
    // The low and high ends of the range are both the key, so exactly 0xFF0000 is transparent and
    // nothing else is.
    DDCOLORKEY colourKey{key, key};
    ASSERT_EQ(overlay->SetColorKey(DDCKEY_SRCBLT, &colourKey), DD_OK);

    struct Case {
        const char* name;
        int scale;
        std::function<HRESULT(IDirectDrawSurface7*)> blit;
    };
    // Three routes to a keyed copy. The stretched one uses a target twice the size, so each source
    // pixel covers 2x2 and every probe coordinate is multiplied by `scale`.
    const Case cases[] = {
        {"BltFast", 1,
         [&](IDirectDrawSurface7* target) {
             return target->BltFast(0, 0, overlay, nullptr, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT);
         }},
        {"Blt", 1,
         [&](IDirectDrawSurface7* target) {
             RECT dst{0, 0, 20, 10};
             return target->Blt(&dst, overlay, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr);
         }},
        {"Blt stretched", 2,
         [&](IDirectDrawSurface7* target) {
             return target->Blt(nullptr, overlay, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirectDrawSurface7* target = Make(20 * c.scale, 10 * c.scale);
        Fill(target, nullptr, green);
        ASSERT_EQ(c.blit(target), DD_OK);
        EXPECT_EQ(Pixel(target, 0, 0), green);
        EXPECT_EQ(Pixel(target, 19 * c.scale, 9 * c.scale), green);
        // Probes on both sides of the blue mark {5,2,10,6}: (4,3) and (10,4) are key in the source
        // and must keep green, while (5,2) and (9,5) are inside the mark; scaled, the last one
        // becomes (19,11).
        EXPECT_EQ(Pixel(target, 4 * c.scale, 3 * c.scale), green);
        EXPECT_EQ(Pixel(target, 5 * c.scale, 2 * c.scale), blue);
        EXPECT_EQ(Pixel(target, 10 * c.scale - 1, 6 * c.scale - 1), blue);
        EXPECT_EQ(Pixel(target, 10 * c.scale, 4 * c.scale), green);
    }

    // Without the key flag the key colour is copied.
    IDirectDrawSurface7* target = Make(20, 10);
    ASSERT_EQ(target->BltFast(0, 0, overlay, nullptr, DDBLTFAST_WAIT), DD_OK);
    EXPECT_EQ(Pixel(target, 0, 0), key);
    // A source without a key cannot be keyed.
    EXPECT_EQ(overlay->BltFast(0, 0, target, nullptr, DDBLTFAST_SRCCOLORKEY), DDERR_NOCOLORKEY);
    // Partly outside the destination.
    EXPECT_EQ(target->BltFast(5, 0, overlay, nullptr, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
}

TEST_F(DDrawTest, GetDCDrawsIntoTheSurface)
{
    IDirectDrawSurface7* surface = Make(120, 40);
    Fill(surface, nullptr, 0xFFFFFF);
    HDC dc = nullptr;
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    ASSERT_NE(dc, nullptr);
    HDC second = nullptr;
    // While a DC is out, a second GetDC and a Lock are both refused.
    EXPECT_EQ(surface->GetDC(&second), DDERR_DCALREADYCREATED);
    DDSURFACEDESC2 desc = Desc();
    EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);

    RECT box{2, 2, 12, 12};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &box, red);
    DeleteObject(red);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    RECT textArea{20, 0, 120, 40};
    DrawTextA(dc, "WWW", -1, &textArea, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    // A handle that did not come from this surface is refused, and the real DC stays held until
    // the next call.
    EXPECT_EQ(surface->ReleaseDC(reinterpret_cast<HDC>(0x1234)), DDERR_INVALIDPARAMS);
    ASSERT_EQ(surface->ReleaseDC(dc), DD_OK);
    // Releasing the same DC twice reports that no DC is out.
    EXPECT_EQ(surface->ReleaseDC(dc), DDERR_NODC);

    EXPECT_EQ(Pixel(surface, 5, 5), 0xFF0000u);
    EXPECT_EQ(Pixel(surface, 15, 5), 0xFFFFFFu);
    // Counts pixels in the text area whose blue byte is below 0x80. On the white fill only the
    // black text can produce these, so more than 20 shows the glyphs reached the surface memory.
    int dark = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 20; x < 120; ++x) {
            dark += (Pixel(surface, x, y) & 0xFF) < 0x80 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 20);

    IDirectDrawSurface7* video = Make(16, 16, kYUY2);
    // A YUY2 surface gives no DC.
    EXPECT_EQ(video->GetDC(&dc), DDERR_CANTCREATEDC);
}

// Text drawn with an antialiasing font onto a surface filled with red: with a source colour key of
// that red, every pixel stays either the key or the text colour (a blend of the two would be neither
// keyed out nor text, and show as a red fringe); without a key, the glyph edges are blended.
TEST_F(DDrawTest, TextOnKeyedSurfacesIsNotBlendedWithTheKey)
{
    constexpr DWORD key = 0xFF0000;
    for (bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "not keyed");
        IDirectDrawSurface7* surface = Make(200, 60);
        Fill(surface, nullptr, key);
        DDCOLORKEY range{key, key};
        if (keyed) {
            ASSERT_EQ(surface->SetColorKey(DDCKEY_SRCBLT, &range), DD_OK);
        }
        HDC dc = nullptr;
        ASSERT_EQ(surface->GetDC(&dc), DD_OK);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        // Italic Arial with a negative height, which asks for a 22-pixel character height;
        // ANTIALIASED_QUALITY is what gives the blended edges counted in the unkeyed case.
        HFONT font = CreateFontA(-22, 0, 0, 0, FW_NORMAL, TRUE, 0, 0, ANSI_CHARSET, 0, 0, ANTIALIASED_QUALITY,
                                 0, "Arial");
        HGDIOBJ old = SelectObject(dc, font);
        RECT line{4, 4, 196, 30};
        DrawTextA(dc, "Cash 12.50 @%&", -1, &line, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        // The explicit count of 10 is the whole string.
        TextOutA(dc, 4, 32, "void sw/oq", 10);
        SelectObject(dc, old);
        DeleteObject(font);
        ASSERT_EQ(surface->ReleaseDC(dc), DD_OK);

        int text = 0;
        int blended = 0;
        DDSURFACEDESC2 desc = Desc();
        ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 200; ++x) {
                DWORD value;
                std::memcpy(&value, static_cast<BYTE*>(desc.lpSurface) + y * desc.lPitch + x * 4, 4);
                value &= 0xFFFFFFu;
                // Each pixel is counted as text (pure white), as key, or as blended (anything
                // else).
                text += value == 0xFFFFFFu;
                blended += value != 0xFFFFFFu && value != key;
            }
        }
        surface->Unlock(nullptr);
        // More than 100 white pixels shows text was drawn at all, so a blended count of zero in
        // the keyed case means something.
        EXPECT_GT(text, 100);
        if (keyed) {
            EXPECT_EQ(blended, 0);
        } else {
            EXPECT_GT(blended, 0);
        }
    }
}

// Counts paint messages so the test can wait until the window has painted before it draws on it.
class PaintCountWnd : public CWnd {
public:
    std::atomic<int> paints{0};

protected:
    void OnPaint()
    {
        CPaintDC dc(this);
        ++paints;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PaintCountWnd, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(DDrawTest, PrimaryBlitLandsInTheWindowClippedToItsClientArea)
{
    PaintCountWnd window;
    ASSERT_TRUE(
        window.CreateEx(0, "DDrawHost", "video", WS_POPUP | WS_VISIBLE, 100, 50, 160, 120, nullptr, nullptr));
    HWND hwnd = window.m_hWnd;
    // Waits for the first paint, so the window is shown before any blit.
    ASSERT_TRUE(PumpUntil([&] { return window.paints.load() > 0; }));

    IDirectDrawSurface7* primary = MakePrimary();
    IDirectDrawClipper* clipper = nullptr;
    // The clipper ties the primary to this window: blits are placed in its client area and clipped
    // to it.
    ASSERT_EQ(m_dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, hwnd), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    clipper->Release(); // the primary keeps it

    IDirectDrawSurface7* picture = Make(80, 60);
    RECT leftHalf{0, 0, 40, 60};
    RECT rightHalf{40, 0, 80, 60};
    Fill(picture, &leftHalf, 0xFF0000);
    Fill(picture, &rightHalf, 0x0000FF);

    // Whole client area, stretched 2x, from a worker thread.
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd, &origin));
    // Screen rectangle of the client area; the 80x60 picture is stretched over it, 2x for a
    // 160x120 client, so client x 20 lies in the red half and x 140 in the blue half.
    RECT screen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    HRESULT result = E_FAIL;
    // The blit runs on another thread and is joined before the result is checked, so the primary
    // is shown to accept calls from outside the window's thread.
    std::thread([&] { result = primary->Blt(&screen, picture, nullptr, DDBLT_WAIT, nullptr); }).join();
    ASSERT_EQ(result, DD_OK);
    // (A bilinear stretch may round a full channel down by a step or two.)
    QImage image = platform::ui::GrabWindowImage(hwnd);
    EXPECT_TRUE(Near(image.pixel(20, 60), qRgb(255, 0, 0))) << Show(image.pixel(20, 60));
    EXPECT_TRUE(Near(image.pixel(140, 60), qRgb(0, 0, 255))) << Show(image.pixel(140, 60));
    // The window is asked to repaint and shows the picture.
    ASSERT_TRUE(PumpUntil([&] {
        QWidget* widget = platform::ui::WidgetFromHandle(hwnd);
        return widget && Near(widget->grab().toImage().pixel(140, 60), qRgb(0, 0, 255));
    }));

    // Hanging off the left edge: only the part inside the client area is drawn, the source cut to
    // match (its right half lands at client x 0..40).
    Fill(picture, &leftHalf, 0x00FF00);
    // Runs from 40 left of the client origin to 40 right of it, the picture's own 80x60, so
    // nothing is scaled and only client x 0..39 receives the blue right half.
    RECT partly{origin.x - 40, origin.y, origin.x + 40, origin.y + 60};
    ASSERT_EQ(primary->Blt(&partly, picture, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    image = platform::ui::GrabWindowImage(hwnd);
    EXPECT_EQ(image.pixel(10, 30) & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(image.pixel(39, 30) & 0xFFFFFFu, 0x0000FFu);
    // x 45 lies outside the second blit, so it still shows the first blit's red.
    EXPECT_TRUE(Near(image.pixel(45, 30), qRgb(255, 0, 0))); // from the first blit
    // Entirely outside: nothing to draw, no failure.
    RECT away{origin.x + 1000, origin.y, origin.x + 1080, origin.y + 60};
    EXPECT_EQ(primary->Blt(&away, picture, nullptr, DDBLT_WAIT, nullptr), DD_OK);

    // A video surface straight to the window.
    IDirectDrawSurface7* video = Make(64, 48, kYV12);
    const Yuv grey{126, 128, 128};
    PaintYuv(video, kYV12, 64, 48, grey, grey);
    // Mid-grey with neutral chroma (126, 128, 128), stretched over the whole client area.
    ASSERT_EQ(primary->Blt(&screen, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    image = platform::ui::GrabWindowImage(hwnd);
    EXPECT_TRUE(Near(image.pixel(80, 100), Expected(grey))) << Show(image.pixel(80, 100));

    // The primary cannot be locked and BltFast refuses a clipped destination.
    DDSURFACEDESC2 desc = Desc();
    EXPECT_EQ(primary->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_CANTLOCKSURFACE);
    EXPECT_EQ(primary->BltFast(0, 0, picture, nullptr, DDBLTFAST_WAIT), DDERR_BLTFASTCANTCLIP);
    window.DestroyWindow();
    // A window that went away leaves nothing to draw on.
    EXPECT_EQ(primary->Blt(&screen, picture, nullptr, DDBLT_WAIT, nullptr), DD_OK);
}

TEST_F(DDrawTest, LostSurfacesRefuseWorkUntilRestored)
{
    IDirectDrawSurface7* picture = Make(32, 32);
    IDirectDrawSurface7* other = Make(32, 32);
    Fill(picture, nullptr, 0x336699);
    // Marks every surface lost, including `other`, which was never drawn on.
    platform::ddraw::LoseAllSurfaces();
    EXPECT_EQ(picture->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(other->IsLost(), DDERR_SURFACELOST);

    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    DDSURFACEDESC2 desc = Desc();
    HDC dc = nullptr;
    // Every operation on a lost surface reports it as lost, and none of these reaches the surface
    // memory.
    EXPECT_EQ(picture->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
    EXPECT_EQ(picture->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(picture->BltFast(0, 0, other, nullptr, 0), DDERR_SURFACELOST);
    EXPECT_EQ(picture->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(picture->GetDC(&dc), DDERR_SURFACELOST);

    // Restore brings back only this surface; `other` stays lost, so a blit from it is still
    // refused.
    ASSERT_EQ(picture->Restore(), DD_OK);
    EXPECT_EQ(picture->IsLost(), DD_OK);
    // A lost source still refuses.
    EXPECT_EQ(picture->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    ASSERT_EQ(m_dd->RestoreAllSurfaces(), DD_OK);
    EXPECT_EQ(other->IsLost(), DD_OK);
    // The fill from before the loss is still there after restoring.
    EXPECT_EQ(Pixel(picture, 3, 3), 0x336699u);
    EXPECT_EQ(m_dd->TestCooperativeLevel(), DD_OK);

    // A display change needs a new device object.
    platform::ddraw::NotifyDisplayChange();
    EXPECT_EQ(picture->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(m_dd->TestCooperativeLevel(), DDERR_WRONGMODE);
    EXPECT_EQ(picture->Restore(), DDERR_WRONGMODE);
    EXPECT_EQ(m_dd->RestoreAllSurfaces(), DDERR_WRONGMODE);
    LPVOID fresh = nullptr;
    // A device created after the display change reports a usable mode and restores without error.
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &fresh, IID_IDirectDraw7, nullptr), DD_OK);
    auto* dd = static_cast<IDirectDraw7*>(fresh);
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    EXPECT_EQ(dd->RestoreAllSurfaces(), DD_OK);
    dd->Release();
}

TEST_F(DDrawTest, BadArgumentsGiveTheirCodes)
{
    // Preloads the out pointer with a non-null value, so each failure must write nullptr back.
    auto create = [&](DDSURFACEDESC2 desc) {
        IDirectDrawSurface7* surface = reinterpret_cast<IDirectDrawSurface7*>(0x1);
        HRESULT hr = m_dd->CreateSurface(&desc, &surface, nullptr);
        EXPECT_EQ(surface, nullptr);
        return hr;
    };
    // A valid 64x48 offscreen descriptor; each case changes one thing, so the expected code
    // belongs to that change alone.
    DDSURFACEDESC2 good = Desc();
    good.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    good.dwWidth = 64;
    good.dwHeight = 48;
    good.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;

    struct Case {
        const char* name;
        std::function<void(DDSURFACEDESC2&)> change;
        HRESULT expected;
    };
    // "primary with a size" keeps good's width and height flags, which a primary request may not
    // carry; "16-bit RGB" is refused because RGB surfaces here are 32-bit.
    const Case cases[] = {
        {"wrong size field", [](DDSURFACEDESC2& d) { d.dwSize = 4; }, DDERR_INVALIDPARAMS},
        {"no width flag", [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_WIDTH; }, DDERR_INVALIDPARAMS},
        {"zero height", [](DDSURFACEDESC2& d) { d.dwHeight = 0; }, DDERR_INVALIDPARAMS},
        {"too wide", [](DDSURFACEDESC2& d) { d.dwWidth = 100000; }, DDERR_TOOBIGWIDTH},
        {"unknown FOURCC",
         [](DDSURFACEDESC2& d) {
             d.dwFlags |= DDSD_PIXELFORMAT;
             d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
             d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('U', 'Y', 'V', 'Y');
         },
         DDERR_INVALIDPIXELFORMAT},
        {"16-bit RGB",
         [](DDSURFACEDESC2& d) {
             d.dwFlags |= DDSD_PIXELFORMAT;
             d.ddpfPixelFormat.dwFlags = DDPF_RGB;
             d.ddpfPixelFormat.dwRGBBitCount = 16;
         },
         DDERR_INVALIDPIXELFORMAT},
        {"primary with a size", [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE; },
         DDERR_INVALIDPARAMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DDSURFACEDESC2 desc = good;
        c.change(desc);
        EXPECT_EQ(create(desc), c.expected);
    }
    IDirectDrawSurface7* surface = nullptr;
    EXPECT_EQ(m_dd->CreateSurface(nullptr, &surface, nullptr), DDERR_INVALIDPARAMS);

    // Injected refusals of video surfaces, as a device without the format or its memory gives.
    platform::ddraw::SetVideoSurfaceFailure(kYV12, DDERR_INVALIDPIXELFORMAT);
    platform::ddraw::SetVideoSurfaceFailure(kYUY2, DDERR_OUTOFVIDEOMEMORY);
    DDSURFACEDESC2 video = good;
    video.dwFlags |= DDSD_PIXELFORMAT;
    video.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    video.ddpfPixelFormat.dwFourCC = kYV12;
    EXPECT_EQ(create(video), DDERR_INVALIDPIXELFORMAT);
    video.ddpfPixelFormat.dwFourCC = kYUY2;
    EXPECT_EQ(create(video), DDERR_OUTOFVIDEOMEMORY);
    // Clears the injected failures, so YV12 creation works again.
    platform::ddraw::ResetTestHooks();
    EXPECT_NE(Make(64, 48, kYV12), nullptr);

    // One primary per device object.
    IDirectDrawSurface7* primary = MakePrimary();
    ASSERT_NE(primary, nullptr);
    DDSURFACEDESC2 second = Desc();
    second.dwFlags = DDSD_CAPS;
    second.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    EXPECT_EQ(create(second), DDERR_PRIMARYSURFACEALREADYEXISTS);

    // Blits.
    IDirectDrawSurface7* a = Make(16, 16);
    IDirectDrawSurface7* b = Make(16, 16);
    // `beyond` reaches one column past 16 and `empty` has zero width; each is refused as source or
    // as destination.
    RECT beyond{0, 0, 17, 16};
    RECT empty{4, 4, 4, 8};
    EXPECT_EQ(a->Blt(nullptr, b, &beyond, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(a->Blt(&beyond, b, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(a->Blt(&empty, b, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(a->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
    // Raster operations are not offered, and the primary cannot be a blit source.
    EXPECT_EQ(a->Blt(nullptr, b, nullptr, DDBLT_ROP, nullptr), DDERR_UNSUPPORTED);
    EXPECT_EQ(b->Blt(nullptr, primary, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);

    // Device creation and cooperative level.
    LPVOID object = nullptr;
    // A GUID that names nothing: given as the interface id it gives invalid params, given as the
    // device it gives an invalid DirectDraw GUID.
    GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, unknown, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(DirectDrawCreateEx(&unknown, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    // The failed creations leave the out pointer null.
    EXPECT_EQ(object, nullptr);
    platform::ddraw::SetDirectDrawAvailable(false);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_NODIRECTDRAWHW);
    platform::ddraw::ResetTestHooks();
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    auto* dd = static_cast<IDirectDraw7*>(object);
    // A new device has no cooperative level, so creating a surface is refused; exclusive
    // fullscreen is not supported, and a handle that is not a window is invalid.
    EXPECT_EQ(dd->CreateSurface(&good, &surface, nullptr), DDERR_NOCOOPERATIVELEVELSET);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_UNSUPPORTED);
    EXPECT_EQ(dd->SetCooperativeLevel(reinterpret_cast<HWND>(0x7777), DDSCL_NORMAL), DDERR_INVALIDPARAMS);
    dd->Release();
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(m_dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    // A clipper refuses a handle that is not a window in the same way.
    EXPECT_EQ(clipper->SetHWnd(0, reinterpret_cast<HWND>(0x7777)), DDERR_INVALIDPARAMS);
    clipper->Release();
}

TEST_F(DDrawTest, DisplayDevicesFollowTheScreens)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());

    // A caller giving only the name fields gets nothing written past them.
    DISPLAY_DEVICEA device;
    // Fills with 'X' so any byte written past the fields the caller sized for would show.
    std::memset(&device, 'X', sizeof device);
    // 168 bytes is cb, DeviceName[32], DeviceString[128] and StateFlags (4 + 32 + 128 + 4),
    // stopping before DeviceID, which must therefore keep its 'X'.
    device.cb = 168;
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
    EXPECT_STREQ(device.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_GT(std::strlen(device.DeviceString), 0u);
    EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 0u);
    EXPECT_EQ(device.DeviceID[0], 'X');
    // Indices run from 0 to one below the number of screens; one past the last gives false.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, static_cast<DWORD>(screens.size()), &device, 0));
    device.cb = 100;
    // 100 bytes is shorter than that name prefix and is refused.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, &device, 0));

    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
    // Width in device pixels: a 1280-wide logical screen at ratio 1.5 reports 1920.
    EXPECT_EQ(static_cast<int>(mode.dmPelsWidth),
              static_cast<int>(screens[0]->geometry().width() * screens[0]->devicePixelRatio()));
    EXPECT_EQ(mode.dmPosition.x, screens[0]->geometry().x());
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY99", ENUM_CURRENT_SETTINGS, &mode));

    // Looked up by name in the system's window library.
    for (const char* name : {"User32.dll", "USER32"}) {
        HMODULE user32 = GetModuleHandleA(name);
        ASSERT_NE(user32, nullptr) << name;
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(user32, "EnumDisplayDevicesA")),
                  reinterpret_cast<void*>(&EnumDisplayDevicesA));
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(user32, "MonitorFromWindow")),
                  reinterpret_cast<void*>(&MonitorFromWindow));
    }

    // DirectDraw devices: the default one, then one per screen, whose GUID creates a device.
    struct Seen {
        int calls = 0;
        std::vector<GUID> guids;
        std::vector<HMONITOR> monitors;
        std::vector<std::string> drivers;
    } seen;
    // The first call is the default device, with a null GUID and a null monitor; every later call
    // records one entry, and there must be one per screen.
    auto callback = [](GUID* guid, LPSTR, LPSTR driver, LPVOID context, HMONITOR monitor) -> BOOL {
        auto* s = static_cast<Seen*>(context);
        if (s->calls++ > 0) {
            s->guids.push_back(*guid);
            s->monitors.push_back(monitor);
            s->drivers.push_back(driver);
        } else {
            EXPECT_EQ(guid, nullptr);
            EXPECT_EQ(monitor, nullptr);
        }
        return TRUE;
    };
    ASSERT_EQ(DirectDrawEnumerateExA(callback, &seen, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
    ASSERT_EQ(seen.guids.size(), static_cast<size_t>(screens.size()));
    // The first screen's monitor handle is its QScreen pointer, and its driver name matches the
    // name from EnumDisplayDevicesA.
    EXPECT_EQ(seen.monitors[0], reinterpret_cast<HMONITOR>(screens[0]));
    EXPECT_EQ(seen.drivers[0], "\\\\.\\DISPLAY1");
    LPVOID object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(&seen.guids[0], &object, IID_IDirectDraw7, nullptr), DD_OK);
    static_cast<IDirectDraw7*>(object)->Release();
    // Enumerating without a callback is refused.
    EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 0), DDERR_INVALIDPARAMS);
}

} // namespace
