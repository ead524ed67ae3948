// The Haar-cascade face detector: its image buffer and detection clusters, the cascade file and its
// faults, the search's face size limits and scales, the face squares, agreement with OpenCV's
// cascade classifier on drawn faces, and the face rule that runs and draws it.
#include "analytics/detect/va_haar_cascade.h"
#include "analytics/detect/va_haar_detector.h"
#include "analytics/image/va_integral_ops.h"
#include "analytics/model/va_context.h"
#include "analytics/rules/va_haar_face_rule.h"
#include "platform/gdi/gdi.h"
#include "tests/support/haar_cascade_text.h"
#include "tests/support/va_segment_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#if defined(REELO_HAVE_OPENCV_OBJDETECT)
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

using reelo::test::DrawnFace;

// ---- CVAGrayImage ----

TEST(VAGrayImage, StrideAndNamesFollowTheTypeCode)
{
    // Per these cases, a row holds width × channels × element size bytes, rounded up to a multiple
    // of 4. The complex "c" types take two elements, and a planar layout counts a single channel.
    // For 32fc with 3 channels, 1 × 3 × 8 = 24, and for planar 8u at width 5, 5 becomes 8.
    struct Case {
        int type;
        const char* name;
        int channels;
        BOOL planar;
        int width;
        int stride;
    };
    const Case cases[] = {
        {kVAGray8u, "8u", 1, FALSE, 5, 8},      {kVAGray16u, "16u", 1, FALSE, 3, 8},
        {kVAGray32u, "32u", 1, FALSE, 3, 12},   {kVAGray8s, "8s", 3, FALSE, 3, 12},
        {kVAGray16s, "16s", 1, FALSE, 1, 4},    {kVAGray32s, "32s", 1, FALSE, 1, 4},
        {kVAGray64s, "64s", 1, FALSE, 3, 24},   {kVAGray32f, "32f", 2, FALSE, 3, 24},
        {kVAGray64f, "64f", 1, FALSE, 1, 8},    {kVAGray8sc, "8sc", 1, FALSE, 3, 8},
        {kVAGray16sc, "16sc", 1, FALSE, 1, 4},  {kVAGray32sc, "32sc", 1, FALSE, 1, 8},
        {kVAGray64sc, "64sc", 1, FALSE, 1, 16}, {kVAGray32fc, "32fc", 3, FALSE, 1, 24},
        {kVAGray64fc, "64fc", 1, FALSE, 1, 16}, {kVAGray8u, "8u", 3, TRUE, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CVAGrayImage::GetTypeName(c.type), c.name);
        EXPECT_EQ(CVAGrayImage::GetStrideFor(c.width, c.channels, c.type, c.planar), c.stride);
    }
    // Type codes 0 and 24 have no name. Layout names are C for interleaved and P for planar, with
    // an A in front for 4 channels; 0 or 5 channels give an empty name.
    EXPECT_EQ(CVAGrayImage::GetTypeName(0), "");
    EXPECT_EQ(CVAGrayImage::GetTypeName(24), "");
    EXPECT_EQ(CVAGrayImage::GetLayoutName(1, FALSE), "C1");
    EXPECT_EQ(CVAGrayImage::GetLayoutName(3, TRUE), "P3");
    EXPECT_EQ(CVAGrayImage::GetLayoutName(4, FALSE), "AC4");
    EXPECT_EQ(CVAGrayImage::GetLayoutName(4, TRUE), "AP4");
    EXPECT_EQ(CVAGrayImage::GetLayoutName(0, FALSE), "");
    EXPECT_EQ(CVAGrayImage::GetLayoutName(5, TRUE), "");
}

