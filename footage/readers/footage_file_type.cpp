/*
 * Works out which kind of footage a file holds, what each kind can do, and what keeps a file from
 * being read. DetectFootageFileType opens the file and hands it to DetectOpenFile, which tries the
 * four-byte magics, then the MPEG start codes, then a frame header or a rate block; for MPEG
 * streams and raw frames it also looks for a companion index file named by GetFootageIndexPath.
 * DiagnoseFootageFile runs detection, reopens the file, checks the header and the first frame
 * record, and only then asks whether the build has a reader. Each public entry point reports
 * through the thread's last error, set once its own handles are closed, and CKeptFootageFile lets
 * detection hand its open handle to the caller.
 */
#include "footage/readers/footage_file_type.h"

#include "codecs/mpeg/start_codes.h"
#include "core/byte_order.h"
#include "decode/video_frame_header.h"
#include "footage/readers/footage_records.h"
#include "platform/win32/last_error.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Capability bits indexed by file type; GetFileTypeCapabilities checks the range before indexing,
// so an entry is needed for every type up to kFootageTypeLast.
constexpr DWORD kCapabilities[kFootageTypeLast + 1] = {0x00, 0x00, 0x00, 0x46, 0x09, 0x41, 0x4B,
                                                       0xF6, 0xF7, 0x56, 0x5B, 0xFF, 0xBB, 0xFB};

// The magics in the order they are tested: "M430" first, so it wins over everything else.
struct Magic {
    // Compared with strcmp against the zero-padded first bytes, so each text must be exactly four
    // characters; a file of one to three bytes never matches one.
    const char* text;
    int fileType;
};
constexpr Magic kMagics[] = {
    {"M430", kFootageTypeM430}, {"[[FI", kFootageTypeFrameInfo}, {"MJIM", kFootageTypeMjim},
    {"MPHF", kFootageTypeMphf}, {"MPIM", kFootageTypeMpim},      {"MLHF", kFootageTypeMlhf},
    {"MPH2", kFootageTypeMph2}, {"QJX2", kFootageTypeQjx2},      {"QJX1", kFootageTypeQjx1},
};

// Shared by GetFootageProblemText and GetFootageReaderUnavailableReason, so both report the same
// wording.
constexpr char kTextUnknownType[] = "The file is not footage of a known type.";
constexpr char kTextNoReader[] = "No reader for this footage type is available in this build.";

// Index first words: a format version -2 and below (the known versions run to -6), or the ticks
// word of the oldest format, 1 to 64999.
constexpr LONG kIndexVersionLimit = -2;
// Only the raw-frame branch accepts a ticks word; an MPEG stream's index counts as valid only with
// a version word.
constexpr LONG kIndexTicksFirst = 1;
constexpr LONG kIndexTicksLast = 64999;

// A leading rate block of headerless frame files: the words 0, frames per second 1..60, 0.
constexpr LONG kRateBlockMaxRate = 60;

bool IsSeparator(char c) noexcept
{
    return c == '\\' || c == '/';
}

// Position of the last separator, or -1.
int LastSeparator(const CString& path) noexcept
{
    // Scans from the end, so the rightmost separator wins: for "C:\a\b.mjp" it returns 4.
    for (int i = path.GetLength() - 1; i >= 0; --i) {
        if (IsSeparator(path[i])) {
            return i;
        }
    }
    return -1;
}

// The folder inserted in front of the last separator, written with that separator.
const char* IndexFolderText(char separator) noexcept
{
    // The inserted text takes the kind of separator the path already uses at that point, so "/"
    // paths stay "/" paths.
    return separator == '/' ? "/Index" : "\\Index";
}

