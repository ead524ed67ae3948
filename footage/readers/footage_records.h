// The records of the footage files that carry a header (types 2, 3, 5, 6, 7, 8, 11, 12 and 13):
// file headers with site and camera names, section headers of type 11, the four frame-record
// layouts and the markers that open them.
//
// Conventions of every record:
// - integers are little-endian; they are read and written byte by byte (core/byte_order.h), never
//   by casting a struct over file bytes;
// - a name field is 40 bytes of text, zero-padded; read up to the first zero byte (all 40 when there
//   is none) with trailing white space dropped; written truncated to 40 bytes and zero-padded;
// - a full time stamp is the 16-byte CDateTimeMs (OLE date as an IEEE double, int32 status, int32
//   milliseconds); a short time stamp is its first 12 bytes, the milliseconds then read 0;
// - markers are bracketed texts written without a terminating zero and compared byte for byte.
//
// The fields of every record that is both read and written are listed once, in a description that
// both the reader and the writer run (see "Record descriptions" below).
//
// Frame-record layouts (offsets from the record's first byte):
//
//   types 7 and 8, 454 bytes before the frame data
//     0 "[[FRAMEINFO]]"  13 int32 rate (1/10000 fps)  17 uint32 event  21 time (16)  37 uint32 checksum
//     41 int32 picture structure  45 byte frame kind  46 int64 sequence  54 grid (396)  450 int32 L
//   type 11, H (462) bytes before the frame data
//     0 "[[FRAMEINFO]]"  13 int32 H  17 int32 L  21 reserved  25 int32 rate (1/10000 fps)
//     29 uint32 event  33 time (16)  49 uint32 checksum  53 int32 picture structure  57 byte kind
//     58 int64 sequence  66 grid (396)
//   type 5, 45 bytes before the frame data
//     0 "[[FRAMEINFO]]"  13 uint32 rate  17 uint32 event  21 short time (12)  33 uint32 checksum
//     37 int32 picture structure  41 int32 L
//   type 2, 37 bytes before the stored frame (40-byte frame header + payload)
//     0 "[[FRAMEINFO]]"  13 uint32 rate  17 uint32 event  21 short time (12)  33 uint32 checksum
//
// The rates of types 2 and 5 are frames per second below 10000 and 1/10000 frames per second from
// 10000 on. The next record begins right after the frame data in every layout.
#pragma once

#include "core/byte_order.h"
#include "core/date_time_ms.h"
#include "footage/readers/buffered_reader.h"
#include "footage/readers/record_time_stamp.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

// ---- Markers ----

inline constexpr std::string_view kMarkerFileInfo = "[[FILEINFO]]";                       // 12
inline constexpr std::string_view kMarkerFrameInfo = "[[FRAMEINFO]]";                     // 13
inline constexpr std::string_view kMarkerIdx = "[[IDX]]";                                 // 7
inline constexpr std::string_view kMarkerMjp = "[[MJP]]";                                 // 7
inline constexpr std::string_view kMarkerSectionsInfo = "[[SECTIONSINFO]]";               // 16
inline constexpr std::string_view kMarkerVideo = "[[VIDEO]]";                             // 9
inline constexpr std::string_view kMarkerAudioInfo = "[[AUDIOINFO]]";                     // 13
inline constexpr std::string_view kMarkerVideoInfo = "[[VIDEOINFO]]";                     // 13
inline constexpr std::string_view kMarkerAudioClip = "[[AUDIOCLIP]]";                     // 13
inline constexpr std::string_view kMarkerCompoundFileFooter = "[[COMPOUND_FILE_FOOTER]]"; // 24

// True when the length bytes at data begin with the marker.
bool MarkerMatches(const void* data, size_t length, std::string_view marker) noexcept;

// ---- Field sizes ----

inline constexpr size_t kNameFieldSize = 40;
inline constexpr size_t kMotionGridSize = 396;

// ---- Fields ----

// The text of a 40-byte name field.
CString DecodeNameField(const BYTE* field);
// Writes text truncated to 40 bytes and zero-padded (null writes 40 zeros).
void EncodeNameField(LPCSTR text, BYTE* field) noexcept;

// A cursor over bytes in memory: each read takes its bytes when they are all present and fails,
// consuming nothing, when they are not.
class CVideoIndex;

class CRecordCursor {
public:
    CRecordCursor(const void* data, size_t length) noexcept
        : m_data(static_cast<const BYTE*>(data)), m_length(data != nullptr ? length : 0)
    {
    }

