// One installed video compressor for the codec choice, and the list of installed compressors.
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/global_memory.h"

#include <vector>

// Fills the names (descriptions), handlers and quality flags (VIDCF_QUALITY) of the installed
// video compressors; an earlier entry of the same name gives way to a later one. Returns the count.
int EnumerateVideoCodecs(CStringArray& names, CDWordArray& handlers, CDWordArray& qualityFlags);
// The description of the installed compressor of that handler; empty when there is none.
CString GetVideoCodecName(DWORD handler);
// The colours of a DIB header's table: biClrUsed, else 2, 16 or 256 for 1, 4 or 8 bits, else 0.
DWORD GetDibColourCount(const BITMAPINFOHEADER& header);
// The header of an uncompressed bottom-up 24-bit picture of that size (BI_RGB), with biSizeImage.
BITMAPINFOHEADER MakeRgb24Header(LONG width, LONG height, DWORD sizeImage = 0);
// The index of text in the array (exact match), or -1.
int FindStringIndex(const CStringArray& strings, const CString& text);
// Opens the index-th installed compressor for queries; null when there is none.
HIC OpenVideoCodecByIndex(int index);
// The bits of a packed DIB (after its header and colour table), or null when the block is too
// small for what its header states.
BYTE* LockDib(HGLOBAL dib);
// Blocks never move, so there is nothing to count: one unlock ends the lock.
void UnlockDib(HGLOBAL dib);

class CVideoCodec {
public:
    CVideoCodec() = default;
    ~CVideoCodec() { Close(); }
    CVideoCodec(const CVideoCodec&) = delete;
    CVideoCodec& operator=(const CVideoCodec&) = delete;

    // Opens the compressor of the handler for queries only or for compression. Already open: true
    // only for the same handler and mode.
    BOOL OpenCompressor(DWORD handler, BOOL queryOnly);
    // Opens the decompressor of the handler. Already open: true only for the same handler and mode.
    BOOL OpenDecompressor(DWORD handler);
    // Opens the first installed decompressor that takes the compressed format.
    BOOL LocateDecompressor(const BITMAPINFOHEADER* format);
    // Whether the open compressor (in a compress mode) takes the input format.
    BOOL CompressQuery(const BITMAPINFOHEADER* format);
    // One picture compressed as a key frame at the codec's quality into a packed DIB (GlobalAlloc;
    // the caller frees it). The codec must be open for compression; it stays in ICMODE_COMPRESS.
    HGLOBAL ImageCompress(const BITMAPINFO* format, const void* bits);
    // One compressed picture into a packed 24-bit DIB (GlobalAlloc), through the open decompressor
    // or, when that fails, one located for the format.
    HGLOBAL ImageDecompress(const BITMAPINFO* format, const void* bits);
    // One frame of a sequence from the compressed format and bytes (sourceHeader->biSizeImage of
    // them) into the uncompressed destination; the decoder is started again when the source format
    // changes.
    BOOL DecompressEx(const BITMAPINFOHEADER* sourceHeader, const void* sourceBits,
                      const BITMAPINFOHEADER* destinationHeader, void* destinationBits);
    BOOL QueryAbout();
    BOOL QueryConfigure();
    BOOL About(HWND parent);
    // The configuration box; afterwards the quality is the codec's default quality / 100.
    BOOL Configure(HWND parent);
    // The status callback of the open codec's compressions (ICSetStatusProc).
    BOOL SetStatusProc(ICSTATUSPROC proc, LPARAM lParam);
    void Close();

    BOOL IsOpen() const { return m_hic != nullptr; }
    DWORD GetQuality() const { return m_quality; }
    void SetQuality(DWORD quality) { m_quality = quality > 100 ? 100 : quality; }
    DWORD GetHandler() const { return m_handler; }
    UINT GetMode() const { return m_mode; }
    const CString& GetDescription() const { return m_description; }

private:
    void ReadInfo();
    BOOL Open(DWORD handler, UINT mode);
    void EndDecompression();

    DWORD m_quality = 100;
    DWORD m_handler = 0;
    HIC m_hic = nullptr;
    CString m_description;
    UINT m_mode = 0;
    std::vector<BYTE> m_decompressFormat; // the source format the decoder was started for
};
