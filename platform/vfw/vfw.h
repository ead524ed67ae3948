// The video compression manager (ICM): the installed video compressors, each a libavcodec encoder
// of a fixed table, opened by its four-character handler and driven frame by frame.
//
// Frames compressed here can be decompressed again through the decoders libavcodec has of them.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

struct VfwCodecRecord;
typedef VfwCodecRecord* HIC;

#define ICTYPE_VIDEO mmioFOURCC('v', 'i', 'd', 'c')

// ICOpen modes.
#define ICMODE_COMPRESS 1u
#define ICMODE_DECOMPRESS 2u
#define ICMODE_FASTDECOMPRESS 3u
#define ICMODE_QUERY 4u
#define ICMODE_FASTCOMPRESS 5u
#define ICMODE_DRAW 8u

// ICINFO.dwFlags.
#define VIDCF_QUALITY 0x0001u
#define VIDCF_CRUNCH 0x0002u
#define VIDCF_TEMPORAL 0x0004u
#define VIDCF_COMPRESSFRAMES 0x0008u
#define VIDCF_DRAW 0x0010u
#define VIDCF_FASTTEMPORALC 0x0020u
#define VIDCF_FASTTEMPORALD 0x0080u

// Results of the ICM calls.
#define ICERR_OK 0L
#define ICERR_DONTDRAW 1L
#define ICERR_NEWPALETTE 2L
#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADFORMAT (-2L)
#define ICERR_MEMORY (-3L)
#define ICERR_INTERNAL (-4L)
#define ICERR_BADFLAGS (-5L)
#define ICERR_BADPARAM (-6L)
#define ICERR_BADSIZE (-7L)
#define ICERR_BADHANDLE (-8L)
#define ICERR_ABORT (-10L)
#define ICERR_ERROR (-100L)

// Status callback messages.
#define ICSTATUS_START 0
#define ICSTATUS_STATUS 1
#define ICSTATUS_END 2
#define ICSTATUS_ERROR 3
#define ICSTATUS_YIELD 4

// Answers a status message; any answer but 0 stops the operation.
typedef LONG(CALLBACK* ICSTATUSPROC)(LPARAM lParam, UINT message, LONG value);

// ICCompress flags in and out.
#define ICCOMPRESS_KEYFRAME 0x00000001u
#define AVIIF_KEYFRAME 0x00000010u

#define ICQUALITY_LOW 0u
#define ICQUALITY_HIGH 10000u
#define ICQUALITY_DEFAULT static_cast<DWORD>(-1)

struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
};

// The version of the video functions: 1.10 and later report 0x010A0000 or above.
DWORD VideoForWindowsVersion();

// The installed compressor number index (fccHandler below 256 is an index) or the one of that
// handler. FALSE when there is no such compressor.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info);
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode);
LRESULT ICClose(HIC hic);
// Copies up to cb bytes of the compressor's ICINFO; answers the bytes copied (0 for a bad handle).
LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb);

// Whether the compressor takes the input format (24- or 32-bit BI_RGB, width and height 2 to 4096);
// with an output format, whether it would make that one. An encoder that codes blocks of 4 x 4
// pixels makes a frame padded up to multiples of 4 (its last column and row repeated): the
// output format states the padded size.
LRESULT ICCompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
// The size of the output format for the input: the 40-byte header and the codec's private data.
LRESULT ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* input);
// Writes the output format (header followed by the codec's private data, biSize covering both).
LRESULT ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
// The largest compressed frame for the formats.
DWORD ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
// Frame rate (rate / scale frames per second), quality (0..10000 or ICQUALITY_DEFAULT) and the
// key frame interval (0: the codec's default) of the frames to come; before ICCompressBegin.
LRESULT ICCompressFramesInfo(HIC hic, DWORD rate, DWORD scale, DWORD quality, LONG keyFrameEvery);
LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
// Compresses one frame (bottom-up DIB rows as the input header says) into outputData, which holds
// ICCompressGetSize bytes. output->biSizeImage gets the compressed size (0: nothing to store for this
// frame); *outFlags gets AVIIF_KEYFRAME for a key frame. ICCOMPRESS_KEYFRAME forces a key frame.
DWORD ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* output, LPVOID outputData,
                 const BITMAPINFOHEADER* input, LPCVOID inputData, LPDWORD chunkId, LPDWORD outFlags,
                 LONG frameNumber, DWORD frameSize, DWORD quality, const BITMAPINFOHEADER* previous,
                 LPCVOID previousData);
LRESULT ICCompressEnd(HIC hic);

// The codec's default quality (0..10000) into *quality; ICERR_UNSUPPORTED without quality support.
LRESULT ICGetDefaultQuality(HIC hic, DWORD* quality);
// The status callback of the compressions to come (null: none). ICCompress tells it
// ICSTATUS_START, ICSTATUS_STATUS with the percentage done, and ICSTATUS_END; an answer other
// than 0 to the first two stops the frame with ICERR_ABORT.
LRESULT ICSetStatusProc(HIC hic, DWORD flags, LPARAM lParam, ICSTATUSPROC proc);
// Whether the codec has an About box / a configuration dialog: ICERR_OK or ICERR_UNSUPPORTED.
LRESULT ICQueryAbout(HIC hic);
LRESULT ICQueryConfigure(HIC hic);
// A simple box with the codec's name and the quality range it accepts. ICERR_OK when shown.
LRESULT ICAbout(HIC hic, HWND parent);
LRESULT ICConfigure(HIC hic, HWND parent);

// Decompression (ICMODE_DECOMPRESS or ICMODE_FASTDECOMPRESS) of the formats of the table whose
// decoder libavcodec has, into 24- or 32-bit BI_RGB. The compressed format is the header followed
// by the codec's private data (biSize covering both); the picture may be the top-left part of the
// coded frame, so that an encoder's padding is left out.
LRESULT ICDecompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
// The 24-bit bottom-up format of the coded frame's size; without output, the bytes it needs.
LRESULT ICDecompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
LRESULT ICDecompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
// One frame: input->biSizeImage bytes of data into the output rows. ICERR_DONTDRAW when the
// decoder holds the frame back.
DWORD ICDecompress(HIC hic, DWORD flags, const BITMAPINFOHEADER* input, LPCVOID data,
                   const BITMAPINFOHEADER* output, LPVOID outputBits);
LRESULT ICDecompressEnd(HIC hic);
// Opens the first installed codec that takes the formats in the mode (for decompression, the
// one of the input's biCompression); null when none does. The caller closes it.
HIC ICLocate(DWORD fccType, DWORD fccHandler, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output,
             WORD mode);
// One picture compressed as a key frame at the quality (0..10000, or -1 for the default) into a
// packed DIB (the compressed format, then the frame) of GlobalAlloc; *size gets the frame's bytes.
// The codec must be open in a compress mode. Null on failure.
HANDLE ICImageCompress(HIC hic, UINT flags, const BITMAPINFO* input, LPCVOID bits, const BITMAPINFO* output,
                       LONG quality, LONG* size);
// One compressed picture into a packed 24-bit DIB of GlobalAlloc (in the output format when one
// is given); without a codec, one located for the format is used. Null on failure.
HANDLE ICImageDecompress(HIC hic, UINT flags, const BITMAPINFO* input, LPCVOID bits,
                         const BITMAPINFO* output);

namespace platform::vfw {

// The number of compressors the installed libavcodec has of the table.
int InstalledCompressorCount();
// Handles still open (for tests).
int OpenHandleCount();

} // namespace platform::vfw
