/*
 * Tests cover the hit-count heatmap grid, its stored file, the header check, the colour rendering
 * and the collector component that fills grids from analysed frames. A CVAHeatmap counts hits per
 * cell and, separately, frames. It saves each channel's hour to a file under the installation
 * folder, which HeatmapTest writes into the settings before each test and deletes afterwards.
 * Constructing a grid with a channel and time takes up a stored grid of the same size, and
 * CheckHeatmapHeader refuses a damaged file before anything is allocated. CVAHeatmapComponent
 * turns object boxes into hits at their centres and saves the grid when the hour changes. It
 * queues a counter record on a CDBConnection, here backed by FakeAdoConnection, which the
 * collector fixture builds after the base setup and releases in reverse order.
 */
#include "analytics/engine/va_heatmap.h"
#include "analytics/engine/va_heatmap_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "core/byte_order.h"
#include "core/heap.h"
#include "core/settings_key.h"
#include "core/shared_image.h"
#include "link/db_connection.h"
#include "platform/win32/time.h"
#include "tests/link/fake_ado_connection.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/heatmap_fuzz_seeds.h"
#include "tests/support/test_environment.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace va_heatmap_test {

using reelo::test::FakeAdoConnection;
using reelo::test::MakeHeatmapFile;
using reelo::test::SetHeatmapField;

// A 64-bit time of 100-ns units for a calendar time, taken without a change of zone.
LONGLONG HeatmapTime(int year, int month, int day, int hour, int minute, int second)
{
    // The fields left unset, such as milliseconds, stay zero from the value-initialisation, so the
    // result falls exactly on the given second.
    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(year);
    fields.wMonth = static_cast<WORD>(month);
    fields.wDay = static_cast<WORD>(day);
    fields.wHour = static_cast<WORD>(hour);
    fields.wMinute = static_cast<WORD>(minute);
    fields.wSecond = static_cast<WORD>(second);
    FILETIME fileTime{};
    // EXPECT rather than ASSERT, because the function returns a value: a date the conversion
    // rejects marks the test failed and still returns the zeroed time, 0.
    EXPECT_TRUE(SystemTimeToFileTime(&fields, &fileTime));
    // Returned signed so offsets such as 10 * 60 * 10000000LL, ten minutes in 100-ns units, can be
    // added to it.
    return static_cast<LONGLONG>(FileTimeToUInt64(fileTime));
}

// Copies width * height cells in row order, so cell (x, y) is at index y * width + x.
std::vector<DWORD> Cells(const CVAHeatmap& grid)
{
    // A default-constructed grid has no cells; this gives an empty vector instead of reading
    // through a null pointer.
    if (grid.GetCells() == nullptr) {
        return {};
    }
    return std::vector<DWORD>(grid.GetCells(), grid.GetCells() + grid.GetWidth() * grid.GetHeight());
}

// The installation folder (the recorder's "DevelopmentAppPath") is a fresh folder of each test on
// drive C:.
class HeatmapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh folder per test keeps one test's stored grids out of another's loads.
        m_folder = reelo::test::FreshDriveFolderForTest("heatmap");
        CSettingsKey root(0);
        // Written with a trailing backslash; the path test expects GetInstallFolder to return it
        // exactly so.
        ASSERT_EQ(root.WriteString("DevelopmentAppPath", (m_folder.windows + "\\").c_str()), ERROR_SUCCESS);
        // Channel 3 at this time maps to "heatmap/20261213/0314.hm": the channel as two digits,
        // then the hour as two digits.
        m_time = HeatmapTime(2026, 12, 13, 14, 5, 0);
    }
    void TearDown() override
    {
        CSettingsKey root(0);
        // Removes the value so the folder of a finished test is not used as the installation
        // folder afterwards.
        RegDeleteValueA(root.GetKey(), "DevelopmentAppPath");
    }

    // The native path of a file below the installation folder ("heatmap/20261213/0314.hm").
    std::string Native(const std::string& relative) const { return m_folder.native + "/" + relative; }
    // The file of channel 3 at m_time.
    void WriteStored(const std::vector<BYTE>& bytes) const
    {
        // The day folder is made first so the file has a folder to go into.
        std::filesystem::create_directories(Native("heatmap/20261213"));
        ASSERT_TRUE(reelo::test::WriteBytesToFile(Native("heatmap/20261213/0314.hm"), bytes));
    }

    // Holds the same folder in Windows form, used in paths the grid builds, and native form, used
    // for reading files directly.
    reelo::test::DriveFolder m_folder;
    // The time used for grids and stored files in most tests.
    LONGLONG m_time = 0;
};

TEST_F(HeatmapTest, PathIsTheDayFolderAndChannelHourUnderTheInstallationFolder)
{
    CVAHeatmap grid;
    EXPECT_EQ(std::string(CVAHeatmap::GetInstallFolder().GetString()), m_folder.windows + "\\");
    EXPECT_EQ(std::string(grid.MakePath(3, m_time).GetString()),
              m_folder.windows + "\\heatmap\\20261213\\0314.hm");
    // Channel 12 at 03:59 gives "1203.hm" in that day's folder: only the day and the hour pick the
    // file, and minutes and seconds are dropped.
    EXPECT_EQ(std::string(grid.MakePath(12, HeatmapTime(2027, 1, 2, 3, 59, 59)).GetString()),
              m_folder.windows + "\\heatmap\\20270102\\1203.hm");
}

