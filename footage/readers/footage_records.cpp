/*
 * Reads and writes the fixed on-disk layouts of footage files: name and time fields, frame rates,
 * event texts, the headers of the typed formats, the type 11 section tables and audio section, and
 * the record in front of each frame. Each layout is written once as a Describe* function. That
 * function runs with a field reader to parse, with a field writer to append, and with a field
 * measure to find the motion grid, so parsing and writing follow the same field order.
 * ReadFrameRecords walks a file's records through a CBufferedReader and hands each head to a
 * visitor as FrameRecordFields, and WriteIndexRecord stores such fields in a CVideoIndex. The
 * export writers build MLHF, MPH2 and QJX headers and MLHF frame records in byte vectors, then
 * write them at the file's current position.
 */
#include "footage/readers/footage_records.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "core/language_texts.h"
#include "core/ui_helpers.h"
#include "decode/video_frame_header.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_type_ids.h"
#include "platform/ui/window_api.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Text ids and built-in texts of the header messages.
constexpr char kAudioChannelProblem[] = "Problem reading audio channel setting from file.";

// Chunk and skip limit of the buffered reader that walks frame records.
constexpr DWORD kRecordChunkSize = 8192;
constexpr DWORD kRecordSkipLimit = 0x80000;

// The six characters that isspace accepts in the C locale. DecodeNameField uses them to trim
// padding from the end of a name.
bool IsTrailingSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A modal box with only an OK button, so the calling thread waits until the operator closes it.
void ShowInformation(LPCSTR text, LPCSTR caption)
{
    AppMessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
}

// Reads up to size bytes at offset; the count read goes to *read. FALSE only when the read itself
// failed.
BOOL ReadAt(CVFSHandle* file, LONGLONG offset, void* buffer, DWORD size, DWORD* read)
{
    *read = 0;
    LARGE_INTEGER position;
    position.QuadPart = offset;
    // The read starts from FILE_BEGIN, so it does not depend on where the file pointer was left. A
    // short read at the end of the file still succeeds with a smaller count, and the parsers that
    // receive that count decide whether it is enough.
    return ReadFileEx(file, position, nullptr, FILE_BEGIN, buffer, size, read, nullptr);
}

// Writes in steps of at most 0x40000000 bytes so that each count fits a DWORD; 3 GiB goes out as
// three 1 GiB writes when each is written whole. A write that reports 0 bytes counts as failure,
// so the loop cannot spin without making progress.
BOOL WriteAll(CVFSHandle* file, const void* data, size_t size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
        const DWORD step = static_cast<DWORD>(std::min<size_t>(size, 0x40000000u));
        DWORD written = 0;
        if (!WriteFile(file, bytes, step, &written, nullptr) || written == 0) {
            return FALSE;
        }
        bytes += written;
        size -= written;
    }
    return TRUE;
}

// *size is only assigned on success and is left untouched when the query fails.
bool FileSize(CVFSHandle* file, LONGLONG* size)
{
    LARGE_INTEGER value;
    value.QuadPart = 0;
    if (!GetFileSizeEx(file, &value)) {
        return false;
    }
    *size = value.QuadPart;
    return true;
}

} // namespace

// ---- Markers and fields ----

bool MarkerMatches(const void* data, size_t length, std::string_view marker) noexcept
{
    // A prefix compare: null data, or fewer bytes than the marker, never matches, so a file cut
    // inside its marker cannot pass.
    return data != nullptr && length >= marker.size() && std::memcmp(data, marker.data(), marker.size()) == 0;
}

// Stops at the first NUL or at kNameFieldSize bytes, so a field filled to the end with no
// terminator still decodes. Trailing whitespace is then trimmed, so "CAM 1" padded with spaces
// before its NUL comes back as "CAM 1". The buffer is one byte longer than the field, so the text
// always ends in a NUL.
CString DecodeNameField(const BYTE* field)
{
    size_t length = 0;
    while (length < kNameFieldSize && field[length] != 0) {
        ++length;
    }
    while (length > 0 && IsTrailingSpace(static_cast<char>(field[length - 1]))) {
        --length;
    }
    char text[kNameFieldSize + 1] = {};
    std::memcpy(text, field, length);
    return CString(text);
}

// The field is zeroed first, so a short name is NUL-padded and a null text gives an all-zero
// field. A name of kNameFieldSize characters or more is cut to the field size and keeps no
// terminator, which DecodeNameField accepts.
void EncodeNameField(LPCSTR text, BYTE* field) noexcept
{
    std::memset(field, 0, kNameFieldSize);
    if (text == nullptr) {
        return;
    }
    size_t length = 0;
    while (length < kNameFieldSize && text[length] != '\0') {
        ++length;
    }
    std::memcpy(field, text, length);
}

