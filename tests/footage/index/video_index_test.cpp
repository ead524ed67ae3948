/*
 * Exercises CVideoIndex, the in-memory table of per-frame records for a footage stream, through
 * gtest cases. Indexes are built up with SetRecordKind, Allocate, GetRecordForWrite and SetCount,
 * and are either filled directly or loaded by LoadIndexFile and LoadIndexFromFile from byte images
 * that the support writers assemble for the oldest format and for versions -2 to -6, optionally
 * compressed or damaged. A failed load returns false, leaves the index with no frames and keeps a
 * message in GetLoadError, which the helpers compare by prefix. Further cases cover record layout
 * and initialisation, growth that never moves records, reads from other threads, grid access,
 * quad-camera events, motion tests, frame-rate estimates and the exact bytes WriteIndexFile
 * produces.
 */
#include "footage/index/video_index.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "core/scoped_lock.h"
#include "footage/readers/footage_records.h"
#include "platform/win32/last_error.h"
#include "tests/support/index_file_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using reelo::test::BuildOldestIndexFile;
using reelo::test::BuildVersionedIndexFile;
using reelo::test::IndexFileContent;
using reelo::test::IndexFileDamage;
using reelo::test::IndexFileFrame;
using reelo::test::MakeIndexFileFrame;
using reelo::test::OldestIndexContent;
using reelo::test::OldestIndexFrame;
using reelo::test::OpenForReading;
using reelo::test::ScratchPath;
using reelo::test::WriteIndexFileBytes;

namespace {

// Builds content that every versioned layout can carry. Each header field gets its own distinct
// value so a field read from the wrong place shows up. Frame i sits at footage offset 4096 x (i +
// 1), so frame 5 lies at 24576.
IndexFileContent SampleContent(LONG frames, LONG ticks = 7)
{
    IndexFileContent content;
    content.ticks = ticks;
    // One byte per camera. LoadsEveryField expects this word to come back as the index flags,
    // except in version -2, where it is read as an event type and yields no flags.
    content.eventWord = 0x04020100u;
    content.pictureStructure = 2;
    content.span = 3.5;
    content.frameRate = 12.5;
    content.streamKind = 2;
    for (LONG i = 0; i < frames; ++i) {
        // MakeIndexFileFrame fills the rest of each frame from its number. LoadsEveryField expects
        // sequence 100 + i from it.
        content.frames.push_back(MakeIndexFileFrame(i, 4096LL * (i + 1)));
    }
    return content;
}

// Loads bytes written to a side index file; the index keeps the error text.
BOOL LoadBytes(CVideoIndex& index, const std::vector<BYTE>& bytes, const std::string& name = "case.idx")
{
    // Each case writes a real file under the scratch path and goes through LoadIndexFile, so
    // opening by path is exercised too. A failed write is only reported, and the load is still
    // attempted.
    const std::string path = ScratchPath(name);
    EXPECT_TRUE(WriteIndexFileBytes(path, bytes));
    return index.LoadIndexFile(path.c_str());
}

bool ErrorStartsWith(const CVideoIndex& index, const char* text)
{
    const CString error = index.GetLoadError();
    // Only the first strlen(text) characters are compared, so anything a loader appends after the
    // expected message is ignored.
    return std::strncmp(static_cast<LPCSTR>(error), text, std::strlen(text)) == 0;
}

} // namespace

// A fresh index holds no records. It reports version -6, 88-byte compact records, stream kind 3,
// capacity and count zero, and a null record until something is allocated.
TEST(VideoIndex, NewIndexAndRecordInitialisation)
{
    CVideoIndex index;
    EXPECT_EQ(index.GetKind(), CIndexBase::kFrameIndex);
    EXPECT_EQ(index.GetVersion(), -6);
    EXPECT_EQ(index.GetRecordKind(), CVideoIndex::kCompactRecords);
    EXPECT_EQ(index.GetRecordSize(), 88);
    EXPECT_EQ(index.GetCapacity(), 0);
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.GetStreamKind(), 3);
    EXPECT_EQ(index.GetRecord(0), nullptr);

    // Allocate(0) takes kDefaultCapacity. Record 99999 comes back initialised whether it lies
    // inside that capacity or is clamped to the last record, because GetRecord clamps.
    ASSERT_TRUE(index.Allocate(0));
    EXPECT_EQ(index.GetCapacity(), CVideoIndex::kDefaultCapacity);
    const CVideoFrameRecord* record = index.GetRecord(99999);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_nFrameKind, 1);
    EXPECT_EQ(record->m_dwEvent, 1u);
    EXPECT_EQ(record->m_dFrameRate, 1.0);
    EXPECT_EQ(record->m_nPictureStructure, 0);
    EXPECT_EQ(record->m_llReserved3, 0);
    // A record with this grid offset has no grid in the footage file; ReadGrid returns null for it
    // in GridOf88ByteRecordReadFromTheFootageFile.
    EXPECT_EQ(record->m_llGridOffset, CVideoFrameRecord::kNoGridOffset);

    CVideoIndex full;
    // A full record is 1664 bytes: the 80-byte head followed by four grids of 396 cells (80 + 4 x
    // 396 = 1664). SetRecordKind accepts only the two kind constants, so 5 is refused.
    ASSERT_TRUE(full.SetRecordKind(CVideoIndex::kFullRecords));
    EXPECT_FALSE(full.SetRecordKind(5));
    ASSERT_TRUE(full.Allocate(3));
    CVideoFrameRecord* fullRecord = full.GetRecord(2);
    const BYTE* grid0 = full.GetGrid(fullRecord, 0);
    const BYTE* grid1 = full.GetGrid(fullRecord, 1);
    ASSERT_NE(grid0, nullptr);
    // The first and last cells of grid 0 start at 128, while grid 1 starts at zero.
    EXPECT_EQ(grid0[0], 128);
    EXPECT_EQ(grid0[395], 128);
    EXPECT_EQ(grid1[0], 0);
    EXPECT_EQ(full.GetGrid(fullRecord, 9), grid0) << "a camera outside 0..3 means grid 0";
    EXPECT_EQ(index.GetGrid(index.GetRecord(0), 0), nullptr) << "88-byte records hold no grids";
}

// An index made after another was destroyed may take over its records' memory: whatever the old
// index wrote there, the new one's records are all initialised, for both record sizes.
TEST(VideoIndex, RecordsOfADestroyedIndexAreInitialisedForTheNext)
{
    // Several rounds raise the chance that the new index lands on memory just freed by the old
    // one. Filling every byte of every old record with 0x5A makes any byte that the new index
    // leaves unset visible.
    for (const LONG kind : {CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords}) {
        for (int round = 0; round < 3; ++round) {
            auto old = std::make_unique<CVideoIndex>();
            ASSERT_TRUE(old->SetRecordKind(kind));
            ASSERT_TRUE(old->Allocate(5000));
            for (LONG i = 0; i < 5000; ++i) {
                std::memset(old->GetRecord(i), 0x5A, static_cast<size_t>(old->GetRecordSize()));
            }
            old.reset();
            CVideoIndex index;
            ASSERT_TRUE(index.SetRecordKind(kind));
            // 6000 records are more than the 5000 old ones, so records both inside and beyond any
            // reused region are checked.
            ASSERT_TRUE(index.Allocate(6000));
            for (LONG i = 0; i < 6000; ++i) {
                const CVideoFrameRecord* record = index.GetRecord(i);
                ASSERT_EQ(record->m_nFrameKind, 1) << i;
                ASSERT_EQ(record->m_dwLength, 0u) << i;
                ASSERT_EQ(record->m_llOffset, 0) << i;
                if (kind == CVideoIndex::kCompactRecords) {
                    ASSERT_EQ(record->m_llGridOffset, CVideoFrameRecord::kNoGridOffset) << i;
                } else {
                    // Full records are checked through the raw layout. Grid 0 begins
                    // kRecordHeadSize bytes into the record, and grid 1 begins kGridCells bytes
                    // after that.
                    const BYTE* grids = reinterpret_cast<const BYTE*>(record) + CVideoIndex::kRecordHeadSize;
                    ASSERT_EQ(grids[0], 128) << i;
                    ASSERT_EQ(grids[CVideoIndex::kGridCells], 0) << i;
                }
            }
        }
    }
}

