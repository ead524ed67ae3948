// Aliased text from TextOutA, pixel for pixel as a painter draws the same text in the same font:
// the labels of the analytics overlay are drawn this way, many times a frame.
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/surface_internal.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>

#include <cstring>
#include <memory>
#include <string>

namespace {

using platform::gdi::ImageSurface;

// How the DC is set up for a whole run of texts.
struct AliasedTextSetup {
    const char* name;
    bool clipped;          // a clip region of several rectangles
    POINT viewport;        // the viewport origin
    int bkMode;            // TRANSPARENT or OPAQUE
    bool aliasedSurface;   // the surface asks for aliased text
    QImage::Format format; // of the surface's image
};

struct AliasedTextFont {
    int pixels;
    int weight;
};

// The clip region the clipped setups select (device coordinates): a band with a hole, so that it
// is made of several rectangles.
QRegion AliasedTextClip()
{
    return QRegion(8, 3, 150, 70) - QRegion(30, 12, 25, 14);
}

TEST(GdiAliasedText, TextOutDrawsThePixelsOfAPainter)
{
    reelo::test::EnsureQtApp();
    const AliasedTextSetup setups[] = {
        {"plain", false, {0, 0}, TRANSPARENT, false, QImage::Format_RGB32},
        {"clipped", true, {0, 0}, TRANSPARENT, false, QImage::Format_RGB32},
        {"clipped, moved viewport", true, {-3, 5}, TRANSPARENT, false, QImage::Format_RGB32},
        {"opaque, clipped, moved viewport", true, {2, -1}, OPAQUE, false, QImage::Format_RGB32},
        {"aliased surface", false, {1, 2}, TRANSPARENT, true, QImage::Format_RGB32},
        {"premultiplied image", true, {0, 0}, TRANSPARENT, false, QImage::Format_ARGB32_Premultiplied},
    };
    // The largest size is filled from the glyphs' outlines rather than drawn from glyph bitmaps: its
    // pixels are not the same wherever a line lies on the pixel grid. It comes first, and the
    // accented text before the others, while the font has drawn nothing yet: that is when a line of
    // it drawn at one place and moved to another shows pixels of its own.
    const AliasedTextFont fonts[] = {{69, FW_NORMAL}, {9, FW_NORMAL}, {13, FW_BOLD}, {25, FW_NORMAL}};
    const char* const texts[] = {"Caf\xE9 \xC4nderung 20\xB0"
                                 "C Wy gj|",
                                 "Person 12 (3.4 s)", "", "W"};
    // Inside, partly outside at each side, and wholly outside the image.
    const POINT places[] = {{10, 0}, {5, 6}, {-4, -7}, {190, 92}, {-500, 10}};
    const COLORREF colours[] = {RGB(200, 30, 40), RGB(0, 0, 0), RGB(255, 255, 255), RGB(17, 180, 250)};
    constexpr COLORREF kBackground = RGB(40, 90, 10);
    constexpr int kWidth = 220;
    constexpr int kHeight = 100;

    for (const AliasedTextSetup& setup : setups) {
        for (const AliasedTextFont& size : fonts) {
            SCOPED_TRACE(std::string(setup.name) + ", " + std::to_string(size.pixels) + " pixels");
            LOGFONTA log{};
            log.lfHeight = -size.pixels;
            log.lfWeight = size.weight;
            log.lfCharSet = ANSI_CHARSET;
            log.lfQuality = NONANTIALIASED_QUALITY;
            std::strncpy(log.lfFaceName, "Tahoma", LF_FACESIZE - 1);
            QFont font = platform::gdi::detail::MakeFont(log);
            const QFontMetrics metrics(font);
            font.setStyleStrategy(QFont::NoAntialias);

            auto surface = std::make_shared<ImageSurface>();
            surface->image = QImage(kWidth, kHeight, setup.format);
            surface->image.fill(QColor(128, 128, 128));
            surface->aliasedText = setup.aliasedSurface;
            QImage expected = surface->image.copy();
            HDC dc = platform::gdi::CreateSurfaceDC(surface);
            ASSERT_NE(dc, nullptr);
            HFONT gdiFont = CreateFontIndirectA(&log);
            SelectObject(dc, gdiFont);
            if (setup.clipped) {
                HRGN band = CreateRectRgn(8, 3, 158, 73);
                SelectClipRgn(dc, band);
                DeleteObject(band);
                ExcludeClipRect(dc, 30, 12, 55, 26);
            }
            SetViewportOrgEx(dc, setup.viewport.x, setup.viewport.y, nullptr);
            SetBkMode(dc, setup.bkMode);
            SetBkColor(dc, kBackground);

            int drawn = 0;
            for (const char* text : texts) {
                const QString string = platform::gdi::detail::ToQString(text, -1);
                for (const POINT& at : places) {
                    const COLORREF colour = colours[drawn++ % std::size(colours)];
                    SetTextColor(dc, colour);
                    {
                        QPainter painter(&expected);
                        if (setup.clipped) {
                            painter.setClipRegion(AliasedTextClip());
                        }
                        painter.translate(setup.viewport.x, setup.viewport.y);
                        if (setup.aliasedSurface) {
                            painter.setRenderHint(QPainter::TextAntialiasing, false);
                        }
                        if (setup.bkMode == OPAQUE) {
                            painter.fillRect(
                                QRect(at.x, at.y, metrics.horizontalAdvance(string), metrics.height()),
                                platform::gdi::detail::ToQColor(kBackground));
                        }
                        painter.setFont(font);
                        painter.setPen(platform::gdi::detail::ToQColor(colour));
                        painter.drawText(QPointF(at.x, at.y + metrics.ascent()), string);
                    }
                    ASSERT_TRUE(TextOutA(dc, at.x, at.y, text, static_cast<int>(std::strlen(text))));
                    ASSERT_TRUE(surface->image == expected)
                        << "\"" << text << "\" at " << at.x << ", " << at.y;
                }
            }
            DeleteDC(dc);
            DeleteObject(gdiFont);
        }
    }
}

} // namespace
