/*
 * Tests CVAImage, a picture kept in one byte buffer in a grey layout (one W x H plane) or in YV12
 * layout (a luma plane followed by two quarter-size chroma planes), by comparing its output with
 * plain loops written in this file. Helpers make seeded noise, copy bytes into a picture, read its
 * buffer back, and build reference results for erosion, dilation, opening and closing, sharpening,
 * medians and Sobel filters, taking outside pixels as zero or as replicated border pixels. Most
 * tests fill pictures with known bytes, run one operation and compare every byte, including border
 * rows and columns and the chroma bytes an operation should leave alone. When OpenCV is built in,
 * Smooth is also checked against cv::morphologyEx.
 */
#include "analytics/model/va_image.h"

#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(REELO_HAVE_OPENCV)
#include <opencv2/imgproc.hpp>
#endif

namespace va_image_test {

using Bytes = std::vector<BYTE>;

// Seeded noise: the same count and seed always give the same bytes, so a failing case fails the
// same way on every run.
Bytes Noise(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes out(count);
    for (BYTE& b : out) {
        // Keeps the low eight bits of each 32-bit draw from the Mersenne twister.
        b = static_cast<BYTE>(random() & 0xFF);
    }
    return out;
}

// A picture holding the given bytes (as many as its size).
std::unique_ptr<CVAImage> Picture(int format, int width, int height, const Bytes& bytes)
{
    auto image = std::make_unique<CVAImage>(format, width, height);
    // The byte count must equal the picture's buffer size, for example 8 * 4 * 3 / 2 = 48 bytes
    // for an 8 x 4 YV12 picture.
    EXPECT_EQ(static_cast<size_t>(image->GetSize()), bytes.size());
    std::memcpy(image->GetBuffer(), bytes.data(), bytes.size());
    return image;
}

Bytes Contents(const CVAImage& image)
{
    // Copies the whole buffer, chroma planes included for YV12, so comparisons also catch bytes an
    // operation should not have touched.
    return Bytes(image.GetBuffer(), image.GetBuffer() + image.GetSize());
}

// The pixel at (x, y) of a W x H plane, outside pixels taken as 0 or replicated from the border.
int PixelAt(const Bytes& plane, int width, int height, int x, int y, bool replicate)
{
    // With replication an outside coordinate clamps to the nearest edge: (-1, 2) reads (0, 2) and
    // (width, 2) reads (width - 1, 2).
    if (replicate) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
    } else if (x < 0 || y < 0 || x >= width || y >= height) {
        // Without replication any coordinate outside the plane reads as zero.
        return 0;
    }
    return plane[static_cast<size_t>(y) * width + x];
}

// A 3 x 3 extreme over the whole plane with the border replicated.
Bytes ExtremeEverywhere(const Bytes& plane, int width, int height, bool minimum)
{
    Bytes out = plane;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Starts at the value that loses every comparison (255 for a minimum, 0 for a maximum)
            // so the first neighbour read sets it.
            int v = minimum ? 255 : 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // All nine reads use replication, so edge and corner pixels take part just
                    // like interior ones.
                    const int w = PixelAt(plane, width, height, x + dx, y + dy, true);
                    v = minimum ? std::min(v, w) : std::max(v, w);
                }
            }
            // Reads come from the untouched input plane and writes go to a copy, so each result
            // uses original neighbours only.
            out[static_cast<size_t>(y) * width + x] = static_cast<BYTE>(v);
        }
    }
    return out;
}

Bytes SmoothReference(const Bytes& plane, int width, int height)
{
    // Opening: a minimum followed by a maximum removes bright specks smaller than the 3 x 3
    // square.
    Bytes opened = ExtremeEverywhere(ExtremeEverywhere(plane, width, height, true), width, height, false);
    // Closing of the opened plane: a maximum followed by a minimum fills dark holes smaller than
    // the square.
    return ExtremeEverywhere(ExtremeEverywhere(opened, width, height, false), width, height, true);
}

