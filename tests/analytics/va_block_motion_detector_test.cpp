// The block motion detector: the first picture after a reset is only stored, equal times are not
// measured twice, unforced detection is paced by the tick count, the core measures and stops as its
// switches say, the history keeps byte levels and answers by age, and the grid follows the
// recorder's video standard. The macroblock sums' SSE2 form agrees with the plain one.
#include "analytics/image/va_macroblock_sad.h"
#include "analytics/rules/va_block_motion_detector.h"
#include "core/settings_key.h"
#include "core/shared_image.h"
#include "link/recorder_settings.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace va_block_motion_detector_test {

using reelo::test::MakeFlatYV12;
using reelo::test::MakeSharedYV12;
using reelo::test::PaintLumaBox;

constexpr int kWidth = 352;
constexpr int kHeight = 240;
constexpr BYTE kBackground = 64;
constexpr BYTE kPatch = 200;
// A 16 x 16 patch of 200 on 64 gives every 4 x 4 sum 16 x 136, level 136.
constexpr int kPatchLevel = 136;

// The top-left pixel of a block of the 22-column grid of 16 x 16 blocks.
RECT BlockBox(int block, int size = 16)
{
    const int x = (block % 22) * size;
    const int y = (block / 22) * size;
    return RECT{x, y, x + size, y + size};
}

// A flat picture with a bright patch over each of the blocks.
std::vector<BYTE> Picture(std::initializer_list<int> blocks = {}, int width = kWidth, int height = kHeight)
{
    std::vector<BYTE> picture = MakeFlatYV12(width, height, kBackground);
    for (int block : blocks) {
        PaintLumaBox(picture, width, height, BlockBox(block, width / 22), kPatch);
    }
    return picture;
}

// A detector whose tick count the test sets.
struct Rig {
    explicit Rig(UINT sensitivity = 50, UINT triggerCount = 1, int width = 0, int height = 0)
        : detector(sensitivity, triggerCount, width, height)
    {
        detector.SetTickSource([this] { return tick; });
    }
    BOOL Detect(const std::vector<BYTE>& picture, int time, BOOL force)
    {
        CSharedImage* shared = MakeSharedYV12(picture, detector.GetGrid().width, detector.GetGrid().height);
        const BOOL result = detector.Detect(shared, time, force, TRUE);
        released = shared == nullptr;
        return result;
    }
    DWORD tick = 100000;
    bool released = false;
    CVABlockMotionDetector detector;
};

// Sets the hardware profile's video standard for the life of the scope; NTSC again afterwards.
class VideoStandardScope {
public:
    explicit VideoStandardScope(BOOL ntsc) { Apply(ntsc); }
    ~VideoStandardScope() { Apply(TRUE); }

private:
    static void Apply(BOOL ntsc)
    {
        CSettingsKey(0).WriteDWord("NTSCCameras", ntsc ? 1 : 0);
        CRecorderHardwareProfile().Load();
    }
};

TEST(VABlockMotionDetector, StartsOnTheNtscGridWithEveryBlockInTheMask)
{
    CVABlockMotionDetector detector(50, 1);
    const VABlockGrid& grid = detector.GetGrid();
    EXPECT_EQ(grid.width, 352);
    EXPECT_EQ(grid.height, 240);
    EXPECT_EQ(grid.blockRows, 15);
    EXPECT_EQ(grid.blockCount, 330);
    EXPECT_EQ(grid.blockWidth, 16);
    EXPECT_EQ(grid.blockHeight, 16);
    EXPECT_EQ(grid.offsets[23], 16 * 352 + 16);
    EXPECT_EQ(grid.offsets[329], 14 * 16 * 352 + 21 * 16);
    EXPECT_EQ(grid.offsets[330], 0);
    EXPECT_TRUE(detector.IsInMask(0));
    EXPECT_TRUE(detector.IsInMask(329));
    EXPECT_FALSE(detector.IsInMask(330));
    EXPECT_FALSE(detector.IsInMask(-1));
    EXPECT_TRUE(detector.IsResetPending());
    EXPECT_EQ(detector.GetLevels()[0], -1);
    EXPECT_EQ(detector.GetByteLevels()[395], 128);
    EXPECT_EQ(detector.GetBlockX(23, 704), 32);
    EXPECT_EQ(detector.GetBlockY(23, 480), 32);
    EXPECT_EQ(detector.GetBlockX(21, 352), 336);
    EXPECT_EQ(detector.GetBlockY(329, 240), 224);
    detector.SetBeep(TRUE, "Till");
    EXPECT_TRUE(detector.GetBeep());
    EXPECT_EQ(detector.GetName(), "Till");
}

