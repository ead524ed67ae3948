/*
 * Exercises the footage record layer by building headers and frame records in memory, reading them
 * back and checking every field at its byte offset. Program writers and test-support writers
 * produce the bytes, the Parse functions read buffers, and the Read functions read the same
 * layouts from scratch files opened through FileHandle, which closes each file when the test scope
 * ends. Run tests build a file with MakeRecordFile, damage one spot, then walk it with
 * ReadFrameRecords and a visitor. They compare the count, the stop reason and each frame's offset,
 * length and checksum with what was noted while building. The message tests create the Qt
 * application first and record every modal box a failing header read raises.
 */
#include "footage/readers/footage_records.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "decode/video_frame_header.h"
#include "footage/readers/footage_file_type.h"
#include "platform/ui/modal_responder.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using reelo::test::Bytes;

// A time stamp whose three fields are all distinctive, the status outside the named values.
CDateTimeMs OddTime()
{
    // The stamp is built from raw bytes, an eight-byte little-endian date followed by two 32-bit
    // words at offsets 8 and 12, so each field holds exactly the chosen value;
    // TimeStampsKeepEveryBit then expects EncodeTimeStamp to give back these same words.
    Bytes raw(16);
    StoreInt64LE(raw.data(), static_cast<LONGLONG>(0x40E5F3C8D1234567ull)); // an OLE date in 2026
    StoreUInt32LE(raw.data() + 8, 7);
    StoreUInt32LE(raw.data() + 12, 999);
    return DecodeTimeStamp(raw.data());
}

void FillGrid(BYTE* grid)
{
    // Each byte is i * 7 + 3 cut to eight bits, e.g. 3, 10, 17 and, at i = 37, 262 - 256 = 6;
    // since 7 is odd, any 256 consecutive entries differ, so a grid copied from a shifted offset
    // fails the memcmp checks.
    for (size_t i = 0; i < kMotionGridSize; ++i) {
        grid[i] = static_cast<BYTE>(i * 7 + 3);
    }
}

std::string Folder(const char* name)
{
    // Each test writes under its own "records/<name>" scratch folder, and file names carry the
    // type or case index, so files from different cases never share a path.
    return reelo::test::ScratchSubfolder(std::string("records/") + name);
}

// Opens the footage file for the life of the object and closes it in the destructor, so the handle
// is released even when an ASSERT leaves the test early; get() lends the handle without giving up
// ownership.
class FileHandle {
public:
    explicit FileHandle(const std::string& path) : m_file(OpenFootageFile(path.c_str())) {}
    ~FileHandle() { CloseFootageFile(m_file); }
    CVFSHandle* get() const { return m_file; }

private:
    CVFSHandle* m_file;
};

TEST(FootageRecordsTest, TimeStampsKeepEveryBit)
{
    Bytes raw(16);
    // Encoding the decoded odd stamp must restore each of its three stored fields unchanged.
    EncodeTimeStamp(OddTime(), raw.data());
    EXPECT_EQ(LoadInt64LE(raw.data()), static_cast<LONGLONG>(0x40E5F3C8D1234567ull));
    EXPECT_EQ(LoadUInt32LE(raw.data() + 8), 7u);
    EXPECT_EQ(LoadUInt32LE(raw.data() + 12), 999u);

    // A normal time with 250 ms survives the full 16-byte form with its date, its milliseconds and
    // a valid status.
    const CDateTimeMs time(2026, 12, 14, 11, 30, 15, 250);
    EncodeTimeStamp(time, raw.data());
    const CDateTimeMs back = DecodeTimeStamp(raw.data());
    EXPECT_EQ(back.GetDate(), time.GetDate());
    EXPECT_EQ(back.GetMilliseconds(), 250);
    EXPECT_EQ(back.GetStatus(), COleDateTime::valid);

    // The short form is 12 bytes and carries no milliseconds: the 250 ms of the source comes back
    // as 0 while the date is kept.
    Bytes shortForm(12);
    EncodeShortTimeStamp(time, shortForm.data());
    const CDateTimeMs shortBack = DecodeShortTimeStamp(shortForm.data());
    EXPECT_EQ(shortBack.GetDate(), time.GetDate());
    EXPECT_EQ(shortBack.GetMilliseconds(), 0);
}

TEST(FootageRecordsTest, NameFields)
{
    // Each case gives a raw name field and the text decoding must yield; SCOPED_TRACE names the
    // failing case.
    struct NameCase {
        const char* name;
        Bytes field;
        const char* expected;
    };
    // Copies the text and zero-pads it to kNameFieldSize; a text of the full width gets no zero
    // byte at all.
    auto field = [](const std::string& text) {
        Bytes bytes(text.begin(), text.end());
        bytes.resize(kNameFieldSize, 0);
        return bytes;
    };
    // Exactly forty characters (26 letters, ten digits, four more), so it fills the whole field
    // and decoding must stop at the field's end rather than at a terminator.
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    // The expectations show the decoding rule: stop at the first zero byte, drop trailing spaces,
    // tabs, carriage returns and newlines, keep leading spaces, so a field of only spaces decodes
    // to an empty string.
    const NameCase cases[] = {
        {"no zero byte", field(forty), forty.c_str()},
        {"spaces then zeros", field("Cam 1   "), "Cam 1"},
        {"trailing tab and newline", field("Cam 1\t\r\n"), "Cam 1"},
        {"leading spaces kept", field("  Lobby"), "  Lobby"},
        {"text after the zero ignored", field(std::string("Gate\0junk", 9)), "Gate"},
        {"all spaces", field(std::string(40, ' ')), ""},
        {"all zeros", field(""), ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(static_cast<LPCSTR>(DecodeNameField(c.field.data())), c.expected);
    }

    BYTE written[kNameFieldSize];
    // Filling with 0xEE makes any byte the encoder leaves untouched visible in the checks below.
    std::memset(written, 0xEE, sizeof(written));
    // Text longer than the field is cut to its first kNameFieldSize bytes with no terminator,
    // giving exactly the forty-character text.
    EncodeNameField((forty + "overflow").c_str(), written);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written), kNameFieldSize), forty);
    // A short name written over the previous full-width contents must clear every byte after it:
    // the loop expects zeros from offset 5 on, where the earlier text had letters.
    EncodeNameField("Cam 1", written);
    EXPECT_EQ(std::memcmp(written, "Cam 1", 5), 0);
    for (size_t i = 5; i < kNameFieldSize; ++i) {
        EXPECT_EQ(written[i], 0) << i;
    }
    // A null name is accepted and writes an empty field, with at least a zero first byte.
    EncodeNameField(nullptr, written);
    EXPECT_EQ(written[0], 0);
}

TEST(FootageRecordsTest, FrameRates)
{
    struct LegacyCase {
        DWORD stored;
        double fps;
    };
    // Legacy values below 10000 are frames per second as stored, values of 10000 and up are in
    // ten-thousandths: 9999 stays 9999 while 10000 becomes 1, 250000 becomes 25 and 299700 becomes
    // 29.97; 0 stays 0.
    const LegacyCase legacy[] = {{25, 25},     {250000, 25},    {9999, 9999}, {10000, 1},
                                 {300000, 30}, {299700, 29.97}, {0, 0},       {1, 1}};
    for (const LegacyCase& c : legacy) {
        SCOPED_TRACE(c.stored);
        EXPECT_NEAR(DecodeLegacyFrameRate(c.stored), c.fps, 1e-9);
    }
    struct UnitCase {
        LONG stored;
        double fps;
    };
    // The ten-thousandths form always divides by 10000, so 25 reads as 0.0025 and -10000 as -1,
    // and encoding each rate gives back the stored integer.
    const UnitCase units[] = {{250000, 25}, {299700, 29.97}, {25, 0.0025}, {0, 0}, {-10000, -1}};
    for (const UnitCase& c : units) {
        SCOPED_TRACE(c.stored);
        EXPECT_NEAR(DecodeFrameRate10000(c.stored), c.fps, 1e-9);
        EXPECT_EQ(EncodeFrameRate10000(c.fps), c.stored);
    }
    // Rates too large for a LONG saturate at its maximum, and NaN encodes as 0.
    EXPECT_EQ(EncodeFrameRate10000(1e12), std::numeric_limits<LONG>::max());
    EXPECT_EQ(EncodeFrameRate10000(std::nan("")), 0);
}

