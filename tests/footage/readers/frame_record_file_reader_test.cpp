// CFrameInfoFileReader (type 2) and CMphfFileReader (type 5): header, the synchronous scan, its
// stops (damage, the end of the file, Cancel, the load limit, frames too long) and records beyond
// the header's count.
#include "footage/readers/frame_record_file_reader.h"

#include "core/byte_order.h"
#include "core/progress_reporter.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
#include "footage/source/frame_chain_reader.h"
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

std::unique_ptr<CFrameRecordFileReader> MakeReader(int type)
{
    return reelo::test::MakeTypedReader<CFrameRecordFileReader>(type);
}

FootageFixture MakeFixture(int type, const std::string& name, const FootageFixtureOptions& options)
{
    return type == kFootageTypeMphf ? reelo::test::MakeMphfFootage(FixturePath(name), options)
                                    : reelo::test::MakeFrameInfoFootage(FixturePath(name), options);
}

// Every indexed record against what the fixture wrote.
void ExpectIndexMatches(CVideoIndex* index, const FootageFixture& fixture, LONG count, DWORD eventType = 1)
{
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->GetCount(), count);
    reelo::test::CheckIndexedFrames(
        *index, fixture.frames, count,
        [&](const CVideoFrameRecord& record, const reelo::test::FixtureFrame& frame) {
            ASSERT_NO_FATAL_FAILURE(reelo::test::CheckRecordedFrame(record, frame));
            ASSERT_EQ(record.m_dwEvent, eventType);
            ASSERT_EQ(record.m_llGridOffset, CVideoFrameRecord::kNoGridOffset);
            ASSERT_EQ(record.GetTime().GetOleDateTime().m_dt, frame.time.GetOleDateTime().m_dt);
            ASSERT_DOUBLE_EQ(record.m_dFrameRate, fixture.frameRate);
        });
}

void PatchInt32(Bytes& bytes, LONGLONG offset, LONG value)
{
    StoreInt32LE(bytes.data() + offset, value);
}

class FrameRecordFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
};

// Both types open through the factory with the header's names and every frame indexed: offsets
// behind the 37- or 45-byte record heads, checksums, short times, events; type 2 frames are all
// key frames with picture structure 0, type 5 frames keep theirs and the index reads back to keys.
TEST_F(FrameRecordFileReaderTest, OpensWithHeaderAndEveryFrame)
{
    for (int type : {kFootageTypeFrameInfo, kFootageTypeMphf}) {
        SCOPED_TRACE(type);
        FootageFixtureOptions options;
        options.frameCount = 30;
        options.keyInterval = 7;
        options.quadCamera = 2;
        options.pictureStructure = type == kFootageTypeMphf ? 1 : 0;
        const FootageFixture fixture = MakeFixture(type, "open.mjp", options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), type);

        reelo::test::ModalRecorder boxes;
        std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
        ASSERT_NE(source, nullptr);
        auto* reader = dynamic_cast<CFrameRecordFileReader*>(source.get());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetFileType(), type);
        EXPECT_EQ(reader->GetFirstRecordOffset(), type == kFootageTypeMphf ? 104 : 96);
        reader->SetNoWindowMode(TRUE);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(reader->IsIndexLoading());

        ASSERT_EQ(reader->GetChannelCount(), 1);
        const SourceChannelInfo* info = reader->GetChannelInfo(0);
        EXPECT_STREQ(info->siteName.GetString(), "Test Site");
        EXPECT_STREQ(info->cameraName.GetString(), "Camera 1");
        EXPECT_EQ(info->frameCount, 30);
        EXPECT_EQ(info->quadCamera, type == kFootageTypeMphf ? 2 : 4);
        EXPECT_EQ(info->timesValid, 1);

        CVideoIndex* index = reader->GetVideoIndex(0);
        ExpectIndexMatches(index, fixture, 30);
        EXPECT_EQ(index->GetRecordKind(), CVideoIndex::kCompactRecords);
        EXPECT_EQ(index->GetStreamKind(), type == kFootageTypeMphf ? 2 : 3);
        for (LONG i = 0; i < 30; ++i) {
            EXPECT_EQ(index->GetRecord(i)->m_nPictureStructure, options.pictureStructure);
        }
        EXPECT_EQ(reader->GetOversizedFrame(), -1);
    }
}

