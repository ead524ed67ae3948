// Whole footage files of every type (1 to 13, and non-footage for type 0), written at test time
// from small options, each maker returning what it wrote (frame offsets, lengths, byte sums, kinds,
// times, section positions) so that tests can hold the readers against it.
//
// Frames are opaque (a 40-byte frame header with a codec tag and pseudo-random payload bytes; raw
// MPEG frames carry a fake picture header with the coding type) or decodable (H.264 through
// libx264, baseline JPEG through libjpeg-turbo, MPEG-4 Part 2 and MPEG-2 through libavcodec). MPEG
// frames are laid out as the stream scanners read them: every packet and pack starts 4-byte
// aligned after the one before, and its picture start code sits at a 4-aligned offset within it.
//
// Type 7 and 8 files are composed with the program's own export writers (file header, frame
// records, compound directory) and may carry the four compound sections: an embedded audio section
// ("[[AUDIOINFO]]" at a 64 KiB boundary and "[[AUDIOCLIP]]" records), point-of-sale text, the
// point-of-sale raw-time flag and the digital zoom settings.
#pragma once

#include "core/date_time_ms.h"
#include "footage/readers/compound_file_directory.h"
#include "platform/win32/win_types.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/frame_payloads.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reelo::test {

// What the frames of a fixture are.
enum class FixtureFrames {
    Opaque, // tagged frame headers with pseudo-random payloads; raw MPEG frames with a fake picture
    H264,   // decodable H.264 ("264K" / "264P"); needs libx264 (IsFixtureFramesAvailable)
    Jpeg,   // decodable baseline JPEG ("JPEI", biClrImportant 1: the JPEG library path)
    Mpeg4,  // decodable MPEG-4 Part 2 ("MP4K" / "MP4P")
    Mpeg2,  // decodable MPEG-2 pictures in raw PES packets (00 00 01 E0) or program-stream packs
};

// False when the encoder the frames need is missing from this build of the libraries.
bool IsFixtureFramesAvailable(FixtureFrames frames);

// A fixed local time: 2024-03-05 10:20:30.000.
CDateTimeMs FixtureStartTime();

// Options shared by every maker. Types read only the options they have a place for.
struct FootageFixtureOptions {
    std::string siteName = "Test Site";
    std::string cameraName = "Camera 1";
    int frameCount = 10;
    // The frame count the header announces (any value, 0 and negative ones included);
    // kAnnounceFrameCount: frameCount.
    static constexpr LONG kAnnounceFrameCount = -0x7FFFFFFF - 1;
    LONG headerFrameCount = kAnnounceFrameCount;
    // Type 8 (and the other MPEG types) take any decodable choice as Mpeg2.
    FixtureFrames frames = FixtureFrames::Opaque;
    int width = 352;
    int height = 240;
    // Key frame every keyInterval frames (frame 0 is always a key frame).
    int keyInterval = 10;
    // MPEG-2 only: B pictures between references (decode order in the file).
    int bFrames = 0;
    // Payload bytes of an opaque frame (each frame varies around this by a few bytes).
    size_t opaquePayloadSize = 600;
    // Codec letters of opaque stored frames ("264", "MJP", "JPE", "MP4", "HIK" ...).
    std::string opaqueCodecLetters = "264";
    double frameRate = 25.0;
    CDateTimeMs startTime = FixtureStartTime();
    DWORD eventType = 1; // motion
    LONG quadCamera = 4;
    LONG pictureStructure = 0;
    LONGLONG firstSequence = 1;
    uint32_t seed = 1;
    // Decodable stored frames (H264, Jpeg, Mpeg4): the pictures; null: the moving test pattern.
    FixturePicturePainter picture;

    // ---- Type 7: analytics ----
    // The analytics metadata block of frame index, appended behind the stored frame's last chunk
    // as a recorder stores it (va_frames::AppendBlock); an empty block leaves the frame without one.
    // Null: no frame carries analytics. Type 8 keeps raw MPEG frames, which have no chunk for a
    // block, and ignores it.
    std::function<std::vector<BYTE>(int index)> frameMetadata;