// The file type of an open file; every path out of here leaves the file open for the caller.
// *pError gets the reason for type 0 (ERROR_SUCCESS with any other type): the probes of an index
// file on the way change the last error, so the caller sets it once the file is closed.
int DetectOpenFile(CVFSHandle* file, LPCSTR path, int* pIndexValid, DWORD* pError)
{
    *pError = ERROR_SUCCESS;
    // 41 zeroed bytes: the first four compare as a text of up to four characters.
    BYTE first[41] = {};
    DWORD read = 0;
    // A short read of one to three bytes leaves the rest zero, which makes the text shorter than
    // any magic.
    if (!ReadFile(file, first, 4, &read, nullptr)) {
        *pError = GetLastError();
        return kFootageTypeNone;
    }
    if (read == 0) {
        // Nothing below matches an empty file; it is told apart from content of no known type.
        *pError = ERROR_HANDLE_EOF;
        return kFootageTypeNone;
    }
    const char* text = reinterpret_cast<const char*>(first);
    // The first matching entry decides the type.
    for (const Magic& magic : kMagics) {
        if (std::strcmp(text, magic.text) == 0) {
            return magic.fileType;
        }
    }
    // With fewer than four bytes read, the missing low bytes are zero, so a short file cannot
    // match a start code by accident.
    const DWORD word = ReadBigEndian32(first, 0);
    if (word == kMpegPackStartCode) {
        return kFootageTypeQjx1;
    }
    // A video PES stream is indexed when its index file starts with a version word. A present
    // index with any other first word still gives the indexed type when the caller asked for
    // validity, with the flag cleared; otherwise the plain stream type. An index of under four
    // bytes leaves the word 0, which is no version word.
    if (word == kMpegVideoPesStartCode) {
        LONG indexWord = 0;
        const BOOL present = ProbeFootageIndexFile(GetFootageIndexPath(path), &indexWord);
        if (present && indexWord <= kIndexVersionLimit) {
            return kFootageTypeIndexedMpegStream;
        }
        if (present && pIndexValid != nullptr) {
            *pIndexValid = 0;
            return kFootageTypeIndexedMpegStream;
        }
        return kFootageTypeMpegStream;
    }

    // Read again from offset 0 with an absolute position, so the position left by the four-byte
    // read does not matter.
    BYTE header[kVideoFrameHeaderSize] = {};
    LARGE_INTEGER start;
    start.QuadPart = 0;
    read = 0;
    if (!ReadFileEx(file, start, nullptr, FILE_BEGIN, header, sizeof(header), &read, nullptr)) {
        *pError = GetLastError();
        return kFootageTypeNone;
    }
    // A file shorter than a frame header that matched no magic or start code is of no known type.
    if (read < sizeof(header)) {
        *pError = ERROR_INVALID_DATA;
        return kFootageTypeNone;
    }
    VideoFrameHeader frameHeader;
    ReadVideoFrameHeader(header, sizeof(header), &frameHeader);
    // Raw frames: an index file makes the type indexed only when its first word is a version or a
    // ticks word, or when the caller takes the validity flag; with no index file at all the type
    // is plain raw frames.
    if (IsValidImageSize(&frameHeader)) {
        LONG indexWord = 0;
        if (ProbeFootageIndexFile(GetFootageIndexPath(path), &indexWord)) {
            if (indexWord <= kIndexVersionLimit ||
                (indexWord >= kIndexTicksFirst && indexWord <= kIndexTicksLast)) {
                return kFootageTypeIndexedRawFrames;
            }
            if (pIndexValid != nullptr) {
                *pIndexValid = 0;
                return kFootageTypeIndexedRawFrames;
            }
        }
        return kFootageTypeRawFrames;
    }
    // The rate-block test: the words 0, 25, 0 pass as raw frames at 25 per second, while 0, 61, 0
    // or 1, 25, 0 fail and give unknown type.
    const LONG word0 = LoadInt32LE(header);
    const LONG word1 = LoadInt32LE(header + 4);
    const LONG word2 = LoadInt32LE(header + 8);
    if (word0 == 0 && word2 == 0 && word1 >= 1 && word1 <= kRateBlockMaxRate) {
        return kFootageTypeRawFrames;
    }
    *pError = ERROR_INVALID_DATA;
    return kFootageTypeNone;
}

