/*
 * Tests the audio index loader on footage files built in memory with AppendAudioSection. A section
 * header is found by a binary search over 64 KiB windows inside a byte range, the channel settings
 * are read from it into a SourceChannelInfo, and Load then reads the clip records that follow into
 * a CAudioIndex. Load needs the channel that ReadAudioSettings filled, so each test calls
 * ReadAudioSettings first. The fixture replaces message boxes with a responder that records each
 * text, so the tests can check exactly which message a damaged header shows.
 */
#include "footage/audio/audio_index_loader.h"

#include "core/checksum.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "platform/ui/modal_responder.h"
#include "platform/win32/sync.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using reelo::test::AppendAudioSection;
using reelo::test::AudioClipRecordOffset;
using reelo::test::AudioClipSpec;
using reelo::test::MakeAudioClips;
using reelo::test::WriteBytesToFile;

namespace {

// kBase is the start time given to MakeAudioClips for every section built here.
const CDateTimeMs kBase(2024, 5, 1, 12, 0, 0, 0);

// Message boxes are answered and recorded.
class AudioIndexLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The responder is installed for each test, so the boxes go into this test's own list; it
        // answers every box with IDOK.
        platform::ui::SetModalResponder([this](const platform::ui::ModalRequest& request) {
            m_boxes.push_back(request.text);
            return IDOK;
        });
    }

    std::string Write(const std::string& name, const std::vector<BYTE>& bytes)
    {
        const std::string path = reelo::test::ScratchPath(name);
        EXPECT_TRUE(WriteBytesToFile(path, bytes));
        return path;
    }

    // m_boxes holds the text of each box shown during the test, in the order they were shown.
    std::vector<std::string> m_boxes;
};

// Runs one ReadAudioSettings call on a new loader. The channel is returned even when nothing was
// found, so tests can still check its valid and kind fields.
SourceChannelInfo ReadSettings(const std::string& path, ULONGLONG offset, ULONGLONG size, bool* found)
{
    SourceChannelInfo channel;
    CAudioIndexLoader loader;
    *found = loader.ReadAudioSettings(path.c_str(), &channel, offset, size);
    return channel;
}

} // namespace