// The record kind of an index without frames can still be chosen once its records are allocated
// (a reader chooses it when it loads, after the source sized the index): the records are laid out
// again at the new size. An index holding frames keeps its kind and its records.
TEST(VideoIndex, RecordKindChangesWhileTheIndexHoldsNoFrames)
{
    // Each case starts from kind from, may allocate records and count frames, then asks for kind
    // to. It records whether SetRecordKind must accept the change.
    struct Case {
        const char* name;
        LONG from;
        LONG to;
        LONG allocated; // -1: no records allocated
        LONG count;
        bool accepted;
    };
    const Case cases[] = {
        {"no records yet", CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords, -1, 0, true},
        {"allocated, no frames, to 1664 bytes", CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords, 500,
         0, true},
        {"allocated, no frames, to 88 bytes", CVideoIndex::kFullRecords, CVideoIndex::kCompactRecords, 500, 0,
         true},
        {"frames held", CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords, 500, 7, false},
        {"frames held, the same kind", CVideoIndex::kFullRecords, CVideoIndex::kFullRecords, 500, 7, true},
        {"no such kind", CVideoIndex::kCompactRecords, 5, 500, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoIndex index;
        ASSERT_TRUE(index.SetRecordKind(c.from));
        if (c.allocated >= 0) {
            ASSERT_TRUE(index.Allocate(c.allocated));
            // The count is set before the change, because holding frames is what decides whether a
            // change of kind is refused.
            ASSERT_TRUE(index.SetCount(c.count));
            // A frame written into the last record, so that a refused change can be seen to keep it.
            index.GetRecordForWrite(c.allocated - 1)->m_llSequence = 4242;
        }
        // The last error is cleared first, so ERROR_INVALID_PARAMETER afterwards can only come
        // from a refused SetRecordKind.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(index.SetRecordKind(c.to) != FALSE, c.accepted);
        // After a refusal, both the old kind and its record size must still be reported.
        const LONG kind = c.accepted ? c.to : c.from;
        EXPECT_EQ(index.GetRecordKind(), kind);
        EXPECT_EQ(index.GetRecordSize(), kind == CVideoIndex::kFullRecords ? CVideoIndex::kFullRecordSize
                                                                           : CVideoIndex::kCompactRecordSize);
        if (!c.accepted) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        if (c.allocated < 0) {
            EXPECT_EQ(index.GetCapacity(), 0);
            continue;
        }
        // A change of kind keeps the number of records. It does not reset the capacity to zero or
        // to the default.
        EXPECT_EQ(index.GetCapacity(), c.allocated) << "the capacity is kept";
        EXPECT_EQ(index.GetCount(), c.count);
        CVideoFrameRecord* last = index.GetRecord(c.allocated - 1);
        ASSERT_NE(last, nullptr);
        // Only an accepted change to a different kind lays the records out again, which wipes the
        // 4242 written earlier. Accepting the same kind while frames are held keeps it.
        const bool laidOutAgain = c.accepted && c.to != c.from;
        EXPECT_EQ(last->m_llSequence, laidOutAgain ? 0 : 4242);
        EXPECT_EQ(last->m_nFrameKind, 1);
        const auto* base = reinterpret_cast<const BYTE*>(index.GetRecord(0));
        // Record n starts n x record size bytes after record 0, so the records stay contiguous at
        // the new size. For 500 full records, the last starts 499 x 1664 = 831,. . .
        EXPECT_EQ(reinterpret_cast<const BYTE*>(last) - base,
                  static_cast<std::ptrdiff_t>(c.allocated - 1) * index.GetRecordSize());
        if (kind == CVideoIndex::kFullRecords) {
            const BYTE* grid = index.GetGrid(last, 0);
            ASSERT_NE(grid, nullptr);
            EXPECT_EQ(grid[0], 128);
            EXPECT_EQ(grid[395], 128);
        } else {
            EXPECT_EQ(last->m_llGridOffset, CVideoFrameRecord::kNoGridOffset);
            EXPECT_EQ(index.GetGrid(last, 0), nullptr);
        }
        // The records grow on at their new size.
        ASSERT_NE(index.GetRecordForWrite(c.allocated + 2000), nullptr);
        EXPECT_EQ(reinterpret_cast<const BYTE*>(index.GetRecord(c.allocated + 2000)) - base,
                  static_cast<std::ptrdiff_t>(c.allocated + 2000) * index.GetRecordSize());
    }
}

// GetRecord never grows the index. Any index below 0, even INT_MIN, maps to record 0, and any
// index at or above the capacity maps to the last record: 13 and INT_MAX both give record 9 for a
// capacity of 10.
TEST(VideoIndex, GetRecordClampsToTheCapacity)
{
    for (LONG kind : {CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords}) {
        CVideoIndex index;
        ASSERT_TRUE(index.SetRecordKind(kind));
        ASSERT_TRUE(index.Allocate(10));
        const LONG size = index.GetRecordSize();
        const auto* first = reinterpret_cast<const BYTE*>(index.GetRecord(0));
        EXPECT_EQ(index.GetRecord(-5), index.GetRecord(0));
        EXPECT_EQ(index.GetRecord(INT_MIN), index.GetRecord(0));
        EXPECT_EQ(index.GetRecord(13), index.GetRecord(9));
        EXPECT_EQ(index.GetRecord(INT_MAX), index.GetRecord(9));
        EXPECT_EQ(reinterpret_cast<const BYTE*>(index.GetRecord(9)) - first, 9 * size);
        EXPECT_EQ(index.GetCapacity(), 10) << "reading never grows the index";
    }
}

// Frames beyond the capacity get records of their own; records already handed out keep their
// address and content.
TEST(VideoIndex, GrowsForAppendedFramesWithoutMovingRecords)
{
    CVideoIndex index;
    ASSERT_TRUE(index.Allocate(100));
    CVideoFrameRecord* first = index.GetRecord(0);
    CVideoFrameRecord* last = index.GetRecord(99);
    first->m_llSequence = 11;
    last->m_llSequence = 99;

    // Unlike GetRecord, GetRecordForWrite grows the index to hold the requested number. Frame 100
    // therefore gets a record of its own rather than the clamped record 99.
    CVideoFrameRecord* beyond = index.GetRecordForWrite(100);
    ASSERT_NE(beyond, nullptr);
    EXPECT_NE(beyond, last) << "a frame past the capacity must not overwrite the last record";
    beyond->m_llSequence = 100;
    EXPECT_GE(index.GetCapacity(), 101);
    EXPECT_EQ(index.GetRecord(0), first);
    EXPECT_EQ(first->m_llSequence, 11);
    EXPECT_EQ(last->m_llSequence, 99);
    EXPECT_EQ(index.GetRecord(100), beyond);

    // A count above the capacity grows it; the count never exceeds the capacity.
    ASSERT_TRUE(index.SetCount(250000));
    EXPECT_EQ(index.GetCount(), 250000);
    EXPECT_GE(index.GetCapacity(), 250000);
    // Records added by growth start initialised (frame kind 1), and earlier records keep what was
    // written into them.
    EXPECT_EQ(index.GetRecord(249999)->m_nFrameKind, 1);
    EXPECT_EQ(index.GetRecord(100)->m_llSequence, 100);

    // Allocate after records exist grows and never shrinks.
    ASSERT_TRUE(index.Allocate(300000));
    EXPECT_EQ(index.GetCapacity(), 300000);
    // A smaller Allocate leaves the capacity unchanged and still returns success.
    ASSERT_TRUE(index.Allocate(5));
    EXPECT_EQ(index.GetCapacity(), 300000);
    EXPECT_EQ(index.GetRecord(0), first);

    // No record exists at index kMaxCapacity. A count of kMaxCapacity + 1 is refused, and the
    // count stays at 250000.
    EXPECT_EQ(index.GetRecordForWrite(CVideoIndex::kMaxCapacity), nullptr);
    EXPECT_FALSE(index.SetCount(CVideoIndex::kMaxCapacity + 1));
    EXPECT_EQ(index.GetCount(), 250000);

    CVideoIndex other;
    ASSERT_TRUE(other.SetCount(60000));
    // Merge adds the other index's 60000 frames to the 250000 already counted, giving 310000, and
    // grows the capacity to fit.
    index.Merge(other);
    EXPECT_EQ(index.GetCount(), 310000);
    EXPECT_GE(index.GetCapacity(), 310000);

    index.SetTicks(4);
    index.SetSpan(2.0);
    index.SetFrameRate(30.0);
    // Reset zeroes the count and the header values and initialises every record. The records stay
    // at their addresses, so pointers taken earlier still point into the index.
    index.Reset();
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.GetTicks(), 0);
    EXPECT_EQ(index.GetSpan(), 0.0);
    EXPECT_EQ(index.GetFrameRate(), 0.0);
    EXPECT_EQ(first->m_llSequence, 0) << "reset initialises every record";
    EXPECT_EQ(index.GetRecord(0), first);
}

