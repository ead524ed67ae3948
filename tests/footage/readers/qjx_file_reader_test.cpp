// The program-stream readers (types 12 and 13): header and bare-stream defaults, frame times,
// checksum trailers, packs too long to index, the background loader past the first reservation with
// the clip index read meanwhile, derived clip boundaries and the export entry points.
#include "codecs/mpeg/start_codes.h"
#include "footage/audio/audio_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/readers/footage_records.h"
#include "footage/readers/qjx1_file_reader.h"
#include "footage/readers/qjx2_file_reader.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_loading_window.h"
#include "tests/support/footage_reader_checks.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::Bytes;
using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

// Upper bound for each PumpUntil wait on the background loader and its final message; a run that
// exceeds it fails through the ended flag rather than hanging.
constexpr DWORD kQjxGenerousMs = 120000;
// Distinct source id given to the reader so the loader's window messages can be matched to it: it
// comes back in wParam of the loading messages and in lParam of the progress messages.
constexpr DWORD kQjxSourceId = 12;

// Signed milliseconds from b to a, so a later a gives a positive value; for example frame 0 at
// base plus 33 ms gives QjxMs(time, base) == 33.
LONGLONG QjxMs(const CDateTimeMs& a, const CDateTimeMs& b)
{
    return a.DiffMs(b, false);
}

// Builds a reader of the given type through the shared test helper, so both types 12 and 13 are
// reached through the CQjx1FileReader interface.
std::unique_ptr<CQjx1FileReader> MakeQjxReader(int fileType)
{
    return reelo::test::MakeTypedReader<CQjx1FileReader>(fileType);
}