    bool ReadInt32(LONG* value) noexcept { return Load<4>(value, LoadInt32LE); }
    bool ReadUInt32(DWORD* value) noexcept { return Load<4>(value, LoadUInt32LE); }
    bool ReadInt64(LONGLONG* value) noexcept { return Load<8>(value, LoadInt64LE); }
    bool ReadUInt64(ULONGLONG* value) noexcept { return Load<8>(value, LoadUInt64LE); }
    bool ReadDouble(double* value) noexcept { return Load<8>(value, LoadDoubleLE); }
    bool ReadByte(BYTE* value) noexcept
    {
        const BYTE* at = Take(1);
        if (at != nullptr) {
            *value = *at;
        }
        return at != nullptr;
    }
    bool ReadBytes(void* buffer, size_t count) noexcept
    {
        const BYTE* at = Take(count);
        if (at != nullptr && count > 0) {
            std::memcpy(buffer, at, count);
        }
        return at != nullptr;
    }
    bool ReadName(CString* value);
    bool ReadTime(CDateTimeMs* value) noexcept { return Load<kTimeStampSize>(value, DecodeTimeStamp); }
    bool ReadShortTime(CDateTimeMs* value) noexcept
    {
        return Load<kShortTimeStampSize>(value, DecodeShortTimeStamp);
    }
    // Takes the marker's bytes when they are present and equal to it.
    bool ReadMarker(std::string_view marker) noexcept
    {
        if (!MarkerMatches(GetCurrent(), GetRemaining(), marker)) {
            return false;
        }
        m_position += marker.size();
        return true;
    }
    bool Skip(size_t count) noexcept { return Take(count) != nullptr; }

    size_t GetPosition() const noexcept { return m_position; }
    size_t GetRemaining() const noexcept { return m_length - m_position; }
    const BYTE* GetCurrent() const noexcept { return m_data + m_position; }

private:
    const BYTE* Take(size_t count) noexcept
    {
        if (count > m_length - m_position) {
            return nullptr;
        }
        const BYTE* at = m_data + m_position;
        m_position += count;
        return at;
    }

    template <size_t Width, class T, class Decode> bool Load(T* value, Decode decode) noexcept
    {
        const BYTE* at = Take(Width);
        if (at != nullptr) {
            *value = decode(at);
        }
        return at != nullptr;
    }

    const BYTE* m_data;
    size_t m_length;
    size_t m_position = 0;
};

// Appends fields to a byte vector in the stored form.
class CRecordBuilder {
public:
    explicit CRecordBuilder(std::vector<BYTE>& bytes) noexcept : m_bytes(bytes) {}

    void PutInt32(LONG value) { Store<4>(value, StoreInt32LE); }
    void PutUInt32(DWORD value) { Store<4>(value, StoreUInt32LE); }
    void PutInt64(LONGLONG value) { Store<8>(value, StoreInt64LE); }
    void PutUInt64(ULONGLONG value) { Store<8>(value, StoreUInt64LE); }
    void PutDouble(double value) { Store<8>(value, StoreDoubleLE); }
    void PutByte(BYTE value) { m_bytes.push_back(value); }
    void PutBytes(const void* data, size_t count)
    {
        if (count > 0) {
            const BYTE* bytes = static_cast<const BYTE*>(data);
            m_bytes.insert(m_bytes.end(), bytes, bytes + count);
        }
    }
    void PutZeros(size_t count) { m_bytes.insert(m_bytes.end(), count, BYTE{0}); }
    void PutMarker(std::string_view marker) { PutBytes(marker.data(), marker.size()); }
    void PutName(LPCSTR text);
    void PutTime(const CDateTimeMs& time);
    void PutShortTime(const CDateTimeMs& time);

private:
    template <size_t Width, class T, class Encode> void Store(const T& value, Encode encode)
    {
        BYTE bytes[Width];
        encode(bytes, value);
        PutBytes(bytes, Width);
    }

    std::vector<BYTE>& m_bytes;
};