TEST(VABlockMotionDetector, PalGridHasEighteenRows)
{
    VideoStandardScope pal(FALSE);
    CVABlockMotionDetector detector(50, 1);
    const VABlockGrid& grid = detector.GetGrid();
    EXPECT_EQ(grid.height, 288);
    EXPECT_EQ(grid.blockRows, 18);
    EXPECT_EQ(grid.blockCount, 396);
    EXPECT_EQ(grid.blockHeight, 16);
    EXPECT_EQ(grid.offsets[395], 17 * 16 * 352 + 21 * 16);
    EXPECT_TRUE(detector.IsInMask(395));
    EXPECT_EQ(detector.GetBlockY(395, 288), 272);

    // A patch in the last block of the PAL grid is seen.
    Rig rig;
    ASSERT_EQ(rig.detector.GetGrid().blockCount, 396);
    EXPECT_FALSE(rig.Detect(Picture({}, kWidth, 288), 1, TRUE));
    EXPECT_TRUE(rig.Detect(Picture({395}, kWidth, 288), 2, TRUE));
    EXPECT_EQ(rig.detector.GetLevels()[395], kPatchLevel);
    EXPECT_EQ(rig.detector.CountTriggered(), 1);
}

// The first picture is only stored; a picture of the same time is not measured; the next one is
// compared with the stored picture.
TEST(VABlockMotionDetector, FirstPictureIsStoredAndEqualTimesAreNotMeasured)
{
    Rig rig;
    EXPECT_FALSE(rig.Detect(Picture(), 10, TRUE));
    EXPECT_TRUE(rig.released);
    EXPECT_FALSE(rig.detector.IsResetPending());
    EXPECT_EQ(rig.detector.GetLevels()[23], -1);
    EXPECT_EQ(rig.detector.GetHistoryLength(), 0u);

    EXPECT_FALSE(rig.Detect(Picture({23}), 10, TRUE));
    EXPECT_TRUE(rig.released);
    EXPECT_EQ(rig.detector.GetLevels()[23], -1);

    EXPECT_TRUE(rig.Detect(Picture({23}), 11, TRUE));
    const int* levels = rig.detector.GetLevels();
    EXPECT_EQ(levels[23], kPatchLevel);
    EXPECT_EQ(std::count(levels, levels + 330, 0), 329);
    EXPECT_EQ(rig.detector.GetByteLevels()[23], 127);
    EXPECT_EQ(rig.detector.GetHistoryLength(), 1u);
    EXPECT_EQ(rig.detector.CountTriggered(), 1);

    // The same picture again: nothing moved.
    EXPECT_FALSE(rig.Detect(Picture({23}), 12, TRUE));
    EXPECT_EQ(rig.detector.GetLevels()[23], 0);

    // A reset request: the next picture is stored again.
    rig.detector.RequestReset();
    EXPECT_FALSE(rig.Detect(Picture({5}), 13, TRUE));
    EXPECT_EQ(rig.detector.GetLevels()[5], -1);
    EXPECT_EQ(rig.detector.GetByteLevels()[23], 128);
}