// True for the types whose reader class is part of this build.
bool HasReaderClass(int fileType) noexcept
{
    // Decides FootageProblem::NoReader in DiagnoseFootageFile and the text of
    // GetFootageReaderUnavailableReason.
    return fileType == kFootageTypeMlhf || fileType == kFootageTypeMph2 ||
           fileType == kFootageTypeRawFrames || fileType == kFootageTypeMpegStream ||
           fileType == kFootageTypeIndexedRawFrames || fileType == kFootageTypeIndexedMpegStream ||
           fileType == kFootageTypeQjx1 || fileType == kFootageTypeQjx2 ||
           fileType == kFootageTypeFrameInfo || fileType == kFootageTypeMphf ||
           fileType == kFootageTypeMjim || fileType == kFootageTypeMpim || fileType == kFootageTypeM430;
}

// ---- Diagnosis ----

// The bytes a header of the type occupies (0 for the types without one; type 11 is sized by its
// section table).
size_t HeaderSize(int fileType) noexcept
{
    // The header of the MJIM and MPIM types is taken to run up to the embedded index offset.
    switch (fileType) {
    case kFootageTypeFrameInfo:
        return kFrameInfoHeaderSize;
    case kFootageTypeMjim:
    case kFootageTypeMpim:
        return kEmbeddedIndexOffset;
    case kFootageTypeMphf:
    case kFootageTypeMlhf:
    case kFootageTypeMph2:
        return kQuadHeaderSize;
    case kFootageTypeQjx1:
    case kFootageTypeQjx2:
        return kQjxHeaderSize;
    default:
        return 0;
    }
}

// The largest type 11 header: the fixed part and a full section table.
constexpr size_t kM430LargestHeader =
    kM430HeaderSize + static_cast<size_t>(kM430MaxSections) * kM430SectionEntrySize;

// Up to `count` bytes from offset (fewer at the end of the file); false when a read fails.
bool ReadStart(CVFSHandle* file, LONGLONG offset, size_t count, std::vector<BYTE>* bytes)
{
    // Zero-filled first, then shrunk to the bytes actually read, so a parser sees only file bytes
    // and can tell a short file by size.
    bytes->assign(count, 0);
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    DWORD read = 0;
    if (!ReadFileEx(file, distance, nullptr, FILE_BEGIN, bytes->data(), static_cast<DWORD>(count), &read,
                    nullptr)) {
        bytes->clear();
        return false;
    }
    bytes->resize(read);
    return true;
}

// Reads the fixed header of the type and asks its parser. A type-11 header has a section table of
// unknown length, so the largest possible header is read and a parse failure is examined further.
FootageProblem CheckHeader(CVFSHandle* file, int fileType, LONGLONG fileSize)
{
    if (fileType == kFootageTypeM430) {
        std::vector<BYTE> bytes;
        if (!ReadStart(file, 0, kM430LargestHeader, &bytes)) {
            return FootageProblem::ReadError;
        }
        M430FileHeader header;
        if (ParseM430FileHeader(bytes.data(), bytes.size(), &header)) {
            return FootageProblem::None;
        }
        // Fewer bytes than the fixed part: the file stops inside the header.
        if (bytes.size() < kM430HeaderSize) {
            return FootageProblem::HeaderCut;
        }
        // A table that becomes whole when the missing bytes are supplied was cut off; one that does
        // not has a marker or a count wrong.
        bytes.resize(kM430LargestHeader, 0);
        // Parsing again with the missing bytes zero-padded: success means the bytes were only cut
        // short, failure means the content is wrong.
        return ParseM430FileHeader(bytes.data(), bytes.size(), &header) ? FootageProblem::HeaderCut
                                                                        : FootageProblem::HeaderDamaged;
    }
    // Types without a header pass this check.
    const size_t size = HeaderSize(fileType);
    if (size == 0) {
        return FootageProblem::None;
    }
    std::vector<BYTE> bytes;
    if (!ReadStart(file, 0, size, &bytes)) {
        return FootageProblem::ReadError;
    }
    FootageFileHeader header;
    if (ParseFootageFileHeader(fileType, bytes.data(), bytes.size(), &header) == FootageHeaderField::None) {
        return FootageProblem::None;
    }
    // Judged by the file size: a file smaller than the header is cut, while one long enough that
    // still fails to parse is damaged.
    return fileSize < static_cast<LONGLONG>(size) ? FootageProblem::HeaderCut : FootageProblem::HeaderDamaged;
}