TEST(VAGrayImage, CreateZeroesShrinkKeepsTheBlockCopyDuplicates)
{
    CVAGrayImage image;
    // For 5 × 4 with 3 planar channels, the stride is 8 and the block is 8 × 4 × 3 = 96 bytes, all
    // zero.
    ASSERT_TRUE(image.Create(5, 4, 3, kVAGray8u, TRUE));
    EXPECT_EQ(image.GetStride(), 8);
    EXPECT_EQ(image.GetBlockSize(), 8u * 4 * 3); // planar: one block a channel
    EXPECT_TRUE(image.IsOwner());
    for (size_t i = 0; i < image.GetBlockSize(); ++i) {
        ASSERT_EQ(image.GetBits()[i], 0);
    }
    // Byte 9 is marked so that Copy can later be shown to carry the content across.
    image.GetBits()[9] = 7;
    BYTE* block = image.GetBits();
    // Shrink refuses a size that is not smaller and a zero width. When it accepts, it keeps the
    // same block and changes only the dimensions.
    EXPECT_FALSE(image.Shrink(5, 4)); // not smaller
    EXPECT_FALSE(image.Shrink(0, 2));
    EXPECT_TRUE(image.Shrink(4, 3));
    EXPECT_EQ(image.GetBits(), block);
    EXPECT_EQ(image.GetWidth(), 4);

    CVAGrayImage copy;
    ASSERT_TRUE(copy.Copy(image));
    EXPECT_EQ(copy.GetWidth(), 4);
    EXPECT_EQ(copy.GetBits()[9], 7);

    // Narrower rows may need more room than the block has (4-byte rounding).
    CVAGrayImage row;
    // A 4 × 1 image has a 4-byte block. A 1 × 3 shape needs a stride of 4 for each of 3 rows, 12
    // bytes, so Shrink refuses it.
    ASSERT_TRUE(row.Create(4, 1, 1, kVAGray8u, FALSE));
    EXPECT_FALSE(row.Shrink(1, 3));

    // A failed Create leaves the image with no bits.
    EXPECT_FALSE(image.Create(0, 4, 1, kVAGray8u, FALSE));
    EXPECT_EQ(image.GetBits(), nullptr);
    // 65536 × 65536 pixels at 8 bytes each come to 32 GiB, which Create refuses.
    EXPECT_FALSE(image.Create(1 << 16, 1 << 16, 1, kVAGray64f, FALSE)); // above the block limit
}

// ---- CVADetectionClusters ----

TEST(VADetectionClusters, AddGrowsTheTableByTenAndMembersByTwenty)
{
    CVADetectionClusters clusters(3);
    // Capacity starts at 10, whatever the constructor argument.
    EXPECT_EQ(clusters.GetCapacity(), 10);
    EXPECT_TRUE(clusters.IsClean());
    for (int k = 0; k < 11; ++k) {
        // A cluster index of −1 appends a new cluster with this detection as its first member. The
        // eleventh append grows the table from 10 to 20.
        clusters.Add(-1, k, 2 * k, 30);
    }
    EXPECT_EQ(clusters.GetCount(), 11);
    EXPECT_EQ(clusters.GetCapacity(), 20);
    for (int i = 0; i < 20; ++i) {
        // These 20 members join cluster 4 after the one it got at k = 4, making 21. The member
        // table grows from 20 to 40.
        clusters.Add(4, i, i, 31);
    }
    EXPECT_EQ(clusters.GetMemberCount(4), 21);
    EXPECT_EQ(clusters.GetMemberCapacity(4), 40);
    // Cluster 4's first member came from k = 4, so its x is 4 and its y is 2 × 4 = 8.
    EXPECT_EQ(clusters.GetX(4, 0), 4);
    EXPECT_EQ(clusters.GetY(4, 0), 8);
    EXPECT_EQ(clusters.GetSize(4, 20), 31);
    // Index 11 equals the count, so the add is ignored and the getters for that index return 0.
    clusters.Add(11, 0, 0, 1); // beyond the clusters: nothing
    EXPECT_EQ(clusters.GetCount(), 11);
    EXPECT_EQ(clusters.GetMemberCount(11), 0);
    EXPECT_EQ(clusters.GetX(11, 0), 0);
}

TEST(VADetectionClusters, MergeMarkedGathersIntoTheFirstMarkedAndClosesUp)
{
    // The clusters start with x from 100 to 104, and cluster 3 then gets a second member at 203.
    CVADetectionClusters clusters(10);
    for (int k = 0; k < 5; ++k) {
        clusters.Add(-1, 100 + k, 0, 10);
    }
    clusters.Add(3, 203, 0, 10);
    clusters.Mark(1);
    clusters.Mark(3);
    clusters.Mark(4);
    clusters.Mark(7); // outside: ignored
    EXPECT_FALSE(clusters.IsClean());
    EXPECT_TRUE(clusters.IsMarked(3));
    // The marked clusters 1, 3 and 4 gather into cluster 1 in index order, giving members 101,
    // 103, 203 and 104. The unmarked clusters 0 and 2 close up around it, and every mark is
    // cleared.
    clusters.MergeMarked();
    EXPECT_TRUE(clusters.IsClean());
    ASSERT_EQ(clusters.GetCount(), 3);
    EXPECT_EQ(clusters.GetX(0, 0), 100);
    EXPECT_EQ(clusters.GetX(2, 0), 102);
    ASSERT_EQ(clusters.GetMemberCount(1), 4);
    const int expected[] = {101, 103, 203, 104};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(clusters.GetX(1, i), expected[i]);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(clusters.IsMarked(k));
    }
}