// Two threads read records 150000 apart without taking a lock. Each must get the record the main
// thread wrote, not a clamped or missing one.
TEST(VideoIndex, ThreadsReadFarApartRecords)
{
    CVideoIndex index;
    ASSERT_TRUE(index.Allocate(200000));
    for (LONG i : {10, 150000}) {
        index.GetRecord(i)->m_llSequence = i;
    }
    const CVideoFrameRecord* seen[2] = {};
    std::thread far([&] { seen[0] = index.GetRecord(150000); });
    std::thread near([&] { seen[1] = index.GetRecord(10); });
    far.join();
    near.join();
    ASSERT_NE(seen[0], nullptr);
    ASSERT_NE(seen[1], nullptr);
    EXPECT_EQ(seen[0]->m_llSequence, 150000);
    EXPECT_EQ(seen[1]->m_llSequence, 10);
}

// A loader appends records (writing each under the index lock, then raising the count) while a
// reader walks the counted records; every pointer the reader holds stays valid and every counted
// record it sees is complete.
TEST(VideoIndex, ReaderSeesCompleteRecordsWhileALoaderAppends)
{
    // 150000 frames starting from a capacity of 1000 force the loader to grow the index many times
    // while the reader already holds pointers into it.
    constexpr LONG kFrames = 150000;
    CVideoIndex index;
    ASSERT_TRUE(index.Allocate(1000));
    const CVideoFrameRecord* firstRecord = index.GetRecord(0);
    std::atomic<bool> failed{false};
    std::atomic<LONG> checked{0};

    std::thread loader([&] {
        for (LONG i = 0; i < kFrames; ++i) {
            // The loader writes a record and raises the count within the same lock scope, so the
            // count never covers a record that is still being written.
            CScopedLock lock(index.GetLock());
            CVideoFrameRecord* record = index.GetRecordForWrite(i);
            if (record == nullptr) {
                failed = true;
                return;
            }
            record->m_llOffset = 1000LL * i;
            record->m_dwLength = static_cast<DWORD>(i) + 1;
            record->m_llSequence = i;
            index.SetCount(i + 1);
        }
    });
    std::thread reader([&] {
        std::vector<const CVideoFrameRecord*> held;
        LONG next = 0;
        while (next < kFrames && !failed) {
            // The reader takes no lock. It reads the count, then checks each newly counted record
            // against the values the loader derives from its number.
            const LONG count = index.GetCount();
            for (; next < count; ++next) {
                const CVideoFrameRecord* record = index.GetRecord(next);
                if (record->m_llSequence != next || record->m_llOffset != 1000LL * next ||
                    record->m_dwLength != static_cast<DWORD>(next) + 1) {
                    failed = true;
                    return;
                }
                // Every 10000th pointer is kept. After loading ends, those pointers are read again
                // to check that no growth moved or overwrote the records they point at.
                if (next % 10000 == 0) {
                    held.push_back(record);
                }
            }
            std::this_thread::yield();
        }
        for (size_t k = 0; k < held.size(); ++k) {
            if (held[k]->m_llSequence != static_cast<LONGLONG>(k) * 10000) {
                failed = true;
            }
        }
        checked = next;
    });
    loader.join();
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(checked.load(), kFrames);
    // Record 0 keeps the address it had before any growth took place.
    EXPECT_EQ(index.GetRecord(0), firstRecord);
    EXPECT_GE(index.GetCapacity(), kFrames);
}

// One layout per case: the file version, whether the payload is zlib-compressed, and the record
// kind the index gets before loading. Each version appears once compressed and once uncompressed,
// and both record kinds are spread across the versions.
struct VersionCase {
    LONG version;
    bool compress;
    LONG recordKind;
};

class VideoIndexVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VideoIndexVersions, LoadsEveryField)
{
    const VersionCase c = GetParam();
    const IndexFileContent content = SampleContent(6);
    IndexFileDamage damage;
    damage.compress = c.compress;
    CVideoIndex index;
    // The kind is chosen before the load, so the loader must fill records of either size from the
    // same file.
    ASSERT_TRUE(index.SetRecordKind(c.recordKind));
    ASSERT_TRUE(LoadBytes(index, BuildVersionedIndexFile(c.version, content, damage)))
        << index.GetLoadError();

    EXPECT_EQ(index.GetVersion(), c.version);
    EXPECT_EQ(index.GetCount(), 6);
    EXPECT_EQ(index.GetTicks(), 7);
    EXPECT_EQ(index.GetPictureStructure(), 2);
    EXPECT_EQ(index.GetSpan(), 3.5);
    EXPECT_EQ(index.GetFrameRate(), 12.5);
    EXPECT_EQ(index.GetStreamKind(), 2);
    // Version -2 holds an event type: 0x04020100 is no type 0..31 that sets a flag byte.
    const DWORD flags = c.version == -2 ? 0u : 0x04020100u;
    EXPECT_EQ(index.GetEventFlags(), flags);
    EXPECT_TRUE(index.GetLoadError().IsEmpty());