TEST(FootageRecordsTest, EventTexts)
{
    struct EventCase {
        DWORD type;
        UINT id;
        const char* text;
    };
    // Types 0 to 4 each have their own text id and default text; type 5 and any larger value, up
    // to 0xFFFFFFFF, fall back to the same "UnKnown" id and text.
    const EventCase cases[] = {{0, 10097, "Constant"},        {1, 10098, "Motion"}, {2, 10100, "ALARM"},
                               {3, 10101, "Schedule"},        {4, 11648, "----"},   {5, 10678, "UnKnown"},
                               {0xFFFFFFFF, 10678, "UnKnown"}};
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(GetEventTypeTextId(c.type), c.id);
        EXPECT_STREQ(GetEventTypeDefaultText(c.type), c.text);
    }
    // Of the three values tried, only 1 reports separable fields.
    EXPECT_TRUE(HasSeparableFields(1));
    EXPECT_FALSE(HasSeparableFields(0));
    EXPECT_FALSE(HasSeparableFields(2));
}

TEST(FootageRecordsTest, FrameRecordLayoutsRoundTripByteForByte)
{
    // Every field gets a value unlike its default and unlike its neighbours, so a field written or
    // read at the wrong offset changes the bytes or breaks the round trip.
    MlhfFrameRecord mlhf;
    mlhf.frameRate = 299700;
    mlhf.eventType = 2;
    mlhf.time = OddTime();
    mlhf.checksum = 0xDEADBEEF;
    mlhf.pictureStructure = 1;
    mlhf.frameKind = 5;
    mlhf.sequence = 0x0123456789ABCDEFll;
    FillGrid(mlhf.grid);
    mlhf.frameLength = 0x00ABCDEF;

    M430FrameRecord m430;
    m430.headerLength = 462;
    m430.frameLength = 777;
    m430.reserved = -5;
    m430.frameRate = 150000;
    m430.eventType = 3;
    m430.time = OddTime();
    m430.checksum = 0x01020304;
    m430.pictureStructure = -1;
    m430.frameKind = 2;
    m430.sequence = -2;
    FillGrid(m430.grid);

    MphfFrameRecord mphf;
    mphf.frameRate = 300000;
    mphf.eventType = 1;
    // Type 5 and type 2 records hold the 12-byte short stamp, so their time is taken through
    // DecodeShortTimeStamp first; the round trip then has no milliseconds to lose, and the word at
    // offset 29 still reads 7.
    Bytes oddRaw(16);
    EncodeTimeStamp(OddTime(), oddRaw.data());
    mphf.time = DecodeShortTimeStamp(oddRaw.data());
    mphf.checksum = 0xFFFFFFFF;
    mphf.pictureStructure = 1;
    mphf.frameLength = 4096;

    FrameInfoFrameRecord frameInfo;
    frameInfo.frameRate = 25;
    frameInfo.eventType = 4;
    frameInfo.time = mphf.time;
    frameInfo.checksum = 42;

    // For each layout: the bytes from its writer, the size they must have, a function that parses
    // and rewrites them, and 32-bit words checked at fixed offsets.
    struct LayoutCase {
        const char* name;
        Bytes bytes;
        size_t size;
        std::function<Bytes(const Bytes&)> reparse;
        std::vector<std::pair<size_t, LONG>> words; // offset, expected int32
    };
    // Every layout starts with the 13-byte frame marker, so the first word is at 13. In the
    // 454-byte type 7/8 record the full stamp covers 21 to 36, the kind byte sits at 45, the
    // sequence at 46 and the grid at 54; the frame length at 450 leaves 450 - 54 = 396 bytes of
    // grid. Type 11 adds three leading words, moving the grid to 66 and ending at 462.
    const LayoutCase cases[] = {
        {"types 7 and 8",
         [&] {
             Bytes b;
             AppendMlhfFrameRecord(b, mlhf);
             return b;
         }(),
         454,
         [](const Bytes& b) {
             MlhfFrameRecord r;
             EXPECT_TRUE(ParseMlhfFrameRecord(b.data(), b.size(), &r));
             Bytes out;
             AppendMlhfFrameRecord(out, r);
             return out;
         },
         {{13, 299700}, {17, 2}, {29, 7}, {33, 999}, {41, 1}, {450, 0x00ABCDEF}}},
        {"type 11",
         [&] {
             Bytes b;
             AppendM430FrameRecord(b, m430);
             return b;
         }(),
         462,
         [](const Bytes& b) {
             M430FrameRecord r;
             EXPECT_TRUE(ParseM430FrameRecord(b.data(), b.size(), &r));
             Bytes out;
             AppendM430FrameRecord(out, r);
             return out;
         },
         {{13, 462}, {17, 777}, {21, -5}, {25, 150000}, {29, 3}, {41, 7}, {49, 0x01020304}, {53, -1}}},
        {"type 5",
         [&] {
             Bytes b;
             AppendMphfFrameRecord(b, mphf);
             return b;
         }(),
         45,
         [](const Bytes& b) {
             MphfFrameRecord r;
             EXPECT_TRUE(ParseMphfFrameRecord(b.data(), b.size(), &r));
             Bytes out;
             AppendMphfFrameRecord(out, r);
             return out;
         },
         {{13, 300000}, {17, 1}, {29, 7}, {33, -1}, {37, 1}, {41, 4096}}},
        {"type 2",
         [&] {
             Bytes b;
             AppendFrameInfoFrameRecord(b, frameInfo);
             return b;
         }(),
         37,
         [](const Bytes& b) {
             FrameInfoFrameRecord r;
             EXPECT_TRUE(ParseFrameInfoFrameRecord(b.data(), b.size(), &r));
             Bytes out;
             AppendFrameInfoFrameRecord(out, r);
             return out;
         },
         {{13, 25}, {17, 4}, {29, 7}, {33, 42}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is checked first because the offset checks below would read past a shorter
        // buffer.
        ASSERT_EQ(c.bytes.size(), c.size);
        EXPECT_TRUE(MarkerMatches(c.bytes.data(), c.bytes.size(), kMarkerFrameInfo));
        // Parsing then rewriting must give identical bytes, so every byte the writer sets is read
        // back into a field and none is dropped.
        EXPECT_EQ(c.reparse(c.bytes), c.bytes);
        for (const auto& [offset, value] : c.words) {
            EXPECT_EQ(LoadInt32LE(c.bytes.data() + offset), value) << "offset " << offset;
        }
    }
    // Type 7/8 kind, sequence and grid by offset; type 11 likewise.
    const Bytes mlhfBytes = cases[0].bytes;
    // Single bytes and 64-bit values are checked apart from the word table, which only loads
    // 32-bit words.
    EXPECT_EQ(mlhfBytes[45], 5);
    EXPECT_EQ(LoadInt64LE(mlhfBytes.data() + 46), 0x0123456789ABCDEFll);
    EXPECT_EQ(std::memcmp(mlhfBytes.data() + 54, mlhf.grid, kMotionGridSize), 0);
    const Bytes m430Bytes = cases[1].bytes;
    EXPECT_EQ(m430Bytes[57], 2);
    EXPECT_EQ(LoadInt64LE(m430Bytes.data() + 58), -2);
    EXPECT_EQ(std::memcmp(m430Bytes.data() + 66, m430.grid, kMotionGridSize), 0);

    // Short heads and wrong markers are refused.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each layout is tried one byte short and with its marker altered at byte 2; both must be
        // refused.
        Bytes truncated(c.bytes.begin(), c.bytes.end() - 1);
        Bytes wrongMarker = c.bytes;
        wrongMarker[2] = 'X';
        MlhfFrameRecord a;
        M430FrameRecord b;
        MphfFrameRecord d;
        FrameInfoFrameRecord e;
        for (const Bytes* bytes : {&truncated, &wrongMarker}) {
            // The record size is unique to each layout, so it selects the parser: 454 for type
            // 7/8, 462 for type 11, 45 for type 5, anything else type 2.
            switch (c.size) {
            case 454:
                EXPECT_FALSE(ParseMlhfFrameRecord(bytes->data(), bytes->size(), &a));
                break;
            case 462:
                EXPECT_FALSE(ParseM430FrameRecord(bytes->data(), bytes->size(), &b));
                break;
            case 45:
                EXPECT_FALSE(ParseMphfFrameRecord(bytes->data(), bytes->size(), &d));
                break;
            default:
                EXPECT_FALSE(ParseFrameInfoFrameRecord(bytes->data(), bytes->size(), &e));
                break;
            }
        }
    }
}

TEST(FootageRecordsTest, FileHeadersRoundTrip)
{
    // Fifty characters, ten more than a name field holds, so the parsed site name must be its
    // first forty.
    const std::string longSite(50, 'S');
    struct HeaderCase {
        const char* name;
        int fileType;
        Bytes bytes;
        size_t size;
        const char* magic;
        LONG quad;
    };
    // Types 3 and 6 share one writer with different magic, 7 and 8 share the MLHF writer, and
    // every other type used here (12 and 13) goes to the QJX writer.
    auto build = [&](int fileType) {
        Bytes b;
        switch (fileType) {
        case 2:
            reelo::test::AppendFrameInfoFileHeader(b, 12, longSite.c_str(), "Cam 1");
            break;
        case 3:
        case 6:
            reelo::test::AppendIndexedFileHeader(b, fileType == 3 ? "MJIM" : "MPIM", 12, longSite.c_str(),
                                                 "Cam 1");
            break;
        case 5:
            reelo::test::AppendMphfFileHeader(b, 12, longSite.c_str(), "Cam 1", 3);
            break;
        case 7:
        case 8:
            AppendMlhfFileHeader(b, fileType == 8, 12, longSite.c_str(), "Cam 1", 4);
            break;
        default:
            AppendQjxFileHeader(b, fileType == 13, 12, longSite.c_str(), "Cam 1", OddTime(),
                                CDateTimeMs(2026, 1, 2, 3, 4, 5, 6));
            break;
        }
        return b;
    };
    // Expected sizes: 96 for type 2, which has no magic, 107 for the indexed types, 104 for types
    // 5, 7 and 8, and 145 for QJX; only types 5, 7 and 8 carry a quad camera value.
    const HeaderCase cases[] = {
        {"type 2", 2, build(2), 96, "", 0},         {"type 3", 3, build(3), 107, "MJIM", 0},
        {"type 5", 5, build(5), 104, "MPHF", 3},    {"type 6", 6, build(6), 107, "MPIM", 0},
        {"type 7", 7, build(7), 104, "MLHF", 4},    {"type 8", 8, build(8), 104, "MPH2", 4},
        {"type 12", 12, build(12), 145, "QJX1", 0}, {"type 13", 13, build(13), 145, "QJX2", 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.bytes.size(), c.size);
        FootageFileHeader header;
        ASSERT_EQ(ParseFootageFileHeader(c.fileType, c.bytes.data(), c.bytes.size(), &header),
                  FootageHeaderField::None);
        EXPECT_STREQ(header.magic, c.magic);
        EXPECT_EQ(header.frameCount, 12);
        EXPECT_EQ(std::string(header.siteName), longSite.substr(0, 40));
        EXPECT_STREQ(static_cast<LPCSTR>(header.cameraName), "Cam 1");
        EXPECT_EQ(header.quadCamera, c.quad);
        // Type 2 lacks the four-byte magic, so its frame count sits at 12 instead of 16, and the
        // file-info marker fills the 12 bytes before it.
        const size_t frameCountOffset = c.fileType == 2 ? 12 : 16;
        EXPECT_TRUE(MarkerMatches(c.bytes.data() + frameCountOffset - 12, 12, kMarkerFileInfo));
        EXPECT_EQ(LoadInt32LE(c.bytes.data() + frameCountOffset), 12);
        // The QJX and MLHF header writers used here are the program's own, so the parsed header is
        // written again and must match byte for byte; the last time keeps its 6 ms, so QJX stamps
        // use the full form.
        if (FileTypeIsQjx(c.fileType)) {
            Bytes again;
            AppendQjxFileHeader(again, c.fileType == 13, header.frameCount, header.siteName,
                                header.cameraName, header.firstTime, header.lastTime);
            EXPECT_EQ(again, c.bytes);
            EXPECT_EQ(header.lastTime.GetMilliseconds(), 6);
        }
        if (c.fileType == 7 || c.fileType == 8) {
            Bytes again;
            AppendMlhfFileHeader(again, c.fileType == 8, header.frameCount, header.siteName,
                                 header.cameraName, header.quadCamera);
            EXPECT_EQ(again, c.bytes);
        }
        // Every cut short of the whole header fails at the field it cuts.
        for (size_t cut = 0; cut < c.size; ++cut) {
            FootageFileHeader partial;
            EXPECT_NE(ParseFootageFileHeader(c.fileType, c.bytes.data(), cut, &partial),
                      FootageHeaderField::None)
                << "cut at " << cut;
        }
    }
    FootageFileHeader header;
    // Types 1 and 11 are refused as Unsupported even with null data of length 0; type 11 headers
    // go through ParseM430FileHeader instead.
    EXPECT_EQ(ParseFootageFileHeader(1, nullptr, 0, &header), FootageHeaderField::Unsupported);
    EXPECT_EQ(ParseFootageFileHeader(11, nullptr, 0, &header), FootageHeaderField::Unsupported);
}

TEST(FootageRecordsTest, M430HeaderAndSectionsRoundTrip)
{
    // The middle entry has an offset above 32 bits, so the table must keep eight-byte offsets; its
    // kind 1 is kM430SectionAudio.
    const std::vector<M430Section> sections = {{4096, 0}, {0x123456789All, 1}, {8192, 7}};
    Bytes bytes;
    reelo::test::AppendM430FileHeader(bytes, 99, -3, sections);
    // 44 header bytes plus 12 per section; the section count is stored at offset 40 as 3.
    ASSERT_EQ(bytes.size(), 44u + 36u);
    EXPECT_EQ(LoadInt32LE(bytes.data() + 40), 3);
    M430FileHeader header;
    ASSERT_TRUE(ParseM430FileHeader(bytes.data(), bytes.size(), &header));
    EXPECT_EQ(header.frameCount, 99);
    EXPECT_EQ(header.sectionsWord, -3);
    ASSERT_EQ(header.sections.size(), 3u);
    EXPECT_EQ(header.sections[1].offset, 0x123456789All);
    EXPECT_EQ(header.sections[1].kind, kM430SectionAudio);
    Bytes again;
    reelo::test::AppendM430FileHeader(again, header.frameCount, header.sectionsWord, header.sections);
    EXPECT_EQ(again, bytes);

    // A table cut short, a negative count and an absurd count are refused.
    EXPECT_FALSE(ParseM430FileHeader(bytes.data(), bytes.size() - 1, &header));
    // The table is checked against the buffer: one byte short, a count of -1 and a count of
    // 0x7FFFFFFF entries all fail, and after the last failure the header holds no sections.
    Bytes negative = bytes;
    StoreInt32LE(negative.data() + 40, -1);
    EXPECT_FALSE(ParseM430FileHeader(negative.data(), negative.size(), &header));
    Bytes huge = bytes;
    StoreInt32LE(huge.data() + 40, 0x7FFFFFFF);
    EXPECT_FALSE(ParseM430FileHeader(huge.data(), huge.size(), &header));
    EXPECT_TRUE(header.sections.empty());

    M430VideoSection video;
    video.headerLength = 101;
    video.siteName = "Depot";
    video.cameraName = "Dock 4";
    video.quadCamera = 2;
    video.frameCount = 5000;
    Bytes videoBytes;
    reelo::test::AppendM430VideoSection(videoBytes, video);
    // The video section is fixed at kM430VideoSectionSize bytes, its fields come back as written,
    // and a buffer one byte short is refused.
    ASSERT_EQ(videoBytes.size(), kM430VideoSectionSize);
    M430VideoSection back;
    ASSERT_TRUE(ParseM430VideoSection(videoBytes.data(), videoBytes.size(), &back));
    EXPECT_EQ(back.headerLength, 101);
    EXPECT_STREQ(static_cast<LPCSTR>(back.siteName), "Depot");
    EXPECT_STREQ(static_cast<LPCSTR>(back.cameraName), "Dock 4");
    EXPECT_EQ(back.quadCamera, 2);
    EXPECT_EQ(back.frameCount, 5000);
    Bytes videoAgain;
    reelo::test::AppendM430VideoSection(videoAgain, back);
    EXPECT_EQ(videoAgain, videoBytes);
    EXPECT_FALSE(ParseM430VideoSection(videoBytes.data(), videoBytes.size() - 1, &back));
}

TEST(FootageRecordsTest, M430FileSectionsReadFromTheFile)
{
    // Header, a video section, and an audio section whose table offset points one 64 KiB step
    // before its marker.
    Bytes bytes;
    // The table places the audio section at 1000, but its marker is written
    // kAudioSectionSearchStep bytes later; the video section sits exactly at 200 after zero
    // padding.
    const LONGLONG videoOffset = 200;
    const LONGLONG audioNominal = 1000;
    reelo::test::AppendM430FileHeader(bytes, 0, 0, {{videoOffset, 0}, {audioNominal, 1}});
    bytes.resize(videoOffset, 0);
    M430VideoSection video;
    video.headerLength = 101;
    video.siteName = "Site";
    video.cameraName = "Cam";
    video.frameCount = 1;
    reelo::test::AppendM430VideoSection(bytes, video);
    // Filler of spaces runs up to audioNominal + kAudioSectionSearchStep, where the audio header
    // begins; the channel name's trailing spaces are dropped on reading.
    bytes.resize(audioNominal + kAudioSectionSearchStep, 0x20);
    reelo::test::AppendAudioSectionHeader(bytes, "Mic 1  ", 17);
    const std::string path = Folder("m430") + "/clip.mjp";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
    // Type detection works from the file's contents, here finding the M430 layout.
    ASSERT_EQ(DetectFootageFileType(path.c_str()), kFootageTypeM430);

    FileHandle file(path);
    M430FileHeader header;
    ASSERT_TRUE(ReadM430FileHeader(file.get(), &header));
    ASSERT_EQ(header.sections.size(), 2u);
    M430VideoSection readVideo;
    ASSERT_TRUE(ReadM430VideoSection(file.get(), header.sections[0].offset, &readVideo));
    EXPECT_STREQ(static_cast<LPCSTR>(readVideo.cameraName), "Cam");
    AudioSectionHeader audio;
    // ReadM430AudioSection accepts a marker one search step past the table's offset and reports
    // the position it was found at in markerOffset.
    ASSERT_TRUE(ReadM430AudioSection(file.get(), header.sections[1].offset, &audio));
    EXPECT_EQ(audio.markerOffset, audioNominal + kAudioSectionSearchStep);
    EXPECT_STREQ(static_cast<LPCSTR>(audio.channelName), "Mic 1");
    EXPECT_EQ(audio.clipCount, 17);
    // A section offset past every marker finds nothing, and ends.
    EXPECT_FALSE(ReadM430AudioSection(file.get(), audioNominal + kAudioSectionSearchStep + 1, &audio));
    // A negative section offset is refused.
    EXPECT_FALSE(ReadM430AudioSection(file.get(), -1, &audio));
}

// Writes a file of frame records of one layout, each frame a stored frame of a few hundred bytes.
struct RecordFile {
    // The whole file image, header first.
    Bytes bytes;
    // Absolute offset of each frame's stored data: its record's start plus the head size of its
    // layout.
    std::vector<LONGLONG> dataOffsets;
    // Byte length of each full stored frame, not just the payload passed to MakeStoredFrame.
    std::vector<DWORD> lengths;
};

// Builds the header for the type, then one record per frame with event type i, alternating "MP4K"
// and "MP4P" tags and payloads of 100 + 37 * i bytes (100, 137, 174, ...), except that a nonzero
// bigFrame replaces frame 1's payload. The offsets and lengths noted for each frame are what the
// run tests compare against.
RecordFile MakeRecordFile(int fileType, int frames, size_t bigFrame = 0)
{
    RecordFile file;
    switch (fileType) {
    case 2:
        reelo::test::AppendFrameInfoFileHeader(file.bytes, frames, "Site", "Cam");
        break;
    case 5:
        reelo::test::AppendMphfFileHeader(file.bytes, frames, "Site", "Cam", 4);
        break;
    default:
        AppendMlhfFileHeader(file.bytes, fileType == 8, frames, "Site", "Cam", 4);
        break;
    }
    for (int i = 0; i < frames; ++i) {
        const DWORD payload = i == 1 && bigFrame > 0 ? static_cast<DWORD>(bigFrame) : 100 + 37 * i;
        const Bytes frame =
            reelo::test::MakeStoredFrame(352, 240, i % 2 == 0 ? "MP4K" : "MP4P", payload, i + 1);
        // The record starts at the current end of the buffer, so its data offset is this plus the
        // layout's head: 37 for type 2, 45 for type 5, 454 for types 7 and 8, or the announced
        // head length for type 11.
        const LONGLONG recordOffset = static_cast<LONGLONG>(file.bytes.size());
        switch (fileType) {
        case 2: {
            FrameInfoFrameRecord record;
            record.frameRate = 250000;
            record.eventType = static_cast<DWORD>(i);
            reelo::test::AppendFrameInfoFrame(file.bytes, record, frame);
            file.dataOffsets.push_back(recordOffset + 37);
            break;
        }
        case 5: {
            MphfFrameRecord record;
            // Stored as 25, below 10000, so the legacy rule reads it unchanged as 25 fps, the same
            // rate that 250000 gives in the other layouts.
            record.frameRate = 25;
            record.eventType = static_cast<DWORD>(i);
            record.pictureStructure = 1;
            reelo::test::AppendMphfFrame(file.bytes, record, frame);
            file.dataOffsets.push_back(recordOffset + 45);
            break;
        }
        case 11: {
            M430FrameRecord record;
            record.frameRate = 250000;
            record.eventType = static_cast<DWORD>(i);
            record.frameKind = static_cast<BYTE>(i % 2 == 0 ? 5 : 2);
            record.sequence = 1000 + i;
            // The second record announces a longer head: its data starts later.
            record.headerLength = i == 1 ? 470 : 462;
            reelo::test::AppendM430Frame(file.bytes, record, frame);
            file.dataOffsets.push_back(recordOffset + record.headerLength);
            break;
        }
        default: {
            MlhfFrameRecord record;
            record.frameRate = 250000;
            record.eventType = static_cast<DWORD>(i);
            record.frameKind = static_cast<BYTE>(i % 2 == 0 ? 5 : 2);
            record.sequence = 1000 + i;
            reelo::test::AppendMlhfFrame(file.bytes, record, frame);
            file.dataOffsets.push_back(recordOffset + 454);
            break;
        }
        }
        file.lengths.push_back(static_cast<DWORD>(frame.size()));
    }
    return file;
}

// The first record follows the file header: 96 bytes for type 2, 104 for the other layouts built
// here.
LONGLONG FirstRecordOffset(int fileType)
{
    return fileType == 2 ? 96 : 104;
}

TEST(FootageRecordsTest, FrameRecordRunsStopAtTheFirstBadRecordKeepingEarlierFrames)
{
    struct Damage {
        const char* name;
        std::function<void(RecordFile&)> apply;
        int expectedFrames;
        FrameRecordStop expectedStop;
    };
    // Damage is done to the fourth record (index 3) of five.
    auto recordStart = [](const RecordFile& f, int i, int fileType) {
        // Subtracting the layout's head size from the noted data offset gives the record's first
        // byte, where the damage is aimed.
        const LONGLONG head = fileType == 2    ? 37
                              : fileType == 5  ? 45
                              : fileType == 11 ? (i == 1 ? 470 : 462)
                                               : 454;
        return static_cast<size_t>(f.dataOffsets[i] - head);
    };
    for (int fileType : {2, 5, 7, 8}) {
        // Expected outcomes: a marker broken in record 3 keeps records 0 to 2; 600 bytes of junk
        // after the last frame, more than any head, read as a bad record after all five; a file
        // one byte short leaves the last frame's data incomplete, so four are read and the run is
        // bad; a file cut 20 bytes into the last head ends cleanly after four, since an incomplete
        // head counts as end of file.
        const Damage damages[] = {
            {"intact", [](RecordFile&) {}, 5, FrameRecordStop::EndOfFile},
            {"bad marker", [&](RecordFile& f) { f.bytes[recordStart(f, 3, fileType) + 3] = 'X'; }, 3,
             FrameRecordStop::BadRecord},
            {"trailing junk", [](RecordFile& f) { f.bytes.insert(f.bytes.end(), 600, 0x11); }, 5,
             FrameRecordStop::BadRecord},
            {"truncated last frame", [](RecordFile& f) { f.bytes.resize(f.bytes.size() - 1); }, 4,
             FrameRecordStop::BadRecord},
            {"cut inside the last head",
             [&](RecordFile& f) { f.bytes.resize(recordStart(f, 4, fileType) + 20); }, 4,
             FrameRecordStop::EndOfFile},
        };
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string("type ") + std::to_string(fileType) + ": " + d.name);
            RecordFile file = MakeRecordFile(fileType, 5);
            d.apply(file);
            // The pointer difference is the damage index, giving each case its own file.
            const std::string path = Folder("runs") + "/t" + std::to_string(fileType) + "_" +
                                     std::to_string(&d - damages) + ".mjp";
            ASSERT_TRUE(reelo::test::WriteBytesToFile(path, file.bytes));
            FileHandle handle(path);
            std::vector<FrameRecordFields> seen;
            // Starting from Count shows that the reader wrote its own stop reason.
            FrameRecordStop stop = FrameRecordStop::Count;
            const int read = ReadFrameRecords(
                handle.get(), fileType, FirstRecordOffset(fileType), 100,
                [&](int n, const FrameRecordFields& fields) {
                    EXPECT_EQ(n, static_cast<int>(seen.size()));
                    seen.push_back(fields);
                    return true;
                },
                &stop);
            EXPECT_EQ(read, d.expectedFrames);
            EXPECT_EQ(stop, d.expectedStop);
            ASSERT_EQ(seen.size(), static_cast<size_t>(d.expectedFrames));
            for (int i = 0; i < read; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(seen[i].dataOffset, file.dataOffsets[i]);
                EXPECT_EQ(seen[i].length, file.lengths[i]);
                EXPECT_EQ(seen[i].eventType, static_cast<DWORD>(i));
                // All four layouts store a rate that decodes to 25.
                EXPECT_NEAR(seen[i].frameRate, 25.0, 1e-9);
                if (fileType == 2) {
                    // Type 2 records have no kind or picture structure of their own, so every
                    // frame is reported as intra with structure 0.
                    EXPECT_EQ(seen[i].frameKind, kFrameKindIntra);
                    EXPECT_EQ(seen[i].pictureStructure, 0);
                } else {
                    // Type 5 kinds come from the frames' tags ("MP4K" 5, "MP4P" 2).
                    EXPECT_EQ(seen[i].frameKind, i % 2 == 0 ? 5 : 2);
                }
                const Bytes frame(file.bytes.begin() + seen[i].dataOffset,
                                  file.bytes.begin() + seen[i].dataOffset + seen[i].length);
                // The checksum reported for each frame equals the byte sum of its stored bytes,
                // taken here straight from the file image.
                EXPECT_EQ(seen[i].checksum, static_cast<DWORD>(ByteSum(frame.data(), frame.size())));
            }
        }
    }
}