TEST_F(HeatmapTest, HitsInsideTheGridCountAndOthersAreIgnored)
{
    // The arguments are width, height, channel and time; no stored file exists yet, so the grid
    // starts empty.
    CVAHeatmap grid(8, 6, 3, m_time);
    grid.AddHit(7, 5);
    grid.AddHit(7, 5);
    grid.AddHit(0, 0);
    // Each pair is one step past an edge or negative, so bounds are checked on both sides of both
    // axes.
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{8, 0}, {-1, 5}, {0, 6}, {3, -1}}) {
        grid.AddHit(x, y);
    }
    // Hits do not count frames; only CountFrame raises the frame count.
    grid.CountFrame();
    EXPECT_EQ(grid.GetCell(7, 5), 2u);
    EXPECT_EQ(grid.GetCell(0, 0), 1u);
    EXPECT_EQ(grid.GetMaxCount(), 2u);
    EXPECT_EQ(grid.GetFrameCount(), 1u);
    // Cell (7, 5) is index 5 * 8 + 7 = 47, the last of the 48 cells.
    std::vector<DWORD> expected(48, 0);
    expected[0] = 1;
    expected[47] = 2;
    EXPECT_EQ(Cells(grid), expected);
}

// Saved grids are compressed; the header is the grid's with "HTMP" and the stream's length. A
// collector restarted within the hour takes the stored grid up and keeps counting on it.
TEST_F(HeatmapTest, SavedGridLoadsBackAndARestartContinuesTheHoursCounts)
{
    {
        CVAHeatmap grid(8, 6, 3, m_time);
        grid.AddHit(7, 5);
        grid.AddHit(2, 1);
        grid.CountFrame();
        grid.CountFrame();
        ASSERT_TRUE(grid.Save());
    }
    // The 40 bytes follow the BITMAPINFOHEADER layout in little-endian order: size, width, height,
    // planes and bits, then the compression field holding the tag and the image-size field holding
    // the stream's length, with the frame count at offset 32.
    const std::vector<BYTE> file = reelo::test::ReadFileBytes(Native("heatmap/20261213/0314.hm"));
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(LoadUInt32LE(&file[0]), 40u);
    EXPECT_EQ(LoadInt32LE(&file[4]), 8);
    EXPECT_EQ(LoadInt32LE(&file[8]), 6);
    EXPECT_EQ(LoadUInt16LE(&file[12]), 1u);
    EXPECT_EQ(LoadUInt16LE(&file[14]), 32u);
    EXPECT_EQ(LoadUInt32LE(&file[16]), 0x504D5448u);
    EXPECT_EQ(LoadUInt32LE(&file[20]), file.size() - 40);
    EXPECT_EQ(LoadUInt32LE(&file[32]), 2u);

    // Ten minutes later in the same hour.
    CVAHeatmap restarted(8, 6, 3, m_time + 10 * 60 * 10000000LL);
    // Same size, channel and hour as the file, so the constructor takes up its two frames and
    // counts.
    EXPECT_EQ(restarted.GetFrameCount(), 2u);
    EXPECT_EQ(restarted.GetCell(7, 5), 1u);
    EXPECT_EQ(restarted.GetCell(2, 1), 1u);
    // Adds to the loaded counts: (7, 5) goes from 1 to 2.
    restarted.AddHit(7, 5);
    restarted.AddHit(0, 0);
    restarted.CountFrame();
    ASSERT_TRUE(restarted.Save());

    // Load takes the grid's size from the file, so a default grid can load it.
    CVAHeatmap reloaded;
    ASSERT_TRUE(reloaded.Load(3, m_time));
    std::vector<DWORD> expected(48, 0);
    expected[0] = 1;
    // Index 2 + 8 is cell (2, 1), x + y * width.
    expected[2 + 8] = 1;
    expected[47] = 2;
    EXPECT_EQ(Cells(reloaded), expected);
    EXPECT_EQ(reloaded.GetFrameCount(), 3u);

    // A grid of another size than the frame's is not taken up.
    CVAHeatmap otherSize(9, 6, 3, m_time);
    EXPECT_EQ(otherSize.GetWidth(), 9);
    EXPECT_EQ(otherSize.GetMaxCount(), 0u);
    EXPECT_EQ(otherSize.GetFrameCount(), 0u);
}

TEST_F(HeatmapTest, RawFileLoadsCellForCell)
{
    // Distinct values spanning several bytes, so a swapped or shifted byte would show in the
    // comparison.
    std::vector<DWORD> cells(30);
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i] = static_cast<DWORD>(i * 1000003u);
    }
    // The top value shows the maximum is taken unsigned; a signed comparison would rank it below
    // 0.
    cells[29] = 0xFFFFFFFFu;
    // The last argument false writes the cells uncompressed.
    WriteStored(MakeHeatmapFile(6, 5, 77, cells, false));
    CVAHeatmap grid(6, 5, 3, m_time);
    EXPECT_EQ(Cells(grid), cells);
    EXPECT_EQ(grid.GetFrameCount(), 77u);
    EXPECT_EQ(grid.GetMaxCount(), 0xFFFFFFFFu) << "cells compare unsigned";
}