// ---- CRecordCursor, CRecordBuilder ----

bool CRecordCursor::ReadName(CString* value)
{
    // Take gives null when fewer than kNameFieldSize bytes remain. *value is then left unchanged
    // and the cursor reports the failure.
    const BYTE* at = Take(kNameFieldSize);
    if (at != nullptr) {
        *value = DecodeNameField(at);
    }
    return at != nullptr;
}

// Like PutTime and PutShortTime below, this encodes into a fixed-size local field and appends it
// whole, so the builder always grows by the field's full size.
void CRecordBuilder::PutName(LPCSTR text)
{
    BYTE field[kNameFieldSize];
    EncodeNameField(text, field);
    PutBytes(field, sizeof(field));
}

void CRecordBuilder::PutTime(const CDateTimeMs& time)
{
    BYTE bytes[kTimeStampSize];
    EncodeTimeStamp(time, bytes);
    PutBytes(bytes, sizeof(bytes));
}

void CRecordBuilder::PutShortTime(const CDateTimeMs& time)
{
    BYTE bytes[kShortTimeStampSize];
    EncodeShortTimeStamp(time, bytes);
    PutBytes(bytes, sizeof(bytes));
}

// ---- Frame rates, events ----

double DecodeFrameRate10000(LONG value) noexcept
{
    // Stored as frames per second times 10000; 250000 decodes to 25.0.
    return value * 0.0001;
}

// scaled == scaled is false only for NaN, which encodes as 0. Infinities and out-of-range rates
// clamp to the LONG limits. Other values round to the nearest integer, halves away from zero:
// 29.97 gives 299700, and 12.34567 gives 123456.7, which rounds to 123457.
LONG EncodeFrameRate10000(double framesPerSecond) noexcept
{
    const double scaled = framesPerSecond * 10000.0;
    if (!(scaled == scaled)) {
        return 0;
    }
    if (scaled >= static_cast<double>(std::numeric_limits<LONG>::max())) {
        return std::numeric_limits<LONG>::max();
    }
    if (scaled <= static_cast<double>(std::numeric_limits<LONG>::min())) {
        return std::numeric_limits<LONG>::min();
    }
    return static_cast<LONG>(std::lround(scaled));
}

// Values below 10000 are whole frames per second and larger ones are scaled by 10000, so both 25
// and 250000 decode to 25.0, while 9999 stays 9999.
double DecodeLegacyFrameRate(DWORD value) noexcept
{
    return value < 10000 ? static_cast<double>(value) : value * 0.0001;
}

namespace {

// Every code outside the five known events maps to TextId::Unknown, so the three public lookups
// below return the unknown-event text for it.
TextId EventTypeText(DWORD eventType) noexcept
{
    switch (eventType) {
    case kEventConstant:
        return TextId::EventConstant;
    case kEventMotion:
        return TextId::EventMotion;
    case kEventAlarm:
        return TextId::EventAlarm;
    case kEventSchedule:
        return TextId::EventSchedule;
    case kEventNone:
        return TextId::EventNone;
    default:
        return TextId::Unknown;
    }
}

} // namespace

// The three lookups share one mapping and differ only in what they return: the language text id,
// the built-in default text, or the string in the current language.
UINT GetEventTypeTextId(DWORD eventType) noexcept
{
    return GetLanguageTextId(EventTypeText(eventType));
}

LPCSTR GetEventTypeDefaultText(DWORD eventType) noexcept
{
    return GetLanguageText(EventTypeText(eventType)).defaultText;
}

CString GetEventTypeText(DWORD eventType)
{
    return GetLangString(EventTypeText(eventType));
}

// ---- File headers ----

namespace {

// Only these six types show header failure messages. QJX and M430 headers that fail to parse stay
// silent in ReadFootageFileHeader, which still returns the failed field.
bool ShowsHeaderMessages(int fileType) noexcept
{
    return fileType == kFootageTypeFrameInfo || fileType == kFootageTypeMjim ||
           fileType == kFootageTypeMphf || fileType == kFootageTypeMpim || fileType == kFootageTypeMlhf ||
           fileType == kFootageTypeMph2;
}

} // namespace

// MJIM and MPIM share one layout; MPHF, MLHF and MPH2 share another; QJX1 and QJX2 share a third.
// Every other type, M430 and the headerless kinds included, has no header here.
FootageHeaderLayout GetFootageHeaderLayout(int fileType) noexcept
{
    switch (fileType) {
    case kFootageTypeFrameInfo:
        return FootageHeaderLayout::FrameInfo;
    case kFootageTypeMjim:
    case kFootageTypeMpim:
        return FootageHeaderLayout::Indexed;
    case kFootageTypeMphf:
    case kFootageTypeMlhf:
    case kFootageTypeMph2:
        return FootageHeaderLayout::Quad;
    case kFootageTypeQjx1:
    case kFootageTypeQjx2:
        return FootageHeaderLayout::Qjx;
    default:
        return FootageHeaderLayout::None;
    }
}

