// CMjimFileReader (type 3) and CMpimFileReader (type 6): the embedded index of every format, the
// "[[MJP]]" search and the frame base behind it, events and picture structure, and files without
// the marker or with a damaged index.
#include "footage/readers/embedded_index_file_reader.h"

#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_reader_checks.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using reelo::test::Bytes;
using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

FootageFixture MakeFixture(int type, const std::string& name, const FootageFixtureOptions& options)
{
    return type == kFootageTypeMpim ? reelo::test::MakeMpimFootage(FixturePath(name), options)
                                    : reelo::test::MakeMjimFootage(FixturePath(name), options);
}

std::unique_ptr<CEmbeddedIndexFileReader> MakeReader(int type)
{
    return reelo::test::MakeTypedReader<CEmbeddedIndexFileReader>(type);
}

class EmbeddedIndexFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

// Every index format opens; the frames lie behind "[[MJP]]" (the first one right after it), each
// record takes the index's frame rate; type 3 records take the event of quad camera 0 (versions -3
// and below, whose records carry event flags) or the index's event flags word, type 6 records the
// index's picture structure, and type 6 shows its camera as offsite backup footage.
TEST_F(EmbeddedIndexFileReaderTest, EveryIndexVersionPlacesTheFramesBehindTheMarker)
{
    const LONG versions[] = {-1, -2, -3, -4, -5, -6};
    for (int type : {kFootageTypeMjim, kFootageTypeMpim}) {
        for (LONG version : versions) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " version " << version);
            FootageFixtureOptions options;
            options.frameCount = 15;
            options.indexVersion = version;
            options.eventType = 2; // alarm
            options.frameRate = 12.5;
            options.pictureStructure = 0;
            const FootageFixture fixture = MakeFixture(type, "embedded.mjp", options);
            ASSERT_TRUE(fixture.ok);
            ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), type);

            reelo::test::ModalRecorder boxes;
            std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
            ASSERT_NE(source, nullptr);
            auto* reader = dynamic_cast<CEmbeddedIndexFileReader*>(source.get());
            ASSERT_NE(reader, nullptr);
            reader->SetNoWindowMode(TRUE);
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(reader->GetFrameMarkerOffset() + 7, fixture.frameBase);

            const SourceChannelInfo* info = reader->GetChannelInfo(0);
            EXPECT_STREQ(info->cameraName.GetString(),
                         type == kFootageTypeMpim ? "Offsite Backup Footage" : "Camera 1");
            EXPECT_STREQ(info->siteName.GetString(), "Test Site");
            EXPECT_EQ(info->frameCount, 15);
            EXPECT_EQ(info->timesValid, 1);

            CVideoIndex* index = reader->GetVideoIndex(0);
            ASSERT_EQ(index->GetCount(), 15);
            EXPECT_EQ(index->GetRecordKind(), CVideoIndex::kCompactRecords);
            EXPECT_EQ(index->GetRecord(0)->m_llOffset, fixture.frameBase)
                << "the first frame follows the marker";
            const DWORD flags = 0x01010101u << 2;
            for (LONG i = 0; i < 15; ++i) {
                SCOPED_TRACE(i);
                const reelo::test::FixtureFrame& frame = fixture.frames[static_cast<size_t>(i)];
                const CVideoFrameRecord* record = index->GetRecord(i);
                ASSERT_EQ(record->m_llOffset, frame.dataOffset);
                ASSERT_EQ(record->m_dwLength, frame.length);
                ASSERT_EQ(record->m_dwCheckSum, frame.checksum);
                ASSERT_DOUBLE_EQ(record->m_dFrameRate, index->GetFrameRate());
                ASSERT_EQ(record->m_llGridOffset, CVideoFrameRecord::kNoGridOffset);
                if (type == kFootageTypeMjim) {
                    ASSERT_EQ(record->m_dwEvent, version <= -3 ? 2u : flags);
                } else {
                    ASSERT_EQ(record->m_nPictureStructure, index->GetPictureStructure());
                }
            }
            EXPECT_DOUBLE_EQ(index->GetFrameRate(), 12.5);
            if (type == kFootageTypeMpim) {
                EXPECT_EQ(index->GetPictureStructure(), 1);
                auto* mpim = static_cast<CMpimFileReader*>(reader);
                EXPECT_EQ(mpim->GetQuadEventType(3, 0), version <= -3 ? 2 : static_cast<int>(flags));
                EXPECT_EQ(mpim->GetQuadEventType(3, 5), version <= -3 ? 4 : static_cast<int>(flags));
                EXPECT_EQ(mpim->GetQuadEventType(99, 0), 0);
            }
        }
    }
}

// The marker is found behind junk of any length, also where it straddles two blocks of the search.
TEST_F(EmbeddedIndexFileReaderTest, MarkerFoundBehindJunk)
{
    const size_t junks[] = {0, 1, 65535, 70000, 3 * 65536 + 11};
    for (int type : {kFootageTypeMjim, kFootageTypeMpim}) {
        for (size_t junk : junks) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " junk " << junk);
            FootageFixtureOptions options;
            options.frameCount = 5;
            options.junkBeforeMjp = junk;
            const FootageFixture fixture = MakeFixture(type, "junk.mjp", options);
            ASSERT_TRUE(fixture.ok);
            auto reader = MakeReader(type);
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            ASSERT_EQ(reader->GetVideoIndex(0)->GetCount(), 5);
            EXPECT_EQ(reader->GetVideoIndex(0)->GetRecord(0)->m_llOffset, fixture.frameBase);
            EXPECT_EQ(reader->GetVideoIndex(0)->GetRecord(4)->m_llOffset, fixture.frames[4].dataOffset);
        }
    }
}