// No picture, or one smaller than the luma plane, measures nothing and keeps the last result.
TEST(VABlockMotionDetector, MissingOrShortPicturesKeepTheLastResult)
{
    Rig rig;
    rig.Detect(Picture(), 1, TRUE);
    EXPECT_TRUE(rig.Detect(Picture({40}), 2, TRUE));
    CSharedImage* none = nullptr;
    EXPECT_TRUE(rig.detector.Detect(none, 3, TRUE, FALSE));
    std::vector<BYTE> shortPicture(kWidth * kHeight - 1, kPatch);
    CSharedImage* held = nullptr;
    AcquireSharedImage(held, shortPicture.size(), nullptr);
    ASSERT_NE(held, nullptr);
    held->CopyBits(shortPicture.data(), shortPicture.size());
    EXPECT_TRUE(rig.detector.Detect(held, 4, TRUE, FALSE));
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(rig.detector.GetLevels()[40], kPatchLevel);
    // The short picture was not stored: the flat one after the patch still differs.
    EXPECT_TRUE(rig.Detect(Picture(), 5, TRUE));
    EXPECT_FALSE(rig.Detect(Picture(), 6, TRUE));
    EXPECT_FALSE(rig.detector.DetectLuma(nullptr, TRUE));
}

// Unforced detection measures at most once in 501 ms of tick count and adds no history.
TEST(VABlockMotionDetector, UnforcedDetectionIsPacedBy501Milliseconds)
{
    Rig rig;
    rig.Detect(Picture(), 1, FALSE);
    EXPECT_TRUE(rig.Detect(Picture({23}), 2, FALSE));
    rig.tick += 500;
    // Within 501 ms: not measured, the last result stands and the picture is not stored.
    EXPECT_TRUE(rig.Detect(Picture(), 3, FALSE));
    EXPECT_EQ(rig.detector.GetLevels()[23], kPatchLevel);
    rig.tick += 1;
    // 501 ms: compared with the patched picture, which is still the stored one.
    EXPECT_TRUE(rig.Detect(Picture(), 4, FALSE));
    rig.tick += 200;
    // Forced detection ignores the pace.
    EXPECT_FALSE(rig.Detect(Picture(), 5, TRUE));
    EXPECT_EQ(rig.detector.GetHistoryLength(), 1u);
    rig.tick += 400;
    // The forced detection restarted the pace.
    EXPECT_FALSE(rig.Detect(Picture({7}), 6, FALSE));
    EXPECT_EQ(rig.detector.GetLevels()[7], 0);
    rig.tick += 101;
    EXPECT_TRUE(rig.Detect(Picture({7}), 7, FALSE));
    EXPECT_EQ(rig.detector.GetHistoryLength(), 1u);
}

// The core: what is measured, what is counted and where it stops.
TEST(VABlockMotionDetector, CoreMeasuresCountsAndStops)
{
    const VABlockGrid grid = VABlockGrid::Make(kWidth, kHeight, 15);
    const std::vector<BYTE> previous = Picture();
    const std::vector<BYTE> current = Picture({3, 23, 200});
    BOOL mask[396] = {};
    mask[3] = mask[23] = mask[200] = TRUE;
    mask[100] = TRUE;
    struct Case {
        BOOL measureAll, reportAll;
        UINT triggerCount, sensitivity;
        BOOL motion;
        int level5, level23, level100, level200; // -9: kept as it was
    };
    const Case cases[] = {
        // Stops at the first triggering block (3): the later blocks keep their levels.
        {FALSE, FALSE, 1, 50, TRUE, -9, -9, -9, -9},
        // Report all goes on; blocks outside the mask get 1 on a 16 x 16 grid.
        {FALSE, TRUE, 1, 50, TRUE, 1, kPatchLevel, 0, kPatchLevel},
        // Measure all measures outside the mask too.
        {TRUE, FALSE, 1, 50, TRUE, 0, kPatchLevel, 0, kPatchLevel},
        // Three triggering blocks needed: the third, block 200, signals.
        {FALSE, FALSE, 3, 50, TRUE, 1, kPatchLevel, 0, kPatchLevel},
        {FALSE, FALSE, 4, 50, FALSE, 1, kPatchLevel, 0, kPatchLevel},
        // The sensitivity is the least level that counts.
        {FALSE, FALSE, 1, kPatchLevel + 1, FALSE, 1, kPatchLevel, 0, kPatchLevel},
        {FALSE, FALSE, 3, kPatchLevel, TRUE, 1, kPatchLevel, 0, kPatchLevel},
        // Sensitivity 0 counts every measured block of the mask: block 3 reaches a count of 1.
        {FALSE, FALSE, 1, 0, TRUE, -9, -9, -9, -9},
    };
    for (const Case& c : cases) {
        int levels[396];
        std::fill(levels, levels + 396, -9);
        const BOOL motion =
            CVABlockMotionDetector::DetectBlockMotion(grid, c.measureAll, c.reportAll, c.triggerCount, mask,
                                                      current.data(), previous.data(), c.sensitivity, levels);
        const auto where = ::testing::Message()
                           << c.measureAll << c.reportAll << c.triggerCount << " " << c.sensitivity;
        EXPECT_EQ(motion, c.motion) << where;
        EXPECT_EQ(levels[3], kPatchLevel) << where;
        EXPECT_EQ(levels[5], c.level5) << where;
        EXPECT_EQ(levels[23], c.level23) << where;
        EXPECT_EQ(levels[100], c.level100) << where;
        EXPECT_EQ(levels[200], c.level200) << where;
        EXPECT_EQ(levels[330], -9) << where; // beyond the grid
    }

    // Blocks of 32 x 32 (a 704 x 480 picture): an unmeasured block gets -1, and a block's level is
    // its strongest macroblock's.
    const VABlockGrid large = VABlockGrid::Make(704, 480, 15);
    std::vector<BYTE> flat(704 * 480, kBackground);
    std::vector<BYTE> moved = flat;
    for (int y = 48; y < 52; ++y) {
        std::fill(moved.begin() + y * 704 + 44, moved.begin() + y * 704 + 48, BYTE(kBackground + 80));
    }
    BOOL largeMask[396] = {};
    largeMask[23] = TRUE;
    int levels[396];
    EXPECT_TRUE(CVABlockMotionDetector::DetectBlockMotion(large, FALSE, TRUE, 1, largeMask, moved.data(),
                                                          flat.data(), 50, levels));
    EXPECT_EQ(levels[23], 16 * 80 >> 4);
    EXPECT_EQ(levels[22], -1);
}