// ---- Record descriptions ----
//
// A record that is both read and written has its fields listed once, in stored order, by a function
// template such as
//
//     template <class Fields, class Record>
//     bool DescribeThing(Fields& f, Record& r)
//     {
//         return f.Marker(kMarkerThing) && f.Int32(r.count) && f.Name(r.name);
//     }
//
// The reader runs it with a CRecordFieldReader over a non-const record, the writer with a
// CRecordFieldWriter over a const one; CRecordFieldMeasure runs it without bytes, to learn the
// record's size or where a field lies. The field kinds and their stored forms:
//   Marker(m)       the marker's bytes; read only when they match
//   KnownMarker(m)  the marker's bytes; read as they are (a caller has judged them already, as the
//                   bytes that decided a file's type)
//   Int32, UInt32, Int64, UInt64   little-endian integers of 4 and 8 bytes
//   Byte            one byte
//   Double          the little-endian bits of an IEEE double
//   Bytes(p, n)     n bytes as they are
//   Zeros(n)        n bytes written as zeros and passed over when read
//   Name            a 40-byte name field
//   Time, ShortTime the 16- and 12-byte time stamps
// Each returns whether the field was taken. A reader's run stops at the first field that is not
// whole (or a marker that does not match): the fields before it are read and taken from the cursor,
// nothing of that field is. A writer's run always succeeds.

class CRecordFieldReader {
public:
    explicit CRecordFieldReader(CRecordCursor& cursor) noexcept : m_cursor(cursor) {}

    bool Marker(std::string_view marker) noexcept { return m_cursor.ReadMarker(marker); }
    bool KnownMarker(std::string_view marker) noexcept { return m_cursor.Skip(marker.size()); }
    bool Int32(LONG& value) noexcept { return m_cursor.ReadInt32(&value); }
    bool UInt32(DWORD& value) noexcept { return m_cursor.ReadUInt32(&value); }
    bool Int64(LONGLONG& value) noexcept { return m_cursor.ReadInt64(&value); }
    bool UInt64(ULONGLONG& value) noexcept { return m_cursor.ReadUInt64(&value); }
    bool Byte(BYTE& value) noexcept { return m_cursor.ReadByte(&value); }
    bool Double(double& value) noexcept { return m_cursor.ReadDouble(&value); }
    bool Bytes(void* buffer, size_t count) noexcept { return m_cursor.ReadBytes(buffer, count); }
    bool Zeros(size_t count) noexcept { return m_cursor.Skip(count); }
    bool Name(CString& value) { return m_cursor.ReadName(&value); }
    bool Time(CDateTimeMs& value) noexcept { return m_cursor.ReadTime(&value); }
    bool ShortTime(CDateTimeMs& value) noexcept { return m_cursor.ReadShortTime(&value); }

private:
    CRecordCursor& m_cursor;
};

class CRecordFieldWriter {
public:
    explicit CRecordFieldWriter(CRecordBuilder& out) noexcept : m_out(out) {}

    bool Marker(std::string_view marker)
    {
        m_out.PutMarker(marker);
        return true;
    }
    bool KnownMarker(std::string_view marker)
    {
        m_out.PutMarker(marker);
        return true;
    }
    bool Int32(LONG value)
    {
        m_out.PutInt32(value);
        return true;
    }
    bool UInt32(DWORD value)
    {
        m_out.PutUInt32(value);
        return true;
    }
    bool Int64(LONGLONG value)
    {
        m_out.PutInt64(value);
        return true;
    }
    bool UInt64(ULONGLONG value)
    {
        m_out.PutUInt64(value);
        return true;
    }
    bool Byte(BYTE value)
    {
        m_out.PutByte(value);
        return true;
    }
    bool Double(double value)
    {
        m_out.PutDouble(value);
        return true;
    }
    bool Bytes(const void* data, size_t count)
    {
        m_out.PutBytes(data, count);
        return true;
    }
    bool Zeros(size_t count)
    {
        m_out.PutZeros(count);
        return true;
    }
    bool Name(LPCSTR text)
    {
        m_out.PutName(text);
        return true;
    }
    bool Time(const CDateTimeMs& value)
    {
        m_out.PutTime(value);
        return true;
    }
    bool ShortTime(const CDateTimeMs& value)
    {
        m_out.PutShortTime(value);
        return true;
    }

private:
    CRecordBuilder& m_out;
};

// Counts the bytes of a description's fields, and notes the offset of the field stored in the
// object at a given address (the first field whose value lies there).
class CRecordFieldMeasure {
public:
    explicit CRecordFieldMeasure(const void* field = nullptr) noexcept : m_field(field) {}

