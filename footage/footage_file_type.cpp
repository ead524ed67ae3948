/*
 * Identifies a footage file's type in a fixed order: its first four bytes against text magics,
 * then MPEG start codes, then a frame header or a leading rate block. For the two headerless
 * kinds, the first word of the side index file decides between the plain and the indexed type. A
 * 14-entry table maps each type to capability bits that the FileType* predicates test. Readers
 * exist only for the MLHF types. The path helpers build side index paths, and
 * DetectFootageFileType opens the file, passes the handle to DetectOpenFile and closes it
 * afterwards.
 */
#include "footage/footage_file_type.h"

#include "codecs/mpeg/start_codes.h"
#include "decode/video_frame_header.h"
#include "footage/footage_records.h"
#include "footage/mlhf_file_reader.h"
#include "platform/win32/last_error.h"

#include <cstring>

namespace {

// Indexed directly by type number. For example, type 3 has 0x46, which sets frame times, motion
// grid and frame checksums; type 11 has 0xFF, every bit; types 0 to 2 have none.
constexpr DWORD kCapabilities[kFootageTypeLast + 1] = {0x00, 0x00, 0x00, 0x46, 0x09, 0x41, 0x4B,
                                                       0xF6, 0xF7, 0x56, 0x5B, 0xFF, 0xBB, 0xFB};

// The magics in the order they are tested: "M430" first, so it wins over everything else.
struct Magic {
    const char* text;
    int fileType;
};
// The first exact match returns, so the order decides ties.
constexpr Magic kMagics[] = {
    {"M430", kFootageTypeM430}, {"[[FI", kFootageTypeFrameInfo}, {"MJIM", kFootageTypeMjim},
    {"MPHF", kFootageTypeMphf}, {"MPIM", kFootageTypeMpim},      {"MLHF", kFootageTypeMlhf},
    {"MPH2", kFootageTypeMph2}, {"QJX2", kFootageTypeQjx2},      {"QJX1", kFootageTypeQjx1},
};

// Index first words: a format version -2 and below (the known versions run to -6), or the ticks
// word of the oldest format, 1 to 64999.
constexpr LONG kIndexVersionLimit = -2;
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
    // The path is scanned from its end, so only the last separator of either kind counts.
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
    return separator == '/' ? "/Index" : "\\Index";
}