// A bare program stream opens as type 12 with the unknown names and a clock from the moment it was
// opened; a header gives names and the time base. Frame n lies (n + 1) x 1001 / 30 ms after it.
TEST(QjxFileReaderTest, HeaderAndBareStreamDefaultsAndFrameTimes)
{
    reelo::test::EnsureQtApp();
    struct Case {
        const char* name;
        int fileType;
        bool header;
    };
    const Case cases[] = {
        {"bare stream", kFootageTypeQjx1, false},
        {"QJX1 header", kFootageTypeQjx1, true},
        {"QJX2 header", kFootageTypeQjx2, true},
    };
    // Fixed instant returned by the injected clock, so a bare stream's time base can be compared
    // exactly.
    const CDateTimeMs now(2025, 2, 3, 4, 5, 6, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 40;
        options.qjxHeader = c.header;
        const FootageFixture fixture =
            reelo::test::MakeFootageOfType(c.fileType, FixturePath("ps.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), c.fileType);
        auto reader = MakeQjxReader(c.fileType);
        int clockReads = 0;
        // The lambda counts its calls so the test can tell whether Open consulted the clock at
        // all.
        reader->SetClock([&clockReads, now] {
            ++clockReads;
            return now;
        });
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        EXPECT_EQ(reader->HasHeader(), c.header ? TRUE : FALSE);
        // A header supplies the time base, so the clock is never read; a bare stream reads it
        // exactly once during Open.
        EXPECT_EQ(clockReads, c.header ? 0 : 1);
        const CDateTimeMs base = c.header ? fixture.timeBase : now;
        EXPECT_EQ(QjxMs(reader->GetTimeBase(), base), 0);

        ASSERT_EQ(reader->GetChannelCount(), 2);
        const SourceChannelInfo* video = reader->GetChannelInfo(0);
        EXPECT_STREQ(video->siteName.GetString(), c.header ? "Test Site" : "Unknown Site");
        EXPECT_STREQ(video->cameraName.GetString(), c.header ? "Camera 1" : "Unknown Camera");
        EXPECT_EQ(video->quadCamera, 4);
        EXPECT_EQ(video->timesValid, 1);
        EXPECT_EQ(video->kind, CVideoSource::kChannelVideo);
        const SourceChannelInfo* audio = reader->GetChannelInfo(1);
        EXPECT_EQ(audio->kind, CVideoSource::kChannelAudio);
        // The audio channel's link is 0, the index of the video channel it belongs to.
        EXPECT_EQ(audio->link, 0);
        EXPECT_STREQ(audio->siteName.GetString(), video->siteName.GetString());

        CVideoIndex* index = reader->GetVideoIndex(0);
        ASSERT_EQ(index->GetCount(), 40);
        EXPECT_DOUBLE_EQ(index->GetFrameRate(), 30.0);
        EXPECT_EQ(index->GetStreamKind(), 10);
        EXPECT_EQ(index->GetPictureStructure(), 3);
        // Worked values of the frame-time rule: frame 0 is 1001 / 30 = 33 ms after the base and
        // frame 2 is 3003 / 30 = 100 ms, with integer division.
        EXPECT_EQ(QjxMs(index->GetRecord(0)->GetTime(), base), 33);
        EXPECT_EQ(QjxMs(index->GetRecord(2)->GetTime(), base), 100);
        for (LONG i = 0; i < 40; ++i) {
            SCOPED_TRACE(i);
            const CVideoFrameRecord* record = index->GetRecord(i);
            // Integer division truncates each time, so the gaps alternate between 33 and 34 ms
            // instead of drifting.
            EXPECT_EQ(QjxMs(record->GetTime(), base), (i + 1) * 1001LL / 30);
            EXPECT_EQ(record->m_llOffset, fixture.frames[static_cast<size_t>(i)].dataOffset);
            EXPECT_EQ(record->m_nFrameKind, fixture.frames[static_cast<size_t>(i)].kind);
            EXPECT_EQ(record->m_nPictureStructure, 1);
            EXPECT_DOUBLE_EQ(record->m_dFrameRate, 30.0);
        }
        // The clips of the frames are the audio channel's.
        EXPECT_EQ(reader->GetAudioChannel(), 1);
        ASSERT_NE(reader->GetAudioIndex(), nullptr);
        EXPECT_GT(reader->GetAudioIndex()->GetCount(), 0);
    }
}

// Type 13: a pack whose last 12 bytes are the trailer is the frame without them, checked against the
// trailer's sum; a pack with another ending keeps its length and has no checksum (and so fails its
// check); a byte changed after the sum was taken fails its check. Type 12 reads the same packs
// whole, without checksums.
TEST(QjxFileReaderTest, ChecksumTrailersVerifyFrames)
{
    reelo::test::EnsureQtApp();
    FootageFixtureOptions options;
    options.frameCount = 12;
    options.keyInterval = 4;
    options.tamperFrame = 3;
    options.badTrailerFrame = 5;
    const FootageFixture fixture = reelo::test::MakeQjx2Footage(FixturePath("trailers.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    const Bytes file = reelo::test::ReadFileBytes(fixture.path);

    for (int readerType : {kFootageTypeQjx2, kFootageTypeQjx1}) {
        SCOPED_TRACE(readerType);
        auto reader = MakeQjxReader(readerType);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        CVideoIndex* index = reader->GetVideoIndex(0);
        ASSERT_EQ(index->GetCount(), 12);
        // One mebibyte, twice the 524288-byte pack limit, so any indexed pack fits in the
        // verification buffer.
        std::vector<BYTE> buffer(1 << 20);
        for (LONG i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            const auto& frame = fixture.frames[static_cast<size_t>(i)];
            const CVideoFrameRecord* record = index->GetRecord(i);
            // A pack runs to the next frame's offset; the last pack runs to the end of the file.
            const LONGLONG packEnd = i + 1 < 12 ? fixture.frames[static_cast<size_t>(i + 1)].dataOffset
                                                : static_cast<LONGLONG>(file.size());
            const DWORD packLength = static_cast<DWORD>(packEnd - frame.dataOffset);
            if (readerType == kFootageTypeQjx1) {
                EXPECT_EQ(record->m_dwLength, packLength);
                EXPECT_EQ(record->m_dwCheckSum, 0u);
                continue;
            }
            const bool goodTrailer = i != options.badTrailerFrame;
            // Only a well-formed trailer is stripped: the length drops by its 12 bytes. The
            // bad-trailer frame keeps the whole pack length.
            EXPECT_EQ(record->m_dwLength, goodTrailer ? packLength - 12 : packLength);
            // The fixture's own frame length already reflects the trailer handling, so it must
            // agree with the reader for every frame.
            EXPECT_EQ(record->m_dwLength, frame.length);
            EXPECT_EQ(record->m_dwCheckSum, goodTrailer ? frame.checksum : 0u);
            const bool passes = i != options.tamperFrame && i != options.badTrailerFrame;
            EXPECT_EQ(reader->VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size())) !=
                          FALSE,
                      passes);
        }
        if (readerType == kFootageTypeQjx2) {
            // Reading the tampered frame the way playback does marks it.
            CFrameChainReader* chain = reader->GetFrameChainReader();
            DWORD length = 0;
            // With nothing decoded, the chain reads back from the entry frame; keyInterval 4 puts
            // entry frames at 0, 4 and 8.
            ASSERT_NE(chain->ReadFrame(2, CVideoSource::kNoFrameDecoded, index, reader->GetFileHandle(),
                                       &length, FALSE, nullptr),
                      nullptr);
            EXPECT_TRUE(chain->IsAuthentic()); // packs 0..2, before the tampered one
            ASSERT_NE(chain->ReadFrame(3, CVideoSource::kNoFrameDecoded, index, reader->GetFileHandle(),
                                       &length, FALSE, nullptr),
                      nullptr);
            EXPECT_FALSE(chain->IsAuthentic()); // packs 0..3 hold the tampered frame 3
            ASSERT_NE(chain->ReadFrame(9, CVideoSource::kNoFrameDecoded, index, reader->GetFileHandle(),
                                       &length, FALSE, nullptr),
                      nullptr);
            EXPECT_TRUE(chain->IsAuthentic()); // packs 8..9
        }
    }
}

// A pack longer than 524288 bytes ends the index before it; the frames before it play.
TEST(QjxFileReaderTest, PackOverTheLimitEndsTheIndex)
{
    reelo::test::EnsureQtApp();
    struct Case {
        int oversizePack;
        LONG expected; // 0: the opening fails
    };
    // Each case puts the oversize pack at a given position; an oversize pack 0 leaves no frames,
    // so Open must fail.
    for (const Case& c : {Case{4, 4}, Case{9, 9}, Case{0, 0}}) {
        SCOPED_TRACE(c.oversizePack);
        FootageFixtureOptions options;
        options.frameCount = 10;
        options.oversizePack = c.oversizePack;
        const FootageFixture fixture = reelo::test::MakeQjx1Footage(FixturePath("big.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        reelo::test::ModalRecorder boxes;
        auto reader = MakeQjxReader(kFootageTypeQjx1);
        const BOOL opened = reader->Open(fixture.path.c_str());
        EXPECT_EQ(opened != FALSE, c.expected > 0);
        EXPECT_EQ(reader->GetVideoIndex(0)->GetCount(), c.expected);
        // The stop on the bad pack is reported in every case, and no background load is left
        // running after it.
        EXPECT_TRUE(reader->IsStoppedOnBadPack());
        EXPECT_FALSE(reader->IsIndexLoading());
    }
    // A pack just at the limit is indexed.
    FootageFixtureOptions options;
    options.frameCount = 3;
    const FootageFixture fixture = reelo::test::MakeQjx1Footage(FixturePath("limit.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    Bytes bytes = reelo::test::ReadFileBytes(fixture.path);
    const size_t secondPack = static_cast<size_t>(fixture.frames[1].dataOffset);
    // The zero padding grows pack 0 to exactly kMaxPackLength. With pack 0 at offset 40 and pack 1
    // at 1000, inserting 524288 − 1000 + 40 = 523328 bytes gives 960 + 523328 = 524288.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(secondPack),
                 static_cast<size_t>(CQjx1FileReader::kMaxPackLength) - secondPack +
                     static_cast<size_t>(fixture.frames[0].dataOffset),
                 0);
    ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, bytes));
    auto reader = MakeQjxReader(kFootageTypeQjx1);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    ASSERT_EQ(reader->GetVideoIndex(0)->GetCount(), 3);
    // A pack of exactly the limit is accepted, so the cutoff applies only to packs strictly longer
    // than it.
    EXPECT_EQ(reader->GetVideoIndex(0)->GetRecord(0)->m_dwLength,
              static_cast<DWORD>(CQjx1FileReader::kMaxPackLength));
}

// Clips are cut at entry frames more than 29 frames after the clip's first frame, and at the last
// frame; each covers the bytes from its first frame to its last (through the last frame indexed)
// and runs from its first frame's time less 33 ms to its last frame's time less 33 ms (the time
// itself for the last frame indexed).
TEST(QjxFileReaderTest, DerivedClipBoundaries)
{
    struct Case {
        const char* name;
        LONG frames;
        int keyInterval; // entry frames at multiples of it; 0: frame 0 only
        std::vector<LONG> starts;
    };
    // Example, entry every 29: entries 0, 29, 58, 87. Frame 29 is only 29 after 0, so no cut; 58
    // cuts; 87 is 29 after 58, so no cut. Every 15 with 61 frames: 30 and 60 cut, leaving a
    // one-frame last clip.
    const Case cases[] = {
        {"entry every 10", 100, 10, {0, 30, 60, 90}}, {"entry every 30", 95, 30, {0, 30, 60, 90}},
        {"entry every 29", 100, 29, {0, 58}},         {"entry every 15", 61, 15, {0, 30, 60}},
        {"entry frame 0 only", 50, 0, {0}},           {"one frame", 1, 10, {0}},
        {"entry on the last frame", 31, 30, {0, 30}},
    };
    const CDateTimeMs base(2024, 5, 6, 7, 8, 9, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoIndex frames;
        for (LONG i = 0; i < c.frames; ++i) {
            CVideoFrameRecord* record = frames.GetRecordForWrite(i);
            ASSERT_NE(record, nullptr);
            const bool entry = i == 0 || (c.keyInterval > 0 && i % c.keyInterval == 0);
            record->m_nFrameKind = entry ? kMpegFrameKey : kMpegFrameP;
            // The uneven term (i * i) % 7 makes frame gaps irregular, so clip sizes must come from
            // the recorded offsets, not from frame counts.
            record->m_llOffset = 1000 + 100LL * i + (i * i) % 7;
            record->m_dwLength = 90;
            record->SetTime(base.AddMs64((i + 1) * 1001LL / 30));
        }
        frames.SetCount(c.frames);
        CAudioIndex clips;
        ASSERT_TRUE(CQjx1FileReader::AppendDerivedClips(&frames, 0, c.frames, &clips));
        ASSERT_EQ(clips.GetCount(), static_cast<LONG>(c.starts.size()));
        // AppendDerivedClips leaves the clip index's overall first and last times at these extreme
        // dates.
        EXPECT_EQ(QjxMs(clips.GetFirstTime(), CDateTimeMs(100, 1, 1, 0, 0, 0, 0)), 0);
        EXPECT_EQ(QjxMs(clips.GetLastTime(), CDateTimeMs(9999, 12, 31, 0, 0, 0, 0)), 0);
        for (size_t k = 0; k < c.starts.size(); ++k) {
            SCOPED_TRACE(k);
            const bool last = k + 1 == c.starts.size();
            const LONG first = c.starts[k];
            // A clip that is not last ends at the next clip's first frame; its size stops at that
            // frame's offset, so consecutive clips share no bytes.
            const LONG end = last ? c.frames - 1 : c.starts[k + 1];
            const CVideoFrameRecord* head = frames.GetRecord(first);
            const CVideoFrameRecord* tail = frames.GetRecord(end);
            CAudioClipEntry clip;
            ASSERT_TRUE(clips.GetEntryCopy(static_cast<LONG>(k), clip));
            EXPECT_EQ(clip.m_qwOffset, static_cast<ULONGLONG>(head->m_llOffset));
            // Example, entry every 10, clip 0: frame 0 is at 1000 and frame 30 at 1000 + 3000 +
            // 900 % 7 = 4004, so the size is 3004.
            EXPECT_EQ(clip.m_dwSize, static_cast<DWORD>(tail->m_llOffset - head->m_llOffset +
                                                        (last ? tail->m_dwLength : 0)));
            EXPECT_EQ(QjxMs(clip.m_start, head->GetTime()), -33);
            // Clip 0 of entry every 10: frame 30 is at 31031 / 30 = 1034 ms, so the clip ends at
            // 1001 ms; the start is 33 − 33 = 0.
            EXPECT_EQ(QjxMs(clip.m_end, tail->GetTime()), last ? 0 : -33);
            EXPECT_EQ(clip.m_dwSampleRate, 48000u);
            EXPECT_EQ(clip.m_dwCodec, kAudioCodecMpeg);
            EXPECT_EQ(clip.m_nBitsPerSample, 2);
            EXPECT_EQ(clip.m_dwChecksum, 0u);
            // Example, clip 0 of entry every 10: 1001 ms × 192 = 192192. The factor 192 is 4 per
            // sample at 48 samples per millisecond.
            EXPECT_EQ(clip.m_dwPcmLength, static_cast<DWORD>(QjxMs(clip.m_end, clip.m_start) * 192));
        }
    }
}

// More packs than the first scan: the loader appends batches past the index's first reservation
// (100000 records) and their clips, reporting to the main window, while another thread keeps taking
// copies of clips: every copy is a whole clip.
TEST(QjxFileReaderTest, LoaderIndexesPastTheFirstReservationWhileClipsAreRead)
{
    reelo::test::EnsureQtApp();
    reelo::test::LoadingMessageWnd window;
    ASSERT_TRUE(window.CreateHidden());
    FootageFixtureOptions options;
    // Two full batches plus 77 more frames past the 100000-record reservation, so growth, more
    // than one batch and a short final batch are all exercised.
    options.frameCount = 100000 + 2 * CQjx1FileReader::kBatchFrames + 77;
    // A 4-byte payload per frame keeps a file of over 100000 packs small.
    options.opaquePayloadSize = 4;
    options.keyInterval = 30;
    const FootageFixture fixture = reelo::test::MakeQjx1Footage(FixturePath("long.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    const LONG total = options.frameCount;

    auto reader = MakeQjxReader(kFootageTypeQjx1);
    reader->SetMainWindow(&window);
    reader->SetSourceId(kQjxSourceId);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    CVideoIndex* index = reader->GetVideoIndex(0);
    EXPECT_EQ(index->GetCapacity() >= CVideoIndex::kDefaultCapacity, true);

    // A reader of clips, as the audio player is.
    CAudioIndex* clips = reader->GetAudioIndex();
    ASSERT_NE(clips, nullptr);
    std::atomic<bool> done{false};
    std::atomic<long> copies{0};
    std::atomic<long> broken{0};
    // Runs concurrently with the loader's appends; a torn copy would show a wrong rate or codec,
    // or a zero size.
    std::thread clipReader([&] {
        while (!done.load()) {
            const LONG count = clips->GetCount();
            // Only the newest 50 clips are read on each pass, the ones most likely to be
            // mid-append.
            for (LONG k = std::max<LONG>(count - 50, 0); k < count; ++k) {
                CAudioClipEntry clip;
                if (clips->GetEntryCopy(k, clip)) {
                    ++copies;
                    if (clip.m_dwSampleRate != 48000 || clip.m_dwCodec != kAudioCodecMpeg ||
                        clip.m_dwSize == 0) {
                        ++broken;
                    }
                }
            }
        }
    });
    // Messages are pumped while waiting, so the loader's posts to the window are dispatched.
    const bool ended =
        reelo::test::PumpUntil([&] { return reader->IsIndexLoading() == FALSE; }, kQjxGenerousMs);
    done = true;
    clipReader.join();
    // The assertion waits until after join: returning early with the thread still joinable would
    // terminate the process.
    ASSERT_TRUE(ended);
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(broken.load(), 0);

    ASSERT_EQ(index->GetCount(), total);
    EXPECT_GE(index->GetCapacity(), total);
    // Once loading ends, the reported frame count covers every frame found, although the stream
    // has no header.
    EXPECT_EQ(reader->GetHeaderFrameCount(), static_cast<DWORD>(total));
    for (LONG i = 0; i < total; ++i) {
        const auto& frame = fixture.frames[static_cast<size_t>(i)];
        const CVideoFrameRecord* record = index->GetRecord(i);
        ASSERT_EQ(record->m_llOffset, frame.dataOffset) << i;
        ASSERT_EQ(record->m_dwLength, frame.length) << i;
        ASSERT_EQ(record->m_nFrameKind, frame.kind) << i;
        // The batches continue the clock (each rounds its own milliseconds).
        ASSERT_LE(std::llabs(QjxMs(record->GetTime(), frame.time)), 1) << i;
    }
    // The clips cover the stream without gap or overlap.
    const LONG clipCount = clips->GetCount();
    // keyInterval 30 cuts a clip at every entry frame, about total / 30 clips, which is more than
    // total / 31.
    ASSERT_GT(clipCount, total / 31);
    ULONGLONG next = static_cast<ULONGLONG>(fixture.frames[0].dataOffset);
    for (LONG k = 0; k < clipCount; ++k) {
        CAudioClipEntry clip;
        ASSERT_TRUE(clips->GetEntryCopy(k, clip));
        ASSERT_EQ(clip.m_qwOffset, next) << k;
        next += clip.m_dwSize;
    }
    // The clips run from the first frame's offset to the end of the file, so the last clip
    // includes the last frame's length.
    EXPECT_EQ(next, static_cast<ULONGLONG>(fixture.fileSize));

    // The ended message can arrive after IsIndexLoading turns false, so it is pumped for
    // separately.
    reelo::test::PumpUntil([&] { return window.HasLoading(kIndexLoadingEnded); }, kQjxGenerousMs);
    const auto messages = window.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().message, static_cast<UINT>(WM_INDEX_LOADING));
    EXPECT_EQ(messages.front().lParam, kIndexLoadingStarted);
    EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_INDEX_LOADING));
    EXPECT_EQ(messages.back().wParam, static_cast<WPARAM>(kQjxSourceId));
    WPARAM lastProgress = 0;
    for (const auto& m : messages) {
        if (m.message == WM_INDEX_PROGRESS) {
            EXPECT_EQ(m.lParam, static_cast<LPARAM>(kQjxSourceId));
            EXPECT_GT(m.wParam, lastProgress);
            lastProgress = m.wParam;
        }
    }
    // Progress reports strictly increasing frame counts, and the last one equals the full frame
    // count.
    EXPECT_EQ(lastProgress, static_cast<WPARAM>(total));
    // The reader goes first and pending messages are dispatched before the window that receives
    // them is destroyed.
    reader.reset();
    platform::ui::PumpPendingMessages();
    window.DestroyWindow();
}

// Destroying the reader while its loader runs stops the loader; the frames appended so far stay whole.
TEST(QjxFileReaderTest, LoaderStopsWhenTheReaderGoes)
{
    reelo::test::EnsureQtApp();
    FootageFixtureOptions options;
    options.frameCount = 40000;
    options.opaquePayloadSize = 4;
    const FootageFixture fixture = reelo::test::MakeQjx1Footage(FixturePath("stop.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    auto reader = MakeQjxReader(kFootageTypeQjx1);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    // Open returns after indexing at least the first scan synchronously; the remaining frames of
    // the 40000 are left to the loader.
    EXPECT_GE(reader->GetVideoIndex(0)->GetCount(), CQjx1FileReader::kFirstScanFrames);
    // StopIndexLoad returns with loading already off, as the next check shows without any pumping.
    reader->StopIndexLoad();
    EXPECT_FALSE(reader->IsIndexLoading());
    const LONG count = reader->GetVideoIndex(0)->GetCount();
    // The loader may have finished or been cut short, so only an upper bound on the count holds.
    EXPECT_LE(count, options.frameCount);
    // Every record appended before the stop matches its frame's offset, so no partly written
    // record is counted.
    for (LONG i = 0; i < count; ++i) {
        ASSERT_EQ(reader->GetVideoIndex(0)->GetRecord(i)->m_llOffset,
                  fixture.frames[static_cast<size_t>(i)].dataOffset);
    }
    reader.reset();
}

// A copy starts at an entry frame; its header carries the range's count and times; the packs need no
// records of their own.
TEST(QjxFileReaderTest, ExportEntryPoints)
{
    reelo::test::EnsureQtApp();
    FootageFixtureOptions options;
    options.frameCount = 25;
    options.keyInterval = 10;
    const FootageFixture fixture = reelo::test::MakeQjx2Footage(FixturePath("export.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    auto reader = MakeQjxReader(kFootageTypeQjx2);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    struct StartCase {
        LONG frame;
        LONG expected;
    };
    // Each request maps to the latest entry frame at or before it (entries at 0, 10 and 20). A
    // frame past the end maps to the last entry, 20, and −1 stays −1.
    for (const StartCase& c : {StartCase{0, 0}, StartCase{7, 0}, StartCase{10, 10}, StartCase{19, 10},
                               StartCase{24, 20}, StartCase{500, 20}, StartCase{-1, -1}}) {
        EXPECT_EQ(reader->GetExportStartFrame(c.frame), c.expected) << c.frame;
    }
    // Copies of this type need no per-frame records: the record header size is 0, and writing a
    // record succeeds without advancing the frame number.
    EXPECT_EQ(reader->GetFrameRecordHeaderSize(), 0);
    LONG frame = 10;
    EXPECT_TRUE(reader->WriteFrameRecord(nullptr, &frame));
    EXPECT_EQ(frame, 10);

    const std::string path = FixturePath("copy.mjp");
    CVFSHandle* file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, InvalidFootageHandle());
    // The range must lie within the indexed frames 0..24, so an end of 25 is refused.
    EXPECT_FALSE(reader->WriteExportHeader(file, 10, 25));
    EXPECT_TRUE(reader->WriteExportHeader(file, 10, 24));
    CloseHandle(file);
    const Bytes bytes = reelo::test::ReadFileBytes(path);
    // The copy file holds only what WriteExportHeader wrote, 145 bytes, and it parses as a
    // complete type-13 header.
    ASSERT_EQ(bytes.size(), 145u);
    FootageFileHeader header;
    ASSERT_EQ(ParseFootageFileHeader(kFootageTypeQjx2, bytes.data(), bytes.size(), &header),
              FootageHeaderField::None);
    EXPECT_STREQ(header.magic, "QJX2");
    // The count is inclusive: 24 − 10 + 1 = 15 frames.
    EXPECT_EQ(header.frameCount, 15);
    // The header times are exactly the first and last frames' times of the range.
    EXPECT_EQ(QjxMs(header.firstTime, fixture.frames[10].time), 0);
    EXPECT_EQ(QjxMs(header.lastTime, fixture.frames[24].time), 0);
}

} // namespace