    bool Marker(std::string_view marker) noexcept { return Add(nullptr, marker.size()); }
    bool KnownMarker(std::string_view marker) noexcept { return Add(nullptr, marker.size()); }
    bool Int32(const LONG& value) noexcept { return Add(&value, 4); }
    bool UInt32(const DWORD& value) noexcept { return Add(&value, 4); }
    bool Int64(const LONGLONG& value) noexcept { return Add(&value, 8); }
    bool UInt64(const ULONGLONG& value) noexcept { return Add(&value, 8); }
    bool Byte(const BYTE& value) noexcept { return Add(&value, 1); }
    bool Double(const double& value) noexcept { return Add(&value, 8); }
    bool Bytes(const void* data, size_t count) noexcept { return Add(data, count); }
    bool Zeros(size_t count) noexcept { return Add(nullptr, count); }
    bool Name(const CString& value) noexcept { return Add(&value, kNameFieldSize); }
    bool Time(const CDateTimeMs& value) noexcept { return Add(&value, kTimeStampSize); }
    bool ShortTime(const CDateTimeMs& value) noexcept { return Add(&value, kShortTimeStampSize); }

    size_t GetSize() const noexcept { return m_size; }
    // The offset of the noted field; SIZE_MAX when no field lies at the address.
    size_t GetFieldOffset() const noexcept { return m_fieldOffset; }

private:
    bool Add(const void* value, size_t size) noexcept
    {
        if (value != nullptr && value == m_field && m_fieldOffset == static_cast<size_t>(-1)) {
            m_fieldOffset = m_size;
        }
        m_size += size;
        return true;
    }

    const void* m_field;
    size_t m_size = 0;
    size_t m_fieldOffset = static_cast<size_t>(-1);
};

// ---- Frame rates ----

// Types 7, 8 and 11: the int32 rate in units of 1/10000 frame per second.
double DecodeFrameRate10000(LONG value) noexcept;
// The stored form of a rate for types 7, 8 and 11 (rounded; clamped to the int32 range).
LONG EncodeFrameRate10000(double framesPerSecond) noexcept;
// Types 2 and 5: below 10000 frames per second unchanged, from 10000 on in units of 1/10000.
double DecodeLegacyFrameRate(DWORD value) noexcept;

// ---- Event types and the picture-structure word ----

inline constexpr DWORD kEventConstant = 0;
inline constexpr DWORD kEventMotion = 1;
inline constexpr DWORD kEventAlarm = 2;
inline constexpr DWORD kEventSchedule = 3;
inline constexpr DWORD kEventNone = 4;

// The language text id of an event type's text: 10097 "Constant", 10098 "Motion", 10100 "ALARM",
// 10101 "Schedule", 11648 "----", any other value 10678 "UnKnown".
UINT GetEventTypeTextId(DWORD eventType) noexcept;
// The built-in English text of the same.
LPCSTR GetEventTypeDefaultText(DWORD eventType) noexcept;
// The text in the operator's language (the default when the language module lacks it).
CString GetEventTypeText(DWORD eventType);

// The picture-structure word 1 marks MPEG pictures whose two fields can be shown apart.
inline constexpr LONG kPictureStructureSeparableFields = 1;
inline bool HasSeparableFields(LONG pictureStructure) noexcept
{
    return pictureStructure == kPictureStructureSeparableFields;
}

// ---- File headers ----

inline constexpr size_t kFrameInfoHeaderSize = 96;  // type 2, first frame record at 96
inline constexpr size_t kMagicHeaderSize = 100;     // types 3, 5, 6, 7, 8, 12, 13: up to the camera
inline constexpr size_t kQuadHeaderSize = 104;      // types 5, 7 and 8: first frame record at 104
inline constexpr size_t kIdxMarkerOffset = 100;     // types 3 and 6: "[[IDX]]"
inline constexpr size_t kEmbeddedIndexOffset = 107; // types 3 and 6: the embedded index
inline constexpr size_t kQjxHeaderSize = 145;       // types 12 and 13: the stream begins at 145

// What a file header holds. Fields a type lacks stay at their defaults.
struct FootageFileHeader {
    char magic[5] = {};  // the 4-byte magic ("" for type 2)
    LONG frameCount = 0; // announced by the recorder or exporter
    CString siteName;
    CString cameraName;
    LONG quadCamera = 0;   // types 5, 7 and 8: 0 to 3 one camera of a quad picture, 4 all of it
    CDateTimeMs firstTime; // types 12 and 13
    CDateTimeMs lastTime;  // types 12 and 13
};