TEST(VAImage, RefusedSizesAndFormatsLeaveNoBufferAndEveryOperationDoesNothing)
{
    struct Case {
        int format;
        int width;
        int height;
    };
    // Zero width, zero height, negative width, one past the maximum width, one past the maximum
    // height, and a format value of 2, which the test expects the constructor to refuse.
    const Case refused[] = {{CVAImage::FormatGrey, 0, 10},
                            {CVAImage::FormatGrey, 10, 0},
                            {CVAImage::FormatYV12, -4, 8},
                            {CVAImage::FormatGrey, CVAImage::MaxWidth + 1, 2},
                            {CVAImage::FormatYV12, 2, CVAImage::MaxHeight + 1},
                            {2, 16, 16}};
    for (const Case& c : refused) {
        // The fourth constructor argument is the byte the buffer is filled with, as later tests
        // that read back 77 or 9 show.
        CVAImage image(c.format, c.width, c.height, 9);
        EXPECT_EQ(image.GetBuffer(), nullptr) << c.format << " " << c.width << "x" << c.height;
        EXPECT_EQ(image.GetSize(), 0);
        EXPECT_EQ(image.GetUAt(0, 0), nullptr);
        BYTE bytes[4] = {1, 2, 3, 4};
        // A direction of 1 would copy the picture out; with no buffer the caller's bytes must stay
        // as they were.
        image.ExchangeBytes(bytes, 4, 1);
        EXPECT_EQ(bytes[0], 1);
        image.Threshold(3);
        image.Erode3x3();
        image.Smooth();
        image.SharpenInPlace();
        EXPECT_EQ(image.Sum(), 0.0);
        // Cropping a picture with no buffer yields no picture at all rather than an empty one.
        EXPECT_EQ(image.CropRect(RECT{0, 0, 1, 1}), nullptr);
    }
    // YV12 adds two chroma planes of a quarter of the luma each: 704 * 480 = 337920 luma bytes
    // plus 168960 chroma bytes.
    EXPECT_EQ(CVAImage::GetSizeFor(CVAImage::FormatYV12, 704, 480), 704 * 480 * 3 / 2);
    EXPECT_EQ(CVAImage::GetSizeFor(CVAImage::FormatGrey, 704, 480), 704 * 480);
    // A format value the class does not recognise gives size 0 rather than a guess.
    EXPECT_EQ(CVAImage::GetSizeFor(5, 704, 480), 0);
}

TEST(VAImage, PlaneAccessAndPositions)
{
    CVAImage yv12(CVAImage::FormatYV12, 8, 4, 0);
    BYTE* base = yv12.GetBuffer();
    // Luma is row-major with the picture width as stride: (3, 2) in an 8-wide picture is 2 * 8 + 3
    // = byte 19.
    EXPECT_EQ(yv12.GetAt(3, 2), base + 2 * 8 + 3);
    // The first chroma plane starts after the 32 luma bytes and has stride 8 / 2 = 4, so (1, 1) is
    // 32 + 4 + 1.
    EXPECT_EQ(yv12.GetUAt(1, 1), base + 32 + 4 + 1);
    // The second chroma plane starts after the first 4 x 2 = 8 chroma bytes, at 32 + 8 = 40.
    EXPECT_EQ(yv12.GetVAt(1, 1), base + 40 + 4 + 1);
    CVAImage grey(CVAImage::FormatGrey, 8, 4, 0);
    EXPECT_EQ(grey.GetUAt(0, 0), nullptr);
    EXPECT_EQ(grey.GetVAt(0, 0), nullptr);
    int x = -1;
    int y = -1;
    // The reverse of GetAt: offset 19 in a width of 8 is row 19 / 8 = 2, column 19 % 8 = 3.
    grey.GetXY(19, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 2);
}

TEST(VAImage, FillReachesTheEndWhenTheLengthIsZeroOrTooLong)
{
    CVAImage image(CVAImage::FormatGrey, 10, 1, 0);
    // Arguments read as value, start, length: a length of 0 fills from byte 7 to the end, so bytes
    // 7 to 9 become 5.
    image.Fill(5, 7, 0);
    EXPECT_EQ(Contents(image), (Bytes{0, 0, 0, 0, 0, 0, 0, 5, 5, 5}));
    // A length of 100 from byte 8 runs past the 10-byte buffer and stops at its end.
    image.Fill(6, 8, 100);
    EXPECT_EQ(Contents(image), (Bytes{0, 0, 0, 0, 0, 0, 0, 5, 6, 6}));
    // A length inside the buffer fills exactly that many bytes, here bytes 1 and 2.
    image.Fill(7, 1, 2);
    EXPECT_EQ(Contents(image), (Bytes{0, 7, 7, 0, 0, 0, 0, 5, 6, 6}));
    image.Fill(9, 10, 1); // from past the end: nothing
    EXPECT_EQ(Contents(image), (Bytes{0, 7, 7, 0, 0, 0, 0, 5, 6, 6}));
}