    // ---- Types 7 and 8: compound sections ----
    bool withAudio = false; // kind 1: audio section with audioClipCount clips
    // PCM clips (codec 0: 8000 Hz, 16-bit, mono tone) back to back from startTime on, each
    // audioClipSize bytes long and lasting audioClipSize / 16 milliseconds.
    int audioClipCount = 4;
    size_t audioClipSize = 16000;
    std::string audioChannelName = "Audio 1";
    bool withPosText = false;     // kind 2: posText (or a default table with a euro byte 0x80)
    std::string posText;          // record-set text (fields end 0x04, rows 0x05); empty: default
    bool withPtzSettings = false; // kind 4: ptzSettingsText (empty: MakePtzSettingsText(90, 1, true, 54))
    std::string ptzSettingsText;
    int rawTimeFlag = -1; // kind 3 with this 32-bit value; -1: no such section

    // ---- Cuts and damage ----
    // Truncates the file in the middle of this frame's data (no sections or footer survive).
    int cutInsideFrame = -1;
    // Types 2: the stored frame header of this frame gets width 0. Types 7/8/11: the record marker
    // of this frame is damaged.
    int damageFrame = -1;

    // ---- Type 1 and 9: leading rate block (0, rate, 0, zeros) ----
    bool rateBlock = false;

    // ---- Types 2 and 5: the stored rate word (legacy encoding); 0: the frame rate as is ----
    DWORD legacyRateWord = 0;

    // ---- Types 3, 6, 9 and 10: the index file ----
    // -6 (the program's writer), -2..-5 (test writer), or -1 for the oldest format.
    LONG indexVersion = -6;
    bool indexBadDigest = false; // versions -4..-6: one digest byte changed
    // Types 9/10: write only a 4-byte index file holding this first word (for detection tests).
    bool indexFirstWordOnly = false;
    LONG indexFirstWord = 0;
    bool withoutIndexFile = false; // types 9/10: no index file at all
    // Types 3/6: junk bytes between the embedded index and "[[MJP]]"; and no "[[MJP]]" at all.
    size_t junkBeforeMjp = 0;
    bool omitMjpMarker = false;

    // ---- Type 11 ----
    int videoSections = 2;            // each with frameCount frames
    bool withAudioSection = true;     // one audio section, listed last
    bool audioSectionFirst = false;   // list the audio section first in the table
    bool displaceAudioHeader = false; // the table points 65536 bytes before the audio marker
    bool noSections = false;          // a section table of 0 entries

    // ---- Types 12 and 13 ----
    bool qjxHeader = true;      // type 12: false writes a bare program stream
    bool withMpegAudio = false; // an MP2 audio packet (00 00 01 C0) in the packs
    int oversizePack = -1;      // this pack is padded beyond 524288 bytes
    // Type 13: the payload of this frame changed after its checksum was taken, and the trailer of
    // this frame written with a wrong signature.
    int tamperFrame = -1;
    int badTrailerFrame = -1;
};

// One frame as written.
struct FixtureFrame {
    LONGLONG recordOffset = -1; // the frame record's first byte; -1 for layouts without records
    LONGLONG dataOffset = 0;    // the stored frame (what an index record's offset points at)
    DWORD length = 0;           // bytes of the stored frame as a reader indexes it
    DWORD checksum = 0;         // low 32 bits of the byte sum of those bytes (as stored for its type)
    int kind = 0;               // frame kind (1, 2, 3, 5 ...)
    CDateTimeMs time;
    LONGLONG sequence = 0;
    LONGLONG gridOffset = -1; // the motion grid in the file; -1 when the layout has none
    bool key = false;
};

// One section (a type 11 video or audio section).
struct FixtureSection {
    LONG kind = 0;       // 1 audio, 0 video
    LONGLONG offset = 0; // as listed in the section table
    std::vector<FixtureFrame> frames;
    LONGLONG audioHeaderOffset = -1; // audio: the "[[AUDIOINFO]]" marker
};

// What a maker wrote.
struct FootageFixture {
    bool ok = false;
    std::string path;
    int fileType = 0;
    LONGLONG fileSize = 0;
    std::string siteName;
    std::string cameraName;
    LONG headerFrameCount = 0;
    double frameRate = 0.0;
    // Frames wholly present in the file, in file order (channel 0 for type 11).
    std::vector<FixtureFrame> frames;