// Where the first frame record of the type begins; -1 for the types without frame records, or when
// a type 11 file has no readable video section (its header check has spoken for it).
LONGLONG FirstRecordOffset(CVFSHandle* file, int fileType)
{
    switch (fileType) {
    case kFootageTypeFrameInfo:
        return static_cast<LONGLONG>(kFrameInfoHeaderSize);
    case kFootageTypeMphf:
    case kFootageTypeMlhf:
    case kFootageTypeMph2:
        return static_cast<LONGLONG>(kQuadHeaderSize);
    case kFootageTypeM430: {
        M430FileHeader header;
        if (!ReadM430FileHeader(file, &header)) {
            return -1;
        }
        // The first section that is not audio, reads as video and has a non-negative header length
        // gives the first record at section offset plus header length.
        for (const M430Section& section : header.sections) {
            M430VideoSection video;
            if (section.kind != kM430SectionAudio && ReadM430VideoSection(file, section.offset, &video) &&
                video.headerLength >= 0) {
                return section.offset + video.headerLength;
            }
        }
        return -1;
    }
    default:
        return -1;
    }
}

// The end of the frame data a record head at offset announces; -1 when the head itself is wrong.
LONGLONG AnnouncedFrameEnd(int fileType, const std::vector<BYTE>& head, LONGLONG offset)
{
    // Stays -1 unless the type's parser accepts the head; both must be set for a result.
    LONGLONG dataOffset = -1;
    LONGLONG length = -1;
    switch (fileType) {
    // A frame-info record must be followed by a frame header with a valid image size and a biSize
    // of at least the header size; the frame is then biSize plus biSizeImage bytes after the
    // record.
    case kFootageTypeFrameInfo: {
        FrameInfoFrameRecord record;
        VideoFrameHeader frame;
        if (ParseFrameInfoFrameRecord(head.data(), head.size(), &record) &&
            head.size() >= kFrameInfoFrameRecordSize + kVideoFrameHeaderSize &&
            ReadVideoFrameHeader(head.data() + kFrameInfoFrameRecordSize, kVideoFrameHeaderSize, &frame) &&
            IsValidImageSize(&frame) && frame.biSize >= static_cast<DWORD>(kVideoFrameHeaderSize)) {
            dataOffset = offset + static_cast<LONGLONG>(kFrameInfoFrameRecordSize);
            length = static_cast<LONGLONG>(frame.biSize) + static_cast<LONGLONG>(frame.biSizeImage);
        }
        break;
    }
    // Example: a record at offset 1000 announcing frameLength 5000 ends at 1000 +
    // kMphfFrameRecordSize + 5000.
    case kFootageTypeMphf: {
        MphfFrameRecord record;
        if (ParseMphfFrameRecord(head.data(), head.size(), &record)) {
            dataOffset = offset + static_cast<LONGLONG>(kMphfFrameRecordSize);
            length = record.frameLength;
        }
        break;
    }
    case kFootageTypeMlhf:
    case kFootageTypeMph2: {
        MlhfFrameRecord record;
        if (ParseMlhfFrameRecord(head.data(), head.size(), &record)) {
            dataOffset = offset + static_cast<LONGLONG>(kMlhfFrameRecordSize);
            length = record.frameLength;
        }
        break;
    }
    // Only type 11 reaches here, as FirstRecordOffset gives -1 for every type without a case above
    // and CheckFirstFrame stops there; its data starts headerLength bytes after the record, which
    // must cover at least the fixed record.
    default: {
        M430FrameRecord record;
        if (ParseM430FrameRecord(head.data(), head.size(), &record) &&
            record.headerLength >= static_cast<LONG>(kM430FrameRecordSize)) {
            dataOffset = offset + record.headerLength;
            length = record.frameLength;
        }
        break;
    }
    }
    return dataOffset >= 0 && length >= 0 ? dataOffset + length : -1;
}

