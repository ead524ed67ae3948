/*
 * Builds seed inputs for the fuzz targets: a fixed map ties each target name to a maker that
 * returns named byte vectors, built from the test-support writers and encoders and from
 * hand-written texts. FuzzTargetNames lists the map's keys, MakeFuzzSeeds runs one target's maker,
 * and WriteFuzzSeeds writes that maker's seeds as numbered files into a folder it empties first.
 * Makers that need whole files on disk write them into a ScratchFolder, read the bytes back and
 * let the folder be removed when they return. Most seeds that come from an encoder are added only
 * when it returns something, so the number of seeds a target gets can differ from build to build.
 */
#include "tests/support/fuzz_seeds.h"

#include "analytics/model/va_metadata.h"
#include "core/byte_order.h"
#include "core/language_module.h"
#include "core/shared_image.h"
#include "core/text_record_set.h"
#include "decode/g711_codec.h"
#include "decode/g7221_codec.h"
#include "decode/g726_codec.h"
#include "footage/readers/footage_file_type.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/decode_audio_bytes.h"
#include "tests/support/decore_streams.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/external_analytics_fuzz_seeds.h"
#include "tests/support/face_fuzz_seeds.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/haar_cascade_text.h"
#include "tests/support/heatmap_fuzz_seeds.h"
#include "tests/support/index_file_writers.h"
#include "tests/support/link_fuzz_seeds.h"
#include "tests/support/more_fuzz_seeds.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg2_test_writer.h"
#include "tests/support/mpeg4_streams.h"
#include "tests/support/mpeg_audio_clips.h"
#include "tests/support/mpeg_stream_writers.h"
#include "tests/support/parser_fuzz_seeds.h"
#include "tests/support/va_frames.h"
#include "tests/support/va_segment_fuzz_seeds.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