TEST(VAImage, ExchangeBytesPadsTheUncoveredRestWith128)
{
    // In: 100 bytes into a 1000-byte picture.
    CVAImage image(CVAImage::FormatGrey, 40, 25, 0);
    const Bytes source = Noise(100, 1);
    Bytes pointer = source;
    // Direction 0 copies from the pointer into the picture; only 100 of the 1000 bytes are
    // covered.
    image.ExchangeBytes(pointer.data(), 100, 0);
    const Bytes inside = Contents(image);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), inside.begin()));
    // Bytes the source did not cover are set to 128 rather than kept at the earlier fill of 0.
    EXPECT_TRUE(std::all_of(inside.begin() + 100, inside.end(), [](BYTE b) { return b == 128; }));

    // Out: a 1000-byte picture into 1200 bytes.
    Bytes target(1200, 0);
    // Direction 1 copies the picture out; the 200 bytes beyond the picture are written as 128.
    image.ExchangeBytes(target.data(), 1200, 1);
    EXPECT_TRUE(std::equal(inside.begin(), inside.end(), target.begin()));
    EXPECT_TRUE(std::all_of(target.begin() + 1000, target.end(), [](BYTE b) { return b == 128; }));

    // Out into fewer bytes copies only those; a length of 0 is the picture size.
    Bytes shorter(10, 0);
    image.ExchangeBytes(shorter.data(), 10, 1);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), inside.begin()));
    Bytes whole(1000, 0);
    // A length of 0 means the picture's own size, so all 1000 bytes come out.
    image.ExchangeBytes(whole.data(), 0, 1);
    EXPECT_EQ(whole, inside);

    // A null pointer changes nothing.
    image.ExchangeBytes(nullptr, 10, 0);
    EXPECT_EQ(Contents(image), inside);

    // CopyFrom a smaller picture pads too.
    CVAImage small(CVAImage::FormatGrey, 10, 1, 3);
    // CopyFrom goes through the same padding rule: 10 bytes of 3 from the small picture, then 990
    // bytes of 128.
    image.CopyFrom(small);
    const Bytes copied = Contents(image);
    EXPECT_TRUE(std::all_of(copied.begin(), copied.begin() + 10, [](BYTE b) { return b == 3; }));
    EXPECT_TRUE(std::all_of(copied.begin() + 10, copied.end(), [](BYTE b) { return b == 128; }));
}

TEST(VAImage, ASharedPictureIsTakenAsYV12OfItsHeaderSize)
{
    const Bytes frame = reelo::test::MakeFlatYV12(16, 8, 77);
    CSharedImage* shared = reelo::test::MakeSharedYV12(frame, 16, 8);
    // The picture takes its format and size from the shared image's header, and its bytes match
    // the frame.
    CVAImage image(shared);
    EXPECT_EQ(image.GetFormat(), CVAImage::FormatYV12);
    EXPECT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(image.GetHeight(), 8);
    EXPECT_EQ(Contents(image), frame);
    // The shared image is released only after the last check on the picture's contents.
    ReleaseSharedImage(shared);
}

TEST(VAImage, SwapBuffersOnlyBetweenPicturesOfTheSameSize)
{
    CVAImage a(CVAImage::FormatGrey, 8, 8, 1);
    CVAImage b(CVAImage::FormatGrey, 8, 8, 2);
    BYTE* bufferA = a.GetBuffer();
    // Equal format and size: the two pictures exchange buffer pointers, so a now reads b's bytes
    // of 2.
    a.SwapBuffers(b);
    EXPECT_EQ(b.GetBuffer(), bufferA);
    EXPECT_EQ(*a.GetAt(0), 2);

    CVAImage wider(CVAImage::FormatGrey, 9, 8, 3);
    BYTE* bufferWider = wider.GetBuffer();
    // Width 9 against 8 gives a different buffer size, so the swap is refused and both buffers
    // stay where they were.
    a.SwapBuffers(wider);
    EXPECT_EQ(wider.GetBuffer(), bufferWider);
    // The same width and height in the other layout has a buffer of another size: kept apart, so
    // that neither picture addresses bytes its buffer does not have.
    CVAImage yv12(CVAImage::FormatYV12, 8, 8, 4);
    BYTE* bufferYV12 = yv12.GetBuffer();
    a.SwapBuffers(yv12);
    EXPECT_EQ(yv12.GetBuffer(), bufferYV12);
}

TEST(VAImage, AbsDiffCoversChromaOnlyWhenEveryPictureIsYV12)
{
    const int w = 8;
    const int h = 4;
    const Bytes bytesA = Noise(w * h * 3 / 2, 2);
    const Bytes bytesB = Noise(w * h * 3 / 2, 3);
    auto a = Picture(CVAImage::FormatYV12, w, h, bytesA);
    auto b = Picture(CVAImage::FormatYV12, w, h, bytesB);
    CVAImage out(CVAImage::FormatYV12, w, h, 9);
    // With all three pictures YV12 the difference covers all 48 bytes, chroma included.
    out.AbsDiff(a.get(), b.get());
    for (size_t i = 0; i < bytesA.size(); ++i) {
        ASSERT_EQ(out.GetBuffer()[i], std::abs(bytesA[i] - bytesB[i])) << i;
    }

    // One grey operand: the luma bytes only.
    auto grey = Picture(CVAImage::FormatGrey, w, h, Bytes(bytesB.begin(), bytesB.begin() + w * h));
    CVAImage lumaOnly(CVAImage::FormatYV12, w, h, 9);
    // A grey operand has no chroma, so only the 32 luma bytes are written and the output's chroma
    // keeps its fill of 9.
    lumaOnly.AbsDiff(a.get(), grey.get());
    for (size_t i = 0; i < bytesA.size(); ++i) {
        ASSERT_EQ(lumaOnly.GetBuffer()[i], i < size_t(w * h) ? std::abs(bytesA[i] - bytesB[i]) : 9) << i;
    }

    // Mismatched sizes or a missing operand: nothing.
    CVAImage other(CVAImage::FormatYV12, w + 2, h, 0);
    CVAImage untouched(CVAImage::FormatYV12, w, h, 9);
    // A width of 10 against 8 is refused, as is a missing operand on the next line; the 9s remain.
    untouched.AbsDiff(a.get(), &other);
    untouched.AbsDiff(a.get(), nullptr);
    EXPECT_EQ(Contents(untouched), Bytes(bytesA.size(), 9));
}