    for (LONG i = 0; i < 6; ++i) {
        const IndexFileFrame& expected = content.frames[static_cast<size_t>(i)];
        CVideoFrameRecord* record = index.GetRecord(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(record->m_nFrameKind, expected.record.m_nFrameKind);
        EXPECT_EQ(record->m_dwOffset32, expected.record.m_dwOffset32);
        EXPECT_EQ(record->m_dwLength, expected.record.m_dwLength);
        EXPECT_EQ(record->m_dwCheckSum, expected.record.m_dwCheckSum);
        // The test expects a frame rate of 12.5 and a picture structure of 3 in every record,
        // compared as fixed values. The picture structure differs from the index's 2.
        EXPECT_EQ(record->m_dFrameRate, 12.5);
        EXPECT_EQ(record->m_nPictureStructure, 3);
        EXPECT_EQ(record->GetTime(), expected.record.GetTime());
        EXPECT_EQ(record->m_llSequence, 100 + i);
        EXPECT_EQ(record->m_llOffset, 4096LL * (i + 1));
        // Versions -2..-4 carry no per-frame event: every record takes the index's flags.
        EXPECT_EQ(record->m_dwEvent, c.version >= -4 ? flags : expected.record.m_dwEvent);
        if (c.recordKind == CVideoIndex::kFullRecords) {
            BYTE grids[CVideoIndex::kAllGridsSize];
            // Camera 4 makes CopyGrid copy all four grids, 4 x 396 = 1584 bytes, into the buffer.
            // Camera c then starts at byte c x 396.
            ASSERT_TRUE(index.CopyGrid(record, 4, grids, sizeof grids));
            for (int cam = 0; cam < 4; ++cam) {
                // Version -2 stores only one grid, so cameras 1 to 3 read as zero after such a
                // load.
                const BYTE want = c.version == -2 && cam > 0 ? 0 : expected.grids[cam][0];
                EXPECT_EQ(grids[cam * 396], want) << "camera " << cam;
                EXPECT_EQ(grids[cam * 396 + 395], want) << "camera " << cam;
            }
        } else {
            // This holds for compact records, where the grids are not kept in the index.
            EXPECT_EQ(record->m_llGridOffset, CVideoFrameRecord::kNoGridOffset)
                << "grids of an index file do not lie in the footage file";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, VideoIndexVersions,
                         ::testing::Values(VersionCase{-2, false, CVideoIndex::kCompactRecords},
                                           VersionCase{-2, true, CVideoIndex::kFullRecords},
                                           VersionCase{-3, false, CVideoIndex::kFullRecords},
                                           VersionCase{-3, true, CVideoIndex::kCompactRecords},
                                           VersionCase{-4, false, CVideoIndex::kCompactRecords},
                                           VersionCase{-4, true, CVideoIndex::kFullRecords},
                                           VersionCase{-5, false, CVideoIndex::kFullRecords},
                                           VersionCase{-5, true, CVideoIndex::kCompactRecords}));

// Whole records, bit for bit, against records made field by field from what the file holds: every
// byte of the stored heads and grids drawn at random (reserved words, NaN rates and all), for each
// layout and both record kinds, and the frame count odd so no frame lines up with anything.
TEST(VideoIndex, LoadedRecordsMatchTheStoredFieldsBitForBit)
{
    // A linear congruential step with a fixed seed makes the random bytes the same on every run.
    // Only the top byte of each step is used.
    uint32_t seed = 0x9E3779B9u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<BYTE>(seed >> 24);
    };
    IndexFileContent content;
    content.eventWord = 0x04020100u;
    for (LONG i = 0; i < 37; ++i) {
        IndexFileFrame frame;
        auto* bytes = reinterpret_cast<BYTE*>(&frame.record);
        for (size_t b = 0; b < sizeof frame.record; ++b) {
            // Frame 0 is all 0xFF bytes, so every field in that record holds an extreme pattern:
            // negative integers and a NaN frame rate.
            bytes[b] = i == 0 ? 0xFF : next();
        }
        for (auto& grid : frame.grids) {
            for (BYTE& cell : grid) {
                cell = i == 0 ? 0xFF : next();
            }
        }
        content.frames.push_back(frame);
    }
    for (const LONG version : {-2, -3, -4, -5}) {
        for (const LONG kind : {CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " kind " << kind);
            CVideoIndex index;
            ASSERT_TRUE(index.SetRecordKind(kind));
            ASSERT_TRUE(LoadBytes(index, BuildVersionedIndexFile(version, content))) << index.GetLoadError();
            const LONG size = index.GetRecordSize();
            for (LONG i = 0; i < 37; ++i) {
                const CVideoFrameRecord& stored = content.frames[static_cast<size_t>(i)].record;
                // The expected image starts from InitialiseRecord, so any byte the loader does not
                // fill must match an initial record exactly.
                std::vector<BYTE> image(static_cast<size_t>(size));
                CVideoIndex::InitialiseRecord(image.data(), size);
                auto* want = reinterpret_cast<CVideoFrameRecord*>(image.data());
                want->m_nFrameKind = stored.m_nFrameKind;
                want->m_dwOffset32 = stored.m_dwOffset32;
                want->m_dwLength = stored.m_dwLength;
                want->m_dwCheckSum = stored.m_dwCheckSum;
                // Only version -5 carries a per-frame event. Older versions give every record the
                // index's flags.
                want->m_dwEvent = version == -5 ? stored.m_dwEvent : index.GetEventFlags();
                want->m_dwReserved1 = stored.m_dwReserved1;
                // The rate is copied as bytes, so the memcmp below compares a NaN bit pattern
                // exactly.
                std::memcpy(&want->m_dFrameRate, &stored.m_dFrameRate, sizeof stored.m_dFrameRate);
                want->m_nPictureStructure = stored.m_nPictureStructure;
                std::memcpy(want->m_time, stored.m_time, sizeof stored.m_time);
                want->m_dwReserved2 = stored.m_dwReserved2;
                want->m_llSequence = stored.m_llSequence;
                // Versions before -5 store only the 32-bit offset. It widens as an unsigned DWORD,
                // so 0xFFFFFFFF becomes 4294967295, not -1.
                want->m_llOffset = version == -5 ? stored.m_llOffset : stored.m_dwOffset32;
                if (kind == CVideoIndex::kFullRecords) {
                    // Version -2 supplies one grid, so the remaining grids of a full record are
                    // expected to be zero.
                    const int grids = version == -2 ? 1 : CVideoIndex::kQuadCameras;
                    for (int c = 0; c < CVideoIndex::kQuadCameras; ++c) {
                        BYTE* grid =
                            image.data() + CVideoIndex::kRecordHeadSize + c * CVideoIndex::kGridCells;
                        if (c < grids) {
                            std::memcpy(grid, content.frames[static_cast<size_t>(i)].grids[c],
                                        CVideoIndex::kGridCells);
                        } else {
                            std::memset(grid, 0, CVideoIndex::kGridCells);
                        }
                    }
                }
                // The whole record is compared at once: the head fields, any padding, and the
                // grids of a full record.
                ASSERT_EQ(std::memcmp(index.GetRecord(i), image.data(), image.size()), 0) << "record " << i;
            }
        }
    }
}

TEST(VideoIndex, VersionTwoEventTypeBecomesFlags)
{
    // Event type 1 in a version -2 file turns into 0x02 in every camera byte, 0x02020202.
    // GetQuadCameraEvent reads that as motion for camera 3.
    IndexFileContent content = SampleContent(2);
    content.eventWord = 1;
    CVideoIndex index;
    ASSERT_TRUE(LoadBytes(index, BuildVersionedIndexFile(-2, content)));
    EXPECT_EQ(index.GetEventFlags(), 0x02020202u);
    EXPECT_EQ(index.GetRecord(1)->m_dwEvent, 0x02020202u);
    EXPECT_EQ(CVideoIndex::GetQuadCameraEvent(index.GetRecord(1), 3), CVideoIndex::kQuadEventMotion);
}

TEST(VideoIndex, WriterRoundTripsVersionSix)
{
    CVideoIndex source;
    ASSERT_TRUE(source.SetRecordKind(CVideoIndex::kFullRecords));
    // 3600 frames is the most the writer accepts; 3601 is refused at the end of this test.
    ASSERT_TRUE(source.Allocate(3600));
    source.SetTicks(9);
    source.SetEventFlags(0x01020304u);
    source.SetPictureStructure(1);
    source.SetSpan(1.25);
    source.SetFrameRate(30.0);
    source.SetStreamKind(10);
    for (LONG i = 0; i < 3600; ++i) {
        CVideoFrameRecord* record = source.GetRecord(i);
        record->m_nFrameKind = 4;
        record->m_dwLength = 77u + static_cast<DWORD>(i);
        record->m_dwEvent = 0x00040000u;
        record->m_llSequence = i;
        // Offsets start at 2^32, so keeping only the low 32 bits would show in the loaded records.
        record->m_llOffset = 0x100000000LL + i;
        record->m_llReserved3 = 5;
        // Milliseconds cycle through 0 to 999, so the stored time must keep its millisecond part.
        record->SetTime(CDateTimeMs(2022, 1, 2, 3, 4, 5, static_cast<int>(i % 1000)));
        // Only grid 3 gets a per-frame value. The round trip compares all four grids, and the
        // other three keep their initial contents.
        std::memset(source.GetGrid(record, 3), static_cast<int>(i & 0x7F), CVideoIndex::kGridCells);
    }
    ASSERT_TRUE(source.SetCount(3600));
    const std::string path = ScratchPath("round_trip.idx");
    ASSERT_TRUE(source.WriteIndexFile(path.c_str()));

    // The same file loads into both record kinds. Heads are compared over their first
    // kRecordHeadSize bytes, and grids only where the loaded records hold them.
    for (LONG kind : {CVideoIndex::kFullRecords, CVideoIndex::kCompactRecords}) {
        CVideoIndex loaded;
        ASSERT_TRUE(loaded.SetRecordKind(kind));
        ASSERT_TRUE(loaded.LoadIndexFile(path.c_str())) << loaded.GetLoadError();
        EXPECT_EQ(loaded.GetVersion(), -6);
        EXPECT_EQ(loaded.GetCount(), 3600);
        EXPECT_EQ(loaded.GetTicks(), 9);
        EXPECT_EQ(loaded.GetEventFlags(), 0x01020304u);
        EXPECT_EQ(loaded.GetStreamKind(), 10);
        for (LONG i : {0, 1, 1799, 3599}) {
            const CVideoFrameRecord* a = source.GetRecord(i);
            CVideoFrameRecord* b = loaded.GetRecord(i);
            EXPECT_EQ(std::memcmp(a, b, CVideoIndex::kRecordHeadSize), 0) << "record " << i;
            if (kind == CVideoIndex::kFullRecords) {
                EXPECT_EQ(std::memcmp(source.GetGrid(const_cast<CVideoFrameRecord*>(a), 0),
                                      loaded.GetGrid(b, 0), CVideoIndex::kAllGridsSize),
                          0);
            }
        }
        EXPECT_EQ(loaded.GetRecord(5)->m_llOffset, 0x100000005LL) << "version -6 keeps 64-bit offsets";
    }

    // More frames than the format holds are refused rather than written unloadable.
    ASSERT_TRUE(source.SetCount(3601));
    EXPECT_FALSE(source.WriteIndexFile(ScratchPath("too_many.idx").c_str()));
}

// countOverride puts a wrong frame count into the file; cases that are not about the count pass
// -1. The message is the prefix the failed load must leave.
struct DamageCase {
    const char* name;
    LONG version;
    LONG frames;
    LONG countOverride;
    IndexFileDamage damage;
    const char* error;
};

class VideoIndexDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VideoIndexDamage, FailsWithTheReasonAndEmptiesTheIndex)
{
    const DamageCase c = GetParam();
    IndexFileContent content = SampleContent(c.frames);
    content.countOverride = c.countOverride;
    // One index is reused: a good version -3 load comes first, then the damaged file.
    CVideoIndex index;
    // A previous good load must not survive a failed one.
    ASSERT_TRUE(LoadBytes(index, BuildVersionedIndexFile(-3, SampleContent(4))));
    EXPECT_FALSE(LoadBytes(index, BuildVersionedIndexFile(c.version, content, c.damage)));
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_TRUE(ErrorStartsWith(index, c.error)) << index.GetLoadError();
}

// Builds an IndexFileDamage. uDelta shifts the stored payload length, cDelta shifts the stored
// compressed length, and trailing adds bytes to the end of the file, or cuts them off when
// negative.
IndexFileDamage Damage(bool compress, bool badDigest, bool badByteSum, LONG uDelta = 0, LONG cDelta = 0,
                       LONG trailing = 0)
{
    return {.compress = compress,
            .badDigest = badDigest,
            .badByteSum = badByteSum,
            .payloadLengthDelta = uDelta,
            .storedLengthDelta = cDelta,
            .trailingBytes = trailing};
}

// Each damage names the check that catches it. Wrong lengths and sizes fail the size check. A
// payload length of about 2 GiB (0x7F000000) fails as an allocation. A payload length 10 bytes
// short of the inflated data fails as invalid compressed data. Bad digests and byte sums fail
// their own checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoIndexDamage,
    ::testing::Values(
        DamageCase{"BadDigestV4", -4, 3, -1, Damage(false, true, false), "MD5 Checksum Failed."},
        DamageCase{"BadDigestV5Zlib", -5, 3, -1, Damage(true, true, false), "MD5 Checksum Failed."},
        DamageCase{"BadByteSumV3", -3, 3, -1, Damage(false, false, true), "Checksum Error."},
        DamageCase{"BadByteSumV5Zlib", -5, 3, -1, Damage(true, false, true), "Checksum Error."},
        DamageCase{"BadByteSumV2", -2, 3, -1, Damage(false, false, true), "Checksum Error."},
        DamageCase{"Count3601", -4, 3, 3601, Damage(false, false, false), "Invalid Num Images."},
        DamageCase{"NegativeCount", -3, 3, -2, Damage(false, false, false), "Invalid Num Images."},
        DamageCase{"CountBeyondPayload", -5, 3, 4, Damage(true, false, false), "Invalid Num Images."},
        DamageCase{"FileLongerV3", -3, 3, -1, Damage(false, false, false, 0, 0, 1), "File size is invalid."},
        DamageCase{"FileShorterV4", -4, 3, -1, Damage(false, false, false, 0, 0, -1),
                   "File size is invalid."},
        DamageCase{"DigestMissingV6Length", -5, 3, -1, Damage(true, false, false, 0, 0, -16),
                   "File size is invalid."},
        DamageCase{"PayloadLengthWrongStored", -3, 3, -1, Damage(false, false, false, 8),
                   "File size is invalid."},
        DamageCase{"PayloadLengthHuge", -3, 3, -1, Damage(true, false, false, 0x7F000000),
                   "Could not allocate"},
        DamageCase{"PayloadLengthNegative", -3, 3, -1, Damage(true, false, false, -0x7FFFFFFF),
                   "File size is invalid."},
        DamageCase{"PayloadLengthShortOfInflated", -3, 3, -1, Damage(true, false, false, -10),
                   "Invalid compressed data."},
        DamageCase{"StoredLengthBeyondFile", -3, 3, -1, Damage(true, false, false, 0, 50),
                   "File size is invalid."}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(VideoIndex, BadDigestFailsForVersionFourButTheSamePayloadLoadsAsVersionThree)
{
    // Version -4 checks an MD5 digest and fails on a bad one, leaving no frames. A later clean
    // version -3 load of the same content into the same index still succeeds.
    const IndexFileContent content = SampleContent(5);
    CVideoIndex index;
    EXPECT_FALSE(LoadBytes(index, BuildVersionedIndexFile(-4, content, Damage(false, true, false))));
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_TRUE(LoadBytes(index, BuildVersionedIndexFile(-3, content))) << index.GetLoadError();
    EXPECT_EQ(index.GetCount(), 5);
    EXPECT_EQ(index.GetVersion(), -3);
}

TEST(VideoIndex, RefusesForeignAndEmptyFiles)
{
    struct Case {
        std::vector<BYTE> bytes;
        const char* error;
    };
    // The first four bytes must be a known version word. Any other value is read as the tick count
    // of the pre-2.0 format, and 70000, 0, -7 and -1 are all refused as tick counts. -6 followed
    // by too few bytes, and files shorter than a word, fail as short reads.
    const Case cases[] = {
        {{}, "Failed to read file."},
        {{0x01, 0x00}, "Failed to read file."},
        {{0x70, 0x11, 0x01, 0x00, 0, 0, 0, 0}, "Pre-2.0 serialization. Invalid m_nTicks."}, // 70000
        {{0, 0, 0, 0}, "Pre-2.0 serialization. Invalid m_nTicks."},
        {{0xF9, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, "Pre-2.0 serialization. Invalid m_nTicks."}, // -7
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, "Pre-2.0 serialization. Invalid m_nTicks."}, // -1
        {{0xFA, 0xFF, 0xFF, 0xFF, 0, 0}, "Failed to read file."},                           // -6, cut short
    };
    for (const Case& c : cases) {
        CVideoIndex index;
        EXPECT_FALSE(LoadBytes(index, c.bytes));
        EXPECT_TRUE(ErrorStartsWith(index, c.error)) << index.GetLoadError();
    }
    CVideoIndex index;
    // A file that does not exist fails with some message, whose wording is not checked.
    EXPECT_FALSE(index.LoadIndexFile(ScratchPath("missing.idx").c_str()));
    EXPECT_FALSE(index.GetLoadError().IsEmpty());

    // A well-formed index of no frames loads nothing: false without a failure text.
    EXPECT_FALSE(LoadBytes(index, BuildVersionedIndexFile(-5, SampleContent(0))));
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_TRUE(index.GetLoadError().IsEmpty());
}

TEST(VideoIndex, CorruptCompressedStreamFailsCleanly)
{
    // Every seventh byte from offset 14 onwards is XORed with 0x5A, so the compressed data is
    // damaged at many points. The load must fail, keep no frames and leave a message.
    std::vector<BYTE> bytes = BuildVersionedIndexFile(-3, SampleContent(40), Damage(true, false, false));
    for (size_t i = 14; i < bytes.size(); i += 7) {
        bytes[i] ^= 0x5A;
    }
    CVideoIndex index;
    EXPECT_FALSE(LoadBytes(index, bytes));
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_FALSE(index.GetLoadError().IsEmpty());

    // The production writer's digest covers its compressed bytes.
    CVideoIndex source;
    ASSERT_TRUE(source.SetCount(3));
    const std::string path = ScratchPath("digest.idx");
    ASSERT_TRUE(source.WriteIndexFile(path.c_str()));
    ASSERT_TRUE(index.LoadIndexFile(path.c_str())) << index.GetLoadError();
    std::vector<BYTE> file(static_cast<size_t>(std::filesystem::file_size(path)));
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), in), file.size());
    std::fclose(in);
    // A version -6 file is three 4-byte words, the stored bytes (whose length is the third word),
    // and a 16-byte digest: 12 + stored + 16 = 28 + stored.
    EXPECT_EQ(file.size(), 28u + static_cast<size_t>(LoadInt32LE(file.data() + 8)));
    // Byte 13 lies within the stored bytes, so flipping one bit there must be reported as a digest
    // failure.
    file[13] ^= 0x01;
    EXPECT_FALSE(LoadBytes(index, file));
    EXPECT_TRUE(ErrorStartsWith(index, "MD5 Checksum Failed.")) << index.GetLoadError();
}

