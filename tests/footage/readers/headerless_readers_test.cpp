// The readers of headerless footage: stored frames (type 1) with and without a rate block, frame
// lengths from the file bounded before they are read, PES packets found at aligned start codes
// (type 4), the indexed forms (types 9 and 10) with damaged index files and their frame events, and
// indexes that grow past their first reservation.
#include "core/byte_order.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/indexed_mpeg_stream_reader.h"
#include "footage/readers/indexed_raw_frame_file_reader.h"
#include "footage/readers/mpeg_stream_reader.h"
#include "footage/readers/qjx1_file_reader.h"
#include "footage/readers/raw_frame_file_reader.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::Bytes;
using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

// A clock that reads one second later at every call, from a fixed time on.
struct SteppingClock {
    CDateTimeMs start = CDateTimeMs(2025, 6, 7, 8, 9, 10, 0);
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    FootageClock Clock() const
    {
        auto counter = calls;
        auto first = start;
        return [counter, first] { return first.AddMs64(1000LL * (*counter)++); };
    }
    CDateTimeMs Reading(int k) const { return start.AddMs64(1000LL * k); }
};

LONGLONG HeaderlessMs(const CDateTimeMs& a, const CDateTimeMs& b)
{
    return a.DiffMs(b, false);
}

// Type 1: the rate comes from the rate block, else from Open, else 3 per second; the frame times
// from Open's start time, else from the reader's clock at every frame.
TEST(HeaderlessReadersTest, RawFrameRateBlockAndClock)
{
    reelo::test::EnsureQtApp();
    struct Case {
        const char* name;
        bool rateBlock;
        double fixtureRate;
        double callerRate;
        bool callerStart;
        double expectedRate;
        LONGLONG firstOffset;
    };
    const Case cases[] = {
        {"rate block 25, clock", true, 25.0, 0.0, false, 25.0, 40},
        {"no block, clock", false, 25.0, 0.0, false, 3.0, 0},
        {"rate block 25 over a given rate, start time", true, 25.0, 10.0, true, 25.0, 40},
        {"no block, given rate 10, start time", false, 25.0, 10.0, true, 10.0, 0},
        {"no block, start time", false, 25.0, 0.0, true, 3.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 12;
        options.rateBlock = c.rateBlock;
        options.frameRate = c.fixtureRate;
        const FootageFixture fixture = reelo::test::MakeRawFrameFootage(FixturePath("raw.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), kFootageTypeRawFrames);

        SteppingClock clock;
        CRawFrameFileReader reader;
        reader.SetNoWindowMode(TRUE);
        reader.SetClock(clock.Clock());
        const CDateTimeMs start(2024, 1, 2, 3, 4, 5, 600);
        ASSERT_TRUE(reader.Open(fixture.path.c_str(), c.callerRate, c.callerStart ? &start : nullptr));
        ASSERT_EQ(reader.GetChannelCount(), 1);
        EXPECT_EQ(reader.GetChannelInfo(0)->timesValid, 0);
        CVideoIndex* index = reader.GetVideoIndex(0);
        ASSERT_EQ(index->GetCount(), 12);
        EXPECT_DOUBLE_EQ(index->GetFrameRate(), c.expectedRate);
        EXPECT_EQ(index->GetStreamKind(), 3);
        EXPECT_EQ(index->GetRecord(0)->m_llOffset, c.firstOffset);
        for (LONG i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            const CVideoFrameRecord* record = index->GetRecord(i);
            EXPECT_EQ(record->m_llOffset, fixture.frames[static_cast<size_t>(i)].dataOffset);
            EXPECT_EQ(record->m_dwCheckSum, fixture.frames[static_cast<size_t>(i)].checksum);
            EXPECT_DOUBLE_EQ(record->m_dFrameRate, c.expectedRate);
            // The start time advanced by 1 / rate seconds per frame (to the millisecond), or the clock.
            const CDateTimeMs expected =
                c.callerStart ? start.AddMs64(std::llround(i * 1000.0 / c.expectedRate)) : clock.Reading(i);
            EXPECT_EQ(HeaderlessMs(record->GetTime(), expected), 0);
        }
        EXPECT_EQ(*clock.calls, c.callerStart ? 0 : 12);
    }
}

// Frame lengths come from the file: one too long for any stored frame ends the index before it and
// the operator is told; a frame cut off by the end of the file, or with an impossible header, ends
// it silently. Nothing of the long frame is read.
TEST(HeaderlessReadersTest, RawFrameLengthsFromTheFileAreBoundedBeforeReading)
{
    reelo::test::EnsureQtApp();
    struct Case {
        const char* name;
        int frame;          // the frame whose header is changed
        size_t fieldOffset; // 0 biSize, 4 width, 20 biSizeImage
        DWORD value;
        LONG expectedFrames; // 0: the opening fails
        bool told;
    };
    const Case cases[] = {
        {"payload of 40 MiB", 3, 20, 40u * 1024 * 1024, 3, true},
        {"payload of 4 GiB", 3, 20, 0xFFFFFFFFu, 3, true},
        {"header length of 4 GiB", 3, 0, 0xFFFFFFF0u, 3, true},
        {"payload just over the largest frame", 5, 20, 31457280u - 39, 5, true},
        {"payload past the end of the file", 3, 20, 1u << 20, 3, false},
        {"header length below 40", 3, 0, 0, 3, false},
        {"width 0", 3, 4, 0, 3, false},
        {"first frame too long", 0, 20, 0x7FFFFFFFu, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 8;
        const FootageFixture fixture = reelo::test::MakeRawFrameFootage(FixturePath("long.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        Bytes bytes = reelo::test::ReadFileBytes(fixture.path);
        const size_t at =
            static_cast<size_t>(fixture.frames[static_cast<size_t>(c.frame)].dataOffset) + c.fieldOffset;
        StoreUInt32LE(bytes.data() + at, c.value);
        ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, bytes));

        reelo::test::ModalRecorder boxes;
        CRawFrameFileReader reader;
        reader.SetNoWindowMode(TRUE);
        reader.SetFileType(kFootageTypeRawFrames);
        const BOOL opened = reader.Open(fixture.path.c_str());
        EXPECT_EQ(opened != FALSE, c.expectedFrames > 0);
        EXPECT_EQ(reader.GetVideoIndex(0)->GetCount(), c.expectedFrames);
        EXPECT_EQ(reader.GetOversizedFrame(), c.told ? c.frame : -1);
        size_t toldBoxes = 0;
        for (const auto& box : boxes.Boxes()) {
            if (box.text.find("longer than any stored frame") != std::string::npos) {
                ++toldBoxes;
                EXPECT_NE(box.text.find(fixture.path), std::string::npos) << box.text;
                EXPECT_NE(box.text.find("Frame " + std::to_string(c.frame + 1) + " "), std::string::npos)
                    << box.text;
            }
        }
        EXPECT_EQ(toldBoxes, c.told ? 1u : 0u);
        // A failed opening says so as well.
        EXPECT_EQ(boxes.Boxes().size(), toldBoxes + (opened ? 0u : 1u));
    }
}

// Type 4: a packet runs to the next start code at a multiple of 4 bytes from its own start. A
// successor moved off that grid becomes part of the packet, up to the next aligned one; an
// unaligned start code inside a payload splits nothing.
TEST(HeaderlessReadersTest, PesPacketsEndAtAlignedStartCodesOnly)
{
    reelo::test::EnsureQtApp();
    FootageFixtureOptions options;
    options.frameCount = 6;
    options.keyInterval = 3;
    const FootageFixture fixture = reelo::test::MakeMpegStreamFootage(FixturePath("pes.mp2"), options);
    ASSERT_TRUE(fixture.ok);
    const Bytes original = reelo::test::ReadFileBytes(fixture.path);
    std::vector<Bytes> packets;
    for (const auto& frame : fixture.frames) {
        const auto begin = original.begin() + static_cast<std::ptrdiff_t>(frame.dataOffset);
        packets.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(frame.length));
        ASSERT_EQ(frame.length % 4, 0u);
    }

    struct Case {
        const char* name;
        std::vector<size_t> gapsAfter; // zero bytes put behind each packet
        bool startCodeInPayload;
        std::vector<std::vector<int>> records; // the packets each record spans
    };
    const Case cases[] = {
        {"aligned", {0, 0, 0, 0, 0, 0}, false, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {"successor 2 bytes off, back on the grid after it",
         {2, 2, 0, 0, 0, 0},
         false,
         {{0, 1}, {2}, {3}, {4}, {5}}},
        {"successor 1 byte off, back after three", {1, 1, 2, 0, 0, 0}, false, {{0, 1, 2}, {3}, {4}, {5}}},
        {"start code at an odd offset in a payload",
         {0, 0, 0, 0, 0, 0},
         true,
         {{0}, {1}, {2}, {3}, {4}, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.gapsAfter.size(), packets.size());
        Bytes bytes;
        std::vector<LONGLONG> offsets;
        for (size_t p = 0; p < packets.size(); ++p) {
            offsets.push_back(static_cast<LONGLONG>(bytes.size()));
            Bytes packet = packets[p];
            if (c.startCodeInPayload && p == 2) {
                const size_t at = (packet.size() / 2) | 2; // 2 past a multiple of 4
                packet[at] = 0;
                packet[at + 1] = 0;
                packet[at + 2] = 1;
                packet[at + 3] = 0xE0;
            }
            bytes.insert(bytes.end(), packet.begin(), packet.end());
            bytes.insert(bytes.end(), c.gapsAfter[p], 0);
        }
        const std::string path = FixturePath("pes.mp2");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
        ASSERT_EQ(DetectFootageFileType(path.c_str()), kFootageTypeMpegStream);

        CMpegStreamReader reader;
        reader.SetNoWindowMode(TRUE);
        ASSERT_TRUE(reader.Open(path.c_str()));
        CVideoIndex* index = reader.GetVideoIndex(0);
        ASSERT_EQ(index->GetCount(), static_cast<LONG>(c.records.size()));
        EXPECT_EQ(index->GetStreamKind(), 2);
        EXPECT_EQ(index->GetPictureStructure(), 3);
        EXPECT_DOUBLE_EQ(index->GetFrameRate(), 30.0);
        for (size_t r = 0; r < c.records.size(); ++r) {
            SCOPED_TRACE(r);
            const CVideoFrameRecord* record = index->GetRecord(static_cast<LONG>(r));
            const int first = c.records[r].front();
            const int last = c.records[r].back();
            const LONGLONG end = static_cast<size_t>(last + 1) < offsets.size()
                                     ? offsets[static_cast<size_t>(last + 1)]
                                     : static_cast<LONGLONG>(bytes.size());
            EXPECT_EQ(record->m_llOffset, offsets[static_cast<size_t>(first)]);
            EXPECT_EQ(static_cast<LONGLONG>(record->m_dwLength), end - offsets[static_cast<size_t>(first)]);
            EXPECT_EQ(record->m_nFrameKind, fixture.frames[static_cast<size_t>(first)].kind);
            EXPECT_EQ(record->m_nPictureStructure, 1);
            EXPECT_EQ(record->m_dwCheckSum, 0u);
        }
    }
}

// Types 9 and 10 take their frames from the index file alone: an index file that fails its checks
// or is missing makes the footage fail to open, with the operator told, rather than open with no
// frames.
TEST(HeaderlessReadersTest, IndexedTypesWithABadIndexDoNotOpen)
{
    reelo::test::EnsureQtApp();
    enum class Damage { Digest, Truncated, Removed, None };
    struct Case {
        const char* name;
        int fileType;
        const char* fileName;
        Damage damage;
    };
    const Case cases[] = {
        {"type 9 whose index fails its digest", kFootageTypeIndexedRawFrames, "bad.mjp", Damage::Digest},
        {"type 10 whose index fails its digest", kFootageTypeIndexedMpegStream, "bad.mp2", Damage::Digest},
        {"type 9 whose index is cut", kFootageTypeIndexedRawFrames, "cut.mjp", Damage::Truncated},
        {"type 10 whose index is cut", kFootageTypeIndexedMpegStream, "cut.mp2", Damage::Truncated},
        {"type 10 whose index went away", kFootageTypeIndexedMpegStream, "gone.mp2", Damage::Removed},
        {"type 9 intact", kFootageTypeIndexedRawFrames, "good.mjp", Damage::None},
        {"type 10 intact", kFootageTypeIndexedMpegStream, "good.mp2", Damage::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 9;
        options.indexBadDigest = c.damage == Damage::Digest;
        const FootageFixture fixture =
            reelo::test::MakeFootageOfType(c.fileType, FixturePath(c.fileName), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), c.fileType);
        if (c.damage == Damage::Truncated) {
            Bytes index = reelo::test::ReadFileBytes(fixture.indexPath);
            index.resize(index.size() - 7);
            ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.indexPath, index));
        }
        std::unique_ptr<CVideoSource> source(CreateFootageReader(c.fileType));
        ASSERT_NE(source, nullptr);
        source->SetNoWindowMode(TRUE);
        source->SetFileType(c.fileType);
        if (c.damage == Damage::Removed) {
            std::filesystem::remove(fixture.indexPath);
        }
        reelo::test::ModalRecorder boxes;
        const BOOL opened = source->Open(fixture.path.c_str());
        if (c.damage == Damage::None) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(source->GetVideoIndex(0)->GetCount(), 9);
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(source->GetChannelInfo(0)->timesValid, 1);
        } else {
            EXPECT_FALSE(opened);
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_NE(boxes.Boxes()[0].text.find(fixture.path), std::string::npos);
        }
    }
}

// The event of a frame of the indexed types, by quad camera, from the records' event flags (the
// fixtures record motion for every camera).
TEST(HeaderlessReadersTest, IndexedTypesFrameEvents)
{
    reelo::test::EnsureQtApp();
    constexpr int kNone = CVideoIndex::kQuadEventNone;
    constexpr int kMotion = CVideoIndex::kQuadEventMotion;
    struct Case {
        const char* name;
        int fileType;
        LONG indexVersion;
        LONG pictureStructure; // set on the index after loading; -1 keeps the file's
        int expected[5];       // cameras 0..4
    };
    const Case cases[] = {
        {"type 9 version -6",
         kFootageTypeIndexedRawFrames,
         -6,
         -1,
         {kMotion, kMotion, kMotion, kMotion, kMotion}},
        {"type 9 version -2",
         kFootageTypeIndexedRawFrames,
         -2,
         -1,
         {kMotion, kMotion, kMotion, kMotion, kMotion}},
        {"type 9 oldest format",
         kFootageTypeIndexedRawFrames,
         -1,
         -1,
         {kMotion, kMotion, kMotion, kMotion, kMotion}},
        {"type 10, one quad picture",
         kFootageTypeIndexedMpegStream,
         -6,
         -1,
         {kNone, kNone, kNone, kNone, kMotion}},
        {"type 10, cameras apart",
         kFootageTypeIndexedMpegStream,
         -6,
         0,
         {kMotion, kMotion, kMotion, kMotion, kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 4;
        options.indexVersion = c.indexVersion;
        options.eventType = 1;
        const FootageFixture fixture = reelo::test::MakeFootageOfType(
            c.fileType, FixturePath(c.fileType == kFootageTypeIndexedMpegStream ? "ev.mp2" : "ev.mjp"),
            options);
        ASSERT_TRUE(fixture.ok);
        std::unique_ptr<CVideoSource> source(CreateFootageReader(c.fileType));
        source->SetNoWindowMode(TRUE);
        ASSERT_TRUE(source->Open(fixture.path.c_str()));
        if (c.pictureStructure >= 0) {
            source->GetVideoIndex(0)->SetPictureStructure(c.pictureStructure);
        }
        for (int camera = 0; camera <= 4; ++camera) {
            EXPECT_EQ(source->GetFrameEventType(2, camera, 0), c.expected[camera]) << "camera " << camera;
        }
        EXPECT_EQ(source->GetFrameEventType(99, 0, 0), 0);
    }
}

// However small the index's first reservation, every frame of the file gets a record of its own.
TEST(HeaderlessReadersTest, EveryReaderIndexesPastTheFirstReservation)
{
    reelo::test::EnsureQtApp();
    struct Case {
        int fileType;
        const char* fileName;
    };
    const Case cases[] = {
        {kFootageTypeRawFrames, "many.mjp"},
        {kFootageTypeMpegStream, "many.mp2"},
        {kFootageTypeIndexedRawFrames, "many9.mjp"},
        {kFootageTypeIndexedMpegStream, "many10.mp2"},
        {kFootageTypeQjx1, "many12.mjp"},
        {kFootageTypeQjx2, "many13.mjp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileType);
        FootageFixtureOptions options;
        options.frameCount = 60;
        options.opaquePayloadSize = 40;
        const FootageFixture fixture =
            reelo::test::MakeFootageOfType(c.fileType, FixturePath(c.fileName), options);
        ASSERT_TRUE(fixture.ok);
        std::unique_ptr<CVideoSource> source(CreateFootageReader(c.fileType));
        source->SetNoWindowMode(TRUE);
        ASSERT_GT(source->ReadHeader(fixture.path.c_str(), c.fileType), 0);
        CVideoIndex index;
        ASSERT_TRUE(index.Allocate(7));
        ASSERT_EQ(index.GetCapacity(), 7);
        ASSERT_TRUE(source->LoadIndex(fixture.path.c_str(), c.fileType, &index, source->GetChannelInfo(0),
                                      0.0, nullptr, 0));
        ASSERT_EQ(index.GetCount(), 60);
        EXPECT_GE(index.GetCapacity(), 60);
        for (LONG i = 0; i < 60; ++i) {
            EXPECT_EQ(index.GetRecord(i)->m_llOffset, fixture.frames[static_cast<size_t>(i)].dataOffset) << i;
        }
    }
}

} // namespace