TEST(VADetectionClusters, SimilarSizesJoinAndDetectionsBridgeClusters)
{
    const float distance = 40.0f;
    // (1.2⁴ − 0.9999) × 100 ≈ 107.37, the same tolerance that CountMatches passes.
    const float tolerance = (1.2f * 1.2f * 1.2f * 1.2f - 0.9999f) * 100.0f;
    {
        CVADetectionClusters clusters(10);
        clusters.AddDetection(100, 100, 30, distance, tolerance);
        clusters.AddDetection(100, 100, 60, distance, tolerance);
        // At one place, sizes 30 and 60 join a single cluster, while 30 and 63 stay in two.
        EXPECT_EQ(clusters.GetCount(), 1);
    }
    {
        CVADetectionClusters clusters(10);
        clusters.AddDetection(100, 100, 30, distance, tolerance);
        clusters.AddDetection(100, 100, 63, distance, tolerance);
        EXPECT_EQ(clusters.GetCount(), 2);
    }
    // Distance: at most 40 % of the larger size (12 for 30).
    EXPECT_TRUE(CVADetectionClusters::AreSimilar(0, 0, 30, 12, 0, 30, distance, tolerance));
    EXPECT_FALSE(CVADetectionClusters::AreSimilar(0, 0, 30, 12, 1, 30, distance, tolerance));
    // A detection between two clusters joins the first and brings the other into it.
    CVADetectionClusters clusters(10);
    clusters.AddDetection(0, 0, 30, distance, tolerance);
    clusters.AddDetection(500, 500, 30, distance, tolerance);
    clusters.AddDetection(20, 0, 30, distance, tolerance);
    EXPECT_EQ(clusters.GetCount(), 3);
    clusters.AddDetection(10, 0, 30, distance, tolerance);
    ASSERT_EQ(clusters.GetCount(), 2);
    EXPECT_EQ(clusters.GetMemberCount(0), 3);
    EXPECT_EQ(clusters.GetX(0, 1), 10);
    EXPECT_EQ(clusters.GetX(0, 2), 20);
    EXPECT_EQ(clusters.GetX(1, 0), 500);
}

// ---- Window operations ----