// The header is reset first, so every field after the point of failure keeps its default value.
// The description, run with a reader, returns the field at which reading stopped.
FootageHeaderField ParseFootageFileHeader(int fileType, const void* data, size_t length,
                                          FootageFileHeader* header)
{
    *header = FootageFileHeader();
    CRecordCursor cursor(data, length);
    CRecordFieldReader fields(cursor);
    const FootageHeaderField failed =
        DescribeFootageFileHeader(fields, GetFootageHeaderLayout(fileType), *header);
    if (failed == FootageHeaderField::FrameCount) {
        // A magic read in front of a frame count that is not whole is no magic.
        header->magic[0] = '\0';
    }
    return failed;
}

// The same description run with a writer, so the bytes come out in the same field order that
// ParseFootageFileHeader reads them.
void AppendFootageFileHeader(std::vector<BYTE>& bytes, int fileType, const FootageFileHeader& header)
{
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    DescribeFootageFileHeader(fields, GetFootageHeaderLayout(fileType), header);
}

namespace {

// The message for a header field that failed to read; Count for none.
TextId HeaderFailureText(FootageHeaderField field) noexcept
{
    // A failure at the quad camera field is reported with the frame count message. Any field
    // without a case gives Count, which callers treat as no message.
    switch (field) {
    case FootageHeaderField::FrameCount:
    case FootageHeaderField::QuadCamera:
        return TextId::FrameCountProblem;
    case FootageHeaderField::SiteName:
        return TextId::SiteNameProblem;
    case FootageHeaderField::CameraName:
        return TextId::CameraNameProblem;
    default:
        return TextId::Count;
    }
}

// MPHF and MPIM failures are shown under the error caption; every other type uses the warning
// caption.
TextId HeaderFailureCaption(int fileType) noexcept
{
    return fileType == kFootageTypeMphf || fileType == kFootageTypeMpim ? TextId::ErrorCaption
                                                                        : TextId::WarningCaption;
}

} // namespace

// Returns 0 both for types that show no messages and for fields without a message, so a nonzero
// result means "show it".
UINT GetHeaderFailureTextId(int fileType, FootageHeaderField field) noexcept
{
    const TextId text = HeaderFailureText(field);
    return ShowsHeaderMessages(fileType) && text != TextId::Count ? GetLanguageTextId(text) : 0;
}

UINT GetHeaderFailureCaptionId(int fileType) noexcept
{
    return GetLanguageTextId(HeaderFailureCaption(fileType));
}

// Reads up to kQjxHeaderSize bytes from offset 0. A failed read is treated as reading no bytes, so
// the parse fails just as it would for an empty file, and that failure is reported rather than the
// read error. When a message applies, a modal box is shown before returning.
FootageHeaderField ReadFootageFileHeader(CVFSHandle* file, int fileType, FootageFileHeader* header)
{
    BYTE bytes[kQjxHeaderSize] = {};
    DWORD read = 0;
    if (!ReadAt(file, 0, bytes, sizeof(bytes), &read)) {
        read = 0;
    }
    const FootageHeaderField failed = ParseFootageFileHeader(fileType, bytes, read, header);
    if (GetHeaderFailureTextId(fileType, failed) != 0) {
        ShowInformation(GetLangString(HeaderFailureText(failed)),
                        GetLangString(HeaderFailureCaption(fileType)));
    }
    return failed;
}

// ---- Type 11 ----

BOOL ParseM430FileHeader(const void* data, size_t length, M430FileHeader* header)
{
    *header = M430FileHeader();
    CRecordCursor cursor(data, length);
    CRecordFieldReader fields(cursor);
    LONG count = 0;
    if (!DescribeM430FileHead(fields, *header, count)) {
        return FALSE;
    }
    if (count < 0 || count > kM430MaxSections) {
        return FALSE;
    }
    header->sections.reserve(
        static_cast<size_t>(std::min<size_t>(count, cursor.GetRemaining() / kM430SectionEntrySize)));
    for (LONG i = 0; i < count; ++i) {
        M430Section section;
        if (!DescribeM430Section(fields, section)) {
            return FALSE;
        }
        header->sections.push_back(section);
    }
    return TRUE;
}

