#include "analytics/detect/va_motion_estimator.h"

#include "analytics/image/va_pixel_ops.h"
#include "analytics/model/va_block_motion_field.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace va_motion_estimator_test {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

using Bytes = std::vector<BYTE>;

Bytes Texture(uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes out(static_cast<size_t>(kWidth) * kHeight);
    for (BYTE& b : out) {
        b = static_cast<BYTE>(random() & 0xFF);
    }
    return out;
}

// The picture moved by (dx, dy): out(x + dx, y + dy) = in(x, y), uncovered pixels 0.
Bytes Moved(const Bytes& in, int dx, int dy)
{
    Bytes out(in.size(), 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int tx = x + dx;
            const int ty = y + dy;
            if (tx >= 0 && ty >= 0 && tx < kWidth && ty < kHeight) {
                out[ty * kWidth + tx] = in[y * kWidth + x];
            }
        }
    }
    return out;
}

struct Estimator {
    std::unique_ptr<CVAContext> context = std::make_unique<CVAContext>(-1, kWidth, kHeight);
    CVAMotionEstimator estimator{context.get()};
};

// The ring positions in search order, within the window.
std::vector<std::pair<int, int>> RingOrder(int dxMin, int dyMin, int dxMax, int dyMax)
{
    std::vector<std::pair<int, int>> order;
    WalkSearchRings(std::max({dxMax, -dxMin, dyMax, -dyMin}), [&](int dx, int dy) {
        if (dx >= dxMin && dx <= dxMax && dy >= dyMin && dy <= dyMax) {
            order.emplace_back(dx, dy);
        }
    });
    return order;
}

TEST(VAMotionEstimator, RingsStartTopLeftAndGoClockwise)
{
    std::vector<std::pair<int, int>> ring;
    WalkSearchRings(1, [&](int dx, int dy) { ring.emplace_back(dx, dy); });
    const std::vector<std::pair<int, int>> expected = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                                       {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
    EXPECT_EQ(ring, expected);
    int count = 0;
    WalkSearchRings(3, [&](int, int) { ++count; });
    EXPECT_EQ(count, 8 + 16 + 24);
}

// A block that did not move: the full search over a window with (0, 0) reports (0, 0); the spiral
// search, which never tests (0, 0), reports the first best ring position.
TEST(VAMotionEstimator, AStillBlockGivesZeroForTheFullSearchAndTheBestRingPositionForTheSpiral)
{
    Estimator e;
    const Bytes picture = Texture(1);
    const BYTE* block = &picture[20 * kWidth + 24];
    VAMotionResult full;
    e.estimator.FullSearch(block, block, -4, -4, 5, 4, &full);
    EXPECT_EQ(full.dx, 0);
    EXPECT_EQ(full.dy, 0);
    EXPECT_EQ(full.sad, 0);

    VAMotionResult spiral;
    e.estimator.SpiralSearch(block, block, -4, -4, 4, 4, &spiral);
    EXPECT_FALSE(spiral.dx == 0 && spiral.dy == 0);
    int best = 0x7FFFFFFF;
    std::pair<int, int> first;
    for (const auto& [dx, dy] : RingOrder(-4, -4, 4, 4)) {
        const int sad = va_pixel::Sad8x8(block, kWidth, block + dy * kWidth + dx, kWidth);
        if (sad < best) {
            best = sad;
            first = {dx, dy};
        }
    }
    EXPECT_EQ(spiral.sad, best);
    EXPECT_EQ(std::make_pair(spiral.dx, spiral.dy), first);
}

// On a flat picture every candidate costs 0: the first tested one wins.
TEST(VAMotionEstimator, TiesKeepTheFirstCandidateInSearchOrder)
{
    Estimator e;
    const Bytes flat(static_cast<size_t>(kWidth) * kHeight, 90);
    const BYTE* block = &flat[20 * kWidth + 24];
    VAMotionResult full;
    e.estimator.FullSearch(block, block, -3, -2, 4, 2, &full);
    EXPECT_EQ(full.dx, -3);
    EXPECT_EQ(full.dy, -2);
    EXPECT_EQ(full.sad, 0);
    VAMotionResult spiral;
    e.estimator.SpiralSearch(block, block, -3, -3, 3, 3, &spiral);
    EXPECT_EQ(spiral.dx, -1);
    EXPECT_EQ(spiral.dy, -1);
    // With the top-left corner outside the window, the first position inside it on ring 1.
    VAMotionResult clipped;
    e.estimator.SpiralSearch(block, block, 0, 0, 3, 3, &clipped);
    EXPECT_EQ(clipped.dx, 1);
    EXPECT_EQ(clipped.dy, 0);
    // The end dx is not searched; an empty window tests nothing.
    VAMotionResult none;
    e.estimator.FullSearch(block, block, 2, 0, 2, 5, &none);
    e.estimator.SpiralSearch(block, block, 0, 0, 0, 0, &none);
    EXPECT_EQ(none.sad, 0x7FFFFFFF);
}

TEST(VAMotionEstimator, ABlockMovedByThreeAndMinusTwoIsFound)
{
    Estimator e;
    const Bytes previous = Texture(2);
    const Bytes current = Moved(previous, 3, -2);
    const BYTE* block = &previous[24 * kWidth + 28];
    const BYTE* origin = &current[24 * kWidth + 28];
    VAMotionResult spiral;
    e.estimator.SpiralSearch(block, origin, -6, -6, 6, 6, &spiral);
    EXPECT_EQ(spiral.dx, 3);
    EXPECT_EQ(spiral.dy, -2);
    EXPECT_EQ(spiral.sad, 0);
    VAMotionResult full;
    e.estimator.FullSearch(block, origin, -6, -6, 7, 6, &full);
    EXPECT_EQ(full.dx, 3);
    EXPECT_EQ(full.dy, -2);
    EXPECT_EQ(full.sad, 0);
}

// The vector runs from the block's position to the moved position, both scaled into the display.
TEST(VAMotionEstimator, TheMotionVectorIsDrawnScaledIntoTheDisplay)
{
    Estimator e;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 2 * kWidth + 10, 2 * kHeight + 10);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The display is twice the frame, 10 pixels in: (8, 16) + (12, 0) maps to (26, 42) .. (50, 42).
    const RECT display = {10, 10, 10 + 2 * kWidth, 10 + 2 * kHeight};
    VAMotionResult result;
    result.x = 8;
    result.y = 16;
    result.dx = 12;
    result.dy = 0;
    e.estimator.DrawMotionVector(dc, display, result);
    EXPECT_EQ(GetPixel(dc, 26, 42), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 40, 42), RGB(255, 0, 0));
    EXPECT_NE(GetPixel(dc, 40, 44), RGB(255, 0, 0));
    EXPECT_NE(GetPixel(dc, 56, 42), RGB(255, 0, 0));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBitmap);
    DeleteObject(pen);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// A test channel whose previous and current analysis pictures hold the given luma planes.