TEST(VAIntegralOps, IntegralsDeviationShrinkAndMaxFilter)
{
    const int w = 7;
    const int h = 5;
    std::vector<BYTE> picture(w * h);
    for (int i = 0; i < w * h; ++i) {
        // Multiplying by 37 modulo 251 makes neighbouring bytes differ, so a wrong window shows in
        // the result.
        picture[i] = static_cast<BYTE>(i * 37 % 251);
    }
    // The integral tables are one row and one column larger than the picture. The 99 fill shows
    // any entry that IntegralImages leaves unwritten.
    std::vector<uint32_t> sum((w + 1) * (h + 1), 99);
    std::vector<uint64_t> squares((w + 1) * (h + 1), 99);
    ASSERT_TRUE(
        va_integral::IntegralImages(picture.data(), w, w, h, sum.data(), w + 1, squares.data(), w + 1));
    // The window at (2, 1), 4 x 3.
    double s = 0;
    double q = 0;
    for (int y = 1; y < 4; ++y) {
        for (int x = 2; x < 6; ++x) {
            s += picture[y * w + x];
            q += picture[y * w + x] * picture[y * w + x];
        }
    }
    const double mean = s / 12;
    // The window at picture (2, 1) starts at row 1, column 2 of the tables, hence the offset (w +
    // 1) + 2.
    const float deviation = va_integral::WindowDeviation(sum.data() + (w + 1) + 2, w + 1,
                                                         squares.data() + (w + 1) + 2, w + 1, 4, 3);
    // The expected value is the population standard deviation, √(mean of squares − mean²), over
    // the 12 pixels.
    EXPECT_NEAR(deviation, std::sqrt(q / 12 - mean * mean), 1e-3);
    // A zero width is refused.
    EXPECT_FALSE(
        va_integral::IntegralImages(picture.data(), w, 0, h, sum.data(), w + 1, squares.data(), w + 1));

    // Shrinking by area: 4 x 2 to 2 x 1 averages 2 x 2 blocks; 3 to 2 weighs the middle pixel half.
    const BYTE four[] = {0, 100, 200, 200, 100, 100, 0, 0};
    BYTE two[2] = {};
    // The 2 × 2 blocks are {0, 100, 100, 100} with mean 75 and {200, 200, 0, 0} with mean 100.
    ASSERT_TRUE(va_integral::ResizeSuperSample(four, 4, 4, 2, two, 2, 2, 1));
    EXPECT_EQ(two[0], 75);
    EXPECT_EQ(two[1], 100);
    const BYTE three[] = {0, 90, 180};
    ASSERT_TRUE(va_integral::ResizeSuperSample(three, 3, 3, 1, two, 2, 2, 1));
    EXPECT_EQ(two[0], 30);                                                      // (0 + 90 / 2) / 1.5
    EXPECT_EQ(two[1], 150);                                                     // (90 / 2 + 180) / 1.5
    // Growing and a zero target are both refused.
    EXPECT_FALSE(va_integral::ResizeSuperSample(three, 3, 3, 1, two, 4, 4, 1)); // growing
    EXPECT_FALSE(va_integral::ResizeSuperSample(three, 3, 3, 1, two, 0, 0, 1));

    // A 5 x 5 maximum spreads a survivor two pixels each way and stops at the picture's edge.
    std::vector<BYTE> mask(8 * 6, 0);
    // The one survivor sits at (6, 1). A reach of 2 spans columns 4 to 8 and rows −1 to 3, clipped
    // to columns 4 to 7 and rows 0 to 3. work is scratch space the filter may resize.
    mask[1 * 8 + 6] = 255;
    std::vector<BYTE> work;
    va_integral::MaxFilterSquare(mask.data(), 8, 8, 6, 2, work);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool near = x >= 4 && y <= 3;
            EXPECT_EQ(mask[y * 8 + x], near ? 255 : 0) << x << "," << y;
        }
    }
}

// ---- The cascade file ----

TEST(VAHaarCascade, ParsesTheTextAndRefusesWhatDoesNotAddUp)
{
    VAHaarCascade cascade;
    std::string error;
    // On failure the error string receives the reason, which the assertion prints.
    ASSERT_TRUE(ParseHaarCascade(reelo::test::MakeTwoBandCascadeText(0.5f), &cascade, &error)) << error;
    EXPECT_EQ(cascade.windowWidth, 24);
    ASSERT_EQ(cascade.stages.size(), 1u);
    ASSERT_EQ(cascade.rects.size(), 2u);
    EXPECT_EQ(cascade.rects[1].y, 12);
    EXPECT_FLOAT_EQ(cascade.rects[1].weight, -2.0f);
    EXPECT_FLOAT_EQ(cascade.classifiers[0].threshold, -0.5f);
    EXPECT_FLOAT_EQ(cascade.classifiers[0].above, -1.0f);

    struct Case {
        const char* name;
        const char* text;
    };
    // Each text breaks one rule: header counts that disagree with the stages, classifiers or
    // rectangles that follow, a window or count out of range, a rectangle that is empty or lies
    // outside the window, a token that is not a finite number, or text that ends early.
    const Case bad[] = {
        {"classifiers short of C", "24 24 1 2 1\n1 0\n1\n0 0 4 4 1\n0 -1 1\n"},
        {"rectangles short of R", "24 24 1 1 2\n1 0\n1\n0 0 4 4 1\n0 -1 1\n"},
        {"stage beyond C", "24 24 1 1 1\n2 0\n1\n0 0 4 4 1\n0 -1 1\n1\n0 0 4 4 1\n0 -1 1\n"},
        {"rectangles beyond R", "24 24 1 1 1\n1 0\n2\n0 0 4 4 1\n0 0 4 4 1\n0 -1 1\n"},
        {"negative window", "-24 24 1 1 1\n1 0\n1\n0 0 4 4 1\n0 -1 1\n"},
        {"huge window", "100000 24 0 0 0\n"},
        {"negative count", "24 24 -1 0 0\n"},
        {"negative rectangle count", "24 24 1 1 0\n1 0\n-1\n0 -1 1\n"},
        {"empty rectangle", "24 24 1 1 1\n1 0\n1\n0 0 0 4 1\n0 -1 1\n"},
        {"rectangle outside", "24 24 1 1 1\n1 0\n1\n20 0 8 4 1\n0 -1 1\n"},
        {"rectangle far outside", "24 24 1 1 1\n1 0\n1\n2147483647 0 1 4 1\n0 -1 1\n"},
        {"not a number", "24 24 1 1 1\n1 zero\n1\n0 0 4 4 1\n0 -1 1\n"},
        {"not finite", "24 24 1 1 1\n1 0\n1\n0 0 4 4 inf\n0 -1 1\n"},
        {"cut short", "24 24 1 1 1\n1 0\n1\n0 0 4"},
        {"empty", ""},
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(ParseHaarCascade(c.text, &cascade)) << c.name;
    }
    // Huge totals in the header allocate nothing: the text simply runs out.
    EXPECT_FALSE(ParseHaarCascade("24 24 2147483647 2147483647 2147483647\n1 0\n", &cascade));
}