TEST(FootageRecordsTest, FrameRecordRunsOfTypeElevenAndTheirDamage)
{
    // Type 11 records follow a video section; the test starts at the first record.
    RecordFile file;
    // The first record starts at 104 after zero bytes; record 1 announces a 470-byte head, so its
    // data starts eight bytes after its 462 bytes of fields.
    file.bytes.resize(104, 0);
    for (int i = 0; i < 4; ++i) {
        M430FrameRecord record;
        record.frameRate = 150000;
        record.frameKind = 5;
        record.sequence = i;
        record.headerLength = i == 1 ? 470 : 462;
        const LONGLONG start = static_cast<LONGLONG>(file.bytes.size());
        const Bytes frame = reelo::test::MakeStoredFrame(352, 240, "264K", 50 + i, i + 9);
        reelo::test::AppendM430Frame(file.bytes, record, frame);
        file.dataOffsets.push_back(start + record.headerLength);
        file.lengths.push_back(static_cast<DWORD>(frame.size()));
    }
    struct Case {
        const char* name;
        std::function<void(Bytes&)> apply;
        int expected;
    };
    // Start of record 2, whose head is the plain 462 bytes; offsets 13 and 17 in it hold the head
    // length and the frame length.
    const size_t third = static_cast<size_t>(file.dataOffsets[2] - 462);
    // Each damage to record 2 stops the run after records 0 and 1: a head length of 461 is below
    // the 462 bytes of fields, a frame length of -1 is negative, and 0x7FFFFFFF reaches past the
    // end of the file.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, 4},
        {"head length below its fields", [&](Bytes& b) { StoreInt32LE(b.data() + third + 13, 461); }, 2},
        {"negative frame length", [&](Bytes& b) { StoreInt32LE(b.data() + third + 17, -1); }, 2},
        {"frame length past the end", [&](Bytes& b) { StoreInt32LE(b.data() + third + 17, 0x7FFFFFFF); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = file.bytes;
        c.apply(bytes);
        const std::string path = Folder("runs11") + "/c" + std::to_string(&c - cases) + ".mjp";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
        FileHandle handle(path);
        std::vector<FrameRecordFields> seen;
        LONGLONG next = 0;
        // A null stop pointer is accepted; next receives the offset just past the last accepted
        // frame's data.
        const int read = ReadFrameRecords(
            handle.get(), kFootageTypeM430, 104, 100,
            [&](int, const FrameRecordFields& fields) {
                seen.push_back(fields);
                return true;
            },
            nullptr, &next);
        ASSERT_EQ(read, c.expected);
        for (int i = 0; i < read; ++i) {
            EXPECT_EQ(seen[i].dataOffset, file.dataOffsets[i]);
            EXPECT_EQ(seen[i].length, file.lengths[i]);
            EXPECT_EQ(seen[i].sequence, i);
            // The grid lies 66 bytes into each type 11 record, whatever head length the record
            // announces.
            EXPECT_EQ(seen[i].gridOffset, seen[i].recordOffset + 66);
            // 150000 ten-thousandths decode to 15 frames per second.
            EXPECT_NEAR(seen[i].frameRate, 15.0, 1e-9);
        }
        // Every case reads at least two frames, so read - 1 indexes a frame that was read.
        EXPECT_EQ(next, file.dataOffsets[read - 1] + file.lengths[read - 1]);
    }
}

TEST(FootageRecordsTest, FrameRecordRunsHonourTheCountAndTheVisitor)
{
    // The second frame is longer than the skip limit, so it is passed by a seek.
    RecordFile file = MakeRecordFile(7, 4, 600000);
    const std::string path = Folder("limits") + "/clip.mjp";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(path, file.bytes));
    FileHandle handle(path);
    FrameRecordStop stop = FrameRecordStop::BadRecord;
    LONGLONG next = 0;
    auto all = [](int, const FrameRecordFields&) { return true; };
    // A count of 2 stops after two frames with stop Count and next at the end of frame 1's data,
    // which is where the next call resumes.
    EXPECT_EQ(ReadFrameRecords(handle.get(), 7, 104, 2, all, &stop, &next), 2);
    EXPECT_EQ(stop, FrameRecordStop::Count);
    EXPECT_EQ(next, file.dataOffsets[1] + file.lengths[1]);
    // Continuing from there reads the rest.
    EXPECT_EQ(ReadFrameRecords(handle.get(), 7, next, 100, all, &stop), 2);
    EXPECT_EQ(stop, FrameRecordStop::EndOfFile);
    int visited = 0;
    // The visitor returns false on its third call; that frame is still counted, giving 3, and the
    // stop reason is Count.
    EXPECT_EQ(
        ReadFrameRecords(
            handle.get(), 7, 104, 100, [&](int, const FrameRecordFields&) { return ++visited < 3; }, &stop),
        3);
    EXPECT_EQ(stop, FrameRecordStop::Count);
    // Layouts without frame records, and bad starts.
    EXPECT_EQ(ReadFrameRecords(handle.get(), 1, 0, 100, all, &stop), 0);
    // Type 1 has no frame records, so nothing is read and the stop is BadRecord; a negative start
    // offset and an invalid handle also give 0.
    EXPECT_EQ(stop, FrameRecordStop::BadRecord);
    EXPECT_EQ(ReadFrameRecords(handle.get(), 7, -5, 100, all, &stop), 0);
    EXPECT_EQ(ReadFrameRecords(InvalidFootageHandle(), 7, 104, 100, all, &stop), 0);
}