// History: byte levels (above 127 -> 127, -1 -> 255), the strongest per record, at most 20
// records, and the age cut-off of HadMotionWithin.
TEST(VABlockMotionDetector, HistoryKeepsByteLevelsAndAnswersByAge)
{
    Rig rig;
    rig.detector.SetMask(23, FALSE);
    rig.tick = 1000;
    rig.Detect(Picture(), 1, TRUE);
    EXPECT_TRUE(rig.Detect(Picture({23, 40}), 2, TRUE)); // measured though outside the mask
    EXPECT_EQ(rig.detector.GetByteLevels()[40], 127);
    EXPECT_EQ(rig.detector.GetByteLevels()[0], 0);
    rig.tick = 2000;
    EXPECT_TRUE(rig.Detect(Picture({23, 40}), 3, TRUE) == FALSE);
    EXPECT_EQ(rig.detector.GetHistoryLength(), 2u);

    // Newest record (2000) has level 0; the one at 1000 has 127.
    rig.tick = 2500;
    EXPECT_FALSE(rig.detector.HadMotionWithin(1000, 50)); // 1000 is 1500 old: stops there
    EXPECT_FALSE(rig.detector.HadMotionWithin(1500, 50)); // exactly the age: stops
    EXPECT_TRUE(rig.detector.HadMotionWithin(1501, 50));
    EXPECT_FALSE(rig.detector.HadMotionWithin(1501, 127));
    EXPECT_TRUE(rig.detector.HadMotionWithin(1501, 126));
    EXPECT_FALSE(rig.detector.HadMotionWithin(0, -1));

    // Across the wrap of the tick count.
    rig.tick = 0xFFFFFF00u;
    rig.Detect(Picture(), 4, TRUE);
    rig.Detect(Picture({9}), 5, TRUE);
    rig.tick = 0x100;
    EXPECT_TRUE(rig.detector.HadMotionWithin(0x201, 100));
    EXPECT_FALSE(rig.detector.HadMotionWithin(0x200, 100));

    for (int i = 0; i < 30; ++i) {
        rig.Detect(Picture(), 10 + i, TRUE);
    }
    EXPECT_EQ(rig.detector.GetHistoryLength(), 20u);

    // On a grid of 32 x 32 blocks the blocks outside the mask are not measured: -1, byte 255.
    Rig large(50, 1, 704, 480);
    for (int i = 0; i < 396; ++i) {
        large.detector.SetMask(i, i == 0);
    }
    const std::vector<BYTE> flat(704 * 480, kBackground);
    std::vector<BYTE> patched = flat;
    for (int y = 0; y < 16; ++y) {
        std::fill(patched.begin() + y * 704, patched.begin() + y * 704 + 16, kPatch);
    }
    EXPECT_FALSE(large.detector.DetectLuma(flat.data(), TRUE));
    EXPECT_TRUE(large.detector.DetectLuma(patched.data(), TRUE));
    EXPECT_EQ(large.detector.GetLevels()[0], kPatchLevel);
    EXPECT_EQ(large.detector.GetByteLevels()[0], 127);
    EXPECT_EQ(large.detector.GetLevels()[1], -1);
    EXPECT_EQ(large.detector.GetByteLevels()[1], 255);
    EXPECT_EQ(large.detector.GetHistoryLength(), 1u);
    // Without report all: no history, and the luma is still stored.
    EXPECT_TRUE(large.detector.DetectLuma(flat.data(), FALSE));
    EXPECT_FALSE(large.detector.DetectLuma(flat.data(), FALSE));
    EXPECT_EQ(large.detector.GetHistoryLength(), 1u);
}

