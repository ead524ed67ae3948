// CMlhfFileReader: header and compound sections, the first indexing pass, the background loader
// with its messages, gate, throttle and stop, damaged files, export headers and decoding a frame.
#include "footage/readers/mlhf_file_reader.h"

#include "core/text_record_set.h"
#include "decode/ffmpeg_install.h"
#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/tick.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_loading_window.h"
#include "tests/support/footage_reader_checks.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;
using reelo::test::LoadingMessageWnd;

// Upper bound in milliseconds for every wait in this file. The waits return as soon as their
// condition holds, so a large bound costs nothing when a test passes.
constexpr DWORD kGenerousMs = 60000;
// The id handed to AttachToWindow. The posted loading messages carry it, and CheckLoadProgress
// checks them against it.
constexpr DWORD kSourceId = 5;

// Counts message boxes and answers them, so that a test can tell that none was shown.
class MessageBoxCounter {
public:
    // Installs a responder for the whole life of the object and keeps the one it replaced. Only
    // message-box requests are counted and answered IDOK; any other modal request gets IDCANCEL
    // and is not counted.
    MessageBoxCounter()
    {
        // The lambda captures this, so the counter must stay where it is while its responder is
        // installed. As a fixture member it lives from the fixture's construction to its
        // destruction.
        m_previous = platform::ui::SetModalResponder([this](const platform::ui::ModalRequest& request) {
            if (request.kind == platform::ui::ModalRequest::Kind::MessageBox) {
                ++m_boxes;
                return IDOK;
            }
            return IDCANCEL;
        });
    }
    // Puts the earlier responder back, so counting ends with the test that owns this counter.
    ~MessageBoxCounter() { platform::ui::SetModalResponder(m_previous); }
    int Count() const { return m_boxes.load(); }

private:
    std::atomic<int> m_boxes{0};
    platform::ui::ModalResponder m_previous;
};

// The base class supplies the hidden m_window and AttachToWindow. Tests that hand the reader a
// window of their own pump that window directly rather than m_window.
class MlhfFileReaderTest : public reelo::test::LoadingWindowTest {
protected:
    // A reader of the fixture's type attached to the hidden window.
    std::unique_ptr<CMlhfFileReader> MakeReader(const FootageFixture& fixture, BOOL noWindow)
    {
        // The flag is true only for type Mph2 fixtures, so the reader's kind follows the file. The
        // factory test checks IsMpeg against the same two types.
        auto reader = std::make_unique<CMlhfFileReader>(fixture.fileType == kFootageTypeMph2);
        AttachToWindow(*reader, kSourceId, noWindow);
        return reader;
    }

    // Watches only the fixture's own m_window. It therefore suits readers left attached to that
    // window, not those given another one through SetMainWindow.
    bool WaitForLoadingEnd()
    {
        return reelo::test::PumpUntil([this] { return m_window.HasLoading(kIndexLoadingEnded); },
                                      kGenerousMs);
    }

    MessageBoxCounter m_boxes;
};

// Every indexed record against what the fixture wrote.
void ExpectIndexMatches(CVideoIndex* index, const FootageFixture& fixture, LONG count)
{
    // The count is asserted first, so that CheckIndexedFrames compares exactly count records with
    // the first count fixture frames. A shorter index fails here instead of inside the per-frame
    // check.
    ASSERT_EQ(index->GetCount(), count);
    reelo::test::CheckIndexedFrames(
        *index, fixture.frames, count,
        [&](const CVideoFrameRecord& record, const reelo::test::FixtureFrame& frame) {
            ASSERT_NO_FATAL_FAILURE(reelo::test::CheckRecordedFrame(record, frame));
            ASSERT_NO_FATAL_FAILURE(reelo::test::CheckRecordedSequence(record, frame));
            ASSERT_NEAR(record.m_dFrameRate, fixture.frameRate, 1e-3);
        });
}

// Tiny opaque frames, so that a file of many frames stays small.
FootageFixtureOptions ManyFrames(int frames)
{
    // A 12-byte payload per frame keeps the 20000-frame shared file small while still giving the
    // loader many records to index.
    FootageFixtureOptions options;
    options.frameCount = frames;
    options.opaquePayloadSize = 12;
    return options;
}

// One large file shared by the loader tests.
const FootageFixture& LargeFixture()
{
    // A function-local static, built on first call and reused by both loader tests. Construction
    // is not asserted here, so each caller checks fixture.ok itself.
    static const FootageFixture fixture =
        reelo::test::MakeMlhfFootage(FixturePath("large.mjp"), ManyFrames(20000));
    return fixture;
}