TEST(VAImage, ThresholdsAndAndCoverChromaOnlyWhenEveryPictureIsYV12)
{
    const int w = 20;
    const int h = 6;
    const Bytes bytes = Noise(w * h * 3 / 2, 4);
    auto src = Picture(CVAImage::FormatYV12, w, h, bytes);
    CVAImage out(CVAImage::FormatYV12, w, h, 9);
    out.ThresholdFrom(src.get(), 128);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The test is strictly greater: a byte equal to 128 becomes 0, and 129 becomes 255.
        ASSERT_EQ(out.GetBuffer()[i], bytes[i] > 128 ? 255 : 0) << i;
    }
    CVAImage greyOut(CVAImage::FormatGrey, w, h, 9);
    // A grey destination from a YV12 source thresholds only the luma; a threshold of 0 turns any
    // byte above zero into 255.
    greyOut.ThresholdFrom(src.get(), 0);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(greyOut.GetBuffer()[i], bytes[i] > 0 ? 255 : 0) << i;
    }

    // In place: the luma only, unsigned.
    auto inPlace = Picture(CVAImage::FormatYV12, w, h, bytes);
    inPlace->Threshold(200);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes compare as unsigned, so 250 is above 200 and becomes 255; chroma bytes are left as
        // they were.
        ASSERT_EQ(inPlace->GetBuffer()[i], i < size_t(w * h) ? (bytes[i] > 200 ? 255 : 0) : bytes[i]) << i;
    }

    auto anded = Picture(CVAImage::FormatYV12, w, h, bytes);
    CVAImage mask(CVAImage::FormatYV12, w, h, 0x0F);
    // With both pictures YV12, AndWith masks every byte, chroma included, each keeping its low
    // four bits.
    anded->AndWith(&mask);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(anded->GetBuffer()[i], bytes[i] & 0x0F) << i;
    }
}

TEST(VAImage, ErosionDilationAndMeanLeaveTheOutermostRowsAndColumns)
{
    // Sizes 1x1 and 2x2 have no interior pixel at all, 3x3 has exactly one, and 37x9 has a large
    // interior.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3}, std::pair{37, 9}}) {
        const Bytes bytes = Noise(static_cast<size_t>(w) * h, static_cast<uint32_t>(w));
        auto src = Picture(CVAImage::FormatGrey, w, h, bytes);
        CVAImage eroded(CVAImage::FormatGrey, w, h, 77);
        src->Erode3x3Into(&eroded);
        CVAImage mean(CVAImage::FormatGrey, w, h, 77);
        mean.BoxMean3x3From(src.get());
        auto dilated = Picture(CVAImage::FormatGrey, w, h, bytes);
        dilated->Dilate3x3();
        auto erodedInPlace = Picture(CVAImage::FormatGrey, w, h, bytes);
        erodedInPlace->Erode3x3();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                // Any pixel on the outermost row or column counts as border; the reference loop
                // below skips it.
                const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                int minimum = 255;
                int maximum = 0;
                int sum = 0;
                for (int dy = -1; dy <= 1 && !border; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int v = bytes[i + dy * w + dx];
                        minimum = std::min(minimum, v);
                        maximum = std::max(maximum, v);
                        sum += v;
                    }
                }
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
                             std::to_string(y));
                // Into-style operations leave the destination's border at its fill of 77, while
                // in-place ones keep the source bytes there.
                ASSERT_EQ(eroded.GetBuffer()[i], border ? 77 : minimum);
                // The mean rounds the nine-pixel sum: a sum of 40 gives (40 + 4) / 9 = 4.
                ASSERT_EQ(mean.GetBuffer()[i], border ? 77 : (sum + 4) / 9);
                ASSERT_EQ(dilated->GetBuffer()[i], border ? bytes[i] : maximum);
                ASSERT_EQ(erodedInPlace->GetBuffer()[i], border ? bytes[i] : minimum);
            }
        }
    }
}

