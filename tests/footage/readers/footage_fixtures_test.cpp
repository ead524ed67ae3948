// The test footage of every type is what the program's own detection, record readers and index
// loaders take it for.
#include "tests/support/footage_fixtures.h"

#include "codecs/mpeg/start_codes.h"
#include "core/byte_order.h"
#include "core/checksum.h"
#include "decode/video_frame_header.h"
#include "footage/audio/audio_index.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/index/video_index.h"
#include "footage/readers/compound_file_directory.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/mpeg_stream_writers.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace reelo::test;

// An open read handle, closed at the end of the scope.
class OpenFixtureFile {
public:
    // A failed open is not an error here; callers check ok(). The destructor can always call
    // CloseFootageFile because that function also accepts the invalid handle.
    explicit OpenFixtureFile(const std::string& path) : m_file(OpenFootageFile(path.c_str())) {}
    ~OpenFixtureFile() { CloseFootageFile(m_file); }
    // Copying is deleted so that the handle is closed exactly once.
    OpenFixtureFile(const OpenFixtureFile&) = delete;
    OpenFixtureFile& operator=(const OpenFixtureFile&) = delete;
    CVFSHandle* get() const { return m_file; }
    bool ok() const { return m_file != InvalidFootageHandle(); }

private:
    CVFSHandle* m_file;
};

// Gathers every record ReadFrameRecords reports from offset onwards; the callback keeps each one
// and returns true to go on. When stop is given it receives the FrameRecordStop value the reader
// ends with. If the file cannot be opened, a test failure is recorded and the vector stays empty.
std::vector<FrameRecordFields> ReadRecords(const std::string& path, int fileType, LONGLONG offset,
                                           FrameRecordStop* stop = nullptr)
{
    std::vector<FrameRecordFields> records;
    OpenFixtureFile file(path);
    EXPECT_TRUE(file.ok());
    if (!file.ok()) {
        return records;
    }
    ReadFrameRecords(
        file.get(), fileType, offset, 1 << 20,
        [&records](int, const FrameRecordFields& fields) {
            records.push_back(fields);
            return true;
        },
        stop);
    return records;
}

// Offset, length, checksum and time are always compared. Kind is compared only when compareKind is
// set, and grid offset only for frames whose fixture gridOffset is not negative.
void ExpectRecordsMatch(const std::vector<FrameRecordFields>& records,
                        const std::vector<FixtureFrame>& frames, bool compareKind = true)
{
    ASSERT_EQ(records.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(records[i].dataOffset, frames[i].dataOffset);
        EXPECT_EQ(records[i].length, frames[i].length);
        EXPECT_EQ(records[i].checksum, frames[i].checksum);
        if (compareKind) {
            EXPECT_EQ(records[i].frameKind, frames[i].kind);
        }
        EXPECT_TRUE(records[i].time == frames[i].time);
        if (frames[i].gridOffset >= 0) {
            EXPECT_EQ(records[i].gridOffset, frames[i].gridOffset);
        }
    }
}

DWORD Sum32Of(const Bytes& bytes)
{
    // ByteSum truncated to 32 bits; the index test below checks that each fixture frame's checksum
    // equals this sum over its bytes.
    return static_cast<DWORD>(ByteSum(bytes.data(), bytes.size()));
}

// The bytes of one frame as written.
Bytes FrameBytes(const Bytes& file, const FixtureFrame& frame)
{
    return Bytes(file.begin() + frame.dataOffset, file.begin() + frame.dataOffset + frame.length);
}