// The first field of a header that could not be read.
enum class FootageHeaderField {
    None,       // the header read whole
    FrameCount, // includes the magic and "[[FILEINFO]]" in front of it
    SiteName,
    CameraName,
    QuadCamera,  // types 5, 7 and 8
    IdxMarker,   // types 3 and 6: "[[IDX]]" missing at 100
    Times,       // types 12 and 13: a time stamp
    VideoInfo,   // types 12 and 13: "[[VIDEOINFO]]" missing at 132
    Unsupported, // a type without such a header (0, 1, 4, 9, 10, 11)
};

// The header layouts, by the fields that follow the names.
enum class FootageHeaderLayout {
    None,      // a type without such a header
    FrameInfo, // type 2: "[[FILEINFO]]", count, site, camera (no magic)
    Indexed,   // types 3 and 6: magic, "[[FILEINFO]]", count, site, camera, "[[IDX]]"
    Quad,      // types 5, 7 and 8: magic, "[[FILEINFO]]", count, site, camera, int32 quad camera
    Qjx,       // types 12 and 13: magic, "[[FILEINFO]]", count, site, camera, first and last time,
               // "[[VIDEOINFO]]"
};
FootageHeaderLayout GetFootageHeaderLayout(int fileType) noexcept;

// The fields of a file header; returns the first field that was not whole (None when all were).
// The magic and the marker in front of the frame count are read as they are: the file type was
// decided from them.
template <class Fields, class Header>
FootageHeaderField DescribeFootageFileHeader(Fields& f, FootageHeaderLayout layout, Header& h)
{
    if (layout == FootageHeaderLayout::None) {
        return FootageHeaderField::Unsupported;
    }
    if ((layout != FootageHeaderLayout::FrameInfo && !f.Bytes(h.magic, 4)) ||
        !f.KnownMarker(kMarkerFileInfo) || !f.Int32(h.frameCount)) {
        return FootageHeaderField::FrameCount;
    }
    if (!f.Name(h.siteName)) {
        return FootageHeaderField::SiteName;
    }
    if (!f.Name(h.cameraName)) {
        return FootageHeaderField::CameraName;
    }
    switch (layout) {
    case FootageHeaderLayout::Indexed:
        return f.Marker(kMarkerIdx) ? FootageHeaderField::None : FootageHeaderField::IdxMarker;
    case FootageHeaderLayout::Quad:
        return f.Int32(h.quadCamera) ? FootageHeaderField::None : FootageHeaderField::QuadCamera;
    case FootageHeaderLayout::Qjx:
        if (!f.Time(h.firstTime) || !f.Time(h.lastTime)) {
            return FootageHeaderField::Times;
        }
        return f.Marker(kMarkerVideoInfo) ? FootageHeaderField::None : FootageHeaderField::VideoInfo;
    default:
        return FootageHeaderField::None;
    }
}

// Reads the header of a type 2, 3, 5, 6, 7, 8, 12 or 13 file from the bytes at its start (as many
// as are present). The magic and the marker in front of the frame count are taken as they are (the
// file type was decided from them), the fields by their offsets.
FootageHeaderField ParseFootageFileHeader(int fileType, const void* data, size_t length,
                                          FootageFileHeader* header);
// Appends the header of a type 2, 3, 5, 6, 7, 8, 12 or 13 file: the magic from header.magic (none
// for type 2), the fields the type has; nothing for another type.
void AppendFootageFileHeader(std::vector<BYTE>& bytes, int fileType, const FootageFileHeader& header);

// Reads the header from the start of an open file. A failed read of the frame count, site name or
// camera name of types 2, 3, 5, 6, 7 and 8 shows its message box (information icon): text 10675
// "Problem reading FrameCount setting from file.", 10676 "Problem reading Site Name setting from
// file." or 10677 "Problem reading Camera Name setting from file."; a failed quad camera word shows
// the frame-count text. The caption is text 10848 for types 2, 3, 7 and 8 and 10909 for 5 and 6.
// Types 12 and 13 fail without a message. Returns the first field that failed.
FootageHeaderField ReadFootageFileHeader(CVFSHandle* file, int fileType, FootageFileHeader* header);

// The message text id a failed header field shows for a type (0 when it shows none), and the caption.
UINT GetHeaderFailureTextId(int fileType, FootageHeaderField field) noexcept;
UINT GetHeaderFailureCaptionId(int fileType) noexcept;

// ---- Type 11 ----