// A grid above 4 MB still gets compressed: the room for zlib is worked out without a 32-bit wrap.
TEST_F(HeatmapTest, LargeGridIsSavedCompressed)
{
    // 1280 * 960 cells of 4 bytes are 4,915,200 bytes.
    CVAHeatmap grid(1280, 960, 3, m_time);
    grid.AddHit(1279, 959);
    grid.AddHit(640, 480);
    ASSERT_TRUE(grid.Save());
    const std::vector<BYTE> file = reelo::test::ReadFileBytes(Native("heatmap/20261213/0314.hm"));
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(LoadUInt32LE(&file[16]), 0x504D5448u);
    // 4,915,200 / 100 is 49,152, so two hits must pack to under 1% of the raw size.
    EXPECT_LT(file.size(), 1280u * 960u * 4u / 100u);
    CVAHeatmap loaded(1280, 960, 3, m_time);
    EXPECT_EQ(loaded.GetCell(1279, 959), 1u);
    EXPECT_EQ(loaded.GetCell(640, 480), 1u);
    EXPECT_EQ(loaded.GetMaxCount(), 1u);
}

TEST_F(HeatmapTest, SaveNeedsATimeAndAChannel)
{
    // A time of 0 and a channel of -1 each make Save refuse before any folder is made, as the
    // check that "heatmap" does not exist shows.
    CVAHeatmap noTime(4, 4, 3, 0);
    EXPECT_FALSE(noTime.Save());
    CVAHeatmap noChannel(4, 4, -1, m_time);
    EXPECT_FALSE(noChannel.Save());
    EXPECT_FALSE(std::filesystem::exists(Native("heatmap")));
}

// Bad files: the header checks refuse them before anything is allocated, so that a file claiming
// a vast grid costs nothing; a collector then starts an empty grid of the frame's size, and a plain
// load fails leaving the object as it was.
struct BadHeatmapFile {
    // Shown by SCOPED_TRACE so a failing case is named.
    const char* name;
    // The whole file, header included.
    std::vector<BYTE> bytes;
    HeatmapHeaderCheck check; // Good: the header passes and the data fails
};

// Every case starts from an 8 x 6 grid holding cells 1 to 48 with frame count 5, stored raw or
// compressed, and changes one field or its length.
std::vector<BadHeatmapFile> BadHeatmapFiles()
{
    std::vector<DWORD> cells(48);
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i] = static_cast<DWORD>(i + 1);
    }
    const std::vector<BYTE> raw = MakeHeatmapFile(8, 6, 5, cells, false);
    const std::vector<BYTE> packed = MakeHeatmapFile(8, 6, 5, cells, true);
    // Takes the file by value and returns the changed copy, so calls can nest to change two or
    // three fields.
    auto with = [](std::vector<BYTE> file, reelo::test::HeatmapFieldOffset field, DWORD value) {
        SetHeatmapField(file, field, value);
        return file;
    };
    auto cut = [](std::vector<BYTE> file, size_t length) {
        file.resize(length);
        return file;
    };
    using reelo::test::kHeatmapFieldBits;
    using reelo::test::kHeatmapFieldCompression;
    using reelo::test::kHeatmapFieldDataSize;
    using reelo::test::kHeatmapFieldHeaderSize;
    using reelo::test::kHeatmapFieldHeight;
    using reelo::test::kHeatmapFieldPlanes;
    using reelo::test::kHeatmapFieldWidth;
    // A stream of a grid one cell short of 8 x 6, and one a cell longer, under the 8 x 6 header.
    std::vector<BYTE> shortStream = MakeHeatmapFile(47, 1, 5, std::vector<DWORD>(47, 1), true);
    // The header is patched to 8 x 6 after making the file, so the header check passes and only
    // inflating gives 47 cells.
    SetHeatmapField(shortStream, kHeatmapFieldWidth, 8);
    SetHeatmapField(shortStream, kHeatmapFieldHeight, 6);
    std::vector<BYTE> longStream = MakeHeatmapFile(49, 1, 5, std::vector<DWORD>(49, 1), true);
    SetHeatmapField(longStream, kHeatmapFieldWidth, 8);
    SetHeatmapField(longStream, kHeatmapFieldHeight, 6);
    // Every byte from offset 42 on is changed, leaving the 40-byte header and the stream's first
    // two bytes as made, so the header passes and the damage shows only when the stream is read.
    std::vector<BYTE> garbled = packed;
    for (size_t i = 42; i < garbled.size(); ++i) {
        garbled[i] ^= 0xA5;
    }
    // Raw 8 x 6 data is 8 * 6 * 4 = 192 bytes, so 191 is refused, and so is 192 + 0x80000000,
    // which shows the size is compared whole. The negative sides are -8 and -6. The 65536 x 65536
    // grid and the 4000 x 4000 grid with a 20-byte stream are refused before any grid is
    // allocated. With compression 1 the file is read as raw, and its stream length is not 192.
    return {
        {"empty", {}, HeatmapHeaderCheck::ShortFile},
        {"short header", cut(raw, 39), HeatmapHeaderCheck::ShortFile},
        {"header size 41", with(raw, kHeatmapFieldHeaderSize, 41), HeatmapHeaderCheck::BadHeaderSize},
        {"header size 0", with(raw, kHeatmapFieldHeaderSize, 0), HeatmapHeaderCheck::BadHeaderSize},
        {"two planes", with(raw, kHeatmapFieldPlanes, 2), HeatmapHeaderCheck::BadFormat},
        {"16 bits a cell", with(raw, kHeatmapFieldBits, 16), HeatmapHeaderCheck::BadFormat},
        {"width 0", with(raw, kHeatmapFieldWidth, 0), HeatmapHeaderCheck::BadGridSize},
        {"negative sides", with(with(raw, kHeatmapFieldWidth, 0xFFFFFFF8u), kHeatmapFieldHeight, 0xFFFFFFFAu),
         HeatmapHeaderCheck::BadGridSize},
        {"vast grid", with(with(packed, kHeatmapFieldWidth, 65536), kHeatmapFieldHeight, 65536),
         HeatmapHeaderCheck::BadGridSize},
        {"raw data size not the grid's", with(raw, kHeatmapFieldDataSize, 191),
         HeatmapHeaderCheck::BadDataSize},
        {"raw data size wrapping to the grid's", with(raw, kHeatmapFieldDataSize, 192 + 0x80000000u),
         HeatmapHeaderCheck::BadDataSize},
        {"compressed data size 0", with(packed, kHeatmapFieldDataSize, 0), HeatmapHeaderCheck::BadDataSize},
        {"stream too short for the grid",
         with(with(with(packed, kHeatmapFieldWidth, 4000), kHeatmapFieldHeight, 4000), kHeatmapFieldDataSize,
              20),
         HeatmapHeaderCheck::BadDataSize},
        {"raw grid cut", cut(raw, raw.size() - 1), HeatmapHeaderCheck::DataBeyondFile},
        {"stream size beyond the file", with(packed, kHeatmapFieldDataSize, 0xFFFFFFF0u),
         HeatmapHeaderCheck::DataBeyondFile},
        {"stream cut", cut(packed, packed.size() - 2), HeatmapHeaderCheck::DataBeyondFile},
        {"stream inflating short", shortStream, HeatmapHeaderCheck::Good},
        {"stream inflating long", longStream, HeatmapHeaderCheck::Good},
        {"stream garbled", garbled, HeatmapHeaderCheck::Good},
        {"unknown compression read raw", with(packed, kHeatmapFieldCompression, 1),
         HeatmapHeaderCheck::BadDataSize},
    };
}