TEST(FootageRecordsTest, TypeTwoStopsAtAnInvalidFrameHeader)
{
    RecordFile file = MakeRecordFile(2, 4);
    // The third frame header announces a width of 0.
    StoreInt32LE(file.bytes.data() + file.dataOffsets[2] + 4, 0);
    const std::string path = Folder("type2") + "/clip.mjp";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(path, file.bytes));
    FileHandle handle(path);
    FrameRecordStop stop = FrameRecordStop::Count;
    EXPECT_EQ(ReadFrameRecords(
                  handle.get(), 2, 96, 100, [](int, const FrameRecordFields&) { return true; }, &stop),
              2);
    EXPECT_EQ(stop, FrameRecordStop::BadRecord);
}

TEST(FootageRecordsTest, ExportWritersProduceReadableFiles)
{
    const std::string path = Folder("export") + "/export.mjp";
    // The file is created through the platform CreateFile for writing and closed with CloseHandle
    // before it is reopened for reading.
    CVFSHandle* file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, InvalidFootageHandle());
    // TRUE selects the MPH2 magic, which detection reports as kFootageTypeMph2 below.
    ASSERT_TRUE(WriteMlhfFileHeader(file, TRUE, 2, "North Site", "Cam 3", 4));
    BYTE grid[kMotionGridSize];
    FillGrid(grid);
    const Bytes frame = reelo::test::MakeStoredFrame(352, 240, "MP4K", 300, 5);
    // MakeExportFrameRecord converts 29.97 fps to 299700, sums the frame bytes into the checksum
    // and keeps the given kind 5 when the last argument is TRUE; 77 becomes the sequence.
    const MlhfFrameRecord good = MakeExportFrameRecord(29.97, 1, OddTime(), 1, 77, grid, frame.data(),
                                                       static_cast<DWORD>(frame.size()), 5, TRUE);
    EXPECT_EQ(good.checksum, static_cast<DWORD>(ByteSum(frame.data(), frame.size())));
    EXPECT_EQ(good.frameKind, 5);
    EXPECT_EQ(good.frameRate, 299700);
    ASSERT_TRUE(WriteMlhfFrameRecord(file, good, frame.data(), static_cast<DWORD>(frame.size())));
    // With FALSE the record gets checksum 0 and kind 1 even though kind 2 was passed, and a null
    // grid is accepted.
    const MlhfFrameRecord failed = MakeExportFrameRecord(29.97, 1, OddTime(), 1, 78, nullptr, frame.data(),
                                                         static_cast<DWORD>(frame.size()), 2, FALSE);
    EXPECT_EQ(failed.checksum, 0u);
    EXPECT_EQ(failed.frameKind, 1);
    ASSERT_TRUE(WriteMlhfFrameRecord(file, failed, frame.data(), static_cast<DWORD>(frame.size())));
    // Writing a record with null frame data and a nonzero length fails.
    EXPECT_FALSE(WriteMlhfFrameRecord(file, failed, nullptr, 10));
    CloseHandle(file);

    const Bytes bytes = reelo::test::ReadFileBytes(path);
    // A 104-byte header plus two records, each a 454-byte head followed by the frame.
    ASSERT_EQ(bytes.size(), 104 + 2 * (454 + frame.size()));
    EXPECT_EQ(DetectFootageFileType(path.c_str()), kFootageTypeMph2);
    FileHandle handle(path);
    FootageFileHeader header;
    ASSERT_EQ(ReadFootageFileHeader(handle.get(), kFootageTypeMph2, &header), FootageHeaderField::None);
    EXPECT_EQ(header.frameCount, 2);
    EXPECT_STREQ(static_cast<LPCSTR>(header.siteName), "North Site");
    EXPECT_EQ(header.quadCamera, 4);
    std::vector<FrameRecordFields> seen;
    EXPECT_EQ(ReadFrameRecords(handle.get(), kFootageTypeMph2, 104, 100,
                               [&](int, const FrameRecordFields& f) {
                                   seen.push_back(f);
                                   return true;
                               }),
              2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sequence, 77);
    EXPECT_EQ(seen[1].checksum, 0u);
    // The first record's grid lies at 104 + 54, the header size plus the grid offset.
    EXPECT_EQ(std::memcmp(bytes.data() + 104 + 54, grid, kMotionGridSize), 0);

    // The program-stream header.
    const std::string qjxPath = Folder("export") + "/export_qjx.mjp";
    file = CreateFile(qjxPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, InvalidFootageHandle());
    // Header only, no records: the file is exactly kQjxHeaderSize bytes and is detected as the
    // second QJX variant.
    ASSERT_TRUE(WriteQjxFileHeader(file, TRUE, 9, "S", "C", OddTime(), OddTime()));
    CloseHandle(file);
    EXPECT_EQ(reelo::test::ReadFileBytes(qjxPath).size(), kQjxHeaderSize);
    EXPECT_EQ(DetectFootageFileType(qjxPath.c_str()), kFootageTypeQjx2);
}