TEST(VAHaarCascade, ConvertsOpenCvsFrontalFaceCascade)
{
    // The conversion returns an empty string when the OpenCV data is not installed, and then the
    // test is skipped.
    const std::string text = reelo::test::ConvertOpenCvHaarCascade(reelo::test::kFrontalFaceCascadeXml);
    if (text.empty()) {
        GTEST_SKIP() << "opencv-data's frontal-face cascade is not installed";
    }
    VAHaarCascade cascade;
    std::string error;
    ASSERT_TRUE(ParseHaarCascade(text, &cascade, &error)) << error;
    EXPECT_EQ(cascade.windowWidth, 24);
    EXPECT_EQ(cascade.windowHeight, 24);
    EXPECT_EQ(cascade.stages.size(), 25u);
    EXPECT_EQ(cascade.classifiers.size(), 2913u);
    // A second argument of 1 keeps only the first stage, which holds 9 classifiers.
    const std::string first = reelo::test::ConvertOpenCvHaarCascade(reelo::test::kFrontalFaceCascadeXml, 1);
    ASSERT_TRUE(ParseHaarCascade(first, &cascade, &error)) << error;
    EXPECT_EQ(cascade.stages.size(), 1u);
    EXPECT_EQ(cascade.classifiers.size(), 9u);
}

// ---- The detector ----

// The cascade file at the detector's fixed path (a drive path under the test's prefix folder).
class HaarDetectorTest : public ::testing::Test {
protected:
    // Removing the file before and after each test means none starts with a cascade left by
    // another.
    void SetUp() override { RemoveCascade(); }
    void TearDown() override { RemoveCascade(); }

    static void RemoveCascade() { reelo::test::RemoveHaarCascadeFile(); }
    static void WriteCascade(const std::string& text)
    {
        ASSERT_TRUE(reelo::test::WriteHaarCascadeFile(text));
    }
    // Returns false instead of asserting, so the caller can skip when the OpenCV data is absent.
    static bool WriteFrontalCascade()
    {
        const std::string text = reelo::test::ConvertOpenCvHaarCascade(reelo::test::kFrontalFaceCascadeXml);
        return !text.empty() && reelo::test::WriteHaarCascadeFile(text);
    }
};

TEST_F(HaarDetectorTest, FaceLimitsAndScalesOfA352x240Picture)
{
    WriteCascade(reelo::test::MakeTwoBandCascadeText(0.5f));
    CVAContext context(-1, 352, 240);
    CVAHaarDetector detector(&context);
    ASSERT_TRUE(detector.HasCascade());
    EXPECT_EQ(detector.GetCascadePath(), "D:\\Projects\\FaceDetection\\data\\haar.txt");
    // The face limits are still unset before the first Detect and read 999999.
    EXPECT_EQ(detector.GetMinFaceWidth(), 999999);
    const std::vector<BYTE> flat(352 * 240, 90);
    detector.Detect(flat.data(), 352);
    // At this size there is no prescale, and six scales are searched from 24 to 43.
    EXPECT_EQ(detector.GetMinFaceWidth(), 24);
    EXPECT_EQ(detector.GetMaxFaceWidth(), 43);
    EXPECT_FLOAT_EQ(detector.GetPrescale(), 1.0f);
    EXPECT_EQ(detector.GetScaleCount(), 6);
}

