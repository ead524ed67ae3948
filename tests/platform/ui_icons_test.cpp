// Drawing icons through a DC with DrawIconEx, checked pixel by pixel against the icon's own picture.
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "platform/ui/icons.h"
#include "platform/ui/icons_internal.h"
#include "platform/win32/last_error.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Any pixel that DrawIconEx paints differs from this grey, which lets the bounding-box search
// below find exactly the painted area.
constexpr QRgb kIconBackdrop = 0xFF808080u; // grey: neither the mask's black nor its white
constexpr UINT kPlayIconId = 139;

class IconDrawingTest : public ::testing::Test {
protected:
    // Each test gets a 96 by 80 image behind a DC, the 16 by 16 icon 139, and that icon's own
    // picture as the reference. An icon without both fully clear and fully solid pixels could not
    // tell the mask, image and blended cases apart, so the test is skipped.
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        m_surface = std::make_shared<platform::gdi::ImageSurface>();
        m_surface->image = QImage(96, 80, QImage::Format_RGB32);
        m_surface->image.fill(kIconBackdrop);
        m_dc = platform::gdi::CreateSurfaceDC(m_surface);
        ASSERT_NE(m_dc, nullptr);
        m_icon =
            static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(kPlayIconId), IMAGE_ICON, 16, 16, 0));
        ASSERT_NE(m_icon, nullptr);
        m_picture = platform::ui::IconImage(m_icon).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(m_picture.size(), QSize(16, 16));
        int clear = 0;
        int solid = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                clear += qAlpha(m_picture.pixel(x, y)) == 0 ? 1 : 0;
                solid += qAlpha(m_picture.pixel(x, y)) == 255 ? 1 : 0;
            }
        }
        if (clear == 0 || solid == 0) {
            GTEST_SKIP() << "the icon theme gives an icon without both clear and solid pixels";
        }
    }
    // SetUp can stop before the DC exists, so only a DC that was created is deleted.
    void TearDown() override
    {
        if (m_dc != nullptr) {
            DeleteDC(m_dc);
        }
    }

    QRgb At(int x, int y) const { return m_surface->image.pixel(x, y); }

    // The icon pixel (x, y) drawn over the grey backdrop as DrawIconEx draws it with these flags.
    QRgb Expected(int x, int y, UINT flags) const
    {
        const QRgb source = m_picture.pixel(x, y);
        const int alpha = qAlpha(source);
        // DI_NORMAL is DI_MASK | DI_IMAGE, so masking with it keeps just the two part bits and
        // sets any other flag aside.
        if ((flags & DI_NORMAL) == DI_MASK) {
            return alpha == 0 ? 0xFFFFFFFFu : 0xFF000000u;
        }
        if ((flags & DI_NORMAL) == DI_IMAGE) {
            return qRgb(qRed(source) * alpha / 255, qGreen(source) * alpha / 255,
                        qBlue(source) * alpha / 255);
        }
        const auto over = [alpha](int top, int bottom) {
            return (top * alpha + bottom * (255 - alpha)) / 255;
        };
        return qRgb(over(qRed(source), qRed(kIconBackdrop)), over(qGreen(source), qGreen(kIconBackdrop)),
                    over(qBlue(source), qBlue(kIconBackdrop)));
    }

    // A tolerance of 2 per channel allows for rounding differences between this integer blend and
    // the drawing code's.
    static bool Near(QRgb a, QRgb b)
    {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
               std::abs(qBlue(a) - qBlue(b)) <= 2;
    }

    std::shared_ptr<platform::gdi::ImageSurface> m_surface;
    HDC m_dc = nullptr;
    HICON m_icon = nullptr;
    QImage m_picture;
};

TEST_F(IconDrawingTest, EachPartOfTheIconAsTheFlagsAsk)
{
    for (UINT flags : {DI_NORMAL, DI_IMAGE, DI_MASK}) {
        SCOPED_TRACE(flags);
        m_surface->image.fill(kIconBackdrop);
        // A zero width and height without DI_DEFAULTSIZE draw the icon at its own 16 by 16.
        ASSERT_TRUE(DrawIconEx(m_dc, 10, 20, m_icon, 0, 0, 0, nullptr, flags));
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_TRUE(Near(At(10 + x, 20 + y), Expected(x, y, flags))) << x << ", " << y;
            }
        }
        // Nothing beyond the icon's own 16 x 16.
        EXPECT_EQ(At(9, 20), kIconBackdrop);
        // Column 26 and row 36 are the first ones past the icon drawn at (10, 20).
        EXPECT_EQ(At(26, 20), kIconBackdrop);
        EXPECT_EQ(At(10, 36), kIconBackdrop);
    }
}