TEST(VAImage, BoxMeanRoundsTheNinePixelSum)
{
    // Eight zeros and a 4 give 0 (4 / 9 rounds down); a 5 gives 1.
    for (const auto& [centre, expected] :
         {std::pair{4, 0}, std::pair{5, 1}, std::pair{13, 1}, std::pair{14, 2}}) {
        CVAImage src(CVAImage::FormatGrey, 3, 3, 0);
        *src.GetAt(1, 1) = static_cast<BYTE>(centre);
        CVAImage mean(CVAImage::FormatGrey, 3, 3, 50);
        mean.BoxMean3x3From(&src);
        EXPECT_EQ(*mean.GetAt(1, 1), expected) << centre;
    }
}

TEST(VAImage, SumAddsTheLumaBytes)
{
    CVAImage image(CVAImage::FormatYV12, 704, 480, 255);
    // Chroma is also 255 but is not counted: the sum is 337920 luma bytes times 255.
    EXPECT_EQ(image.Sum(), 704.0 * 480 * 255);
}

// Smooth: an opening then a closing with a 3 x 3 square, the border replicated.
TEST(VAImage, SmoothOpensThenClosesWithTheBorderReplicated)
{
    // A mask with a lone foreground pixel (removed), a one-pixel hole in a block (filled), and a
    // block touching the corner (kept whole, as the replicated border extends it).
    const int w = 24;
    const int h = 12;
    CVAImage mask(CVAImage::FormatGrey, w, h, 0);
    *mask.GetAt(5, 5) = 255;
    for (int y = 3; y < 9; ++y) {
        for (int x = 12; x < 20; ++x) {
            *mask.GetAt(x, y) = 255;
        }
    }
    *mask.GetAt(15, 5) = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            *mask.GetAt(x, y) = 255;
        }
    }
    const Bytes before = Contents(mask);
    mask.Smooth();
    EXPECT_EQ(*mask.GetAt(5, 5), 0);
    EXPECT_EQ(*mask.GetAt(15, 5), 255);
    EXPECT_EQ(*mask.GetAt(0, 0), 255);
    EXPECT_EQ(*mask.GetAt(2, 2), 255);
    // Beyond the three spot checks, every byte must match the reference built from the unchanged
    // copy of the mask.
    EXPECT_EQ(Contents(mask), SmoothReference(before, w, h));

    // Any grey picture, and pictures too small for an interior.
    for (const auto& [pw, ph] : {std::pair{1, 1}, std::pair{2, 5}, std::pair{33, 17}}) {
        const Bytes noise = Noise(static_cast<size_t>(pw) * ph, 8);
        auto picture = Picture(CVAImage::FormatGrey, pw, ph, noise);
        picture->Smooth();
        picture->Smooth(); // the helper made on the first call serves the second
        // Two calls must equal the reference applied twice, so a second call starts from the first
        // call's output.
        EXPECT_EQ(Contents(*picture), SmoothReference(SmoothReference(noise, pw, ph), pw, ph))
            << pw << "x" << ph;
#if defined(REELO_HAVE_OPENCV)
        // The matrix wraps the noise bytes without copying them; OpenCV only reads them here.
        cv::Mat reference(ph, pw, CV_8UC1, const_cast<BYTE*>(noise.data()));
        cv::Mat opened;
        cv::Mat closed;
        const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        // Border replication here matches PixelAt's replicate mode, so both references give the
        // same bytes.
        cv::morphologyEx(reference, opened, cv::MORPH_OPEN, square, cv::Point(-1, -1), 1,
                         cv::BORDER_REPLICATE);
        cv::morphologyEx(opened, closed, cv::MORPH_CLOSE, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        auto once = Picture(CVAImage::FormatGrey, pw, ph, noise);
        once->Smooth();
        EXPECT_EQ(Contents(*once), Bytes(closed.data, closed.data + closed.total()))
            << "OpenCV " << pw << "x" << ph;
#endif
    }
}

// The further operations against straightforward loops written here.
struct FurtherOperation {
    // Printed in the failure trace with the picture size.
    const char* name;
    // Chooses the layout of both pictures and, through GetSizeFor, how many noise bytes they get.
    int format;
    // Runs the operation on picture (other is a second picture of the same size and format).
    std::function<void(CVAImage& picture, const CVAImage& other)> run;
    // The expected bytes of picture afterwards.
    std::function<Bytes(const Bytes& picture, const Bytes& other, int w, int h)> expected;
};

