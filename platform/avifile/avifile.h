// The AVI file functions (AVIFile): AVI files opened for writing, their streams, and compressed
// streams that run frames through a video compressor (platform/vfw) on their way into the file.
//
// Files are written by our own RIFF AVI 1.0 writer (riff_avi_writer.h). A file is finished
// (index and headers written) and closed when its last reference goes: the one AVIFileOpenA gave
// and one for each stream made on it. A file and its streams belong to one thread at a time.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <string>

struct AviFileRecord;
struct AviStreamRecord;
typedef AviFileRecord* PAVIFILE;
typedef AviStreamRecord* PAVISTREAM;

#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')
#define streamtypeMIDI mmioFOURCC('m', 'i', 'd', 's')
#define streamtypeTEXT mmioFOURCC('t', 'x', 't', 's')

// OpenFile modes the writer takes.
#define OF_READ 0x00000000u
#define OF_WRITE 0x00000001u
#define OF_READWRITE 0x00000002u
#define OF_SHARE_DENY_WRITE 0x00000020u
#define OF_CREATE 0x00001000u

#define MAKE_AVIERR(error) static_cast<HRESULT>(0x80044000u + (error))
#define AVIERR_OK 0L
#define AVIERR_UNSUPPORTED MAKE_AVIERR(101)
#define AVIERR_BADFORMAT MAKE_AVIERR(102)
#define AVIERR_MEMORY MAKE_AVIERR(103)
#define AVIERR_INTERNAL MAKE_AVIERR(104)
#define AVIERR_BADFLAGS MAKE_AVIERR(105)
#define AVIERR_BADPARAM MAKE_AVIERR(106)
#define AVIERR_BADSIZE MAKE_AVIERR(107)
#define AVIERR_BADHANDLE MAKE_AVIERR(108)
#define AVIERR_FILEREAD MAKE_AVIERR(109)
#define AVIERR_FILEWRITE MAKE_AVIERR(110)
#define AVIERR_FILEOPEN MAKE_AVIERR(111)
#define AVIERR_COMPRESSOR MAKE_AVIERR(112)
#define AVIERR_NOCOMPRESSOR MAKE_AVIERR(113)
#define AVIERR_ERROR MAKE_AVIERR(199)

// AVICOMPRESSOPTIONS.dwFlags.
#define AVICOMPRESSF_INTERLEAVE 0x00000001u
#define AVICOMPRESSF_DATARATE 0x00000002u
#define AVICOMPRESSF_KEYFRAMES 0x00000004u
#define AVICOMPRESSF_VALID 0x00000008u

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate; // dwRate / dwScale samples per second
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler; // 0 or "DIB ": frames are stored uncompressed
    DWORD dwKeyFrameEvery;
    DWORD dwQuality; // 0..10000
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    LPVOID lpFormat;
    DWORD cbFormat;
    LPVOID lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

void AVIFileInit();
void AVIFileExit();

// Creates the file (OF_WRITE | OF_CREATE; an existing file is replaced). The handler argument is
// not used (our writer is the only one).
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR fileName, UINT mode, LPVOID handler);
ULONG AVIFileAddRef(PAVIFILE file);
// Drops a reference; the last one finishes and closes the file.
ULONG AVIFileRelease(PAVIFILE file);
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);

// A stream that compresses the frames written to it with the options' compressor and writes them
// to the source stream (which it holds a reference to). The compressor is opened when the input
// format is set.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                LPVOID handler);
// Sets the stream's format before its first sample. For a compressed stream: the input format
// (a BITMAPINFOHEADER of 24- or 32-bit frames); the source stream gets the compressor's format.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG size);
// Writes samples at position `start` (at or after the stream's end; positions skipped stay empty).
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
ULONG AVIStreamAddRef(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);

namespace platform::avifile {

// Drops the caller's reference to the file, which must be the last one: the file is finished
// (index and headers), flushed to the disk and closed. AVIERR_OK when every step succeeded;
// AVIERR_FILEWRITE when a write, the flush or the close failed (the file is then removed);
// AVIERR_BADHANDLE for a file that is not open; AVIERR_ERROR when streams still hold the file (the
// reference is dropped all the same, and the file is finished when the last stream goes).
HRESULT AVIFileClose(PAVIFILE file);
// The bytes the file holds so far (0 for a bad handle).
uint64_t AVIFileBytesWritten(PAVIFILE file);
// Files and streams not yet released (for tests).
int OpenObjectCount();
// Makes writes to a file created at that native path, or at a path that begins with it (a file
// written under a temporary name beside it), fail once it would pass `bytes` (for tests of a
// destination that fails part-way: a full disc, a lost network share). An empty path clears it.
void FailWritesPastForTests(const std::string& nativePath, uint64_t bytes);

} // namespace platform::avifile
