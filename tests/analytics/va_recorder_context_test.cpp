/*
 * Checks the recorder-side analytics context built on a frame pair: its analysis geometry and
 * pictures follow the pair's latest frame, and each BeginFrame call reads the debug level, blacks
 * out masked blocks of the current picture and feeds the frame-rate meter. Settings come from the
 * test channel's registry key, which each test empties and fills before building the context. The
 * mask is already present right after construction. Rates come only from the timestamps passed in,
 * which are in units of 100 ns.
 */
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_frame_rate_meter.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_invalid_region_mask.h"
#include "analytics/model/va_obstacle_regions.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace va_recorder_context_test {

constexpr int kTestChannel = -1;

// The test channel's analytics key emptied, then the given DWORD values.
void ResetChannelKey(std::initializer_list<std::pair<const char*, DWORD>> values = {})
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(kTestChannel).GetString());
    key.DeleteAllValues();
    for (const auto& value : values) {
        key.WriteDWord(value.first, value.second);
    }
}

// A mask text marking the given blocks of the 44 x 30 grid.
std::string MaskText(std::initializer_list<int> blocks)
{
    // Every block starts unmasked ('F'), and each listed index becomes 'T'.
    std::string text(kBlockCount, 'F');
    for (int block : blocks) {
        text[static_cast<size_t>(block)] = 'T';
    }
    return text;
}

void SetRecorderDebugLevel(DWORD level)
{
    CRegistryKey key(2);
    // This value is stored outside the channel key, so ResetChannelKey does not clear it; the test
    // that raises it sets it back to 0 at its end.
    key.WriteDWord("VADebug", level);
}

void FeedFlatFrame(CVAFramePair& pair, int width, int height, BYTE luma)
{
    CSharedImage* shared =
        reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(width, height, luma), width, height);
    // In gtest, a failed assertion here returns only from this helper; the calling test goes on
    // but is already marked failed.
    ASSERT_NE(shared, nullptr);
    pair.SetFrame(kTestChannel, shared);
}

} // namespace va_recorder_context_test

TEST(VARecorderContextTest, GeometryAndPicturesComeFromTheFramePair)
{
    va_recorder_context_test::ResetChannelKey();
    CVAFramePair pair;
    va_recorder_context_test::FeedFlatFrame(pair, 1280, 960, 90);
    CVAContext context(va_recorder_context_test::kTestChannel, &pair, nullptr);
    // With no KernelResolution in the key, a 1280 x 960 input is analysed at 364 x 272, not at its
    // own size.
    EXPECT_EQ(context.GetFrameWidth(), 364);
    EXPECT_EQ(context.GetFrameHeight(), 272);
    EXPECT_EQ(context.GetFramePair(), &pair);
    EXPECT_FALSE(context.IsFromDocument());
    // A second frame gives the pair a previous picture as well, and the context hands back the
    // pair's own pointers.
    va_recorder_context_test::FeedFlatFrame(pair, 1280, 960, 91);
    EXPECT_EQ(context.GetCurrentImage(), pair.GetCurrentImage());
    EXPECT_EQ(context.GetPreviousImage(), pair.GetPreviousImage());
    ASSERT_NE(context.GetFrameRateMeter(), nullptr);
    EXPECT_EQ(context.GetFrameRateMeter()->GetWindow(), 60);
    ASSERT_NE(context.GetInvalidRegionMask(), nullptr);
    EXPECT_EQ(context.GetInvalidRegionMask()->GetMask(), nullptr); // no marked blocks
    EXPECT_EQ(context.GetInvalidRegionMask()->GetBlockMask(), nullptr);

    // Without a frame pair (or before its first frame): the default geometry and no pictures.
    CVAContext bare(va_recorder_context_test::kTestChannel, nullptr, nullptr);
    // This is the geometry used when there is no picture to take it from.
    EXPECT_EQ(bare.GetFrameWidth(), 352);
    EXPECT_EQ(bare.GetFrameHeight(), 240);
    EXPECT_EQ(bare.GetCurrentImage(), nullptr);
    EXPECT_EQ(bare.GetPreviousImage(), nullptr);
    CVAFramePair empty;
    CVAContext early(va_recorder_context_test::kTestChannel, &empty, nullptr);
    EXPECT_EQ(early.GetFrameWidth(), 352);
    EXPECT_EQ(early.GetCurrentImage(), nullptr);
    early.BeginFrame(10000000); // nothing to mask, nothing breaks
}