// The stored rate word: frames per second below 10000, 1/10000 frames per second from 10000 on.
TEST_F(FrameRecordFileReaderTest, RateWordBelowAndAbove10000)
{
    struct Case {
        DWORD word;
        double fps;
    };
    const Case cases[] = {{25, 25.0}, {300000, 30.0}, {250000, 25.0}, {9999, 9999.0}, {10000, 1.0}};
    for (int type : {kFootageTypeFrameInfo, kFootageTypeMphf}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " word " << c.word);
            FootageFixtureOptions options;
            options.frameCount = 4;
            options.legacyRateWord = c.word;
            const FootageFixture fixture = MakeFixture(type, "rate.mjp", options);
            ASSERT_TRUE(fixture.ok);
            auto reader = MakeReader(type);
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            CVideoIndex* index = reader->GetVideoIndex(0);
            ASSERT_EQ(index->GetCount(), 4);
            for (LONG i = 0; i < 4; ++i) {
                EXPECT_DOUBLE_EQ(index->GetRecord(i)->m_dFrameRate, c.fps);
            }
        }
    }
}

// Indexing ends quietly at the first record that cannot be read, and the frames before it play:
// a type 2 frame header announcing width 0, a damaged marker, a file cut inside a frame, a type 5
// length running past the end of the file or negative.
TEST_F(FrameRecordFileReaderTest, EndsQuietlyAtTheFirstUnreadableRecord)
{
    struct Case {
        const char* name;
        int type;
        int damageFrame; // type 2: width 0 in the stored frame header
        int cutInsideFrame;
        int patchFrame; // type 5: the frame whose length word is patched
        LONG patchLength;
        LONG expected;
    };
    const Case cases[] = {
        {"type 2 third frame of width 0", kFootageTypeFrameInfo, 2, -1, -1, 0, 2},
        {"type 2 first frame of width 0", kFootageTypeFrameInfo, 0, -1, -1, 0, 0},
        {"type 2 cut inside a frame", kFootageTypeFrameInfo, -1, 5, -1, 0, 5},
        {"type 5 cut inside a frame", kFootageTypeMphf, -1, 7, -1, 0, 7},
        {"type 5 length past the end", kFootageTypeMphf, -1, -1, 4, 1000000, 4},
        {"type 5 negative length", kFootageTypeMphf, -1, -1, 3, -20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 10;
        options.damageFrame = c.damageFrame;
        options.cutInsideFrame = c.cutInsideFrame;
        FootageFixture fixture = MakeFixture(c.type, "damaged.mjp", options);
        ASSERT_TRUE(fixture.ok);
        if (c.patchFrame >= 0) {
            Bytes bytes = reelo::test::ReadFileBytes(fixture.path);
            PatchInt32(bytes, fixture.frames[static_cast<size_t>(c.patchFrame)].recordOffset + 41,
                       c.patchLength);
            ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, bytes));
        }
        reelo::test::ModalRecorder boxes;
        auto reader = MakeReader(c.type);
        EXPECT_EQ(reader->Open(fixture.path.c_str()) != FALSE, c.expected > 0);
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, c.expected);
        EXPECT_EQ(reader->GetOversizedFrame(), -1);
        // Nothing is said about a damaged record; a file without any frame fails to open, as said.
        EXPECT_EQ(boxes.Boxes().size(), c.expected > 0 ? 0u : 1u);
    }
}

