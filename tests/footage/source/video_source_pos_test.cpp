// The point-of-sale text of a video source (the rows of the shown second in the overlay, the
// binary search in either order, the ".pos" text with the exported frame of each row), the two
// frame exports (frame-record copies, frame data) and the analytics menu, on type 7 footage.
#include "footage/readers/mlhf_file_reader.h"

#include "core/progress_reporter.h"
#include "core/registry_key.h"
#include "core/scoped_lock.h"
#include "core/setting_cipher.h"
#include "core/text_record_set.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/mfc/user_locale.h"
#include "platform/registry/registry.h"
#include "platform/ui/menu.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_pos_overlay.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::CountOccurrences;

using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

// A type 7 reader whose overlay a test can read.
class PosTestReader : public CMlhfFileReader {
public:
    PosTestReader() : CMlhfFileReader(FALSE) {}
    CTextOverlay& Overlay() { return m_posOverlay; }
};

const std::string kF(1, CTextRecordSet::kFieldSeparator);
const std::string kR(1, CTextRecordSet::kRowSeparator);

// "YYYY-MM-DD HH:MM:SS" of a time (the stored form of the POS time column).
std::string Stamp(const CDateTimeMs& time)
{
    const COleDateTime t = time.GetOleDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                  t.GetHour(), t.GetMinute(), t.GetSecond());
    return text;
}

// A POS table of (time, item) rows under "Time", "Item".
std::string PosTable(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::string text = "Time" + kF + "Item" + kR;
    for (const auto& [time, item] : rows) {
        text += time + kF + item + kR;
    }
    return text;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FrameBytes(const std::string& footage, const reelo::test::FixtureFrame& frame)
{
    return footage.substr(static_cast<size_t>(frame.dataOffset), frame.length);
}

class VideoSourcePosTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }

    // A one-frame-per-second type 7 file starting at the fixture start time, opened.
    std::unique_ptr<PosTestReader> Open(const std::string& name, const std::string& posText, int frames = 40)
    {
        FootageFixtureOptions options;
        options.frameCount = frames;
        options.frameRate = 1.0;
        options.keyInterval = 10;
        options.opaquePayloadSize = 80;
        options.withPosText = !posText.empty();
        options.posText = posText;
        m_fixture = reelo::test::MakeMlhfFootage(FixturePath(name), options);
        EXPECT_TRUE(m_fixture.ok);
        auto reader = std::make_unique<PosTestReader>();
        reader->SetNoWindowMode(TRUE);
        EXPECT_TRUE(reader->Open(m_fixture.path.c_str()));
        return reader;
    }

    CDateTimeMs FrameTime(int n) const { return m_fixture.frames[static_cast<size_t>(n)].time; }

    FootageFixture m_fixture;
};

struct RowReport {
    std::atomic<int> calls{0};
    std::atomic<LONG> row{-1};
    static void Callback(void* owner, DWORD, LONG row)
    {
        auto* self = static_cast<RowReport*>(owner);
        self->row = row;
        ++self->calls;
    }
};