TEST(VABlockMotionDetector, CountTriggeredComparesByteLevelsWithTheSensitivity)
{
    Rig rig(50, 1);
    rig.Detect(Picture(), 1, TRUE);
    rig.Detect(Picture({2, 4}), 2, TRUE);
    EXPECT_EQ(rig.detector.CountTriggered(), 2);
    rig.detector.SetSensitivity(128); // above every byte level but 255
    EXPECT_EQ(rig.detector.CountTriggered(), 0);
    rig.detector.SetSensitivity(0);
    EXPECT_EQ(rig.detector.CountTriggered(), 330);
}

// The sixteen 4 x 4 sums of a macroblock: the SSE2 form gives the plain form's values.
TEST(VAMacroblockSads, FormsAgree)
{
    const auto plain = va_pixel::GetMacroblockSads4x4(va_pixel::Form::Plain);
    ASSERT_NE(plain, nullptr);
    std::mt19937 random(42);
    std::vector<BYTE> a(64 * 40);
    std::vector<BYTE> b(64 * 40);
    for (auto& v : a) {
        v = static_cast<BYTE>(random());
    }
    for (auto& v : b) {
        v = static_cast<BYTE>(random());
    }
    // Extremes in one corner: the largest sum a sub-block can have.
    for (int y = 0; y < 4; ++y) {
        std::fill(a.begin() + y * 64, a.begin() + y * 64 + 4, BYTE(255));
        std::fill(b.begin() + y * 64, b.begin() + y * 64 + 4, BYTE(0));
    }
    uint16_t expected[16];
    plain(a.data(), 64, b.data(), 64, expected);
    EXPECT_EQ(expected[0], 4080);
    int byHand = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 12; x < 16; ++x) {
            byHand += std::abs(a[(12 + y) * 64 + x] - b[(12 + y) * 64 + x]);
        }
    }
    EXPECT_EQ(expected[15], byHand);

    const auto sse2 = va_pixel::GetMacroblockSads4x4(va_pixel::Form::Sse2);
    if (sse2 == nullptr) {
        GTEST_SKIP() << "this build has no SSE2 form";
    }
    for (int offset : {0, 1, 3, 7, 17, 64 * 5 + 9}) {
        for (int step : {16, 33, 48}) {
            if (offset + 15 * step + 16 > static_cast<int>(a.size())) {
                continue;
            }
            uint16_t want[16];
            uint16_t got[16];
            plain(a.data() + offset, step, b.data() + 5 + offset / 2, step + 1, want);
            sse2(a.data() + offset, step, b.data() + 5 + offset / 2, step + 1, got);
            EXPECT_TRUE(std::equal(want, want + 16, got)) << offset << " " << step;
        }
    }
}

} // namespace va_block_motion_detector_test
