// Footage file types: what a file is, found from its first bytes and, for the two headerless kinds,
// from the first word of its side index file; which reader class reads it; and what the footage of
// each type can do.
//
// Types:
//   0  not footage
//   1  headerless stored frames (a 40-byte frame header and its payload, back to back)
//   2  frame-record file, opens with "[[FILEINFO]]"
//   3  indexed MJPEG file "MJIM"
//   4  MPEG video elementary stream in PES packets (00 00 01 E0), no usable index file
//   5  frame-record file of MPEG frames "MPHF"
//   6  indexed MPEG file of an offsite backup "MPIM"
//   7  single-camera export file "MLHF"
//   8  single-camera export file of MPEG frames "MPH2"
//   9  type 1 with a usable index file
//  10  type 4 with a usable index file
//  11  multi-section recorder file "M430"
//  12  program-stream footage "QJX1", or a bare program stream (00 00 01 BA)
//  13  program-stream footage with a checksum trailer behind every frame "QJX2"
//
// Side index file: the file name moves into an "Index" folder beside the footage and the whole path
// is upper-cased, ".MJP" turning into ".IDX" (D:\clips\cam1.mjp -> D:\CLIPS\INDEX\CAM1.IDX). The
// file system matches names regardless of case, so the upper-cased path still opens a lower-case
// file. Its first little-endian word is the index format version (-2 to -6) or, in the oldest
// format, the ticks word (1 to 64999).
#pragma once

#include "footage/readers/footage_type_ids.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

// Capability bits of a file type.
inline constexpr DWORD kFileTypeMpeg = 0x01;            // MPEG pictures, played at a fixed 30 fps
inline constexpr DWORD kFileTypeFrameTimes = 0x02;      // index records carry usable frame times
inline constexpr DWORD kFileTypeMotionGrid = 0x04;      // index records carry motion grids
inline constexpr DWORD kFileTypeQuadCameras = 0x08;     // a frame holds a quad picture
inline constexpr DWORD kFileTypeAudio = 0x10;           // audio can accompany the video
inline constexpr DWORD kFileTypeEmbeddedAudio = 0x20;   // the audio lies inside the footage file
inline constexpr DWORD kFileTypeFrameChecksums = 0x40;  // every frame has a stored checksum
inline constexpr DWORD kFileTypeExportAuthentic = 0x80; // can be exported as a verifiable copy

// The capability word of a type; 0 for types outside 0..13.
DWORD GetFileTypeCapabilities(int fileType);

BOOL FileTypeIsMpeg(int fileType);
BOOL FileTypeIsNotMpeg(int fileType);
BOOL FileTypeHasFrameTimes(int fileType);
BOOL FileTypeHasMotionGrid(int fileType);
BOOL FileTypeHasQuadCameras(int fileType);
BOOL FileTypeHasAudio(int fileType);
BOOL FileTypeHasEmbeddedAudio(int fileType);
BOOL FileTypeHasFrameChecksums(int fileType);
BOOL FileTypeCanExportAuthentic(int fileType);
// True for the program-stream types 12 and 13.
BOOL FileTypeIsQjx(int fileType);

// The type 0..13 of the file. A file that cannot be opened or read, or that matches nothing, is
// type 0, and the last error then says why: the open's own error (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED for a folder or a file that may not be read,
// ERROR_BAD_FILE_TYPE for a pipe or device, ERROR_SHARING_VIOLATION), a read's error,
// ERROR_HANDLE_EOF for an empty file, or ERROR_INVALID_DATA for bytes of no known type (a file too
// short to tell included). A type 1..13 leaves ERROR_SUCCESS. With pIndexValid, a headerless file
// whose index file exists but holds an implausible first word is still given the indexed type
// (9 or 10) and *pIndexValid is set to 0; otherwise *pIndexValid is 1 once the file opened.
int DetectFootageFileType(LPCSTR path, int* pIndexValid = nullptr);

// A footage file that one step leaves open for the next (the type detection for the reader's
// Open, see CVideoSource::TakeOverOpenFile), with its path and the size measured when it opened
// (-1 when none). What it still holds is closed (CloseFootageFile) when it goes.
class CKeptFootageFile {
public:
    CKeptFootageFile() = default;
    CKeptFootageFile(CVFSHandle* file, LPCSTR path, LONGLONG size);
    ~CKeptFootageFile();
    CKeptFootageFile(CKeptFootageFile&& other) noexcept;
    CKeptFootageFile& operator=(CKeptFootageFile&& other) noexcept;
    CKeptFootageFile(const CKeptFootageFile&) = delete;
    CKeptFootageFile& operator=(const CKeptFootageFile&) = delete;

    bool IsOpen() const noexcept;
    const CString& GetPath() const noexcept { return m_path; }
    LONGLONG GetSize() const noexcept { return m_llSize; }
    // The handle, now the caller's (InvalidFootageHandle() when none is held).
    CVFSHandle* Release() noexcept;
    void Close();

private:
    CVFSHandle* m_hFile = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
    CString m_path;
    LONGLONG m_llSize = -1;
};