// Decodes the pictures of PES packets (the payload behind each header) with libavcodec's MPEG-2
// decoder; the number of pictures that came out.
int DecodeMpeg2PesPackets(const std::vector<Bytes>& packets)
{
    // Returns -1 when no MPEG-2 decoder is available, which keeps that case apart from a decode
    // that yields 0 pictures.
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (decoder == nullptr) {
        return -1;
    }
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    if (context != nullptr && packet != nullptr && frame != nullptr &&
        avcodec_open2(context, decoder, nullptr) == 0) {
        auto drain = [&]() {
            while (avcodec_receive_frame(context, frame) == 0) {
                ++pictures;
            }
        };
        for (const Bytes& pes : packets) {
            // A PES header is 9 fixed bytes plus the header-data length held in byte 8, so the
            // elementary stream starts at 9 + pes[8].
            const size_t payload = 9u + pes[8];
            Bytes es(pes.begin() + static_cast<std::ptrdiff_t>(payload), pes.end());
            // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE bytes after the input; they are zeroed
            // and left out of packet->size.
            es.resize(es.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            // The packet is not reference-counted, so avcodec_send_packet copies the data and es
            // can go out of scope after the call.
            packet->data = es.data();
            packet->size = static_cast<int>(es.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            if (avcodec_send_packet(context, packet) == 0) {
                drain();
            }
        }
        // A null packet puts the decoder in draining mode, so pictures held back for reordering
        // are released before the final drain.
        avcodec_send_packet(context, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// ---- Detection ----

struct DetectionCase {
    const char* name;
    int makeType;
    int expected;
    const char* file;
    void (*adjust)(FootageFixtureOptions&);
};

// makeType picks the fixture generator and expected is the detected type. The two differ where
// adjust weakens the side index: a first word of 70000 or 0, or no index file, turns type 9 into 1
// and type 10 into 4.
const DetectionCase kDetectionCases[] = {
    {"not footage", 0, 0, "junk.bin", nullptr},
    {"headerless frames", 1, 1, "cam.mjp", nullptr},
    {"headerless frames with rate block", 1, 1, "cam.mjp",
     [](FootageFixtureOptions& o) { o.rateBlock = true; }},
    {"frame info", 2, 2, "cam.mjp", nullptr},
    {"mjim", 3, 3, "cam.mjp", nullptr},
    {"pes stream", 4, 4, "cam.mp2", nullptr},
    {"mphf", 5, 5, "cam.mjp", nullptr},
    {"mpim", 6, 6, "cam.mjp", nullptr},
    {"mlhf", 7, 7, "cam.mjp", nullptr},
    {"mph2", 8, 8, "cam.mjp", nullptr},
    {"indexed frames", 9, 9, "cam.mjp", nullptr},
    {"indexed frames, oldest index", 9, 9, "cam.mjp", [](FootageFixtureOptions& o) { o.indexVersion = -1; }},
    {"index word 1000 gives 9", 9, 9, "cam.mjp",
     [](FootageFixtureOptions& o) {
         o.indexFirstWordOnly = true;
         o.indexFirstWord = 1000;
     }},
    {"index word 70000 gives 1", 9, 1, "cam.mjp",
     [](FootageFixtureOptions& o) {
         o.indexFirstWordOnly = true;
         o.indexFirstWord = 70000;
     }},
    {"index word 0 gives 1", 9, 1, "cam.mjp",
     [](FootageFixtureOptions& o) {
         o.indexFirstWordOnly = true;
         o.indexFirstWord = 0;
     }},
    {"no index file gives 1", 9, 1, "cam.mjp", [](FootageFixtureOptions& o) { o.withoutIndexFile = true; }},
    {"indexed pes stream", 10, 10, "cam.mp2", nullptr},
    {"pes index word -2 gives 10", 10, 10, "cam.mp2",
     [](FootageFixtureOptions& o) {
         o.indexFirstWordOnly = true;
         o.indexFirstWord = -2;
     }},
    {"pes index word 0 gives 4", 10, 4, "cam.mp2",
     [](FootageFixtureOptions& o) {
         o.indexFirstWordOnly = true;
         o.indexFirstWord = 0;
     }},
    {"pes without index gives 4", 10, 4, "cam.mp2",
     [](FootageFixtureOptions& o) { o.withoutIndexFile = true; }},
    {"m430", 11, 11, "cam.mjp", nullptr},
    {"qjx1", 12, 12, "cam.mjp", nullptr},
    {"bare program stream", 12, 12, "cam.mp2", [](FootageFixtureOptions& o) { o.qjxHeader = false; }},
    {"qjx2", 13, 13, "cam.mjp", nullptr},
};

TEST(FootageFixturesTest, EveryFixtureIsDetectedAsItsType)
{
    for (const DetectionCase& c : kDetectionCases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        // Six frames with a key every third frame are the base for every case; adjust changes only
        // what its case needs.
        options.frameCount = 6;
        options.keyInterval = 3;
        if (c.adjust != nullptr) {
            c.adjust(options);
        }
        const FootageFixture fixture = MakeFootageOfType(c.makeType, FixturePath(c.file), options);
        ASSERT_TRUE(fixture.ok);
        EXPECT_EQ(DetectFootageFileType(fixture.path.c_str()), c.expected);
    }
}

TEST(FootageFixturesTest, SideIndexPathIsTheOneDetectionLooksFor)
{
    const std::string path = FixturePath("Cam1.mjp");
    // The fixture index names match GetFootageIndexPath's rules: upper case, .MJP becomes .IDX,
    // and .MP2 is kept.
    EXPECT_EQ(std::filesystem::path(FixtureIndexPath(path)).filename().string(), "CAM1.IDX");
    EXPECT_EQ(std::filesystem::path(FixtureIndexPath(FixturePath("cam1.mp2"))).filename().string(),
              "CAM1.MP2");
}

// ---- Types 7 and 8 ----

TEST(FootageFixturesTest, ExportFileRecordsReadBackWithTheProgramsReaders)
{
    for (bool mpeg : {false, true}) {
        SCOPED_TRACE(mpeg ? "type 8" : "type 7");
        FootageFixtureOptions options;
        options.frameCount = 12;
        options.keyInterval = 4;
        options.siteName = "North Gate";
        options.cameraName = "Lobby";
        options.quadCamera = 2;
        const std::string path = FixturePath("export.mjp");
        const FootageFixture fixture = mpeg ? MakeMph2Footage(path, options) : MakeMlhfFootage(path, options);
        ASSERT_TRUE(fixture.ok);

        OpenFixtureFile file(path);
        ASSERT_TRUE(file.ok());
        FootageFileHeader header;
        // FootageHeaderField::None is the result expected when the whole header reads back.
        ASSERT_EQ(ReadFootageFileHeader(file.get(), fixture.fileType, &header), FootageHeaderField::None);
        EXPECT_STREQ(header.magic, mpeg ? "MPH2" : "MLHF");
        EXPECT_EQ(header.frameCount, 12);
        EXPECT_STREQ(header.siteName, "North Gate");
        EXPECT_STREQ(header.cameraName, "Lobby");
        EXPECT_EQ(header.quadCamera, 2);

        // stop starts at a value other than EndOfFile, so the check below shows the reader set it.
        FrameRecordStop stop = FrameRecordStop::Count;
        // Frame records begin right after the kQuadHeaderSize-byte file header.
        const auto records = ReadRecords(path, fixture.fileType, kQuadHeaderSize, &stop);
        ExpectRecordsMatch(records, fixture.frames);
        EXPECT_EQ(stop, FrameRecordStop::EndOfFile);
        for (size_t i = 0; i < records.size(); ++i) {
            // Sequence numbers run on from options.firstSequence, one per frame; with keyInterval
            // 4, frames 0, 4 and 8 are key frames.
            EXPECT_EQ(records[i].sequence, options.firstSequence + static_cast<LONGLONG>(i));
            EXPECT_DOUBLE_EQ(records[i].frameRate, 25.0);
            EXPECT_EQ(fixture.frames[i].key, i % 4 == 0);
        }
        // No sections were asked for: no directory.
        CCompoundFileDirectory directory;
        EXPECT_FALSE(directory.Read(file.get()));
    }
}

TEST(FootageFixturesTest, ExportFileSectionsAreFoundWhereTheReadersLook)
{
    FootageFixtureOptions options;
    options.frameCount = 5;
    options.withAudio = true;
    options.audioClipCount = 3;
    options.withPosText = true;
    options.withPtzSettings = true;
    options.rawTimeFlag = 1;
    const FootageFixture fixture = MakeMlhfFootage(FixturePath("sections.mjp"), options);
    ASSERT_TRUE(fixture.ok);

    OpenFixtureFile file(fixture.path);
    CCompoundFileDirectory directory;
    ASSERT_TRUE(directory.Read(file.get()));
    ASSERT_EQ(directory.GetCount(), static_cast<int>(fixture.sections.size()));
    // Five sections, matching the fixture's own list entry by entry in kind and offset.
    ASSERT_EQ(directory.GetCount(), 5);
    const Bytes bytes = ReadFileBytes(fixture.path);
    for (int i = 0; i < directory.GetCount(); ++i) {
        CCompoundFileSection section;
        ASSERT_TRUE(directory.GetSection(i, &section));
        EXPECT_EQ(section.m_nKind, fixture.sections[i].m_nKind);
        EXPECT_EQ(section.m_llOffset, fixture.sections[i].m_llOffset);
        const std::string content(bytes.begin() + section.m_llOffset,
                                  bytes.begin() + section.m_llOffset + section.m_llSize);
        switch (section.m_nKind) {
        case 0:
            EXPECT_EQ(section.m_llOffset, 0);
            break;
        case 1:
            EXPECT_EQ(section.m_llOffset, fixture.audioHeaderOffset);
            // The audio header sits on a 64 KiB boundary.
            EXPECT_EQ(section.m_llOffset % 65536, 0);
            break;
        case 2:
            EXPECT_EQ(content, fixture.posText);
            // The POS text holds a byte 0x80, so a byte outside 7-bit ASCII must survive the round
            // trip.
            EXPECT_NE(content.find('\x80'), std::string::npos);
            break;
        case 3:
            EXPECT_EQ(LoadInt32LE(reinterpret_cast<const BYTE*>(content.data())), 1);
            break;
        case 4:
            // rfind with position 0 is a starts-with test.
            EXPECT_EQ(content.rfind("SourceAngle", 0), 0u);
            EXPECT_NE(content.find("ControlType"), std::string::npos);
            break;
        default:
            ADD_FAILURE() << "unexpected section kind " << section.m_nKind;
        }
    }

    // The embedded audio loads through the program's loader from the section's range.
    CCompoundFileSection audio;
    // Stops at the first section of kind 1, the audio header checked in the switch above.
    for (int i = 0; i < directory.GetCount(); ++i) {
        directory.GetSection(i, &audio);
        if (audio.m_nKind == 1) {
            break;
        }
    }
    SourceChannelInfo channel;
    CAudioIndexLoader loader;
    // The settings are read from the section's own offset and size, and the channel reports the
    // three clips.
    ASSERT_TRUE(loader.ReadAudioSettings(fixture.path.c_str(), &channel,
                                         static_cast<ULONGLONG>(audio.m_llOffset),
                                         static_cast<ULONGLONG>(audio.m_llSize)));
    EXPECT_EQ(channel.frameCount, 3);
    EXPECT_STREQ(channel.thirdName, "Audio 1");
    CAudioIndex index;
    ASSERT_TRUE(loader.Load(fixture.path.c_str(), &index, &channel, nullptr));
    ASSERT_EQ(index.GetCount(), 3);
    for (LONG i = 0; i < 3; ++i) {
        CAudioClipEntry entry;
        ASSERT_TRUE(index.GetEntryCopy(i, entry));
        // Each clip's data offset, size, byte-sum checksum and start time in the index agree with
        // the fixture and the file's bytes.
        EXPECT_EQ(static_cast<LONGLONG>(entry.m_qwOffset), fixture.audioClipDataOffsets[i]);
        EXPECT_EQ(entry.m_dwSize, fixture.audioClips[i].bytes.size());
        EXPECT_EQ(entry.m_dwChecksum,
                  static_cast<DWORD>(ByteSum(bytes.data() + entry.m_qwOffset, entry.m_dwSize)));
        EXPECT_TRUE(entry.m_start == fixture.audioClips[i].start);
    }
}

// The audio section of an export file as the exporter writes it: the "[[AUDIOINFO]]" header at a
// 64 KiB boundary, then each clip's record directly followed by the clip's bytes, once, and the
// directory right behind the last clip; the section's entry names the header and the clips' bytes
// after it. The header search finds the header in that range on its own (not by looking at every
// window in turn), except where the last clip is longer than a window.
TEST(FootageFixturesTest, ExportAudioSectionIsWrittenAsTheExporterWritesIt)
{
    struct Case {
        const char* name;
        int clips;
        size_t clipSize;
        int frames;
        size_t framePayload;
        bool fromFileStart; // search from the start of the file, not from the section's offset
        bool searchFinds;
    };
    // The 100000-byte last clip is longer than a search window, and it is the only case where
    // FindAudioInfo is expected to return 0.
    const Case cases[] = {
        {"section shorter than a window", 3, 16000, 5, 600, false, true},
        {"section of several windows", 12, 16000, 5, 600, false, true},
        {"tiny clips", 2, 200, 5, 600, false, true},
        {"header behind several windows of frames", 12, 16000, 300, 600, true, true},
        {"last clip longer than a window", 3, 100000, 5, 600, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = c.frames;
        options.opaquePayloadSize = c.framePayload;
        options.withAudio = true;
        options.audioClipCount = c.clips;
        options.audioClipSize = c.clipSize;
        const FootageFixture fixture = MakeMlhfFootage(FixturePath("audio_layout.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        ASSERT_EQ(fixture.audioClips.size(), static_cast<size_t>(c.clips));
        const Bytes bytes = ReadFileBytes(fixture.path);

        // Header, then record and bytes of each clip, back to back.
        const LONGLONG header = fixture.audioHeaderOffset;
        ASSERT_EQ(header % 65536, 0);
        ASSERT_TRUE(MarkerMatches(bytes.data() + header, bytes.size() - size_t(header), kMarkerAudioInfo));
        // The walk starts after the header; each clip is a record of AudioClipRecordSize bytes
        // followed by the clip's bytes.
        LONGLONG position = header + LONGLONG(kAudioSectionHeaderSize);
        for (int i = 0; i < c.clips; ++i) {
            SCOPED_TRACE(i);
            const AudioClipSpec& clip = fixture.audioClips[size_t(i)];
            ASSERT_LE(position + LONGLONG(AudioClipRecordSize + clip.bytes.size()), LONGLONG(bytes.size()));
            ASSERT_TRUE(MarkerMatches(bytes.data() + position, AudioClipRecordSize, kMarkerAudioClip));
            // Byte 61 of a clip record holds the clip's length as an unsigned 32-bit value.
            ASSERT_EQ(LoadUInt32LE(bytes.data() + position + 61), clip.bytes.size());
            position += LONGLONG(AudioClipRecordSize);
            ASSERT_EQ(fixture.audioClipDataOffsets[size_t(i)], position);
            ASSERT_TRUE(std::equal(clip.bytes.begin(), clip.bytes.end(), bytes.begin() + position));
            position += LONGLONG(clip.bytes.size());
        }
        // The directory takes 36 bytes plus 20 per section at the end of the file; with 2 sections
        // it starts 76 bytes before the end.
        const LONGLONG directoryStart = LONGLONG(bytes.size()) - 36 - 20 * LONGLONG(fixture.sections.size());
        EXPECT_EQ(position, directoryStart) << "the directory follows the last clip's bytes";

        CCompoundFileSection audio;
        for (const CCompoundFileSection& section : fixture.sections) {
            if (section.m_nKind == 1) {
                audio = section;
            }
        }
        ASSERT_EQ(audio.m_llOffset, header);
        // The section's size counts the clips after the header but not the header, so offset +
        // header size + size lands on the directory.
        EXPECT_EQ(audio.m_llOffset + LONGLONG(kAudioSectionHeaderSize) + audio.m_llSize, position);

        OpenFixtureFile file(fixture.path);
        ASSERT_TRUE(file.ok());
        // FindAudioInfo searches from first up to the section's end and returns the header's
        // offset, or 0 when it does not find it.
        const LONGLONG first = c.fromFileStart ? 0 : audio.m_llOffset;
        EXPECT_EQ(CAudioIndexLoader::FindAudioInfo(file.get(), first, audio.m_llOffset + audio.m_llSize),
                  c.searchFinds ? header : 0);

        // The reader's path finds and loads it either way.
        SourceChannelInfo channel;
        CAudioIndexLoader loader;
        ASSERT_TRUE(loader.ReadAudioSettings(fixture.path.c_str(), &channel, ULONGLONG(audio.m_llOffset),
                                             ULONGLONG(audio.m_llSize)));
        // sectionOffset is the first byte after the header, where the first clip record begins.
        EXPECT_EQ(channel.sectionOffset, header + LONGLONG(kAudioSectionHeaderSize));
        CAudioIndex index;
        ASSERT_TRUE(loader.Load(fixture.path.c_str(), &index, &channel, nullptr));
        EXPECT_EQ(index.GetCount(), c.clips);
    }
}

TEST(FootageFixturesTest, CutAndDamagedExportFilesEndTheirRecordsEarly)
{
    struct Case {
        const char* name;
        int cut;
        int damage;
        size_t frames;
        FrameRecordStop stop;
    };
    const Case cases[] = {
        {"cut inside frame 7", 7, -1, 7, FrameRecordStop::BadRecord},
        {"marker of frame 4 damaged", -1, 4, 4, FrameRecordStop::BadRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootageFixtureOptions options;
        options.frameCount = 10;
        options.cutInsideFrame = c.cut;
        options.damageFrame = c.damage;
        options.withAudio = true; // dropped by the cut
        const FootageFixture fixture = MakeMlhfFootage(FixturePath("cut.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        // A cut inside frame 7 leaves frames 0 to 6 whole, so 7 frames remain; a damaged marker on
        // frame 4 leaves frames 0 to 3. Both stop with BadRecord.
        ASSERT_EQ(fixture.frames.size(), c.frames);
        FrameRecordStop stop = FrameRecordStop::Count;
        const auto records = ReadRecords(fixture.path, kFootageTypeMlhf, kQuadHeaderSize, &stop);
        ExpectRecordsMatch(records, fixture.frames);
        EXPECT_EQ(stop, c.stop);
    }
}

// ---- Types 2, 5 and 11 ----

TEST(FootageFixturesTest, FrameRecordFilesReadBack)
{
    {
        SCOPED_TRACE("type 2, third frame header damaged");
        FootageFixtureOptions options;
        options.frameCount = 6;
        options.damageFrame = 2;
        // The legacy rate word reads back divided by 10000: 250000 gives 25.0 here and 300000
        // gives 30.0 below.
        options.legacyRateWord = 250000;
        const FootageFixture fixture = MakeFrameInfoFootage(FixturePath("fi.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        EXPECT_DOUBLE_EQ(fixture.frameRate, 25.0);
        const auto records = ReadRecords(fixture.path, kFootageTypeFrameInfo, kFrameInfoHeaderSize);
        ExpectRecordsMatch(records, fixture.frames);
        // Damage to frame 2's header ends the run after frames 0 and 1.
        EXPECT_EQ(records.size(), 2u);
    }
    {
        SCOPED_TRACE("type 5 of raw MPEG frames");
        FootageFixtureOptions options;
        options.frameCount = 7;
        options.keyInterval = 3;
        options.legacyRateWord = 300000;
        const FootageFixture fixture = MakeMphfFootage(FixturePath("mphf.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        const auto records = ReadRecords(fixture.path, kFootageTypeMphf, kQuadHeaderSize);
        ExpectRecordsMatch(records, fixture.frames);
        for (const FrameRecordFields& record : records) {
            EXPECT_DOUBLE_EQ(record.frameRate, 30.0);
        }
        ASSERT_EQ(records.size(), 7u);
        // With keyInterval 3, frames 0 and 3 carry kind 5 and the frames between them kind 2.
        EXPECT_EQ(records[0].frameKind, 5);
        EXPECT_EQ(records[1].frameKind, 2);
        EXPECT_EQ(records[3].frameKind, 5);
    }
}

TEST(FootageFixturesTest, MultiSectionFileReadsBackSectionBySection)
{
    FootageFixtureOptions options;
    options.frameCount = 5;
    options.audioClipCount = 2;
    // The displaced audio header is checked below to sit 65536 bytes after its section's start.
    options.displaceAudioHeader = true;
    const FootageFixture fixture = MakeM430Footage(FixturePath("m430.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    ASSERT_EQ(fixture.m430Sections.size(), 3u);

    OpenFixtureFile file(fixture.path);
    M430FileHeader header;
    ASSERT_TRUE(ReadM430FileHeader(file.get(), &header));
    ASSERT_EQ(header.sections.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE("section " + std::to_string(s));
        const FixtureSection& expected = fixture.m430Sections[s];
        EXPECT_EQ(header.sections[s].offset, expected.offset);
        // Only whether a section is audio is compared, not its exact kind value.
        EXPECT_EQ(header.sections[s].kind == kM430SectionAudio, expected.kind == kM430SectionAudio);
        if (expected.kind == kM430SectionAudio) {
            AudioSectionHeader audio;
            ASSERT_TRUE(ReadM430AudioSection(file.get(), expected.offset, &audio));
            EXPECT_EQ(audio.markerOffset, expected.audioHeaderOffset);
            EXPECT_EQ(audio.markerOffset, expected.offset + 65536);
            EXPECT_EQ(audio.clipCount, 2);
            continue;
        }
        M430VideoSection video;
        ASSERT_TRUE(ReadM430VideoSection(file.get(), expected.offset, &video));
        EXPECT_EQ(video.frameCount, 5);
        EXPECT_STREQ(video.cameraName, ("Camera 1 " + std::to_string(s + 1)).c_str());
        const auto records =
            ReadRecords(fixture.path, kFootageTypeM430, expected.offset + video.headerLength);
        // The next section's header stops the run of records.
        ExpectRecordsMatch(std::vector<FrameRecordFields>(records.begin(), records.begin() + 5),
                           expected.frames);
    }

    FootageFixtureOptions empty = options;
    // A file with no sections still has a readable header, with an empty section list.
    empty.noSections = true;
    const FootageFixture none = MakeM430Footage(FixturePath("m430_empty.mjp"), empty);
    ASSERT_TRUE(none.ok);
    OpenFixtureFile emptyFile(none.path);
    M430FileHeader emptyHeader;
    ASSERT_TRUE(ReadM430FileHeader(emptyFile.get(), &emptyHeader));
    EXPECT_TRUE(emptyHeader.sections.empty());
}

// ---- Index files: types 3, 6, 9 and 10 ----

void ExpectIndexMatches(CVideoIndex& index, const std::vector<FixtureFrame>& frames, LONGLONG base)
{
    // Index offsets are relative to base. The oldest version stores no checksum or kind, so only
    // offset and length are compared for it, and only the low byte of m_nFrameKind is compared.
    ASSERT_EQ(index.GetCount(), static_cast<LONG>(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const CVideoFrameRecord* record = index.GetRecord(static_cast<LONG>(i));
        EXPECT_EQ(record->m_llOffset, frames[i].dataOffset - base);
        EXPECT_EQ(record->m_dwLength, frames[i].length);
        if (index.GetVersion() != CVideoIndex::kVersionOldest) {
            EXPECT_EQ(record->m_dwCheckSum, frames[i].checksum);
            EXPECT_EQ(record->m_nFrameKind & 0xFF, frames[i].kind);
        }
    }
}

TEST(FootageFixturesTest, SideIndexFilesOfEveryVersionLoad)
{
    // Every index version from -1 to -6 is written for both headerless frames (type 9) and PES
    // streams (type 10).
    for (LONG version : {-1, -2, -3, -4, -5, -6}) {
        for (bool mpeg : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (mpeg ? " type 10" : " type 9"));
            FootageFixtureOptions options;
            options.frameCount = 8;
            options.keyInterval = 4;
            options.indexVersion = version;
            const FootageFixture fixture = mpeg
                                               ? MakeIndexedMpegStreamFootage(FixturePath("idx.mp2"), options)
                                               : MakeIndexedRawFrameFootage(FixturePath("idx.mjp"), options);
            ASSERT_TRUE(fixture.ok);
            CVideoIndex index;
            ASSERT_TRUE(index.LoadIndexFile(fixture.indexPath.c_str())) << index.GetLoadError().GetString();
            ExpectIndexMatches(index, fixture.frames, 0);
            // The indexed frames are where the data says.
            const Bytes bytes = ReadFileBytes(fixture.path);
            for (const FixtureFrame& frame : fixture.frames) {
                // Each indexed range really holds its frame: the byte sum of those bytes equals
                // the stored checksum.
                EXPECT_EQ(Sum32Of(FrameBytes(bytes, frame)), frame.checksum);
            }
        }
    }
}

TEST(FootageFixturesTest, DamagedSideIndexIsRefused)
{
    for (LONG version : {-4, -5, -6}) {
        SCOPED_TRACE("version " + std::to_string(version));
        FootageFixtureOptions options;
        options.frameCount = 4;
        options.indexVersion = version;
        options.indexBadDigest = true;
        const FootageFixture fixture = MakeIndexedRawFrameFootage(FixturePath("bad.mjp"), options);
        ASSERT_TRUE(fixture.ok);
        // Detection still reports the indexed type because the first word is a valid version, but
        // LoadIndexFile refuses the bad digest and leaves the index empty.
        EXPECT_EQ(DetectFootageFileType(fixture.path.c_str()), kFootageTypeIndexedRawFrames);
        CVideoIndex index;
        EXPECT_FALSE(index.LoadIndexFile(fixture.indexPath.c_str()));
        EXPECT_EQ(index.GetCount(), 0);
    }
}

TEST(FootageFixturesTest, EmbeddedIndexPointsPastTheMjpMarker)
{
    for (bool mpim : {false, true}) {
        for (LONG version : {-2, -6}) {
            SCOPED_TRACE(std::string(mpim ? "type 6" : "type 3") + " version " + std::to_string(version));
            FootageFixtureOptions options;
            options.frameCount = 5;
            options.indexVersion = version;
            // 33 junk bytes before "[[MJP]]" move the frames off any fixed offset, so the index
            // offsets must be read relative to frameBase, the byte after the marker.
            options.junkBeforeMjp = 33;
            const FootageFixture fixture = mpim ? MakeMpimFootage(FixturePath("e.mjp"), options)
                                                : MakeMjimFootage(FixturePath("e.mjp"), options);
            ASSERT_TRUE(fixture.ok);
            EXPECT_EQ(fixture.embeddedIndexOffset, static_cast<LONGLONG>(kEmbeddedIndexOffset));
            const Bytes bytes = ReadFileBytes(fixture.path);
            ASSERT_GE(fixture.frameBase, 7);
            EXPECT_EQ(std::string(bytes.begin() + fixture.frameBase - 7, bytes.begin() + fixture.frameBase),
                      "[[MJP]]");
            EXPECT_EQ(fixture.frames[0].dataOffset, fixture.frameBase);

            OpenFixtureFile file(fixture.path);
            LARGE_INTEGER to{};
            to.QuadPart = fixture.embeddedIndexOffset;
            ASSERT_TRUE(SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN));
            CVideoIndex index;
            // LoadIndexFromFile is handed the handle already positioned at the embedded index.
            ASSERT_TRUE(index.LoadIndexFromFile(file.get(), fixture.path.c_str(), FALSE))
                << index.GetLoadError().GetString();
            ExpectIndexMatches(index, fixture.frames, fixture.frameBase);
        }
    }
}

// ---- MPEG layouts: types 4, 12 and 13 ----

TEST(FootageFixturesTest, PesPacketsAreAlignedForTheScanners)
{
    for (FixtureFrames frames : {FixtureFrames::Opaque, FixtureFrames::Mpeg2}) {
        SCOPED_TRACE(frames == FixtureFrames::Opaque ? "opaque" : "mpeg2");
        FootageFixtureOptions options;
        options.frames = frames;
        options.frameCount = 9;
        options.keyInterval = 4;
        options.bFrames = frames == FixtureFrames::Mpeg2 ? 1 : 0;
        const FootageFixture fixture = MakeMpegStreamFootage(FixturePath("pes.mp2"), options);
        ASSERT_TRUE(fixture.ok);
        const Bytes bytes = ReadFileBytes(fixture.path);
        LONGLONG expectedOffset = 0;
        bool sawB = false;
        for (const FixtureFrame& frame : fixture.frames) {
            // Packets lie back to back from offset 0 to the end of the file, and each length is a
            // multiple of 4.
            EXPECT_EQ(frame.dataOffset, expectedOffset);
            EXPECT_EQ(frame.length % 4, 0u);
            const Bytes packet = FrameBytes(bytes, frame);
            EXPECT_EQ(ReadBigEndian32(packet.data(), 0), 0x000001E0u);
            EXPECT_EQ(GetMpegFrameKind(packet.data(), static_cast<int>(packet.size())), frame.kind);
            // Stored frames' kind probe looks at the first 256 bytes only.
            EXPECT_EQ(ReadFrameCodecTag(packet.data(), nullptr, packet.size()), frame.kind);
            sawB = sawB || frame.kind == 3;
            expectedOffset += frame.length;
        }
        EXPECT_EQ(expectedOffset, fixture.fileSize);
        EXPECT_EQ(fixture.frames[0].kind, 5);
        if (frames == FixtureFrames::Mpeg2) {
            std::vector<Bytes> packets;
            for (const FixtureFrame& frame : fixture.frames) {
                packets.push_back(FrameBytes(bytes, frame));
            }
            // The packets are decoded with libavcodec to show that the alignment padding leaves
            // every picture decodable.
            EXPECT_EQ(DecodeMpeg2PesPackets(packets), 9) << "every aligned picture still decodes";
        }
        EXPECT_EQ(sawB, options.bFrames > 0);
    }
}

TEST(FootageFixturesTest, ProgramStreamPacksCarryOnePictureAndTheirTrailers)
{
    FootageFixtureOptions options;
    options.frames = FixtureFrames::Mpeg2;
    options.frameCount = 8;
    options.keyInterval = 4;
    options.withMpegAudio = true;
    options.tamperFrame = 3;
    options.badTrailerFrame = 5;
    const FootageFixture fixture = MakeQjx2Footage(FixturePath("qjx2.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    const Bytes bytes = ReadFileBytes(fixture.path);
    ASSERT_EQ(fixture.frames[0].dataOffset, static_cast<LONGLONG>(kQjxHeaderSize));
    for (size_t i = 0; i < fixture.frames.size(); ++i) {
        SCOPED_TRACE("pack " + std::to_string(i));
        const FixtureFrame& frame = fixture.frames[i];
        const bool goodTrailer = i != 5;
        const Bytes pack(bytes.begin() + frame.dataOffset,
                         bytes.begin() + frame.dataOffset + frame.length + (goodTrailer ? 12 : 0));
        EXPECT_EQ(pack.size() % 4, 0u);
        EXPECT_EQ(ReadBigEndian32(pack.data(), 0), 0x000001BAu);
        // The kind probe is given at most the first 2048 bytes of the pack.
        EXPECT_EQ(GetMpegFrameKind(pack.data(), std::min<int>(2048, static_cast<int>(pack.size()))),
                  frame.kind);
        EXPECT_NE(FindAlignedStartCode(pack, 0xC0), -1) << "audio packet";
        const BYTE* trailer = pack.data() + pack.size() - 12;
        // Trailer bytes 6 and 7 carry the two-letter tag, and bytes 8 to 11 carry the byte sum of
        // the pack before the trailer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(trailer) + 6, 2), goodTrailer ? "ZK" : "ZX");
        const DWORD stored = LoadUInt32LE(trailer + 8);
        const DWORD actual = static_cast<DWORD>(ByteSum(pack.data(), pack.size() - 12));
        EXPECT_EQ(stored == actual, i != 3) << "only the tampered pack fails its sum";
        if (goodTrailer) {
            EXPECT_EQ(frame.checksum, stored);
        }
        // Frame n at base + (n + 1) x 1001 / 30 ms.
        EXPECT_TRUE(frame.time == fixture.timeBase.AddMs64((static_cast<LONGLONG>(i) + 1) * 1001 / 30));
    }
    EXPECT_TRUE(fixture.frames[0].time == FixtureStartTime().AddMs(33));
    EXPECT_TRUE(fixture.frames[2].time == FixtureStartTime().AddMs(100));
}

TEST(FootageFixturesTest, OversizePackIsLongerThanTheScanLimit)
{
    FootageFixtureOptions options;
    options.frameCount = 4;
    options.oversizePack = 2;
    options.qjxHeader = false;
    const FootageFixture fixture = MakeQjx1Footage(FixturePath("big.mp2"), options);
    ASSERT_TRUE(fixture.ok);
    // Without the QJX header the first pack starts at offset 0, and the site name falls back to
    // "Unknown Site".
    EXPECT_EQ(fixture.frames[0].dataOffset, 0);
    // Pack 2 exceeds 524288 bytes, while the others stay under 4096.
    EXPECT_GT(fixture.frames[2].length, 524288u);
    EXPECT_LT(fixture.frames[1].length, 4096u);
    EXPECT_EQ(fixture.siteName, "Unknown Site");
}

// ---- Decodable frames ----

TEST(FootageFixturesTest, DecodableFramesAreWhatTheirTagsSay)
{
    const Bytes jpeg = MakeJpegStoredFrames(1, 64, 48)[0].bytes;
    VideoFrameHeader header;
    // A stored frame is a 40-byte header followed by the picture; for JPEG, biClrImportant is 1
    // and the stored length is the whole buffer.
    ASSERT_TRUE(ReadVideoFrameHeader(jpeg.data(), jpeg.size(), &header));
    EXPECT_EQ(header.biClrImportant, 1u);
    EXPECT_EQ(GetStoredFrameLength(jpeg.data(), jpeg.size()), jpeg.size());
    int width = 0;
    int height = 0;
    // ReadJpegFrameSize is given the bytes after the 40-byte header and returns 1 when it finds
    // the size.
    ASSERT_EQ(ReadJpegFrameSize(jpeg.data() + 40, static_cast<int>(jpeg.size()) - 40, &width, &height), 1);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    int codec = 0;
    EXPECT_EQ(ReadFrameCodecTag(jpeg.data(), &codec, jpeg.size()), kFrameKindIntra);
    EXPECT_EQ(codec, kCodecTypeJpeg);

    // MPEG-4 frames are checked only when the encoder is available; with keyInterval 3, frame 3 is
    // a key frame again.
    if (IsFixtureFramesAvailable(FixtureFrames::Mpeg4)) {
        const auto mpeg4 = MakeMpeg4StoredFrames(6, 176, 144, 3);
        ASSERT_EQ(mpeg4.size(), 6u);
        EXPECT_EQ(ReadFrameCodecTag(mpeg4[0].bytes.data(), &codec, mpeg4[0].bytes.size()), kFrameKindKey);
        EXPECT_EQ(codec, kCodecTypeMpeg4);
        EXPECT_EQ(mpeg4[1].kind, kFrameKindPredicted);
        EXPECT_TRUE(mpeg4[3].key);
    }

    // The H.264 part is skipped without libx264, after the JPEG and MPEG-4 checks above have run.
    if (!IsFixtureFramesAvailable(FixtureFrames::H264)) {
        GTEST_SKIP() << "libx264 is not available";
    }
    FootageFixtureOptions options;
    options.frames = FixtureFrames::H264;
    options.frameCount = 6;
    options.keyInterval = 3;
    options.width = 160;
    options.height = 120;
    const FootageFixture fixture = MakeMlhfFootage(FixturePath("h264.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    const Bytes bytes = ReadFileBytes(fixture.path);
    std::vector<EncodedPicture> pictures;
    for (const FixtureFrame& frame : fixture.frames) {
        const Bytes stored = FrameBytes(bytes, frame);
        EncodedPicture picture;
        // The 40-byte stored header is stripped so the decoder gets the bare bitstream.
        picture.data.assign(stored.begin() + 40, stored.end());
        pictures.push_back(picture);
    }
    const auto decoded = DecodeWithLibavcodec(TestCodec::H264, pictures);
    ASSERT_EQ(decoded.size(), 6u);
    for (const auto& picture : decoded) {
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, 160);
    }
    EXPECT_EQ(fixture.frames[0].kind, kFrameKindKey);
    EXPECT_EQ(fixture.frames[1].kind, kFrameKindPredicted);
}

} // namespace