// (filter(centre, neighbours)) of every pixel with zeros outside the picture.
Bytes PaddedReference(const Bytes& p, int w, int h, const std::function<int(int, int)>& filter)
{
    Bytes out = p;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx != 0 || dy != 0) {
                        // Padding with zeros: a corner pixel has only three real neighbours, so
                        // its neighbour sum is smaller.
                        neighbours += PixelAt(p, w, h, x + dx, y + dy, false);
                    }
                }
            }
            out[static_cast<size_t>(y) * w + x] =
                static_cast<BYTE>(std::clamp(filter(p[y * w + x], neighbours), 0, 255));
        }
    }
    return out;
}

int MedianAround(const Bytes& p, int w, int h, int x, int y)
{
    std::vector<int> window;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            // Outside pixels count as zeros, so a corner window holds five zeros and its median is
            // always 0.
            window.push_back(PixelAt(p, w, h, x + dx, y + dy, false));
        }
    }
    std::sort(window.begin(), window.end());
    // Index 4 of nine sorted values is the median.
    return window[4];
}

Bytes SobelReference(const Bytes& p, int w, int h, bool horizontal)
{
    Bytes out = p;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto at = [&](int dx, int dy) { return PixelAt(p, w, h, x + dx, y + dy, true); };
            const int v =
                horizontal ? (at(-1, 1) + 2 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1))
                           : (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1)) - (at(1, -1) + 2 * at(1, 0) + at(1, 1));
            // Only positive responses survive the clamp; an edge in the opposite direction gives
            // 0.
            out[static_cast<size_t>(y) * w + x] = static_cast<BYTE>(std::clamp(v, 0, 255));
        }
    }
    return out;
}