TEST_F(HeatmapTest, BadFilesFailWithoutAllocatingBeyondTheExpectedGrid)
{
    for (const BadHeatmapFile& bad : BadHeatmapFiles()) {
        SCOPED_TRACE(bad.name);
        // Filled by the check; its contents are only used in the header-check test below.
        HeatmapFileLayout layout;
        // -1, -1 asks for no particular grid size, so each case fails on its own fault and not on
        // a size mismatch.
        EXPECT_EQ(CheckHeatmapHeader(bad.bytes.data(), bad.bytes.size(), bad.bytes.size(), -1, -1, &layout),
                  bad.check);
        // The same bytes become channel 3's stored file at m_time for the two loads below.
        WriteStored(bad.bytes);

        CVAHeatmap collector(8, 6, 3, m_time);
        ASSERT_NE(collector.GetCells(), nullptr);
        // After the refusal the collector's only allocation is its own 8 x 6 grid, 192 bytes,
        // whatever size the file claimed.
        EXPECT_EQ(MemBlockSize(collector.GetCells()), 8u * 6u * 4u);
        EXPECT_EQ(collector.GetMaxCount(), 0u);
        EXPECT_EQ(collector.GetFrameCount(), 0u);

        // A 2 x 2 grid whose hit at (1, 1) is index 3, so any change made by the failed load
        // shows.
        CVAHeatmap kept(2, 2, 1, m_time);
        kept.AddHit(1, 1);
        EXPECT_FALSE(kept.Load(3, m_time));
        // A refused header leaves the grid untouched. A header that passes lets Load size the grid
        // to 8 x 6 and then leaves all 48 cells at zero when the data fails.
        if (bad.check != HeatmapHeaderCheck::Good) {
            EXPECT_EQ(Cells(kept), (std::vector<DWORD>{0, 0, 0, 1})) << "a refused header changes nothing";
        } else {
            EXPECT_EQ(Cells(kept), std::vector<DWORD>(48, 0)) << "nothing of damaged data is kept";
        }
    }
}

TEST(HeatmapHeaderCheckTest, ExpectedSizeIsComparedFirstAndAnySizeIsTakenWithoutOne)
{
    const std::vector<BYTE> file = MakeHeatmapFile(8, 6, 5, std::vector<DWORD>(48, 2), true);
    HeatmapFileLayout layout;
    // A valid 8 x 6 file checked against 8 x 7 gives UnexpectedSize rather than Good.
    EXPECT_EQ(CheckHeatmapHeader(file.data(), file.size(), file.size(), 8, 7, &layout),
              HeatmapHeaderCheck::UnexpectedSize);
    ASSERT_EQ(CheckHeatmapHeader(file.data(), file.size(), file.size(), -1, -1, &layout),
              HeatmapHeaderCheck::Good);
    EXPECT_EQ(layout.width, 8);
    EXPECT_EQ(layout.height, 6);
    EXPECT_EQ(layout.frameCount, 5u);
    EXPECT_TRUE(layout.compressed);
    // The layout's data size is the stream's length, the file size less the 40-byte header.
    EXPECT_EQ(layout.dataSize, file.size() - 40);
}