// One record is read with a callback that accepts anything, so any result other than 1 means the
// record failed to read or parse.
FootageProblem CheckFirstFrame(CVFSHandle* file, int fileType, LONGLONG fileSize)
{
    const LONGLONG offset = FirstRecordOffset(file, fileType);
    if (offset < 0) {
        return FootageProblem::None;
    }
    FrameRecordStop stop = FrameRecordStop::Count;
    if (ReadFrameRecords(
            file, fileType, offset, 1, [](int, const FrameRecordFields&) { return true; }, &stop) == 1) {
        return FootageProblem::None;
    }
    // The reader itself reached the end of the file before a whole record.
    if (stop == FrameRecordStop::EndOfFile) {
        return FootageProblem::NoWholeFrame;
    }
    // A head whose marker and lengths read right but whose frame runs past the end was cut off;
    // anything else in it is damage.
    std::vector<BYTE> head;
    // One read length serves every type's head; at the end of the file the parsers get the fewer
    // bytes that remain.
    if (!ReadStart(file, offset, kM430FrameRecordSize + kVideoFrameHeaderSize, &head)) {
        return FootageProblem::ReadError;
    }
    const LONGLONG end = AnnouncedFrameEnd(fileType, head, offset);
    // A wrong head gives -1, which is never beyond the file size, so it counts as damage rather
    // than a cut.
    return end > fileSize ? FootageProblem::NoWholeFrame : FootageProblem::FirstFrameDamaged;
}

// The problem a type 0 detection's last error stands for.
FootageProblem ProblemOfDetection(LPCSTR path, DWORD error)
{
    // ERROR_INVALID_PARAMETER is what OpenFootageFile sets for a null path, so it counts as not
    // found.
    if (IsPathNotFoundError(error) || error == ERROR_INVALID_PARAMETER) {
        return FootageProblem::NotFound;
    }
    switch (error) {
    case ERROR_ACCESS_DENIED: {
        // Opening a folder fails with access denied, so the attributes tell a folder from a file
        // the user may not read; a null path or failed attribute query counts as access denied.
        const DWORD attributes = path != nullptr ? GetFileAttributes(path) : INVALID_FILE_ATTRIBUTES;
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? FootageProblem::Folder
                   : FootageProblem::AccessDenied;
    }
    case ERROR_BAD_FILE_TYPE:
        return FootageProblem::NotAFile;
    case ERROR_SHARING_VIOLATION:
        return FootageProblem::InUse;
    // DetectOpenFile sets these two: end of file for a file of zero bytes, invalid data for
    // content that matched nothing or was shorter than a frame header.
    case ERROR_HANDLE_EOF:
        return FootageProblem::Empty;
    case ERROR_INVALID_DATA:
        return FootageProblem::UnknownType;
    default:
        return FootageProblem::ReadError;
    }
}

// The last error that goes with a problem found after detection.
DWORD ErrorOfProblem(FootageProblem problem) noexcept
{
    // Used after detection succeeded; ReadError and the detection problems fall to the read-fault
    // default.
    switch (problem) {
    case FootageProblem::None:
        return ERROR_SUCCESS;
    case FootageProblem::HeaderCut:
    case FootageProblem::NoWholeFrame:
        return ERROR_HANDLE_EOF;
    case FootageProblem::HeaderDamaged:
    case FootageProblem::FirstFrameDamaged:
        return ERROR_INVALID_DATA;
    case FootageProblem::NoReader:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_READ_FAULT;
    }
}

} // namespace

DWORD GetFileTypeCapabilities(int fileType)
{
    // Negative or too large types get no capabilities, so every FileType predicate returns FALSE
    // for them.
    return fileType >= 0 && fileType <= kFootageTypeLast ? kCapabilities[fileType] : 0;
}