TEST_F(HaarDetectorTest, LargePicturesAreShrunkFirst)
{
    WriteCascade(reelo::test::MakeTwoBandCascadeText(0.5f));
    CVAContext context(-1, 704, 480);
    CVAHaarDetector detector(&context);
    const std::vector<BYTE> flat(704 * 480, 90);
    detector.Detect(flat.data(), 704);
    // 6 % of 480 is 28.8: the picture is searched at 24 / 28 of its size, up to 86 / (28 / 24).
    EXPECT_FLOAT_EQ(detector.GetPrescale(), 28.0f / 24.0f);
    EXPECT_EQ(detector.GetMinFaceWidth(), 24);
    EXPECT_EQ(detector.GetMaxFaceWidth(), 73);
}

TEST_F(HaarDetectorTest, FaceSquaresComeBackTheRightWayUp)
{
    // One member of size 24 at (100, 50) in a 240-row picture without pre-scale.
    const RECT square = CVAHaarDetector::MakeFaceSquare(100, 50, 24, 1.0f, 240);
    EXPECT_EQ(square.left, 88);
    EXPECT_EQ(square.top, 178);
    EXPECT_EQ(square.right, 112);
    EXPECT_EQ(square.bottom, 202);
    // A prescale of 1.5 makes the side 36, with left 150 − 18 = 132 and bottom 480 − 75 + 18 =
    // 423.
    const RECT scaled = CVAHaarDetector::MakeFaceSquare(100, 50, 24, 1.5f, 480);
    EXPECT_EQ(scaled.left, 132);
    EXPECT_EQ(scaled.bottom, 423);
    EXPECT_EQ(scaled.right - scaled.left, 36);
}

TEST_F(HaarDetectorTest, BadCascadeFilesDetectNothingAndSayNothing)
{
    const std::vector<BYTE> picture = reelo::test::MakeFacePicture(352, 240, {{100, 120, 34}});
    // The cases are no cascade file at all, a classifier count that disagrees, a window too small,
    // a negative window, and a rectangle wider than the window.
    const char* texts[] = {
        nullptr, // no file
        "24 24 1 2 1\n1 0\n1\n0 0 4 4 1\n0 -1 1\n",
        "2 2 1 1 1\n1 0\n1\n0 0 2 2 1\n-1 -1 1\n", // a window of twice the border
        "-5 -5 0 0 0\n",
        "24 24 1 1 1\n1 0\n1\n0 0 30 4 1\n0 -1 1\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text != nullptr ? text : "missing");
        RemoveCascade();
        if (text != nullptr) {
            WriteCascade(text);
        }
        CVAContext context(-1, 352, 240);
        // Both streams are captured so the test can require that the failed load prints nothing.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CVAHaarDetector detector(&context);
        detector.Detect(picture.data(), 352);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(detector.HasCascade());
        // The cluster table still exists but stays empty, and no scale is searched.
        ASSERT_NE(detector.GetClusters(), nullptr);
        EXPECT_EQ(detector.GetClusters()->GetCount(), 0);
        EXPECT_EQ(detector.GetScaleCount(), 0);
    }
}

TEST_F(HaarDetectorTest, PicturesSmallerThanTheWindowHoldNoPosition)
{
    // With no stage, each window position makes a detection. A 24 × 24 picture has exactly one
    // position, while a width of 20 or a height of 23 has none.
    WriteCascade("24 24 0 0 0\n"); // no stage: every window would pass
    for (const auto& size : {std::pair{20, 240}, std::pair{352, 23}, std::pair{24, 24}}) {
        CVAContext context(-1, size.first, size.second);
        CVAHaarDetector detector(&context);
        ASSERT_TRUE(detector.HasCascade());
        const std::vector<BYTE> flat(static_cast<size_t>(size.first) * size.second, 90);
        detector.Detect(flat.data(), size.first);
        const int expected = size.first >= 24 && size.second >= 24 ? 1 : 0;
        EXPECT_EQ(detector.GetClusters()->GetCount(), expected) << size.first << "x" << size.second;
    }
}

// A 352 x 240 picture with one place where a dark band lies over a bright one: columns 150 to 179,
// the edge at row 120. Elsewhere the bright band lies over the dark one, so that windows reaching
// past the place's sides see no edge of the cascade's kind.
std::vector<BYTE> MakeTwoBandPicture()
{
    std::vector<BYTE> picture(352 * 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 352; ++x) {
            const bool place = x >= 150 && x < 180;
            // Inside columns 150 to 179, rows above 120 are dark (40) and rows below are bright
            // (220); outside those columns it is the reverse.
            picture[y * 352 + x] = (y < 120) == place ? 40 : 220;
        }
    }
    return picture;
}