TEST_F(VideoSourcePosTest, RowsOfTheShownSecondInEitherOrder)
{
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    auto at = [&](int seconds) { return Stamp(start.AddMs(seconds * 1000)); };
    // Five rows, the first later than the last, two of them in one second.
    const std::vector<std::pair<std::string, std::string>> descending = {{at(7200), "Late"},
                                                                         {at(3600), "Later"},
                                                                         {at(1800), "Middle"},
                                                                         {at(1800), "Middle too"},
                                                                         {at(0), "Early"}};
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        bool ascending;
        int shownSecond;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
        LONG reportedRow;
    } cases[] = {
        // The search meets the second row of the pair first (the middle of five rows).
        {"two rows in one second, ascending",
         {{at(0), "Apple"}, {at(2), "Bread"}, {at(2), "Cheese"}, {at(3), "Dates"}, {at(4), "Eggs"}},
         true,
         2,
         {"Bread", "Cheese"},
         {"Apple", "Dates"},
         1},
        {"descending: first row later than the last", descending, false, 0, {"Early"}, {"Late", "Middle"}, 4},
        {"descending, two rows in one second",
         descending,
         false,
         1800,
         {"Middle", "Middle too"},
         {"Late", "Early"},
         2},
        {"a row without a time belongs to the second before it",
         {{at(0), "Apple"}, {at(5), "Sale"}, {"", "Sale Completed"}, {at(5), "Receipt"}, {at(9), "Next"}},
         true,
         5,
         {"Sale", "Sale Completed", "Receipt"},
         {"Apple", "Next"},
         1},
        {"no row in the second",
         {{at(0), "Apple"}, {at(2), "Bread"}, {at(4), "Cheese"}},
         true,
         3,
         {},
         {"Apple", "Bread", "Cheese"},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = Open("order.mjp", PosTable(c.rows), 4);
        ASSERT_TRUE(reader->HasPosData());
        EXPECT_EQ(reader->IsPosRowsAscending(), c.ascending ? TRUE : FALSE);
        reader->ClearPosText();
        RowReport report;
        reader->SetPosRowCallback(&report, &RowReport::Callback);
        const CDateTimeMs shownTime = start.AddMs(c.shownSecond * 1000 + 500);
        reader->UpdatePosText(shownTime);
        const std::string overlay = reader->Overlay().ComposeText(&shownTime).GetString();
        for (const std::string& item : c.shown) {
            EXPECT_NE(overlay.find(item), std::string::npos) << item << " in " << overlay;
        }
        for (const std::string& item : c.notShown) {
            EXPECT_EQ(overlay.find(item), std::string::npos) << item << " in " << overlay;
        }
        EXPECT_EQ(report.calls.load(), c.reportedRow >= 0 ? 1 : 0);
        EXPECT_EQ(report.row.load(), c.reportedRow);
        // The same second again adds nothing.
        reader->UpdatePosText(shownTime.AddMs(100));
        EXPECT_EQ(reader->Overlay().ComposeText(&shownTime).GetString(), overlay);
    }
}

