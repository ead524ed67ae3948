#include "platform/ui/clipboard.h"

#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "platform/win32/global_memory.h"
#include "tests/support/qt_app.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstring>
#include <thread>
#include <vector>

namespace {

class UiClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        QGuiApplication::clipboard()->clear();
    }
};

// A packed 24-bit DIB of width x height in one colour (bottom-up rows padded to 4 bytes).
HGLOBAL ClipboardTestDib(LONG width, LONG height, BYTE r, BYTE g, BYTE b, size_t cut = 0)
{
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t size = sizeof(BITMAPINFOHEADER) + stride * height - cut;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* bytes = static_cast<BYTE*>(GlobalLock(block));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::memcpy(bytes, &header, sizeof(header));
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            const size_t at = sizeof(header) + stride * y + 3 * x;
            if (at + 3 <= size) {
                bytes[at] = b;
                bytes[at + 1] = g;
                bytes[at + 2] = r;
            }
        }
    }
    GlobalUnlock(block);
    return block;
}

TEST_F(UiClipboard, PicturesGoOnAndComeOffAsBitmaps)
{
    // Closed: nothing goes on.
    HGLOBAL early = ClipboardTestDib(4, 4, 1, 2, 3);
    EXPECT_EQ(SetClipboardData(CF_DIB, early), nullptr);
    GlobalFree(early);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)); // one holder at a time
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    HGLOBAL dib = ClipboardTestDib(5, 3, 200, 100, 50);
    EXPECT_EQ(SetClipboardData(CF_DIB, dib), dib);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    // A block shorter than its rows is refused and stays the caller's.
    HGLOBAL cut = ClipboardTestDib(5, 3, 1, 1, 1, 8);
    EXPECT_EQ(SetClipboardData(CF_DIB, cut), nullptr);
    GlobalFree(cut);
    EXPECT_TRUE(CloseClipboard());

    const QImage image = QGuiApplication::clipboard()->image();
    ASSERT_EQ(image.size(), QSize(5, 3));
    EXPECT_EQ(image.pixel(4, 2), qRgb(200, 100, 50));

    // A bitmap taken off and drawn into: the drawing is what the clipboard holds once closed.
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    ASSERT_NE(bitmap, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(200, 100, 50));
    SetPixel(dc, 0, 0, RGB(0, 0, 255));
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_TRUE(CloseClipboard());
    const QImage drawn = QGuiApplication::clipboard()->image();
    EXPECT_EQ(drawn.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(drawn.pixel(1, 0), qRgb(200, 100, 50));

    // Another thread finds it open only once it is closed here.
    ASSERT_TRUE(OpenClipboard(nullptr));
    bool otherOpened = true;
    std::thread([&otherOpened]() { otherOpened = OpenClipboard(nullptr) != FALSE; }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
}

} // namespace
