#include "analytics/model/va_frame_pair.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_image.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace va_frame_pair_test {

constexpr int kTestChannel = -1;

void SetKernelResolution(int kernelResolution)
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(kTestChannel).GetString());
    key.WriteDWord("KernelResolution", static_cast<DWORD>(kernelResolution));
}

BITMAPINFOHEADER HeaderOf(int width, int height)
{
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 12;
    header.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3 / 2;
    return header;
}

// A shared picture of `bytes` bytes of the given luma and neutral chroma whose header claims a
// width x height YV12 picture (a block shorter than that when bytes is smaller).
CSharedImage* MakeShortShared(int width, int height, size_t bytes, BYTE luma)
{
    CSharedImage* holder = nullptr;
    CSharedImage* image = AcquireSharedImage(holder, bytes, nullptr);
    if (image == nullptr || image->GetBits() == nullptr) {
        ReleaseSharedImage(holder);
        return nullptr;
    }
    std::memset(image->GetBits(), luma, bytes);
    const BITMAPINFOHEADER header = HeaderOf(width, height);
    image->SetHeader(&header);
    return holder;
}

} // namespace va_frame_pair_test

TEST(VAFramePairTest, AnalysisSizeFollowsTheKernelResolution)
{
    struct Case {
        int kernel, width, height, analysisWidth, analysisHeight;
    };
    const Case cases[] = {
        {0, 704, 288, 352, 288},        // one field per picture: half the width
        {0, 720, 240, 360, 240},        // one field even above the pixel limit
        {1, 704, 288, 352, 288},        //
        {0, 352, 288, 352, 288},        // exactly the limit of kernel 0
        {0, 1280, 960, 364, 272},       // s = sqrt(101376 / 1228800), sides down to multiples of 4
        {0, 1920, 1080, 424, 236},      //
        {1, 704, 576, 704, 576},        // exactly the limit of kernel 1
        {1, 1280, 960, 732, 548},       //
        {2, 1280, 960, 1180, 884},      //
        {2, 1024, 1024, 1024, 1024},    // exactly the limit of kernel 2
        {10, 3840, 2160, 3840, 2160},   // under the limit of kernel 10
        {10, 25600, 9600, 10572, 3964}, //
        {7, 1280, 960, 364, 272},       // an unknown kernel takes the limit of kernel 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << ", " << c.width << " x " << c.height);
        va_frame_pair_test::SetKernelResolution(c.kernel);
        CVAFramePair pair;
        const BITMAPINFOHEADER header = va_frame_pair_test::HeaderOf(c.width, c.height);
        EXPECT_TRUE(pair.UpdateSize(va_frame_pair_test::kTestChannel, &header));
        EXPECT_EQ(pair.GetAnalysisWidth(), c.analysisWidth);
        EXPECT_EQ(pair.GetAnalysisHeight(), c.analysisHeight);
        EXPECT_EQ(pair.GetSourceWidth(), c.width);
        EXPECT_EQ(pair.GetSourceHeight(), c.height);
        // The same source and kernel again change nothing; a new kernel does.
        EXPECT_FALSE(pair.UpdateSize(va_frame_pair_test::kTestChannel, &header));
        va_frame_pair_test::SetKernelResolution(c.kernel + 1);
        EXPECT_TRUE(pair.UpdateSize(va_frame_pair_test::kTestChannel, &header));
    }
    va_frame_pair_test::SetKernelResolution(0);
}

TEST(VAFramePairTest, FramesAlternateBetweenCurrentAndPrevious)
{
    va_frame_pair_test::SetKernelResolution(0);
    CVAFramePair pair;
    const int width = 352;
    const int height = 288;

    CSharedImage* first =
        reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(width, height, 10), width, height);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(pair.SetFrame(va_frame_pair_test::kTestChannel, first));
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(pair.GetCurrentImage(), nullptr);
    ASSERT_NE(pair.GetPreviousImage(), nullptr);
    // After a size change the previous picture is a copy of the current one.
    EXPECT_EQ(*pair.GetCurrentImage()->GetAt(0), 10);
    EXPECT_EQ(*pair.GetPreviousImage()->GetAt(0), 10);
    EXPECT_EQ(*pair.GetPreviousImage()->GetAt(width * height * 3 / 2 - 1), 128);

    CVAImage* const pictureA = pair.GetCurrentImage();
    CVAImage* const pictureB = pair.GetPreviousImage();
    CSharedImage* second =
        reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(width, height, 20), width, height);
    // A second holder keeps the picture alive to see the pair drop its reference.
    CSharedImage* kept = second;
    AcquireSharedImage(kept, 0, nullptr);
    EXPECT_FALSE(pair.SetFrame(va_frame_pair_test::kTestChannel, second));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1);
    ReleaseSharedImage(kept);
    EXPECT_EQ(pair.GetCurrentImage(), pictureB);
    EXPECT_EQ(pair.GetPreviousImage(), pictureA);
    EXPECT_EQ(*pair.GetCurrentImage()->GetAt(0), 20);
    EXPECT_EQ(*pair.GetPreviousImage()->GetAt(0), 10);

    CSharedImage* third =
        reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(width, height, 30), width, height);
    EXPECT_FALSE(pair.SetFrame(va_frame_pair_test::kTestChannel, third));
    EXPECT_EQ(pair.GetCurrentImage(), pictureA);
    EXPECT_EQ(*pair.GetCurrentImage()->GetAt(0), 30);
    EXPECT_EQ(*pair.GetPreviousImage()->GetAt(0), 20);

    // A new source size makes new pictures, both holding the new frame.
    const int bigWidth = 1280;
    const int bigHeight = 960;
    std::vector<BYTE> big = reelo::test::MakeFlatYV12(bigWidth, bigHeight, 40);
    std::memset(big.data() + bigWidth * bigHeight, 90, bigWidth * bigHeight / 4); // first chroma plane
    CSharedImage* fourth = reelo::test::MakeSharedYV12(big, bigWidth, bigHeight);
    EXPECT_TRUE(pair.SetFrame(va_frame_pair_test::kTestChannel, fourth));
    ASSERT_NE(pair.GetCurrentImage(), nullptr);
    EXPECT_EQ(pair.GetCurrentImage()->GetWidth(), 364);
    EXPECT_EQ(pair.GetCurrentImage()->GetHeight(), 272);
    EXPECT_EQ(pair.GetPreviousImage()->GetWidth(), 364);
    for (CVAImage* image : {pair.GetCurrentImage(), pair.GetPreviousImage()}) {
        EXPECT_EQ(*image->GetAt(363, 271), 40);
        EXPECT_EQ(*image->GetUAt(0, 0), 90); // resized with chroma
        EXPECT_EQ(*image->GetVAt(181, 135), 128);
    }
}