BOOL ReadM430FileHeader(CVFSHandle* file, M430FileHeader* header)
{
    *header = M430FileHeader();
    // The head and the largest possible section table are read in one go. A shorter file gives a
    // short read, and the parse decides whether the table is whole.
    constexpr size_t tableBytes = kM430HeaderSize + kM430SectionEntrySize * kM430MaxSections;
    std::vector<BYTE> bytes(tableBytes);
    DWORD read = 0;
    if (!ReadAt(file, 0, bytes.data(), static_cast<DWORD>(bytes.size()), &read)) {
        // Unlike ReadFootageFileHeader, a failed read returns FALSE at once without parsing.
        return FALSE;
    }
    return ParseM430FileHeader(bytes.data(), read, header);
}

BOOL ParseM430VideoSection(const void* data, size_t length, M430VideoSection* section)
{
    *section = M430VideoSection();
    CRecordCursor cursor(data, length);
    CRecordFieldReader fields(cursor);
    return DescribeM430VideoSection(fields, *section);
}

BOOL ReadM430VideoSection(CVFSHandle* file, LONGLONG offset, M430VideoSection* section)
{
    *section = M430VideoSection();
    BYTE bytes[kM430VideoSectionSize];
    DWORD read = 0;
    // A negative offset is rejected before any read. A short read leaves ParseM430VideoSection to
    // reject the incomplete section.
    if (offset < 0 || !ReadAt(file, offset, bytes, sizeof(bytes), &read)) {
        return FALSE;
    }
    return ParseM430VideoSection(bytes, read, section);
}

BOOL ReadM430AudioSection(CVFSHandle* file, LONGLONG offset, AudioSectionHeader* section)
{
    *section = AudioSectionHeader();
    if (offset < 0) {
        return FALSE;
    }
    LONGLONG fileSize = 0;
    if (!FileSize(file, &fileSize)) {
        return FALSE;
    }
    // The marker is looked for at the offset and then in 64 KiB steps; the search ends at the end
    // of the file, where every further read would come back empty.
    LONGLONG at = offset;
    for (;;) {
        BYTE marker[kMarkerAudioInfo.size()];
        DWORD read = 0;
        // The search stops at the end of the file, on a failed read, or on a read of no bytes. For
        // example, with a marker two steps past the offset, the third read matches.
        if (at >= fileSize || !ReadAt(file, at, marker, sizeof(marker), &read) || read == 0) {
            return FALSE;
        }
        if (MarkerMatches(marker, read, kMarkerAudioInfo)) {
            break;
        }
        at += kAudioSectionSearchStep;
    }
    // The offset where the marker was actually found, which can lie past the offset requested.
    section->markerOffset = at;
    BYTE bytes[kAudioSectionHeaderSize];
    DWORD read = 0;
    // The header is read from the marker's position. A failed read parses no bytes and is reported
    // through the messages below.
    if (!ReadAt(file, at, bytes, sizeof(bytes), &read)) {
        read = 0;
    }
    CRecordCursor cursor(bytes, read);
    CRecordFieldReader fields(cursor);
    const AudioSectionField failed = DescribeAudioSectionHeader(fields, *section);
    if (failed == AudioSectionField::None) {
        return TRUE;
    }
    const CString caption = GetLangString(TextId::WarningCaption);
    // The clip count failure has its own language text. Every other audio field failure shows the
    // built-in channel text, which is not translated.
    if (failed == AudioSectionField::ClipCount) {
        ShowInformation(GetLangString(TextId::AudioClipCountProblem), caption);
    } else {
        ShowInformation(kAudioChannelProblem, caption);
    }
    return FALSE;
}

// ---- Frame records ----

namespace {

// A frame record of `size` bytes parsed from the front of the bytes through its description.
template <class Record, class Describe>
BOOL ParseFrameRecord(const void* data, size_t length, size_t size, Record* record, Describe describe)
{
    CRecordCursor cursor(data, length);
    CRecordFieldReader fields(cursor);
    // The length is checked before the description runs, so a buffer that is too short leaves
    // *record untouched.
    return length >= size && describe(fields, *record);
}

// A frame record appended to the bytes through its description.
template <class Record, class Describe>
void AppendFrameRecord(std::vector<BYTE>& bytes, const Record& record, Describe describe)
{
    // The description's result is ignored because writing cannot fail for lack of bytes.
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    describe(fields, record);
}

} // namespace

BOOL ParseMlhfFrameRecord(const void* data, size_t length, MlhfFrameRecord* record)
{
    // Each Describe* function is called with a reader, a writer and a measure, so it is wrapped in
    // a lambda with auto parameters to pass it as one callable object.
    return ParseFrameRecord(data, length, kMlhfFrameRecordSize, record,
                            [](auto& fields, auto& r) { return DescribeMlhfFrameRecord(fields, r); });
}

BOOL ParseM430FrameRecord(const void* data, size_t length, M430FrameRecord* record)
{
    return ParseFrameRecord(data, length, kM430FrameRecordSize, record,
                            [](auto& fields, auto& r) { return DescribeM430FrameRecord(fields, r); });
}