namespace reelo::test {
namespace {

namespace fs = std::filesystem;

using SeedList = std::vector<FuzzSeed>;

// Names may repeat (several makers add "stored-jpeg" or the like in a loop); WriteFuzzSeeds puts a
// running number in front of each name, so the files still differ.
void Add(SeedList& seeds, const std::string& name, std::vector<BYTE> bytes)
{
    seeds.push_back({name, std::move(bytes)});
}

// Takes the vector by value, so the caller's bytes stay whole; a length at or past the end keeps
// every byte, e.g. Cut of 20 bytes to 60 returns the same 20 bytes.
std::vector<BYTE> Cut(std::vector<BYTE> bytes, size_t length)
{
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

// Concatenates the parts in order; empty parts add nothing and an empty list gives an empty
// vector.
std::vector<BYTE> Join(const std::vector<std::vector<BYTE>>& parts)
{
    std::vector<BYTE> all;
    for (const std::vector<BYTE>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A folder of its own for the fixture makers, which write whole files (and side index files);
// removed again when the seeds are taken.
class ScratchFolder {
public:
    // The process id keeps folders of separate processes apart and the atomic counter keeps
    // folders made in one process apart, e.g. fuzz_seeds_4711_0, then fuzz_seeds_4711_1. A failure
    // to create the folder is swallowed; the makers judge their fixtures by the fixture's own
    // result instead.
    ScratchFolder()
    {
        static std::atomic<unsigned> counter{0};
        m_path = fs::temp_directory_path() /
                 ("fuzz_seeds_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
        std::error_code ignored;
        fs::create_directories(m_path, ignored);
    }
    // Removes the whole tree, side index files included; errors are swallowed through the
    // error_code overload, so destruction does not throw.
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the original is still
    // writing into it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Only joins the name under the folder; the file itself is made by whoever writes to this
    // path.
    std::string Path(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// Few, small frames: libFuzzer mutates inputs up to the size of the largest seed.
FootageFixtureOptions SmallFootage()
{
    FootageFixtureOptions options;
    options.frameCount = 3;
    options.opaquePayloadSize = 24;
    options.videoSections = 1;
    options.withAudioSection = false; // the makers place audio at a 64 KiB boundary
    return options;
}

// A type 11 file with its audio section right behind the video, so that the section search finds
// it in a small file.
std::vector<BYTE> SmallM430WithAudio()
{
    // The video section starts right behind the file header and its two section entries, which
    // must match the two sections handed to AppendM430FileHeader below.
    const LONGLONG videoOffset = static_cast<LONGLONG>(kM430HeaderSize + 2 * kM430SectionEntrySize);
    Bytes body;
    M430VideoSection video;
    video.headerLength = static_cast<LONG>(kM430VideoSectionSize);
    video.siteName = "Site";
    video.cameraName = "Camera";
    video.quadCamera = 4;
    video.frameCount = 2;
    AppendM430VideoSection(body, video);
    for (uint32_t i = 0; i < 2; ++i) {
        M430FrameRecord record;
        record.frameRate = 250000;
        // Frame times step by 40 ms from the fixture start time.
        record.time = FixtureStartTime().AddMs(40 * static_cast<int>(i));
        // The first frame is a key frame (kind 5, tag "264K") and the second a predicted one (kind
        // 2, tag "264P"), so the frame kinds and the stored tags agree.
        record.frameKind = i == 0 ? 5 : 2;
        record.sequence = i + 1;
        AppendM430Frame(body, record, MakeStoredFrame(352, 240, i == 0 ? "264K" : "264P", 24, i + 1));
    }
    // Taken before the audio bytes are appended, so it points at the first audio byte, right
    // behind the last video frame record.
    const LONGLONG audioOffset = videoOffset + static_cast<LONGLONG>(body.size());
    const std::vector<AudioClipSpec> clips = MakeAudioClips(FixtureStartTime(), 1, 32);
    const std::vector<BYTE> info = BuildAudioInfoHeader("Audio 1", 1);
    body.insert(body.end(), info.begin(), info.end());
    // at throws when MakeAudioClips returns no clip instead of reading past the end.
    const std::vector<BYTE> clip = BuildAudioClipRecord(clips.at(0));
    body.insert(body.end(), clip.begin(), clip.end());

    Bytes file;
    M430Section videoSection;
    videoSection.offset = videoOffset;
    M430Section audioSection;
    audioSection.offset = audioOffset;
    audioSection.kind = kM430SectionAudio;
    // The body follows the header and section entries directly, so the offsets computed above hold
    // only if the header takes exactly kM430HeaderSize plus two entries.
    AppendM430FileHeader(file, 2, 0, {videoSection, audioSection});
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// ---- footage_detect_fuzz: whole footage files ----

SeedList FootageSeeds()
{
    // Lives until the function returns; every file is read back into memory before the folder goes
    // away.
    ScratchFolder scratch;
    SeedList seeds;
    // Adds a seed only for a fixture that succeeded with a non-empty file, but returns the bytes
    // either way so a caller can derive further seeds from them.
    auto make = [&](const std::string& name, int fileType, const FootageFixtureOptions& options) {
        const std::string path = scratch.Path(name + ".mjp");
        const FootageFixture fixture = MakeFootageOfType(fileType, path, options);
        std::vector<BYTE> bytes = ReadFileBytes(path);
        if (fixture.ok && !bytes.empty()) {
            Add(seeds, name, bytes);
        }
        return bytes;
    };
    // Runs from kFootageTypeNone through kFootageTypeLast inclusive, so the no-type case is fed to
    // the detector too.
    for (int type = kFootageTypeNone; type <= kFootageTypeLast; ++type) {
        make("type" + std::to_string(type), type, SmallFootage());
    }

    // The compound sections of an export file (the audio section lies at a 64 KiB boundary, so it
    // is left to the readers' own tests).
    FootageFixtureOptions sections = SmallFootage();
    sections.withPosText = true;
    sections.withPtzSettings = true;
    sections.rawTimeFlag = 1;
    // Kept so the cut seeds below can be taken from the same file.
    const std::vector<BYTE> mlhf = make("type7-sections", kFootageTypeMlhf, sections);

    FootageFixtureOptions damaged = SmallFootage();
    damaged.damageFrame = 1;
    make("type7-damaged-frame", kFootageTypeMlhf, damaged);
    make("type11-damaged-frame", kFootageTypeM430, damaged);
    Add(seeds, "type11-audio", SmallM430WithAudio());
    FootageFixtureOptions trailers = SmallFootage();
    trailers.tamperFrame = 1;
    trailers.badTrailerFrame = 2;
    make("type13-tampered", kFootageTypeQjx2, trailers);
    FootageFixtureOptions rate = SmallFootage();
    rate.rateBlock = true;
    make("type1-rate-block", kFootageTypeRawFrames, rate);

    // Cut short: inside the header, the first record and the directory.
    if (!mlhf.empty()) {
        // Cuts at 60 and 300 bytes and 10 bytes before the end stop the file inside the header,
        // inside the first record and inside the directory, as the comment above says.
        Add(seeds, "type7-cut-header", Cut(mlhf, 60));
        Add(seeds, "type7-cut-record", Cut(mlhf, 300));
        Add(seeds, "type7-cut-footer", Cut(mlhf, mlhf.size() - 10));
    }
    // The empty input, so detection of a zero-length file is always among the seeds.
    Add(seeds, "empty", {});
    return seeds;
}

// ---- footage_reader_fuzz: a type, the footage file and its side index file ----

// The input of footage_reader_fuzz: the type as its first byte (1 + byte % 13), the footage
// length in four little-endian bytes, the footage and then the side index file.
std::vector<BYTE> ReaderInput(int fileType, const std::vector<BYTE>& footage, const std::vector<BYTE>& index)
{
    // Byte 0 is fileType - 1, which the target maps back through 1 + byte % 13, e.g. type 11 gives
    // byte 10 and 1 + 10 % 13 = 11. The length follows least significant byte first, e.g. 300
    // bytes give 2C 01 00 00; the index file takes whatever follows the footage.
    std::vector<BYTE> input = {static_cast<BYTE>(fileType - 1)};
    const auto length = static_cast<uint32_t>(footage.size());
    for (int b = 0; b < 4; ++b) {
        input.push_back(static_cast<BYTE>(length >> (8 * b)));
    }
    input.insert(input.end(), footage.begin(), footage.end());
    input.insert(input.end(), index.begin(), index.end());
    return input;
}

SeedList FootageReaderSeeds()
{
    // Same pattern as FootageSeeds, but a seed also carries the fixture's side index file when the
    // fixture names one.
    ScratchFolder scratch;
    SeedList seeds;
    auto make = [&](const std::string& name, int fileType, const FootageFixtureOptions& options) {
        const std::string path = scratch.Path(name + ".mjp");
        const FootageFixture fixture = MakeFootageOfType(fileType, path, options);
        const std::vector<BYTE> footage = ReadFileBytes(path);
        // Failed fixtures add nothing, so later code must not assume a given seed exists.
        if (!fixture.ok || footage.empty()) {
            return;
        }
        std::vector<BYTE> index;
        if (!fixture.indexPath.empty()) {
            index = ReadFileBytes(fixture.indexPath);
        }
        Add(seeds, name, ReaderInput(fileType, footage, index));
    };
    // Enough frames for a key frame in the middle, few enough for small inputs.
    FootageFixtureOptions small = SmallFootage();
    // Six frames with a key interval of 3 put a second key frame in the middle of the file.
    small.frameCount = 6;
    small.keyInterval = 3;
    // Starts at 1, because ReaderInput stores fileType - 1 and the target only produces types from
    // 1 up.
    for (int type = 1; type <= kFootageTypeLast; ++type) {
        make("type" + std::to_string(type), type, small);
    }
    FootageFixtureOptions width0 = small;
    width0.damageFrame = 2;
    make("type2-width-0", kFootageTypeFrameInfo, width0);
    make("type11-damaged-record", kFootageTypeM430, width0);
    FootageFixtureOptions twoSections = small;
    twoSections.videoSections = 2;
    make("type11-two-sections", kFootageTypeM430, twoSections);
    // The same with the loader threads indexing in small batches (the type byte's second choice).
    if (!seeds.empty() && seeds.back().name == "type11-two-sections") {
        std::vector<BYTE> loaders = seeds.back().bytes;
        // Raising byte 0 by kFootageTypeLast keeps the type read the same when that is 13, e.g. 10
        // becomes 23 and 1 + 23 % 13 is still 11, while the byte moves into the range that selects
        // the loader threads.
        loaders[0] = static_cast<BYTE>(loaders[0] + kFootageTypeLast);
        Add(seeds, "type11-two-sections-loaders", loaders);
    }
    // This file is built by hand and has no side index file, so the index part is empty.
    Add(seeds, "type11-audio", ReaderInput(kFootageTypeM430, SmallM430WithAudio(), {}));
    FootageFixtureOptions cut = small;
    cut.cutInsideFrame = 3;
    // These four types are written with cutInsideFrame set, so each ends inside frame 3.
    for (const int type :
         {kFootageTypeRawFrames, kFootageTypeMpegStream, kFootageTypeMphf, kFootageTypeQjx1}) {
        make("type" + std::to_string(type) + "-cut", type, cut);
    }
    FootageFixtureOptions rate = small;
    rate.rateBlock = true;
    make("type1-rate-block", kFootageTypeRawFrames, rate);
    make("type9-rate-block", kFootageTypeIndexedRawFrames, rate);
    FootageFixtureOptions legacy = small;
    legacy.legacyRateWord = 300000;
    make("type5-rate-word", kFootageTypeMphf, legacy);
    FootageFixtureOptions oldIndex = small;
    oldIndex.indexVersion = -1;
    make("type9-oldest-index", kFootageTypeIndexedRawFrames, oldIndex);
    make("type10-oldest-index", kFootageTypeIndexedMpegStream, oldIndex);
    FootageFixtureOptions badDigest = small;
    badDigest.indexBadDigest = true;
    make("type3-bad-digest", kFootageTypeMjim, badDigest);
    make("type9-bad-digest", kFootageTypeIndexedRawFrames, badDigest);
    FootageFixtureOptions noMarker = small;
    noMarker.omitMjpMarker = true;
    make("type6-no-marker", kFootageTypeMpim, noMarker);
    FootageFixtureOptions bare = small;
    bare.qjxHeader = false;
    bare.withMpegAudio = true;
    make("type12-bare-with-audio", kFootageTypeQjx1, bare);
    FootageFixtureOptions tampered = small;
    tampered.tamperFrame = 1;
    tampered.badTrailerFrame = 4;
    make("type13-tampered", kFootageTypeQjx2, tampered);
    return seeds;
}

// ---- frame_header_fuzz: runs of stored frames and coded pictures ----

std::vector<BYTE> StoredRun(int count, const std::string& letters, size_t payload, uint32_t seed)
{
    std::vector<std::vector<BYTE>> frames;
    // Frames of 352 x 240 with a key interval of 2, so with three frames frames 0 and 2 are key
    // frames; the seed differs per call so the pseudo-random payloads differ.
    for (const FramePayload& frame : MakeOpaqueStoredFrames(count, 352, 240, letters, payload, 2, seed)) {
        frames.push_back(frame.bytes);
    }
    return Join(frames);
}

SeedList FrameSeeds()
{
    SeedList seeds;
    // Three codec letter sets, so the header parser sees the different key letters ("K" for "264"
    // and "HIK", "G" for "MJP").
    Add(seeds, "stored-264", StoredRun(3, "264", 32, 1));
    Add(seeds, "stored-mjp", StoredRun(2, "MJP", 32, 2));
    Add(seeds, "stored-hik", StoredRun(2, "HIK", 16, 3));
    // One fake picture of each coding type (I, P, B) with 64, 48 and 40 bytes, joined into one
    // run.
    Add(seeds, "mpeg-pictures",
        Join({MakeOpaqueMpegPicture(1, 64, 1), MakeOpaqueMpegPicture(2, 48, 2),
              MakeOpaqueMpegPicture(3, 40, 3)}));
    Add(seeds, "jpeg", EncodeJpegPicture(16, 16, 0, 50));
    // Loops over what the maker returns, so there is one seed when the encoder works and none when
    // it returns nothing.
    for (const FramePayload& frame : MakeJpegStoredFrames(1, 16, 16, 50)) {
        Add(seeds, "stored-jpeg", frame.bytes);
    }
    for (const FramePayload& frame : MakeMpeg4StoredFrames(1, 32, 32)) {
        Add(seeds, "stored-mpeg4", frame.bytes);
    }
    std::vector<std::vector<BYTE>> mpeg2;
    // Two pictures in decode order, joined into one elementary stream; no seed when encoding
    // returns nothing.
    for (const MpegPicture& picture : EncodeMpeg2Pictures(2, 32, 32)) {
        mpeg2.push_back(picture.data);
    }
    if (!mpeg2.empty()) {
        Add(seeds, "mpeg2", Join(mpeg2));
    }
    // Each codec gets its own picture size, and each yields a raw picture and the same picture
    // wrapped as a stored key frame.
    const struct {
        TestCodec codec;
        const char* name;
        int width;
        int height;
    } sequences[] = {
        {TestCodec::H264, "h264", 32, 32},
        {TestCodec::Hevc, "hevc", 64, 64},
        {TestCodec::H263, "h263", 128, 96},
    };
    for (const auto& sequence : sequences) {
        const std::vector<EncodedPicture> pictures =
            EncodeTestSequence(sequence.codec, sequence.width, sequence.height, 2, 2);
        // An empty sequence adds neither seed for this codec.
        if (pictures.empty()) {
            continue;
        }
        // Only the first picture is used, added bare and then behind a stored-frame header whose
        // tag is the codec's letters plus "K".
        Add(seeds, sequence.name, pictures[0].data);
        Add(seeds, std::string("stored-") + sequence.name,
            MakeStoredFrame(CodecTagLetters(sequence.codec) + "K", sequence.width, sequence.height,
                            pictures[0].data));
    }
    return seeds;
}

// ---- index_file_fuzz: side index files of every version ----

SeedList IndexSeeds()
{
    SeedList seeds;
    IndexFileContent content;
    for (LONG i = 0; i < 3; ++i) {
        // Three frames made with i and 1000 + 700 * i, i.e. 1000, 1700 and 2400.
        content.frames.push_back(MakeIndexFileFrame(i, 1000 + 700 * i));
    }
    for (LONG version : {-2, -3, -4, -5}) {
        // The names drop the sign, e.g. version -3 is stored as "version3".
        Add(seeds, "version" + std::to_string(-version), BuildVersionedIndexFile(version, content));
    }
    IndexFileDamage compressed;
    compressed.compress = true;
    // Versions -5 and -4 are also written with one damage each: compression and a bad digest.
    Add(seeds, "version5-compressed", BuildVersionedIndexFile(-5, content, compressed));
    IndexFileDamage digest;
    digest.badDigest = true;
    Add(seeds, "version4-bad-digest", BuildVersionedIndexFile(-4, content, digest));

    OldestIndexContent oldest;
    oldest.name = "Camera 1";
    for (DWORD i = 0; i < 3; ++i) {
        OldestIndexFrame frame;
        // Offsets 100, 700 and 1300 with 600 bytes each lay the frames end to end; i / 86400.0
        // steps the date by one second when the date counts days.
        frame.offset = 100 + 600 * i;
        frame.length = 600;
        frame.date = 45356.43 + i / 86400.0;
        frame.checksum = 1234 + i;
        oldest.frames.push_back(frame);
    }
    Add(seeds, "oldest", BuildOldestIndexFile(oldest));

    // The program's own writer (version -6), by way of an indexed footage fixture.
    ScratchFolder scratch;
    // Added only when the fixture succeeds; the index path comes from the fixture, not from a
    // fixed name.
    const FootageFixture fixture = MakeIndexedRawFrameFootage(scratch.Path("indexed.mjp"), SmallFootage());
    if (fixture.ok) {
        Add(seeds, "version6", ReadFileBytes(fixture.indexPath));
    }
    return seeds;
}

// ---- language_module_fuzz: module images ----

SeedList LanguageSeeds()
{
    SeedList seeds;
    const struct {
        const char* name;
        WORD codePage;
        std::map<UINT, std::string> table;
    } modules[] = {
        {"english", 1252, {{10006, "About"}, {10909, "Error"}, {18228, "Unable to open the file [XXX]."}}},
        {"one-text", 1252, {{1, "x"}}},
        {"spread-ids",
         1252,
         {{16, "first of a block"}, {31, "last of a block"}, {65535, "top"}, {70000, "far"}}},
        {"hebrew", 1255, {{10006, "\xE0\xE5\xE3\xE5\xFA"}, {10097, "\xF7\xE1\xE5\xF2"}}},
    };
    for (const auto& module : modules) {
        std::string image;
        // A module is added only when BuildStringTable accepts the table, so a table it refuses
        // adds no seed.
        if (language_module_detail::BuildStringTable(module.table, module.codePage, image)) {
            Add(seeds, module.name, std::vector<BYTE>(image.begin(), image.end()));
        }
    }
    return seeds;
}

// ---- text_record_set_fuzz: record-set texts ----

std::vector<BYTE> TextBytes(const std::string& text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

SeedList RecordSetSeeds()
{
    // The separators come from CTextRecordSet itself, so these seeds follow whatever characters it
    // uses.
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    SeedList seeds;
    Add(seeds, "pos-table", TextBytes(DefaultPosText(FixtureStartTime())));
    Add(seeds, "ptz-settings", TextBytes(MakePtzSettingsText(90, 1, true, 54)));
    // A header of three columns, then a row with two empty cells at the end and a row with an
    // empty first cell.
    Add(seeds, "empty-cells",
        TextBytes("Name" + f + "Value" + f + "Note" + r + "a" + f + f + r + f + "b" + f + "c" + r));
    // Only a header row and no data rows.
    Add(seeds, "header-only", TextBytes("Only" + f + "Columns" + r));
    // The last row has no row separator behind it.
    Add(seeds, "no-row-end", TextBytes("A" + f + "B" + r + "1" + f + "2"));
    return seeds;
}

// ---- g726_fuzz: G.726 and G.711 clips ----

// A clip behind the target's two bytes of coding and capacity (see fuzz/g726_fuzz.cpp).
std::vector<BYTE> G726FuzzInput(unsigned selector, DWORD capacity, const std::vector<BYTE>& clip)
{
    // Byte 0 holds the selector in bits 0 to 2 and the capacity's low four bits in bits 4 to 7,
    // byte 1 the next eight bits, so capacity keeps 12 bits (at most 4095). E.g. selector 3 and
    // capacity 640 (0x280) give 03 28.
    std::vector<BYTE> bytes = {static_cast<BYTE>((selector & 7u) | ((capacity & 15u) << 4)),
                               static_cast<BYTE>(capacity >> 4)};
    bytes.insert(bytes.end(), clip.begin(), clip.end());
    return bytes;
}

SeedList G726Seeds()
{
    // 40 ms of a tone, encoded at each rate and packed most significant bits first.
    std::vector<BYTE> pcm(320 * 2);
    // 320 samples of a 440 Hz tone at 8 kHz are 40 ms; amplitude 8000 stays inside int16_t.
    for (size_t i = 0; i < 320; ++i) {
        const auto sample =
            static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 8000.0));
        // Each sample is stored low byte first.
        pcm[2 * i] = static_cast<BYTE>(static_cast<uint16_t>(sample) & 0xFF);
        pcm[2 * i + 1] = static_cast<BYTE>(static_cast<uint16_t>(sample) >> 8);
    }
    SeedList seeds;
    const DWORD bitRates[] = {16000, 24000, 32000, 40000};
    for (unsigned rate = 0; rate < 4; ++rate) {
        WAVEFORMATEX format{};
        format.wFormatTag = 100;
        format.nChannels = 1;
        format.nSamplesPerSec = 8000;
        format.nAvgBytesPerSec = bitRates[rate];
        CG726Codec codec;
        std::vector<BYTE> codes(320);
        // One code byte per sample, so 320 codes come from the 640 PCM bytes.
        codec.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), &format, codes.data(), 320);
        // Rate index 0 to 3 gives 2 to 5 bits per code, e.g. 16000 bit/s / 8000 samples/s = 2
        // bits.
        const int bits = static_cast<int>(rate) + 2;
        const std::vector<BYTE> packed = G726Pack(codes, bits);
        // Capacity 640 matches the PCM byte count of the clip.
        Add(seeds, "g726-" + std::to_string(bitRates[rate] / 1000) + "k", G726FuzzInput(rate, 640, packed));
        // Less room than the clip needs, and a clip cut inside a group.
        Add(seeds, "g726-" + std::to_string(bitRates[rate] / 1000) + "k-short",
            G726FuzzInput(rate, 100, Cut(packed, 37)));
    }
    std::vector<BYTE> alaw(160);
    std::vector<BYTE> mulaw(160);
    // Both output buffers hold 160 bytes.
    CG711Codec::Encode(pcm.data(), 320, alaw.data(), 160, WAVE_FORMAT_ALAW);
    CG711Codec::Encode(pcm.data(), 320, mulaw.data(), 160, WAVE_FORMAT_MULAW);
    // Selectors 6 and 7 choose A-law and mu-law; 301 is an odd capacity.
    Add(seeds, "alaw", G726FuzzInput(6, 320, alaw));
    Add(seeds, "mulaw", G726FuzzInput(7, 301, mulaw));
    std::vector<BYTE> noise(100);
    uint32_t state = 7;
    for (BYTE& b : noise) {
        // A linear congruential generator keeps the noise the same on every run; its top byte is
        // taken each step.
        state = state * 1103515245u + 12345u;
        b = static_cast<BYTE>(state >> 24);
    }
    // The same noise under selectors 3, 4 and 5, with the largest capacity.
    Add(seeds, "g726-noise", G726FuzzInput(3, 4095, noise));
    Add(seeds, "g726-no-rate", G726FuzzInput(4, 4095, noise));
    Add(seeds, "g726-odd-rate", G726FuzzInput(5, 4095, noise));
    Add(seeds, "g726-all-ones", G726FuzzInput(2, 4095, std::vector<BYTE>(64, 0xFF)));
    // An empty clip, so the decoder is also run on no input.
    Add(seeds, "g726-empty", G726FuzzInput(0, 16, {}));
    return seeds;
}

// ---- g7221_fuzz: G.722.1 clips ----

// A clip behind the target's two bytes of rate and capacity (see fuzz/g7221_fuzz.cpp).
std::vector<BYTE> G7221FuzzInput(bool fast, DWORD capacity, const std::vector<BYTE>& clip)
{
    // Bit 0 of byte 0 is the fast flag, bits 4 to 7 and byte 1 the 12-bit capacity, e.g. fast with
    // capacity 700 (0x2BC) gives C1 2B.
    std::vector<BYTE> bytes = {static_cast<BYTE>((fast ? 1u : 0u) | ((capacity & 15u) << 4)),
                               static_cast<BYTE>(capacity >> 4)};
    bytes.insert(bytes.end(), clip.begin(), clip.end());
    return bytes;
}

SeedList G7221Seeds()
{
    // 80 ms of two tones at 16 kHz, encoded at both rates.
    std::vector<BYTE> pcm(1280 * 2);
    // 1280 samples at 16 kHz are 80 ms; peaks of 6000 + 2000 stay inside int16_t.
    for (size_t i = 0; i < 1280; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const auto sample = static_cast<int16_t>(6000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * t) +
                                                 2000.0 * std::sin(2.0 * 3.14159265358979 * 3100.0 * t));
        pcm[2 * i] = static_cast<BYTE>(static_cast<uint16_t>(sample) & 0xFF);
        pcm[2 * i + 1] = static_cast<BYTE>(static_cast<uint16_t>(sample) >> 8);
    }
    SeedList seeds;
    for (const bool fast : {false, true}) {
        // A new encoder for each rate, so no encoder state carries from one rate to the next.
        CG7221Codec codec(CG7221Codec::kEncodeMode);
        std::vector<BYTE> coded(320);
        // The vector is trimmed to the count Encode returns, so the clip holds only what was
        // written.
        coded.resize(codec.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), coded.data(), 320,
                                  fast ? WORD{8001} : WORD{8000}));
        const std::string rate = fast ? "32k" : "16k";
        Add(seeds, "g7221-" + rate, G7221FuzzInput(fast, 4095, coded));
        // Less room than the clip needs, and a clip cut inside a frame.
        Add(seeds, "g7221-" + rate + "-short", G7221FuzzInput(fast, 700, Cut(coded, coded.size() - 13)));
    }
    std::vector<BYTE> noise(400);
    uint32_t state = 11;
    for (BYTE& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<BYTE>(state >> 24);
    }
    Add(seeds, "g7221-noise", G7221FuzzInput(true, 4095, noise));
    // All ones and all zeros, 120 bytes each, at the lower rate.
    Add(seeds, "g7221-all-ones", G7221FuzzInput(false, 4095, std::vector<BYTE>(120, 0xFF)));
    Add(seeds, "g7221-zeros", G7221FuzzInput(false, 4095, std::vector<BYTE>(120, 0)));
    // An empty clip with capacity 16.
    Add(seeds, "g7221-empty", G7221FuzzInput(true, 16, {}));
    return seeds;
}

// ---- mpeg_audio_fuzz: audio PES packets of Layer II frames ----

SeedList MpegAudioSeeds()
{
    SeedList seeds;
    const std::vector<BYTE> stream = EncodeRecorderMp2(4);
    // No encoded stream means no seeds at all for this target.
    if (stream.empty()) {
        return seeds;
    }
    // The first byte of a seed is also the clip's end (as a fraction of 255 of the input).
    const std::vector<BYTE> packets = PackAudioPes(stream, 1000, 90000);
    Add(seeds, "clip", packets);
    // The first 1500 packet bytes, which stop inside a frame.
    Add(seeds, "cut-in-a-frame", Cut(packets, 1500));
    // The bare Layer II stream without PES packets.
    Add(seeds, "elementary", stream);
    std::vector<BYTE> stray = PackAudioPes(stream, 700);
    if (stray.size() > 900) {
        // One byte flipped by XOR 0x5A, only when the packed stream reaches byte 900.
        stray[900] ^= 0x5A;
    }
    Add(seeds, "damaged", stray);
    // One packet of stream 0xC0 holding the first 2038 stream bytes with no time stamp, then the
    // first 1152 bytes packed again.
    Add(seeds, "length-2048",
        Join({MakePesPacket(0xC0, std::vector<BYTE>(stream.begin(), stream.begin() + 2038), kNoTimeStamp,
                            false),
              PackAudioPes(std::vector<BYTE>(stream.begin(), stream.begin() + 1152), 2000)}));
    return seeds;
}

// ---- mpeg4_fuzz: MPEG-4 frames ----

// Byte 0 the mode (bit 0 map mode, bit 1 E flag), then every frame behind its 2-byte length (see
// fuzz/mpeg4_fuzz.cpp).
std::vector<BYTE> Mpeg4FuzzInput(BYTE mode, const std::vector<EncodedPicture>& frames)
{
    std::vector<BYTE> bytes = {mode};
    for (const EncodedPicture& frame : frames) {
        // Longer frames are cut to 0xFFFF bytes so the length fits two bytes, high byte first,
        // e.g. 300 bytes give 01 2C; the pictures' key flags are not written.
        const size_t length = std::min<size_t>(frame.data.size(), 0xFFFF);
        bytes.push_back(static_cast<BYTE>(length >> 8));
        bytes.push_back(static_cast<BYTE>(length & 0xFF));
        bytes.insert(bytes.end(), frame.data.begin(),
                     frame.data.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return bytes;
}

SeedList Mpeg4Seeds()
{
    SeedList seeds;
    struct Kind {
        const char* name;
        Mpeg4TestEncoding encoding;
    };
    // Seven kinds; a kind leaves every setting it does not set at its default.
    std::vector<Kind> kinds(7);
    kinds[0].name = "plain";
    kinds[1].name = "four-vectors";
    kinds[1].encoding.fourMotionVectors = true;
    kinds[1].encoding.motion = 6;
    kinds[2].name = "partitioned";
    kinds[2].encoding.dataPartitioning = true;
    kinds[2].encoding.packetSize = 200;
    kinds[2].encoding.acPrediction = true;
    kinds[3].name = "b-vops";
    kinds[3].encoding.bFrames = 2;
    kinds[3].encoding.stripVisualObject = true;
    kinds[4].name = "short-header";
    kinds[4].encoding.encoder = "h263";
    kinds[5].name = "mpeg-quantisation";
    kinds[5].encoding.mpegQuantisation = true;
    kinds[5].encoding.packetSize = 300;
    kinds[6].name = "packed";
    kinds[6].encoding.encoder = "libxvid";
    kinds[6].encoding.bFrames = 2;
    for (Kind& kind : kinds) {
        // Six 128 x 96 frames with a key frame every fourth.
        kind.encoding.keyInterval = 4;
        const std::vector<EncodedPicture> frames = EncodeMpeg4Sequence(128, 96, 6, kind.encoding);
        // An empty sequence, e.g. from an encoder the build lacks, adds no seed for that kind.
        if (!frames.empty()) {
            Add(seeds, std::string("mpeg4-") + kind.name, Mpeg4FuzzInput(0, frames));
        }
    }
    // The recorders' map mode and E pictures, from the DC-only writer.
    std::vector<DcOnlyMacroblock> macroblocks(48);
    // 48 macroblocks cover 128 x 96, i.e. 8 x 6 blocks of 16 pixels; y runs 20, 24, 28 ..., map
    // entries cycle 0, 1, 2 and every other block is coded.
    for (size_t i = 0; i < macroblocks.size(); ++i) {
        macroblocks[i].y = static_cast<int>(20 + 4 * i);
        macroblocks[i].mapEntry = static_cast<int>(i % 3);
        macroblocks[i].coded = i % 2 == 0;
    }
    // Mode 1 sets the map mode; both pictures are marked key.
    Add(seeds, "mpeg4-map-mode",
        Mpeg4FuzzInput(1, {{WriteDcOnlyVop(128, 96, false, macroblocks, 1, true, true), true},
                           {WriteDcOnlyVop(128, 96, false, macroblocks, 2, false, true), true}}));
    // Mode 2 sets the E flag; only the first of the three pictures is marked key.
    Add(seeds, "mpeg4-e-pictures",
        Mpeg4FuzzInput(2, {{WriteDcOnlyVop(128, 96, false, macroblocks, 1, true), true},
                           {WriteDcOnlyVop(128, 96, true, macroblocks, 2, false), false},
                           {WriteDcOnlyVop(128, 96, true, macroblocks, 3, false), false}}));
    return seeds;
}

// ---- mpeg2_fuzz and decore_fuzz: MPEG-2 pictures ----

// A seed's MPEG-2 pictures, encoded with a key frame every fourth.
struct Mpeg2SeedKind {
    // Used as the seed's name.
    std::string name;
    // Settings left unset keep their defaults; the callers set keyInterval before encoding.
    Mpeg2TestEncoding encoding;
};

// B pictures; interlaced 4:2:2; intra VLC table, alternate scan, non-linear quantiser and 10-bit
// DC; each named <prefix>-...
std::vector<Mpeg2SeedKind> Mpeg2EncoderSeedKinds(const std::string& prefix)
{
    // Three kinds, named from the prefix so mpeg2_fuzz and decore_fuzz can share them.
    std::vector<Mpeg2SeedKind> kinds(3);
    kinds[0].name = prefix + "-b-pictures";
    kinds[0].encoding.bFrames = 2;
    kinds[1].name = prefix + "-interlaced-422";
    kinds[1].encoding.interlaced = true;
    kinds[1].encoding.pixelFormat = AV_PIX_FMT_YUV422P;
    kinds[2].name = prefix + "-intra-vlc-alternate-scan";
    kinds[2].encoding.intraVlc = true;
    kinds[2].encoding.alternateScan = true;
    kinds[2].encoding.nonLinearQuant = true;
    // Intra DC precision 2 is the 10-bit DC of the comment above.
    kinds[2].encoding.intraDcPrecision = 2;
    return kinds;
}

// Appends the frame (cut to maxLength bytes) behind its 2-byte big-endian length, whose top bit is
// set for a key frame.
void AppendLengthPrefixed(std::vector<BYTE>& bytes, const std::vector<uint8_t>& frame, size_t maxLength,
                          bool key)
{
    // Length is capped at maxLength, then the high byte carries the key bit, e.g. a 1000-byte key
    // frame gives 83 E8; with maxLength 0x7FFF the length never reaches that bit.
    const size_t length = std::min<size_t>(frame.size(), maxLength);
    bytes.push_back(static_cast<BYTE>((length >> 8) | (key ? 0x80 : 0)));
    bytes.push_back(static_cast<BYTE>(length & 0xFF));
    bytes.insert(bytes.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

// ---- mpeg2_fuzz: MPEG-1/2 program-stream frames ----

// Every coded picture a program-stream frame of its own, behind its 2-byte length (see
// fuzz/mpeg2_fuzz.cpp).
SeedList Mpeg2Seeds()
{
    SeedList seeds;
    std::vector<Mpeg2SeedKind> kinds = Mpeg2EncoderSeedKinds("mpeg2");
    // Adds an MPEG-1 kind with one B picture besides the three shared kinds.
    kinds.emplace_back();
    kinds.back().name = "mpeg1";
    kinds.back().encoding.encoder = "mpeg1video";
    kinds.back().encoding.bFrames = 1;
    for (Mpeg2SeedKind& kind : kinds) {
        kind.encoding.keyInterval = 4;
        // Six 64 x 48 pictures, a key frame every fourth; an empty result adds no seed.
        const std::vector<EncodedPicture> pictures = EncodeMpeg2Sequence(64, 48, 6, kind.encoding);
        if (pictures.empty()) {
            continue;
        }
        std::vector<BYTE> bytes;
        for (const EncodedPicture& picture : pictures) {
            // Each picture becomes its own program-stream frame; the key bit is never set, and the
            // cap 0xFFFF keeps the whole 16-bit length.
            AppendLengthPrefixed(bytes, WrapMpeg2ProgramStream(picture.data, 1500), 0xFFFF, false);
        }
        Add(seeds, kind.name, bytes);
    }
    // Field pictures (field, 16x8 and dual-prime motion) and dual prime in frame pictures, from our
    // own writer.
    struct WriterKind {
        const char* name;
        bool fields;
        int chromaFormat;
    };
    for (const WriterKind& kind :
         {WriterKind{"mpeg2-field-pictures", true, 1}, WriterKind{"mpeg2-frame-dual-prime-444", false, 3}}) {
        Mpeg2WriterStream stream;
        stream.width = 64;
        stream.height = 64;
        stream.chromaFormat = kind.chromaFormat;
        // Types are 1 I, 2 P, 3 B.
        const auto frame = [&kind](int type, int motion, int temporalReference) {
            return Mpeg2Frame(kind.fields, type, motion, temporalReference);
        };
        std::vector<BYTE> bytes;
        for (const EncodedPicture& picture :
             WriteMpeg2TestStream(stream, {frame(1, 0, 0), frame(2, 3, 3), frame(3, 2, 1), frame(3, 1, 2),
                                           frame(2, kind.fields ? 2 : 1, 4)})) {
            AppendLengthPrefixed(bytes, WrapMpeg2ProgramStream(picture.data, 1500), 0xFFFF, false);
        }
        Add(seeds, kind.name, bytes);
    }
    return seeds;
}

// ---- decore_fuzz: stored frames of PES-wrapped MPEG-2 pictures ----

// Every coded picture a stored frame (a PES packet of stream 0xE0), behind its 2-byte big-endian
// length whose top bit marks a key frame (see fuzz/decore_fuzz.cpp).
SeedList DecoreSeeds()
{
    SeedList seeds;
    std::vector<Mpeg2SeedKind> kinds = Mpeg2EncoderSeedKinds("decore");
    kinds.emplace_back();
    // A fourth kind with the default encoding besides the three shared ones.
    kinds.back().name = "decore-i-and-p";
    for (Mpeg2SeedKind& kind : kinds) {
        kind.encoding.keyInterval = 4;
        const DecoreTestStream stream = MakeDecoreTestStream(64, 48, 6, kind.encoding);
        if (stream.frames.empty()) {
            continue;
        }
        std::vector<BYTE> bytes;
        for (const EncodedPicture& frame : stream.frames) {
            // The cap 0x7FFF keeps the length clear of the top bit, so that bit is set only for
            // key frames.
            AppendLengthPrefixed(bytes, frame.data, 0x7FFF, frame.key);
        }
        Add(seeds, kind.name, bytes);
    }
    // Field pictures of our writer: both fields in one stored frame, and each in one of its own.
    for (const bool split : {false, true}) {
        Mpeg2WriterStream writer;
        writer.width = 64;
        writer.height = 64;
        // Each stream gets its own seed value.
        writer.seed = split ? 52 : 51;
        auto frame = [](int type, int secondType, int motion, int temporalReference) {
            return Mpeg2Frame(true, type, motion, temporalReference, secondType);
        };
        // Only the split stream gives the first picture a second type of 2; the last argument
        // tells the maker to split the fields into stored frames of their own.
        const DecoreTestStream stream = MakeDecoreWriterStream(
            writer, {frame(1, split ? 2 : 0, 1, 0), frame(2, 0, 3, 3), frame(3, 0, 2, 1), frame(3, 0, 1, 2)},
            split);
        std::vector<BYTE> bytes;
        for (const EncodedPicture& f : stream.frames) {
            AppendLengthPrefixed(bytes, f.data, 0x7FFF, f.key);
        }
        // No frames, no seed.
        if (!bytes.empty()) {
            Add(seeds, split ? "decore-field-pictures-split" : "decore-field-pictures", bytes);
        }
    }
    return seeds;
}

// ---- analytics_xml_fuzz: frames carrying analytics metadata blocks, and bare documents ----

SeedList AnalyticsXmlSeeds()
{
    const std::string document =
        "<VA v=\"0\"><Config Seg=\"8\" DetectTy=\"4\" Mature=\"500\" SubTh=\"15\" MissTh=\"1000\" "
        "MaxFPS=\"10\" LightTh=\"0\" SizeTh=\"50\" Recount=\"1\" StrictSize=\"0\" StrictTrack=\"0\" "
        "SenseorHeight=\"290\" ShowSke=\"0\" /><RuleSet /><State w=\"352\" h=\"240\" FPS=\"10\" "
        "interval=\"100\" ts=\"1234\" /><RegionSet /><Landscape><Region Max=\"100,60,100,120\" "
        "Min=\"120,20,300,40\" /><DetectSize Max=\"362,120,180,120\" Min=\"292,40,220,40\" "
        "/></Landscape></VA>";
    SeedList seeds;
    Add(seeds, "analytics-document", std::vector<BYTE>(document.begin(), document.end()));
    // A frame of one chunk (a 352 x 240 frame header and image bytes) with the document appended
    // as a block; once as it is (stored raw) and once padded past the compression threshold.
    for (const bool padded : {false, true}) {
        std::string text = document;
        if (padded) {
            // The last five characters are "</VA>", so the Pad element goes just inside the root;
            // its 2000 characters push the document past the compression threshold.
            text.insert(text.size() - 5, "<Pad t=\"" + std::string(2000, 'a') + "\" />");
        }
        const std::vector<BYTE> frame = va_frames::MakeFrameWithXml(text);
        if (!padded) {
            // The same frame with its footer marker damaged: it carries no analytics.
            std::vector<BYTE> damaged = frame;
            // Assumes the frame has at least 8 bytes; this seed is added before the raw one, so
            // seed order is bad footer, raw, compressed.
            damaged[damaged.size() - 8] = 0;
            Add(seeds, "analytics-frame-bad-footer", damaged);
        }
        Add(seeds, padded ? "analytics-frame-compressed" : "analytics-frame-raw", frame);
    }
    // The document of every analytics class as the classes write it, bare and in a frame.
    const std::string everyClass = va_frames::RewriteDocument(va_frames::EveryClassDocument()).Document();
    Add(seeds, "analytics-document-every-class", std::vector<BYTE>(everyClass.begin(), everyClass.end()));
    Add(seeds, "analytics-frame-every-class", va_frames::MakeFrameWithXml(everyClass));
    // Two rules with a comment between them, and a region given three numbers.
    const std::string rules =
        "<VA v=\"0\"><State w=\"704\" h=\"480\" /><RuleSet><Rule id=\"1\" /><!-- c --><Rule id=\"2\" />"
        "</RuleSet><Landscape><Region Max=\"1,2,3\" /></Landscape></VA>";
    Add(seeds, "analytics-document-rules", std::vector<BYTE>(rules.begin(), rules.end()));
    // Traces, skeleton points and an empty comment element inside one region set.
    const std::string objects =
        "<VA v=\"0\"><State w=\"352\" h=\"240\" ts=\"5000\" /><RegionSet><Region con=\"40\" T=\"1\" "
        "P=\"2\" clr=\"3\"><Trace P=\"1\" W=\"30\"><start rt=\"1,11,2,22\" ts=\"100\" /><pos "
        "rt=\"1,11,2,22\" id=\"3\" ts=\"100\" /><pos rt=\"5,15,6,26\" ts=\"200\" /></Trace><SkeTrace><ske "
        "s=\"2\" i=\"7\" cx=\"50\" cy=\"60\" c0x=\"1\" c0y=\"2\" ts0=\"2\" /><ske s=\"1\" cx=\"40\" "
        "/></SkeTrace></Region><Comment /></RegionSet></VA>";
    Add(seeds, "analytics-document-objects", std::vector<BYTE>(objects.begin(), objects.end()));
    // The syntax a document may use besides the recorder's own spelling: white space in every place
    // it may stand, single quotes, entities in values, an end tag with space before its '>'.
    const std::string spelling =
        "\r\n<VA\tv = '0' >\n  <RuleSet><Rule N=\"a &amp; b &lt;&gt; &quot;c&quot;\" "
        "D='it&apos;s \"d\"'\r\n  RT=\"1\"/></RuleSet\n>\t<State w=\"352\"h=\"240\" "
        "/>\n</VA >\n";
    Add(seeds, "analytics-document-spelling", std::vector<BYTE>(spelling.begin(), spelling.end()));
    return seeds;
}

const std::map<std::string, std::function<SeedList()>>& SeedMakers()
{
    // Built once, on the first call; std::map keeps its keys sorted, so iteration runs
    // alphabetically, not in the order listed.
    static const std::map<std::string, std::function<SeedList()>> makers = {
        {"footage_detect_fuzz", FootageSeeds},
        {"frame_header_fuzz", FrameSeeds},
        {"index_file_fuzz", IndexSeeds},
        {"language_module_fuzz", LanguageSeeds},
        {"text_record_set_fuzz", RecordSetSeeds},
        {"g726_fuzz", G726Seeds},            // G.726 and G.711 clips
        {"mpeg_audio_fuzz", MpegAudioSeeds}, // MPEG audio packets
        {"g7221_fuzz", G7221Seeds},
        {"command_message_fuzz", MakeCommandMessageSeeds}, // framed command messages
        {"remote_reply_fuzz", MakeRemoteReplySeeds},       // file-server replies
        {"footage_reader_fuzz", FootageReaderSeeds},
        {"mpeg4_fuzz", Mpeg4Seeds},
        {"mpeg2_fuzz", Mpeg2Seeds},
        {"decore_fuzz", DecoreSeeds},
        {"analytics_xml_fuzz", AnalyticsXmlSeeds},
        {"va_segment_fuzz", MakeSegmentSeeds},
        {"va_rule_xml_fuzz", MakeRuleXmlSeeds},
        {"reg_hive_fuzz", MakeRegHiveSeeds},
        {"setting_cipher_fuzz", MakeSettingCipherSeeds},
        {"text_file_fuzz", MakeTextFileSeeds},
        {"audio_clip_fuzz", MakeAudioClipSeeds},
        {"remote_audio_fuzz", MakeRemoteAudioSeeds},
        {"acm_audio_fuzz", MakeAcmAudioSeeds},
        {"mpeg4_container_fuzz", MakeMpeg4ContainerSeeds},
        {"haar_cascade_fuzz", MakeHaarCascadeSeeds},
        {"heatmap_fuzz", MakeHeatmapSeeds},
        {"face_results_fuzz", MakeFaceResultSeeds},
        {"external_analytics_fuzz", MakeExternalAnalyticsSeeds},
        {"hik_h264_fuzz", MakeHikH264Seeds},
        {"picture_loader_fuzz", MakePictureLoaderSeeds},
        {"net_socket_fuzz", MakeNetSocketSeeds},
        {"vfs_read_fuzz", MakeVfsReadSeeds},
        {"record_set_readers_fuzz", MakeRecordSetReaderSeeds},
    };
    return makers;
}

} // namespace

const std::vector<std::string>& FuzzTargetNames()
{
    // Filled once from the map's keys, so the names come out alphabetically.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& [name, maker] : SeedMakers()) {
            list.push_back(name);
        }
        return list;
    }();
    return names;
}

std::vector<FuzzSeed> MakeFuzzSeeds(const std::string& target)
{
    const auto& makers = SeedMakers();
    const auto maker = makers.find(target);
    // An unknown target gives an empty list rather than an error.
    return maker != makers.end() ? maker->second() : SeedList();
}

size_t WriteFuzzSeeds(const std::string& target, const std::string& folder)
{
    const SeedList seeds = MakeFuzzSeeds(target);
    // A target without seeds returns 0 and leaves the folder as it was.
    if (seeds.empty()) {
        return 0;
    }
    std::error_code error;
    // Removes what an earlier run left; create_directories clears the error on success, so only a
    // failed create returns 0.
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    if (error) {
        return 0;
    }
    size_t number = 0;
    for (const FuzzSeed& seed : seeds) {
        char prefix[16];
        // Prefixes 01-, 02- and so on keep the files in seed order and keep repeated names apart;
        // from 100 on the number simply grows to three digits.
        std::snprintf(prefix, sizeof(prefix), "%02zu-", ++number);
        // A failed write returns 0, but the files already written stay in the folder.
        if (!WriteBytesToFile((fs::path(folder) / (prefix + seed.name)).string(), seed.bytes)) {
            return 0;
        }
    }
    // The count of files written, which equals the seed count.
    return seeds.size();
}

} // namespace reelo::test