// Both types must give the same 454-byte frame record header, and no loader may run before Open is
// called.
TEST_F(MlhfFileReaderTest, FactoryMakesTheReaderOfTypes7And8)
{
    // The two constants stand for the types named in the test name. Each goes through the factory
    // and must come back as a CMlhfFileReader reporting that type.
    for (int type : {kFootageTypeMlhf, kFootageTypeMph2}) {
        SCOPED_TRACE(type);
        std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
        auto* reader = dynamic_cast<CMlhfFileReader*>(source.get());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetFileType(), type);
        EXPECT_EQ(reader->IsMpeg(), type == kFootageTypeMph2 ? TRUE : FALSE);
        EXPECT_EQ(reader->GetFrameRecordHeaderSize(), 454);
        EXPECT_FALSE(reader->IsIndexLoading());
    }
}

// Files whose frames all fit the first pass: indexed at once, no loader, no messages. The header's
// count bounds nothing: records present beyond it are indexed, a count of 0 or less reads to the
// end of the records, and a count beyond the file ends with the file. A file that ends right after
// a record ends cleanly; a damaged record is reported as one.
TEST_F(MlhfFileReaderTest, SmallFilesAreIndexedAtOnceWithoutLoader)
{
    // headerCount is what the file header announces; damageFrame -1 leaves every record intact.
    // expected is the index count to reach, and bad is the value IsStoppedOnBadRecord must return.
    struct Case {
        const char* name;
        int type;
        int frames;
        LONG headerCount;
        int damageFrame;
        LONG expected;
        BOOL bad;
    };
    // Passed as the header count in cases that leave the header's count to the fixture.
    const LONG kAll = FootageFixtureOptions::kAnnounceFrameCount;
    // Worked cases: "header beyond the file" announces 120 but holds 50, so 50 are indexed.
    // "exactly one pass" holds 100, all in the first pass. "damaged marker" breaks frame 20 of 30,
    // so records 0 to 19 are indexed and the bad flag is set.
    const Case cases[] = {
        {"50 frames", kFootageTypeMlhf, 50, kAll, -1, 50, FALSE},
        {"50 frames mpeg", kFootageTypeMph2, 50, kAll, -1, 50, FALSE},
        {"header below the records", kFootageTypeMlhf, 80, 50, -1, 80, FALSE},
        {"header of 0", kFootageTypeMlhf, 60, 0, -1, 60, FALSE},
        {"negative header", kFootageTypeMph2, 60, -7, -1, 60, FALSE},
        {"header of -1", kFootageTypeMlhf, 40, -1, -1, 40, FALSE},
        {"header beyond the file", kFootageTypeMlhf, 50, 120, -1, 50, FALSE},
        {"exactly one pass", kFootageTypeMlhf, 100, 0, -1, 100, FALSE},
        {"damaged marker", kFootageTypeMlhf, 30, kAll, 20, 20, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = c.frames;
        options.headerFrameCount = c.headerCount;
        options.damageFrame = c.damageFrame;
        options.opaquePayloadSize = 60;
        const std::string path = FixturePath("small.mjp");
        const FootageFixture fixture = c.type == kFootageTypeMph2
                                           ? reelo::test::MakeMph2Footage(path, options)
                                           : reelo::test::MakeMlhfFootage(path, options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), c.type);

        // With noWindow FALSE, any loader would post to m_window. The empty message list checked
        // below therefore shows that no loader ran.
        auto reader = MakeReader(fixture, FALSE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        EXPECT_FALSE(reader->IsIndexLoading());
        EXPECT_EQ(reader->IsStoppedOnBadRecord(), c.bad);
        // The reader reports a header count of zero or less as 0: a header of -7 gives 0, a header
        // of 50 gives 50. fixture.headerFrameCount is the count the fixture actually wrote.
        EXPECT_EQ(reader->GetHeaderFrameCount(),
                  static_cast<DWORD>(fixture.headerFrameCount > 0 ? fixture.headerFrameCount : 0));
        ASSERT_EQ(reader->GetChannelCount(), 1);
        const SourceChannelInfo* info = reader->GetChannelInfo(0);
        EXPECT_STREQ(info->siteName.GetString(), "Test Site");
        EXPECT_STREQ(info->cameraName.GetString(), "Camera 1");
        EXPECT_EQ(info->timesValid, 1);
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, c.expected);
        // Destroying the reader before pumping leaves in the queue anything it posted, so the
        // emptiness check covers its whole life.
        reader.reset();
        platform::ui::PumpPendingMessages();
        EXPECT_TRUE(m_window.Messages().empty());
    }
    // No box in any case, the damaged marker included. That damage shows only through
    // IsStoppedOnBadRecord.
    EXPECT_EQ(m_boxes.Count(), 0);
}

