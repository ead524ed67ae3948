// The word-wrapped caption and the status caption, drawn on an offscreen device context.
#include "footage/source/video_source.h"

#include "platform/gdi/gdi.h"
#include "tests/support/footage_offscreen_surface.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using reelo::test::OffscreenSurface;

// Where pixels of one kind lie.
struct PixelBox {
    int count = 0;
    int left = 1 << 30;
    int top = 1 << 30;
    int right = -1;
    int bottom = -1;
    double CentreX() const { return (left + right) / 2.0; }
    double CentreY() const { return (top + bottom) / 2.0; }
};

PixelBox FindPixels(const QImage& image, const std::function<bool(QRgb)>& kind)
{
    PixelBox box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (kind(image.pixel(x, y))) {
                ++box.count;
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

bool IsWhiteText(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

bool IsBlueText(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60;
}

bool IsLit(QRgb pixel)
{
    return qRed(pixel) > 128 || qGreen(pixel) > 128 || qBlue(pixel) > 128;
}

class VideoSourceCaptionsTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

// A text too long for one line is wrapped onto several, kept within the margins and centred;
// a short one stays on one line at the starting font; nothing is drawn in a rectangle narrower
// than 40 pixels.
TEST_F(VideoSourceCaptionsTest, WrappedCaptionWrapsWithinTheMarginsAndIsCentred)
{
    const char* longText = "Camera 12 Loading Dock North: footage of this channel is incomplete";
    {
        OffscreenSurface surface(240, 240);
        const RECT rect = {0, 0, 240, 240};
        DrawWrappedCaption(surface.dc(), &rect, longText, RGB(255, 255, 255));
        const PixelBox text = FindPixels(surface.image(), IsWhiteText);
        ASSERT_GT(text.count, 0);
        EXPECT_GE(text.left, 240 / 40);
        EXPECT_LE(text.right, 240 - 240 / 40);
        EXPECT_NEAR(text.CentreX(), 120.0, 12.0);
        EXPECT_NEAR(text.CentreY(), 120.0, 12.0);
        // Several lines of a font that starts 48 high: far taller than one line of it.
        EXPECT_GT(text.bottom - text.top, 60);
    }
    {
        OffscreenSurface surface(600, 200);
        const RECT rect = {0, 0, 600, 200};
        DrawWrappedCaption(surface.dc(), &rect, "Gate", RGB(255, 255, 255));
        const PixelBox text = FindPixels(surface.image(), IsWhiteText);
        ASSERT_GT(text.count, 0);
        EXPECT_GT(text.bottom - text.top, 24); // the 48-high font, one line
        EXPECT_LT(text.bottom - text.top, 60);
        EXPECT_NEAR(text.CentreX(), 300.0, 8.0);
        EXPECT_NEAR(text.CentreY(), 100.0, 12.0);
    }
    {
        OffscreenSurface surface(39, 100);
        const RECT rect = {0, 0, 39, 100};
        DrawWrappedCaption(surface.dc(), &rect, longText, RGB(255, 255, 255));
        EXPECT_EQ(FindPixels(surface.image(), IsLit).count, 0);
    }
}

// The status caption is drawn in its colour and again one pixel right and down in the second
// colour; without a text it shows the status text; it keeps the margins; narrow rectangles get
// nothing.
TEST_F(VideoSourceCaptionsTest, StatusCaptionIsDrawnTwiceOnePixelApart)
{
    struct Case {
        const char* text;
        int width;
        bool drawn;
    };
    const Case cases[] = {
        {"Signal Lost", 400, true},
        {nullptr, 400, true}, // the status text
        {"", 400, true},
        {"Signal Lost", 39, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "(null)") + " in " + std::to_string(c.width));
        OffscreenSurface surface(c.width, 80);
        const RECT rect = {0, 0, c.width, 80};
        DrawStatusCaption(surface.dc(), &rect, c.text, RGB(255, 255, 255), RGB(0, 0, 255));
        const QImage image = surface.image();
        const PixelBox first = FindPixels(image, IsWhiteText);
        const PixelBox second = FindPixels(image, IsBlueText);
        if (!c.drawn) {
            EXPECT_EQ(FindPixels(image, IsLit).count, 0);
            continue;
        }
        ASSERT_GT(first.count, 0);
        ASSERT_GT(second.count, 0);
        // The second drawing lies over the first, one pixel right and down.
        EXPECT_EQ(second.right, std::max(first.right, second.right));
        EXPECT_EQ(second.bottom, std::max(first.bottom, second.bottom));
        EXPECT_NEAR(second.CentreX() - first.CentreX(), 1.0, 1.0);
        EXPECT_NEAR(second.CentreY() - first.CentreY(), 1.0, 1.0);
        EXPECT_GE(std::min(first.left, second.left), c.width / 40);
        EXPECT_LE(std::max(first.right, second.right), c.width - c.width / 40);
        EXPECT_NEAR(first.CentreX(), c.width / 2.0, 12.0);
    }
    // A text too wide for 24 x 12 is drawn in a smaller font that keeps the margins.
    OffscreenSurface surface(200, 60);
    const RECT rect = {0, 0, 200, 60};
    DrawStatusCaption(surface.dc(), &rect, "Stopped at 23:59", RGB(255, 255, 255), RGB(0, 0, 255));
    const PixelBox all = FindPixels(surface.image(), IsLit);
    ASSERT_GT(all.count, 0);
    EXPECT_GE(all.left, 200 / 40);
    EXPECT_LE(all.right, 200 - 200 / 40);
}

} // namespace