TEST_F(IconDrawingTest, SizeComesFromTheCallTheIconOrTheDefault)
{
    struct Case {
        int cx;
        int cy;
        UINT flags;
        int width;
        int height;
    };
    // With zero sizes the icon's own 16 is used, and given sizes are taken as they are.
    // DI_DEFAULTSIZE replaces only a zero dimension with 32, so 48 by 0 gives 48 by 32.
    const Case cases[] = {
        {0, 0, DI_NORMAL, 16, 16},
        {40, 24, DI_NORMAL, 40, 24},
        {0, 0, DI_NORMAL | DI_DEFAULTSIZE, 32, 32},
        {48, 0, DI_NORMAL | DI_DEFAULTSIZE, 48, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cx << " x " << c.cy << " flags " << c.flags);
        m_surface->image.fill(kIconBackdrop);
        // A white brush fills exactly the rectangle the icon is drawn into.
        ASSERT_TRUE(DrawIconEx(m_dc, 4, 6, m_icon, c.cx, c.cy, 0,
                               static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), c.flags));
        // The box starts inverted so that the first painted pixel sets it. If nothing is painted,
        // right - left + 1 is negative and the width check fails.
        int left = m_surface->image.width();
        int top = m_surface->image.height();
        int right = -1;
        int bottom = -1;
        for (int y = 0; y < m_surface->image.height(); ++y) {
            for (int x = 0; x < m_surface->image.width(); ++x) {
                if (At(x, y) != kIconBackdrop) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
            }
        }
        EXPECT_EQ(left, 4);
        EXPECT_EQ(top, 6);
        EXPECT_EQ(right - left + 1, c.width);
        EXPECT_EQ(bottom - top + 1, c.height);
    }
}

TEST_F(IconDrawingTest, PositionIsInLogicalCoordinates)
{
    // The viewport origin (30, 5) moves the logical point (2, 3) to the device point (32, 8).
    SetViewportOrgEx(m_dc, 30, 5, nullptr);
    ASSERT_TRUE(DrawIconEx(m_dc, 2, 3, m_icon, 0, 0, 0, nullptr, DI_MASK));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Mask output is pure black or white, so exact equality holds here without Near.
            ASSERT_EQ(At(32 + x, 8 + y), Expected(x, y, DI_MASK)) << x << ", " << y;
        }
    }
}

TEST_F(IconDrawingTest, FailuresSayWhy)
{
    struct Case {
        HDC dc;
        HICON icon;
        UINT flags;
        DWORD error;
    };
    // A null pointer or one that is not an icon or DC handle is an invalid handle. Flags that ask
    // for neither the mask nor the image, 0 or DI_DEFAULTSIZE alone, are an invalid parameter.
    const Case cases[] = {
        {m_dc, nullptr, DI_NORMAL, ERROR_INVALID_HANDLE},
        {m_dc, reinterpret_cast<HICON>(&m_picture), DI_NORMAL, ERROR_INVALID_HANDLE},
        {reinterpret_cast<HDC>(&m_picture), m_icon, DI_NORMAL, ERROR_INVALID_HANDLE},
        {m_dc, m_icon, 0, ERROR_INVALID_PARAMETER},
        {m_dc, m_icon, DI_DEFAULTSIZE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Clearing the last error first means a code left by an earlier call cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_FALSE(DrawIconEx(c.dc, 0, 0, c.icon, 0, 0, 0, nullptr, c.flags));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // None of the failed calls may touch the surface, which still holds the backdrop from SetUp.
    for (int y = 0; y < m_surface->image.height(); ++y) {
        for (int x = 0; x < m_surface->image.width(); ++x) {
            ASSERT_EQ(At(x, y), kIconBackdrop) << x << ", " << y;
        }
    }
}

} // namespace