// Files with more records than the first pass whose header announces fewer, or no count at all:
// the first 100 frames at once, the rest in the background up to the last record, also when
// sections follow the frames.
TEST_F(MlhfFileReaderTest, RecordsBeyondTheHeaderCountAreIndexedInTheBackground)
{
    struct Case {
        const char* name;
        LONG headerCount;
        bool sections;
        // Only the case with sections after the frames expects TRUE. There, the reader meets
        // section bytes where the next record would begin.
        BOOL bad; // the bytes after the last record are no frame record
    };
    const Case cases[] = {
        {"header below the records", 150, false, FALSE},
        {"header below the first pass", 30, false, FALSE},
        {"header of 0", 0, false, FALSE},
        {"negative header", -1000, false, FALSE},
        {"header of 0, sections after the frames", 0, true, TRUE},
    };
    // 350 frames: 100 indexed in the first pass, the other 250 by the loader.
    const int frames = 350;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options = ManyFrames(frames);
        options.headerFrameCount = c.headerCount;
        options.withPosText = c.sections;
        options.withAudio = c.sections;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("beyond.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(fixture.frames.size(), static_cast<size_t>(frames));

        // A fresh window per case, so no message from an earlier case can satisfy this case's wait
        // or its message checks.
        LoadingMessageWnd window;
        ASSERT_TRUE(window.CreateHidden());
        auto reader = MakeReader(fixture, TRUE);
        reader->SetMainWindow(&window);
        // Suspended before Open, so the loader cannot pass the gate. The index then holds exactly
        // the first pass when checked right after Open.
        reader->SuspendIndexLoad(TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        EXPECT_EQ(reader->GetHeaderFrameCount(), static_cast<DWORD>(c.headerCount > 0 ? c.headerCount : 0));
        EXPECT_TRUE(reader->IsIndexLoading());
        EXPECT_EQ(reader->GetVideoIndex(0)->GetCount(), CMlhfFileReader::kRecordsPerPass);

        reader->SuspendIndexLoad(FALSE);
        // Uses PumpUntil's default bound, not kGenerousMs.
        ASSERT_TRUE(reelo::test::PumpUntil([&] { return window.HasLoading(kIndexLoadingEnded); }));
        EXPECT_FALSE(reader->IsIndexLoading());
        EXPECT_EQ(reader->IsStoppedOnBadRecord(), c.bad);
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, frames);
        const std::vector<reelo::test::PostedLoadingMessage> messages = window.Messages();
        ASSERT_GE(messages.size(), 2u);
        // The last message is the end report. The one before it is the final progress, whose
        // wParam must equal the 350 frames indexed.
        EXPECT_EQ(messages[messages.size() - 2].message, WM_INDEX_PROGRESS);
        EXPECT_EQ(messages[messages.size() - 2].wParam, static_cast<WPARAM>(frames));
        reader.reset();
        window.DestroyWindow();
    }
    EXPECT_EQ(m_boxes.Count(), 0);
}