BOOL ParseMphfFrameRecord(const void* data, size_t length, MphfFrameRecord* record)
{
    return ParseFrameRecord(data, length, kMphfFrameRecordSize, record,
                            [](auto& fields, auto& r) { return DescribeMphfFrameRecord(fields, r); });
}

BOOL ParseFrameInfoFrameRecord(const void* data, size_t length, FrameInfoFrameRecord* record)
{
    return ParseFrameRecord(data, length, kFrameInfoFrameRecordSize, record,
                            [](auto& fields, auto& r) { return DescribeFrameInfoFrameRecord(fields, r); });
}

void AppendMlhfFrameRecord(std::vector<BYTE>& bytes, const MlhfFrameRecord& record)
{
    AppendFrameRecord(bytes, record,
                      [](auto& fields, auto& r) { return DescribeMlhfFrameRecord(fields, r); });
}

void AppendM430FrameRecord(std::vector<BYTE>& bytes, const M430FrameRecord& record)
{
    AppendFrameRecord(bytes, record,
                      [](auto& fields, auto& r) { return DescribeM430FrameRecord(fields, r); });
}

void AppendMphfFrameRecord(std::vector<BYTE>& bytes, const MphfFrameRecord& record)
{
    AppendFrameRecord(bytes, record,
                      [](auto& fields, auto& r) { return DescribeMphfFrameRecord(fields, r); });
}

void AppendFrameInfoFrameRecord(std::vector<BYTE>& bytes, const FrameInfoFrameRecord& record)
{
    AppendFrameRecord(bytes, record,
                      [](auto& fields, auto& r) { return DescribeFrameInfoFrameRecord(fields, r); });
}

BOOL ReadMlhfFrameRecord(CBufferedReader& reader, MlhfFrameRecord* record)
{
    // The record is consumed only after it parses, so on FALSE the reader still stands at the
    // start of the record. The result is that of Consume.
    if (!reader.Require(static_cast<DWORD>(kMlhfFrameRecordSize)) ||
        !ParseMlhfFrameRecord(reader.GetCursor(), reader.GetBuffered(), record)) {
        return FALSE;
    }
    return reader.Consume(static_cast<DWORD>(kMlhfFrameRecordSize));
}

BOOL WriteIndexRecord(CVideoIndex* index, LONG n, const FrameRecordFields& fields)
{
    // Null from GetRecordForWrite makes this return FALSE with nothing written.
    CVideoFrameRecord* record = index->GetRecordForWrite(n);
    if (record == nullptr) {
        return FALSE;
    }
    // The record is initialised first, so any member that is not assigned below holds its initial
    // value rather than leftovers from an earlier record.
    CVideoIndex::InitialiseRecord(reinterpret_cast<BYTE*>(record), index->GetRecordSize());
    record->SetTime(fields.time);
    record->m_dFrameRate = fields.frameRate;
    record->m_llOffset = fields.dataOffset;
    record->m_dwLength = fields.length;
    record->m_dwEvent = fields.eventType;
    record->m_dwCheckSum = fields.checksum;
    record->m_nPictureStructure = fields.pictureStructure;
    record->m_nFrameKind = fields.frameKind;
    record->m_llSequence = fields.sequence;
    // The grid offset is set only when the fields carry one, which ReadRecordHead provides for
    // MLHF, MPH2 and M430 heads.
    if (fields.gridOffset != CVideoFrameRecord::kNoGridOffset) {
        CVideoIndex::SetGridOffset(record, fields.gridOffset);
    }
    return TRUE;
}