struct ChannelPictures {
    ChannelPictures(const Bytes& previousLuma, const Bytes& currentLuma)
    {
        for (const Bytes* luma : {&previousLuma, &currentLuma}) {
            std::vector<BYTE> frame = reelo::test::MakeFlatYV12(kWidth, kHeight, 128);
            std::copy(luma->begin(), luma->end(), frame.begin());
            CSharedImage* shared = reelo::test::MakeSharedYV12(frame, kWidth, kHeight);
            pair.SetFrame(-1, shared);
        }
        context = std::make_unique<CVAContext>(-1, &pair, nullptr);
    }
    CVAFramePair pair;
    std::unique_ptr<CVAContext> context;
};

TEST(VAMotionEstimator, EstimateAtFindsTheBlockOfThePreviousPictureInTheCurrentOne)
{
    const Bytes previous = Texture(3);
    ChannelPictures channel(previous, Moved(previous, 3, -2));
    ASSERT_EQ(channel.context->GetFrameWidth(), kWidth);
    CVAMotionEstimator estimator(channel.context.get());
    VAMotionResult result;
    estimator.EstimateAt(&result, 6, 24, 20);
    EXPECT_EQ(result.x, 24);
    EXPECT_EQ(result.y, 20);
    EXPECT_EQ(result.dx, 3);
    EXPECT_EQ(result.dy, -2);
    EXPECT_EQ(result.sad, 0);
}

// At the picture's edges the window stops at the border: the true displacement (up and to the left
// at the top-left corner, down and to the right at the bottom-right one) is out of reach, and no
// candidate lies outside the picture.
TEST(VAMotionEstimator, EstimateAtNeverLooksBeyondThePicture)
{
    const Bytes previous = Texture(4);
    {
        ChannelPictures channel(previous, Moved(previous, -3, -2));
        CVAMotionEstimator estimator(channel.context.get());
        VAMotionResult corner;
        estimator.EstimateAt(&corner, 6, 0, 0);
        EXPECT_GE(corner.dx, 0);
        EXPECT_GE(corner.dy, 0);
        EXPECT_NE(corner.sad, 0x7FFFFFFF);
        VAMotionResult inside;
        estimator.EstimateAt(&inside, 6, 16, 16);
        EXPECT_EQ(inside.dx, -3);
        EXPECT_EQ(inside.dy, -2);
    }
    {
        ChannelPictures channel(previous, Moved(previous, 3, 2));
        CVAMotionEstimator estimator(channel.context.get());
        VAMotionResult corner;
        estimator.EstimateAt(&corner, 6, kWidth - 8, kHeight - 8);
        EXPECT_LE(corner.dx, 0);
        EXPECT_LE(corner.dy, 0);
        // A block reaching past the picture is not searched.
        VAMotionResult outside;
        estimator.EstimateAt(&outside, 6, kWidth - 7, 0);
        EXPECT_EQ(outside.sad, 0x7FFFFFFF);
        estimator.EstimateAt(&outside, 6, -1, 0);
        EXPECT_EQ(outside.sad, 0x7FFFFFFF);
    }
}