// The index takes the record kind the reader chooses, also when the source sized the index before
// loading and when an earlier opening filled it: 1664-byte records carry each frame's grid as the
// grid of quad camera 0, 88-byte records its place in the file. A kind the index cannot take fails
// the load, and the opening reports it.
TEST_F(MlhfFileReaderTest, IndexTakesTheRecordKindTheReaderChooses)
{
    FootageFixtureOptions options;
    options.frameCount = 30;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("grids.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    // The whole file is read so that full records' grids can be compared byte for byte with the
    // bytes at each frame's gridOffset.
    const std::vector<BYTE> fileBytes = reelo::test::ReadFileBytes(fixture.path);
    ASSERT_EQ(static_cast<LONGLONG>(fileBytes.size()), fixture.fileSize);

    auto reader = MakeReader(fixture, TRUE);
    // Before any SetIndexRecordKind call the reader asks for compact records.
    EXPECT_EQ(reader->GetIndexRecordKind(), CVideoIndex::kCompactRecords);
    // The same reader is opened three times: full, compact, full. Each opening therefore finds an
    // index filled by an opening of the other kind, and the switch is tested both ways.
    for (LONG kind : {CVideoIndex::kFullRecords, CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords}) {
        SCOPED_TRACE(kind);
        reader->SetIndexRecordKind(kind);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        CVideoIndex* index = reader->GetVideoIndex(0);
        ASSERT_EQ(index->GetRecordKind(), kind);
        ASSERT_EQ(index->GetCount(), 30);
        for (LONG i = 0; i < 30; ++i) {
            SCOPED_TRACE(i);
            const reelo::test::FixtureFrame& frame = fixture.frames[static_cast<size_t>(i)];
            CVideoFrameRecord* record = index->GetRecord(i);
            ASSERT_EQ(record->m_llOffset, frame.dataOffset);
            ASSERT_EQ(record->m_dwLength, frame.length);
            ASSERT_EQ(record->m_llSequence, frame.sequence);
            const BYTE* stored = fileBytes.data() + frame.gridOffset;
            // Full records hold the frame's grid copied into quad camera 0. Compact records keep
            // only where that grid lies in the file.
            if (kind == CVideoIndex::kFullRecords) {
                const BYTE* grid = index->GetGrid(record, 0);
                ASSERT_NE(grid, nullptr);
                ASSERT_EQ(std::memcmp(grid, stored, CVideoIndex::kGridCells), 0);
                EXPECT_EQ(index->GetGrid(record, 1)[0], 0) << "the other cameras keep their initial cells";
            } else {
                ASSERT_EQ(record->m_llGridOffset, frame.gridOffset);
            }
        }
    }

    // Kind 5 is neither of the two kinds used above. The failed load fails Open and raises exactly
    // one box, counted by m_boxes.
    reader->SetIndexRecordKind(5);
    EXPECT_FALSE(reader->Open(fixture.path.c_str()));
    EXPECT_EQ(m_boxes.Count(), 1) << "the failed index load is reported";
}

// A file cut inside a frame plays the whole frames before it, without an error message, whether
// the cut lies in the first pass or in the loader's part, and whether the frame is skipped through
// the buffer or by seeking.
TEST_F(MlhfFileReaderTest, FileCutInsideAFramePlaysTheWholeFramesBefore)
{
    struct Case {
        const char* name;
        int frames;
        int cut;
        // payload sets each frame's size. The third case's 600000-byte frames are what the test
        // name calls longer than the skip limit.
        size_t payload;
    };
    const Case cases[] = {
        {"cut in the first pass", 50, 40, 600},
        {"cut in the loader's part", 400, 250, 40},
        {"cut inside a frame longer than the skip limit", 5, 3, 600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = c.frames;
        options.cutInsideFrame = c.cut;
        options.opaquePayloadSize = c.payload;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("cut.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        // The fixture lists only the whole frames before the cut, so c.cut is also the index count
        // to reach.
        ASSERT_EQ(fixture.frames.size(), static_cast<size_t>(c.cut));

        auto reader = MakeReader(fixture, TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        // Only a cut at or past the first pass leaves work for the loader. Here that is 250
        // against 100, so only that case waits for the end message.
        if (c.cut >= CMlhfFileReader::kRecordsPerPass) {
            ASSERT_TRUE(WaitForLoadingEnd());
        }
        EXPECT_FALSE(reader->IsIndexLoading());
        // A cut frame stops indexing as a bad record, yet no box is shown, as the count after the
        // loop checks.
        EXPECT_TRUE(reader->IsStoppedOnBadRecord());
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, c.cut);
        reader.reset();
        platform::ui::PumpPendingMessages();
    }
    EXPECT_EQ(m_boxes.Count(), 0);
}

// A large file: the first 100 frames at once; the loader then posts (id, 1), its progress and
// (id, 0) to the main window and indexes every frame. The gate holds the loader back; the progress
// interval decides how many progress messages arrive.
TEST_F(MlhfFileReaderTest, LoaderIndexesTheRestAndReportsToTheMainWindow)
{
    const FootageFixture& fixture = LargeFixture();
    ASSERT_TRUE(fixture.ok);
    const LONG total = 20000;
    // (20000 - 100) / 100 gives 199 loader passes after the first one.
    const LONG passes = (total - CMlhfFileReader::kRecordsPerPass) / CMlhfFileReader::kRecordsPerPass;

    struct Case {
        DWORD interval;
        size_t progressMessages; // including the one at the end
    };
    // With interval 0, every pass reports, giving 199 progress messages plus the one at the end,
    // 200 in all. With the largest interval, only the end message arrives.
    const Case cases[] = {{0, static_cast<size_t>(passes) + 1}, {0xFFFFFFFFu, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        LoadingMessageWnd window;
        ASSERT_TRUE(window.CreateHidden());
        auto reader = MakeReader(fixture, TRUE);
        reader->SetMainWindow(&window);
        // Set before Open, so the interval is in force when the loader starts.
        reader->SetProgressInterval(c.interval);
        reader->SuspendIndexLoad(TRUE);

        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        EXPECT_EQ(reader->GetHeaderFrameCount(), static_cast<DWORD>(total));
        EXPECT_TRUE(reader->IsIndexLoading());
        // Waiting for the start message shows the loader is running and held at the gate, not yet
        // created.
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return window.HasLoading(kIndexLoadingStarted); }, kGenerousMs));
        // Paused at the gate: nothing beyond the first pass.
        EXPECT_EQ(reader->GetVideoIndex(0)->GetCount(), CMlhfFileReader::kRecordsPerPass);
        EXPECT_TRUE(reader->IsIndexLoading());

        reader->SuspendIndexLoad(FALSE);
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return window.HasLoading(kIndexLoadingEnded); }, kGenerousMs));
        EXPECT_FALSE(reader->IsIndexLoading());
        EXPECT_FALSE(reader->IsStoppedOnBadRecord());
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, total);

        std::vector<WPARAM> progress;
        // Collects the wParam of every progress message posted with this source's id.
        ASSERT_NO_FATAL_FAILURE(window.CheckLoadProgress(kSourceId, 3, &progress));
        EXPECT_EQ(progress.size(), c.progressMessages);
        // Rising; the message at the end repeats the last pass's count when that pass reported.
        for (size_t i = 1; i < progress.size(); ++i) {
            EXPECT_GE(progress[i], progress[i - 1]);
        }
        // Whatever the interval, the last progress value is the full 20000.
        EXPECT_EQ(progress.back(), static_cast<WPARAM>(total));
        reader.reset();
        window.DestroyWindow();
    }
}

