// CMlhfFileReader: header, compound sections, and the frame index of type 7 and 8 files.
#include "footage/readers/mlhf_file_reader.h"

#include "core/byte_order.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "core/text_record_set.h"
#include "decode/digital_ptz_settings.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/readers/compound_file_directory.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/readers/footage_records.h"
#include "platform/mfc/ole_date_time.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

// The euro sign of the recorders' code page, and the text shown in its place.
constexpr char kEuroByte = '\x80';
constexpr const char* kEuroText = "EURO";

// The motion grid's place in a frame record.
constexpr LONGLONG kGridOffsetInRecord = 54;

// Bytes of the raw-time flag read from its section.
constexpr LONGLONG kRawTimeFlagSize = 4;

// Reads size bytes at offset of the file into buffer. FALSE when a seek or read fails or comes up
// short.
BOOL ReadFileRange(CVFSHandle* file, LONGLONG offset, LONGLONG size, BYTE* buffer)
{
    if (offset < 0 || size < 0) {
        return FALSE;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) {
        return FALSE;
    }
    const auto total = static_cast<size_t>(size);
    size_t done = 0;
    while (done < total) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(total - done, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(file, buffer + done, want, &got, nullptr) || got == 0) {
            return FALSE;
        }
        done += got;
    }
    return TRUE;
}

