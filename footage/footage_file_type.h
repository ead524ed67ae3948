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

#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

class CVideoSource;

inline constexpr int kFootageTypeNone = 0;
inline constexpr int kFootageTypeRawFrames = 1;
inline constexpr int kFootageTypeFrameInfo = 2;
inline constexpr int kFootageTypeMjim = 3;
inline constexpr int kFootageTypeMpegStream = 4;
inline constexpr int kFootageTypeMphf = 5;
inline constexpr int kFootageTypeMpim = 6;
inline constexpr int kFootageTypeMlhf = 7;
inline constexpr int kFootageTypeMph2 = 8;
inline constexpr int kFootageTypeIndexedRawFrames = 9;
inline constexpr int kFootageTypeIndexedMpegStream = 10;
inline constexpr int kFootageTypeM430 = 11;
inline constexpr int kFootageTypeQjx1 = 12;
inline constexpr int kFootageTypeQjx2 = 13;
inline constexpr int kFootageTypeLast = 13;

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

// The type 0..13 of the file. Never reports an error: a file that cannot be opened or read, or
// that matches nothing, is type 0. With pIndexValid, a headerless file whose index file exists but
// holds an implausible first word is still given the indexed type (9 or 10) and *pIndexValid is
// set to 0; otherwise *pIndexValid is 1 once the file opened.
int DetectFootageFileType(LPCSTR path, int* pIndexValid = nullptr);

// A new reader for types 1 to 13, constructed and not yet opened, owned by the caller; null for 0
// and any number above 13. Types 7 and 8 get a CMlhfFileReader; a type whose reader class is not
// part of this build answers null with the last error ERROR_NOT_SUPPORTED
// (GetFootageReaderUnavailableReason says why).
CVideoSource* CreateFootageReader(int fileType);
// One line on why CreateFootageReader gives no reader for the type.
LPCSTR GetFootageReaderUnavailableReason(int fileType);

// The invalid footage handle (-1).
inline CVFSHandle* InvalidFootageHandle() noexcept
{
    return reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
}

// Opens the file for reading (read access, read sharing, open existing) and queries its size.
// When the size query fails with a last error other than 0 the handle is closed again. Returns the
// handle, or InvalidFootageHandle().
CVFSHandle* OpenFootageFile(LPCSTR path);
// Closes a handle that is not -1 (nor null); returns -1 for the caller to store back.
CVFSHandle* CloseFootageFile(CVFSHandle* file);

// The side index path of a footage file: "\Index" inserted at the last backslash, the whole path
// upper-cased, every ".MJP" replaced by ".IDX". Empty when the path has no backslash or its last
// backslash is its first character. A forward slash counts as a backslash, and the inserted folder
// takes the separator found there.
CString GetFootageIndexPath(LPCSTR path);
// The same insertion, keeping the case, with the extension after the last point replaced by ".Idx"
// (one is appended when the name has none). Empty as for GetFootageIndexPath.
CString GetIndexFilePath(LPCSTR path);

// Opens the side index file of a non-empty index path and reads its first little-endian 32-bit
// word (0 when the read fails). FALSE when the path is empty or the file does not open.
BOOL ProbeFootageIndexFile(LPCSTR indexPath, LONG* pFirstWord);