// The items of items that the overlay shows, in the order it shows them.
std::vector<std::string> ItemsShown(const std::string& overlay, const std::vector<std::string>& items)
{
    std::vector<std::pair<size_t, std::string>> found;
    for (const std::string& item : items) {
        const size_t at = overlay.find(item);
        if (at != std::string::npos) {
            found.emplace_back(at, item);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> shown;
    for (const auto& [at, item] : found) {
        shown.push_back(item);
    }
    return shown;
}

TEST_F(VideoSourcePosTest, PlayingOnPastSecondsShowsTheirRowsWithTheNextFrame)
{
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    auto at = [&](int seconds) { return Stamp(start.AddMs(seconds * 1000)); };
    // A frame every two seconds, as a feed that plays key frames only shows them; the rows of the
    // odd seconds have no frame of their own.
    const std::vector<std::pair<std::string, std::string>> ascending = {
        {at(1), "Apple"}, {at(2), "Bread"}, {at(3), "Cheese"}, {"", "Receipt"}, {at(3), "Dates"},
        {at(5), "Eggs"},  {at(7), "Figs"},  {at(7), "Grapes"}, {at(8), "Honey"}};
    // Reversed, the row without a time goes with the row after it all the same: "Cheese".
    const std::vector<std::pair<std::string, std::string>> descending(ascending.rbegin(), ascending.rend());
    const std::vector<std::string> items = {"Apple", "Bread", "Cheese", "Receipt", "Dates",
                                            "Eggs",  "Figs",  "Grapes", "Honey"};
    struct Step {
        int second;
        bool played;
        std::vector<std::string> shown; // the overlay's lines after the step
        LONG reportedRow;               // the row the list is told of; -1 none
    };
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        LONG lines;
        LONG dwell;
        std::vector<Step> steps;
    } cases[] = {
        {"played on, ascending",
         ascending,
         8,
         0x7FFFFFFF,
         {{0, false, {}, -1},
          {2, true, {"Apple", "Bread"}, 1},
          {4, true, {"Apple", "Bread", "Cheese", "Receipt", "Dates"}, 2},
          {6, true, {"Apple", "Bread", "Cheese", "Receipt", "Dates", "Eggs"}, 5},
          {8, true, {"Bread", "Cheese", "Receipt", "Dates", "Eggs", "Figs", "Grapes", "Honey"}, 8}}},
        {"played on, descending",
         descending,
         8,
         0x7FFFFFFF,
         {{0, false, {}, -1},
          {2, true, {"Apple", "Bread"}, 7},
          {4, true, {"Apple", "Bread", "Cheese", "Receipt", "Dates"}, 4},
          {8, true, {"Bread", "Cheese", "Receipt", "Dates", "Eggs", "Figs", "Grapes", "Honey"}, 0}}},
        // A seek is no playing: the seconds it jumps over are not passed.
        {"moved there by a seek",
         ascending,
         8,
         0x7FFFFFFF,
         {{0, false, {}, -1}, {4, false, {}, -1}, {6, true, {"Eggs"}, 5}, {8, false, {"Eggs", "Honey"}, 8}}},
        // The line count keeps the newest rows, the shown second's own first.
        {"more rows passed than lines",
         ascending,
         3,
         0x7FFFFFFF,
         {{0, false, {}, -1}, {8, true, {"Figs", "Grapes", "Honey"}, 8}, {2, false, {"Bread"}, 1}}},
        // Stepped back and played on again: each row of the seconds once more, once.
        {"played again after a step back",
         ascending,
         8,
         0x7FFFFFFF,
         {{0, false, {}, -1},
          {4, true, {"Apple", "Bread", "Cheese", "Receipt", "Dates"}, 2},
          {2, false, {"Apple", "Bread"}, 1},
          {4, true, {"Apple", "Bread", "Cheese", "Receipt", "Dates"}, 2}}},
        // A dwell time shorter than the seconds passed: the passed rows show with the frame all the
        // same, and leave with the second's own rows.
        {"dwell shorter than the seconds passed",
         ascending,
         16,
         2000,
         {{0, false, {}, -1},
          {8, true, {"Apple", "Bread", "Cheese", "Receipt", "Dates", "Eggs", "Figs", "Grapes", "Honey"}, 8},
          {10, true, {}, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = Open("passed.mjp", PosTable(c.rows), 4);
        ASSERT_TRUE(reader->HasPosData());
        reader->SetPosLineCount(c.lines);
        reader->SetPosDwellTime(c.dwell);
        reader->ClearPosText();
        RowReport report;
        reader->SetPosRowCallback(&report, &RowReport::Callback);
        for (const Step& step : c.steps) {
            SCOPED_TRACE("second " + std::to_string(step.second));
            report.row = -1;
            const CDateTimeMs shown = start.AddMs(step.second * 1000 + 300);
            reader->UpdatePosText(shown, step.played ? TRUE : FALSE);
            const std::string overlay = reader->Overlay().ComposeText(&shown).GetString();
            EXPECT_EQ(ItemsShown(overlay, items), step.shown) << overlay;
            for (const std::string& item : step.shown) {
                EXPECT_EQ(CountOccurrences(overlay, item), 1) << item << " in " << overlay;
            }
            EXPECT_EQ(report.row.load(), step.reportedRow);
        }
    }
}

TEST_F(VideoSourcePosTest, EachRowOfTheShownSecondOnceWhicheverWayTheFeedGotThere)
{
    // Four frames a second; rows in seconds 2 (two of them), 5 and 8.
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    auto at = [&](int seconds) { return Stamp(start.AddMs(seconds * 1000)); };
    const std::vector<std::pair<std::string, std::string>> rows = {
        {at(2), "Bread"}, {at(2), "Butter"}, {at(5), "Cheese"}, {at(8), "Dates"}};
    FootageFixtureOptions options;
    options.frameCount = 40;
    options.frameRate = 4.0;
    options.keyInterval = 4;
    options.opaquePayloadSize = 80;
    options.withPosText = true;
    options.posText = PosTable(rows);
    m_fixture = reelo::test::MakeMlhfFootage(FixturePath("once.mjp"), options);
    ASSERT_TRUE(m_fixture.ok);
    PosTestReader reader;
    reader.SetNoWindowMode(TRUE);
    ASSERT_TRUE(reader.Open(m_fixture.path.c_str()));
    ASSERT_TRUE(reader.HasPosData());
    ASSERT_EQ(reader.GetPosLineCount(), 8);

    // Shows frame n as the playback thread does, and checks the overlay over it: every row of the
    // second shown exactly once, and no row of a later second.
    auto show = [&](int n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        reader.UpdateFrameState(n, 0);
        const std::string overlay = reader.GetPosOverlayText().GetString();
        const int second = n / 4;
        for (size_t r = 0; r < rows.size(); ++r) {
            const int rowSecond = r < 2 ? 2 : (r == 2 ? 5 : 8);
            const int count = CountOccurrences(overlay, rows[r].second);
            if (rowSecond == second) {
                EXPECT_EQ(count, 1) << rows[r].second << " in " << overlay;
            } else if (rowSecond > second) {
                EXPECT_EQ(count, 0) << rows[r].second << " in " << overlay;
            } else {
                EXPECT_LE(count, 1) << rows[r].second << " in " << overlay;
            }
        }
        return overlay;
    };

    // Played from the start: each row comes in its second and stays once.
    for (int n = 0; n < 40; ++n) {
        show(n);
    }
    std::string overlay = show(39);
    for (const auto& row : rows) {
        EXPECT_EQ(CountOccurrences(overlay, row.second), 1) << row.second;
    }

    // Stepped back, frame by frame, through a second entered at its last frame.
    show(12);
    for (int n = 11; n >= 8; --n) {
        show(n);
    }

    // A search moves the feed to the last row, Start to the first frame, and it plays again.
    show(33);
    show(0);
    for (int n = 1; n < 40; ++n) {
        show(n);
    }
    overlay = show(39);
    for (const auto& row : rows) {
        EXPECT_EQ(CountOccurrences(overlay, row.second), 1) << row.second;
    }

    // Seeks to and fro between two seconds with rows.
    for (int i = 0; i < 5; ++i) {
        show(21);
        show(9);
    }
    EXPECT_EQ(CountOccurrences(show(21), "Cheese"), 1);
}

TEST_F(VideoSourcePosTest, ASecondOfAnyNumberOfRowsKeepsTheOverlayBounded)
{
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    constexpr int kRowsInSecond = 100000;
    std::vector<std::pair<std::string, std::string>> table;
    table.emplace_back(Stamp(start), "Before");
    for (int i = 0; i < kRowsInSecond; ++i) {
        table.emplace_back(Stamp(start.AddMs(2000)), "Row " + std::to_string(i));
    }
    table.emplace_back(Stamp(start.AddMs(3000)), "After");
    auto reader = Open("crowded.mjp", PosTable(table), 4);
    ASSERT_TRUE(reader->HasPosData());

    struct Case {
        LONG numLines;
        int kept;
    };
    for (const Case c : {Case{8, 8}, Case{0x7FFFFFFF, CTextOverlay::kMaxLines}, Case{0, 0}}) {
        SCOPED_TRACE(c.numLines);
        reader->SetPosLineCount(c.numLines);
        reader->ClearPosText();
        RowReport report;
        reader->SetPosRowCallback(&report, &RowReport::Callback);
        const CDateTimeMs shown = start.AddMs(2500);
        reader->UpdatePosText(shown);
        EXPECT_EQ(reader->Overlay().GetLineCount(), c.kept);
        // The newest rows of the second are those shown; the first row of the second is reported.
        const std::string overlay = reader->Overlay().ComposeText(&shown).GetString();
        EXPECT_EQ(CountOccurrences(overlay, "Row " + std::to_string(kRowsInSecond - 1) + "\r\n"), 0);
        EXPECT_EQ(overlay.size() >= 9 && overlay.substr(overlay.size() - 9) == "Row 99999", c.kept > 0)
            << overlay;
        EXPECT_EQ(CountOccurrences(overlay, "Row " + std::to_string(kRowsInSecond - c.kept - 1) + "\r\n"), 0);
        if (c.kept > 1) {
            EXPECT_EQ(CountOccurrences(overlay, "Row " + std::to_string(kRowsInSecond - c.kept) + "\r\n"), 1);
        }
        EXPECT_EQ(overlay.find("Before"), std::string::npos);
        EXPECT_EQ(overlay.find("After"), std::string::npos);
        EXPECT_EQ(report.calls.load(), 1);
        EXPECT_EQ(report.row.load(), 1);
    }
}

TEST_F(VideoSourcePosTest, TimesAreShownAndReadInTheUsersLocale)
{
    // Stored times in the fixed form are shown in the user's form; stored times in the user's own
    // day-first form are found by the search only when the user reads dates day first.
    const struct {
        const char* locale;
        const char* storedTime; // the row at 10:20:32 (two seconds after the start)
        const char* shownTime;  // null: the row is not found
    } cases[] = {
        {"en_US.UTF-8", "2024-03-05 10:20:32", "3/5/2024 10:20:32 AM"},
        {"de_DE.UTF-8", "2024-03-05 10:20:32", "05.03.2024 10:20:32"},
        {"C", "2024-03-05 10:20:32", "2024-03-05 10:20:32"},
        {"en_GB.UTF-8", "05/03/2024 10:20:32", "05/03/2024 10:20:32"},
        {"C", "05/03/2024 10:20:32", nullptr}, // read month first: May 3
    };
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.storedTime);
        platform::mfc::SetUserLocaleName(c.locale);
        auto reader = Open("locale.mjp", PosTable({{Stamp(start), "Apple"}, {c.storedTime, "Bread"}}), 4);
        ASSERT_TRUE(reader->HasPosData());
        reader->ClearPosText();
        reader->UpdatePosText(start.AddMs(2500));
        const CDateTimeMs shown = start.AddMs(2500);
        const std::string overlay = reader->Overlay().ComposeText(&shown).GetString();
        if (c.shownTime == nullptr) {
            EXPECT_EQ(overlay.find("Bread"), std::string::npos) << overlay;
            continue;
        }
        EXPECT_NE(overlay.find(std::string(c.shownTime) + "  Bread"), std::string::npos) << overlay;
    }
}

TEST_F(VideoSourcePosTest, HeadingOfTheVisibleColumnsWithItsRule)
{
    auto reader = Open("heading.mjp", PosTable({{Stamp(reelo::test::FixtureStartTime()), "Apple"}}), 2);
    ASSERT_TRUE(reader->HasPosData());
    // Widths are the longest text plus 2: the time column is 21 wide, the last column unpadded.
    EXPECT_STREQ(reader->Overlay().GetHeaderText().GetString(),
                 ("Time                 Item\r\n" + std::string(25, '_')).c_str());
    reader->SetPosColumnVisible(0, FALSE);
    EXPECT_STREQ(reader->Overlay().GetHeaderText().GetString(), "Item\r\n____");
}

TEST_F(VideoSourcePosTest, FrameDataExportWritesTheRowsOfItsFrames)
{
    // POS rows at the times of frames 12 and 30; frames 10..20 are exported.
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    const std::string text = "Time" + kF + "Item" + kF + "Amount" + kR + Stamp(start.AddMs(12000)) + kF +
                             " Coffee " + kF + "2.50" + kR + Stamp(start.AddMs(30000)) + kF + "Tea" + kF +
                             "1.00" + kR;
    auto reader = Open("export.mjp", text);
    ASSERT_EQ(Stamp(FrameTime(12)), Stamp(start.AddMs(12000)));

    const std::string out = FixturePath("export.mp2");
    CVFSHandle* file = CreateFile(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, InvalidFootageHandle());
    EXPECT_EQ(reader->ExportFrameData(file, 10, 20, nullptr), 1);
    CloseHandle(file);

    const std::string footage = ReadWholeFile(m_fixture.path);
    std::string expected;
    for (int n = 10; n <= 20; ++n) {
        expected += FrameBytes(footage, m_fixture.frames[static_cast<size_t>(n)]);
    }
    EXPECT_EQ(ReadWholeFile(out), expected);

    const std::string pos = FixturePath("export.pos");
    ASSERT_TRUE(reader->ExportPosText(pos.c_str(), TRUE));
    const std::string time12 =
        COleDateTime(start.AddMs(12000).GetOleDateTime()).Format(0, LANG_USER_DEFAULT).GetString();
    EXPECT_EQ(ReadWholeFile(pos), "Time" + kF + "Item" + kF + "Amount" + kF + "Frame" + kR + "\r\n" + time12 +
                                      kF + "Coffee" + kF + "2.50" + kF + "3" + kR + "\r\n");

    // The plain form: padded visible columns, a rule, every row.
    ASSERT_TRUE(reader->ExportPosText(pos.c_str(), FALSE));
    const std::string plain = ReadWholeFile(pos);
    EXPECT_EQ(plain.rfind("Time", 0), 0u);
    EXPECT_NE(plain.find("Coffee"), std::string::npos);
    EXPECT_NE(plain.find("Tea"), std::string::npos);
    size_t lines = 0;
    for (size_t at = plain.find("\r\n"); at != std::string::npos; at = plain.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 4u);
}

TEST_F(VideoSourcePosTest, FrameDataExportCancelAndFrameWithoutBytes)
{
    auto reader = Open("cancel.mjp", "");
    const std::string footage = ReadWholeFile(m_fixture.path);
    const std::string out = FixturePath("cancel.mp2");
    {
        CProgressReporter progress(TRUE, nullptr, "Export", 11, TRUE, "Exporting");
        ASSERT_NE(progress.GetPopup(), nullptr);
        progress.GetPopup()->OnCancel();
        CVFSHandle* file = CreateFile(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, InvalidFootageHandle());
        EXPECT_EQ(reader->ExportFrameData(file, 10, 20, &progress), -1);
        CloseHandle(file);
    }
    // Cancelled after the first frame.
    EXPECT_EQ(ReadWholeFile(out), FrameBytes(footage, m_fixture.frames[10]));

    {
        CScopedLock lock(reader->GetLock());
        reader->GetVideoIndex(0)->GetRecord(15)->m_dwLength = 0;
    }
    CVFSHandle* file = CreateFile(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, InvalidFootageHandle());
    EXPECT_EQ(reader->ExportFrameData(file, 10, 20, nullptr), 0);
    CloseHandle(file);
    // A range of frames with bytes still exports.
    file = CreateFile(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(reader->ExportFrameData(file, 10, 14, nullptr), 1);
    CloseHandle(file);
}

TEST_F(VideoSourcePosTest, FrameRangeCopyReopensAndVerifies)
{
    auto reader = Open("copy.mjp", "", 30);
    const LONG first = 13;
    const LONG last = 25;
    const std::string out = FixturePath("copy.mjp");
    CVFSHandle* file = CreateFile(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, InvalidFootageHandle());
    ASSERT_TRUE(reader->WriteExportHeader(file, first, last));
    EXPECT_EQ(reader->CopyFrameRange(file, first, last, nullptr), 1);
    CloseHandle(file);

    // What the first frame decodes from.
    CFrameChainReader chain;
    DWORD chainLength = 0;
    CVFSHandle* source = OpenFootageFile(m_fixture.path.c_str());
    const BYTE* chainBytes = chain.ReadFrame(first, CVideoSource::kNoFrameDecoded, reader->GetVideoIndex(0),
                                             source, &chainLength, TRUE, nullptr);
    ASSERT_NE(chainBytes, nullptr);
    const std::string firstRecordData(reinterpret_cast<const char*>(chainBytes), chainLength);
    CloseFootageFile(source);
    EXPECT_GT(chainLength, m_fixture.frames[first].length);

    ASSERT_EQ(DetectFootageFileType(out.c_str()), kFootageTypeMlhf);
    PosTestReader copy;
    copy.SetNoWindowMode(TRUE);
    ASSERT_TRUE(copy.Open(out.c_str()));
    CVideoIndex* index = copy.GetVideoIndex(0);
    ASSERT_EQ(index->GetCount(), last - first + 1);
    const std::string copied = ReadWholeFile(out);
    const CVideoFrameRecord* head = index->GetRecord(0);
    EXPECT_TRUE(frame_chain::IsKeyKind(head->m_nFrameKind & 0xFF));
    EXPECT_EQ(copied.substr(static_cast<size_t>(head->m_llOffset), head->m_dwLength), firstRecordData);
    EXPECT_EQ(head->GetTime(), FrameTime(first));
    const std::string footage = ReadWholeFile(m_fixture.path);
    std::vector<BYTE> buffer(1 << 20);
    for (LONG i = 0; i < index->GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(copy.VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size())));
        if (i > 0) {
            const CVideoFrameRecord* record = index->GetRecord(i);
            EXPECT_EQ(copied.substr(static_cast<size_t>(record->m_llOffset), record->m_dwLength),
                      FrameBytes(footage, m_fixture.frames[static_cast<size_t>(first + i)]));
            EXPECT_EQ(record->GetTime(), FrameTime(first + i));
        }
    }
}

TEST_F(VideoSourcePosTest, EncipheredRowsReadWithTheRecordersPassPhrase)
{
    // This installation keeps its own secrets under a pass phrase of its own; footage from a
    // recorder is enciphered under the recorder family's phrase all the same.
    const char* kNovikKey = "SOFTWARE\\QRD Tech\\Novik DVR";
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kNovikKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char phrase[] = "a phrase of this installation";
    ASSERT_EQ(RegSetValueExA(key, "SettingCipherPassPhrase", 0, REG_SZ, reinterpret_cast<const BYTE*>(phrase),
                             sizeof phrase),
              ERROR_SUCCESS);
    ASSERT_STREQ(GetSettingCipherPassPhrase().GetString(), phrase);

    const std::string plain = PosTable({{Stamp(reelo::test::FixtureStartTime()), "Sealed"}});
    CSettingCipher cipher;
    const CString sealed = cipher.Encrypt(plain.c_str(), GetBuiltInCipherPassPhrase(), TRUE);
    ASSERT_FALSE(sealed.IsEmpty());
    auto reader = Open("sealed.mjp", sealed.GetString(), 2);
    RegDeleteValueA(key, "SettingCipherPassPhrase");
    RegCloseKey(key);

    std::vector<std::string> columns;
    std::vector<bool> visible;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(reader->CopyPosRecords(&columns, &visible, &rows));
    EXPECT_EQ(columns, (std::vector<std::string>{"Time", "Item"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "Sealed");
}

TEST_F(VideoSourcePosTest, CopiesOfTheRowsLeaveTheOverlaysCursor)
{
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    std::vector<std::pair<std::string, std::string>> table;
    for (int i = 0; i < 20; ++i) {
        table.emplace_back(Stamp(start.AddMs(i * 1000)), "Item " + std::to_string(i));
    }
    auto reader = Open("cursor.mjp", PosTable(table), 2);
    reader->UpdatePosText(start.AddMs(7000));
    ASSERT_EQ(reader->GetPosRecordSet()->GetPosition(), 7);

    std::vector<std::string> columns;
    std::vector<bool> visible;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(reader->CopyPosRecords(&columns, &visible, &rows));
    EXPECT_EQ(reader->GetPosRecordSet()->GetPosition(), 7);
    ASSERT_EQ(rows.size(), table.size());
    EXPECT_EQ(visible, (std::vector<bool>{true, true}));

    // The playback thread moves the cursor while another thread copies the rows.
    std::atomic<bool> stop{false};
    std::thread playback([&] {
        for (int i = 0; !stop; i = (i + 1) % 20) {
            reader->UpdatePosText(start.AddMs(i * 1000));
        }
    });
    bool allWhole = true;
    for (int round = 0; round < 200 && allWhole; ++round) {
        std::vector<std::vector<std::string>> copy;
        reader->CopyPosRecords(nullptr, nullptr, &copy);
        for (size_t r = 0; r < copy.size(); ++r) {
            allWhole = allWhole && copy[r].size() == 2 && copy[r][1] == table[r].second;
        }
        allWhole = allWhole && copy.size() == table.size();
    }
    stop = true;
    playback.join();
    EXPECT_TRUE(allWhole);
}

TEST_F(VideoSourcePosTest, AnalyticsMenuWithoutAnalytics)
{
    auto reader = Open("analytics.mjp", "", 2);
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    reader->AppendAnalyticsMenu(&menu);
    ASSERT_EQ(menu.GetMenuItemCount(), 1);
    EXPECT_EQ(menu.GetMenuItemID(0), CVideoSource::kAnalyticsMenuFirst);
    char text[64] = {};
    menu.GetMenuString(0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "No Analytics Information");
    // Indexes outside the settings change nothing.
    for (int i : {-1, 11, 12}) {
        reader->ToggleAnalyticsSetting(i);
    }
    CMenu again;
    ASSERT_TRUE(again.CreatePopupMenu());
    reader->AppendAnalyticsMenu(&again);
    EXPECT_EQ(again.GetMenuItemCount(), 1);
}

} // namespace
