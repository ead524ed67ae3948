/*
 * Writes footage files of every footage type for the reader tests and returns with each a
 * FootageFixture that holds what a reader should find. That covers frame offsets, lengths,
 * checksums, kinds, times and sequence numbers, as well as sections, audio clips and index paths.
 * Each maker first builds its frame payloads (stored frames, PES frames or MPEG-2 pictures, as
 * options.frames selects). It then lays the file out in memory with the record writers, noting
 * each frame's offsets as it appends it, applies any damage or cut the options ask for, and writes
 * the bytes in one step through WriteWhole. The compound directory and the newest index layout
 * come from the program's own writers; these write a temporary side file whose bytes are read back
 * and appended. A maker whose payloads cannot be built returns before writing the file.
 */
#include "tests/support/footage_fixtures.h"

#include "core/checksum.h"
#include "core/text_record_set.h"
#include "decode/video_frame_header.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/index_file_writers.h"
#include "tests/support/mpeg_stream_writers.h"
#include "tests/support/va_frames.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace reelo::test {
namespace {

namespace fs = std::filesystem;

// Section kinds of the compound directory of types 7 and 8.
constexpr LONG kSectionVideo = 0;
constexpr LONG kSectionAudio = 1;
constexpr LONG kSectionPosText = 2;
constexpr LONG kSectionRawTime = 3;
constexpr LONG kSectionPtz = 4;

// MakeProgramStream asks for a pack at least 4 bytes longer than this for the frame that
// options.oversizePack names.
constexpr LONGLONG kMaxPackLength = 524288;

// Sums length bytes starting at offset, clipping the length to what remains: 10 bytes with offset
// 8 and length 5 sum only the last 2. An offset at or past the end gives 0, and the default length
// means up to the end.
DWORD Sum32(const Bytes& bytes, size_t offset = 0, size_t length = static_cast<size_t>(-1))
{
    if (offset >= bytes.size()) {
        return 0;
    }
    length = std::min(length, bytes.size() - offset);
    return static_cast<DWORD>(ByteSum(bytes.data() + offset, length));
}

void Append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Writes the bytes under a temporary name beside the path and renames it into place, so that a
// file of the final name is always whole.
bool WriteWhole(const std::string& path, const Bytes& bytes)
{
    // The process ID and a counter make each temporary name distinct, so writers in several
    // threads or test processes do not share one.
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            return false;
        }
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the state check makes write errors show up here, before the rename; a
        // failed temporary is removed.
        file.flush();
        if (!file) {
            file.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    // On a failed rename the temporary is removed and false is returned; the error from that
    // remove is not checked.
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

std::string TemporarySidePath(const std::string& hint)
{
    static std::atomic<unsigned> counter{0};
    // Each call gives a new name in the temporary folder, ending with the hint, for the program's
    // writers to write into.
    return (fs::temp_directory_path() /
            ("fixture_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) + hint))
        .string();
}

double EffectiveRate(const FootageFixtureOptions& options)
{
    // A rate of zero or below means 25 frames per second.
    return options.frameRate > 0 ? options.frameRate : 25.0;
}

CDateTimeMs FrameTime(const FootageFixtureOptions& options, int i)
{
    // Frame i lies i × 1000 / rate ms after the start, rounded: at 30 fps, frame 2 is at 66.67 ms,
    // so 67 ms.
    return options.startTime.AddMs64(
        static_cast<LONGLONG>(std::llround(i * 1000.0 / EffectiveRate(options))));
}

LONG HeaderCount(const FootageFixtureOptions& options)
{
    // kAnnounceFrameCount makes the header announce the frames actually written; any other value
    // is announced as given, so a header can claim more or fewer frames than the file holds.
    return options.headerFrameCount != FootageFixtureOptions::kAnnounceFrameCount ? options.headerFrameCount
                                                                                  : options.frameCount;
}

// Stored frames (a frame header and payload) for the types that keep them.
bool MakeStoredFrames(const FootageFixtureOptions& options, std::vector<FramePayload>& frames)
{
    // A negative frame count makes no frames.
    const int n = std::max(0, options.frameCount);
    switch (options.frames) {
    case FixtureFrames::Opaque:
        frames = MakeOpaqueStoredFrames(n, options.width, options.height, options.opaqueCodecLetters,
                                        options.opaquePayloadSize, options.keyInterval, options.seed);
        break;
    case FixtureFrames::H264:
        frames = MakeH264StoredFrames(n, options.width, options.height, options.keyInterval, options.picture);
        break;
    case FixtureFrames::Jpeg:
        frames = MakeJpegStoredFrames(n, options.width, options.height, 75, options.picture);
        break;
    case FixtureFrames::Mpeg4:
        frames =
            MakeMpeg4StoredFrames(n, options.width, options.height, options.keyInterval, options.picture);
        break;
    case FixtureFrames::Mpeg2:
        // Because of this, the types that store frame headers fail for FixtureFrames::Mpeg2, and
        // their maker returns an unwritten fixture.
        return false; // raw MPEG pictures carry no stored frame header
    }
    // A maker that returns more or fewer than n frames makes this fail, and the caller then
    // returns before writing.
    return static_cast<int>(frames.size()) == n;
}

// MPEG-2 pictures, one per frame (decodable, or fake picture headers for Opaque).
bool MakePictures(const FootageFixtureOptions& options, std::vector<MpegPicture>& pictures)
{
    const int n = std::max(0, options.frameCount);
    if (options.frames == FixtureFrames::Opaque) {
        pictures.clear();
        for (int i = 0; i < n; ++i) {
            // With keyInterval 4, frames 0, 4 and 8 get coding type 1 and the others get 2; an
            // interval of 1 or less makes every frame a key frame.
            const bool key = options.keyInterval <= 1 || i % options.keyInterval == 0;
            MpegPicture picture;
            picture.codingType = key ? 1 : 2;
            // Sizes grow by (i × 7) mod 13 extra bytes, so frame 3 is 8 bytes longer than the base
            // size, and each frame's seed differs by its index.
            picture.data = MakeOpaqueMpegPicture(picture.codingType, options.opaquePayloadSize + (i * 7) % 13,
                                                 options.seed * 7919u + static_cast<uint32_t>(i));
            pictures.push_back(std::move(picture));
        }
        return true;
    }
    // For encoded pictures the count is checked against n, as it is for the stored frames.
    pictures = EncodeMpeg2Pictures(n, options.width, options.height, options.keyInterval, options.bFrames);
    return static_cast<int>(pictures.size()) == n;
}

// Raw PES frames (00 00 01 E0), one picture each.
bool MakePesFrames(const FootageFixtureOptions& options, std::vector<FramePayload>& frames)
{
    std::vector<MpegPicture> pictures;
    if (!MakePictures(options, pictures)) {
        return false;
    }
    frames.clear();
    for (size_t i = 0; i < pictures.size(); ++i) {
        FramePayload frame;
        // Presentation times step by 3003 ticks of the 90 kHz clock per frame, starting from 9000:
        // frame 2 is stamped 15006.
        frame.bytes = MakeVideoPesPacket(pictures[i].data, static_cast<LONGLONG>(i) * 3003 + 9000);
        frame.kind = FrameKindOfCodingType(pictures[i].codingType);
        frame.key = pictures[i].codingType == 1;
        frames.push_back(std::move(frame));
    }
    return true;
}

// recordOffset is -1 for the layouts without a per-frame record; the checksum covers the payload
// exactly as it is appended.
FixtureFrame DescribeFrame(const FootageFixtureOptions& options, int i, const FramePayload& payload,
                           LONGLONG recordOffset, LONGLONG dataOffset)
{
    FixtureFrame frame;
    frame.recordOffset = recordOffset;
    frame.dataOffset = dataOffset;
    frame.length = static_cast<DWORD>(payload.bytes.size());
    frame.checksum = Sum32(payload.bytes);
    frame.kind = payload.kind;
    frame.key = payload.key;
    frame.time = FrameTime(options, i);
    frame.sequence = options.firstSequence + i;
    return frame;
}

void FillCommon(FootageFixture& fixture, const std::string& path, int fileType,
                const FootageFixtureOptions& options)
{
    fixture.path = path;
    fixture.fileType = fileType;
    fixture.siteName = options.siteName;
    fixture.cameraName = options.cameraName;
    fixture.headerFrameCount = HeaderCount(options);
    fixture.frameRate = EffectiveRate(options);
}

bool Finish(FootageFixture& fixture, const Bytes& bytes)
{
    // fileSize is set from the bytes even when the write fails; only ok reports success.
    fixture.fileSize = static_cast<LONGLONG>(bytes.size());
    fixture.ok = WriteWhole(fixture.path, bytes);
    return fixture.ok;
}

// Cuts the bytes in the middle of frame cut's data; the frames from it on are dropped from the list.
void ApplyCut(const FootageFixtureOptions& options, Bytes& bytes, std::vector<FixtureFrame>& frames)
{
    // A cut index outside the listed frames leaves the file whole. Cutting frame 3, whose data
    // starts at 1000 with length 301, keeps 1150 bytes and frames 0 to 2.
    if (options.cutInsideFrame < 0 || options.cutInsideFrame >= static_cast<int>(frames.size())) {
        return;
    }
    const FixtureFrame& cut = frames[static_cast<size_t>(options.cutInsideFrame)];
    bytes.resize(static_cast<size_t>(cut.dataOffset + cut.length / 2));
    frames.resize(static_cast<size_t>(options.cutInsideFrame));
}

// The bytes a production writer put into a file of its own.
Bytes ReadBackAndRemove(const std::string& path)
{
    // Used for the side files that the program's directory and index writers produce; the file is
    // removed whatever the read returned.
    Bytes bytes = ReadFileBytes(path);
    std::error_code ignored;
    fs::remove(path, ignored);
    return bytes;
}

// A PCM tone clip of `size` bytes (8000 Hz, 16-bit, mono), each lasting size / 16 ms.
std::vector<AudioClipSpec> MakePcmClips(const FootageFixtureOptions& options)
{
    std::vector<AudioClipSpec> clips;
    // The size is made even and at least 16: 1001 becomes 1000 bytes, which at 16 bytes per ms
    // (8000 Hz, 16-bit, mono) lasts 62 ms.
    const size_t size = std::max<size_t>(16, options.audioClipSize & ~static_cast<size_t>(1));
    const int lengthMs = static_cast<int>(size / 16);
    for (int i = 0; i < options.audioClipCount; ++i) {
        AudioClipSpec clip;
        // The clips follow one another from the start time with no gap.
        clip.start = options.startTime.AddMs64(static_cast<LONGLONG>(i) * lengthMs);
        clip.end = options.startTime.AddMs64(static_cast<LONGLONG>(i + 1) * lengthMs);
        clip.sampleRate = 8000;
        clip.codec = 0;
        clip.bitsPerSample = 16;
        clip.channels = 1;
        clip.pcmLength = static_cast<DWORD>(size);
        clip.bytes.resize(size);
        for (size_t s = 0; s + 1 < size; s += 2) {
            // The sample time counts the samples of all earlier clips, so the 440 Hz tone runs on
            // across clip boundaries; each sample is stored low byte first.
            const double t = static_cast<double>(i * (size / 2) + s / 2) / 8000.0;
            const auto sample = static_cast<int16_t>(std::sin(2.0 * 3.14159265358979 * 440.0 * t) * 6000.0);
            clip.bytes[s] = static_cast<BYTE>(sample & 0xFF);
            clip.bytes[s + 1] = static_cast<BYTE>((sample >> 8) & 0xFF);
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

// The head every stored frame record of the fixtures begins with: rate, event and time of frame n.
template <class Record>
void FillRecordHead(Record& record, const FootageFixtureOptions& options, int n, DWORD frameRate)
{
    record.frameRate = frameRate;
    record.eventType = options.eventType;
    record.time = FrameTime(options, n);
}

// The head of the records that carry the picture structure, frame kind and sequence number too.
template <class Record>
void FillSequencedRecord(Record& record, const FootageFixtureOptions& options, int n,
                         const FramePayload& payload)
{
    // Records of this shape store the rate through EncodeFrameRate10000 rather than through the
    // legacy word.
    FillRecordHead(record, options, n, EncodeFrameRate10000(EffectiveRate(options)));
    record.pictureStructure = options.pictureStructure;
    record.frameKind = static_cast<BYTE>(payload.kind);
    record.sequence = options.firstSequence + n;
}

// The rate word of the older record layouts: the one the options give, else the rate rounded.
DWORD LegacyRateWord(const FootageFixtureOptions& options)
{
    // A zero legacyRateWord derives the word from the rate, so 29.97 fps gives 30.
    return options.legacyRateWord != 0 ? options.legacyRateWord
                                       : static_cast<DWORD>(std::lround(EffectiveRate(options)));
}

// Types 7 and 8.
FootageFixture MakeExportFootage(const std::string& path, bool mpeg, const FootageFixtureOptions& options)
{
    FootageFixture fixture;
    FillCommon(fixture, path, mpeg ? kFootageTypeMph2 : kFootageTypeMlhf, options);
    std::vector<FramePayload> payloads;
    // The MPEG variant carries PES frames and the other carries stored frames; on a failure the
    // fixture is returned unwritten.
    if (!(mpeg ? MakePesFrames(options, payloads) : MakeStoredFrames(options, payloads))) {
        return fixture;
    }
    // The metadata block is appended before the records are written, so each frame's length and
    // checksum include it.
    if (!mpeg && options.frameMetadata) {
        for (size_t i = 0; i < payloads.size(); ++i) {
            va_frames::AppendBlock(payloads[i].bytes, options.frameMetadata(static_cast<int>(i)));
        }
    }
    Bytes bytes;
    AppendMlhfFileHeader(bytes, mpeg ? TRUE : FALSE, HeaderCount(options), options.siteName.c_str(),
                         options.cameraName.c_str(), options.quadCamera);
    for (size_t i = 0; i < payloads.size(); ++i) {
        const int n = static_cast<int>(i);
        MlhfFrameRecord record;
        FillSequencedRecord(record, options, n, payloads[i]);
        // Cells where (c + i) mod 7 is 0 get 0x81, so the marked cells shift by one place from
        // each frame to the next.
        for (size_t c = 0; c < kMotionGridSize; ++c) {
            record.grid[c] = static_cast<BYTE>((c + i) % 7 == 0 ? 0x81 : 0x00);
        }
        const LONGLONG recordOffset = static_cast<LONGLONG>(bytes.size());
        AppendMlhfFrame(bytes, record, payloads[i].bytes);
        FixtureFrame frame = DescribeFrame(options, n, payloads[i], recordOffset,
                                           recordOffset + LONGLONG(kMlhfFrameRecordSize));
        // The fixture expects the grid 54 bytes into the record.
        frame.gridOffset = recordOffset + 54;
        // Overwrites byte 2 of this frame's record; the list is later cut to the frames before it,
        // though the later frames stay in the file.
        if (n == options.damageFrame) {
            bytes[static_cast<size_t>(recordOffset) + 2] = 'X';
        }
        fixture.frames.push_back(frame);
    }
    // Only a damage index that falls within the frames trims the list; the file keeps every frame.
    if (options.damageFrame >= 0 && options.damageFrame < static_cast<int>(fixture.frames.size())) {
        fixture.frames.resize(static_cast<size_t>(options.damageFrame));
    }
    // A cut file ends inside a frame, so it gets no sections and no directory; Finish writes it,
    // and the comma expression returns the fixture.
    if (options.cutInsideFrame >= 0) {
        ApplyCut(options, bytes, fixture.frames);
        return Finish(fixture, bytes), fixture;
    }

    CCompoundFileDirectory directory;
    // Without any extra section no directory is written, and the file holds only the header and
    // the frames.
    const bool anySection =
        options.withAudio || options.withPosText || options.withPtzSettings || options.rawTimeFlag >= 0;
    if (anySection) {
        // The video section spans everything written so far: the file header and every frame
        // record.
        directory.AddSection(kSectionVideo, 0, static_cast<LONGLONG>(bytes.size()));
    }
    if (options.withPosText) {
        // An empty posText falls back to DefaultPosText for the start time; the fixture keeps the
        // text that is written.
        fixture.posText = options.posText.empty() ? DefaultPosText(options.startTime) : options.posText;
        directory.AddSection(kSectionPosText, static_cast<LONGLONG>(bytes.size()),
                             static_cast<LONGLONG>(fixture.posText.size()));
        bytes.insert(bytes.end(), fixture.posText.begin(), fixture.posText.end());
    }
    if (options.rawTimeFlag >= 0) {
        // The raw time flag takes four bytes, low byte first.
        directory.AddSection(kSectionRawTime, static_cast<LONGLONG>(bytes.size()), 4);
        for (int b = 0; b < 4; ++b) {
            bytes.push_back(static_cast<BYTE>(static_cast<DWORD>(options.rawTimeFlag) >> (8 * b)));
        }
    }
    if (options.withPtzSettings) {
        // An empty ptzSettingsText falls back to a default: angle 90, display mode 1, rotated,
        // control type 54.
        const std::string text = options.ptzSettingsText.empty() ? MakePtzSettingsText(90.0, 1, true, 54)
                                                                 : options.ptzSettingsText;
        directory.AddSection(kSectionPtz, static_cast<LONGLONG>(bytes.size()),
                             static_cast<LONGLONG>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    // withAudio with no clips adds no audio section, though the directory is still written for the
    // video.
    if (options.withAudio && options.audioClipCount > 0) {
        fixture.audioClips = MakePcmClips(options);
        // As the exporter writes it: zero bytes up to the next 64 KiB boundary, the header, then each
        // clip's record directly followed by the clip's bytes.
        const LONGLONG header = AppendAudioSection(bytes, options.audioChannelName, fixture.audioClips,
                                                   static_cast<LONGLONG>(bytes.size()), kCountTheClips, 0x00);
        fixture.audioHeaderOffset = header;
        for (size_t i = 0; i < fixture.audioClips.size(); ++i) {
            // Each clip's bytes begin right after its record.
            fixture.audioClipDataOffsets.push_back(AudioClipRecordOffset(header, fixture.audioClips, i) +
                                                   LONGLONG(AudioClipRecordSize));
        }
        // The recorded length is the number of bytes from the audio header to the end of the file,
        // less the header's own size.
        const LONGLONG audioSize =
            static_cast<LONGLONG>(bytes.size()) - header - LONGLONG(kAudioSectionHeaderSize);
        directory.AddSection(kSectionAudio, header, audioSize);
    }
    if (anySection) {
        // The program's directory writer needs a file, so it writes to a side file whose bytes are
        // then appended to the footage; a negative result from Write leaves the fixture unwritten.
        const std::string side = TemporarySidePath(".dir");
        if (directory.Write(side.c_str()) < 0) {
            std::error_code ignored;
            fs::remove(side, ignored);
            return fixture;
        }
        Append(bytes, ReadBackAndRemove(side));
        // The fixture keeps the sections as the directory holds them, for tests to compare with
        // what a reader finds.
        for (int i = 0; i < directory.GetCount(); ++i) {
            CCompoundFileSection section;
            directory.GetSection(i, &section);
            fixture.sections.push_back(section);
        }
    }
    Finish(fixture, bytes);
    return fixture;
}

// A frame index of the frames, written as an index file by the program's writer (version -6) or
// the test writers (oldest, -2..-5). Offsets are taken relative to base.
Bytes BuildIndexBytes(const FootageFixtureOptions& options, const std::vector<FixtureFrame>& frames,
                      LONGLONG base, BYTE streamKind, LONG pictureStructure)
{
    // The event type, capped at 7, picks one bit that is set in each of the four bytes: type 2
    // gives 0x04040404, and type 9 gives 0x80808080, as type 7 does.
    const DWORD eventFlags = 0x01010101u << std::min<DWORD>(options.eventType, 7);
    // Version -1 selects the oldest layout, whose frames keep only a 32-bit offset, the length,
    // the date and the checksum.
    if (options.indexVersion == -1) {
        OldestIndexContent content;
        content.ticks = 1000;
        content.frameRate = EffectiveRate(options);
        content.name = "FOOTAGE.MJP";
        content.eventType = static_cast<LONG>(options.eventType);
        content.pictureStructure = pictureStructure;
        for (const FixtureFrame& frame : frames) {
            OldestIndexFrame record;
            record.offset = static_cast<DWORD>(frame.dataOffset - base);
            record.length = frame.length;
            record.date = frame.time.GetDate();
            record.checksum = frame.checksum;
            content.frames.push_back(record);
        }
        return BuildOldestIndexFile(content);
    }
    // The versioned test writers and the program's index both use this; offsets go in as both 32
    // and 64 bits, relative to base.
    auto fill = [&](CVideoFrameRecord& record, const FixtureFrame& frame) {
        record.m_nFrameKind = frame.kind;
        record.m_dwOffset32 = static_cast<DWORD>(frame.dataOffset - base);
        record.m_dwLength = frame.length;
        record.m_dwCheckSum = frame.checksum;
        record.m_dwEvent = eventFlags;
        record.m_dFrameRate = EffectiveRate(options);
        record.m_nPictureStructure = pictureStructure;
        record.SetTime(frame.time);
        record.m_llSequence = frame.sequence;
        record.m_llOffset = frame.dataOffset - base;
    };
    if (options.indexVersion >= -5 && options.indexVersion <= -2) {
        IndexFileContent content;
        content.ticks = 1;
        // Version -2 stores the event type itself; versions -3 to -5 store the flag word.
        content.eventWord = options.indexVersion == -2 ? options.eventType : eventFlags;
        content.pictureStructure = pictureStructure;
        content.frameRate = EffectiveRate(options);
        content.streamKind = streamKind;
        for (const FixtureFrame& frame : frames) {
            IndexFileFrame indexFrame;
            fill(indexFrame.record, frame);
            content.frames.push_back(indexFrame);
        }
        IndexFileDamage damage;
        damage.badDigest = options.indexBadDigest;
        return BuildVersionedIndexFile(options.indexVersion, content, damage);
    }
    // Every other version, including 0 and -6, goes through the program's own index writer.
    CVideoIndex index;
    index.SetRecordKind(CVideoIndex::kFullRecords);
    index.SetFrameRate(EffectiveRate(options));
    index.SetEventFlags(eventFlags);
    index.SetPictureStructure(pictureStructure);
    index.SetStreamKind(streamKind);
    index.SetTicks(1);
    for (size_t i = 0; i < frames.size(); ++i) {
        CVideoFrameRecord* record = index.GetRecordForWrite(static_cast<LONG>(i));
        // A record that cannot be obtained makes the result empty, which the callers treat as a
        // failure.
        if (record == nullptr) {
            return {};
        }
        fill(*record, frames[i]);
    }
    index.SetCount(static_cast<LONG>(frames.size()));
    const std::string side = TemporarySidePath(".idx");
    if (!index.WriteIndexFile(side.c_str())) {
        std::error_code ignored;
        fs::remove(side, ignored);
        return {};
    }
    Bytes bytes = ReadBackAndRemove(side);
    // indexBadDigest flips one byte 16 bytes from the end; a file shorter than that is returned as
    // written.
    if (options.indexBadDigest && bytes.size() >= 16) {
        bytes[bytes.size() - 16] ^= 0x5A;
    }
    return bytes;
}

// Headerless frames (type 1 data) or PES frames (type 4 data).
FootageFixture MakeHeaderless(const std::string& path, int fileType, bool mpeg,
                              const FootageFixtureOptions& options, Bytes* dataOut = nullptr)
{
    FootageFixture fixture;
    FillCommon(fixture, path, fileType, options);
    std::vector<FramePayload> payloads;
    if (!(mpeg ? MakePesFrames(options, payloads) : MakeStoredFrames(options, payloads))) {
        return fixture;
    }
    Bytes bytes;
    // The rate block is a zeroed block the size of a frame header, with the rounded rate at byte
    // 4, low byte first: 25 fps stores 19 00 00 00. The frames follow the block, so their offsets
    // start at the block's size.
    if (!mpeg && options.rateBlock) {
        bytes.resize(kVideoFrameHeaderSize, 0);
        const DWORD rate = static_cast<DWORD>(std::lround(EffectiveRate(options)));
        for (int b = 0; b < 4; ++b) {
            bytes[4 + b] = static_cast<BYTE>(rate >> (8 * b));
        }
    } else if (!mpeg) {
        fixture.frameRate = 3.0; // no rate block: the reader's default
    } else {
        // The fixture expects 30 fps for PES data whatever the options say.
        fixture.frameRate = 30.0;
    }
    for (size_t i = 0; i < payloads.size(); ++i) {
        const LONGLONG offset = static_cast<LONGLONG>(bytes.size());
        // Frames follow one another with no record between them, so each frame's data offset
        // equals the number of bytes written before it.
        fixture.frames.push_back(DescribeFrame(options, static_cast<int>(i), payloads[i], -1, offset));
        Append(bytes, payloads[i].bytes);
    }
    // dataOut, when given, receives the bytes after any cut, exactly as they are written.
    ApplyCut(options, bytes, fixture.frames);
    if (dataOut != nullptr) {
        *dataOut = bytes;
    }
    Finish(fixture, bytes);
    return fixture;
}

// Types 9 and 10: the data and the side index file.
FootageFixture MakeIndexed(const std::string& path, int fileType, bool mpeg,
                           const FootageFixtureOptions& options)
{
    // The data file is written first; if that fails, the maker stops here and writes no index.
    FootageFixture fixture = MakeHeaderless(path, fileType, mpeg, options);
    if (!fixture.ok) {
        return fixture;
    }
    if (options.withoutIndexFile) {
        return fixture;
    }
    // The index goes into an Index folder beside the footage, created here, under the upper-cased
    // name.
    fixture.indexPath = FixtureIndexPath(path, true);
    Bytes index;
    // indexFirstWordOnly writes only indexFirstWord, as four bytes with the low byte first, in
    // place of an index.
    if (options.indexFirstWordOnly) {
        index.resize(4);
        for (int b = 0; b < 4; ++b) {
            index[b] = static_cast<BYTE>(static_cast<DWORD>(options.indexFirstWord) >> (8 * b));
        }
    } else {
        index =
            BuildIndexBytes(options, fixture.frames, 0, mpeg ? 2 : 3, mpeg ? 1 : options.pictureStructure);
    }
    // An empty index or a failed write marks the whole fixture as failed, though the data file
    // stays on disk.
    fixture.ok = !index.empty() && WriteWhole(fixture.indexPath, index);
    // With an index and no rate block, the expected rate is the effective one; it replaces the 3.0
    // set for bare stored frames.
    if (!mpeg && !options.rateBlock) {
        fixture.frameRate = EffectiveRate(options);
    }
    return fixture;
}

// Types 3 and 6.
FootageFixture MakeEmbeddedIndexFootage(const std::string& path, bool mpim,
                                        const FootageFixtureOptions& options)
{
    FootageFixture fixture;
    FillCommon(fixture, path, mpim ? kFootageTypeMpim : kFootageTypeMjim, options);
    std::vector<FramePayload> payloads;
    if (!(mpim ? MakePesFrames(options, payloads) : MakeStoredFrames(options, payloads))) {
        return fixture;
    }
    // Frame offsets first relative to the frame base; turned absolute once the base is known.
    std::vector<FixtureFrame> frames;
    LONGLONG relative = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
        frames.push_back(DescribeFrame(options, static_cast<int>(i), payloads[i], -1, relative));
        relative += static_cast<LONGLONG>(payloads[i].bytes.size());
    }
    // The index precedes the frames in the file, so it is built first with offsets relative to the
    // frame base; its size then fixes where that base falls.
    const Bytes index =
        BuildIndexBytes(options, frames, 0, mpim ? 2 : 3, mpim ? 1 : options.pictureStructure);
    if (index.empty()) {
        return fixture;
    }
    Bytes bytes;
    AppendIndexedFileHeader(bytes, mpim ? "MPIM" : "MJIM", HeaderCount(options), options.siteName.c_str(),
                            options.cameraName.c_str());
    // The embedded index starts right after the file header.
    fixture.embeddedIndexOffset = static_cast<LONGLONG>(bytes.size());
    Append(bytes, index);
    // Junk letters run from a to z and repeat, between the index and the marker.
    for (size_t j = 0; j < options.junkBeforeMjp; ++j) {
        bytes.push_back(static_cast<BYTE>('a' + j % 26));
    }
    if (!options.omitMjpMarker) {
        bytes.insert(bytes.end(), kMarkerMjp.begin(), kMarkerMjp.end());
    }
    // The frame base follows the marker, or follows the junk when the marker is omitted.
    fixture.frameBase = static_cast<LONGLONG>(bytes.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        // Offsets become absolute only in the fixture; the index written above keeps them relative
        // to the frame base.
        frames[i].dataOffset += fixture.frameBase;
        Append(bytes, payloads[i].bytes);
    }
    fixture.frames = std::move(frames);
    // A cut drops frames from the fixture but not from the embedded index, which still lists them
    // all.
    ApplyCut(options, bytes, fixture.frames);
    Finish(fixture, bytes);
    return fixture;
}

} // namespace

// Type 2.
FootageFixture MakeFrameInfoFootage(const std::string& path, const FootageFixtureOptions& options)
{
    FootageFixture fixture;
    FillCommon(fixture, path, kFootageTypeFrameInfo, options);
    std::vector<FramePayload> payloads;
    if (!MakeStoredFrames(options, payloads)) {
        return fixture;
    }
    Bytes bytes;
    AppendFrameInfoFileHeader(bytes, HeaderCount(options), options.siteName.c_str(),
                              options.cameraName.c_str());
    const DWORD rateWord = LegacyRateWord(options);
    // The expected rate is what the legacy word decodes to, not the effective rate.
    fixture.frameRate = DecodeLegacyFrameRate(rateWord);
    for (size_t i = 0; i < payloads.size(); ++i) {
        const int n = static_cast<int>(i);
        FrameInfoFrameRecord record;
        FillRecordHead(record, options, n, rateWord);
        const LONGLONG recordOffset = static_cast<LONGLONG>(bytes.size());
        AppendFrameInfoFrame(bytes, record, payloads[i].bytes);
        FixtureFrame frame = DescribeFrame(options, n, payloads[i], recordOffset,
                                           recordOffset + LONGLONG(kFrameInfoFrameRecordSize));
        frame.kind = kFrameKindIntra; // every frame of a type 2 file is a key frame
        frame.key = true;
        frame.time.SetMilliseconds(0); // short time stamps
        fixture.frames.push_back(frame);
        // The damaged frame is listed first and is then dropped, together with every later frame,
        // below; all of them stay in the file.
        if (n == options.damageFrame) {
            // Width 0 in the stored frame header.
            for (int b = 0; b < 4; ++b) {
                bytes[static_cast<size_t>(frame.dataOffset) + 4 + b] = 0;
            }
        }
    }
    if (options.damageFrame >= 0 && options.damageFrame < static_cast<int>(fixture.frames.size())) {
        fixture.frames.resize(static_cast<size_t>(options.damageFrame));
    }
    ApplyCut(options, bytes, fixture.frames);
    Finish(fixture, bytes);
    return fixture;
}

namespace {

// Type 5, its records holding the frames of the given maker.
FootageFixture MakeMphfOf(const std::string& path, const FootageFixtureOptions& options,
                          bool (*makeFrames)(const FootageFixtureOptions&, std::vector<FramePayload>&))
{
    FootageFixture fixture;
    FillCommon(fixture, path, kFootageTypeMphf, options);
    std::vector<FramePayload> payloads;
    // Type 5 records hold either PES frames or stored frames, as makeFrames decides; no damage
    // option applies to this type.
    if (!makeFrames(options, payloads)) {
        return fixture;
    }
    Bytes bytes;
    AppendMphfFileHeader(bytes, HeaderCount(options), options.siteName.c_str(), options.cameraName.c_str(),
                         options.quadCamera);
    const DWORD rateWord = LegacyRateWord(options);
    fixture.frameRate = DecodeLegacyFrameRate(rateWord);
    for (size_t i = 0; i < payloads.size(); ++i) {
        const int n = static_cast<int>(i);
        MphfFrameRecord record;
        FillRecordHead(record, options, n, rateWord);
        record.pictureStructure = options.pictureStructure;
        const LONGLONG recordOffset = static_cast<LONGLONG>(bytes.size());
        AppendMphfFrame(bytes, record, payloads[i].bytes);
        FixtureFrame frame = DescribeFrame(options, n, payloads[i], recordOffset,
                                           recordOffset + LONGLONG(kMphfFrameRecordSize));
        // Expected times lose their milliseconds, as they do for type 2.
        frame.time.SetMilliseconds(0);
        fixture.frames.push_back(frame);
    }
    ApplyCut(options, bytes, fixture.frames);
    Finish(fixture, bytes);
    return fixture;
}

} // namespace

// Type 5.
FootageFixture MakeMphfFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeMphfOf(path, options, MakePesFrames);
}

// Type 5 records holding stored frames (a frame header with a codec tag) in place of raw MPEG.
FootageFixture MakeMphfFootageOfStoredFrames(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeMphfOf(path, options, MakeStoredFrames);
}

// Type 11.
FootageFixture MakeM430Footage(const std::string& path, const FootageFixtureOptions& options)
{
    FootageFixture fixture;
    FillCommon(fixture, path, kFootageTypeM430, options);
    const int videoCount = options.noSections ? 0 : std::max(0, options.videoSections);
    const bool audio = !options.noSections && options.withAudioSection;

    // Each section's bytes, built apart; the table's offsets follow from their sizes.
    std::vector<Bytes> bodies;
    std::vector<FixtureSection> sections;
    for (int v = 0; v < videoCount; ++v) {
        FootageFixtureOptions sectionOptions = options;
        // Each video section gets its own seed, 101 apart from the last, so opaque payloads differ
        // between sections.
        sectionOptions.seed = options.seed + static_cast<uint32_t>(v) * 101u;
        std::vector<FramePayload> payloads;
        if (!MakeStoredFrames(sectionOptions, payloads)) {
            return fixture;
        }
        Bytes body;
        M430VideoSection header;
        header.headerLength = static_cast<LONG>(kM430VideoSectionSize);
        header.siteName = options.siteName.c_str();
        header.cameraName = (options.cameraName + " " + std::to_string(v + 1)).c_str();
        header.quadCamera = options.quadCamera;
        header.frameCount = HeaderCount(options);
        AppendM430VideoSection(body, header);
        FixtureSection section;
        section.kind = 0;
        for (size_t i = 0; i < payloads.size(); ++i) {
            const int n = static_cast<int>(i);
            M430FrameRecord record;
            FillSequencedRecord(record, options, n, payloads[i]);
            // Offsets are relative to the section body here; they become absolute once the table
            // fixes where each body starts.
            const LONGLONG recordOffset = static_cast<LONGLONG>(body.size()); // relative for now
            AppendM430Frame(body, record, payloads[i].bytes);
            FixtureFrame frame = DescribeFrame(options, n, payloads[i], recordOffset,
                                               recordOffset + LONGLONG(kM430FrameRecordSize));
            // In this record layout the fixture expects the grid 66 bytes in.
            frame.gridOffset = recordOffset + 66;
            // Damage works as in the export types: byte 2 of the record is overwritten and the
            // listed frames are cut back to those before it.
            if (n == options.damageFrame) {
                body[static_cast<size_t>(recordOffset) + 2] = 'X';
            }
            section.frames.push_back(frame);
        }
        if (options.damageFrame >= 0 && options.damageFrame < static_cast<int>(section.frames.size())) {
            section.frames.resize(static_cast<size_t>(options.damageFrame));
        }
        bodies.push_back(std::move(body));
        sections.push_back(std::move(section));
    }
    std::vector<AudioClipSpec> clips;
    if (audio) {
        clips = MakePcmClips(options);
        Bytes body;
        if (options.displaceAudioHeader) {
            body.resize(static_cast<size_t>(kAudioSectionSearchStep), 0); // the table points 64 KiB early
        }
        // marker is where the audio header starts within the body, after any displacement padding.
        const size_t marker = body.size();
        AppendAudioSectionHeader(body, options.audioChannelName.c_str(), static_cast<LONG>(clips.size()));
        for (const AudioClipSpec& clip : clips) {
            Append(body, BuildAudioClipRecord(clip)); // the record and the clip's bytes
        }
        FixtureSection section;
        section.kind = kM430SectionAudio;
        section.audioHeaderOffset = static_cast<LONGLONG>(marker); // relative for now
        // audioSectionFirst puts the audio section before every video section; otherwise it goes
        // after them.
        const size_t at = options.audioSectionFirst ? 0 : bodies.size();
        bodies.insert(bodies.begin() + static_cast<std::ptrdiff_t>(at), std::move(body));
        sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(at), std::move(section));
        fixture.audioClips = clips;
    }

    // Bodies start after the file header and one table entry per section: with two sections, the
    // first starts at kM430HeaderSize + 2 × kM430SectionEntrySize, and each following body starts
    // where the previous one ends.
    LONGLONG offset = static_cast<LONGLONG>(kM430HeaderSize + kM430SectionEntrySize * sections.size());
    std::vector<M430Section> table;
    for (size_t s = 0; s < sections.size(); ++s) {
        table.push_back(M430Section{offset, sections[s].kind});
        sections[s].offset = offset;
        for (FixtureFrame& frame : sections[s].frames) {
            frame.recordOffset += offset;
            frame.dataOffset += offset;
            frame.gridOffset += offset;
        }
        // Only a section with a non-negative audio header offset gets clip data offsets, each one
        // just after its clip's record.
        if (sections[s].audioHeaderOffset >= 0) {
            sections[s].audioHeaderOffset += offset;
            fixture.audioHeaderOffset = sections[s].audioHeaderOffset;
            for (size_t i = 0; i < clips.size(); ++i) {
                fixture.audioClipDataOffsets.push_back(
                    AudioClipRecordOffset(sections[s].audioHeaderOffset, clips, i) +
                    LONGLONG(AudioClipRecordSize));
            }
        }
        offset += static_cast<LONGLONG>(bodies[s].size());
    }
    Bytes bytes;
    // The header announces the per-section count multiplied by the number of video sections.
    AppendM430FileHeader(bytes, HeaderCount(options) * videoCount, 0, table);
    for (const Bytes& body : bodies) {
        Append(bytes, body);
    }
    // fixture.frames mirrors the first video section in table order.
    for (const FixtureSection& section : sections) {
        if (section.kind == 0) {
            fixture.frames = section.frames;
            break;
        }
    }
    fixture.m430Sections = std::move(sections);
    Finish(fixture, bytes);
    return fixture;
}

namespace {

// Types 12 and 13.
FootageFixture MakeProgramStream(const std::string& path, bool trailers, const FootageFixtureOptions& options)
{
    FootageFixture fixture;
    FillCommon(fixture, path, trailers ? kFootageTypeQjx2 : kFootageTypeQjx1, options);
    // Program streams are expected at 30 fps whatever the options say.
    fixture.frameRate = 30.0;
    std::vector<MpegPicture> pictures;
    if (!MakePictures(options, pictures)) {
        return fixture;
    }
    // MP2 audio at 48 kHz: 1152 samples (2160 ticks of 90 kHz) per audio frame.
    std::vector<std::vector<BYTE>> audioFrames;
    if (options.withMpegAudio) {
        // This is enough audio frames to cover the video: 10 pictures take 30030 ticks, 30030 /
        // 2160 gives 13, and adding 2 makes 15.
        const int needed = static_cast<int>(pictures.size() * 3003 / 2160) + 2;
        audioFrames = EncodeMp2Audio(48000, 2, needed);
        if (audioFrames.empty()) {
            return fixture;
        }
    }
    // The type with trailers always gets the file header; the type without gets it only on
    // request. A headerless file is expected to report placeholder site and camera names.
    const bool header = trailers || options.qjxHeader;
    const CDateTimeMs base = options.startTime;
    fixture.timeBase = base;
    Bytes bytes;
    if (header) {
        // The header's last time is the start plus pictures × 1001 / 30 ms: 10 pictures give 333
        // ms.
        const CDateTimeMs last = base.AddMs64(static_cast<LONGLONG>(pictures.size()) * 1001 / 30);
        AppendQjxFileHeader(bytes, trailers ? TRUE : FALSE, HeaderCount(options), options.siteName.c_str(),
                            options.cameraName.c_str(), base, last);
    } else {
        fixture.siteName = "Unknown Site";
        fixture.cameraName = "Unknown Camera";
    }
    size_t nextAudio = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int n = static_cast<int>(i);
        // Each pack's clock reference is the picture's start tick, and the video stamp is 9000
        // ticks later.
        const uint64_t scr = static_cast<uint64_t>(i) * 3003;
        const std::vector<BYTE> video =
            MakeVideoPesPacket(pictures[i].data, static_cast<LONGLONG>(scr) + 9000);
        std::vector<std::vector<BYTE>> audio;
        // An audio frame joins the first pack whose interval ends after the frame starts. Pack 0
        // (up to 3003) takes audio frames 0 and 1, at 0 and 2160; pack 1 takes frame 2, at 4320;
        // frame 3, at 6480, waits for pack 2.
        while (nextAudio < audioFrames.size() && nextAudio * 2160 < (i + 1) * 3003) {
            audio.push_back(MakePesPacket(0xC0, audioFrames[nextAudio],
                                          static_cast<LONGLONG>(nextAudio * 2160) + 9000, false));
            ++nextAudio;
        }
        // options.oversizePack names the one frame whose pack must exceed kMaxPackLength by 4
        // bytes; the other packs keep their natural size.
        const size_t minimum = n == options.oversizePack ? static_cast<size_t>(kMaxPackLength) + 4 : 0;
        Bytes pack = MakeProgramStreamPack(scr, video, audio, false, minimum);
        // The sum is taken before any trailer is added.
        const DWORD sum = Sum32(pack);
        if (trailers) {
            // The frame that options.badTrailerFrame names gets a trailer that does not match its
            // pack.
            if (n == options.badTrailerFrame) {
                AppendBadChecksumTrailer(pack);
            } else {
                AppendChecksumTrailer(pack);
            }
        }
        // frame.checksum keeps the sum taken before this change, so it no longer matches the
        // pack's bytes; the search starts 16 + kVideoPesHeaderSize bytes in, plus half the video
        // size.
        if (trailers && n == options.tamperFrame) {
            // One payload byte changed after the sum was taken; chosen so that no start code forms.
            for (size_t k = 16 + kVideoPesHeaderSize + video.size() / 2; k < video.size(); ++k) {
                const BYTE changed = pack[k] ^ 0x40;
                if (pack[k] > 1 && changed > 1) {
                    pack[k] = changed;
                    break;
                }
            }
        }
        FixtureFrame frame;
        frame.dataOffset = static_cast<LONGLONG>(bytes.size());
        const bool goodTrailer = trailers && n != options.badTrailerFrame;
        // A good trailer is not counted in the frame's length or sum; with a bad trailer, the
        // whole pack, trailer included, counts as the frame.
        frame.length = static_cast<DWORD>(pack.size() - (goodTrailer ? kChecksumTrailerSize : 0));
        frame.checksum = goodTrailer ? sum : Sum32(pack);
        frame.kind = FrameKindOfCodingType(pictures[i].codingType);
        frame.key = pictures[i].codingType == 1;
        // Frame n is stamped (n + 1) × 1001 / 30 ms after the start, so frame 0 is at 33 ms and
        // frame 2 at 100 ms; sequence numbers start at 0 whatever firstSequence says.
        frame.time = base.AddMs64((static_cast<LONGLONG>(n) + 1) * 1001 / 30);
        frame.sequence = n;
        fixture.frames.push_back(frame);
        Append(bytes, pack);
    }
    ApplyCut(options, bytes, fixture.frames);
    Finish(fixture, bytes);
    return fixture;
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

// Opaque and JPEG frames need no encoder; the other kinds depend on the named libavcodec encoder
// being present.
bool IsFixtureFramesAvailable(FixtureFrames frames)
{
    switch (frames) {
    case FixtureFrames::Opaque:
    case FixtureFrames::Jpeg:
        return true;
    case FixtureFrames::H264:
        return HasLibavcodecEncoder("libx264");
    case FixtureFrames::Mpeg4:
        return HasLibavcodecEncoder("mpeg4");
    case FixtureFrames::Mpeg2:
        return HasLibavcodecEncoder("mpeg2video");
    }
    return false;
}

CDateTimeMs FixtureStartTime()
{
    // A fixed start time keeps every fixture's frame times the same from run to run.
    return CDateTimeMs(2024, 3, 5, 10, 20, 30, 0);
}

std::string FixtureIndexPath(const std::string& footagePath, bool createFolder)
{
    const fs::path footage(footagePath);
    // The name is upper-cased, and a final .MJP becomes .IDX: cam1.mjp gives Index/CAM1.IDX, while
    // cam1.dat stays CAM1.DAT.
    std::string name = Upper(footage.filename().string());
    const std::string::size_type dot = name.rfind(".MJP");
    if (dot != std::string::npos && dot + 4 == name.size()) {
        name.replace(dot, 4, ".IDX");
    }
    const fs::path folder = footage.parent_path() / "Index";
    // The Index folder is created only on request, and errors in creating it are ignored.
    if (createFolder) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
    }
    return (folder / name).string();
}

std::string DefaultPosText(const CDateTimeMs& start)
{
    // Stamps take the form year-month-day hour:minute:second, at whole seconds after the start.
    auto stamp = [&start](int seconds) {
        const COleDateTime time = start.AddMs(seconds * 1000).GetOleDateTime();
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(),
                      time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
        return std::string(text);
    };
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    // The text is a header row followed by three item rows at 0, 1 and 2 seconds after the start;
    // the second amount begins with a byte outside ASCII.
    std::string text = "Time" + f + "Item" + f + "Amount" + r;
    text += stamp(0) + f + "Coffee" + f + "2.50" + r;
    text += stamp(1) + f + "Sandwich" + f + "\x80" + "4.20" + r;
    text += stamp(2) + f + "Total" + f + "6.70" + r;
    return text;
}

std::string MakePtzSettingsText(double sourceAngle, int dispMode, bool rotate, int controlType)
{
    static const char* const kViewFields[] = {"Angle",       "Zoom",      "UpOrDown",
                                              "LeftOrRight", "ZoomWidth", "ZoomHeight"};
    static const char* const kPrefixes[] = {"Source", "ChanRT", "ChanLD", "ChanRD"};
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    std::string names;
    std::string values;
    auto add = [&](const std::string& name, const std::string& value) {
        names += name + f;
        values += value + f;
    };
    // Four views of six fields each, then six settings, make 30 columns in one row of names and
    // one row of values. View 0's angle is sourceAngle and view v's is otherwise 45 × v; its zoom
    // is 100 + 50 × v, so view 2 gives 90.0 and 200.
    for (int v = 0; v < 4; ++v) {
        for (int k = 0; k < 6; ++k) {
            std::string value = "0";
            if (k == 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", v == 0 ? sourceAngle : 45.0 * v);
                value = text;
            } else if (k == 1) {
                value = std::to_string(100 + 50 * v);
            }
            add(std::string(kPrefixes[v]) + kViewFields[k], value);
        }
    }
    add("DispMode", std::to_string(dispMode));
    add("Rotate", rotate ? "true" : "false");
    add("BlankAreaWidth", "16");
    add("BlankAreaHeight", "8");
    add("CentralizeEnabled", "false");
    add("ControlType", std::to_string(controlType));
    // The trailing field separator of each row becomes the row separator.
    names.back() = CTextRecordSet::kRowSeparator;
    values.back() = CTextRecordSet::kRowSeparator;
    return names + values;
}

std::string FixturePath(const std::string& name)
{
    // Each call makes a new folder, so tests can reuse the same file name without clashing.
    static std::atomic<unsigned> counter{0};
    const fs::path folder = fs::temp_directory_path() / ("footage_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(counter.fetch_add(1)));
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return (folder / name).string();
}

FootageFixture MakeMlhfFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeExportFootage(path, false, options);
}

FootageFixture MakeMph2Footage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeExportFootage(path, true, options);
}

FootageFixture MakeRawFrameFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeHeaderless(path, kFootageTypeRawFrames, false, options);
}

FootageFixture MakeMjimFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeEmbeddedIndexFootage(path, false, options);
}

FootageFixture MakeMpimFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeEmbeddedIndexFootage(path, true, options);
}

FootageFixture MakeMpegStreamFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeHeaderless(path, kFootageTypeMpegStream, true, options);
}

FootageFixture MakeIndexedRawFrameFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeIndexed(path, kFootageTypeIndexedRawFrames, false, options);
}

FootageFixture MakeIndexedMpegStreamFootage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeIndexed(path, kFootageTypeIndexedMpegStream, true, options);
}

FootageFixture MakeQjx1Footage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeProgramStream(path, false, options);
}

FootageFixture MakeQjx2Footage(const std::string& path, const FootageFixtureOptions& options)
{
    return MakeProgramStream(path, true, options);
}

FootageFixture MakeFootageOfType(int fileType, const std::string& path, const FootageFixtureOptions& options)
{
    switch (fileType) {
    // Type none gets a few bytes of no known layout and no frames.
    case kFootageTypeNone: {
        FootageFixture fixture;
        FillCommon(fixture, path, kFootageTypeNone, options);
        // Neither a magic, a start code, a valid frame header nor a rate block.
        Bytes bytes = {'N', 'O', 'P', 'E', 0x10, 0x20, 0x30};
        Finish(fixture, bytes);
        return fixture;
    }
    case kFootageTypeRawFrames:
        return MakeRawFrameFootage(path, options);
    case kFootageTypeFrameInfo:
        return MakeFrameInfoFootage(path, options);
    case kFootageTypeMjim:
        return MakeMjimFootage(path, options);
    case kFootageTypeMpegStream:
        return MakeMpegStreamFootage(path, options);
    case kFootageTypeMphf:
        return MakeMphfFootage(path, options);
    case kFootageTypeMpim:
        return MakeMpimFootage(path, options);
    case kFootageTypeMlhf:
        return MakeMlhfFootage(path, options);
    case kFootageTypeMph2:
        return MakeMph2Footage(path, options);
    case kFootageTypeIndexedRawFrames:
        return MakeIndexedRawFrameFootage(path, options);
    case kFootageTypeIndexedMpegStream:
        return MakeIndexedMpegStreamFootage(path, options);
    case kFootageTypeM430:
        return MakeM430Footage(path, options);
    case kFootageTypeQjx1:
        return MakeQjx1Footage(path, options);
    case kFootageTypeQjx2:
        return MakeQjx2Footage(path, options);
    // An unknown type returns an empty fixture and writes no file.
    default:
        return FootageFixture{};
    }
}

} // namespace reelo::test
