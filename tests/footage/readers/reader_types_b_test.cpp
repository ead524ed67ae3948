// The readers of footage types 1, 4, 9, 10, 12 and 13 through the factory: each type's fixture is
// detected, opened, read frame by frame as playback reads it, read again at a middle frame as a jump
// reads it, and, where the type keeps checksums, verified frame by frame.
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/frame_chain_reader.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

struct TypesBCase {
    const char* name;
    int fileType;
    const char* fileName;
    int frames;
};

// The bytes of one frame as the fixture wrote them.
std::vector<BYTE> TypesBFrameBytes(const std::vector<BYTE>& file, const reelo::test::FixtureFrame& frame)
{
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(frame.dataOffset);
    return std::vector<BYTE>(begin, begin + static_cast<std::ptrdiff_t>(frame.length));
}

TEST(ReaderTypesBTest, EveryTypeOpensThroughTheFactoryPlaysSeeksAndVerifies)
{
    reelo::test::EnsureQtApp();
    reelo::test::ModalRecorder boxes;
    const TypesBCase cases[] = {
        {"type 1 stored frames", kFootageTypeRawFrames, "raw.mjp", 23},
        {"type 4 PES stream", kFootageTypeMpegStream, "stream.mp2", 23},
        {"type 9 stored frames and index", kFootageTypeIndexedRawFrames, "indexed.mjp", 23},
        {"type 10 PES stream and index", kFootageTypeIndexedMpegStream, "indexed.mp2", 23},
        {"type 12 program stream", kFootageTypeQjx1, "qjx1.mjp", 47},
        {"type 13 program stream with trailers", kFootageTypeQjx2, "qjx2.mjp", 47},
    };
    for (const TypesBCase& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = c.frames;
        options.keyInterval = 10;
        options.opaquePayloadSize = 300;
        const FootageFixture fixture =
            reelo::test::MakeFootageOfType(c.fileType, FixturePath(c.fileName), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(DiagnoseFootageFile(fixture.path.c_str()), FootageProblem::None);
        const int detected = DetectFootageFileType(fixture.path.c_str());
        ASSERT_EQ(detected, c.fileType);

        std::unique_ptr<CVideoSource> source(CreateFootageReader(detected));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetFileType(), c.fileType);
        source->SetNoWindowMode(TRUE);
        ASSERT_TRUE(source->Open(fixture.path.c_str()));
        EXPECT_FALSE(source->IsIndexLoading());
        CVideoIndex* index = source->GetVideoIndex(0);
        ASSERT_NE(index, nullptr);
        const LONG count = index->GetCount();
        ASSERT_EQ(count, static_cast<LONG>(fixture.frames.size()));
        // None of these files states its frame count: the index starts small and grows, instead of
        // preparing the default 100,000 records for a file of a few dozen frames.
        EXPECT_LE(index->GetCapacity(), 4096);

        const std::vector<BYTE> file = reelo::test::ReadFileBytes(fixture.path);
        const bool checksums = FileTypeHasFrameChecksums(c.fileType) != FALSE;
        for (LONG i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const reelo::test::FixtureFrame& frame = fixture.frames[static_cast<size_t>(i)];
            const CVideoFrameRecord* record = index->GetRecord(i);
            ASSERT_EQ(record->m_llOffset, frame.dataOffset);
            ASSERT_EQ(record->m_dwLength, frame.length);
            ASSERT_EQ(record->m_nFrameKind & 0xFF, frame.kind);
            if (checksums || c.fileType == kFootageTypeRawFrames) {
                ASSERT_EQ(record->m_dwCheckSum, frame.checksum);
            }
        }

        // Every frame as playback reads it, one after the other.
        CFrameChainReader* chain = source->GetFrameChainReader();
        ASSERT_NE(chain, nullptr);
        LONG previous = CVideoSource::kNoFrameDecoded;
        for (LONG i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            DWORD length = 0;
            const BYTE* bytes =
                chain->ReadFrame(i, previous, index, source->GetFileHandle(), &length, FALSE, nullptr);
            if (bytes != nullptr && checksums) {
                EXPECT_TRUE(chain->IsAuthentic());
            }
            // Program-stream footage is read in runs of packs: stepping on inside a run reads nothing.
            if (!FileTypeIsQjx(c.fileType)) {
                ASSERT_NE(bytes, nullptr);
                const std::vector<BYTE> expected =
                    TypesBFrameBytes(file, fixture.frames[static_cast<size_t>(i)]);
                ASSERT_GE(length, expected.size());
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes + length - expected.size()));
            }
            previous = i;
        }

        // A jump to a middle frame reads it (from its key frame where the stream needs one).
        const LONG middle = count / 2;
        DWORD length = 0;
        const BYTE* bytes = chain->ReadFrame(middle, CVideoSource::kNoFrameDecoded, index,
                                             source->GetFileHandle(), &length, FALSE, nullptr);
        ASSERT_NE(bytes, nullptr);
        const std::vector<BYTE> expected =
            TypesBFrameBytes(file, fixture.frames[static_cast<size_t>(middle)]);
        EXPECT_NE(std::search(bytes, bytes + length, expected.begin(), expected.end()), bytes + length);
        if (checksums) {
            EXPECT_TRUE(chain->IsAuthentic());
        }

        if (checksums) {
            std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength / 64);
            for (LONG i = 0; i < count; ++i) {
                EXPECT_TRUE(source->VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size())))
                    << "frame " << i;
            }
        }
    }
    EXPECT_TRUE(boxes.empty());
}

} // namespace