namespace {

// Where the motion grid of a record head lies, as its description places it.
template <class Record, class Describe> LONGLONG GridOffset(Describe describe)
{
    // The description runs over a default record with a measure bound to its grid member. The
    // measure reports how many bytes precede that member, so the offset follows the layout instead
    // of a hand-kept constant.
    const Record record{};
    CRecordFieldMeasure measure(record.grid);
    describe(measure, record);
    return static_cast<LONGLONG>(measure.GetFieldOffset());
}

LONGLONG MlhfGridOffset()
{
    // The static local is computed once, on the first call.
    static const LONGLONG offset =
        GridOffset<MlhfFrameRecord>([](auto& f, auto& r) { return DescribeMlhfFrameRecord(f, r); });
    return offset;
}

LONGLONG M430GridOffset()
{
    static const LONGLONG offset =
        GridOffset<M430FrameRecord>([](auto& f, auto& r) { return DescribeM430FrameRecord(f, r); });
    return offset;
}

// One record head of any layout, read through the buffered reader and consumed: the fields, and
// in *skipAfterHead the bytes from the end of the consumed head to the next record. FALSE with *bad
// set when the head is present but unusable, FALSE with *bad clear when it is not whole.
BOOL ReadRecordHead(CBufferedReader& reader, int fileType, LONGLONG recordOffset, FrameRecordFields* fields,
                    LONGLONG* skipAfterHead, bool* bad)
{
    *bad = false;
    // The FrameInfo head includes the video frame header that follows the record fields, because
    // the frame's length has to be read from that header. Any type not listed, meaning M430 given
    // the caller's checks, uses the M430 size.
    size_t headSize = 0;
    switch (fileType) {
    case kFootageTypeFrameInfo:
        headSize = kFrameInfoFrameRecordSize + kVideoFrameHeaderSize;
        break;
    case kFootageTypeMphf:
        headSize = kMphfFrameRecordSize;
        break;
    case kFootageTypeMlhf:
    case kFootageTypeMph2:
        headSize = kMlhfFrameRecordSize;
        break;
    default:
        headSize = kM430FrameRecordSize;
        break;
    }
    // A marker is judged as soon as its bytes are present, even when the rest of the head is not.
    if (!reader.Require(static_cast<DWORD>(headSize))) {
        // With fewer bytes than the marker, *bad stays clear and the caller sees end of file.
        if (reader.GetBuffered() >= kMarkerFrameInfo.size() &&
            !MarkerMatches(reader.GetCursor(), reader.GetBuffered(), kMarkerFrameInfo)) {
            *bad = true;
        }
        return FALSE;
    }
    const BYTE* head = reader.GetCursor();
    const size_t available = reader.GetBuffered();
    *fields = FrameRecordFields();
    fields->recordOffset = recordOffset;
    LONGLONG frameLength = 0;
    LONGLONG gap = 0; // bytes between the consumed head and the frame data
    switch (fileType) {
    case kFootageTypeFrameInfo: {
        FrameInfoFrameRecord record;
        VideoFrameHeader header;
        // The record must parse, the frame header must read and give a valid image size, and
        // biSize must cover at least the header.
        if (!ParseFrameInfoFrameRecord(head, available, &record) ||
            !ReadVideoFrameHeader(head + kFrameInfoFrameRecordSize, kVideoFrameHeaderSize, &header) ||
            !IsValidImageSize(&header) || header.biSize < static_cast<DWORD>(kVideoFrameHeaderSize)) {
            *bad = true;
            return FALSE;
        }
        fields->frameRate = DecodeLegacyFrameRate(record.frameRate);
        fields->eventType = record.eventType;
        fields->time = record.time;
        fields->checksum = record.checksum;
        fields->pictureStructure = 0;
        fields->frameKind = kFrameKindIntra;
        fields->dataOffset = recordOffset + static_cast<LONGLONG>(kFrameInfoFrameRecordSize);
        // The length runs from just after the record fields and includes the frame header: biSize
        // 40 with biSizeImage 15000 gives 15040 bytes.
        frameLength = static_cast<LONGLONG>(header.biSize) + static_cast<LONGLONG>(header.biSizeImage);
        // The frame header belongs to the frame: only the record fields are consumed.
        headSize = kFrameInfoFrameRecordSize;
        break;
    }
    case kFootageTypeMphf: {
        MphfFrameRecord record;
        if (!ParseMphfFrameRecord(head, available, &record) || record.frameLength < 0) {
            *bad = true;
            return FALSE;
        }
        // frameKind is not set for MPHF here. ReadFrameRecords fills it from the start of the
        // frame data.
        fields->frameRate = DecodeLegacyFrameRate(record.frameRate);
        fields->eventType = record.eventType;
        fields->time = record.time;
        fields->checksum = record.checksum;
        fields->pictureStructure = record.pictureStructure;
        fields->dataOffset = recordOffset + static_cast<LONGLONG>(kMphfFrameRecordSize);
        frameLength = record.frameLength;
        break;
    }
    case kFootageTypeMlhf:
    case kFootageTypeMph2: {
        MlhfFrameRecord record;
        if (!ParseMlhfFrameRecord(head, available, &record) || record.frameLength < 0) {
            *bad = true;
            return FALSE;
        }
        fields->frameRate = DecodeFrameRate10000(record.frameRate);
        fields->eventType = record.eventType;
        fields->time = record.time;
        fields->checksum = record.checksum;
        fields->pictureStructure = record.pictureStructure;
        fields->frameKind = record.frameKind;
        fields->sequence = record.sequence;
        fields->gridOffset = recordOffset + MlhfGridOffset();
        fields->dataOffset = recordOffset + static_cast<LONGLONG>(kMlhfFrameRecordSize);
        frameLength = record.frameLength;
        break;
    }
    default: {
        M430FrameRecord record;
        // A head length below the fields it holds would put the data inside the head.
        if (!ParseM430FrameRecord(head, available, &record) || record.frameLength < 0 ||
            record.headerLength < static_cast<LONG>(kM430FrameRecordSize)) {
            *bad = true;
            return FALSE;
        }
        fields->frameRate = DecodeFrameRate10000(record.frameRate);
        fields->eventType = record.eventType;
        fields->time = record.time;
        fields->checksum = record.checksum;
        fields->pictureStructure = record.pictureStructure;
        fields->frameKind = record.frameKind;
        fields->sequence = record.sequence;
        fields->gridOffset = recordOffset + M430GridOffset();
        // The data starts headerLength bytes after the record. With headerLength equal to the
        // record size plus 16, gap is 16, and 16 plus the frame length are skipped after the
        // parsed fields.
        fields->dataOffset = recordOffset + record.headerLength;
        frameLength = record.frameLength;
        gap = record.headerLength - static_cast<LONG>(kM430FrameRecordSize);
        break;
    }
    }
    // The length must fit a positive LONG and the skip must fit the DWORD that Skip takes. A gap
    // of 16 with a length of 0x7FFFFFFF gives 0x8000000F, which still passes.
    if (frameLength > 0x7FFFFFFF || gap + frameLength > 0xFFFFFFFFLL) {
        *bad = true;
        return FALSE;
    }
    fields->length = static_cast<DWORD>(frameLength);
    *skipAfterHead = gap + frameLength;
    reader.Consume(static_cast<DWORD>(headSize));
    return TRUE;
}

} // namespace