BOOL FileTypeIsMpeg(int fileType)
{
    // Each predicate tests one bit of the table entry.
    return (GetFileTypeCapabilities(fileType) & kFileTypeMpeg) != 0;
}

BOOL FileTypeIsNotMpeg(int fileType)
{
    return !FileTypeIsMpeg(fileType);
}

BOOL FileTypeHasFrameTimes(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeFrameTimes) != 0;
}

BOOL FileTypeHasMotionGrid(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeMotionGrid) != 0;
}

BOOL FileTypeHasQuadCameras(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeQuadCameras) != 0;
}

BOOL FileTypeHasAudio(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeAudio) != 0;
}

BOOL FileTypeHasEmbeddedAudio(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeEmbeddedAudio) != 0;
}

BOOL FileTypeHasFrameChecksums(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeFrameChecksums) != 0;
}

BOOL FileTypeCanExportAuthentic(int fileType)
{
    return (GetFileTypeCapabilities(fileType) & kFileTypeExportAuthentic) != 0;
}

BOOL FileTypeIsQjx(int fileType)
{
    // Decided by the type itself, not by the capability table.
    return fileType == kFootageTypeQjx1 || fileType == kFootageTypeQjx2;
}

int DetectFootageFileType(LPCSTR path, int* pIndexValid)
{
    return DetectFootageFileType(path, pIndexValid, nullptr);
}

int DetectFootageFileType(LPCSTR path, int* pIndexValid, CKeptFootageFile* kept)
{
    // Any file held from an earlier call is closed first, so a failed detection leaves the kept
    // file closed.
    if (kept != nullptr) {
        kept->Close();
    }
    LONGLONG size = -1;
    CVFSHandle* file = OpenFootageFile(path, nullptr, &size);
    // pIndexValid stays untouched when the open fails.
    if (file == InvalidFootageHandle()) {
        return kFootageTypeNone; // the open's last error stands
    }
    // Valid by default; DetectOpenFile clears it only for an index file whose first word it does
    // not accept.
    if (pIndexValid != nullptr) {
        *pIndexValid = 1;
    }
    DWORD error = ERROR_SUCCESS;
    const int fileType = DetectOpenFile(file, path, pIndexValid, &error);
    // The handle passes to the kept file only for a known type; the caller then owns it and
    // detection does not close it.
    if (kept != nullptr && fileType != kFootageTypeNone) {
        *kept = CKeptFootageFile(file, path, size);
    } else {
        CloseFootageFile(file);
    }
    // Set after the close so closing cannot replace the reason.
    SetLastError(error);
    return fileType;
}

// A null handle is stored as the invalid handle and a null path as empty, so IsOpen and Close need
// one test each.
CKeptFootageFile::CKeptFootageFile(CVFSHandle* file, LPCSTR path, LONGLONG size)
    : m_hFile(file != nullptr ? file : InvalidFootageHandle()), m_path(path != nullptr ? path : ""),
      m_llSize(size)
{
}

CKeptFootageFile::~CKeptFootageFile()
{
    Close();
}

// Release leaves the other object with the invalid handle, so only one object ever closes the
// file; the path and size are copied.
CKeptFootageFile::CKeptFootageFile(CKeptFootageFile&& other) noexcept
    : m_hFile(other.Release()), m_path(other.m_path), m_llSize(other.m_llSize)
{
}

CKeptFootageFile& CKeptFootageFile::operator=(CKeptFootageFile&& other) noexcept
{
    // Without the guard a self-move would close the handle before Release could take it.
    if (this != &other) {
        Close();
        m_path = other.m_path;
        m_llSize = other.m_llSize;
        m_hFile = other.Release();
    }
    return *this;
}

bool CKeptFootageFile::IsOpen() const noexcept
{
    return m_hFile != InvalidFootageHandle();
}

CVFSHandle* CKeptFootageFile::Release() noexcept
{
    CVFSHandle* file = m_hFile;
    m_hFile = InvalidFootageHandle();
    return file;
}

