// Four video windows in one parent, as a player shows four feeds: each gets a picture through its
// own renderer (video surface, GDI fallback, a decoded H.264 frame, a wide picture with bars) and
// point-of-sale text through the text overlay, on the picture surface or on the colour-keyed overlay
// surface. The parent is grabbed the way the GUI paints it, saved as a PNG into the scratch folder,
// and checked by sampling.
#include "decode/direct_draw_renderer.h"

#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_video_decoder.h"
#include "decode/text_overlay.h"
#include "decode/video_placement.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_pictures.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::kBlue;
using reelo::test::kGreen;
using reelo::test::kRed;
using reelo::test::kWhite;
using reelo::test::MakeQuadPicture;
using reelo::test::Yuv;

constexpr Yuv kGrey = {126, 128, 128};

int Clamp(double v)
{
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

QRgb ToRgb(int y, int u, int v)
{
    return reelo::test::Bt601ToRgb(y, u, v);
}
QRgb ToRgb(Yuv c)
{
    return reelo::test::Bt601ToRgb(c);
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string Hex(QRgb c)
{
    char text[16];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
    return text;
}

using reelo::test::PumpUntil;

QRgb FaceColour()
{
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    return qRgb(GetRValue(face), GetGValue(face), GetBValue(face));
}

// One feed's window and renderer with the surfaces a video source makes.
struct Feed {
    HWND window = nullptr;
    POINT origin = {0, 0}; // in the parent
    SIZE size = {0, 0};
    SIZE picture = {0, 0};
    std::unique_ptr<CDirectDrawRenderer> renderer;
    int video = -1;
    int overlay = -1;
    std::vector<BYTE> pixels;
    RECT placed = {0, 0, 0, 0};
    RECT text = {0, 0, 0, 0};
};

void MakeRenderer(Feed& feed, bool withVideoSurface)
{
    feed.renderer = std::make_unique<CDirectDrawRenderer>();
    ASSERT_EQ(feed.renderer->Create(feed.window, feed.size), DD_OK);
    ASSERT_EQ(feed.renderer->AddSurface(feed.size, FALSE), 0);
    if (withVideoSurface) {
        feed.video = feed.renderer->AddSurface(feed.picture, TRUE);
        ASSERT_EQ(feed.video, 1);
    } else {
        feed.renderer->SetSourceSize(feed.picture);
    }
    feed.overlay = feed.renderer->AddSurface(feed.size, FALSE);
    ASSERT_GE(feed.overlay, 1);
    feed.renderer->SetSurfaceColorKey(feed.overlay, 0xFF0000);
    feed.renderer->ClearSurface(feed.overlay);
    feed.renderer->SetSurfaceTransparent(feed.overlay, TRUE);
    RECT source = {0, 0, 0, 0};
    ComputeVideoRects(&feed.placed, &source, nullptr, feed.picture.cx, feed.picture.cy, feed.size.cx,
                      feed.size.cy, TRUE, FALSE, TRUE);
}

// Draws point-of-sale text through a text overlay into one of the feed's surfaces.
void DrawPosText(Feed& feed, int slot, const char* header, const char* lines, COLORREF back)
{
    HDC dc = feed.renderer->GetSurfaceDC(slot);
    ASSERT_NE(dc, nullptr);
    CTextOverlay overlay;
    overlay.SetTargetDC(dc);
    overlay.SetFontName("Courier New");
    overlay.SetFontSize(12);
    overlay.SetFontBold(TRUE);
    overlay.SetBackColor(back);
    overlay.SetHeaderText(header);
    overlay.AddText(lines, nullptr);
    feed.text = RECT{8, 8, feed.size.cx - 8, feed.size.cy / 3};
    overlay.SetDrawRect(&feed.text);
    EXPECT_GT(overlay.Draw(nullptr, nullptr, DT_LEFT | DT_TOP), 0);
    overlay.SetTargetDC(nullptr);
    EXPECT_EQ(feed.renderer->ReleaseSurfaceDC(slot, dc), DD_OK);
}

// The mean colour of a rectangle of an image.
QRgb Mean(const QImage& image, const RECT& rect)
{
    double r = 0, g = 0, b = 0;
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++count;
        }
    }
    return count ? qRgb(Clamp(r / count), Clamp(g / count), Clamp(b / count)) : 0;
}