int ReadFrameRecords(CVFSHandle* file, int fileType, LONGLONG offset, int maxRecords,
                     const FrameRecordVisitor& visit, FrameRecordStop* pStop, LONGLONG* pNextOffset)
{
    FrameRecordStop stop = FrameRecordStop::Count;
    int count = 0;
    LONGLONG next = offset;
    // Only these five types have a record layout here. ReadRecordHead's default branch treats any
    // other type as M430, which is why unknown types are stopped before the loop.
    const bool knownLayout = fileType == kFootageTypeFrameInfo || fileType == kFootageTypeMphf ||
                             fileType == kFootageTypeMlhf || fileType == kFootageTypeMph2 ||
                             fileType == kFootageTypeM430;
    LONGLONG fileSize = 0;
    LARGE_INTEGER position;
    position.QuadPart = offset;
    // An unknown layout stops with BadRecord. A known layout stops with EndOfFile when the offset
    // is negative, the size query fails or the seek fails. In both cases maxRecords is set to 0,
    // so the outputs are still written.
    if (!knownLayout || offset < 0 || !FileSize(file, &fileSize) ||
        !SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
        stop = knownLayout ? FrameRecordStop::EndOfFile : FrameRecordStop::BadRecord;
        maxRecords = 0;
    }
    // The reader starts at the position just set. Every pass consumes the head and skips exactly
    // to the end of the frame, so the reader's position stays equal to next, which ReadRecordHead
    // uses only to compute offsets.
    CBufferedReader reader(kRecordChunkSize, kRecordSkipLimit);
    reader.AttachFile(file);
    while (count < maxRecords) {
        FrameRecordFields fields;
        LONGLONG skip = 0;
        bool bad = false;
        if (!ReadRecordHead(reader, fileType, next, &fields, &skip, &bad)) {
            stop = bad ? FrameRecordStop::BadRecord : FrameRecordStop::EndOfFile;
            break;
        }
        // The frame must lie within the file; a record that promises more is not a whole frame.
        const LONGLONG end = fields.dataOffset + static_cast<LONGLONG>(fields.length);
        // fileSize was measured before the loop, so a frame that runs past that size counts as
        // damaged rather than cut.
        if (end > fileSize) {
            stop = FrameRecordStop::BadRecord;
            break;
        }
        // For MPHF, up to 256 bytes of the frame are read and subtracted from the skip, so the
        // position still lands on the next record. A 100-byte frame reads 100 bytes and skips 0.
        if (fileType == kFootageTypeMphf) {
            // The kind comes from the codec tag or the MPEG picture header within the first
            // 256 bytes of the frame.
            BYTE start[256] = {};
            const DWORD want = std::min<DWORD>(fields.length, sizeof(start));
            if (!reader.ReadBytes(start, want)) {
                stop = FrameRecordStop::BadRecord;
                break;
            }
            fields.frameKind = ReadFrameCodecTag(start, nullptr, want);
            skip -= want;
        }
        if (!reader.Skip(static_cast<DWORD>(skip))) {
            stop = FrameRecordStop::BadRecord;
            break;
        }
        next = end;
        // Frame numbers count from 0 within this call, not from the start of the file.
        const int frameNumber = count;
        ++count;
        // next is updated before the visit, so when the visitor stops the walk, the visited frame
        // is counted and *pNextOffset points just past it.
        if (!visit(frameNumber, fields)) {
            stop = FrameRecordStop::Count;
            break;
        }
    }
    if (pStop != nullptr) {
        *pStop = stop;
    }
    if (pNextOffset != nullptr) {
        *pNextOffset = next;
    }
    return count;
}