// Offsets start at 0xF0000000, above the signed 32-bit range, so a signed widening would show.
// Dates advance one second (1/86400 of a day) per frame.
OldestIndexContent OldestContent(LONG frames)
{
    OldestIndexContent content;
    content.ticks = 1000;
    content.frameRate = 15.0;
    content.span = 0.5;
    content.name = "CAMERA01.MJP";
    // Event type 1 here yields flags 0x02020202, just as it does in version -2.
    content.eventType = 1;
    content.pictureStructure = 3;
    for (LONG i = 0; i < frames; ++i) {
        OldestIndexFrame frame;
        frame.offset = 0xF0000000u + static_cast<DWORD>(i) * 100u;
        frame.length = 100;
        frame.status = 0;
        frame.date = 44000.5 + i / 86400.0;
        frame.checksum = static_cast<DWORD>(i) * 3u;
        content.frames.push_back(frame);
    }
    return content;
}

TEST(VideoIndex, OldestFormatWithFiveThousandFramesLoads)
{
    CVideoIndex index;
    ASSERT_TRUE(LoadBytes(index, BuildOldestIndexFile(OldestContent(5000)))) << index.GetLoadError();
    EXPECT_EQ(index.GetVersion(), -1);
    EXPECT_EQ(index.GetCount(), 5000);
    EXPECT_EQ(index.GetTicks(), 1000);
    EXPECT_EQ(index.GetFrameRate(), 15.0);
    EXPECT_EQ(index.GetSpan(), 0.5);
    EXPECT_EQ(index.GetEventFlags(), 0x02020202u);
    EXPECT_EQ(index.GetPictureStructure(), 3);
    const CVideoFrameRecord* record = index.GetRecord(4999);
    // Frame 4999 lies at 0xF0000000 + 4999 x 100 = 0xF0000000 + 499900.
    EXPECT_EQ(record->m_dwOffset32, 0xF0000000u + 499900u);
    EXPECT_EQ(record->m_llOffset, 0xF0000000LL + 499900) << "the 32-bit offset is unsigned";
    EXPECT_EQ(record->m_dwLength, 100u);
    EXPECT_EQ(record->m_dwCheckSum, 4999u * 3u);
    EXPECT_EQ(record->m_dwEvent, 0x02020202u);
    EXPECT_EQ(record->m_dFrameRate, 15.0);
    EXPECT_EQ(record->m_nPictureStructure, 3);
    // The test expects oldest-format frames to get twice their position as sequence, so frame 4999
    // gets 9998.
    EXPECT_EQ(record->m_llSequence, 2 * 4999);
    EXPECT_DOUBLE_EQ(record->GetTime().GetDate(), 44000.5 + 4999 / 86400.0);
    // The dates fall on whole seconds, so no milliseconds remain after conversion.
    EXPECT_EQ(record->GetTime().GetMilliseconds(), 0);

    // A long name with the 16-bit length form, at the limit, loads too.
    OldestIndexContent longName = OldestContent(2);
    longName.name = std::string(260, 'N');
    EXPECT_TRUE(LoadBytes(index, BuildOldestIndexFile(longName))) << index.GetLoadError();
}

