// The program's own icon pictures: every id the windows use has a drawing, the handles show it at
// the size asked for whatever the desktop's theme, and pictures of different meaning differ.
#include "platform/ui/icon_drawings_internal.h"
#include "platform/ui/icons.h"
#include "platform/ui/icons_internal.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <map>
#include <vector>

namespace {

// The ids of the main window, the control bar, the shuttle buttons, the state icons and the
// search dialog.
const std::vector<UINT> kDrawnIds = {128, 139, 141, 142, 143, 149, 150, 151, 152, 154, 161, 165,
                                     166, 168, 169, 170, 171, 172, 183, 184, 185, 193, 198, 201,
                                     202, 218, 226, 227, 229, 230, 237, 239, 240, 241, 242, 243,
                                     244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254};

QImage Drawn(UINT id, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(platform::ui::DrawIconPicture(id, painter, QRectF(0, 0, size, size))) << id;
    return image;
}

int SolidPixels(const QImage& image)
{
    int solid = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            solid += qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0;
        }
    }
    return solid;
}

class IconPicturesTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

TEST_F(IconPicturesTest, EveryIdHasAVisiblePictureAtEverySize)
{
    for (UINT id : kDrawnIds) {
        ASSERT_TRUE(platform::ui::HasIconDrawing(id)) << id;
        ASSERT_TRUE(platform::ui::HasIconResource(id)) << id;
        for (int size : {16, 24, 32}) {
            const QImage picture = Drawn(id, size);
            const int solid = SolidPixels(picture);
            // Neither empty nor a filled square.
            EXPECT_GT(solid, size * size / 12) << id << " at " << size;
            EXPECT_LT(solid, size * size) << id << " at " << size;
        }
    }
    EXPECT_FALSE(platform::ui::HasIconDrawing(1));
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    EXPECT_FALSE(platform::ui::DrawIconPicture(1, painter, QRectF(0, 0, 16, 16)));
}

// The handle shows the program's own drawing (not a theme's picture), at the size it was made for.
TEST_F(IconPicturesTest, HandlesShowTheDrawing)
{
    for (UINT id : {139u, 150u, 166u, 226u, 227u}) {
        for (int size : {16, 32}) {
            HICON icon =
                static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, 0));
            ASSERT_NE(icon, nullptr) << id;
            const QImage shown = platform::ui::IconImage(icon).convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(shown, Drawn(id, size).convertToFormat(QImage::Format_ARGB32)) << id << " at " << size;
        }
    }
}

// Buttons side by side must not look alike: the pictures of different commands differ, and the
// same picture serves the ids of one meaning.
TEST_F(IconPicturesTest, DifferentMeaningsLookDifferent)
{
    const std::vector<UINT> distinct = {128, 139, 141, 142, 143, 149, 150, 151, 152, 154, 161, 165, 166,
                                        168, 183, 184, 185, 193, 198, 201, 202, 218, 226, 227, 229, 230};
    std::map<UINT, QImage> pictures;
    for (UINT id : distinct) {
        pictures[id] = Drawn(id, 24);
    }
    for (size_t i = 0; i < distinct.size(); ++i) {
        for (size_t j = i + 1; j < distinct.size(); ++j) {
            EXPECT_NE(pictures[distinct[i]], pictures[distinct[j]]) << distinct[i] << " and " << distinct[j];
        }
    }
    EXPECT_EQ(Drawn(230, 24), Drawn(237, 24));
    EXPECT_EQ(Drawn(239, 24), Drawn(142, 24));
    EXPECT_EQ(Drawn(254, 24), Drawn(149, 24));
}

} // namespace