inline constexpr size_t kM430HeaderSize = 44; // up to the section table
inline constexpr size_t kM430SectionEntrySize = 12;
// The most sections a type 11 table may list; a larger count is taken for a corrupt file.
inline constexpr LONG kM430MaxSections = 4096;
inline constexpr LONG kM430SectionAudio = 1; // any other kind is video

struct M430Section {
    LONGLONG offset = 0; // file offset of the section header
    LONG kind = 0;       // 1 audio, any other value video
};

struct M430FileHeader {
    LONG frameCount = 0;   // not used by the reader
    LONG sectionsWord = 0; // the word after "[[SECTIONSINFO]]", carried unread
    std::vector<M430Section> sections;
};

// "M430", "[[FILEINFO]]", frame count, "[[SECTIONSINFO]]", the carried word and the section count;
// the section table of count entries follows.
template <class Fields, class Header, class Count>
bool DescribeM430FileHead(Fields& f, Header& h, Count& count)
{
    return f.Marker("M430") && f.Marker(kMarkerFileInfo) && f.Int32(h.frameCount) &&
           f.Marker(kMarkerSectionsInfo) && f.Int32(h.sectionsWord) && f.Int32(count);
}
// One entry of the section table: int64 offset, int32 kind.
template <class Fields, class Section> bool DescribeM430Section(Fields& f, Section& s)
{
    return f.Int64(s.offset) && f.Int32(s.kind);
}

// Reads the type 11 header and section table from the bytes at the file's start. FALSE when the
// magic, a marker or a field is missing, the section count is negative or above kM430MaxSections,
// or the table is not whole; the sections read so far stay in header->sections.
BOOL ParseM430FileHeader(const void* data, size_t length, M430FileHeader* header);
// The same from an open file.
BOOL ReadM430FileHeader(CVFSHandle* file, M430FileHeader* header);

// "[[VIDEO]]" (9), int32 header length, site, camera, int32 quad camera, int32 frame count.
inline constexpr size_t kM430VideoSectionSize = 101;
struct M430VideoSection {
    LONG headerLength = 0; // bytes from the section's offset to its first frame record
    CString siteName;
    CString cameraName;
    LONG quadCamera = 0;
    LONG frameCount = 0;
};
template <class Fields, class Section> bool DescribeM430VideoSection(Fields& f, Section& s)
{
    return f.Marker(kMarkerVideo) && f.Int32(s.headerLength) && f.Name(s.siteName) && f.Name(s.cameraName) &&
           f.Int32(s.quadCamera) && f.Int32(s.frameCount);
}
BOOL ParseM430VideoSection(const void* data, size_t length, M430VideoSection* section);
BOOL ReadM430VideoSection(CVFSHandle* file, LONGLONG offset, M430VideoSection* section);

// "[[AUDIOINFO]]" (13), 40-byte channel name, int32 clip count; the clip records follow these 57.
inline constexpr size_t kAudioSectionHeaderSize = 57;
inline constexpr LONGLONG kAudioSectionSearchStep = 65536;
struct AudioSectionHeader {
    LONGLONG markerOffset = 0; // where the marker was found
    CString channelName;
    LONG clipCount = 0;
};
// The first field of an audio section header that was not whole.
enum class AudioSectionField {
    None,
    Marker,
    ChannelName,
    ClipCount,
};
template <class Fields, class Section> AudioSectionField DescribeAudioSectionHeader(Fields& f, Section& s)
{
    if (!f.Marker(kMarkerAudioInfo)) {
        return AudioSectionField::Marker;
    }
    if (!f.Name(s.channelName)) {
        return AudioSectionField::ChannelName;
    }
    return f.Int32(s.clipCount) ? AudioSectionField::None : AudioSectionField::ClipCount;
}
// Looks for "[[AUDIOINFO]]" at offset and then every 65536 bytes further until it is found or a
// read fails, then reads the channel name and clip count. A failed name read shows "Problem reading
// audio channel setting from file.", a failed count read text 10675 "Problem reading audio clip
// count setting from file." (caption 10848, information icon).
BOOL ReadM430AudioSection(CVFSHandle* file, LONGLONG offset, AudioSectionHeader* section);

// ---- Frame records ----

inline constexpr size_t kMlhfFrameRecordSize = 454;
inline constexpr size_t kM430FrameRecordSize = 462;
inline constexpr size_t kMphfFrameRecordSize = 45;
inline constexpr size_t kFrameInfoFrameRecordSize = 37;