TEST(VAFramePairTest, PicturesOutsideTheAnalysisLimitsAreOnlyReleased)
{
    va_frame_pair_test::SetKernelResolution(0);
    const int sizes[][2] = {{0, 240}, {352, 0}, {-352, 240}, {352, -240}, {25601, 240}, {352, 9601}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        CVAFramePair pair;
        CSharedImage* shared = va_frame_pair_test::MakeShortShared(size[0], size[1], 64, 50);
        ASSERT_NE(shared, nullptr);
        CSharedImage* kept = shared;
        AcquireSharedImage(kept, 0, nullptr);
        EXPECT_FALSE(pair.SetFrame(va_frame_pair_test::kTestChannel, shared));
        EXPECT_EQ(shared, nullptr);
        EXPECT_EQ(kept->GetRefCount(), 1);
        ReleaseSharedImage(kept);
        EXPECT_EQ(pair.GetCurrentImage(), nullptr);
        EXPECT_EQ(pair.GetPreviousImage(), nullptr);
        EXPECT_EQ(pair.GetAnalysisWidth(), 0);
    }

    // A picture without a header is released too, and a refused picture leaves earlier ones.
    CVAFramePair pair;
    CSharedImage* good = reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(64, 48, 70), 64, 48);
    EXPECT_TRUE(pair.SetFrame(va_frame_pair_test::kTestChannel, good));
    CSharedImage* headerless = nullptr;
    AcquireSharedImage(headerless, 16, nullptr);
    EXPECT_FALSE(pair.SetFrame(va_frame_pair_test::kTestChannel, headerless));
    EXPECT_EQ(headerless, nullptr);
    CSharedImage* tooWide = va_frame_pair_test::MakeShortShared(30000, 48, 64, 0);
    EXPECT_FALSE(pair.SetFrame(va_frame_pair_test::kTestChannel, tooWide));
    ASSERT_NE(pair.GetCurrentImage(), nullptr);
    EXPECT_EQ(pair.GetAnalysisWidth(), 64);
    EXPECT_EQ(*pair.GetCurrentImage()->GetAt(0), 70);
    CSharedImage* none = nullptr;
    EXPECT_FALSE(pair.SetFrame(va_frame_pair_test::kTestChannel, none));
}

TEST(VAFramePairTest, SizeChangedByTheCallerRemakesThePictures)
{
    va_frame_pair_test::SetKernelResolution(0);
    CVAFramePair pair;
    CSharedImage* small = reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(64, 48, 10), 64, 48);
    EXPECT_TRUE(pair.SetFrame(va_frame_pair_test::kTestChannel, small));
    // The caller takes the new size first: SetFrame sees no change but must not keep 64 x 48
    // pictures for a 352 x 288 frame.
    const BITMAPINFOHEADER header = va_frame_pair_test::HeaderOf(352, 288);
    EXPECT_TRUE(pair.UpdateSize(va_frame_pair_test::kTestChannel, &header));
    CSharedImage* large = reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(352, 288, 20), 352, 288);
    pair.SetFrame(va_frame_pair_test::kTestChannel, large);
    for (CVAImage* image : {pair.GetCurrentImage(), pair.GetPreviousImage()}) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), 352);
        EXPECT_EQ(image->GetHeight(), 288);
        EXPECT_EQ(*image->GetAt(351, 287), 20);
    }
}

TEST(VAFramePairTest, ShortPicturesAreNeverReadPastTheirBlock)
{
    va_frame_pair_test::SetKernelResolution(0);
    struct Case {
        int width, height;
    };
    // Copied as they are, and resized (1280 x 960 is above the pixel limit of kernel 0).
    const Case cases[] = {{352, 288}, {1280, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        CVAFramePair pair;
        // Half of the luma plane only.
        CSharedImage* shared = va_frame_pair_test::MakeShortShared(
            c.width, c.height, static_cast<size_t>(c.width) * c.height / 2, 60);
        EXPECT_TRUE(pair.SetFrame(va_frame_pair_test::kTestChannel, shared));
        CVAImage* current = pair.GetCurrentImage();
        ASSERT_NE(current, nullptr);
        ASSERT_NE(current->GetBuffer(), nullptr);
        EXPECT_EQ(*current->GetAt(0, 0), 60);
        EXPECT_EQ(*current->GetAt(current->GetWidth() - 1, current->GetHeight() - 1), 128);
        EXPECT_EQ(*current->GetUAt(0, 0), 128);
    }
}
