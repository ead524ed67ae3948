// Blob extraction: 8-connected blobs in raster order with their boxes, the caller's mask consumed or
// kept by the copy flag, the minimum size and the copy threshold; on the moving-box scene's
// frame-difference masks the blobs are the box's leading and trailing edges.
#include "analytics/detect/va_blob_list.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"
#include "tests/support/va_object_boxes.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace va_blob_list_test {

void SetPixels(CVAImage& mask, std::initializer_list<POINT> points, BYTE value = 255)
{
    for (const POINT& p : points) {
        *mask.GetAt(p.x, p.y) = value;
    }
}

struct BlobFixture {
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 1}}};
    CVAContext context{-1, 32, 24};
    CVAObjectSet objects{&context};
};

} // namespace va_blob_list_test

using namespace va_blob_list_test;

TEST(VABlobList, DiagonalNeighboursAreOneBlob)
{
    BlobFixture f;
    CVAImage mask(CVAImage::FormatGrey, 32, 24, 0);
    SetPixels(mask, {{5, 5}, {6, 6}, {20, 3}, {19, 4}});
    CVABlobList blobs(&f.context, 1);
    blobs.ExtractBlobs(&mask, &f.objects, 1);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects), {{19, 3, 21, 5}, {5, 5, 7, 7}});
}

TEST(VABlobList, CopyFlagDecidesWhetherTheMaskIsConsumed)
{
    BlobFixture f;
    CVAImage mask(CVAImage::FormatGrey, 32, 24, 0);
    SetPixels(mask, {{1, 1}, {2, 1}, {10, 10}, {30, 20}});
    CVAImage original(mask);
    CVABlobList blobs(&f.context, 1);

    blobs.ExtractBlobs(&mask, &f.objects, 1);
    EXPECT_EQ(f.objects.GetCount(), 3);
    EXPECT_EQ(0, std::memcmp(mask.GetBuffer(), original.GetBuffer(), static_cast<size_t>(mask.GetSize())));

    blobs.ExtractBlobs(&mask, &f.objects, 0);
    EXPECT_EQ(f.objects.GetCount(), 3);
    EXPECT_EQ(mask.Sum(), 0.0);

    // A copy asked for after extractions without one, at the same size, still keeps the mask.
    mask.CopyFrom(original);
    blobs.ExtractBlobs(&mask, &f.objects, 1);
    EXPECT_EQ(f.objects.GetCount(), 3);
    EXPECT_EQ(0, std::memcmp(mask.GetBuffer(), original.GetBuffer(), static_cast<size_t>(mask.GetSize())));
}

TEST(VABlobList, BlobsComeInRasterOrderOfTheirFirstPixel)
{
    BlobFixture f;
    CVAImage mask(CVAImage::FormatGrey, 32, 24, 0);
    // A blob starting at (20, 2) and reaching left to column 3 on row 6; a dot at (8, 4) between;
    // a blob starting at (2, 3).
    SetPixels(mask, {{20, 2}, {19, 3}, {18, 4}, {17, 5}});
    for (int x = 3; x <= 17; ++x) {
        *mask.GetAt(x, 6) = 255;
    }
    SetPixels(mask, {{8, 4}, {2, 3}, {1, 4}, {30, 23}});
    CVABlobList blobs(&f.context, 1);
    blobs.ExtractBlobs(&mask, &f.objects, 0);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects),
                             {{3, 2, 21, 7}, {1, 3, 3, 5}, {8, 4, 9, 5}, {30, 23, 31, 24}});
    // The old objects go when the next extraction starts.
    SetPixels(mask, {{0, 0}});
    blobs.ExtractBlobs(&mask, &f.objects, 0);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects), {{0, 0, 1, 1}});
}

TEST(VABlobList, MinimumSizeAndCopyThreshold)
{
    BlobFixture f;
    CVAImage mask(CVAImage::FormatGrey, 32, 24, 0);
    // 2 x 5, 3 x 3 and 5 x 1 blobs of value 100 and one 3 x 3 blob of 255.
    for (int y = 0; y < 5; ++y) {
        SetPixels(mask, {{1, y}, {2, y}}, 100);
    }
    for (int y = 10; y < 13; ++y) {
        SetPixels(mask, {{10, y}, {11, y}, {12, y}}, 100);
        SetPixels(mask, {{20, y}, {21, y}, {22, y}}, 255);
    }
    for (int x = 0; x < 5; ++x) {
        SetPixels(mask, {{25 + x, 20}}, 100);
    }
    CVABlobList blobs(&f.context, 3);
    blobs.ExtractBlobs(&mask, &f.objects, 1);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects), {{20, 10, 23, 13}});
    blobs.SetCopyThreshold(48);
    blobs.ExtractBlobs(&mask, &f.objects, 1);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects), {{10, 10, 13, 13}, {20, 10, 23, 13}});
    EXPECT_EQ(*mask.GetAt(1, 0), 100);
}

TEST(VABlobList, ChromaOfAColourMaskIsNotSearched)
{
    BlobFixture f;
    CVAImage mask(CVAImage::FormatYV12, 32, 24, 255);
    std::memset(mask.GetBuffer(), 0, 32 * 24);
    SetPixels(mask, {{31, 23}});
    CVABlobList blobs(&f.context, 1);
    blobs.ExtractBlobs(&mask, &f.objects, 0);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects), {{31, 23, 32, 24}});
}

TEST(VABlobList, MovingBoxFrameDifferencesGiveItsEdges)
{
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 1}}};
    reelo::test::MovingBoxScene scene;
    CVAContext context(-1, scene.width, scene.height);
    CVAObjectSet objects(&context);
    CVABlobList blobs(&context, 1);
    CVAImage previous(CVAImage::FormatYV12, scene.width, scene.height);
    CVAImage current(CVAImage::FormatYV12, scene.width, scene.height);
    CVAImage difference(CVAImage::FormatGrey, scene.width, scene.height);
    CVAImage mask(CVAImage::FormatGrey, scene.width, scene.height);
    for (int i = 1; i < 20; ++i) {
        std::vector<BYTE> a = scene.FrameAt(i - 1), b = scene.FrameAt(i);
        std::memcpy(previous.GetBuffer(), a.data(), a.size());
        std::memcpy(current.GetBuffer(), b.data(), b.size());
        // The simple method: threshold of the difference with the previous frame.
        difference.AbsDiff(&previous, &current);
        mask.ThresholdFrom(&difference, 15);
        blobs.ExtractBlobs(&mask, &objects, 1);
        const RECT was = scene.BoxAt(i - 1), is = scene.BoxAt(i);
        SCOPED_TRACE(i);
        reelo::test::ExpectBoxes(
            reelo::test::CurrentBoxes(objects),
            {{was.left, is.top, is.left, is.bottom}, {was.right, is.top, is.right, is.bottom}});
    }
}