// Types 7 and 8.
struct MlhfFrameRecord {
    LONG frameRate = 0; // 1/10000 frames per second
    DWORD eventType = 0;
    CDateTimeMs time;
    DWORD checksum = 0;
    LONG pictureStructure = 0;
    BYTE frameKind = 0;
    LONGLONG sequence = 0;
    BYTE grid[kMotionGridSize] = {};
    LONG frameLength = 0;
};

// Type 11.
struct M430FrameRecord {
    LONG headerLength = static_cast<LONG>(kM430FrameRecordSize);
    LONG frameLength = 0;
    LONG reserved = 0;  // carried unread
    LONG frameRate = 0; // 1/10000 frames per second
    DWORD eventType = 0;
    CDateTimeMs time;
    DWORD checksum = 0;
    LONG pictureStructure = 0;
    BYTE frameKind = 0;
    LONGLONG sequence = 0;
    BYTE grid[kMotionGridSize] = {};
};

// Type 5.
struct MphfFrameRecord {
    DWORD frameRate = 0; // legacy encoding
    DWORD eventType = 0;
    CDateTimeMs time; // short time stamp
    DWORD checksum = 0;
    LONG pictureStructure = 0;
    LONG frameLength = 0;
};

// Type 2; the stored frame follows the record.
struct FrameInfoFrameRecord {
    DWORD frameRate = 0; // legacy encoding
    DWORD eventType = 0;
    CDateTimeMs time; // short time stamp
    DWORD checksum = 0;
};

// The fields of each record head, for its reader and its writer.
template <class Fields, class Record> bool DescribeMlhfFrameRecord(Fields& f, Record& r)
{
    return f.Marker(kMarkerFrameInfo) && f.Int32(r.frameRate) && f.UInt32(r.eventType) && f.Time(r.time) &&
           f.UInt32(r.checksum) && f.Int32(r.pictureStructure) && f.Byte(r.frameKind) &&
           f.Int64(r.sequence) && f.Bytes(r.grid, kMotionGridSize) && f.Int32(r.frameLength);
}
template <class Fields, class Record> bool DescribeM430FrameRecord(Fields& f, Record& r)
{
    return f.Marker(kMarkerFrameInfo) && f.Int32(r.headerLength) && f.Int32(r.frameLength) &&
           f.Int32(r.reserved) && f.Int32(r.frameRate) && f.UInt32(r.eventType) && f.Time(r.time) &&
           f.UInt32(r.checksum) && f.Int32(r.pictureStructure) && f.Byte(r.frameKind) &&
           f.Int64(r.sequence) && f.Bytes(r.grid, kMotionGridSize);
}
template <class Fields, class Record> bool DescribeMphfFrameRecord(Fields& f, Record& r)
{
    return f.Marker(kMarkerFrameInfo) && f.UInt32(r.frameRate) && f.UInt32(r.eventType) &&
           f.ShortTime(r.time) && f.UInt32(r.checksum) && f.Int32(r.pictureStructure) &&
           f.Int32(r.frameLength);
}
template <class Fields, class Record> bool DescribeFrameInfoFrameRecord(Fields& f, Record& r)
{
    return f.Marker(kMarkerFrameInfo) && f.UInt32(r.frameRate) && f.UInt32(r.eventType) &&
           f.ShortTime(r.time) && f.UInt32(r.checksum);
}

// Each parses one record head from the bytes at data: FALSE when fewer bytes than the head are
// present or the marker does not match.
BOOL ParseMlhfFrameRecord(const void* data, size_t length, MlhfFrameRecord* record);
BOOL ParseM430FrameRecord(const void* data, size_t length, M430FrameRecord* record);
BOOL ParseMphfFrameRecord(const void* data, size_t length, MphfFrameRecord* record);
BOOL ParseFrameInfoFrameRecord(const void* data, size_t length, FrameInfoFrameRecord* record);

// Each appends one record head in its stored form.
void AppendMlhfFrameRecord(std::vector<BYTE>& bytes, const MlhfFrameRecord& record);
void AppendM430FrameRecord(std::vector<BYTE>& bytes, const M430FrameRecord& record);
void AppendMphfFrameRecord(std::vector<BYTE>& bytes, const MphfFrameRecord& record);
void AppendFrameInfoFrameRecord(std::vector<BYTE>& bytes, const FrameInfoFrameRecord& record);

// Reads one type 7/8 record head through a buffered reader (as the export file reader's loader
// does): FALSE, with nothing consumed, when the head is not whole or its marker does not match.
BOOL ReadMlhfFrameRecord(CBufferedReader& reader, MlhfFrameRecord* record);

