// CM430FileReader (type 11): section table and section headers, the frames indexed at once and
// the per-channel loaders with their messages, damaged sections and stopping.
#include "footage/readers/m430_file_reader.h"

#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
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

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;
using reelo::test::LoadingMessageWnd;

constexpr DWORD kGenerousMs = 120000;
constexpr DWORD kSourceId = 11;

// Tiny opaque frames, so that sections of many frames stay small: videoSections sections of frames
// frames each, and an audio section listed last when withAudioSection is set.
FootageFixtureOptions SmallFrames(int frames, int videoSections = 2, bool withAudioSection = true)
{
    FootageFixtureOptions options;
    options.frameCount = frames;
    options.opaquePayloadSize = 10;
    options.videoSections = videoSections;
    options.withAudioSection = withAudioSection;
    return options;
}

// A file made with SmallFrames(frames, videoSections, withAudioSection) under the name.
FootageFixture SmallFramesFootage(const char* name, int frames, int videoSections,
                                  bool withAudioSection = true)
{
    return reelo::test::MakeM430Footage(FixturePath(name),
                                        SmallFrames(frames, videoSections, withAudioSection));
}

// The records of one channel's index against a section as written.
void ExpectSectionIndexed(CVideoIndex* index, const reelo::test::FixtureSection& section, LONG count)
{
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->GetCount(), count);
    reelo::test::CheckIndexedFrames(
        *index, section.frames, count,
        [](const CVideoFrameRecord& record, const reelo::test::FixtureFrame& frame) {
            ASSERT_NO_FATAL_FAILURE(reelo::test::CheckRecordedFrame(record, frame));
            ASSERT_NO_FATAL_FAILURE(reelo::test::CheckRecordedSequence(record, frame));
            ASSERT_NEAR(record.m_dFrameRate, 25.0, 1e-6);
            ASSERT_EQ(record.m_dwEvent, 1u);
        });
}

class M430FileReaderTest : public reelo::test::LoadingWindowTest {
protected:
    std::unique_ptr<CM430FileReader> MakeReader(BOOL noWindow = TRUE)
    {
        auto reader = std::make_unique<CM430FileReader>();
        AttachToWindow(*reader, kSourceId, noWindow);
        return reader;
    }

    // Pumps until the window (the test's own by default) has had the end of loaders loaders.
    bool WaitForLoadersEnded(size_t loaders) { return WaitForLoadersEnded(loaders, m_window); }
    static bool WaitForLoadersEnded(size_t loaders, LoadingMessageWnd& window)
    {
        return reelo::test::PumpUntil([&] { return window.CountLoading(kIndexLoadingEnded) >= loaders; },
                                      kGenerousMs);
    }

    reelo::test::ModalRecorder m_boxes;
};