TEST(VideoIndex, OldestFormatFailures)
{
    struct Case {
        const char* name;
        OldestIndexContent content;
        const char* error;
    };
    std::vector<Case> cases;
    // 5001 frames is one more than the oldest format allows; the 5000-frame case above loads.
    cases.push_back({"count 5001", OldestContent(5001), "Invalid Num Images."});
    OldestIndexContent negative = OldestContent(1);
    negative.countOverride = -1000;
    cases.push_back({"negative count", negative, "Invalid Num Images."});
    OldestIndexContent zeroLength = OldestContent(5);
    zeroLength.frames[3].length = 0;
    cases.push_back({"zero-length record", zeroLength, "Invalid Image Size."});
    OldestIndexContent hugeLength = OldestContent(5);
    // One byte over kMaxOldestFrameLength is refused with the same message as a zero length.
    hugeLength.frames[0].length = CVideoIndex::kMaxOldestFrameLength + 1;
    cases.push_back({"frame above 30 MiB", hugeLength, "Invalid Image Size."});
    OldestIndexContent longName = OldestContent(1);
    longName.name = std::string(261, 'N');
    cases.push_back({"name of 261", longName, "Pre-2.0 serialization. Filename is greater than MAX_PATH."});
    // Claiming 11 frames in a file that holds 10 runs out of bytes before the last frame.
    OldestIndexContent shortFile = OldestContent(10);
    shortFile.countOverride = 11;
    cases.push_back({"count beyond the file", shortFile, "Failed to read file."});
    OldestIndexContent nameBeyond = OldestContent(0);
    nameBeyond.nameLengthOverride = 200;
    nameBeyond.name = "x";
    cases.push_back({"name beyond the file", nameBeyond, "Failed to read file."});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoIndex index;
        std::vector<BYTE> bytes = BuildOldestIndexFile(c.content);
        if (std::string(c.name) == "name beyond the file") {
            // Cutting the file to 30 bytes makes the 200-byte name claimed by the length field run
            // past the end.
            bytes.resize(30);
        }
        EXPECT_FALSE(LoadBytes(index, bytes));
        // A failed oldest-format load also leaves no frames.
        EXPECT_EQ(index.GetCount(), 0);
        EXPECT_TRUE(ErrorStartsWith(index, c.error)) << index.GetLoadError();
    }
}