// ---- Export writers ----

void AppendMlhfFileHeader(std::vector<BYTE>& bytes, BOOL mpeg, LONG frameCount, LPCSTR siteName,
                          LPCSTR cameraName, LONG quadCamera)
{
    FootageFileHeader header;
    // The magic and the type passed below are chosen together, and both types use the Quad layout.
    std::memcpy(header.magic, mpeg ? "MPH2" : "MLHF", 4);
    header.frameCount = frameCount;
    header.siteName = siteName;
    header.cameraName = cameraName;
    header.quadCamera = quadCamera;
    AppendFootageFileHeader(bytes, mpeg ? kFootageTypeMph2 : kFootageTypeMlhf, header);
}

void AppendQjxFileHeader(std::vector<BYTE>& bytes, BOOL checksumTrailers, LONG frameCount, LPCSTR siteName,
                         LPCSTR cameraName, const CDateTimeMs& firstTime, const CDateTimeMs& lastTime)
{
    FootageFileHeader header;
    // QJX2 marks files that have a checksum trailer after every frame; QJX1 marks those without.
    std::memcpy(header.magic, checksumTrailers ? "QJX2" : "QJX1", 4);
    header.frameCount = frameCount;
    header.siteName = siteName;
    header.cameraName = cameraName;
    header.firstTime = firstTime;
    header.lastTime = lastTime;
    AppendFootageFileHeader(bytes, checksumTrailers ? kFootageTypeQjx2 : kFootageTypeQjx1, header);
}

BOOL WriteMlhfFileHeader(CVFSHandle* file, BOOL mpeg, LONG frameCount, LPCSTR siteName, LPCSTR cameraName,
                         LONG quadCamera)
{
    std::vector<BYTE> bytes;
    AppendMlhfFileHeader(bytes, mpeg, frameCount, siteName, cameraName, quadCamera);
    // The whole header is assembled in memory and written in one WriteAll at the file's current
    // position.
    return WriteAll(file, bytes.data(), bytes.size());
}

BOOL WriteQjxFileHeader(CVFSHandle* file, BOOL checksumTrailers, LONG frameCount, LPCSTR siteName,
                        LPCSTR cameraName, const CDateTimeMs& firstTime, const CDateTimeMs& lastTime)
{
    std::vector<BYTE> bytes;
    AppendQjxFileHeader(bytes, checksumTrailers, frameCount, siteName, cameraName, firstTime, lastTime);
    return WriteAll(file, bytes.data(), bytes.size());
}

MlhfFrameRecord MakeExportFrameRecord(double frameRate, DWORD eventType, const CDateTimeMs& time,
                                      LONG pictureStructure, LONGLONG sequence, const BYTE* grid,
                                      const void* data, DWORD length, int assemblyKind, BOOL frameOk)
{
    MlhfFrameRecord record;
    record.frameRate = EncodeFrameRate10000(frameRate);
    record.eventType = eventType;
    record.time = time;
    // When frameOk is FALSE the checksum is 0 and the kind is forced to kFrameKindIntra. A null
    // grid leaves the record's default grid in place.
    record.checksum = frameOk ? static_cast<DWORD>(ByteSum(data, length)) : 0;
    record.pictureStructure = pictureStructure;
    record.frameKind = static_cast<BYTE>(frameOk ? assemblyKind : kFrameKindIntra);
    record.sequence = sequence;
    if (grid != nullptr) {
        std::memcpy(record.grid, grid, kMotionGridSize);
    }
    // The length is clamped to fit a LONG; WriteMlhfFrameRecord replaces it with the length it
    // actually writes.
    record.frameLength = static_cast<LONG>(std::min<DWORD>(length, 0x7FFFFFFF));
    return record;
}

BOOL WriteMlhfFrameRecord(CVFSHandle* file, const MlhfFrameRecord& record, const void* data, DWORD length)
{
    // Lengths above 0x7FFFFFFF are rejected, and null data is accepted only with a length of 0, in
    // which case the second WriteAll writes nothing.
    if (length > 0x7FFFFFFF || (length > 0 && data == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MlhfFrameRecord head = record;
    head.frameLength = static_cast<LONG>(length);
    std::vector<BYTE> bytes;
    bytes.reserve(kMlhfFrameRecordSize);
    AppendMlhfFrameRecord(bytes, head);
    // The head is written first and the data after it. When the data write fails, the head is
    // already in the file.
    return WriteAll(file, bytes.data(), bytes.size()) && WriteAll(file, data, length);
}