TEST_F(HaarDetectorTest, ATwoBandWindowIsFoundWhereItIs)
{
    WriteCascade(reelo::test::MakeTwoBandCascadeText(1.0f));
    CVAContext context(-1, 352, 240);
    CVAHaarDetector detector(&context);
    const std::vector<BYTE> picture = MakeTwoBandPicture();
    detector.Detect(picture.data(), 352);
    const CVADetectionClusters* clusters = detector.GetClusters();
    // The one cluster must be centred within 4 pixels of column 165, the middle of 150 to 179, and
    // row 120, the edge.
    ASSERT_EQ(clusters->GetCount(), 1);
    RECT square;
    ASSERT_TRUE(detector.GetFaceRect(0, &square));
    EXPECT_NEAR((square.left + square.right) / 2.0, 165, 4);
    EXPECT_NEAR((square.top + square.bottom) / 2.0, 120, 4);
}

#if defined(REELO_HAVE_OPENCV_OBJDETECT)

// A face as its centre and side length, the form in which both detectors are compared.
struct FaceBox {
    int x;
    int y;
    int side;
};

// OpenCV's faces (centre and width) with the detector's scale step and size range.
std::vector<FaceBox> OpenCvFaces(const std::vector<BYTE>& picture, int width, int height, int minSide,
                                 int maxSide)
{
    cv::CascadeClassifier classifier(reelo::test::kFrontalFaceCascadeXml);
    std::vector<cv::Rect> found;
    const cv::Mat image(height, width, CV_8UC1, const_cast<BYTE*>(picture.data()));
    // The arguments are a scale step of 1.12, 3 neighbours, no flags, and the detector's own face
    // size range.
    classifier.detectMultiScale(image, found, 1.12, 3, 0, cv::Size(minSide, minSide),
                                cv::Size(maxSide, maxSide));
    std::vector<FaceBox> faces;
    for (const cv::Rect& r : found) {
        // OpenCV gives the top-left corner, so half the width and height is added to reach the
        // centre.
        faces.push_back({r.x + r.width / 2, r.y + r.height / 2, r.width});
    }
    return faces;
}

std::vector<FaceBox> DetectorFaces(const CVAHaarDetector& detector)
{
    std::vector<FaceBox> faces;
    for (int k = 0; k < detector.GetClusters()->GetCount(); ++k) {
        RECT square;
        if (detector.GetFaceRect(k, &square)) {
            faces.push_back({static_cast<int>((square.left + square.right) / 2),
                             static_cast<int>((square.top + square.bottom) / 2),
                             static_cast<int>(square.right - square.left)});
        }
    }
    return faces;
}

int CountMatches(const FaceBox& face, const std::vector<FaceBox>& others)
{
    int matches = 0;
    for (const FaceBox& other : others) {
        // These are the same distance and size tolerance as the cluster tests, so "matching" means
        // what joining a cluster means.
        matches += CVADetectionClusters::AreSimilar(face.x, face.y, face.side, other.x, other.y, other.side,
                                                    40.0f, 107.37f)
                       ? 1
                       : 0;
    }
    return matches;
}