TEST(VABlockMotionField, BlocksFindTheirOffsetIntoThePreviousPicture)
{
    const Bytes previous = Texture(5);
    // The current picture is the previous one moved by (3, -2): its block at (x, y) is the
    // previous picture's block at (x - 3, y + 2).
    ChannelPictures channel(previous, Moved(previous, 3, -2));
    CVABlockMotionField field(channel.context.get());
    EXPECT_EQ(field.GetBlocksAcross(), kWidth / 8);
    EXPECT_EQ(field.GetBlocksDown(), kHeight / 8);
    EXPECT_EQ(field.GetBlockCount(), (kWidth / 8) * (kHeight / 8));
    VABlockMotion ring;
    field.SearchBlock(&ring, 3, 2);
    EXPECT_EQ(ring.dx, -3);
    EXPECT_EQ(ring.dy, 2);
    EXPECT_EQ(ring.sad, 0);
    VABlockMotion full;
    field.FullSearch(&full, 3, 2);
    EXPECT_EQ(full.dx, -3);
    EXPECT_EQ(full.dy, 2);
    EXPECT_EQ(full.sad, 0);
    // The top-left block has no offset above or left of the picture.
    VABlockMotion corner;
    field.SearchBlock(&corner, 0, 0);
    EXPECT_GE(corner.dx, 0);
    EXPECT_GE(corner.dy, 0);
    // A block outside the field leaves its record alone.
    VABlockMotion outside{5, 6, 7};
    field.SearchBlock(&outside, kWidth / 8, 0);
    EXPECT_EQ(outside.sad, 5);
    // Process selects no block: every record stays cleared.
    field.Process();
    for (int i = 0; i < field.GetBlockCount(); ++i) {
        EXPECT_EQ(field.GetBlock(i).sad, 0);
        EXPECT_EQ(field.GetBlock(i).dx, 0);
        EXPECT_EQ(field.GetBlock(i).dy, 0);
    }
}

TEST(VABlockMotionField, AStillBlockStaysInPlace)
{
    const Bytes picture = Texture(6);
    ChannelPictures channel(picture, picture);
    CVABlockMotionField field(channel.context.get());
    VABlockMotion record;
    field.SearchBlock(&record, 2, 2);
    EXPECT_EQ(record.dx, 0);
    EXPECT_EQ(record.dy, 0);
    EXPECT_EQ(record.sad, 0);
}

// On flat pictures every candidate inside the picture costs 0 and the first tested one wins, so the
// first position of the search shows where the window starts: at the left edge it may go up but
// not left, at the top edge neither up nor (on ring 1 before (1, 0)) anywhere above.
TEST(VAMotionEstimator, TheWindowStartsAtTheLeftAndTopEdges)
{
    const Bytes flat(static_cast<size_t>(kWidth) * kHeight, 90);
    ChannelPictures channel(flat, flat);
    CVAMotionEstimator estimator(channel.context.get());
    VAMotionResult left;
    estimator.EstimateAt(&left, 4, 0, 16);
    EXPECT_EQ(left.dx, 0);
    EXPECT_EQ(left.dy, -1);
    VAMotionResult top;
    estimator.EstimateAt(&top, 4, 16, 0);
    EXPECT_EQ(top.dx, 1);
    EXPECT_EQ(top.dy, 0);

    CVABlockMotionField field(channel.context.get());
    VABlockMotion leftBlock;
    field.FullSearch(&leftBlock, 0, 2);
    EXPECT_EQ(leftBlock.dx, 0);
    EXPECT_EQ(leftBlock.dy, -8);
    VABlockMotion topBlock;
    field.FullSearch(&topBlock, 2, 0);
    EXPECT_EQ(topBlock.dx, -8);
    EXPECT_EQ(topBlock.dy, 0);
}

} // namespace va_motion_estimator_test