TEST(VARecorderContextTest, BeginFrameReadsTheDebugLevelMasksAndMeasuresTheRate)
{
    va_recorder_context_test::ResetChannelKey({{"KernelResolution", 1}}); // 704 x 480 is analysed as it is
    {
        CRegistryKey key(GetChannelAnalyticsKeyPath(va_recorder_context_test::kTestChannel).GetString());
        key.WriteString("Mask", va_recorder_context_test::MaskText({0}).c_str()); // the top-left block
    }
    va_recorder_context_test::SetRecorderDebugLevel(3);
    CVAFramePair pair;
    va_recorder_context_test::FeedFlatFrame(pair, 704, 480, 200);
    CVAContext context(va_recorder_context_test::kTestChannel, &pair, nullptr);
    ASSERT_NE(context.GetInvalidRegionMask()->GetMask(), nullptr);

    const LONGLONG start = 132000000000000000LL;
    for (int frame = 0; frame < 10; ++frame) {
        va_recorder_context_test::FeedFlatFrame(pair, 704, 480, 200);
        context.BeginFrame(start + frame * 400000LL); // 40 ms apart
    }
    EXPECT_EQ(context.GetDebugLevel(), 3);
    EXPECT_EQ(context.GetProcessedFrames(), 10);
    EXPECT_EQ(context.GetFrameTime(), start + 9 * 400000LL);
    // Nine gaps of 40 ms each give 1000 / 40 = 25 frames a second, and GetFpsField reports the
    // same.
    EXPECT_EQ(context.GetFps(), 25);
    EXPECT_EQ(context.GetInterval(), 40);
    EXPECT_EQ(context.GetFpsField(), 25);
    // The masked block is black in the analysed picture, the rest untouched.
    CVAImage* current = context.GetCurrentImage();
    ASSERT_NE(current, nullptr);
    // At 704 x 480 the 44 x 30 grid has 16-pixel blocks, so block 0 covers x and y 0..15, and
    // pixel 16 on either axis lies outside it.
    EXPECT_EQ(*current->GetAt(0, 0), 0);
    EXPECT_EQ(*current->GetAt(15, 15), 0);
    EXPECT_EQ(*current->GetAt(16, 0), 200);
    EXPECT_EQ(*current->GetAt(0, 16), 200);
    // The U plane is half size, so the block spans U columns 0..7, while column 8 keeps the flat
    // frame's 128.
    EXPECT_EQ(*current->GetUAt(0, 0), 0);
    EXPECT_EQ(*current->GetUAt(8, 0), 128);
    // Restores the debug level and empties the key, so later tests see neither setting.
    va_recorder_context_test::SetRecorderDebugLevel(0);
    va_recorder_context_test::ResetChannelKey();
}

TEST(VARecorderContextTest, FirstFrameAfterStartHasNoRateYet)
{
    va_recorder_context_test::ResetChannelKey();
    CVAContext context(va_recorder_context_test::kTestChannel, nullptr, nullptr);
    // The first timestamp has nothing earlier to measure from, so SetFrameTime returns 0 and the
    // rate keeps its start value.
    EXPECT_EQ(context.SetFrameTime(50000000), 0);
    EXPECT_EQ(context.GetFps(), 30); // the meter's start value
    // 51000000 - 50000000 = 1000000 units of 100 ns, which is 100 ms, so 10 fps.
    EXPECT_EQ(context.SetFrameTime(51000000), 10);
    EXPECT_EQ(context.GetInterval(), 100);
    // SetFrameTime counts processed frames just as BeginFrame does.
    EXPECT_EQ(context.GetProcessedFrames(), 2);
}