TEST_F(HaarDetectorTest, FindsTheFacesOpenCvFindsWithTheSameCascade)
{
    if (!WriteFrontalCascade()) {
        GTEST_SKIP() << "opencv-data's frontal-face cascade is not installed";
    }
    struct Scene {
        int width;
        int height;
        std::vector<DrawnFace> faces;
    };
    const Scene scenes[] = {
        {352, 240, {{90, 110, 32}, {250, 120, 36}}},
        {704, 480, {{180, 220, 60}, {500, 240, 70}, {360, 380, 50}}},
        {640, 360, {{320, 180, 48}}},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(std::to_string(scene.width) + "x" + std::to_string(scene.height));
        const std::vector<BYTE> picture =
            reelo::test::MakeFacePicture(scene.width, scene.height, scene.faces);
        CVAContext context(-1, scene.width, scene.height);
        CVAHaarDetector detector(&context);
        ASSERT_TRUE(detector.HasCascade());
        detector.Detect(picture.data(), scene.width);
        // The detector's face limits apply to the prescaled picture. Multiplying by the prescale
        // gives sides in the full picture's pixels for OpenCV.
        const int minSide = static_cast<int>(detector.GetMinFaceWidth() * detector.GetPrescale());
        const int maxSide = static_cast<int>(detector.GetMaxFaceWidth() * detector.GetPrescale());
        const std::vector<FaceBox> reference =
            OpenCvFaces(picture, scene.width, scene.height, minSide, maxSide);
        const std::vector<FaceBox> ours = DetectorFaces(detector);
        // The drawn faces are faces to OpenCV: the comparison means something.
        ASSERT_EQ(reference.size(), scene.faces.size());
        // Matching in both directions requires exactly one partner for each face, so a missed face
        // and a doubled face both fail.
        for (const FaceBox& face : reference) {
            EXPECT_EQ(CountMatches(face, ours), 1)
                << "OpenCV's face at " << face.x << "," << face.y << " side " << face.side;
        }
        for (const FaceBox& face : ours) {
            EXPECT_EQ(CountMatches(face, reference), 1)
                << "our face at " << face.x << "," << face.y << " side " << face.side;
        }
    }
}

#endif // REELO_HAVE_OPENCV_OBJDETECT

// ---- The face rule ----

std::vector<BYTE> GreyToYV12(const std::vector<BYTE>& grey, int width, int height)
{
    std::vector<BYTE> picture = grey;
    // The grey bytes become the luma plane. Both chroma planes, another half of width × height,
    // are filled with the neutral value 128.
    picture.resize(static_cast<size_t>(width) * height * 3 / 2, 128);
    return picture;
}

TEST_F(HaarDetectorTest, TheFaceRuleDetectsOnEvaluateAndDrawsItsSquares)
{
    WriteCascade(reelo::test::MakeTwoBandCascadeText(1.0f));
    reelo::test::VASegmentRig rig(352, 240);
    rig.Next(GreyToYV12(MakeTwoBandPicture(), 352, 240));

    CVAHaarFaceRule rule(rig.Context(), 0);
    ASSERT_NE(rule.GetDetector(), nullptr);
    // The detector exists before the first Evaluate, but it has no clusters yet.
    EXPECT_EQ(rule.GetDetector()->GetClusters(), nullptr);
    rule.Evaluate();
    ASSERT_EQ(rule.GetDetector()->GetClusters()->GetCount(), 1);
    RECT square;
    ASSERT_TRUE(rule.GetDetector()->GetFaceRect(0, &square));

    // Drawn into a display twice the picture's size, with the DC's pen.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 704, 480);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The null brush keeps each square hollow, so only the green pen's outline is drawn.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const RECT display = {0, 0, 704, 480};
    rule.Draw(dc, &display);
    // The display is twice the picture's size, so the face square's corners are doubled.
    const int left = static_cast<int>(square.left) * 2;
    const int top = static_cast<int>(square.top) * 2;
    const int bottom = static_cast<int>(square.bottom) * 2;
    EXPECT_EQ(GetPixel(dc, left, (top + bottom) / 2), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, left + 4, top), RGB(0, 255, 0));
    // The square's left and top edges must be green, and a point inside it must not be.
    EXPECT_NE(GetPixel(dc, left + 4, (top + bottom) / 2), RGB(0, 255, 0)); // hollow
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBitmap);
    DeleteObject(pen);
    DeleteObject(bitmap);
    DeleteDC(dc);

    // A frame without a picture of the channel's size leaves no faces.
    rig.Push(GreyToYV12(std::vector<BYTE>(176 * 120, 128), 176, 120), 176, 120);
    rule.Evaluate();
    EXPECT_EQ(rule.GetDetector()->GetClusters()->GetCount(), 0);
}

TEST(VASimpleRule, HasOnlyTheBaseBehaviour)
{
    CVAContext context(-1, 352, 240);
    CVASimpleRule rule(&context, 0);
    // Evaluating and processing a frame must leave the rule not alarmed, with an empty description
    // and a null result from DataXmlExchange.
    rule.Evaluate();
    rule.ProcessFrame();
    EXPECT_FALSE(rule.IsAlarmed());
    EXPECT_EQ(rule.GetDescription(), "");
    EXPECT_EQ(rule.DataXmlExchange(TRUE, nullptr), nullptr);
}

} // namespace