// A type 5 record announcing a frame longer than any frame the player reads back ends indexing
// before it, whether the frame would lie inside the file or not, and the operator is told which
// frame of which file; a file whose first frame is such fails to open.
TEST_F(FrameRecordFileReaderTest, Type5FrameLongerThanAnyFrameEndsTheIndexWithAMessage)
{
    struct Case {
        const char* name;
        int patchFrame;
        LONG length;
    };
    const LONG beyond = static_cast<LONG>(CFrameChainReader::kMaxFrameLength) + 1;
    const Case cases[] = {
        {"just beyond the largest frame", 5, beyond},
        {"near 2 GiB", 3, 0x7FFFFFF0},
        {"first frame", 0, beyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 9;
        FootageFixture fixture = MakeFixture(kFootageTypeMphf, "oversized.mjp", options);
        ASSERT_TRUE(fixture.ok);
        Bytes bytes = reelo::test::ReadFileBytes(fixture.path);
        PatchInt32(bytes, fixture.frames[static_cast<size_t>(c.patchFrame)].recordOffset + 41, c.length);
        ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, bytes));

        reelo::test::ModalRecorder boxes;
        auto reader = MakeReader(kFootageTypeMphf);
        EXPECT_EQ(reader->Open(fixture.path.c_str()) != FALSE, c.patchFrame > 0);
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, c.patchFrame);
        EXPECT_EQ(reader->GetOversizedFrame(), c.patchFrame);
        ASSERT_GE(boxes.Boxes().size(), 1u);
        const std::string text = boxes.Boxes()[0].text;
        EXPECT_NE(text.find(fixture.path), std::string::npos) << text;
        EXPECT_NE(text.find("Frame " + std::to_string(c.patchFrame + 1) + " "), std::string::npos) << text;
    }
}

// The header's count bounds nothing: records beyond it, beyond the capacity the source gave the
// index from it, and beyond a count of 0 are all indexed.
TEST_F(FrameRecordFileReaderTest, RecordsBeyondTheHeaderCountAndTheCapacityAreKept)
{
    struct Case {
        const char* name;
        LONG headerCount;
    };
    const Case cases[] = {
        {"header of 3", 3}, {"header of 0", 0}, {"negative header", -5}, {"header of 1", 1}};
    for (int type : {kFootageTypeFrameInfo, kFootageTypeMphf}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " " << c.name);
            FootageFixtureOptions options;
            options.frameCount = 40;
            options.headerFrameCount = c.headerCount;
            options.opaquePayloadSize = 50;
            const FootageFixture fixture = MakeFixture(type, "beyond.mjp", options);
            ASSERT_TRUE(fixture.ok);
            auto reader = MakeReader(type);
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            ExpectIndexMatches(reader->GetVideoIndex(0), fixture, 40);
            EXPECT_GE(reader->GetVideoIndex(0)->GetCapacity(), 40);
        }
        // An index given a smaller capacity than the records grows with them.
        SCOPED_TRACE("small capacity");
        FootageFixtureOptions options;
        options.frameCount = 25;
        const FootageFixture fixture = MakeFixture(type, "capacity.mjp", options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader(type);
        ASSERT_EQ(reader->ReadHeader(fixture.path.c_str(), type), 1);
        CVideoIndex index;
        ASSERT_TRUE(index.Allocate(4));
        SourceChannelInfo channel = *reader->GetChannelInfo(0);
        channel.frameCount = 4;
        ASSERT_TRUE(reader->LoadIndex(fixture.path.c_str(), type, &index, &channel, 0.0, nullptr, 0));
        ExpectIndexMatches(&index, fixture, 25);
        // Every record kept its own frame: the last ones did not overwrite each other.
        EXPECT_NE(index.GetRecord(3)->m_llOffset, index.GetRecord(24)->m_llOffset);
    }
}

// A reader whose operator cancels the progress window once a number of frames are indexed.
template <class Reader> class CancellingReader : public Reader {
public:
    explicit CancellingReader(LONG cancelAfter) : m_cancelAfter(cancelAfter) {}

protected:
    BOOL IsIndexLoadCancelled(CProgressReporter& progress, LONG framesRead) override
    {
        return framesRead >= m_cancelAfter || Reader::IsIndexLoadCancelled(progress, framesRead);
    }

private:
    LONG m_cancelAfter;
};