TEST(HeatmapMergeTest, MergeAddsGridsOfTheSameSizeAndCopiesIntoAnEmptyOne)
{
    // Time 0 is enough for merging; only Save needs a time.
    CVAHeatmap a(4, 3, 2, 0);
    CVAHeatmap b(4, 3, 5, 0);
    a.AddHit(1, 1);
    a.CountFrame();
    b.AddHit(1, 1);
    b.AddHit(3, 2);
    b.CountFrame();
    b.CountFrame();
    // Same size: cells add, (1, 1) becomes 1 + 1, and frame counts add, 1 + 2 = 3.
    EXPECT_TRUE(a.Merge(b));
    EXPECT_EQ(a.GetCell(1, 1), 2u);
    EXPECT_EQ(a.GetCell(3, 2), 1u);
    EXPECT_EQ(a.GetFrameCount(), 3u);

    CVAHeatmap empty;
    EXPECT_EQ(empty.GetCells(), nullptr);
    // An empty grid takes a copy of b's cells, channel, time and frame count.
    EXPECT_TRUE(empty.Merge(b));
    EXPECT_EQ(Cells(empty), Cells(b));
    EXPECT_EQ(empty.GetChannel(), 5);
    EXPECT_EQ(empty.GetTime(), 0);
    EXPECT_EQ(empty.GetFrameCount(), 2u);

    CVAHeatmap other(3, 4, 2, 0);
    // 3 x 4 has the same 12 cells as 4 x 3 and is still refused, so both sides must match.
    EXPECT_FALSE(a.Merge(other));
    // Merging a grid with no cells is refused.
    EXPECT_FALSE(a.Merge(CVAHeatmap()));
}

// ---- Rendering ----

struct HeatPixel {
    // The three bytes of a pixel in the order Render writes them.
    BYTE b0, b1, b2;
    bool operator==(const HeatPixel&) const = default;
};

// Lets gtest print pixels in failure messages.
std::ostream& operator<<(std::ostream& out, const HeatPixel& pixel)
{
    return out << "(" << int(pixel.b0) << "," << int(pixel.b1) << "," << int(pixel.b2) << ")";
}

// A grid with the given cells (hits added one by one).
std::unique_ptr<CVAHeatmap> GridOf(int width, int height, const std::vector<DWORD>& cells)
{
    auto grid = std::make_unique<CVAHeatmap>();
    // Sized without a channel or a time; no frames are counted, so the frame count stays 0.
    grid->Reset(width, height, 0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Cells are given in row order, y * width + x.
            for (DWORD n = 0; n < cells[static_cast<size_t>(y * width + x)]; ++n) {
                grid->AddHit(x, y);
            }
        }
    }
    return grid;
}

// Reads width * height three-byte pixels one after another from the rendered buffer.
std::vector<HeatPixel> Rendered(const CVAHeatmap& grid, int mode, int percent, int factor, int* scale,
                                BITMAPINFOHEADER* header = nullptr)
{
    BITMAPINFOHEADER ignored{};
    // The buffer is freed with MemFree after copying; a null result, as for a grid with no cells,
    // gives an empty vector.
    BYTE* pixels = grid.Render(header != nullptr ? header : &ignored, scale, mode, percent, factor);
    std::vector<HeatPixel> result;
    if (pixels != nullptr) {
        for (int i = 0; i < grid.GetWidth() * grid.GetHeight(); ++i) {
            result.push_back({pixels[i * 3], pixels[i * 3 + 1], pixels[i * 3 + 2]});
        }
        MemFree(pixels);
    }
    return result;
}

// The ramp in 1024 levels: for 1 to 255, b0 is 255 and b1 equals the level. Up to 511, b2 = level
// - 256 and b0 = 512 - level, so 384 gives (128, 255, 128). Up to 767, b1 = 768 - level, so 576
// gives 192. Up to 1023, b0 = level - 768. Level 0 is black, and 1024 or more stays at the top
// colour.
TEST(HeatRampColorTest, LevelsMapThroughTheRamp)
{
    const struct {
        int level;
        HeatPixel colour;
    } cases[] = {
        {0, {0, 0, 0}},       {1, {255, 1, 0}},       {255, {255, 255, 0}},  {256, {255, 255, 0}},
        {257, {255, 255, 1}}, {384, {128, 255, 128}}, {511, {1, 255, 255}},  {512, {0, 255, 255}},
        {513, {0, 255, 255}}, {576, {0, 192, 255}},   {767, {0, 1, 255}},    {768, {0, 0, 255}},
        {896, {128, 0, 255}}, {1023, {255, 0, 255}},  {1024, {255, 0, 255}}, {5000, {255, 0, 255}},
    };
    for (const auto& c : cases) {
        HeatPixel got{};
        HeatRampColor(c.level, &got.b0, &got.b1, &got.b2);
        EXPECT_EQ(got, c.colour) << "level " << c.level;
    }
}

// Without smoothing each cell's colour is its count over the busiest cell's, in 1024 levels.
TEST(HeatmapRenderTest, UnsmoothedPixelsFollowTheCountsAndTheHeaderDescribesThePicture)
{
    // The busiest cell is 8, so the scale is 8 and a count c maps to level c * 1024 / 8: 1 gives
    // 128, 3 gives 384 and 8 gives 1024.
    auto grid = GridOf(4, 2, {0, 1, 2, 3, 4, 6, 7, 8});
    grid->CountFrame();
    int scale = 0;
    BITMAPINFOHEADER header{};
    const std::vector<HeatPixel> pixels = Rendered(*grid, 1, 0, 0, &scale, &header);
    EXPECT_EQ(scale, 8);
    EXPECT_EQ(header.biWidth, 4);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, 0u);
    // 4 * 2 pixels of 3 bytes each.
    EXPECT_EQ(header.biSizeImage, 24u);
    const std::vector<HeatPixel> expected = {{0, 0, 0},     {255, 128, 0}, {255, 255, 0}, {128, 255, 128},
                                             {0, 255, 255}, {0, 0, 255},   {128, 0, 255}, {255, 0, 255}};
    EXPECT_EQ(pixels, expected);
}

