// Footage of types 2, 3, 5, 6 and 11 through the factory: each opens, every frame reads back as
// written in playback order, a jump to a middle frame reads it, and every frame verifies against
// its stored checksum where the type has checksums.
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/frame_chain_reader.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using reelo::test::Bytes;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

struct TypeCase {
    const char* name;
    int type;
    int keyInterval;
};

// The bytes a request assembled end with the target frame as the file holds it.
void ExpectEndsWithFrame(const BYTE* data, DWORD length, const Bytes& file,
                         const reelo::test::FixtureFrame& frame)
{
    ASSERT_NE(data, nullptr);
    ASSERT_GE(length, frame.length);
    ASSERT_LE(static_cast<size_t>(frame.dataOffset) + frame.length, file.size());
    EXPECT_EQ(std::memcmp(data + (length - frame.length), file.data() + frame.dataOffset, frame.length), 0);
}

TEST(ReaderTypesATest, EachTypeOpensReadsSeeksAndVerifies)
{
    reelo::test::EnsureQtApp();
    const TypeCase cases[] = {
        {"type 2 frame records", kFootageTypeFrameInfo, 1}, {"type 3 embedded index", kFootageTypeMjim, 6},
        {"type 5 MPEG frame records", kFootageTypeMphf, 6}, {"type 6 offsite backup", kFootageTypeMpim, 6},
        {"type 11 multi-section", kFootageTypeM430, 6},
    };
    const LONG frames = 24;
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = frames;
        options.keyInterval = c.keyInterval;
        const FootageFixture fixture =
            reelo::test::MakeFootageOfType(c.type, reelo::test::FixturePath("types_a.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(fixture.frames.size(), static_cast<size_t>(frames));
        const Bytes file = reelo::test::ReadFileBytes(fixture.path);

        reelo::test::ModalRecorder boxes;
        const int detected = DetectFootageFileType(fixture.path.c_str());
        ASSERT_EQ(detected, c.type);
        EXPECT_STREQ(GetFootageReaderUnavailableReason(detected), "");
        std::unique_ptr<CVideoSource> source(CreateFootageReader(detected));
        ASSERT_NE(source, nullptr);
        source->SetNoWindowMode(TRUE);
        ASSERT_TRUE(source->Open(fixture.path.c_str()));
        EXPECT_TRUE(boxes.empty());
        CVideoIndex* index = source->GetVideoIndex(0);
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(index->GetCount(), frames);

        // Playback order: each frame after the one before.
        CFrameChainReader* chain = source->GetFrameChainReader();
        LONG previous = CVideoSource::kNoFrameDecoded;
        for (LONG n = 0; n < frames; ++n) {
            SCOPED_TRACE(n);
            DWORD length = 0;
            const BYTE* data =
                chain->ReadFrame(n, previous, index, source->GetFileHandle(), &length, FALSE, nullptr);
            ExpectEndsWithFrame(data, length, file, fixture.frames[static_cast<size_t>(n)]);
            EXPECT_TRUE(chain->IsAuthentic());
            previous = n;
        }
        // A jump to a middle frame, decoder holding nothing: it reads from its key frame on.
        const LONG middle = frames / 2 + 1;
        DWORD length = 0;
        const BYTE* data = chain->ReadFrame(middle, CVideoSource::kNoFrameDecoded, index,
                                            source->GetFileHandle(), &length, TRUE, nullptr);
        ExpectEndsWithFrame(data, length, file, fixture.frames[static_cast<size_t>(middle)]);
        EXPECT_TRUE(chain->IsAuthentic());

        // Every frame verifies; a changed byte of a frame fails where checksums are stored.
        std::vector<BYTE> buffer(1 << 20);
        for (LONG n = 0; n < frames; ++n) {
            EXPECT_TRUE(source->VerifyFrame(n, index, buffer.data(), static_cast<DWORD>(buffer.size()))) << n;
        }
        Bytes tampered = file;
        const reelo::test::FixtureFrame& target = fixture.frames[static_cast<size_t>(middle)];
        tampered[static_cast<size_t>(target.dataOffset + target.length - 1)] ^= 0x01;
        ASSERT_TRUE(reelo::test::WriteBytesToFile(fixture.path, tampered));
        std::unique_ptr<CVideoSource> again(CreateFootageReader(detected));
        again->SetNoWindowMode(TRUE);
        ASSERT_TRUE(again->Open(fixture.path.c_str()));
        EXPECT_EQ(again->VerifyFrame(middle, again->GetVideoIndex(0), buffer.data(),
                                     static_cast<DWORD>(buffer.size())),
                  FileTypeHasFrameChecksums(c.type) ? FALSE : TRUE);
        EXPECT_TRUE(again->VerifyFrame(middle - 1, again->GetVideoIndex(0), buffer.data(),
                                       static_cast<DWORD>(buffer.size())));
    }
}

} // namespace