// The embedded index decides the frames, not the header's count: an index of more frames than the
// count (and so than the capacity the source first gave the index) keeps every one.
TEST_F(EmbeddedIndexFileReaderTest, IndexBeyondTheHeaderCountKeepsEveryFrame)
{
    for (int type : {kFootageTypeMjim, kFootageTypeMpim}) {
        for (LONG headerCount : {LONG(2), LONG(0), LONG(-1)}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " header " << headerCount);
            FootageFixtureOptions options;
            options.frameCount = 40;
            options.headerFrameCount = headerCount;
            const FootageFixture fixture = MakeFixture(type, "beyond.mjp", options);
            ASSERT_TRUE(fixture.ok);
            auto reader = MakeReader(type);
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            CVideoIndex* index = reader->GetVideoIndex(0);
            ASSERT_EQ(index->GetCount(), 40);
            for (LONG i = 0; i < 40; ++i) {
                ASSERT_EQ(index->GetRecord(i)->m_llOffset, fixture.frames[static_cast<size_t>(i)].dataOffset)
                    << i;
            }
        }
    }
}

// The search itself: the first occurrence at or after the start, across block boundaries; -1 when
// the file ends first (a marker cut by the end included) or the start lies beyond it.
TEST_F(EmbeddedIndexFileReaderTest, MarkerSearchAcrossBlocks)
{
    const LONGLONG block = CEmbeddedIndexFileReader::kMarkerSearchBlock;
    struct Case {
        const char* name;
        LONGLONG at;     // where the marker is written; -1 none
        LONGLONG second; // a second marker; -1 none
        LONGLONG start;
        LONGLONG fileSize;
        LONGLONG expected;
    };
    const Case cases[] = {
        {"at the start", 0, -1, 0, 1000, 0},
        {"in the first block", 500, -1, 0, 1000, 500},
        {"ends at the block's end", block - 7, -1, 0, block + 100, block - 7},
        {"straddles the first boundary", block - 3, -1, 0, block + 100, block - 3},
        {"straddles by one byte", block - 6, -1, 0, block + 100, block - 6},
        {"starts the second block", block, -1, 0, block + 100, block},
        {"straddles a later boundary", 3 * block + 2, -1, 5, 3 * block + 50, 3 * block + 2},
        {"first of two", 100, 2000, 0, 3000, 100},
        {"start past the first", 100, 2000, 101, 3000, 2000},
        {"start on the marker", 100, -1, 100, 3000, 100},
        {"none", -1, -1, 0, 2 * block + 9, -1},
        {"cut by the end", 995, -1, 0, 1000, -1},
        {"start beyond the file", 100, -1, 5000, 3000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes(static_cast<size_t>(c.fileSize), 'x');
        for (LONGLONG at : {c.at, c.second}) {
            for (size_t i = 0; at >= 0 && i < kMarkerMjp.size() && at + LONGLONG(i) < c.fileSize; ++i) {
                bytes[static_cast<size_t>(at) + i] = static_cast<BYTE>(kMarkerMjp[i]);
            }
        }
        // A near miss in front of the marker: its first bytes and then something else.
        if (c.at > 10) {
            for (size_t i = 0; i < 5; ++i) {
                bytes[static_cast<size_t>(c.at) - 8 + i] = static_cast<BYTE>(kMarkerMjp[i]);
            }
        }
        const std::string path = FixturePath("search.bin");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
        CVFSHandle* file = OpenFootageFile(path.c_str());
        ASSERT_NE(file, InvalidFootageHandle());
        EXPECT_EQ(CEmbeddedIndexFileReader::FindMarker(file, kMarkerMjp, c.start), c.expected);
        CloseFootageFile(file);
    }
    EXPECT_EQ(CEmbeddedIndexFileReader::FindMarker(InvalidFootageHandle(), kMarkerMjp, 0), -1);
}

// A file without "[[MJP]]", or whose embedded index fails its checks, does not open, and the
// operator is told that the video index of the file could not be loaded.
TEST_F(EmbeddedIndexFileReaderTest, MissingMarkerOrBadIndexFailsWithTheOpenMessage)
{
    struct Case {
        const char* name;
        int type;
        bool omitMarker;
        bool badDigest;
    };
    const Case cases[] = {
        {"type 6 without [[MJP]]", kFootageTypeMpim, true, false},
        {"type 3 without [[MJP]]", kFootageTypeMjim, true, false},
        {"type 3 with a bad digest", kFootageTypeMjim, false, true},
        {"type 6 with a bad digest", kFootageTypeMpim, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 6;
        options.omitMjpMarker = c.omitMarker;
        options.indexBadDigest = c.badDigest;
        options.indexVersion = -5;
        const FootageFixture fixture = MakeFixture(c.type, "nomarker.mjp", options);
        ASSERT_TRUE(fixture.ok);
        reelo::test::ModalRecorder boxes;
        auto reader = MakeReader(c.type);
        EXPECT_FALSE(reader->Open(fixture.path.c_str()));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "Unable to load the video index of the file " + fixture.path + ".");
        EXPECT_EQ(reader->GetVideoIndex(0)->GetCount(), 0);
    }
}

} // namespace