TEST(HeatmapRenderTest, ScaleComesFromThePercentileOrTheFrameCount)
{
    auto grid = GridOf(5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // For counts 1 to 10, percent 0 gives the highest count, 10, percent 50 gives 5, and percent
    // 90 gives 1.
    EXPECT_EQ(grid->GetPercentileScale(0), 10);
    EXPECT_EQ(grid->GetPercentileScale(50), 5);
    EXPECT_EQ(grid->GetPercentileScale(90), 1);
    int scale95 = 0;
    int scale90 = 0;
    // Asking 95 gives the same picture as asking 90.
    EXPECT_EQ(Rendered(*grid, 1, 95, 0, &scale95), Rendered(*grid, 1, 90, 0, &scale90));
    EXPECT_EQ(scale95, 1) << "percent above 90 counts as 90";
    EXPECT_EQ(scale90, 1);

    // 3,000,000 frames at factor 2: 6 counts reach the top; a grid of four 352 x 240 areas halves it.
    auto counted = GridOf(2, 1, {6, 3});
    for (int i = 0; i < 3000000; ++i) {
        counted->CountFrame();
    }
    int scale = 0;
    // At scale 6, count 6 reaches level 1024, the top colour, and count 3 reaches 512, (0, 255,
    // 255).
    EXPECT_EQ(Rendered(*counted, 1, 0, 2, &scale), (std::vector<HeatPixel>{{255, 0, 255}, {0, 255, 255}}));
    EXPECT_EQ(scale, 6);
    CVAHeatmap large;
    large.Reset(704, 480, 0, 0);
    for (int i = 0; i < 3000000; ++i) {
        large.CountFrame();
    }
    // The header may be null when only the buffer and scale are wanted.
    BYTE* pixels = large.Render(nullptr, &scale, 1, 0, 2);
    ASSERT_NE(pixels, nullptr);
    MemFree(pixels);
    EXPECT_EQ(scale, 3);
    pixels = large.Render(nullptr, &scale, 1, 0, 1);
    MemFree(pixels);
    EXPECT_EQ(scale, 1) << "a scale below 1 is raised to 1";
    pixels = large.Render(nullptr, &scale, 1, 0, -2000000000);
    MemFree(pixels);
    EXPECT_EQ(scale, 1) << "so is a negative one";
}

TEST(HeatmapRenderTest, EmptyGridsRenderBlackOrNothing)
{
    // All-zero cells render black in every mode from 0 to 3, and the scale is still reported as 1,
    // not 0.
    auto zero = GridOf(6, 5, std::vector<DWORD>(30, 0));
    for (int mode = 0; mode <= 3; ++mode) {
        int scale = 0;
        EXPECT_EQ(Rendered(*zero, mode, 0, 0, &scale), std::vector<HeatPixel>(30, HeatPixel{0, 0, 0}));
        EXPECT_EQ(scale, 1);
    }
    CVAHeatmap none;
    int scale = 7;
    BITMAPINFOHEADER header{};
    // A grid with no cells gives no buffer and sets the scale to 0.
    EXPECT_EQ(none.Render(&header, &scale, 1, 0, 0), nullptr);
    EXPECT_EQ(scale, 0);
}

// Mode 3 dilates the region of (width - 4) x (height - 4) cells at column 4, row 2 and blurs it into
// the place at column 1, row 1 of an empty picture: one hot cell at (5, 2) of an 8 x 6 grid becomes
// a blurred 3 x 2 block whose middle column is at x = 2, on rows 1 and 2; the rest is black.
TEST(HeatmapRenderTest, SmoothingModeThreeSpreadsAHotCellIntoTheShiftedRegion)
{
    std::vector<DWORD> cells(48, 0);
    // One cell of 4 at (5, 2), so the unsmoothed scale is 4.
    cells[2 * 8 + 5] = 4;
    auto grid = GridOf(8, 6, cells);
    int scale = 0;
    const std::vector<HeatPixel> pixels = Rendered(*grid, 3, 0, 0, &scale);
    EXPECT_EQ(scale, 4);
    const HeatPixel black{0, 0, 0};
    // Smoothing lowers the peak: the middle column reaches 768 of 1024 instead of the top level.
    const HeatPixel side{0, 192, 255}; // level 576
    const HeatPixel middle{0, 0, 255}; // level 768
    const HeatPixel edge{255, 192, 0}; // level 192
    std::vector<HeatPixel> expected(48, black);
    for (int row : {1, 2}) {
        expected[static_cast<size_t>(row * 8 + 1)] = side;
        expected[static_cast<size_t>(row * 8 + 2)] = middle;
        expected[static_cast<size_t>(row * 8 + 3)] = side;
        expected[static_cast<size_t>(row * 8 + 4)] = edge;
    }
    EXPECT_EQ(pixels, expected);

    // Without smoothing the cell stays where it is, at the top colour.
    std::vector<HeatPixel> plain(48, black);
    // Unsmoothed, 4 hits at scale 4 is level 1024, the top colour.
    plain[2 * 8 + 5] = {255, 0, 255};
    EXPECT_EQ(Rendered(*grid, 1, 0, 0, &scale), plain);
}

// ---- The collector ----

class HeatmapCollectorTest : public HeatmapTest {
protected:
    void SetUp() override
    {
        HeatmapTest::SetUp();
        // The shared state records each executed statement and its parameters for the tests to
        // read.
        m_fake = std::make_shared<FakeAdoConnection::Shared>();
        m_database = std::make_unique<CDBConnection>(TRUE, 3, FALSE);
        // Every client the connection makes is a FakeAdoConnection over the same shared state, so
        // statements from any client are recorded in one place.
        m_database->SetClientFactory(
            [shared = m_fake] { return std::make_shared<FakeAdoConnection>(shared); });
        // A context of channel 3 with the database; the object set belongs to this context.
        m_context = std::make_unique<CVAContext>(3, nullptr, m_database.get());
        m_objects = std::make_unique<CVAObjectSet>(m_context.get());
    }
    void TearDown() override
    {
        // Released in the reverse order of creation, since the objects use the context and the
        // context uses the database.
        m_objects.reset();
        m_context.reset();
        m_database.reset();
        HeatmapTest::TearDown();
    }

    // One analysed frame at the time with objects of the boxes (left, top, right, bottom).
    void Frame(CVAHeatmapComponent& collector, LONGLONG time, const std::vector<RECT>& boxes)
    {
        // The frame time is set before Accumulate, so the collector sees the new hour on this
        // frame.
        m_context->SetFrameTime(time);
        m_objects->RemoveAll();
        for (const RECT& box : boxes) {
            m_objects->Append(std::make_unique<CVAObject>(m_context.get(), box));
        }
        // No image is passed, so the collector counts the given objects' centres.
        collector.Accumulate(m_objects.get(), nullptr);
    }
    std::vector<std::string> Executed()
    {
        // The executed list is filled as statements run, so it is copied under the shared lock.
        std::lock_guard<std::mutex> guard(m_fake->lock);
        return m_fake->executed;
    }

    // Shared with every fake client the connection makes.
    std::shared_ptr<FakeAdoConnection::Shared> m_fake;
    std::unique_ptr<CDBConnection> m_database;
    std::unique_ptr<CVAContext> m_context;
    std::unique_ptr<CVAObjectSet> m_objects;
};

// Frames at 13:59:59 and 14:00:00 close the 13 o'clock grid (saved as 0313.hm, one counter record
// from its start to the frame that closed it) and open the next; a frame at 13:30 after that
// starts nothing, and the collector's end saves the 14 o'clock grid.
TEST_F(HeatmapCollectorTest, TheFirstFrameOfANewHourSavesTheGridAndQueuesItsCounterRecord)
{
    const LONGLONG before = HeatmapTime(2026, 12, 13, 13, 59, 59);
    const LONGLONG on = HeatmapTime(2026, 12, 13, 14, 0, 0);
    const LONGLONG earlier = HeatmapTime(2026, 12, 13, 13, 30, 0);
    {
        CVAHeatmapComponent collector(m_context.get());
        // No grid exists until the first frame is accumulated.
        EXPECT_EQ(collector.GetGrid(), nullptr);
        // Centres (15, 25) and (351, 239); a box reaching past the frame is not counted.
        Frame(collector, before, {{10, 20, 20, 30}, {350, 238, 353, 241}, {400, 10, 420, 30}});
        ASSERT_NE(collector.GetGrid(), nullptr);
        // The grid is 352 x 240 here, so (351, 239) is its last cell and the box at x 400 lies
        // outside it.
        EXPECT_EQ(collector.GetGrid()->GetWidth(), 352);
        EXPECT_EQ(collector.GetGrid()->GetHeight(), 240);
        EXPECT_EQ(collector.GetGrid()->GetCell(15, 25), 1u);
        EXPECT_EQ(collector.GetGrid()->GetCell(351, 239), 1u);
        EXPECT_FALSE(std::filesystem::exists(Native("heatmap/20261213/0313.hm")));

        // 14:00:00 is a new hour: the 13 o'clock grid is saved, and a grid started at this time
        // takes the box centre (1, 1).
        Frame(collector, on, {{0, 0, 3, 3}});
        EXPECT_EQ(collector.GetGridStart(), on);
        EXPECT_EQ(collector.GetGrid()->GetCell(1, 1), 1u);
        EXPECT_EQ(collector.GetGrid()->GetCell(15, 25), 0u);

        CVAHeatmap closed;
        // The saved 13 o'clock grid holds only the first frame's hits and one frame.
        ASSERT_TRUE(closed.Load(3, before));
        EXPECT_EQ(closed.GetCell(15, 25), 1u);
        EXPECT_EQ(closed.GetCell(351, 239), 1u);
        EXPECT_EQ(closed.GetFrameCount(), 1u);

        // The record is written by the database worker, so the test waits until one statement has
        // run.
        ASSERT_TRUE(m_fake->WaitFor([&] { return m_fake->executed.size() == 1; }));
        {
            std::lock_guard<std::mutex> guard(m_fake->lock);
            EXPECT_EQ(m_fake->executed[0], CVAHeatmapComponent::kCounterSql);
            // The record holds channel 3, hour 13, the grid's start and the time of the frame that
            // closed it as text, and the name "Heatmap".
            const std::vector<VariantValue> expected = {
                VariantValue::I4(3),
                VariantValue::I4(0),
                VariantValue::I4(13),
                VariantValue::Text("2026-12-13 13:59:59"),
                VariantValue::Text("2026-12-13 14:00:00"),
                VariantValue::I4(1),
                VariantValue::Text("Heatmap"),
                VariantValue::I4(0),
            };
            EXPECT_TRUE(m_fake->parameters[0] == expected);
        }

        // 13:30 lies before the grid's start, so its hit at (5, 5) goes into the 14 o'clock grid,
        // raising its frames to 2.
        Frame(collector, earlier, {{4, 4, 6, 6}});
        EXPECT_EQ(collector.GetGridStart(), on) << "time going back starts no grid";
        EXPECT_EQ(collector.GetGrid()->GetCell(5, 5), 1u);
        EXPECT_EQ(collector.GetGrid()->GetFrameCount(), 2u);
    }
    // The collector's end saved the 14 o'clock grid and queued a second record, whose end time is
    // the last frame seen rather than the latest time.
    CVAHeatmap last;
    ASSERT_TRUE(last.Load(3, on));
    EXPECT_EQ(last.GetCell(1, 1), 1u);
    EXPECT_EQ(last.GetCell(5, 5), 1u);
    EXPECT_EQ(last.GetFrameCount(), 2u);
    ASSERT_TRUE(m_fake->WaitFor([&] { return m_fake->executed.size() == 2; }));
    std::lock_guard<std::mutex> guard(m_fake->lock);
    EXPECT_EQ(m_fake->parameters[1][3].GetTextData(), "2026-12-13 14:00:00");
    EXPECT_EQ(m_fake->parameters[1][4].GetTextData(), "2026-12-13 13:30:00") << "the last frame seen";
}

// A collector restarted within the hour continues on the stored grid; frames without objects still
// count as frames.
TEST_F(HeatmapCollectorTest, ARestartedCollectorContinuesTheStoredHour)
{
    {
        CVAHeatmapComponent collector(m_context.get());
        // The collector's end saves this hour's grid for the restart to take up.
        Frame(collector, m_time, {{10, 10, 12, 12}});
    }
    CVAHeatmapComponent restarted(m_context.get());
    // Ten minutes later in the same hour; the box centre (11, 11) adds to the stored 1.
    Frame(restarted, m_time + 600 * 10000000LL, {{10, 10, 12, 12}});
    // A frame with no boxes adds no hits but counts, bringing the frames to 3.
    Frame(restarted, m_time + 601 * 10000000LL, {});
    ASSERT_NE(restarted.GetGrid(), nullptr);
    EXPECT_EQ(restarted.GetGrid()->GetCell(11, 11), 2u);
    EXPECT_EQ(restarted.GetGrid()->GetFrameCount(), 3u);
}

TEST_F(HeatmapCollectorTest, WithoutADatabaseOrChannelNoCounterRecordIsQueued)
{
    // A context of channel 3 without a database.
    CVAContext noDatabase(3, nullptr, nullptr);
    {
        CVAHeatmapComponent collector(&noDatabase);
        noDatabase.SetFrameTime(m_time);
        // Null objects create the grid but count no frame; the grid is still saved when the
        // collector ends, as the file check below shows.
        collector.Accumulate(nullptr, nullptr);
        ASSERT_NE(collector.GetGrid(), nullptr);
        EXPECT_EQ(collector.GetGrid()->GetFrameCount(), 0u) << "no objects: no frame counted";
    }
    EXPECT_TRUE(std::filesystem::exists(Native("heatmap/20261213/0314.hm")));
    // Channel -1 with the database: no record may be queued.
    CVAContext testChannel(-1, nullptr, m_database.get());
    {
        CVAHeatmapComponent collector(&testChannel);
        testChannel.SetFrameTime(m_time);
        collector.Accumulate(nullptr, nullptr);
    }
    // The worker is stopped before reading, so any queued statement would have run by now.
    m_database->StopWorker();
    EXPECT_TRUE(Executed().empty());
}

// With a block segmentation method the channel has no boxes of its own: given a frame, the collector
// finds the objects with its own frame-difference segmenter and blob detector (a box appearing on a
// flat scene is one object); without a frame it takes the objects it is given.
TEST(HeatmapCollectorBlockTest, BlockMethodsDetectTheirOwnObjectsInTheFrame)
{
    reelo::test::MovingBoxScene scene; // 352 x 288, box (20, 100)-(60, 180)
    reelo::test::VASegmentRig rig(scene.width, scene.height, {{"SegmentationMethod", 7}});
    CVAHeatmapComponent collector(rig.Context());
    CSharedImage frame(16, nullptr, TRUE);
    CVAObjectSet given(rig.Context());
    // A given object centred at (1, 1), which counts only when no frame is passed.
    given.Append(std::make_unique<CVAObject>(rig.Context(), RECT{0, 0, 2, 2}));

    // A flat frame first, so the frame-difference segmenter finds nothing in it; the call still
    // counts a frame.
    rig.Next(rig.Flat());
    collector.Accumulate(&given, &frame);
    rig.Next(scene.FrameAt(0));
    // The box (20, 100)-(60, 180) has its centre at (40, 140) and is the only hit; the given
    // object is ignored because a frame was passed.
    collector.Accumulate(&given, &frame);
    ASSERT_NE(collector.GetGrid(), nullptr);
    EXPECT_EQ(collector.GetGrid()->GetCell(40, 140), 1u);
    EXPECT_EQ(collector.GetGrid()->GetMaxCount(), 1u);
    EXPECT_EQ(collector.GetGrid()->GetCell(1, 1), 0u);
    EXPECT_EQ(collector.GetGrid()->GetFrameCount(), 2u);

    rig.Next(scene.FrameAt(0));
    // Without a frame the collector takes the given objects, so (1, 1) is counted.
    collector.Accumulate(&given, nullptr);
    EXPECT_EQ(collector.GetGrid()->GetCell(1, 1), 1u);
}

} // namespace va_heatmap_test