    // Types 7/8: the compound sections as listed in the directory (empty without a directory).
    std::vector<CCompoundFileSection> sections;
    LONGLONG audioHeaderOffset = -1; // the "[[AUDIOINFO]]" marker; -1 without audio
    std::vector<AudioClipSpec> audioClips;
    std::vector<LONGLONG> audioClipDataOffsets; // the first byte of each clip's bytes
    std::string posText;                        // as stored (with its 0x80 bytes)

    // Types 3, 6, 9, 10: the index file, or where the embedded index begins; types 3/6: the byte
    // after "[[MJP]]" (the base of every frame offset).
    std::string indexPath;
    LONGLONG embeddedIndexOffset = -1;
    LONGLONG frameBase = -1;

    // Type 11.
    std::vector<FixtureSection> m430Sections;

    // Types 12/13: the first frame's time base (the header's first time; frame n lies at base +
    // (n + 1) x 1001 / 30 ms).
    CDateTimeMs timeBase;
};

// ---- Makers ----

// Type 7 ("MLHF") and type 8 ("MPH2") single-camera export files.
FootageFixture MakeMlhfFootage(const std::string& path, const FootageFixtureOptions& options = {});
FootageFixture MakeMph2Footage(const std::string& path, const FootageFixtureOptions& options = {});

// Type 1 headerless stored frames (optionally with the leading rate block).
FootageFixture MakeRawFrameFootage(const std::string& path, const FootageFixtureOptions& options = {});
// Type 2 "[[FILEINFO]]" frame-record file (stored frames tagged "MJPG" when opaque).
FootageFixture MakeFrameInfoFootage(const std::string& path, const FootageFixtureOptions& options = {});
// Types 3 ("MJIM", stored frames) and 6 ("MPIM", raw MPEG frames) with an embedded index.
FootageFixture MakeMjimFootage(const std::string& path, const FootageFixtureOptions& options = {});
FootageFixture MakeMpimFootage(const std::string& path, const FootageFixtureOptions& options = {});
// Type 4 PES stream of MPEG-2 pictures (".mp2").
FootageFixture MakeMpegStreamFootage(const std::string& path, const FootageFixtureOptions& options = {});
// Type 5 "MPHF" frame-record file of raw MPEG frames.
FootageFixture MakeMphfFootage(const std::string& path, const FootageFixtureOptions& options = {});
// Type 5 whose records hold stored frames (frame header with a codec tag, as type 2 keeps them)
// instead of raw MPEG frames; the frames as options.frames makes them (not Mpeg2).
FootageFixture MakeMphfFootageOfStoredFrames(const std::string& path,
                                             const FootageFixtureOptions& options = {});
// Types 9 and 10: the type 1 / type 4 data and the side index file in the Index folder.
FootageFixture MakeIndexedRawFrameFootage(const std::string& path, const FootageFixtureOptions& options = {});
FootageFixture MakeIndexedMpegStreamFootage(const std::string& path,
                                            const FootageFixtureOptions& options = {});
// Type 11 "M430" multi-section file.
FootageFixture MakeM430Footage(const std::string& path, const FootageFixtureOptions& options = {});
// Types 12 ("QJX1", or a bare program stream) and 13 ("QJX2", checksum trailers).
FootageFixture MakeQjx1Footage(const std::string& path, const FootageFixtureOptions& options = {});
FootageFixture MakeQjx2Footage(const std::string& path, const FootageFixtureOptions& options = {});

// Any type 0..13 by number (type 0 writes a few bytes that match nothing).
FootageFixture MakeFootageOfType(int fileType, const std::string& path,
                                 const FootageFixtureOptions& options = {});

// ---- Pieces ----

// The side index path of a footage path as the readers form it ("Index" folder, upper-case name,
// ".MJP" -> ".IDX"), as a POSIX path; created folders included when create is set.
std::string FixtureIndexPath(const std::string& footagePath, bool createFolder = false);

// The default point-of-sale table: a time column and two text columns, three rows, one value
// holding the euro byte 0x80.
std::string DefaultPosText(const CDateTimeMs& start);

// The digital zoom settings record set (column names as the export reader expects them, one row
// of values).
std::string MakePtzSettingsText(double sourceAngle, int dispMode, bool rotate, int controlType);

// A unique path in the process's scratch folder ending in name.
std::string FixturePath(const std::string& name);

} // namespace reelo::test