// DetectFootageFileType that leaves a file of a type 1..13 open in *kept, so that the reader's
// Open need not open it again; *kept holds nothing for type 0. The last error is as there.
int DetectFootageFileType(LPCSTR path, int* pIndexValid, CKeptFootageFile* kept);

// One line on why CreateFootageReader gives no reader for the type; "" for a type it makes a reader for.
LPCSTR GetFootageReaderUnavailableReason(int fileType);

// Why a file does not open as footage, as DiagnoseFootageFile finds it.
enum class FootageProblem {
    None,              // nothing found wrong: the type is known, its header and first frame whole
    NotFound,          // no file (or no folder) on the path
    Folder,            // the path names a folder
    NotAFile,          // the path names a pipe, socket or device
    AccessDenied,      // the file may not be read
    InUse,             // another program holds the file without read sharing
    ReadError,         // reading the file failed
    Empty,             // the file holds no bytes
    UnknownType,       // the first bytes match no footage type
    NoReader,          // a known type whose reader is not part of this build
    HeaderCut,         // the file ends inside its header (or its section table)
    HeaderDamaged,     // a marker of the header is missing or a count is impossible
    NoWholeFrame,      // the file ends before its first frame is whole (or holds no frame)
    FirstFrameDamaged, // the first frame record's marker or lengths are wrong
};

// Looks at a file that did not open, or before opening it, and says why it cannot be played: the
// detection's outcome, then for the types with a header (2, 3, 5, 6, 7, 8, 11, 12, 13) whether the
// header is whole, for the types of frame records (2, 5, 7, 8, 11) whether the first frame record
// is, and last whether this build has a reader for the type. A file past these checks may still
// fail later in it (those frames play up to the damage). Sets the last error to match: ERROR_SUCCESS for
// None, the open's error for NotFound, Folder (ERROR_ACCESS_DENIED), NotAFile, AccessDenied and InUse,
// ERROR_HANDLE_EOF for Empty, HeaderCut and NoWholeFrame, ERROR_INVALID_DATA for UnknownType, HeaderDamaged
// and FirstFrameDamaged, ERROR_NOT_SUPPORTED for NoReader. *pFileType (when given) gets the type.
FootageProblem DiagnoseFootageFile(LPCSTR path, int* pFileType = nullptr);
// One line for the operator on a problem ("" for None).
LPCSTR GetFootageProblemText(FootageProblem problem);
// Whether an open's error says the path names nothing: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_INVALID_NAME, ERROR_BAD_PATHNAME or ERROR_INVALID_DRIVE.
bool IsPathNotFoundError(DWORD error) noexcept;

// The invalid footage handle (-1).
inline CVFSHandle* InvalidFootageHandle() noexcept
{
    return reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
}

// Opens the file for reading (read access, read sharing, open existing) and queries its size.
// When the size query fails with a last error other than 0 the handle is closed again. Returns the
// handle, or InvalidFootageHandle(). A recorder file opens over connection when one is given, which
// then carries every later call on the handle that names no connection of its own (it must outlive
// the handle); without one, each request makes its own connection.
CVFSHandle* OpenFootageFile(LPCSTR path, CVFSConnection* connection = nullptr);
// The same, with the size the open measured in *pFileSize (-1 when the query failed with last
// error 0 and the handle was kept, or when the open failed).
CVFSHandle* OpenFootageFile(LPCSTR path, CVFSConnection* connection, LONGLONG* pFileSize);
// Closes a handle that is not -1 (nor null), without waiting for a recorder's reply
// (CloseHandleNoWait); returns -1 for the caller to store back.
CVFSHandle* CloseFootageFile(CVFSHandle* file);

// The number of frames first..last of a copy written to file: 0 (last error
// ERROR_INVALID_PARAMETER) when the file is null or invalid, first is negative, or the range is
// empty or holds more than LONG_MAX frames.
LONG ExportFrameCount(CVFSHandle* file, LONG first, LONG last);

// The side index path of a footage file: "\Index" inserted at the last backslash, the whole path
// upper-cased, every ".MJP" replaced by ".IDX". Empty when the path has no backslash or its last
// backslash is its first character. A forward slash counts as a backslash, and the inserted folder
// takes the separator found there.
CString GetFootageIndexPath(LPCSTR path);
// The same insertion, keeping the case, with the extension after the last point replaced by ".Idx"
// (one is appended when the name has none). Empty as for GetFootageIndexPath.
CString GetIndexFilePath(LPCSTR path);

// Opens the side index file of a non-empty index path and reads its first little-endian 32-bit
// word (0 when the read fails). FALSE when the path is empty or the file does not open. Opening
// for reading makes no folder, so probing leaves no empty Index folder beside the footage.
BOOL ProbeFootageIndexFile(LPCSTR indexPath, LONG* pFirstWord);