// The index embedded in a footage file after "[[IDX]]": parsed from the file's position, without the
// side-file length rule but never beyond the end of the file.
TEST(VideoIndex, EmbeddedIndexLoadsFromTheFilePosition)
{
    // 100 filler bytes followed by the 7-byte marker put the embedded index at offset 107, where
    // the file pointer is placed before each load.
    std::vector<BYTE> footage(100, 0x4D);
    const std::string marker = "[[IDX]]";
    footage.insert(footage.end(), marker.begin(), marker.end());
    const std::vector<BYTE> index5 =
        BuildVersionedIndexFile(-5, SampleContent(4), Damage(true, false, false));
    footage.insert(footage.end(), index5.begin(), index5.end());
    const std::string frames = "[[MJP]]frames follow";
    footage.insert(footage.end(), frames.begin(), frames.end());
    const std::string path = ScratchPath("embedded.mjp");
    ASSERT_TRUE(WriteIndexFileBytes(path, footage));

    CVFSHandle* file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = 107;
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    CVideoIndex index;
    // With FALSE the side-file length rule is off, so the footage bytes after the index do not
    // matter. With TRUE, those same trailing bytes make the size check fail.
    EXPECT_TRUE(index.LoadIndexFromFile(file, path.c_str(), FALSE)) << index.GetLoadError();
    EXPECT_EQ(index.GetCount(), 4);
    EXPECT_EQ(index.GetVersion(), -5);

    // The same bytes as a side file would fail the length rule.
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(index.LoadIndexFromFile(file, path.c_str(), TRUE));
    EXPECT_TRUE(ErrorStartsWith(index, "File size is invalid.")) << index.GetLoadError();
    CloseHandle(file);

    // An embedded index that claims more bytes than the file holds.
    std::vector<BYTE> cut(footage.begin(), footage.begin() + 107 + static_cast<long>(index5.size()) - 20);
    ASSERT_TRUE(WriteIndexFileBytes(path, cut));
    file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(index.LoadIndexFromFile(file, path.c_str(), FALSE));
    EXPECT_TRUE(ErrorStartsWith(index, "File size is invalid.")) << index.GetLoadError();
    CloseHandle(file);
}

TEST(VideoIndex, QuadCameraEvents)
{
    struct Case {
        DWORD flags;
        int camera;
        int event;
    };
    // Camera c owns bits 8c to 8c + 7 of the flags. Within its byte, 0x04 means alarm, 0x02 motion
    // and 0x01 constant; alarm wins over motion and motion over constant, so 0x06 is alarm and
    // 0x03 is motion. Camera 4 takes the strongest event across all four bytes, and cameras 5 and
    // -1 give none.
    const Case cases[] = {
        {0x00000004u, 0, CVideoIndex::kQuadEventAlarm},    {0x00000006u, 0, CVideoIndex::kQuadEventAlarm},
        {0x00000003u, 0, CVideoIndex::kQuadEventMotion},   {0x00000001u, 0, CVideoIndex::kQuadEventConstant},
        {0x00000000u, 0, CVideoIndex::kQuadEventNone},     {0x00000008u, 0, CVideoIndex::kQuadEventNone},
        {0x00000200u, 1, CVideoIndex::kQuadEventMotion},   {0x00000200u, 0, CVideoIndex::kQuadEventNone},
        {0x00010000u, 2, CVideoIndex::kQuadEventConstant}, {0x04000000u, 3, CVideoIndex::kQuadEventAlarm},
        {0x01000200u, 4, CVideoIndex::kQuadEventMotion},   {0x04000001u, 4, CVideoIndex::kQuadEventAlarm},
        {0x00000000u, 4, CVideoIndex::kQuadEventNone},     {0x07070707u, 5, CVideoIndex::kQuadEventNone},
        {0x07070707u, -1, CVideoIndex::kQuadEventNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVideoIndex::GetQuadCameraEvent(c.flags, c.camera), c.event)
            << std::hex << c.flags << " camera " << std::dec << c.camera;
    }
}

// 88-byte records keep the offset of the frame's grids in the footage file; grid c lies 396 x c
// bytes after it.
TEST(VideoIndex, GridOf88ByteRecordReadFromTheFootageFile)
{
    // Four grids of 396 bytes start at footage offset 500. Each is filled with 10 + camera, so
    // reading the wrong camera shows, and 0xEE marks the bytes around them.
    std::vector<BYTE> footage(3000, 0xEE);
    for (int c = 0; c < 4; ++c) {
        std::memset(footage.data() + 500 + c * 396, 10 + c, 396);
    }
    const std::string path = ScratchPath("grids.mjp");
    ASSERT_TRUE(WriteIndexFileBytes(path, footage));
    CVFSHandle* file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    CVideoIndex index;
    ASSERT_TRUE(index.Allocate(4));
    CVideoFrameRecord* record = index.GetRecord(1);
    EXPECT_EQ(index.ReadGrid(file, record, 0), nullptr) << "a record without a grid offset has no grid";
    // With offset 500, camera c is read from 500 + 396 x c, so camera 2 comes from 1292.
    CVideoIndex::SetGridOffset(record, 500);
    struct Case {
        int camera;
        BYTE value;
    };
    // Cameras outside 0 to 3, here 4 and -3, read grid 0, just as GetGrid does for full records.
    for (const Case& c : {Case{0, 10}, Case{2, 12}, Case{3, 13}, Case{4, 10}, Case{-3, 10}}) {
        BYTE* grid = index.ReadGrid(file, record, c.camera);
        ASSERT_NE(grid, nullptr) << c.camera;
        EXPECT_EQ(grid[0], c.value);
        EXPECT_EQ(grid[395], c.value);
        // Each grid returned by ReadGrid is handed back through ReleaseGrid.
        CVideoIndex::ReleaseGrid(grid);
    }
    // At offset 2209, camera 1's grid covers bytes 2605 to 3000. That is one byte past the end of
    // the 3000-byte file, whose last byte is 2999.
    CVideoIndex::SetGridOffset(record, 3000 - 396 * 2 + 1);
    EXPECT_EQ(index.ReadGrid(file, record, 1), nullptr) << "a grid running past the end of the file";
    // LLONG_MAX as the grid offset cannot give a readable position for any camera, and the test
    // expects null.
    CVideoIndex::SetGridOffset(record, LLONG_MAX);
    EXPECT_EQ(index.ReadGrid(file, record, 3), nullptr);
    CloseHandle(file);
}

TEST(VideoIndex, MotionTestAndFrameRateEstimate)
{
    CVideoIndex index;
    ASSERT_TRUE(index.SetRecordKind(CVideoIndex::kFullRecords));
    ASSERT_TRUE(index.Allocate(20));
    CVideoFrameRecord* record = index.GetRecord(0);
    // Only full records keep grids in the index, so GetGrid returns writable cells here.
    BYTE* grid = index.GetGrid(record, 2);
    // Cell 10 of camera 2 holds 0x85. A threshold of 6 does not trigger there, while a threshold
    // equal to 0x85 does.
    grid[10] = 0x80 | 5;
    BYTE thresholds[396] = {};
    thresholds[10] = 6;
    EXPECT_FALSE(index.TestMotion(record, 2, thresholds, 396));
    thresholds[10] = 0x80 | 5;
    EXPECT_TRUE(index.TestMotion(record, 2, thresholds, 396));
    // With n = 10 only cells 0 to 9 are compared, so cell 10 no longer counts.
    EXPECT_FALSE(index.TestMotion(record, 2, thresholds, 10)) << "only the first n cells count";
    // Camera 1's grid is still all zero, so the same thresholds find no motion there.
    EXPECT_FALSE(index.TestMotion(record, 1, thresholds, 396));

    // 20 consecutive frames 100 ms apart: 100 / (1900 / 18).
    for (LONG i = 0; i < 20; ++i) {
        CVideoFrameRecord* r = index.GetRecord(i);
        r->m_llSequence = 50 + i;
        r->SetTime(CDateTimeMs(2020, 6, 1, 12, 0, 0, 0).AddMs(100 * i));
    }
    ASSERT_TRUE(index.SetCount(20));
    index.SetFrameRate(10.0);
    EXPECT_DOUBLE_EQ(index.EstimateFrameRate(), 1.0) << "no span: a tenth of the frame rate";
    // Once a span is set, the estimate comes from the frame times. The test expects 100 / (1900 /
    // 18), about 0.947.
    index.SetSpan(1.0);
    EXPECT_NEAR(index.EstimateFrameRate(), 100.0 / (1900.0 / 18.0), 1e-9);
    index.GetRecord(5)->m_llSequence = 0;
    EXPECT_DOUBLE_EQ(index.EstimateFrameRate(), 1.0) << "a run of 5 is too short";
}