// The mean colour of the rows from firstRow on of a YV12 picture, converted.
QRgb MeanOfPicture(const std::vector<BYTE>& picture, int width, int height, int firstRow)
{
    const BYTE* y = picture.data();
    const BYTE* v = y + width * height;
    const BYTE* u = v + (width / 2) * (height / 2);
    double r = 0, g = 0, b = 0;
    const int count = (width / 2) * (height / 2 - firstRow / 2);
    for (int row = firstRow / 2; row < height / 2; ++row) {
        for (int col = 0; col < width / 2; ++col) {
            QRgb p =
                ToRgb(y[(row * 2) * width + col * 2], u[row * (width / 2) + col], v[row * (width / 2) + col]);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    }
    return qRgb(Clamp(r / count), Clamp(g / count), Clamp(b / count));
}

// A decoded H.264 picture, or nothing when no encoder or FFmpeg is present.
bool DecodeTestPicture(int width, int height, std::vector<BYTE>* picture)
{
    using namespace reelo::test;
    if (!GetFFmpegApi()) {
        return false;
    }
    const std::vector<EncodedPicture> coded = EncodeTestSequence(TestCodec::H264, width, height, 3, 10);
    if (coded.empty()) {
        return false;
    }
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    BYTE* output = nullptr;
    BITMAPINFOHEADER* header = nullptr;
    for (const EncodedPicture& p : coded) {
        const std::vector<uint8_t> frame = MakeStoredFrame(p.key ? "264K" : "264P", width, height, p.data);
        if (decoder.Decode(frame.data(), static_cast<int>(frame.size())) != 1) {
            return false;
        }
        output = decoder.GetOutput(&header);
    }
    if (!output || !header || header->biWidth != width || header->biHeight != height) {
        return false;
    }
    picture->assign(output, output + static_cast<size_t>(width) * height * 3 / 2);
    return true;
}

TEST(VideoWindowScreenshotTest, FourFeedsWithTextInOneWindow)
{
    reelo::test::EnsureQtApp();
    platform::ddraw::ResetTestHooks();
    const SIZE cell = {320, 240};
    HWND top = CreateWindowExA(0, "ReeloPlayerMain", "Player", WS_POPUP | WS_VISIBLE, 0, 0, 2 * cell.cx + 12,
                               2 * cell.cy + 12, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    Feed feeds[4];
    for (int i = 0; i < 4; ++i) {
        feeds[i].origin = POINT{4 + (i % 2) * (cell.cx + 4), 4 + (i / 2) * (cell.cy + 4)};
        feeds[i].size = cell;
        feeds[i].window = CreateWindowExA(
            0, "ReeloVideoWindow", "", WS_CHILD | WS_VISIBLE, feeds[i].origin.x, feeds[i].origin.y, cell.cx,
            cell.cy, top, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1001 + i)), nullptr, nullptr);
        ASSERT_NE(feeds[i].window, nullptr);
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const Feed& feed : feeds) {
            if ((platform::ui::GrabWindowImage(feed.window).pixel(0, 0) | 0xFF000000u) != FaceColour()) {
                return false;
            }
        }
        return true;
    }));
    platform::ui::PumpPendingMessages();

    // Feed 1: a recorder-size picture through the video surface, text with a background box.
    Feed& first = feeds[0];
    first.picture = {704, 480};
    first.pixels = MakeQuadPicture(704, 480, kRed, kGreen, kBlue, kWhite);
    MakeRenderer(first, true);
    ASSERT_EQ(first.renderer->CopyRawVideo(0, first.video, first.pixels.data(), nullptr, 704, 480), 1);
    DrawPosText(first, 0, "CAM 01  FRONT DOOR", "SALE     12.50\r\nTOTAL    12.50", RGB(0, 0, 128));

    // Feed 2: a CIF picture with GDI (no video surface), outlined text on the overlay.
    Feed& second = feeds[1];
    second.picture = {352, 240};
    second.pixels = MakeQuadPicture(352, 240, kBlue, kBlue, kGrey, kGrey);
    MakeRenderer(second, false);
    ASSERT_EQ(second.renderer->CopyRawVideo(0, -1, second.pixels.data(), nullptr, 352, 240), 1);
    DrawPosText(second, second.overlay, "CAM 02  TILL", "VOID      3.00", CTextOverlay::kNoBackground);

    // Feed 3: a decoded H.264 frame (a synthetic one when no encoder is present).
    Feed& third = feeds[2];
    third.picture = {320, 240};
    const bool decoded = DecodeTestPicture(320, 240, &third.pixels);
    if (!decoded) {
        third.pixels = MakeQuadPicture(320, 240, kGreen, kGrey, kGrey, kGreen);
    }
    MakeRenderer(third, true);
    ASSERT_EQ(third.renderer->CopyRawVideo(0, third.video, third.pixels.data(), nullptr, 320, 240), 1);
    DrawPosText(third, third.overlay, "CAM 03  DECODED", "", CTextOverlay::kNoBackground);

    // Feed 4: a wide picture, bars above and below, text with a background on the overlay.
    Feed& fourth = feeds[3];
    fourth.picture = {1280, 720};
    fourth.pixels = MakeQuadPicture(1280, 720, kWhite, kRed, kRed, kWhite);
    MakeRenderer(fourth, true);
    ASSERT_EQ(fourth.renderer->CopyRawVideo(0, fourth.video, fourth.pixels.data(), nullptr, 1280, 720), 1);
    DrawPosText(fourth, fourth.overlay, "CAM 04  LOBBY", "ATM  WITHDRAWAL  100.00", RGB(0, 96, 0));

    for (Feed& feed : feeds) {
        ASSERT_EQ(feed.renderer->Present(), 1);
    }

    // The screen as the GUI paints it: every window's widget shows its backing image.
    platform::ui::PumpPendingMessages();
    QWidget* widget = platform::ui::WidgetFromHandle(top);
    ASSERT_NE(widget, nullptr);
    QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), 2 * cell.cx + 12);
    const std::string path = reelo::test::ScratchPath("video_windows.png");
    EXPECT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
    QImage reread(QString::fromStdString(path));
    EXPECT_EQ(reread.size(), shot.size());

    auto at = [&](const Feed& feed, LONG x, LONG y) {
        return shot.pixel(feed.origin.x + x, feed.origin.y + y) | 0xFF000000u;
    };
    auto expectNear = [&](const Feed& feed, LONG x, LONG y, QRgb expected, int tolerance, const char* what) {
        QRgb got = at(feed, x, y);
        EXPECT_TRUE(Near(got, expected, tolerance))
            << what << ": got " << Hex(got) << ", expected " << Hex(expected);
    };
    auto countNear = [&](const Feed& feed, const RECT& rect, QRgb colour) {
        int count = 0;
        for (LONG y = rect.top; y < rect.bottom; ++y) {
            for (LONG x = rect.left; x < rect.right; ++x) {
                count += Near(at(feed, x, y), colour, 8);
            }
        }
        return count;
    };
    const QRgb white = qRgb(255, 255, 255);

    // Feed 1: 704 x 480 is letterboxed by its own aspect; the text box is navy with white text.
    {
        const RECT& d = first.placed;
        EXPECT_EQ(d.left, 0);
        EXPECT_EQ(d.top, 12);
        expectNear(first, cell.cx / 2, d.top / 2, qRgb(0, 0, 0), 0, "feed 1 top bar");
        expectNear(first, d.right - 40, first.text.bottom + 10, ToRgb(kGreen), 12, "feed 1 top right");
        expectNear(first, 40, d.bottom - 20, ToRgb(kBlue), 12, "feed 1 bottom left");
        expectNear(first, d.right - 40, d.bottom - 20, ToRgb(kWhite), 12, "feed 1 bottom right");
        expectNear(first, first.text.right - 4, first.text.bottom - 4, qRgb(0, 0, 128), 0, "feed 1 text box");
        EXPECT_GT(countNear(first, first.text, white), 40) << "feed 1 text";
    }
    // Feed 2: the GDI path, with the outlined text over the video.
    {
        const RECT& d = second.placed;
        expectNear(second, (d.left + d.right) / 2, d.bottom - 20, ToRgb(kGrey), 12, "feed 2 bottom");
        expectNear(second, d.right - 10, second.text.bottom - 4, ToRgb(kBlue), 12,
                   "feed 2 video beside text");
        EXPECT_GT(countNear(second, second.text, white), 40) << "feed 2 text";
        EXPECT_GT(countNear(second, second.text, qRgb(0x10, 0x10, 0x10)), 10) << "feed 2 text shadow";
    }
    // Feed 3: the decoded picture's mean colour over the lower half (below the text).
    {
        const RECT& d = third.placed;
        QRgb expected = MeanOfPicture(third.pixels, 320, 240, 60);
        QRgb whole = Mean(shot, RECT{third.origin.x + d.left, third.origin.y + d.top + 60,
                                     third.origin.x + d.right, third.origin.y + d.bottom});
        // The text covers only the top rows; below them the window averages like the picture.
        EXPECT_TRUE(Near(whole, expected, 24)) << "feed 3 mean " << Hex(whole) << ", picture "
                                               << Hex(expected) << (decoded ? " (decoded)" : " (synthetic)");
        EXPECT_GT(countNear(third, third.text, white), 20) << "feed 3 text";
    }
    // Feed 4: 16:9 in 4:3 leaves bars above and below; the overlay's text box covers the video.
    {
        const RECT& d = fourth.placed;
        EXPECT_EQ(d.left, 0);
        EXPECT_GT(d.top, 20);
        expectNear(fourth, 4, d.top / 2, qRgb(0, 0, 0), 0, "feed 4 top bar");
        expectNear(fourth, cell.cx / 2, (d.bottom + cell.cy) / 2, qRgb(0, 0, 0), 0, "feed 4 bottom bar");
        expectNear(fourth, d.right - 30, d.bottom - 10, ToRgb(kWhite), 12, "feed 4 bottom right");
        expectNear(fourth, 30, d.bottom - 10, ToRgb(kRed), 12, "feed 4 bottom left");
        expectNear(fourth, fourth.text.right - 4, fourth.text.bottom - 4, qRgb(0, 96, 0), 0,
                   "feed 4 text box");
        EXPECT_GT(countNear(fourth, fourth.text, white), 40) << "feed 4 text";
    }
    // The gaps between the windows are the parent's own background.
    EXPECT_EQ(shot.pixel(cell.cx + 6, 100) | 0xFF000000u, FaceColour());

    for (Feed& feed : feeds) {
        feed.renderer.reset();
    }
    DestroyWindow(top);
}

} // namespace