// The fields of one frame record in index terms, whatever the layout.
struct FrameRecordFields {
    double frameRate = 0;
    DWORD eventType = 0;
    CDateTimeMs time;
    DWORD checksum = 0;
    LONG pictureStructure = 0;
    int frameKind = 0;
    LONGLONG sequence = 0;
    LONGLONG recordOffset = 0; // file offset of the record's marker
    LONGLONG dataOffset = 0;   // file offset of the frame data
    LONGLONG gridOffset = -1;  // file offset of the motion grid; -1 when the layout has none
    DWORD length = 0;          // bytes of frame data
};

// Writes record n of a frame index from a frame's fields: the record initialised, then the time,
// rate, data offset, length, event, checksum, picture structure, kind and sequence, and the grid
// offset when the fields have one. FALSE when the index cannot grow to n. The caller holds the
// lock that guards the index.
BOOL WriteIndexRecord(CVideoIndex* index, LONG n, const FrameRecordFields& fields);

// Why a run of frame records ended.
enum class FrameRecordStop {
    Count,     // the requested number was read, or the visitor asked to stop
    EndOfFile, // no further record head (the file ends at a record boundary or inside a head)
    BadRecord, // a marker that does not match, an impossible length, or frame data past the end
};

using FrameRecordVisitor = std::function<bool(int frameNumber, const FrameRecordFields& fields)>;

// Reads consecutive frame records of the layout of fileType (2, 5, 7, 8 or 11) from offset on,
// handing each to visit (which returns false to stop), at most maxRecords of them. A record whose
// marker does not match, whose lengths are negative, or whose frame data runs past the end of the
// file ends the run; the records before it have been handed on. Type 2 records must carry a valid
// frame header (IsValidImageSize) and get kind 1 and picture structure 0; type 5 records take their
// kind from the frame's codec tag or MPEG picture header. Returns the number of records handed on;
// *pStop (when given) says why the run ended and *pNextOffset (when given) where the next record
// would begin.
int ReadFrameRecords(CVFSHandle* file, int fileType, LONGLONG offset, int maxRecords,
                     const FrameRecordVisitor& visit, FrameRecordStop* pStop = nullptr,
                     LONGLONG* pNextOffset = nullptr);

// ---- Export writers ----

// The 104-byte header of an exported type 7 ("MLHF") or, with mpeg set, type 8 ("MPH2") file.
void AppendMlhfFileHeader(std::vector<BYTE>& bytes, BOOL mpeg, LONG frameCount, LPCSTR siteName,
                          LPCSTR cameraName, LONG quadCamera);
// The 145-byte header of a type 12 ("QJX1") or, with checksumTrailers set, type 13 ("QJX2") file.
void AppendQjxFileHeader(std::vector<BYTE>& bytes, BOOL checksumTrailers, LONG frameCount, LPCSTR siteName,
                         LPCSTR cameraName, const CDateTimeMs& firstTime, const CDateTimeMs& lastTime);

// Writes the 104-byte type 7/8 header at the file's current position; frameCount is the number of
// exported frames (last - first + 1).
BOOL WriteMlhfFileHeader(CVFSHandle* file, BOOL mpeg, LONG frameCount, LPCSTR siteName, LPCSTR cameraName,
                         LONG quadCamera);
// Writes the 145-byte type 12/13 header.
BOOL WriteQjxFileHeader(CVFSHandle* file, BOOL checksumTrailers, LONG frameCount, LPCSTR siteName,
                        LPCSTR cameraName, const CDateTimeMs& firstTime, const CDateTimeMs& lastTime);

// The record an export writes for one frame: the index record's fields with the rate in 1/10000
// frame per second, the checksum recomputed as the byte sum of the frame data written (0 when
// reading or checking the frame failed), the kind byte replaced by the assembly kind (1 when reading
// or checking failed), the given motion grid (zeros when null) and the data's length.
MlhfFrameRecord MakeExportFrameRecord(double frameRate, DWORD eventType, const CDateTimeMs& time,
                                      LONG pictureStructure, LONGLONG sequence, const BYTE* grid,
                                      const void* data, DWORD length, int assemblyKind, BOOL frameOk);
// Writes one type 7/8 record head and its frame data at the file's current position.
BOOL WriteMlhfFrameRecord(CVFSHandle* file, const MlhfFrameRecord& record, const void* data, DWORD length);