std::vector<FurtherOperation> FurtherOperations()
{
    std::vector<FurtherOperation> ops;
    const int grey = CVAImage::FormatGrey;
    const int yv12 = CVAImage::FormatYV12;
    ops.push_back({"SharpenInPlace", grey, [](CVAImage& p, const CVAImage&) { p.SharpenInPlace(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       return PaddedReference(p, w, h, [](int c, int n) {
                           // Sixteen times the centre minus eight neighbours, then divided by 8: a
                           // flat area of 10 gives (160 - 80 + 4) / 8 = 10, unchanged.
                           const int v = 16 * c - n;
                           // rounded half up: floor((v + 4) / 8)
                           return v >= -4 ? (v + 4) / 8 : -((-(v + 4) + 7) / 8);
                       });
                   }});
    ops.push_back({"HighPassInPlace", grey, [](CVAImage& p, const CVAImage&) { p.HighPassInPlace(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       // Eight times the centre minus the neighbours: a flat interior gives 0, and
                       // edges of the picture see zeros outside.
                       return PaddedReference(p, w, h, [](int c, int n) { return 8 * c - n; });
                   }});
    ops.push_back({"MedianInPlace", grey, [](CVAImage& p, const CVAImage&) { p.MedianInPlace(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       Bytes out = p;
                       for (int y = 0; y < h; ++y) {
                           for (int x = 0; x < w; ++x) {
                               // Medians are taken from the original picture p, so earlier results
                               // in the same pass do not feed later ones.
                               out[y * w + x] = static_cast<BYTE>(MedianAround(p, w, h, x, y));
                           }
                       }
                       return out;
                   }});
    // Into: other receives the median; picture (here the destination's stand-in) is checked via a copy.
    ops.push_back({"MedianInto", grey,
                   [](CVAImage& p, const CVAImage& o) {
                       // A copy of the other picture is the source, so the operation reads o's
                       // bytes and writes into p.
                       CVAImage source(o);
                       source.MedianInto(&p);
                   },
                   [](const Bytes& p, const Bytes& o, int w, int h) {
                       Bytes out = p;
                       // Only interior pixels get the median; p's outermost rows and columns keep
                       // their own bytes.
                       for (int y = 1; y < h - 1; ++y) {
                           for (int x = 1; x < w - 1; ++x) {
                               out[y * w + x] = static_cast<BYTE>(MedianAround(o, w, h, x, y));
                           }
                       }
                       return out;
                   }});
    ops.push_back({"BoxMeanInPlace", grey, [](CVAImage& p, const CVAImage&) { p.BoxMeanInPlace(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       Bytes out = p;
                       // In place, yet each mean comes from the original neighbours and the border
                       // is unchanged.
                       for (int y = 1; y < h - 1; ++y) {
                           for (int x = 1; x < w - 1; ++x) {
                               int sum = 0;
                               for (int dy = -1; dy <= 1; ++dy) {
                                   for (int dx = -1; dx <= 1; ++dx) {
                                       sum += p[(y + dy) * w + x + dx];
                                   }
                               }
                               out[y * w + x] = static_cast<BYTE>((sum + 4) / 9);
                           }
                       }
                       return out;
                   }});
    // Window sizes 1 to 7 cover odd and even squares and windows larger than the smallest test
    // pictures.
    for (int a = 1; a <= 7; ++a) {
        ops.push_back({"MorphologyInto", grey,
                       [a](CVAImage& p, const CVAImage& o) {
                           CVAImage source(o);
                           // A minimum over an a x a square, written into p.
                           source.MorphologyInto(&p, a);
                       },
                       [a](const Bytes& p, const Bytes& o, int w, int h) {
                           Bytes out = p;
                           // The window spans a / 2 pixels above and left and a - 1 - a / 2 below
                           // and right; for a = 4 and h = 10, y runs 2 to 8 and reads rows y - 2
                           // to y + 1. When a exceeds the size, nothing changes.
                           for (int y = a / 2; y < a / 2 + h - a + 1; ++y) {
                               for (int x = a / 2; x < a / 2 + w - a + 1; ++x) {
                                   int v = 255;
                                   for (int dy = 0; dy < a; ++dy) {
                                       for (int dx = 0; dx < a; ++dx) {
                                           // For a = 1 the window is the pixel itself, so p
                                           // becomes a copy of o.
                                           v = std::min<int>(v, o[(y - a / 2 + dy) * w + x - a / 2 + dx]);
                                       }
                                   }
                                   out[y * w + x] = static_cast<BYTE>(v);
                               }
                           }
                           return out;
                       }});
    }
    ops.push_back({"SobelHorizontalFrom", grey,
                   [](CVAImage& p, const CVAImage& o) { p.SobelHorizontalFrom(&o); },
                   [](const Bytes&, const Bytes& o, int w, int h) { return SobelReference(o, w, h, true); }});
    ops.push_back(
        {"SobelVerticalFrom", grey, [](CVAImage& p, const CVAImage& o) { p.SobelVerticalFrom(&o); },
         [](const Bytes&, const Bytes& o, int w, int h) { return SobelReference(o, w, h, false); }});
    ops.push_back({"OrWith", yv12, [](CVAImage& p, const CVAImage& o) { p.OrWith(&o); },
                   [](const Bytes& p, const Bytes& o, int w, int h) {
                       Bytes out = p;
                       for (int i = 0; i < w * h; ++i) {
                           // Only the luma bytes are combined; the reference leaves p's chroma as
                           // it was.
                           out[i] = static_cast<BYTE>(p[i] | o[i]);
                       }
                       return out;
                   }});
    ops.push_back({"AndOf", yv12,
                   [](CVAImage& p, const CVAImage& o) {
                       // The first operand is a copy of p, so p is both an input's contents and
                       // the destination.
                       CVAImage first(p);
                       p.AndOf(&first, &o);
                   },
                   [](const Bytes& p, const Bytes& o, int w, int h) {
                       Bytes out = p;
                       for (int i = 0; i < w * h; ++i) {
                           out[i] = static_cast<BYTE>(p[i] & o[i]);
                       }
                       return out;
                   }});
    ops.push_back({"ResetChroma", yv12, [](CVAImage& p, const CVAImage&) { p.ResetChroma(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       Bytes out = p;
                       // Both chroma planes, from byte w * h to the end, become 128 while luma is
                       // kept.
                       std::fill(out.begin() + w * h, out.end(), 128);
                       return out;
                   }});
    ops.push_back({"ResetChroma of grey", grey, [](CVAImage& p, const CVAImage&) { p.ResetChroma(); },
                   [](const Bytes& p, const Bytes&, int, int) { return p; }});
    ops.push_back({"ShowChromaInLuma", yv12, [](CVAImage& p, const CVAImage&) { p.ShowChromaInLuma(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       Bytes out = p;
                       const int cw = w / 2;
                       for (int y = 0; y < h / 2; ++y) {
                           for (int x = 0; x < cw; ++x) {
                               // The top h / 2 rows receive the chroma planes side by side: the
                               // first plane on the left half, the second on the right.
                               out[y * w + x] = p[w * h + y * cw + x];
                               out[y * w + cw + x] = p[w * h * 5 / 4 + y * cw + x];
                           }
                       }
                       return out;
                   }});
    ops.push_back({"FoldChromaIntoLuma", yv12, [](CVAImage& p, const CVAImage&) { p.FoldChromaIntoLuma(); },
                   [](const Bytes& p, const Bytes&, int w, int h) {
                       Bytes out = p;
                       const int cw = w / 2;
                       const int ch = h / 2;
                       for (int y = 0; y < h; ++y) {
                           for (int x = 0; x < w; ++x) {
                               // The second chroma plane's sample under (x, y) is at (x * cw / w,
                               // y * ch / h), that is (x / 2, y / 2) for even sizes.
                               const int second = p[w * h * 5 / 4 + (y * ch / h) * cw + x * cw / w];
                               // The truncated average of luma and that sample: luma 100 with 51
                               // gives 151 / 2 = 75.
                               out[y * w + x] = static_cast<BYTE>((second + p[y * w + x]) / 2);
                           }
                       }
                       // After folding, both chroma planes are set to 128.
                       std::fill(out.begin() + w * h, out.end(), 128);
                       return out;
                   }});
    return ops;
}

TEST(VAImage, FurtherOperationsMatchStraightforwardLoops)
{
    for (const FurtherOperation& op : FurtherOperations()) {
        // Sizes from 2x2, which has no interior, to 38x10 with an interior wider than a few
        // pixels.
        for (const auto& [w, h] : {std::pair{2, 2}, std::pair{4, 6}, std::pair{8, 8}, std::pair{38, 10}}) {
            SCOPED_TRACE(std::string(op.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            const int size = CVAImage::GetSizeFor(op.format, w, h);
            // Seeds come from the size and differ between the two pictures: 4x6 gives seeds 34 and
            // 50.
            const Bytes bytes = Noise(static_cast<size_t>(size), static_cast<uint32_t>(w * 7 + h));
            const Bytes otherBytes = Noise(static_cast<size_t>(size), static_cast<uint32_t>(w * 11 + h));
            auto picture = Picture(op.format, w, h, bytes);
            auto other = Picture(op.format, w, h, otherBytes);
            op.run(*picture, *other);
            // The reference gets the original bytes of both pictures, not the ones after the
            // operation.
            ASSERT_EQ(Contents(*picture), op.expected(bytes, otherBytes, w, h));
        }
    }
}

TEST(VAImage, CropRectCopiesTheLumaOfARectangleInsideThePicture)
{
    const int w = 12;
    const int h = 8;
    const Bytes bytes = Noise(w * h * 3 / 2, 12);
    auto picture = Picture(CVAImage::FormatYV12, w, h, bytes);
    // RECT is left, top, right, bottom with right and bottom exclusive: {3, 2, 9, 6} is 6 wide and
    // 4 high.
    const std::unique_ptr<CVAImage> crop = picture->CropRect(RECT{3, 2, 9, 6});
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->GetFormat(), CVAImage::FormatYV12);
    EXPECT_EQ(crop->GetWidth(), 6);
    EXPECT_EQ(crop->GetHeight(), 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(*crop->GetAt(x, y), bytes[(y + 2) * w + x + 3]);
        }
    }
    // The crop copies only luma; its chroma holds 128.
    EXPECT_EQ(*crop->GetUAt(0, 0), 128);
    // A rectangle that is exactly the whole picture is accepted.
    EXPECT_NE(picture->CropRect(RECT{0, 0, w, h}), nullptr);
    // Outside the picture, larger than it, or empty: none.
    for (const RECT& outside : {RECT{-1, 0, 4, 4}, RECT{0, 0, w + 1, 4}, RECT{8, 6, 13, 8},
                                RECT{0, 0, 40, 40}, RECT{3, 3, 3, 5}, RECT{5, 5, 2, 2}}) {
        EXPECT_EQ(picture->CropRect(outside), nullptr) << outside.left << "," << outside.top;
    }
}

// An operation given its own picture as source or destination reads the picture as it was.
TEST(VAImage, OperationsOnTheirOwnPictureReadThePictureAsItWas)
{
    using Operation = std::function<void(const CVAImage& source, CVAImage* destination)>;
    const std::pair<const char*, Operation> operations[] = {
        {"Erode3x3Into", [](const CVAImage& s, CVAImage* d) { s.Erode3x3Into(d); }},
        {"BoxMean3x3From", [](const CVAImage& s, CVAImage* d) { d->BoxMean3x3From(&s); }},
        {"MedianInto", [](const CVAImage& s, CVAImage* d) { s.MedianInto(d); }},
        {"MorphologyInto", [](const CVAImage& s, CVAImage* d) { s.MorphologyInto(d, 3); }},
        {"SobelHorizontalFrom", [](const CVAImage& s, CVAImage* d) { d->SobelHorizontalFrom(&s); }},
        {"SobelVerticalFrom", [](const CVAImage& s, CVAImage* d) { d->SobelVerticalFrom(&s); }}};
    const Bytes bytes = Noise(21 * 9, 21);
    for (const auto& [name, operation] : operations) {
        auto source = Picture(CVAImage::FormatGrey, 21, 9, bytes);
        auto separate = Picture(CVAImage::FormatGrey, 21, 9, bytes);
        operation(*source, separate.get());
        auto same = Picture(CVAImage::FormatGrey, 21, 9, bytes);
        // Source and destination are the same picture; the result must match the one written into
        // a separate picture.
        operation(*same, same.get());
        EXPECT_EQ(Contents(*same), Contents(*separate)) << name;
        // The noise must actually change, or the equal comparison above would prove nothing.
        EXPECT_NE(Contents(*same), bytes) << name;
    }
}

} // namespace va_image_test