void CKeptFootageFile::Close()
{
    // CloseFootageFile returns the invalid handle, so calling Close again does nothing.
    m_hFile = CloseFootageFile(m_hFile);
}

FootageProblem DiagnoseFootageFile(LPCSTR path, int* pFileType)
{
    // Detection keeps no handle here; the file is reopened below for the checks.
    const int fileType = DetectFootageFileType(path);
    if (pFileType != nullptr) {
        *pFileType = fileType;
    }
    if (fileType == kFootageTypeNone) {
        const DWORD error = GetLastError();
        const FootageProblem problem = ProblemOfDetection(path, error);
        // The attribute query in ProblemOfDetection can change the last error, so the detection's
        // own reason is put back.
        SetLastError(error);
        return problem;
    }
    CVFSHandle* file = OpenFootageFile(path);
    if (file == InvalidFootageHandle()) {
        // Gone or locked since detection: the open's own reason.
        const DWORD error = GetLastError();
        const FootageProblem problem = ProblemOfDetection(path, error);
        SetLastError(error);
        return problem;
    }
    // What is wrong with the file comes before what this build lacks: a damaged file stays damaged
    // whichever reader reads it.
    FootageProblem problem = FootageProblem::None;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    // Without a size the header and frame checks cannot tell a cut from damage, so they are
    // skipped; the file is still closed below.
    if (!GetFileSizeEx(file, &size)) {
        problem = FootageProblem::ReadError;
    }
    if (problem == FootageProblem::None) {
        problem = CheckHeader(file, fileType, size.QuadPart);
    }
    if (problem == FootageProblem::None) {
        problem = CheckFirstFrame(file, fileType, size.QuadPart);
    }
    CloseFootageFile(file);
    if (problem == FootageProblem::None && !HasReaderClass(fileType)) {
        problem = FootageProblem::NoReader;
    }
    SetLastError(ErrorOfProblem(problem));
    return problem;
}

bool IsPathNotFoundError(DWORD error) noexcept
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
        return true;
    default:
        return false;
    }
}

// FootageProblem::None gives an empty text, as does any value the switch does not list.
LPCSTR GetFootageProblemText(FootageProblem problem)
{
    switch (problem) {
    case FootageProblem::None:
        return "";
    case FootageProblem::NotFound:
        return "The file does not exist.";
    case FootageProblem::Folder:
        return "The path names a folder, not a footage file.";
    case FootageProblem::NotAFile:
        return "The path names a pipe or a device, not a footage file.";
    case FootageProblem::AccessDenied:
        return "Access to the file is denied.";
    case FootageProblem::InUse:
        return "The file is in use by another program.";
    case FootageProblem::ReadError:
        return "The file could not be read.";
    case FootageProblem::Empty:
        return "The file is empty.";
    case FootageProblem::UnknownType:
        return kTextUnknownType;
    case FootageProblem::NoReader:
        return kTextNoReader;
    case FootageProblem::HeaderCut:
        return "The file ends inside its header.";
    case FootageProblem::HeaderDamaged:
        return "The header of the file is damaged.";
    case FootageProblem::NoWholeFrame:
        return "The file ends before its first whole frame.";
    case FootageProblem::FirstFrameDamaged:
        return "The first frame record of the file is damaged.";
    }
    return "";
}

LPCSTR GetFootageReaderUnavailableReason(int fileType)
{
    // Types outside the range of footage types are reported as unknown rather than as lacking a
    // reader.
    if (fileType < kFootageTypeRawFrames || fileType > kFootageTypeLast) {
        return kTextUnknownType;
    }
    if (HasReaderClass(fileType)) {
        return "";
    }
    return kTextNoReader;
}

// For callers that do not need the size.
CVFSHandle* OpenFootageFile(LPCSTR path, CVFSConnection* connection)
{
    LONGLONG size = 0;
    return OpenFootageFile(path, connection, &size);
}