// Stopping the loader (the Stop Loading command, or destroying the source) ends it within its
// pass, whether it waits at a paused gate or is slowed by the throttle; it still reports the end.
TEST_F(MlhfFileReaderTest, LoaderStopsWhenStoppedOrDestroyed)
{
    const FootageFixture& fixture = LargeFixture();
    ASSERT_TRUE(fixture.ok);
    struct Case {
        const char* name;
        bool paused;
        bool throttled;
        bool destroy;
    };
    const Case cases[] = {
        {"stop while paused", true, false, false},
        {"stop while throttled", false, true, false},
        {"destroy while paused", true, false, true},
        {"destroy while throttled", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadingMessageWnd window;
        ASSERT_TRUE(window.CreateHidden());
        auto reader = MakeReader(fixture, TRUE);
        reader->SetMainWindow(&window);
        // Each case is either paused or throttled, never both, so each way of waiting is stopped
        // on its own.
        reader->SuspendIndexLoad(c.paused ? TRUE : FALSE);
        reader->SetIndexLoadThrottle(c.throttled ? TRUE : FALSE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        // The stop or destroy must meet a loader that has already started, so the test waits for
        // its start message first.
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return window.HasLoading(kIndexLoadingStarted); }, kGenerousMs));

        if (c.destroy) {
            // Destruction alone must end the loader. Its end message is still expected on the
            // window afterwards.
            reader.reset();
        } else {
            reader->StopIndexLoad();
            EXPECT_FALSE(reader->IsIndexLoading());
            const LONG count = reader->GetVideoIndex(0)->GetCount();
            if (c.paused) {
                // The stop is seen before the gate opens: nothing was read after the first pass.
                EXPECT_EQ(count, CMlhfFileReader::kRecordsPerPass);
            } else {
                EXPECT_GE(count, CMlhfFileReader::kRecordsPerPass);
                // Throttled reading has gone past the first pass but must not have reached the
                // last of the 20000 frames.
                EXPECT_LT(count, 20000);
            }
            ExpectIndexMatches(reader->GetVideoIndex(0), fixture, count);
        }
        // The end message arrives after a stop as well as after a destroy. The window outlives the
        // reader, so the message has somewhere to go.
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return window.HasLoading(kIndexLoadingEnded); }, kGenerousMs));
        // In the destroy cases the pointer is already empty, so this reset does nothing.
        reader.reset();
        window.DestroyWindow();
    }
}

TEST_F(MlhfFileReaderTest, PointOfSaleSectionShowsEuroAndSetsColumns)
{
    FootageFixtureOptions options;
    options.withPosText = true;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("pos.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    // The fixture's point-of-sale text holds a 0x80 byte. The record set's text must hold none,
    // and the amount reads "EURO4.20" instead.
    ASSERT_NE(fixture.posText.find('\x80'), std::string::npos);

    auto reader = MakeReader(fixture, TRUE);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    EXPECT_TRUE(reader->HasPosData());
    EXPECT_EQ(reader->GetPosTimeColumn(), 0);
    ASSERT_EQ(reader->GetPosColumnCount(), 3);
    EXPECT_STREQ(reader->GetPosColumnName(2).GetString(), "Amount");

    CTextRecordSet* text = reader->GetPosRecordSet();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetPosition(), 0);
    CString whole;
    ASSERT_TRUE(text->GetTextString(whole));
    EXPECT_EQ(std::string(whole.GetString()).find('\x80'), std::string::npos);
    ASSERT_TRUE(text->FindRow("Amount", "EURO4.20", TRUE, FALSE));
    text->MoveFirst();

    // Longest text plus 2; the time column counts its dates as shown ("2024-03-05 10:20:30").
    EXPECT_EQ(reader->GetPosColumnWidth(0), 21);
    // Width is text length plus 2: "Sandwich" has 8 characters, giving 10.
    EXPECT_EQ(reader->GetPosColumnWidth(1), 10); // "Sandwich"
    EXPECT_EQ(reader->GetPosColumnWidth(2), 10); // "EURO4.20"
    EXPECT_TRUE(reader->IsPosColumnVisible(1));
    EXPECT_FALSE(reader->IsPosTimeRaw());
}