TEST_F(AudioIndexLoaderTest, FindsHeaderInSectionRange)
{
    // Header at 131,072 in a section from 100,000 to 900,000 whose clips fill it.
    std::vector<BYTE> file(100000, 0x11);
    const auto clips = MakeAudioClips(kBase, 200, 4000);
    const LONGLONG header = AppendAudioSection(file, "Mic 1", clips);
    ASSERT_EQ(header, 131072);
    ASSERT_GE(file.size(), 900000u);
    const std::string path = Write("section.mjp", file);

    bool found = false;
    SourceChannelInfo channel = ReadSettings(path, 100000, 800000, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(channel.kind, 1);
    EXPECT_EQ(channel.valid, 1);
    EXPECT_EQ(channel.frameCount, 200);
    // sectionOffset points 57 bytes past the header's start.
    EXPECT_EQ(channel.sectionOffset, 131072 + 57);
    EXPECT_EQ(std::string(channel.thirdName.GetString()), "Mic 1");
    EXPECT_TRUE(m_boxes.empty());

    // The binary search itself, over several windows.
    CVFSHandle* handle = OpenFootageFile(path.c_str());
    ASSERT_NE(handle, InvalidFootageHandle());
    EXPECT_EQ(CAudioIndexLoader::FindAudioInfo(handle, 100000, 900000), 131072);
    EXPECT_EQ(CAudioIndexLoader::FindAudioInfo(handle, 0, LONGLONG(file.size())), 131072);
    // The search range has to contain position 131072. A range that starts at 200000 misses it,
    // and an end of 0 leaves the range empty; both return 0.
    EXPECT_EQ(CAudioIndexLoader::FindAudioInfo(handle, 200000, 900000), 0) << "the range starts after it";
    EXPECT_EQ(CAudioIndexLoader::FindAudioInfo(handle, 100000, 0), 0);
    // The probe gives 1 at the header, -1 for the filler window at 65536 and for a position past
    // the file, and 0 at 262144 inside the section's clips.
    EXPECT_EQ(CAudioIndexLoader::ProbeAudioWindow(handle, 131072), 1);
    EXPECT_EQ(CAudioIndexLoader::ProbeAudioWindow(handle, 65536), -1);
    EXPECT_EQ(CAudioIndexLoader::ProbeAudioWindow(handle, 262144), 0);
    EXPECT_EQ(CAudioIndexLoader::ProbeAudioWindow(handle, LONGLONG(file.size()) + 10), -1);
    CloseFootageFile(handle);
}

TEST_F(AudioIndexLoaderTest, HeaderPlacementsAndRanges)
{
    struct Case {
        const char* name;
        LONGLONG shift;     // bytes the header lies after a 64 KiB boundary
        size_t clipSize;    // bytes per clip (3 clips)
        size_t trailer;     // bytes of other data after the section
        bool explicitRange; // the section's own range, else from 0 to the end of the file
        bool expected;
    } cases[] = {
        {"small section at the end of the file", 0, 200, 0, false, true},
        {"small section, exact range", 0, 200, 0, true, true},
        {"not on a 64 KiB boundary", 100, 200, 0, true, false},
        {"last clip longer than a window, exact range", 0, 100000, 0, true, true},
        {"other data after the section, exact range", 0, 300, 200000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> file(70000, 0x22);
        file.resize(131072 + size_t(c.shift), 0x22);
        const auto clips = MakeAudioClips(kBase, 3, c.clipSize);
        const LONGLONG header = AppendAudioSection(file, "Line", clips, LONGLONG(file.size()));
        const ULONGLONG sectionSize = file.size() - ULONGLONG(header);
        std::vector<BYTE> image = file;
        if (c.shift != 0) {
            // Move the whole section off the boundary.
            image.resize(size_t(header));
            image.insert(image.end(), size_t(c.shift), 0x22);
            image.insert(image.end(), file.begin() + header, file.end());
        }
        image.insert(image.end(), c.trailer, 0x33);
        const std::string path = Write("placement.mjp", image);
        bool found = false;
        SourceChannelInfo channel =
            c.explicitRange ? ReadSettings(path, ULONGLONG(header), sectionSize + ULONGLONG(c.shift), &found)
                            : ReadSettings(path, 0, 0, &found);
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(channel.valid, c.expected ? 1 : 0);
        // kind is 1 whether or not the header was found.
        EXPECT_EQ(channel.kind, 1);
        if (c.expected) {
            EXPECT_EQ(channel.sectionOffset, header + 57);
        }
    }
    // A header that is not at its expected place fails without a message, unlike a truncated
    // header further down.
    EXPECT_TRUE(m_boxes.empty()) << "a missing header shows no message";
}

TEST_F(AudioIndexLoaderTest, ChannelNames)
{
    struct Case {
        std::string stored;
        std::string expected;
    } cases[] = {
        {std::string("Door  \0\0 junk", 13), "Door"},
        {"", ""},
        {std::string(40, 'N'), std::string(40, 'N')},
        {std::string("  lead", 6), "  lead"},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> file;
        AppendAudioSection(file, c.stored, MakeAudioClips(kBase, 1, 16));
        const std::string path = Write("names.mjp", file);
        bool found = false;
        SourceChannelInfo channel = ReadSettings(path, 0, 0, &found);
        ASSERT_TRUE(found);
        EXPECT_EQ(std::string(channel.thirdName.GetString()), c.expected);
    }
}

TEST_F(AudioIndexLoaderTest, ShortFilesAndTruncatedHeaders)
{
    bool found = true;
    // A two-byte file and a file that does not exist both fail without showing a box.
    ReadSettings(Write("tiny.mjp", {'[', '['}), 0, 0, &found);
    EXPECT_FALSE(found);
    ReadSettings(reelo::test::ScratchPath("absent.mjp"), 0, 0, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(m_boxes.empty());

    // A header cut inside its clip count: the count message.
    std::vector<BYTE> file;
    const LONGLONG header = AppendAudioSection(file, "Cut", {});
    // The file keeps the 13-byte marker, the 40 bytes that follow it and 2 more bytes, so it ends
    // inside the clip count.
    file.resize(size_t(header) + 13 + 40 + 2);
    ReadSettings(Write("cut_count.mjp", file), 0, 0, &found);
    EXPECT_FALSE(found);
    // Each truncated file shows exactly one box, so the list grows by one per file.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "Problem reading audio clip count setting from file.");

    // A header cut right after its marker: the channel message.
    file.resize(size_t(header) + 13);
    ReadSettings(Write("cut_name.mjp", file), 0, 0, &found);
    EXPECT_FALSE(found);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1], "Problem reading audio channel setting from file.");
}

TEST_F(AudioIndexLoaderTest, LoadReadsClipRecords)
{
    std::vector<BYTE> file(5000, 0x44);
    std::vector<AudioClipSpec> clips = MakeAudioClips(kBase, 4, 321, 1000, 2);
    for (AudioClipSpec& clip : clips) {
        clip.channels = 7; // not read: entries keep one channel
        clip.sampleRate = 11025;
        clip.bitsPerSample = 4;
    }
    const LONGLONG header = AppendAudioSection(file, "Mic", clips);
    const std::string path = Write("load.mjp", file);

    SourceChannelInfo channel;
    CAudioIndexLoader loader;
    ASSERT_TRUE(loader.ReadAudioSettings(path.c_str(), &channel, 0, 0));
    CAudioIndex index;
    ASSERT_TRUE(loader.Load(path.c_str(), &index, &channel, nullptr));
    ASSERT_EQ(index.GetCount(), 4);
    // The index reports the extreme times 100-01-01 and 9999-12-31 as first and last, while each
    // entry keeps the times of its own clip.
    EXPECT_EQ(index.GetFirstTime(), CDateTimeMs(100, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(index.GetLastTime(), CDateTimeMs(9999, 12, 31, 0, 0, 0, 0));
    for (LONG i = 0; i < 4; ++i) {
        CAudioClipEntry entry;
        ASSERT_TRUE(index.GetEntryCopy(i, entry));
        const AudioClipSpec& clip = clips[size_t(i)];
        EXPECT_EQ(entry.m_start, clip.start);
        EXPECT_EQ(entry.m_end, clip.end);
        EXPECT_EQ(entry.m_dwSampleRate, 11025u);
        EXPECT_EQ(entry.m_dwCodec, 2u);
        EXPECT_EQ(entry.m_nBitsPerSample, 4);
        EXPECT_EQ(entry.m_dwChannels, 1u);
        EXPECT_EQ(entry.m_dwSize, 321u);
        // The PCM length is twice the stored size: 321 gives 642.
        EXPECT_EQ(entry.m_dwPcmLength, 642u);
        EXPECT_EQ(entry.m_dwChecksum, DWORD(ByteSum(clip.bytes.data(), clip.bytes.size())));
        // The offset lies 73 bytes after each record's start, at the clip's first byte, as the
        // next check against the file confirms.
        EXPECT_EQ(entry.m_qwOffset, ULONGLONG(AudioClipRecordOffset(header, clips, size_t(i)) + 73));
        EXPECT_EQ(file[size_t(entry.m_qwOffset)], clip.bytes[0]);
    }
}

TEST_F(AudioIndexLoaderTest, LoadStopsAtMissingShortOrForeignRecords)
{
    struct Case {
        const char* name;
        LONG announced;
        int damagedRecord; // -1 none
        size_t cutBytes;   // bytes cut from the end of the file
        LONG expected;
    } cases[] = {
        {"count 5, 3 records", 5, -1, 0, 3},
        {"count 2 of 3 records", 2, -1, 0, 2},
        {"damaged marker of the third", 3, 2, 0, 2},
        {"damaged marker of the first", 3, 0, 0, 0},
        {"last clip cut short", 3, -1, 10, 2},
        {"last record cut short", 3, -1, 100 + 40, 2},
        {"count 0", 0, -1, 0, 0},
        {"negative count", -4, -1, 0, 0},
        {"huge count", 0x7FFFFFFF, -1, 0, 3},
    };
    // Load keeps the records before the first one that is missing, damaged or cut short. A count
    // of 0 or below loads nothing, and a huge count stops at the 3 records that exist. The load
    // returns true only when at least one entry was loaded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> file;
        const auto clips = MakeAudioClips(kBase, 3, 100);
        const LONGLONG header = AppendAudioSection(file, "A", clips, 0, c.announced);
        if (c.damagedRecord >= 0) {
            // Changing the fourth byte of a record's marker makes loading stop before that record.
            file[size_t(AudioClipRecordOffset(header, clips, size_t(c.damagedRecord))) + 3] = 'X';
        }
        // Cutting 10 bytes shortens the last clip's data, and cutting 140 bytes reaches into its
        // record; in both cases two entries remain.
        file.resize(file.size() - c.cutBytes);
        const std::string path = Write("stops.mjp", file);
        SourceChannelInfo channel;
        CAudioIndexLoader loader;
        ASSERT_TRUE(loader.ReadAudioSettings(path.c_str(), &channel, 0, 0));
        CAudioIndex index;
        EXPECT_EQ(loader.Load(path.c_str(), &index, &channel, nullptr), c.expected > 0);
        EXPECT_EQ(index.GetCount(), c.expected);
    }
}

TEST_F(AudioIndexLoaderTest, LoadEndsWhenItsThreadIsAskedToStop)
{
    std::vector<BYTE> file;
    AppendAudioSection(file, "A", MakeAudioClips(kBase, 3, 100));
    const std::string path = Write("stop.mjp", file);
    SourceChannelInfo channel;
    CAudioIndexLoader loader;
    ASSERT_TRUE(loader.ReadAudioSettings(path.c_str(), &channel, 0, 0));

    // The event is manual-reset, so once set it stays signalled for every later check.
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, nullptr);
    // The loader checks the stop event of the thread it is given; until the event is set, Load
    // reads all 3 records.
    loader.SetThread(std::make_unique<NThread>(stop));
    CAudioIndex index;
    ASSERT_TRUE(loader.Load(path.c_str(), &index, &channel, nullptr)) << "not asked yet";
    EXPECT_EQ(index.GetCount(), 3);

    SetEvent(stop);
    CAudioIndex stopped;
    // Once the event is set, the same file gives false and no entries.
    EXPECT_FALSE(loader.Load(path.c_str(), &stopped, &channel, nullptr));
    EXPECT_EQ(stopped.GetCount(), 0);
    CloseHandle(stop);
}