// Two video sections and an audio section open as three channels in the order of the table, each
// video channel with its own frames, the audio channel with its name and clip count and a clip
// index; with the audio section listed first the audio channel comes first.
TEST_F(M430FileReaderTest, SectionsBecomeChannelsInTableOrder)
{
    for (bool audioFirst : {false, true}) {
        SCOPED_TRACE(audioFirst ? "audio first" : "audio last");
        FootageFixtureOptions options;
        options.frameCount = 20;
        options.audioSectionFirst = audioFirst;
        options.audioClipCount = 3;
        options.audioClipSize = 1600;
        const FootageFixture fixture = reelo::test::MakeM430Footage(FixturePath("sections.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(fixture.m430Sections.size(), 3u);
        ASSERT_EQ(DetectFootageFileType(fixture.path.c_str()), kFootageTypeM430);

        std::unique_ptr<CVideoSource> source(CreateFootageReader(kFootageTypeM430));
        auto* reader = dynamic_cast<CM430FileReader*>(source.get());
        ASSERT_NE(reader, nullptr);
        reader->SetMainWindow(&m_window);
        // Not in no-window mode: the audio channel's clips load too.
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        ASSERT_EQ(reader->GetChannelCount(), 3);
        EXPECT_EQ(reader->GetVideoChannelCount(), 2);
        const int audio = audioFirst ? 0 : 2;
        int video = 0;
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            const SourceChannelInfo* info = reader->GetChannelInfo(c);
            const reelo::test::FixtureSection& section = fixture.m430Sections[static_cast<size_t>(c)];
            if (c == audio) {
                EXPECT_EQ(info->kind, CVideoSource::kChannelAudio);
                EXPECT_STREQ(info->cameraName.GetString(), "Audio 1");
                EXPECT_EQ(info->link, 3);
                EXPECT_EQ(info->sectionOffset, section.audioHeaderOffset + 57);
                EXPECT_EQ(reader->GetVideoIndex(c), nullptr);
                ASSERT_NE(reader->GetAudioIndex(), nullptr);
                EXPECT_EQ(reader->GetAudioIndex()->GetCount(), 3);
                EXPECT_EQ(reader->GetAudioChannel(), c);
                continue;
            }
            ++video;
            EXPECT_EQ(info->kind, CVideoSource::kChannelVideo);
            EXPECT_STREQ(info->cameraName.GetString(), ("Camera 1 " + std::to_string(video)).c_str());
            EXPECT_STREQ(info->siteName.GetString(), "Test Site");
            EXPECT_EQ(info->frameCount, 20);
            EXPECT_EQ(info->quadCamera, 4);
            EXPECT_EQ(info->timesValid, 1);
            EXPECT_EQ(info->sectionHeaderLength, 101);
            ExpectSectionIndexed(reader->GetVideoIndex(c), section, 20);
        }
        EXPECT_EQ(reader->GetRunningLoaderCount(), 0);
        EXPECT_TRUE(m_boxes.Boxes().empty());
    }
    platform::ui::PumpPendingMessages();
    EXPECT_TRUE(m_window.Messages().empty()) << "small sections need no loader";
}

// The audio header is found 64 KiB after the offset the table gives; a table of no sections, or a
// file that is no type 11 file, leaves no channel and the source does not open.
TEST_F(M430FileReaderTest, DisplacedAudioHeaderAndEmptyTable)
{
    {
        FootageFixtureOptions options = SmallFrames(5, 1);
        options.displaceAudioHeader = true;
        const FootageFixture fixture = reelo::test::MakeM430Footage(FixturePath("displaced.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader();
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        ASSERT_EQ(reader->GetChannelCount(), 2);
        const SourceChannelInfo* audio = reader->GetChannelInfo(1);
        EXPECT_EQ(audio->kind, CVideoSource::kChannelAudio);
        EXPECT_EQ(audio->sectionOffset, fixture.m430Sections[1].offset + 65536 + 57);
        EXPECT_EQ(audio->sectionOffset, fixture.audioHeaderOffset + 57);
    }
    {
        FootageFixtureOptions options = SmallFrames(5);
        options.noSections = true;
        const FootageFixture fixture = reelo::test::MakeM430Footage(FixturePath("nosections.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        auto reader = MakeReader();
        EXPECT_EQ(reader->ReadHeader(fixture.path.c_str(), kFootageTypeM430), 0);
        EXPECT_FALSE(reader->Open(fixture.path.c_str()));
        EXPECT_EQ(reader->GetChannelCount(), 0);
    }
    {
        const std::string path = FixturePath("notm430.mjp");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, reelo::test::Bytes(200, 'M')));
        auto reader = MakeReader();
        EXPECT_EQ(reader->ReadHeader(path.c_str(), kFootageTypeM430), 0);
    }
}

// A damaged record marker ends that channel's index before it; the other channel is whole.
TEST_F(M430FileReaderTest, DamagedRecordEndsTheChannel)
{
    FootageFixtureOptions options = SmallFrames(30, 2, false);
    options.damageFrame = 12;
    const FootageFixture fixture = reelo::test::MakeM430Footage(FixturePath("damaged.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    auto reader = MakeReader();
    reader->SetRecordBatches(5, 3);
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    ASSERT_TRUE(WaitForLoadersEnded(2));
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        ExpectSectionIndexed(reader->GetVideoIndex(c), fixture.m430Sections[static_cast<size_t>(c)], 12);
    }
}

// A section announcing 12000 frames: 5000 indexed at once, then the loader posts (id, 1), a
// progress message after each batch of 999 and (id, 0), and every frame is indexed.
TEST_F(M430FileReaderTest, LargeSectionLoadsInBatchesWithProgress)
{
    const FootageFixture fixture = SmallFramesFootage("large.mjp", 12000, 1, false);
    ASSERT_TRUE(fixture.ok);
    auto reader = MakeReader();
    ASSERT_TRUE(reader->Open(fixture.path.c_str()));
    EXPECT_GE(reader->GetVideoIndex(0)->GetCount(), CM430FileReader::kSynchronousRecords);
    EXPECT_EQ(reader->GetHeaderFrameCount(), 12000u);
    ASSERT_TRUE(WaitForLoadersEnded(1));
    EXPECT_EQ(reader->GetRunningLoaderCount(), 0);
    ExpectSectionIndexed(reader->GetVideoIndex(0), fixture.m430Sections[0], 12000);

    std::vector<WPARAM> progress;
    ASSERT_NO_FATAL_FAILURE(m_window.CheckLoadProgress(kSourceId, 2, &progress));
    std::vector<WPARAM> expected;
    for (WPARAM n = 5000 + 999; n < 12000; n += 999) {
        expected.push_back(n);
    }
    expected.push_back(12000);
    EXPECT_EQ(progress, expected);
}

// Two large video sections: each channel has a loader of its own and both load fully, side by side;
// the section's count ends each, and a limit stops both.
TEST_F(M430FileReaderTest, TwoLargeVideoSectionsBothLoadFully)
{
    const FootageFixture fixture = SmallFramesFootage("twolarge.mjp", 700, 2);
    ASSERT_TRUE(fixture.ok);
    {
        auto reader = MakeReader();
        reader->SetRecordBatches(100, 37);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        ASSERT_TRUE(WaitForLoadersEnded(2));
        EXPECT_EQ(m_window.CountLoading(kIndexLoadingStarted), 2u);
        EXPECT_EQ(reader->GetRunningLoaderCount(), 0);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            ExpectSectionIndexed(reader->GetVideoIndex(c), fixture.m430Sections[static_cast<size_t>(c)], 700);
        }
    }
    {
        LoadingMessageWnd window;
        ASSERT_TRUE(window.CreateHidden());
        auto reader = MakeReader();
        reader->SetMainWindow(&window);
        reader->SetRecordBatches(100, 37);
        reader->SetLoadLimit(250);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        ASSERT_TRUE(WaitForLoadersEnded(2, window));
        for (int c = 0; c < 2; ++c) {
            ExpectSectionIndexed(reader->GetVideoIndex(c), fixture.m430Sections[static_cast<size_t>(c)], 250);
        }
        reader.reset();
        window.DestroyWindow();
    }
}

// Stopping (the Stop Loading command) or destroying the source ends every loader; what was read
// stays indexed, and each loader still reports its end.
TEST_F(M430FileReaderTest, StopEndsEveryLoader)
{
    const FootageFixture fixture = SmallFramesFootage("stop.mjp", 3000, 2, false);
    ASSERT_TRUE(fixture.ok);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        LoadingMessageWnd window;
        ASSERT_TRUE(window.CreateHidden());
        auto reader = MakeReader();
        reader->SetMainWindow(&window);
        reader->SetRecordBatches(10, 1);
        ASSERT_TRUE(reader->Open(fixture.path.c_str()));
        if (destroy) {
            reader.reset();
        } else {
            reader->StopIndexLoad();
            EXPECT_EQ(reader->GetRunningLoaderCount(), 0);
            for (int c = 0; c < 2; ++c) {
                const LONG count = reader->GetVideoIndex(c)->GetCount();
                EXPECT_GE(count, 10);
                ExpectSectionIndexed(reader->GetVideoIndex(c), fixture.m430Sections[static_cast<size_t>(c)],
                                     count);
            }
        }
        ASSERT_TRUE(WaitForLoadersEnded(2, window));
        reader.reset();
        window.DestroyWindow();
    }
}

// An index whose capacity is smaller than the section's frames grows: every frame keeps a record
// of its own, at once and in the loader's part.
TEST_F(M430FileReaderTest, RecordsBeyondTheIndexCapacityAreKept)
{
    const FootageFixture fixture = SmallFramesFootage("capacity.mjp", 60, 1, false);
    ASSERT_TRUE(fixture.ok);
    for (LONG synchronous : {CM430FileReader::kSynchronousRecords, LONG(20)}) {
        SCOPED_TRACE(synchronous);
        CVideoIndex index; // outlives the reader, whose loader fills it
        ASSERT_TRUE(index.Allocate(8));
        auto reader = MakeReader();
        reader->SetRecordBatches(synchronous, 7);
        ASSERT_EQ(reader->ReadHeader(fixture.path.c_str(), kFootageTypeM430), 1);
        SourceChannelInfo channel = *reader->GetChannelInfo(0);
        const size_t ended = m_window.CountLoading(kIndexLoadingEnded);
        ASSERT_TRUE(
            reader->LoadIndex(fixture.path.c_str(), kFootageTypeM430, &index, &channel, 0.0, nullptr, 0));
        if (synchronous < 60) {
            ASSERT_TRUE(reelo::test::PumpUntil(
                [&] { return m_window.CountLoading(kIndexLoadingEnded) > ended; }, kGenerousMs));
        }
        ExpectSectionIndexed(&index, fixture.m430Sections[0], 60);
        reader.reset(); // stops the loader before the index goes
    }
}

// A section's announced frame count sizes its index before anything is read: a count the file
// cannot back (far beyond its records, in one section or in one section listed many times) sizes
// nothing beyond what the file can hold, and the frames that are there are indexed.
TEST_F(M430FileReaderTest, AnnouncedCountsBeyondTheFileDoNotSizeTheIndex)
{
    struct Case {
        const char* name;
        LONG announced;
        int listings; // table entries naming the one video section
    };
    const Case cases[] = {
        {"count far beyond the records", 100000, 1},
        {"largest count", 0x7FFFFFFF, 1},
        {"one section listed many times", 100000, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reelo::test::Bytes body;
        M430VideoSection video;
        video.headerLength = static_cast<LONG>(kM430VideoSectionSize);
        video.siteName = "Site";
        video.cameraName = "Camera";
        video.frameCount = c.announced;
        reelo::test::AppendM430VideoSection(body, video);
        for (uint32_t i = 0; i < 3; ++i) {
            M430FrameRecord record;
            record.frameRate = 250000;
            record.frameKind = i == 0 ? 5 : 2;
            record.sequence = i + 1;
            record.time = reelo::test::FixtureStartTime().AddMs(40 * static_cast<int>(i));
            reelo::test::AppendM430Frame(
                body, record, reelo::test::MakeStoredFrame(352, 240, i == 0 ? "264K" : "264P", 24, i + 1));
        }
        const LONGLONG sectionOffset =
            static_cast<LONGLONG>(kM430HeaderSize + kM430SectionEntrySize * static_cast<size_t>(c.listings));
        reelo::test::Bytes file;
        reelo::test::AppendM430FileHeader(
            file, 3, 0,
            std::vector<M430Section>(static_cast<size_t>(c.listings), M430Section{sectionOffset, 0}));
        file.insert(file.end(), body.begin(), body.end());
        const std::string path = FixturePath("announced.mjp");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, file));
        const LONG room = static_cast<LONG>(file.size() / kM430FrameRecordSize);

        std::unique_ptr<CVideoSource> source(CreateFootageReader(kFootageTypeM430));
        source->SetNoWindowMode(TRUE);
        ASSERT_TRUE(source->Open(path.c_str()));
        ASSERT_EQ(source->GetVideoChannelCount(), c.listings);
        for (int channel = 0; channel < c.listings; ++channel) {
            SCOPED_TRACE(channel);
            CVideoIndex* index = source->GetVideoIndex(channel);
            ASSERT_NE(index, nullptr);
            EXPECT_EQ(index->GetCount(), 3);
            EXPECT_LE(index->GetCapacity(), room);
            EXPECT_LE(source->GetChannelInfo(channel)->frameCount, room);
        }
        source->StopIndexLoad();
    }
}

} // namespace