TEST_F(MlhfFileReaderTest, PointOfSaleSectionTextUpToItsFirstZeroWithEveryEuroWidened)
{
    // Single-character field and row separators, taken from the record set, so the stored text
    // splits the way the reader splits it.
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    const std::string time = "2024-03-05 10:20:30";
    // The header row, then the first row's time cell. Each case's stored text therefore starts at
    // that row's amount cell.
    const std::string head = "Time" + f + "Amount" + r + time + f;
    const struct {
        const char* name;
        std::string stored; // the amount cell and what follows it
        std::vector<std::string> amounts;
    } cases[] = {
        {"no euro", "4.20" + r, {"4.20"}},
        {"euro first",
         "\x80"
         "4.20" +
             r,
         {"EURO4.20"}},
        {"euros side by side",
         "\x80\x80"
         "1" +
             r,
         {"EUROEURO1"}},
        {"euro last in the text", "4.20\x80", {"4.20EURO"}},
        {"a zero byte ends the text",
         "1.00" + r + time + f +
             "\x80"
             "2.00" +
             std::string(1, '\0') + r + time + f +
             "\x80"
             "3.00" +
             r,
         {"1.00", "EURO2.00"}},
        {"euro after the zero byte", "5.00" + r + std::string(1, '\0') + "\x80\x80\x80", {"5.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 3;
        options.withPosText = true;
        options.posText = head + c.stored;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("euro.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader(fixture, TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;
        ASSERT_TRUE(reader->CopyPosRecords(&columns, nullptr, &rows));
        EXPECT_EQ(columns, (std::vector<std::string>{"Time", "Amount"}));
        std::vector<std::string> amounts;
        for (const auto& row : rows) {
            // A row with fewer than two cells counts as an empty amount, so a short row shows as a
            // mismatch and is not skipped.
            amounts.push_back(row.size() > 1 ? row[1] : std::string());
        }
        EXPECT_EQ(amounts, c.amounts);
    }
}

TEST_F(MlhfFileReaderTest, RawTimeSectionSetsTheFlag)
{
    struct Case {
        int flag;
        BOOL raw;
    };
    // Only a stored flag of 1 marks the times as raw; -1, 0 and 2 all leave them shown as dates.
    for (const Case& c : {Case{-1, FALSE}, Case{0, FALSE}, Case{1, TRUE}, Case{2, FALSE}}) {
        SCOPED_TRACE(c.flag);
        FootageFixtureOptions options;
        options.rawTimeFlag = c.flag;
        options.withPosText = true;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("raw.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader(fixture, TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        EXPECT_EQ(reader->IsPosTimeRaw(), c.raw);
        // The stored dates and their shown form have the same length here.
        EXPECT_EQ(reader->GetPosColumnWidth(0), 21);
    }
}

TEST_F(MlhfFileReaderTest, DigitalZoomSectionReachesTheDecoder)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    struct Case {
        const char* name;
        std::string text; // empty: the fixture's default settings
    };
    const Case cases[] = {
        {"full settings", ""},
        {"fractional angle, missing values", "SourceAngle" + f + "SourceZoom" + r + "12.75" + f + "250" + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.withPtzSettings = true;
        options.ptzSettingsText = c.text;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("ptz.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader(fixture, TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        // The settings are copied out of the reader, then the channel's decoder is checked in the
        // same opening.
        const CDigitalPTZSettings ptz = reader->GetDigitalPtzSettings();
        CFrameDecoder* decoder = reader->GetChannelDecoder(0);
        ASSERT_NE(decoder, nullptr);
        if (c.text.empty()) {
            // MakePtzSettingsText(90, 1, true, 54): sub-view angles 45, 90, 135; zooms 100 + 50 v.
            EXPECT_EQ(ptz.m_sourceView.angle, 90);
            EXPECT_EQ(ptz.m_sourceView.zoom, 100);
            EXPECT_EQ(ptz.m_subViews[0].angle, 45);
            EXPECT_EQ(ptz.m_subViews[1].angle, 90);
            EXPECT_EQ(ptz.m_subViews[2].angle, 135);
            EXPECT_EQ(ptz.m_subViews[2].zoom, 250);
            EXPECT_EQ(ptz.m_displayMode, 1);
            EXPECT_EQ(ptz.m_rotateEnable, 1);
            EXPECT_EQ(ptz.m_blankAreaWidth, 16);
            EXPECT_EQ(ptz.m_blankAreaHeight, 8);
            EXPECT_EQ(ptz.m_centerlizeEnable, 0);
            EXPECT_EQ(ptz.m_cameraControlType, 54);
            EXPECT_EQ(reader->GetDigitalPtzDispMode(), 1);
        } else {
            EXPECT_EQ(ptz.m_sourceView.angle, 12);
            EXPECT_EQ(ptz.m_sourceView.zoom, 250);
            EXPECT_EQ(ptz.m_subViews[0].zoom, 0);
            EXPECT_EQ(ptz.m_displayMode, 0);
            EXPECT_EQ(ptz.m_rotateEnable, 0);
            EXPECT_EQ(ptz.m_cameraControlType, 0);
        }
        // Display mode 3 is the only one that leaves the decoder's zoom step off.
        EXPECT_EQ(decoder->GetDigitalPTZEnabled(), 1);
    }
}

// A forged directory costs no more than reading the file once: entries that name the same section
// read it once, and the bytes spent on point-of-sale text, the raw-time flag and the digital zoom
// settings never add up to more than the file holds, however many entries the directory lists.
TEST_F(MlhfFileReaderTest, ForgedDirectoryCostsNoMoreThanTheFile)
{
    // Each forged section is padded to 1 MiB after the appended text.
    constexpr LONGLONG kSectionSize = 1 << 20;
    struct Entry {
        LONG kind;
        LONGLONG offsetInSection;
        LONGLONG size;
        int times;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        LONGLONG expectedBytes; // -1: at most the file's size
        BOOL posText;
    };
    // The negative count lists 50000 text entries, each one byte further in and 50000 bytes
    // shorter than the section, so each still fits. The expected bytes are one section's size, or
    // 4 for the raw-time flag.
    const Case cases[] = {
        {"one text section listed 50,000 times", {{2, 0, kSectionSize, 50000}}, kSectionSize, TRUE},
        {"one settings section listed 50,000 times", {{4, 0, kSectionSize, 50000}}, kSectionSize, FALSE},
        {"one raw-time flag listed 50,000 times", {{3, 0, 4, 50000}}, 4, FALSE},
        {"one section as text and as settings",
         {{4, 0, kSectionSize, 20000}, {2, 0, kSectionSize, 20000}},
         -1,
         FALSE},
        {"50,000 overlapping text sections", {{2, 0, kSectionSize - 50000, -50000}}, -1, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 5;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("forged.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        std::vector<BYTE> bytes = reelo::test::ReadFileBytes(fixture.path);
        // The section starts where the fixture's file ended, so its offset in the file is the
        // original file size.
        const LONGLONG section = static_cast<LONGLONG>(bytes.size());
        const std::string text = reelo::test::DefaultPosText(reelo::test::FixtureStartTime());
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.resize(static_cast<size_t>(section + kSectionSize), 0);

        // Appends the directory to the padded file: per entry an 8-byte offset, an 8-byte size and
        // a 4-byte kind, 20 bytes in all.
        CRecordBuilder out(bytes);
        LONG count = 0;
        for (const Entry& entry : c.entries) {
            // A negative count lists that many entries, each one byte further into the section.
            const int times = entry.times < 0 ? -entry.times : entry.times;
            for (int i = 0; i < times; ++i) {
                out.PutInt64(section + entry.offsetInSection + (entry.times < 0 ? i : 0));
                out.PutInt64(entry.size);
                out.PutInt32(entry.kind);
                ++count;
            }
        }
        out.PutInt32(count);
        // The directory's size in bytes, matching the 20 bytes per entry written above; the entry
        // count comes just before it.
        out.PutInt32(count * 20);
        out.PutInt32(1);
        out.PutMarker("[[COMPOUND_FILE_FOOTER]]");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, bytes));

        auto reader = MakeReader(fixture, TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        ASSERT_EQ(reader->GetVideoIndex(0)->GetCount(), 5);
        // For the duplicated sections, the exact bytes of one reading. For overlapping or mixed
        // entries, only more than zero and no more than the file.
        if (c.expectedBytes >= 0) {
            EXPECT_EQ(reader->GetSectionBytesRead(), c.expectedBytes);
        } else {
            EXPECT_GT(reader->GetSectionBytesRead(), 0);
            EXPECT_LE(reader->GetSectionBytesRead(), static_cast<LONGLONG>(bytes.size()));
        }
        if (c.posText) {
            EXPECT_TRUE(reader->HasPosData());
        }
    }

    // A file as the exporter writes it: every section is read, each once.
    FootageFixtureOptions options;
    options.withPosText = true;
    options.withPtzSettings = true;
    options.rawTimeFlag = 1;
    options.withAudio = true;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("sections.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    // Text (kind 2) and settings (kind 4) sections count their whole size, the raw-time flag (kind
    // 3) 4 bytes, and other kinds nothing. Each section is listed once here.
    LONGLONG expected = 0;
    for (const CCompoundFileSection& section : fixture.sections) {
        if (section.m_nKind == 2 || section.m_nKind == 4) {
            expected += section.m_llSize;
        } else if (section.m_nKind == 3) {
            expected += 4;
        }
    }
    auto reader = MakeReader(fixture, TRUE);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    EXPECT_EQ(reader->GetSectionBytesRead(), expected);
    EXPECT_TRUE(reader->HasPosData());
    EXPECT_TRUE(reader->IsPosTimeRaw());
    EXPECT_EQ(reader->GetDigitalPtzSettings().m_cameraControlType, 54);
}

TEST_F(MlhfFileReaderTest, AudioSectionAddsTheAudioChannel)
{
    FootageFixtureOptions options;
    options.withAudio = true;
    options.audioClipCount = 3;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("audio.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    // Opened with the window, and the audio index's three clips are checked alongside the channel.
    auto reader = MakeReader(fixture, FALSE);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    ASSERT_EQ(reader->GetChannelCount(), 2);
    const SourceChannelInfo* audio = reader->GetChannelInfo(1);
    EXPECT_EQ(audio->kind, CVideoSource::kChannelAudio);
    EXPECT_EQ(audio->frameCount, 3);
    EXPECT_STREQ(audio->thirdName.GetString(), "Audio 1");
    // The channel's section offset points just past the audio section header, at the fixture's
    // header offset plus the header's size.
    EXPECT_EQ(audio->sectionOffset, fixture.audioHeaderOffset + LONGLONG(kAudioSectionHeaderSize));
    EXPECT_EQ(reader->GetAudioChannel(), 1);
    ASSERT_NE(reader->GetAudioIndex(), nullptr);
    EXPECT_EQ(reader->GetAudioIndex()->GetCount(), 3);
    ExpectIndexMatches(reader->GetVideoIndex(0), fixture, options.frameCount);
}

TEST_F(MlhfFileReaderTest, ExportHeaderCarriesTheRangeAndNames)
{
    for (int type : {kFootageTypeMlhf, kFootageTypeMph2}) {
        SCOPED_TRACE(type);
        FootageFixtureOptions options;
        options.siteName = "Depot";
        options.cameraName = "Gate";
        options.quadCamera = 2;
        const std::string path = FixturePath("source.mjp");
        const FootageFixture fixture = type == kFootageTypeMph2 ? reelo::test::MakeMph2Footage(path, options)
                                                                : reelo::test::MakeMlhfFootage(path, options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader(fixture, TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));

        const std::string out = FixturePath("copy.mjp");
        CVFSHandle* file =
            CreateFile(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, InvalidFootageHandle());
        // A range whose start, 5, is past its end, 4, fails. The range 3 to 7 succeeds and
        // announces 7 - 3 + 1 = 5 frames.
        EXPECT_FALSE(reader->WriteExportHeader(file, 5, 4));
        EXPECT_TRUE(reader->WriteExportHeader(file, 3, 7));
        CloseHandle(file);

        std::ifstream in(out, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file is exactly one header long, which shows the failed call wrote nothing before
        // the successful one.
        ASSERT_EQ(bytes.size(), kQuadHeaderSize);
        FootageFileHeader header;
        ASSERT_EQ(ParseFootageFileHeader(type, bytes.data(), bytes.size(), &header),
                  FootageHeaderField::None);
        EXPECT_STREQ(header.magic, type == kFootageTypeMph2 ? "MPH2" : "MLHF");
        EXPECT_EQ(header.frameCount, 5);
        EXPECT_STREQ(header.siteName.GetString(), "Depot");
        EXPECT_STREQ(header.cameraName.GetString(), "Gate");
        EXPECT_EQ(header.quadCamera, 2);
    }
}

// Any frame of a decodable file is gathered back to its key frame and decoded.
TEST_F(MlhfFileReaderTest, AnyFrameDecodesFromItsKeyFrame)
{
    if (!reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::H264)) {
        GTEST_SKIP() << "no H.264 encoder in this build of the libraries";
    }
    // H.264 frames go to the FFmpeg libraries, which start-up installs into the temporary folder.
    CFFmpegInstaller installer;
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    FootageFixtureOptions options;
    options.frames = reelo::test::FixtureFrames::H264;
    options.frameCount = 25;
    // Key frames fall at 0, 10 and 20. Frame 13 is therefore decoded from 10, frame 24 from 20,
    // and frame 0 on its own.
    options.keyInterval = 10;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("h264.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    auto reader = MakeReader(fixture, TRUE);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    for (LONG frame : {0L, 13L, 24L}) {
        SCOPED_TRACE(frame);
        // Resetting before each decode means no state left from the previous frame can supply a
        // missing key frame.
        reader->ResetChannelDecoder(0);
        reader->GetChannelState(0)->currentFrame = frame;
        reader->DecodeCurrentFrame(0);
        EXPECT_EQ(reader->GetChannelState(0)->authentic, 1);
        CFrameDecoder* decoder = reader->GetChannelDecoder(0);
        ASSERT_NE(decoder, nullptr);
        // The decoder's lock is held while its frame and bitmap header are read.
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        ASSERT_NE(decoder->GetFrame(&header, 2), nullptr);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->biWidth, options.width);
        // A bitmap height may be negative for top-down rows, so only its size is compared.
        EXPECT_EQ(std::abs(header->biHeight), options.height);
    }
}

} // namespace