// The version -6 file the writer leaves, each field looked for at its own offset: the three words,
// the zlib stream, the MD5 digest of the stored bytes; in the payload the head, each frame's 80-byte
// record head and four grids (zeros from 88-byte records), and the byte sum.
TEST(VideoIndex, WrittenFileFieldsLieAtTheirOffsets)
{
    for (LONG kind : {CVideoIndex::kFullRecords, CVideoIndex::kCompactRecords}) {
        SCOPED_TRACE(kind);
        CVideoIndex index;
        ASSERT_TRUE(index.SetRecordKind(kind));
        ASSERT_TRUE(index.Allocate(2));
        // Negative and odd values in every header field make any sign or width error show in the
        // raw bytes.
        index.SetTicks(-3);
        index.SetEventFlags(0x81020304u);
        index.SetPictureStructure(-2);
        index.SetSpan(-0.75);
        index.SetFrameRate(29.97);
        index.SetStreamKind(0xA5);
        for (LONG i = 0; i < 2; ++i) {
            CVideoFrameRecord* record = index.GetRecord(i);
            record->m_nFrameKind = -1 - i;
            record->m_dwOffset32 = 0xF0000000u + static_cast<DWORD>(i);
            record->m_dwLength = 0x01020304u;
            record->m_dwCheckSum = 0xDEADBEEFu;
            record->m_dwEvent = 0x00000400u;
            record->m_dwReserved1 = 0x11111111u;
            record->m_dFrameRate = 12.5;
            record->m_nPictureStructure = 7;
            record->SetTime(CDateTimeMs(2024, 2, 29, 23, 59, 58, 999));
            record->m_dwReserved2 = 0x22222222u;
            record->m_llSequence = -5 - i;
            record->m_llOffset = 0x123456789ALL + i;
            record->m_llReserved3 = 0x3333333333333333LL;
            if (kind == CVideoIndex::kFullRecords) {
                for (int c = 0; c < CVideoIndex::kQuadCameras; ++c) {
                    std::memset(index.GetGrid(record, c), 0x10 * (c + 1) + i, CVideoIndex::kGridCells);
                }
            }
        }
        ASSERT_TRUE(index.SetCount(2));
        const std::string path = ScratchPath("offsets.idx");
        ASSERT_TRUE(index.WriteIndexFile(path.c_str()));

        std::vector<BYTE> file(static_cast<size_t>(std::filesystem::file_size(path)));
        FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::fread(file.data(), 1, file.size(), stream), file.size());
        std::fclose(stream);

        // A stored frame is the 80-byte head plus four 396-byte grids, 1664 bytes, for both record
        // kinds. The payload is a 33-byte head, the frames and a 4-byte sum: 33 + 2 x 1664 + 4 =
        // 3365.
        constexpr size_t kFrame = 80 + 4 * 396;
        constexpr size_t kPayload = 33 + 2 * kFrame + 4;
        ASSERT_GT(file.size(), 12u + 16u);
        EXPECT_EQ(LoadInt32LE(file.data()), -6);
        EXPECT_EQ(LoadInt32LE(file.data() + 4), static_cast<LONG>(kPayload));
        const size_t stored = static_cast<size_t>(LoadInt32LE(file.data() + 8));
        // The file holds three 4-byte words (version, payload length, stored length), then the
        // stored bytes, then the 16-byte MD5 digest of those stored bytes.
        ASSERT_EQ(file.size(), 12 + stored + 16);
        BYTE digest[16];
        ComputeMD5(file.data() + 12, stored, digest);
        EXPECT_EQ(std::memcmp(digest, file.data() + 12 + stored, 16), 0);
        std::vector<BYTE> payload(kPayload);
        uLongf length = kPayload;
        // Inflating with zlib's uncompress must give exactly the payload length from the second
        // word.
        ASSERT_EQ(uncompress(payload.data(), &length, file.data() + 12, static_cast<uLong>(stored)), Z_OK);
        ASSERT_EQ(length, kPayload);

        const BYTE* p = payload.data();
        // The payload head holds, in little-endian order, the ticks, the count, the event flags,
        // the picture structure, the span and the frame rate. The stream kind follows as a single
        // byte at offset 32.
        EXPECT_EQ(LoadInt32LE(p), -3);
        EXPECT_EQ(LoadInt32LE(p + 4), 2);
        EXPECT_EQ(LoadUInt32LE(p + 8), 0x81020304u);
        EXPECT_EQ(LoadInt32LE(p + 12), -2);
        EXPECT_EQ(LoadDoubleLE(p + 16), -0.75);
        EXPECT_EQ(LoadDoubleLE(p + 24), 29.97);
        EXPECT_EQ(p[32], 0xA5);
        for (LONG i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            // Frames start at offset 33 and follow each other every 1664 bytes, so their fields
            // are unaligned and are read through the byte-order helpers.
            const BYTE* frame = p + 33 + static_cast<size_t>(i) * kFrame;
            EXPECT_EQ(LoadInt32LE(frame), -1 - i);
            EXPECT_EQ(LoadUInt32LE(frame + 4), 0xF0000000u + static_cast<DWORD>(i));
            EXPECT_EQ(LoadUInt32LE(frame + 8), 0x01020304u);
            EXPECT_EQ(LoadUInt32LE(frame + 12), 0xDEADBEEFu);
            EXPECT_EQ(LoadUInt32LE(frame + 16), 0x00000400u);
            EXPECT_EQ(LoadUInt32LE(frame + 20), 0x11111111u);
            EXPECT_EQ(LoadDoubleLE(frame + 24), 12.5);
            EXPECT_EQ(LoadInt32LE(frame + 32), 7);
            // The frame time is written as its 16 raw bytes.
            EXPECT_EQ(std::memcmp(frame + 36, index.GetRecord(i)->m_time, 16), 0);
            EXPECT_EQ(LoadUInt32LE(frame + 52), 0x22222222u);
            EXPECT_EQ(LoadInt64LE(frame + 56), -5 - i);
            EXPECT_EQ(LoadInt64LE(frame + 64), 0x123456789ALL + i);
            EXPECT_EQ(LoadInt64LE(frame + 72), 0x3333333333333333LL);
            for (int c = 0; c < CVideoIndex::kQuadCameras; ++c) {
                const BYTE want =
                    kind == CVideoIndex::kFullRecords ? static_cast<BYTE>(0x10 * (c + 1) + i) : 0;
                const BYTE* grid = frame + 80 + static_cast<size_t>(c) * 396;
                EXPECT_EQ(grid[0], want) << "grid " << c;
                EXPECT_EQ(grid[395], want) << "grid " << c;
            }
        }
        // The payload ends with ByteSum over every byte before it, stored as a 32-bit word.
        EXPECT_EQ(LoadUInt32LE(p + kPayload - 4), static_cast<DWORD>(ByteSum(p, kPayload - 4)));
    }
}