class HeaderMessagesTest : public ::testing::Test {
protected:
    // The boxes raised by header reads need a Qt application, created before each test.
    void SetUp() override { reelo::test::EnsureQtApp(); }

    // Every box is answered and kept.
    reelo::test::ModalRecorder m_boxes;
};

TEST_F(HeaderMessagesTest, HeaderReadFailuresShowTheirMessage)
{
    // These three texts cover every box the cases expect; a QuadCamera failure reuses the
    // FrameCount text.
    const std::string frameCount = "Problem reading FrameCount setting from file.";
    const std::string siteName = "Problem reading Site Name setting from file.";
    const std::string cameraName = "Problem reading Camera Name setting from file.";
    struct Case {
        int fileType;
        size_t cut;
        FootageHeaderField field;
        std::string text; // empty: no box
    };
    // An empty text means the failure is silent: the type 3 index marker, the QJX name field and
    // the QJX video-info marker raise no box. Each cut lands in the named field, e.g. a type 2 cut
    // at 16 leaves the 4-byte count at 12 whole and none of the site name.
    const Case cases[] = {
        {2, 15, FootageHeaderField::FrameCount, frameCount},
        {2, 16, FootageHeaderField::SiteName, siteName},
        {2, 95, FootageHeaderField::CameraName, cameraName},
        {3, 3, FootageHeaderField::FrameCount, frameCount},
        {3, 59, FootageHeaderField::SiteName, siteName},
        {3, 99, FootageHeaderField::CameraName, cameraName},
        {3, 106, FootageHeaderField::IdxMarker, ""},
        {5, 19, FootageHeaderField::FrameCount, frameCount},
        {5, 103, FootageHeaderField::QuadCamera, frameCount},
        {6, 60, FootageHeaderField::CameraName, cameraName},
        {7, 0, FootageHeaderField::FrameCount, frameCount},
        {7, 103, FootageHeaderField::QuadCamera, frameCount},
        {8, 20, FootageHeaderField::SiteName, siteName},
        {12, 60, FootageHeaderField::CameraName, ""},
        {13, 140, FootageHeaderField::VideoInfo, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileType) + " cut at " + std::to_string(c.cut));
        Bytes bytes;
        switch (c.fileType) {
        case 2:
            reelo::test::AppendFrameInfoFileHeader(bytes, 1, "S", "C");
            break;
        case 3:
        case 6:
            reelo::test::AppendIndexedFileHeader(bytes, c.fileType == 3 ? "MJIM" : "MPIM", 1, "S", "C");
            break;
        case 5:
            reelo::test::AppendMphfFileHeader(bytes, 1, "S", "C", 0);
            break;
        case 7:
        case 8:
            AppendMlhfFileHeader(bytes, c.fileType == 8, 1, "S", "C", 0);
            break;
        default:
            AppendQjxFileHeader(bytes, c.fileType == 13, 1, "S", "C", OddTime(), OddTime());
            break;
        }
        // Cutting the file at c.cut keeps only the bytes before that offset, so the read fails at
        // the field containing it.
        bytes.resize(c.cut);
        const std::string path = Folder("messages") + "/h" + std::to_string(&c - cases) + ".mjp";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
        // Boxes from earlier cases are dropped so each case counts only its own.
        m_boxes.clear();
        FileHandle handle(path);
        FootageFileHeader header;
        EXPECT_EQ(ReadFootageFileHeader(handle.get(), c.fileType, &header), c.field);
        if (c.text.empty()) {
            EXPECT_TRUE(m_boxes.empty());
            continue;
        }
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, c.text);
        EXPECT_EQ(m_boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
        // Types 5 and 6 use caption id 10909, whose text is "Error"; the other types use 10848,
        // whose caption text is not checked.
        const UINT expectedCaption = c.fileType == 5 || c.fileType == 6 ? 10909 : 10848;
        EXPECT_EQ(GetHeaderFailureCaptionId(c.fileType), expectedCaption);
        if (expectedCaption == 10909) {
            EXPECT_EQ(m_boxes[0].caption, "Error");
        }
    }
    // An unreadable handle fails at the first field.
    m_boxes.clear();
    // An invalid handle reads nothing, so a type 7 read fails at its first field and raises one
    // box.
    FootageFileHeader header;
    EXPECT_EQ(ReadFootageFileHeader(InvalidFootageHandle(), 7, &header), FootageHeaderField::FrameCount);
    EXPECT_EQ(m_boxes.size(), 1u);
}