// The file type of an open file; every path out of here leaves the file open for the caller.
int DetectOpenFile(CVFSHandle* file, LPCSTR path, int* pIndexValid)
{
    // 41 zeroed bytes: the first four compare as a text of up to four characters.
    BYTE first[41] = {};
    DWORD read = 0;
    // Only four bytes go into the zeroed array, so the fifth byte stays 0 and strcmp compares a
    // text of at most four characters. A short read such as "MJ" leaves zeros behind it and
    // matches nothing.
    if (!ReadFile(file, first, 4, &read, nullptr)) {
        return kFootageTypeNone;
    }
    const char* text = reinterpret_cast<const char*>(first);
    for (const Magic& magic : kMagics) {
        if (std::strcmp(text, magic.text) == 0) {
            return magic.fileType;
        }
    }
    // Start codes are byte sequences, hence big-endian: bytes 00 00 01 BA form the pack start
    // word.
    const DWORD word = ReadBigEndian32(first, 0);
    if (word == kMpegPackStartCode) {
        return kFootageTypeQjx1;
    }
    if (word == kMpegVideoPesStartCode) {
        LONG indexWord = 0;
        const BOOL present = ProbeFootageIndexFile(GetFootageIndexPath(path), &indexWord);
        // For MPEG streams only version words count as valid, not the ticks range. An index word
        // of 300 gives type 10 with *pIndexValid 0 when the caller asked, else type 4.
        if (present && indexWord <= kIndexVersionLimit) {
            return kFootageTypeIndexedMpegStream;
        }
        if (present && pIndexValid != nullptr) {
            *pIndexValid = 0;
            return kFootageTypeIndexedMpegStream;
        }
        return kFootageTypeMpegStream;
    }

    // The file is reread from offset 0, because the four-byte read moved the position.
    BYTE header[kVideoFrameHeaderSize] = {};
    LARGE_INTEGER start;
    start.QuadPart = 0;
    read = 0;
    if (!ReadFileEx(file, start, nullptr, FILE_BEGIN, header, sizeof(header), &read, nullptr) ||
        read < sizeof(header)) {
        return kFootageTypeNone;
    }
    VideoFrameHeader frameHeader;
    ReadVideoFrameHeader(header, sizeof(header), &frameHeader);
    if (IsValidImageSize(&frameHeader)) {
        LONG indexWord = 0;
        if (ProbeFootageIndexFile(GetFootageIndexPath(path), &indexWord)) {
            // Raw frames also accept the oldest format's ticks word. A word of 300 gives type 9; a
            // word of 70000 gives type 9 with *pIndexValid 0 when asked, otherwise type 1.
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
    const LONG word0 = LoadInt32LE(header);
    const LONG word1 = LoadInt32LE(header + 4);
    const LONG word2 = LoadInt32LE(header + 8);
    // For example, the words 0, 25, 0 form a rate block of 25 frames per second and give type 1.
    if (word0 == 0 && word2 == 0 && word1 >= 1 && word1 <= kRateBlockMaxRate) {
        return kFootageTypeRawFrames;
    }
    return kFootageTypeNone;
}

} // namespace

DWORD GetFileTypeCapabilities(int fileType)
{
    // Types outside 0..13 get 0, so every predicate answers FALSE for them.
    return fileType >= 0 && fileType <= kFootageTypeLast ? kCapabilities[fileType] : 0;
}

BOOL FileTypeIsMpeg(int fileType)
{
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
    return fileType == kFootageTypeQjx1 || fileType == kFootageTypeQjx2;
}

int DetectFootageFileType(LPCSTR path, int* pIndexValid)
{
    CVFSHandle* file = OpenFootageFile(path);
    if (file == InvalidFootageHandle()) {
        return kFootageTypeNone;
    }
    // The flag is set only after the open succeeded, so a file that fails to open leaves
    // *pIndexValid untouched.
    if (pIndexValid != nullptr) {
        *pIndexValid = 1;
    }
    const int fileType = DetectOpenFile(file, path, pIndexValid);
    CloseFootageFile(file);
    return fileType;
}

CVideoSource* CreateFootageReader(int fileType)
{
    // The reader classes of the footage types join this switch as they are built; the others have
    // none yet.
    switch (fileType) {
    case kFootageTypeMlhf:
        // Both types share one reader class, and the flag alone tells MLHF from MPH2.
        return new CMlhfFileReader(FALSE);
    case kFootageTypeMph2:
        return new CMlhfFileReader(TRUE);
    default:
        break;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

LPCSTR GetFootageReaderUnavailableReason(int fileType)
{
    // Type 0, negative numbers and numbers above 13 get the first line; every other type gets the
    // second.
    if (fileType < kFootageTypeRawFrames || fileType > kFootageTypeLast) {
        return "The file is not footage of a known type.";
    }
    return "No reader for this footage type is available in this build.";
}

CVFSHandle* OpenFootageFile(LPCSTR path)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return InvalidFootageHandle();
    }
    CVFSHandle* file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == InvalidFootageHandle() || file == nullptr) {
        return InvalidFootageHandle();
    }
    LARGE_INTEGER size;
    size.QuadPart = 0;
    // A FALSE result with last error 0 keeps the handle; the saved error is restored after
    // CloseHandle, which may change it.
    if (!GetFileSizeEx(file, &size)) {
        const DWORD error = GetLastError();
        if (error != 0) {
            CloseHandle(file);
            SetLastError(error);
            return InvalidFootageHandle();
        }
    }
    return file;
}

CVFSHandle* CloseFootageFile(CVFSHandle* file)
{
    if (file != InvalidFootageHandle() && file != nullptr) {
        CloseHandle(file);
    }
    return InvalidFootageHandle();
}

CString GetFootageIndexPath(LPCSTR path)
{
    CString indexPath(path);
    const int separator = LastSeparator(indexPath);
    // Also empty when the only separator is the first character, as in "\cam1.mjp".
    if (separator <= 0) {
        return CString();
    }
    // D:\clips\cam1.mjp becomes D:\clips\Index\cam1.mjp here, before the case change.
    indexPath.Insert(separator, IndexFolderText(indexPath[separator]));
    indexPath.MakeUpper();
    // Upper-casing first lets ".mjp" match; every occurrence is replaced, including one inside a
    // folder name.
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
    // The name starts after the six inserted characters and the original separator, so points in
    // folder names are ignored. D:\a.b\cam1 keeps its name and becomes D:\a.b\Index\cam1.Idx.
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
    if (indexPath == nullptr || indexPath[0] == '\0') {
        return FALSE;
    }
    // Opening a file makes its folder; a probe for an index that is not there must not leave an
    // empty Index folder beside the operator's footage.
    if (GetFileAttributes(indexPath) == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    CVFSHandle* file = OpenFootageFile(indexPath);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    BYTE word[4] = {};
    DWORD read = 0;
    // A short read still answers TRUE with word 0, which fits neither the version range nor the
    // ticks range.
    if (ReadFile(file, word, sizeof(word), &read, nullptr) && read == sizeof(word)) {
        *pFirstWord = LoadInt32LE(word);
    }
    CloseFootageFile(file);
    return TRUE;
}