CVFSHandle* OpenFootageFile(LPCSTR path, CVFSConnection* connection, LONGLONG* pFileSize)
{
    *pFileSize = -1;
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return InvalidFootageHandle();
    }
    CVFSHandle* file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, connection);
    // Both the invalid handle and null count as failure; CreateFile's last error stands.
    if (file == InvalidFootageHandle() || file == nullptr) {
        return InvalidFootageHandle();
    }
    if (connection != nullptr) {
        SetHandleConnection(file, connection);
    }
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (!GetFileSizeEx(file, &size)) {
        const DWORD error = GetLastError();
        if (error != 0) {
            // The error is saved before CloseHandle and set again after it, so the caller sees why
            // the size query failed.
            CloseHandle(file);
            SetLastError(error);
            return InvalidFootageHandle();
        }
        return file;
    }
    *pFileSize = size.QuadPart;
    return file;
}

CVFSHandle* CloseFootageFile(CVFSHandle* file)
{
    if (file != InvalidFootageHandle() && file != nullptr) {
        // Nobody waits for the outcome: a recorder's reply is taken by the connection's next exchange.
        CloseHandleNoWait(file);
    }
    // Returning the invalid handle lets a caller write file = CloseFootageFile(file).
    return InvalidFootageHandle();
}

LONG ExportFrameCount(CVFSHandle* file, LONG first, LONG last)
{
    // Computed in 64 bits so that last - first + 1 cannot overflow: first 0 and last LONG_MAX give
    // LONG_MAX + 1, which is rejected, and last below first gives a count under 1.
    const LONGLONG count = static_cast<LONGLONG>(last) - first + 1;
    if (file == nullptr || file == InvalidFootageHandle() || first < 0 || count < 1 || count > LONG_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<LONG>(count);
}

CString GetFootageIndexPath(LPCSTR path)
{
    CString indexPath(path);
    const int separator = LastSeparator(indexPath);
    // No separator, or one only at position 0, gives an empty path, which ProbeFootageIndexFile
    // treats as no index.
    if (separator <= 0) {
        return CString();
    }
    // Example: "C:\Rec\cam1.mjp" becomes "C:\Rec\Index\cam1.mjp", then "C:\REC\INDEX\CAM1.IDX".
    // Every ".MJP" in the upper-cased path is replaced, and a name with another extension keeps
    // it.
    indexPath.Insert(separator, IndexFolderText(indexPath[separator]));
    indexPath.MakeUpper();
    indexPath.Replace(".MJP", ".IDX");
    return indexPath;
}

CString GetIndexFilePath(LPCSTR path)
{
    CString indexPath(path);
    const int separator = LastSeparator(indexPath);
    if (separator <= 0) {
        return CString();
    }
    indexPath.Insert(separator, IndexFolderText(indexPath[separator]));
    // The separator at s moves to s + 6 after the six-character folder text, so the name starts at
    // s + 7; a dot before that lies in a folder name and is not cut: "C:\Rec.d\cam1" gives
    // "C:\Rec.d\Index\cam1.Idx".
    const int nameStart = separator + 7;
    const int point = indexPath.ReverseFind('.');
    if (point >= nameStart) {
        indexPath = indexPath.Left(point);
    }
    indexPath += ".Idx";
    return indexPath;
}

BOOL ProbeFootageIndexFile(LPCSTR indexPath, LONG* pFirstWord)
{
    *pFirstWord = 0;
    // An empty path, as GetFootageIndexPath gives for a path without a usable separator, means no
    // index file.
    if (indexPath == nullptr || indexPath[0] == '\0') {
        return FALSE;
    }
    // Opened without asking its size: a recorder's index file then comes in a first block for the
    // one word, not whole.
    CVFSHandle* file = CreateFile(indexPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == InvalidFootageHandle() || file == nullptr) {
        return FALSE;
    }
    BYTE word[4] = {};
    DWORD read = 0;
    if (ReadFile(file, word, sizeof(word), &read, nullptr) && read == sizeof(word)) {
        *pFirstWord = LoadInt32LE(word);
    }
    CloseFootageFile(file);
    // TRUE whenever the file opens, even when it is too short to give a word; the word then stays
    // 0.
    return TRUE;
}