// Cancelling the progress window keeps the frames indexed so far, and the source opens with them;
// the load limit stops indexing the same way.
TEST_F(FrameRecordFileReaderTest, CancelAndLoadLimitKeepTheFramesRead)
{
    for (int type : {kFootageTypeFrameInfo, kFootageTypeMphf}) {
        SCOPED_TRACE(type);
        FootageFixtureOptions options;
        options.frameCount = 20;
        const FootageFixture fixture = MakeFixture(type, "cancel.mjp", options);
        ASSERT_TRUE(fixture.ok);
        {
            reelo::test::ModalRecorder boxes;
            std::unique_ptr<CFrameRecordFileReader> reader;
            if (type == kFootageTypeMphf) {
                reader = std::make_unique<CancellingReader<CMphfFileReader>>(7);
            } else {
                reader = std::make_unique<CancellingReader<CFrameInfoFileReader>>(7);
            }
            // The progress window shows (no-window mode off).
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            ExpectIndexMatches(reader->GetVideoIndex(0), fixture, 7);
            EXPECT_TRUE(boxes.Boxes().empty());
        }
        {
            auto reader = MakeReader(type);
            reader->SetLoadLimit(6);
            ASSERT_TRUE(reader->Open(fixture.path.c_str()));
            ExpectIndexMatches(reader->GetVideoIndex(0), fixture, 6);
        }
    }
}

// Type 5 frame kinds come from the frames themselves: the kind letter of a stored frame's codec
// tag, or the coding type of a raw MPEG frame's picture header (I gives 5, P 2).
TEST_F(FrameRecordFileReaderTest, Type5KindsFromTaggedAndRawFrames)
{
    struct Case {
        const char* name;
        bool stored;
        std::string letters;
        int keyKind;
        int otherKind;
    };
    const Case cases[] = {
        {"raw MPEG", false, "", 5, 2},
        {"tagged 264", true, "264", 5, 2},
        {"tagged MP4", true, "MP4", 5, 2},
        {"tagged JPE", true, "JPE", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 12;
        options.keyInterval = 4;
        options.opaqueCodecLetters = c.letters;
        const FootageFixture fixture =
            c.stored ? reelo::test::MakeMphfFootageOfStoredFrames(FixturePath("kinds.mjp"), options)
                     : reelo::test::MakeMphfFootage(FixturePath("kinds.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader(kFootageTypeMphf);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        ExpectIndexMatches(reader->GetVideoIndex(0), fixture, 12);
        for (LONG i = 0; i < 12; ++i) {
            EXPECT_EQ(reader->GetVideoIndex(0)->GetRecord(i)->m_nFrameKind & 0xFF,
                      i % 4 == 0 ? c.keyKind : c.otherKind)
                << i;
        }
    }
}

// A header that cannot be read whole shows its message and the source does not open.
TEST_F(FrameRecordFileReaderTest, HeaderReadFailureShowsItsMessage)
{
    struct Case {
        const char* name;
        int type;
        size_t cut;
        const char* text;
    };
    const Case cases[] = {
        {"type 2 cut in the site name", kFootageTypeFrameInfo, 30,
         "Problem reading Site Name setting from file."},
        {"type 5 cut in the camera name", kFootageTypeMphf, 80,
         "Problem reading Camera Name setting from file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FootageFixture fixture = MakeFixture(c.type, "header.mjp", FootageFixtureOptions{});
        ASSERT_TRUE(fixture.ok);
        Bytes bytes = reelo::test::ReadFileBytes(fixture.path);
        bytes.resize(c.cut);
        ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, bytes));
        reelo::test::ModalRecorder boxes;
        auto reader = MakeReader(c.type);
        EXPECT_FALSE(reader->Open(fixture.path.c_str()));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.text);
        EXPECT_EQ(reader->GetChannelInfo(0)->valid, 0);
    }
}

} // namespace