LONGLONG QueryFileSize(CVFSHandle* file)
{
    LARGE_INTEGER size;
    size.QuadPart = 0;
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// Whether a directory entry names bytes that lie wholly inside a file of fileSize bytes.
bool SectionInFile(const CCompoundFileSection& section, LONGLONG fileSize)
{
    return section.m_llOffset >= 0 && section.m_llSize >= 0 && section.m_llOffset <= fileSize &&
           section.m_llSize <= fileSize - section.m_llOffset;
}

// Reads the bytes of the directory's sections while the header is read. The directory comes from
// the file and may list one section many times, or overlapping sections: each section is read once
// (by kind, offset and length), and all reads together never take more bytes than the file holds,
// so that no directory makes opening the file cost more than reading it once.
class CSectionReader {
public:
    static constexpr LONGLONG kBlockBytes = 1 << 20;

    CSectionReader(CVFSHandle* file, LONGLONG fileSize)
        : m_file(file), m_llBudget(std::max<LONGLONG>(fileSize, 0))
    {
    }

    // Whether the first length bytes of the section may be read: not read before, and within what
    // is left of the budget. A section allowed is counted as read.
    BOOL Allow(const CCompoundFileSection& section, LONGLONG length)
    {
        if (length < 0 || length > section.m_llSize ||
            !m_read.insert({section.m_nKind, section.m_llOffset, length}).second || length > m_llBudget) {
            return FALSE;
        }
        m_llBudget -= length;
        m_llBytesRead += length;
        return TRUE;
    }

    // The first length bytes of the section, handed to take block by block (at most kBlockBytes
    // each, in order) while they are fresh in the cache; take returns false to stop early. FALSE
    // when the section is not allowed (above) or a read fails.
    template <typename Take> BOOL ReadBlocks(const CCompoundFileSection& section, LONGLONG length, Take take)
    {
        if (!Allow(section, length)) {
            return FALSE;
        }
        std::vector<BYTE> block(static_cast<size_t>(std::min<LONGLONG>(length, kBlockBytes)));
        for (LONGLONG done = 0; done < length;) {
            const LONGLONG want = std::min<LONGLONG>(length - done, kBlockBytes);
            if (!ReadFileRange(m_file, section.m_llOffset + done, want, block.data())) {
                return FALSE;
            }
            done += want;
            if (!take(block.data(), static_cast<size_t>(want))) {
                break;
            }
        }
        return TRUE;
    }

    BOOL Read(const CCompoundFileSection& section, LONGLONG length, std::vector<BYTE>* bytes)
    {
        if (!Allow(section, length)) {
            return FALSE;
        }
        bytes->assign(static_cast<size_t>(length), 0);
        return ReadFileRange(m_file, section.m_llOffset, length, bytes->data());
    }

    LONGLONG GetBytesRead() const { return m_llBytesRead; }

private:
    CVFSHandle* m_file;
    LONGLONG m_llBudget;
    LONGLONG m_llBytesRead = 0;
    std::set<std::tuple<LONG, LONGLONG, LONGLONG>> m_read;
};

// Reads a text section into a record set, unparsed: its bytes up to the first zero byte, every euro
// byte replaced by "EURO" when asked. The section comes in blocks that are copied (widening the euro
// signs) straight into the set's own text while they are fresh in the cache, so that a section of
// any size is held once and crossed once. FALSE (the set without text) when the section cannot be
// read or its text would be longer than a record set holds.
BOOL ReadSectionText(CSectionReader& sections, const CCompoundFileSection& section, bool replaceEuro,
                     CTextRecordSet* text)
{
    if (section.m_llSize > LONGLONG(CTextRecordSet::kMaxTextLength)) {
        return FALSE;
    }
    const auto size = static_cast<size_t>(section.m_llSize);
    const size_t euroLength = std::char_traits<char>::length(kEuroText);
    // Room for the section as stored, made when its first block has come (a section that may not be
    // read costs nothing); it grows only by what euro signs add.
    size_t capacity = size;
    char* buffer = nullptr;
    size_t length = 0;
    size_t taken = 0;
    bool fits = true;
    const BOOL read = sections.ReadBlocks(section, section.m_llSize, [&](const BYTE* block, size_t count) {
        if (buffer == nullptr && (buffer = text->GetTextBuffer(capacity)) == nullptr) {
            fits = false;
            return false;
        }
        taken += count;
        const auto* bytes = reinterpret_cast<const char*>(block);
        const void* zero = std::memchr(bytes, 0, count);
        const size_t kept =
            zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : count;
        const size_t euros =
            replaceEuro ? static_cast<size_t>(std::count(bytes, bytes + kept, kEuroByte)) : 0;
        const size_t needed = length + kept + euros * (euroLength - 1);
        if (needed > CTextRecordSet::kMaxTextLength) {
            fits = false;
            return false;
        }
        if (needed + (size - taken) > capacity) {
            capacity = std::min<size_t>(needed + (size - taken), CTextRecordSet::kMaxTextLength);
            buffer = text->GetTextBuffer(capacity);
            if (buffer == nullptr) {
                fits = false;
                return false;
            }
        }
        // Runs between euro signs are copied whole.
        const char* from = bytes;
        const char* const end = bytes + kept;
        for (size_t left = euros + 1; left > 0; --left) {
            const void* euro = left > 1 ? std::memchr(from, static_cast<unsigned char>(kEuroByte),
                                                      static_cast<size_t>(end - from))
                                        : nullptr;
            const char* runEnd = euro != nullptr ? static_cast<const char*>(euro) : end;
            std::memcpy(buffer + length, from, static_cast<size_t>(runEnd - from));
            length += static_cast<size_t>(runEnd - from);
            if (euro == nullptr) {
                break;
            }
            std::memcpy(buffer + length, kEuroText, euroLength);
            length += euroLength;
            from = runEnd + 1;
        }
        return zero == nullptr;
    });
    if (!read || !fits) {
        text->Clear();
        return FALSE;
    }
    text->ReleaseTextBuffer(length);
    return TRUE;
}

// A number of the settings text kept whole: fractions cut off, values beyond 32 bits (and values
// that are no number) saturated or taken as 0.
int32_t WholeNumber(double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    value = std::trunc(value);
    if (value <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    if (value >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// The six values of one view under the names prefix + "Angle", "Zoom", "UpOrDown", "LeftOrRight",
// "ZoomWidth", "ZoomHeight"; a missing value reads 0.
void ReadViewSettings(CTextRecordSet& settings, const char* prefix, DigitalPTZViewValues* view)
{
    const std::string p(prefix);
    view->angle = WholeNumber(settings.GetDouble((p + "Angle").c_str(), 0.0));
    view->zoom = settings.GetLong((p + "Zoom").c_str(), 0);
    view->upDownOffset = settings.GetLong((p + "UpOrDown").c_str(), 0);
    view->leftRightOffset = settings.GetLong((p + "LeftOrRight").c_str(), 0);
    view->zoomWidth = settings.GetLong((p + "ZoomWidth").c_str(), 0);
    view->zoomHeight = settings.GetLong((p + "ZoomHeight").c_str(), 0);
}

// The digital zoom settings from the first row of the settings text, applied over the current
// settings in the order the file lists them.
void ParseDigitalPtzSettings(CTextRecordSet& settings, CDigitalPTZSettings* ptz)
{
    settings.MoveFirst();
    ReadViewSettings(settings, "Source", &ptz->m_sourceView);
    ReadViewSettings(settings, "ChanRT", &ptz->m_subViews[0]);
    ReadViewSettings(settings, "ChanLD", &ptz->m_subViews[1]);
    ReadViewSettings(settings, "ChanRD", &ptz->m_subViews[2]);
    ptz->m_displayMode = settings.GetLong("DispMode", 0);
    ptz->m_rotateEnable = settings.GetBool("Rotate", FALSE) ? 1 : 0;
    ptz->m_blankAreaWidth = settings.GetLong("BlankAreaWidth", 0);
    ptz->m_blankAreaHeight = settings.GetLong("BlankAreaHeight", 0);
    ptz->m_centerlizeEnable = settings.GetBool("CentralizeEnabled", FALSE) ? 1 : 0;
    ptz->m_cameraControlType = settings.GetLong("ControlType", 0);
}

// Distinct time texts whose shown length is remembered while column widths are taken.
constexpr size_t kRememberedTimeTexts = 4096;

// The text without the white space around it.
std::string_view TrimmedText(std::string_view text)
{
    constexpr std::string_view kSpaces = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

// Whether the text reads as a date and time; its reformatted form in *formatted.
bool ReadsAsDateTime(const CString& text, CString* formatted)
{
    if (text.IsEmpty()) {
        return false;
    }
    COleDateTime time;
    if (!time.ParseDateTime(text.GetString(), 0, LANG_USER_DEFAULT) ||
        time.GetStatus() != COleDateTime::valid) {
        return false;
    }
    if (formatted != nullptr) {
        *formatted = time.Format(0, LANG_USER_DEFAULT);
    }
    return true;
}

} // namespace

CMlhfFileReader::CMlhfFileReader(BOOL mpeg) : m_bMpeg(mpeg ? TRUE : FALSE)
{
    SetFileType(m_bMpeg ? kFootageTypeMph2 : kFootageTypeMlhf);
}

CMlhfFileReader::~CMlhfFileReader()
{
    StopIndexLoad();
    CScopedLock lock(&m_lock);
    m_pRecordReader.reset();
    m_hLoaderFile = CloseFootageFile(m_hLoaderFile);
    m_pLoaderIndex = nullptr;
}

// ---- Header and sections ----

int CMlhfFileReader::ReadHeader(LPCSTR path, int fileType)
{
    // A loader of an earlier opening fills an index that is about to go.
    StopEarlierLoader();
    if (fileType != kFootageTypeMlhf && fileType != kFootageTypeMph2) {
        fileType = m_bMpeg ? kFootageTypeMph2 : kFootageTypeMlhf;
    }

    {
        CScopedLock lock(&m_lock);
        m_pPosText.reset();
        m_posColumnWidths.clear();
        m_nPosTimeColumn = -1;
        m_bPosTimeRaw = 0;
        m_llSectionBytesRead = 0;
        ResetChannelInfos();
    }

    SourceChannelInfo video;
    LONGLONG fileSize = -1;
    CVFSHandle* file = path != nullptr ? TakeOpeningFile(path, &fileSize) : InvalidFootageHandle();
    if (file == InvalidFootageHandle()) {
        CScopedLock lock(&m_lock);
        AddChannelInfo(video);
        BuildChannelObjects(0);
        return 0;
    }

    FootageFileHeader header;
    const FootageHeaderField failed = ReadFootageFileHeader(file, fileType, &header);
    if (failed == FootageHeaderField::None) {
        video.cameraName = header.cameraName;
        video.siteName = header.siteName;
        video.frameCount = header.frameCount;
        video.quadCamera = header.quadCamera;
        video.timesValid = 1;
        video.valid = 1;
    }
    {
        CScopedLock lock(&m_lock);
        AddChannelInfo(video);
        // Channel 0's decoder takes the digital zoom settings read below.
        BuildChannelObjects(0);
    }
    if (failed != FootageHeaderField::None) {
        KeepOpeningFile(file, path, fileSize);
        return 0;
    }

    ReadSections(file, path, &video, fileSize);
    KeepOpeningFile(file, path, fileSize);

    CScopedLock lock(&m_lock);
    return static_cast<int>(m_channelInfos.size());
}

void CMlhfFileReader::ReadSections(CVFSHandle* file, LPCSTR path, SourceChannelInfo* videoChannel,
                                   LONGLONG knownSize)
{
    const LONGLONG fileSize = knownSize >= 0 ? knownSize : QueryFileSize(file);
    if (fileSize < 0) {
        return;
    }
    CCompoundFileDirectory directory;
    // A file without a directory has no audio, point-of-sale text or digital zoom settings.
    if (!directory.Read(file, fileSize)) {
        return;
    }
    CSectionReader sections(file, fileSize);

    // The digital zoom settings first, so that the decoder has them before anything is shown.
    for (int i = 0; i < directory.GetCount(); ++i) {
        CCompoundFileSection section;
        if (!directory.GetSection(i, &section) || section.m_nKind != kSectionDigitalPtz ||
            !SectionInFile(section, fileSize)) {
            continue;
        }
        CTextRecordSet settings;
        if (!ReadSectionText(sections, section, false, &settings) || !settings.Parse() ||
            settings.GetRowCount() < 1) {
            continue;
        }
        CDigitalPTZSettings ptz = GetDigitalPtzSettings();
        ParseDigitalPtzSettings(settings, &ptz);
        ApplyDigitalPtzSettings(ptz);
        break;
    }

    std::unique_ptr<CTextRecordSet> posText;
    LONGLONG audioOffset = 0;
    LONGLONG audioSize = 0;
    for (int i = 0; i < directory.GetCount(); ++i) {
        CCompoundFileSection section;
        if (!directory.GetSection(i, &section) || !SectionInFile(section, fileSize)) {
            continue;
        }
        switch (section.m_nKind) {
        case kSectionPosText: {
            auto text = std::make_unique<CTextRecordSet>();
            if (ReadSectionText(sections, section, true, text.get()) && text->Parse()) {
                posText = std::move(text);
            }
            break;
        }
        case kSectionAudio:
            audioOffset = section.m_llOffset;
            audioSize = section.m_llSize;
            break;
        case kSectionPosTimeRaw: {
            std::vector<BYTE> bytes;
            if (section.m_llSize >= kRawTimeFlagSize && sections.Read(section, kRawTimeFlagSize, &bytes)) {
                CScopedLock lock(&m_lock);
                m_bPosTimeRaw = LoadInt32LE(bytes.data());
            }
            break;
        }
        default:
            break;
        }
    }
    {
        CScopedLock lock(&m_lock);
        m_llSectionBytesRead = sections.GetBytesRead();
    }

    if (posText != nullptr) {
        InstallPosText(std::move(posText));
        RefreshPosHeading();
    }

    if (FileTypeHasEmbeddedAudio(GetFileType()) && audioOffset > 0 && audioSize > 0 && path != nullptr) {
        SourceChannelInfo audio = *videoChannel;
        CAudioIndexLoader loader;
        loader.UseOpenFile(file, fileSize);
        if (loader.ReadAudioSettings(path, &audio, static_cast<ULONGLONG>(audioOffset),
                                     static_cast<ULONGLONG>(audioSize))) {
            CScopedLock lock(&m_lock);
            AddChannelInfo(audio);
        }
    }
}

void CMlhfFileReader::InstallPosText(std::unique_ptr<CTextRecordSet> text)
{
    CScopedLock lock(&m_lock);
    const int columns = text->GetColumnCount();

    // The time column: the first whose value in the first row reads as a date and time.
    int timeColumn = -1;
    text->MoveFirst();
    for (int c = 0; c < columns && !text->IsEOF(); ++c) {
        CString value;
        if (text->GetValueByIndex(c, value) && ReadsAsDateTime(value.Trim(), nullptr)) {
            timeColumn = c;
            break;
        }
    }

    // Widths: the longest text of each column, heading or value, plus 2. Texts of the time column
    // that read as a date count in the form they are shown in, unless it is shown as stored.
    // Cells are measured where they lie in the text; the shown length of each distinct time text is
    // worked out once (rows of one second repeat their time), so that a text of any size is measured
    // in one quick pass.
    const bool reformatTime = m_bPosTimeRaw != 1;
    std::unordered_map<std::string_view, LONG> shownTimeLengths;
    // remember: value points into the record set's text, which stays as it is while widths are
    // taken, and may serve as a key.
    auto shownLength = [&](int column, std::string_view value, bool remember) -> LONG {
        value = TrimmedText(value);
        if (column != timeColumn || !reformatTime) {
            return static_cast<LONG>(value.size());
        }
        if (const auto found = shownTimeLengths.find(value); found != shownTimeLengths.end()) {
            return found->second;
        }
        CString formatted;
        const LONG length = ReadsAsDateTime(CString(value.data(), static_cast<int>(value.size())), &formatted)
                                ? formatted.GetLength()
                                : static_cast<LONG>(value.size());
        if (remember) {
            if (shownTimeLengths.size() >= kRememberedTimeTexts) {
                shownTimeLengths.clear();
            }
            shownTimeLengths.emplace(value, length);
        }
        return length;
    };
    std::vector<LONG> widths(static_cast<size_t>(std::max(columns, 0)), 0);
    for (int c = 0; c < columns; ++c) {
        CString heading;
        if (text->GetColumnName(c, heading)) {
            widths[static_cast<size_t>(c)] = shownLength(
                c, std::string_view(heading.GetString(), static_cast<size_t>(heading.GetLength())), false);
        }
    }
    for (text->MoveFirst(); !text->IsEOF(); text->MoveNext()) {
        for (int c = 0; c < columns; ++c) {
            if (LPCSTR value = text->GetValuePointerByIndex(c)) {
                widths[static_cast<size_t>(c)] =
                    std::max<LONG>(widths[static_cast<size_t>(c)], shownLength(c, value, true));
            }
        }
    }
    for (LONG& width : widths) {
        width += 2;
    }
    text->MoveFirst();

    m_pPosText = std::move(text);
    m_posColumnWidths = std::move(widths);
    m_nPosTimeColumn = timeColumn;
}

// ---- Index ----

BOOL CMlhfFileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index, SourceChannelInfo* channel,
                                double /*callerFrameRate*/, const CDateTimeMs* /*callerStartTime*/,
                                LPARAM /*callerValue*/)
{
    StopEarlierLoader();
    LONGLONG openSize = -1;
    CVFSHandle* file = OpenFootageForIndex(path, index, &openSize);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }

    LONG headerCount = 0;
    BOOL noWindow = FALSE;
    CWnd* mainWindow = nullptr;
    {
        CScopedLock lock(&m_lock);
        // The records are filled from frame 0 on; the frames of an earlier opening are gone. An empty
        // index takes either record kind: 88-byte records keep the motion grids in the footage file
        // (reached through the grid offset), 1664-byte records carry them.
        if (!EmptyIndexForLoad(index, m_nIndexRecordKind, file)) {
            return FALSE;
        }
        headerCount = channel != nullptr ? channel->frameCount : 0;
        m_dwFrameTarget = headerCount > 0 ? static_cast<DWORD>(headerCount) : 0;
        m_nHeaderFrameCount = headerCount;
        m_pLoaderIndex = index;
        m_bStoppedOnBadRecord = FALSE;
        m_hLoaderFile = CloseFootageFile(m_hLoaderFile);
        m_hLoaderFile = file;
        // A size measured in this opening serves: FrameDataInFile measures again for data beyond it.
        m_llLoaderFileSize = openSize >= 0 ? openSize : QueryFileSize(file);
        m_llLoaderPosition = kFirstRecordOffset;
        m_pRecordReader = std::make_unique<CBufferedReader>(kReaderChunkSize, kReaderSkipLimit);
        LARGE_INTEGER distance;
        distance.QuadPart = kFirstRecordOffset;
        if (SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) {
            m_pRecordReader->AttachFile(file);
        }
        noWindow = m_bNoWindowMode;
        mainWindow = m_pMainWindow;
    }

    // The first pass indexes up to 100 frames whatever the header announces: a header's count may
    // fall short of the records present (or be 0 or less when the writer never filled it in), and
    // every record present is indexed.
    LONG read = 0;
    RecordRunEnd runEnd = RecordRunEnd::None;
    {
        const CString title = LoadLangStringDefault(TextId::LoadVideoIndex);
        CProgressReporter progress(!noWindow, mainWindow, title,
                                   headerCount > 0 ? headerCount : kRecordsPerPass, TRUE, nullptr);
        read = ReadFrameRecords(index, 0, kRecordsPerPass, nullptr, &progress, &runEnd);
    }

    BOOL startLoader = FALSE;
    {
        CScopedLock lock(&m_lock);
        if (read > 0) {
            index->SetCount(read);
        }
        m_bStoppedOnBadRecord = runEnd == RecordRunEnd::BadRecord;
        // More records may follow: the loader reads on until the records end.
        startLoader = read > 0 && runEnd == RecordRunEnd::None && read < m_nLoadLimit;
        if (startLoader) {
            MakeLoaderThread();
        }
    }
    if (startLoader && !StartLoaderThread()) {
        startLoader = FALSE;
    }
    if (!startLoader) {
        // The records are read: the file goes on to the opening's next step.
        CVFSHandle* done = InvalidFootageHandle();
        LONGLONG doneSize = -1;
        {
            CScopedLock lock(&m_lock);
            if (m_pRecordReader != nullptr) {
                m_pRecordReader->AttachFile(nullptr);
            }
            done = m_hLoaderFile;
            doneSize = m_llLoaderFileSize;
            m_hLoaderFile = InvalidFootageHandle();
        }
        KeepOpeningFile(done, path, doneSize);
    }
    return read > 0 ? TRUE : FALSE;
}

BOOL CMlhfFileReader::WaitForLoadGate(HANDLE stopEvent)
{
    HANDLE gate = GetLoadGateEvent();
    if (stopEvent == nullptr) {
        // The first pass runs on the opening thread, which never waits for a paused gate: the gate
        // holds back background loaders only.
        return TRUE;
    }
    // The stop event is listed first, so that a stop is seen even when the gate is open too.
    const HANDLE handles[2] = {stopEvent, gate};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 ? TRUE : FALSE;
}

LONGLONG CMlhfFileReader::MeasureLoaderFile()
{
    CVFSHandle* file = nullptr;
    {
        CScopedLock lock(&m_lock);
        file = m_hLoaderFile;
    }
    if (file == InvalidFootageHandle()) {
        return -1;
    }
    const LONGLONG size = QueryFileSize(file);
    CScopedLock lock(&m_lock);
    m_llLoaderFileSize = std::max(m_llLoaderFileSize, size);
    return m_llLoaderFileSize;
}

BOOL CMlhfFileReader::FrameDataInFile(LONGLONG offset, LONGLONG count)
{
    LONGLONG size = 0;
    {
        CScopedLock lock(&m_lock);
        size = m_llLoaderFileSize;
    }
    if (offset >= 0 && count >= 0 && offset <= size && count <= size - offset) {
        return TRUE;
    }
    // The file may have grown since it was measured.
    size = MeasureLoaderFile();
    return offset >= 0 && count >= 0 && offset <= size && count <= size - offset ? TRUE : FALSE;
}

CMlhfFileReader::RecordRunEnd CMlhfFileReader::ClassifyMissingRecord(CBufferedReader* reader,
                                                                     bool endJustSeen)
{
    // Nothing at all behind the last record, and the file ends there: the records simply end. The
    // file's size is asked only when the size known does not already end there.
    if (reader->GetBuffered() == 0 && (endJustSeen || !reader->Require(1))) {
        LONGLONG position = 0;
        LONGLONG knownSize = -1;
        {
            CScopedLock lock(&m_lock);
            position = m_llLoaderPosition;
            knownSize = m_llLoaderFileSize;
        }
        if (position == knownSize || position == MeasureLoaderFile()) {
            return RecordRunEnd::FileEnd;
        }
    }
    return RecordRunEnd::BadRecord;
}

LONG CMlhfFileReader::ReadFrameRecords(CVideoIndex* index, LONG start, LONG count, HANDLE stopEvent,
                                       CProgressReporter* progress, RecordRunEnd* runEnd)
{
    *runEnd = RecordRunEnd::None;
    CBufferedReader* reader = nullptr;
    {
        CScopedLock lock(&m_lock);
        reader = m_pRecordReader.get();
    }
    if (reader == nullptr || reader->GetFile() == nullptr) {
        *runEnd = RecordRunEnd::BadRecord;
        return 0;
    }
    int total = 0;
    if (progress != nullptr) {
        CScopedLock lock(&m_lock);
        total = m_nHeaderFrameCount > 0 ? m_nHeaderFrameCount : kRecordsPerPass;
    }

    LONG read = 0;
    bool interrupted = false;
    const LONGLONG end = static_cast<LONGLONG>(start) + std::max<LONG>(count, 0);
    for (LONGLONG n = start; n < end; ++n) {
        if (progress != nullptr && progress->IsCancelled()) {
            interrupted = true;
            break;
        }
        if (stopEvent != nullptr &&
            WaitForSingleObject(stopEvent, GetIndexLoadThrottle() ? kThrottleWaitMs : 0) == WAIT_OBJECT_0) {
            interrupted = true;
            break;
        }
        if (n >= GetLoadLimit()) {
            interrupted = true;
            break;
        }
        if (!WaitForLoadGate(stopEvent)) {
            interrupted = true;
            break;
        }

        MlhfFrameRecord record;
        if (!ReadMlhfFrameRecord(*reader, &record)) {
            // With nothing buffered, the record's read found no bytes at all behind the last one.
            *runEnd = ClassifyMissingRecord(reader, reader->GetBuffered() == 0);
            break;
        }
        if (record.frameLength < 0) {
            *runEnd = RecordRunEnd::BadRecord;
            break;
        }
        LONGLONG position = 0;
        {
            CScopedLock lock(&m_lock);
            position = m_llLoaderPosition;
        }
        const LONGLONG dataOffset = position + kFrameRecordHeaderSize;
        // A frame cut off by the end of the file is not indexed: playback ends before it.
        if (!FrameDataInFile(dataOffset, record.frameLength) ||
            !reader->Skip(static_cast<DWORD>(record.frameLength))) {
            *runEnd = RecordRunEnd::BadRecord;
            break;
        }
        {
            CScopedLock lock(&m_lock);
            CVideoFrameRecord* entry = index->GetRecordForWrite(static_cast<LONG>(n));
            if (entry == nullptr) {
                *runEnd = RecordRunEnd::BadRecord;
                break;
            }
            entry->m_dFrameRate = DecodeFrameRate10000(record.frameRate);
            entry->m_dwEvent = record.eventType;
            entry->SetTime(record.time);
            entry->m_dwCheckSum = record.checksum;
            entry->m_nPictureStructure = record.pictureStructure;
            entry->m_nFrameKind = record.frameKind;
            entry->m_llSequence = record.sequence;
            entry->m_dwLength = static_cast<DWORD>(record.frameLength);
            entry->m_llOffset = dataOffset;
            if (index->GetRecordKind() == CVideoIndex::kCompactRecords) {
                CVideoIndex::SetGridOffset(entry, position + kGridOffsetInRecord);
            } else if (BYTE* grid = index->GetGrid(entry, 0)) {
                // The record's one grid is the grid of quad camera 0; the others keep their
                // initial cells.
                std::memcpy(grid, record.grid, sizeof record.grid);
            }
            m_llLoaderPosition = dataOffset + record.frameLength;
        }
        ++read;
        if (progress != nullptr) {
            progress->Update(read, &total, TRUE);
        }
    }
    // A run that read all it was asked for looks behind its last record, so that a file whose
    // records end there needs no further pass.
    if (*runEnd == RecordRunEnd::None && !interrupted && read == count && reader->GetBuffered() == 0 &&
        ClassifyMissingRecord(reader, false) == RecordRunEnd::FileEnd) {
        *runEnd = RecordRunEnd::FileEnd;
    }
    return read;
}

void CMlhfFileReader::RunLoader()
{
    HANDLE stopEvent = nullptr;
    CVideoIndex* index = nullptr;
    GetLoaderWork(&stopEvent, &index);
    const DWORD sourceId = GetSourceId();
    PostToMainWindow(WM_INDEX_LOADING, sourceId, kIndexLoadingStarted);

    LONG indexed = 0;
    if (stopEvent != nullptr && index != nullptr) {
        DWORD lastReport = GetTickCount();
        // Passes of 100 records until the records end, whatever count the header announced.
        for (;;) {
            LONG first = 0;
            {
                CScopedLock lock(&m_lock);
                first = index->GetCount();
            }
            RecordRunEnd runEnd = RecordRunEnd::None;
            const LONG read = ReadFrameRecords(index, first, kRecordsPerPass, stopEvent, nullptr, &runEnd);
            const bool stopping = WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
            DWORD interval = 0;
            {
                CScopedLock lock(&m_lock);
                // Records read before a stop are whole and stay indexed.
                if (read > 0) {
                    index->SetCount(first + read);
                }
                indexed = index->GetCount();
                m_bStoppedOnBadRecord = runEnd == RecordRunEnd::BadRecord;
                interval = m_dwProgressInterval;
            }
            if (stopping) {
                break;
            }
            const DWORD now = GetTickCount();
            if (now - lastReport >= interval) {
                PostToMainWindow(WM_INDEX_PROGRESS, static_cast<WPARAM>(indexed),
                                 static_cast<LPARAM>(sourceId));
                lastReport = now;
            }
            if (runEnd != RecordRunEnd::None || read == 0) {
                break;
            }
        }
    }

    PostToMainWindow(WM_INDEX_PROGRESS, static_cast<WPARAM>(indexed), static_cast<LPARAM>(sourceId));
    CloseLoaderFile();
    PostToMainWindow(WM_INDEX_LOADING, sourceId, kIndexLoadingEnded);
}

void CMlhfFileReader::StopIndexLoad()
{
    std::unique_ptr<NThread> thread = TakeLoaderThread();
    if (thread != nullptr) {
        // The stop is signalled before the gate opens, so that a paused loader leaves at once.
        HANDLE stopEvent = thread->GetStopEvent();
        if (stopEvent != nullptr) {
            SetEvent(stopEvent);
        }
    }
    SuspendIndexLoad(FALSE);
    if (thread != nullptr) {
        // Waits for the thread without holding the source lock, which the loader takes per record.
        thread->Stop(FALSE);
        thread.reset();
    }
}

LONG CMlhfFileReader::GetFrameRecordHeaderSize()
{
    return kFrameRecordHeaderSize;
}

BOOL CMlhfFileReader::WriteExportHeader(CVFSHandle* file, LONG first, LONG last)
{
    const LONG count = ExportFrameCount(file, first, last);
    if (count == 0) {
        return FALSE;
    }
    CString site;
    CString camera;
    LONG quadCamera = 4;
    {
        CScopedLock lock(&m_lock);
        SourceChannelInfo* info = GetCurrentChannelInfo();
        if (info != nullptr) {
            site = info->siteName;
            camera = info->cameraName;
            quadCamera = info->quadCamera;
        }
    }
    return WriteMlhfFileHeader(file, m_bMpeg, count, site.GetString(), camera.GetString(), quadCamera);
}

// ---- Small helpers ----

void CMlhfFileReader::CloseLoaderFile()
{
    CScopedLock lock(&m_lock);
    if (m_pRecordReader != nullptr) {
        m_pRecordReader->AttachFile(nullptr);
    }
    CBackgroundLoadReader::CloseLoaderFile();
}