TEST_F(HeaderMessagesTest, AudioSectionFailuresShowTheirMessage)
{
    // Ten zero bytes precede the audio header, so the section is read from offset 10, not from the
    // start of the file.
    Bytes bytes(10, 0);
    reelo::test::AppendAudioSectionHeader(bytes, "Mic", 3);
    struct Case {
        size_t cut;
        std::string text;
    };
    // The 13-byte marker is followed by a 40-byte channel name and a 4-byte clip count; the first
    // cut leaves the name one byte short, the second leaves three bytes of the count.
    const Case cases[] = {
        {10 + 13 + 39, "Problem reading audio channel setting from file."},
        {10 + 13 + 40 + 3, "Problem reading audio clip count setting from file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string path = Folder("audio_messages") + "/a" + std::to_string(c.cut) + ".mjp";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, Bytes(bytes.begin(), bytes.begin() + c.cut)));
        m_boxes.clear();
        FileHandle handle(path);
        AudioSectionHeader section;
        EXPECT_FALSE(ReadM430AudioSection(handle.get(), 10, &section));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, c.text);
        EXPECT_EQ(m_boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    }
}

// The bytes of a field, for comparison with what a writer left at a fixed offset.
std::string StoredName(const char* text)
{
    // Forty bytes, the text copied and the rest zero, as the writers leave a name field.
    std::string field(40, '\0');
    std::memcpy(field.data(), text, std::min<size_t>(std::strlen(text), 40));
    return field;
}

std::string BytesAt(const Bytes& bytes, size_t offset, size_t count)
{
    // An out-of-range request returns a marker text instead of reading past the buffer, so the
    // comparison fails with a readable value.
    return offset + count <= bytes.size()
               ? std::string(reinterpret_cast<const char*>(bytes.data()) + offset, count)
               : std::string("<past the end>");
}

// Every header layout, written by the program's writers and the test writers, with each field
// looked for at its own offset; and every header cut short fails at the field the cut falls in.
TEST(FootageRecordsTest, HeaderFieldsLieAtTheirOffsets)
{
    // The last time has 6 ms, so a stamp stored without milliseconds would not match lastStored.
    const CDateTimeMs last(2026, 1, 2, 3, 4, 5, 6);
    BYTE firstStored[16];
    BYTE lastStored[16];
    EncodeTimeStamp(OddTime(), firstStored);
    EncodeTimeStamp(last, lastStored);
    struct Case {
        int fileType;
        Bytes bytes;
        const char* magic;      // at 0, or null for type 2
        size_t countOffset;     // the frame count; "[[FILEINFO]]" lies in the 12 bytes before it
        const char* tailMarker; // at 100 ("[[IDX]]") or at 132 ("[[VIDEOINFO]]")
        size_t tailMarkerOffset;
        // The field each cut falls in, from the given offset on (cuts before the first: FrameCount).
        std::vector<std::pair<size_t, FootageHeaderField>> cutFields;
    };
    auto build = [&](int fileType) {
        Bytes b;
        switch (fileType) {
        case 2:
            // A frame count of -7 is stored as written and the full header still parses with no
            // failing field, so the header parser accepts a negative count.
            reelo::test::AppendFrameInfoFileHeader(b, -7, "Site A", "Camera B");
            break;
        case 3:
            reelo::test::AppendIndexedFileHeader(b, "MJIM", -7, "Site A", "Camera B");
            break;
        case 5:
            reelo::test::AppendMphfFileHeader(b, -7, "Site A", "Camera B", 3);
            break;
        case 7:
            AppendMlhfFileHeader(b, FALSE, -7, "Site A", "Camera B", 3);
            break;
        default:
            AppendQjxFileHeader(b, TRUE, -7, "Site A", "Camera B", OddTime(), last);
            break;
        }
        return b;
    };
    using F = FootageHeaderField;
    // A cut below the first offset fails at FrameCount, otherwise at the field of the last entry
    // whose offset is not above the cut. For type 5, cut 59 gives SiteName, cut 60 CameraName, cut
    // 103 QuadCamera and cut 104, the full header, None.
    const Case cases[] = {
        {2, build(2), nullptr, 12, nullptr, 0, {{16, F::SiteName}, {56, F::CameraName}, {96, F::None}}},
        {3,
         build(3),
         "MJIM",
         16,
         "[[IDX]]",
         100,
         {{20, F::SiteName}, {60, F::CameraName}, {100, F::IdxMarker}, {107, F::None}}},
        {5,
         build(5),
         "MPHF",
         16,
         nullptr,
         0,
         {{20, F::SiteName}, {60, F::CameraName}, {100, F::QuadCamera}, {104, F::None}}},
        {7,
         build(7),
         "MLHF",
         16,
         nullptr,
         0,
         {{20, F::SiteName}, {60, F::CameraName}, {100, F::QuadCamera}, {104, F::None}}},
        {13,
         build(13),
         "QJX2",
         16,
         "[[VIDEOINFO]]",
         132,
         {{20, F::SiteName}, {60, F::CameraName}, {100, F::Times}, {132, F::VideoInfo}, {145, F::None}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileType);
        const Bytes& b = c.bytes;
        if (c.magic != nullptr) {
            EXPECT_EQ(BytesAt(b, 0, 4), c.magic);
        }
        EXPECT_EQ(BytesAt(b, c.countOffset - 12, 12), "[[FILEINFO]]");
        // The count and the two forty-byte names take 84 bytes from the count's offset.
        ASSERT_GE(b.size(), c.countOffset + 84);
        EXPECT_EQ(LoadInt32LE(b.data() + c.countOffset), -7);
        EXPECT_EQ(BytesAt(b, c.countOffset + 4, 40), StoredName("Site A"));
        EXPECT_EQ(BytesAt(b, c.countOffset + 44, 40), StoredName("Camera B"));
        if (c.tailMarker != nullptr) {
            EXPECT_EQ(BytesAt(b, c.tailMarkerOffset, std::strlen(c.tailMarker)), c.tailMarker);
        }
        if (c.fileType == 5 || c.fileType == 7) {
            EXPECT_EQ(LoadInt32LE(b.data() + 100), 3);
        }
        if (c.fileType == 13) {
            // QJX headers store the first and last times as full 16-byte stamps at 100 and 116,
            // ahead of the video-info marker at 132.
            EXPECT_EQ(std::memcmp(b.data() + 100, firstStored, 16), 0);
            EXPECT_EQ(std::memcmp(b.data() + 116, lastStored, 16), 0);
        }
        // The last cut entry must be the full header size, where parsing succeeds.
        EXPECT_EQ(b.size(), c.cutFields.back().first);
        for (size_t cut = 0; cut <= b.size(); ++cut) {
            FootageHeaderField expected = F::FrameCount;
            for (const auto& [from, field] : c.cutFields) {
                if (cut >= from) {
                    expected = field;
                }
            }
            FootageFileHeader header;
            EXPECT_EQ(ParseFootageFileHeader(c.fileType, b.data(), cut, &header), expected)
                << "cut at " << cut;
        }
    }
}

TEST(FootageRecordsTest, TypeElevenHeaderAndSectionFieldsLieAtTheirOffsets)
{
    Bytes head;
    // Negative section offsets and kinds are written as given, so each word's place can be
    // checked.
    reelo::test::AppendM430FileHeader(head, -9, 0x01020304, {{0x1122334455667788ll, 1}, {-2, -3}});
    // 44 header bytes plus 12 per section entry: an eight-byte offset and a four-byte kind.
    ASSERT_EQ(head.size(), 44u + 2 * 12);
    EXPECT_EQ(BytesAt(head, 0, 4), "M430");
    EXPECT_EQ(BytesAt(head, 4, 12), "[[FILEINFO]]");
    EXPECT_EQ(LoadInt32LE(head.data() + 16), -9);
    EXPECT_EQ(BytesAt(head, 20, 16), "[[SECTIONSINFO]]");
    EXPECT_EQ(LoadInt32LE(head.data() + 36), 0x01020304);
    EXPECT_EQ(LoadInt32LE(head.data() + 40), 2);
    EXPECT_EQ(LoadInt64LE(head.data() + 44), 0x1122334455667788ll);
    EXPECT_EQ(LoadInt32LE(head.data() + 52), 1);
    EXPECT_EQ(LoadInt64LE(head.data() + 56), -2);
    EXPECT_EQ(LoadInt32LE(head.data() + 64), -3);

    M430VideoSection video;
    video.headerLength = 0x0A0B0C0D;
    video.siteName = "Depot";
    video.cameraName = "Dock 4";
    video.quadCamera = -1;
    video.frameCount = 77;
    Bytes section;
    reelo::test::AppendM430VideoSection(section, video);
    // A 9-byte marker, head length at 9, names at 13 and 53, quad camera at 93 and frame count at
    // 97, 101 bytes in all.
    ASSERT_EQ(section.size(), 101u);
    EXPECT_EQ(BytesAt(section, 0, 9), "[[VIDEO]]");
    EXPECT_EQ(LoadInt32LE(section.data() + 9), 0x0A0B0C0D);
    EXPECT_EQ(BytesAt(section, 13, 40), StoredName("Depot"));
    EXPECT_EQ(BytesAt(section, 53, 40), StoredName("Dock 4"));
    EXPECT_EQ(LoadInt32LE(section.data() + 93), -1);
    EXPECT_EQ(LoadInt32LE(section.data() + 97), 77);

    Bytes audio;
    reelo::test::AppendAudioSectionHeader(audio, "Mic 2", -5);
    // A 13-byte marker, a 40-byte channel name and a 4-byte clip count.
    ASSERT_EQ(audio.size(), 57u);
    EXPECT_EQ(BytesAt(audio, 0, 13), "[[AUDIOINFO]]");
    EXPECT_EQ(BytesAt(audio, 13, 40), StoredName("Mic 2"));
    EXPECT_EQ(LoadInt32LE(audio.data() + 53), -5);

    // A read that stops at a field leaves the cursor at that field's first byte: the fields before
    // it are taken, nothing of it.
    const size_t starts[] = {0, 9, 13, 53, 93, 97, 101};
    // For cut 50 the fields at 0 and 9 are whole but the site name at 13 is not, so the cursor
    // must rest at 13; at cut 101 the whole section is read and the cursor is at 101.
    for (size_t cut = 0; cut <= section.size(); ++cut) {
        // The buffer holds exactly cut bytes, with at least one allocated, so any read beyond the
        // cut falls outside the allocation.
        auto exact = std::make_unique<BYTE[]>(std::max<size_t>(cut, 1));
        std::memcpy(exact.get(), section.data(), cut);
        CRecordCursor cursor(exact.get(), cut);
        CRecordFieldReader fields(cursor);
        M430VideoSection back;
        const bool whole = DescribeM430VideoSection(fields, back);
        EXPECT_EQ(whole, cut == section.size()) << "cut at " << cut;
        size_t expected = 0;
        for (const size_t start : starts) {
            if (start <= cut) {
                expected = start;
            }
        }
        EXPECT_EQ(cursor.GetPosition(), expected) << "cut at " << cut;
    }
}

// The sizes and offsets that code takes as constants agree with the descriptions.
TEST(FootageRecordsTest, DescriptionsAgreeWithTheRecordSizes)
{
    // CRecordFieldMeasure runs a Describe function over a record without data and reports the size
    // it adds up and the offset of the field whose address is given, here the grid.
    auto measure = [](auto describe, const auto& record, const void* field = nullptr) {
        CRecordFieldMeasure m(field);
        describe(m, record);
        return std::make_pair(m.GetSize(), m.GetFieldOffset());
    };
    const MlhfFrameRecord mlhf{};
    const M430FrameRecord m430{};
    const auto mlhfSize =
        measure([](auto& f, auto& r) { return DescribeMlhfFrameRecord(f, r); }, mlhf, mlhf.grid);
    // The grid offsets 54 and 66 match those checked in the layout and run tests.
    EXPECT_EQ(mlhfSize, std::make_pair(kMlhfFrameRecordSize, size_t{54}));
    const auto m430Size =
        measure([](auto& f, auto& r) { return DescribeM430FrameRecord(f, r); }, m430, m430.grid);
    EXPECT_EQ(m430Size, std::make_pair(kM430FrameRecordSize, size_t{66}));
    EXPECT_EQ(
        measure([](auto& f, auto& r) { return DescribeMphfFrameRecord(f, r); }, MphfFrameRecord{}).first,
        kMphfFrameRecordSize);
    EXPECT_EQ(
        measure([](auto& f, auto& r) { return DescribeFrameInfoFrameRecord(f, r); }, FrameInfoFrameRecord{})
            .first,
        kFrameInfoFrameRecordSize);

    const FootageFileHeader header;
    // The indexed layout's description ends where the embedded index begins, so its measured size
    // is kEmbeddedIndexOffset.
    const std::pair<FootageHeaderLayout, size_t> headers[] = {
        {FootageHeaderLayout::FrameInfo, kFrameInfoHeaderSize},
        {FootageHeaderLayout::Indexed, kEmbeddedIndexOffset},
        {FootageHeaderLayout::Quad, kQuadHeaderSize},
        {FootageHeaderLayout::Qjx, kQjxHeaderSize},
    };
    for (const auto& [layout, size] : headers) {
        CRecordFieldMeasure m;
        EXPECT_EQ(DescribeFootageFileHeader(m, layout, header), FootageHeaderField::None);
        EXPECT_EQ(m.GetSize(), size) << static_cast<int>(layout);
    }

    const M430FileHeader m430Header;
    const LONG count = 0;
    CRecordFieldMeasure head;
    // With a count of 0 the head describes no section entries, so its size is the fixed
    // kM430HeaderSize.
    DescribeM430FileHead(head, m430Header, count);
    EXPECT_EQ(head.GetSize(), kM430HeaderSize);
    EXPECT_EQ(measure([](auto& f, auto& r) { return DescribeM430Section(f, r); }, M430Section{}).first,
              kM430SectionEntrySize);
    EXPECT_EQ(
        measure([](auto& f, auto& r) { return DescribeM430VideoSection(f, r); }, M430VideoSection{}).first,
        kM430VideoSectionSize);
    const AudioSectionHeader audioHeader;
    CRecordFieldMeasure audio;
    DescribeAudioSectionHeader(audio, audioHeader);
    EXPECT_EQ(audio.GetSize(), kAudioSectionHeaderSize);
}

TEST(FootageRecordsTest, FrameRecordRunsGiveTheGridOffsetOfTheirLayout)
{
    // Only types 7 and 8 carry a grid, 54 bytes into each record; types 2 and 5 report -1.
    const std::pair<int, LONGLONG> cases[] = {{2, -1}, {5, -1}, {7, 54}, {8, 54}};
    for (const auto& [fileType, gridOffset] : cases) {
        SCOPED_TRACE(fileType);
        const RecordFile file = MakeRecordFile(fileType, 3);
        const std::string path = Folder("grids") + "/t" + std::to_string(fileType) + ".mjp";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, file.bytes));
        FileHandle handle(path);
        std::vector<FrameRecordFields> seen;
        ASSERT_EQ(ReadFrameRecords(handle.get(), fileType, FirstRecordOffset(fileType), 100,
                                   [&](int, const FrameRecordFields& fields) {
                                       seen.push_back(fields);
                                       return true;
                                   }),
                  3);
        for (const FrameRecordFields& fields : seen) {
            EXPECT_EQ(fields.gridOffset, gridOffset < 0 ? -1 : fields.recordOffset + gridOffset);
        }
    }
}

} // namespace
