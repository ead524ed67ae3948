/*
 * Wraps the Video for Windows compressor API. The free functions list the installed video codecs,
 * look up a codec's name, build 24-bit DIB headers and find the pixel bits of a packed DIB.
 * CVideoCodec holds one open HIC together with its handler, mode, description and quality. It is
 * opened through OpenCompressor, OpenDecompressor or LocateDecompressor; while it is open, a later
 * open succeeds only for the same handler and mode. The compress and decompress calls check m_mode
 * before they use the handle, and Close ends any decompression that DecompressEx started.
 */
#include "player/export/video_codec.h"

#include "decode/ffmpeg_binding.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// At most 128 characters are copied, the length of szDescription, so a description with no
// terminator still stops at the end of the array.
CString DescriptionOf(const ICINFO& info)
{
    // The descriptions of the table are ASCII; anything else becomes '?'.
    std::string text;
    for (size_t i = 0; i < 128 && info.szDescription[i] != 0; ++i) {
        const WCHAR c = info.szDescription[i];
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return CString(text.c_str());
}

} // namespace

// The three arrays stay parallel: index i of each describes one codec. Enumeration stops at the
// first index where ICInfo fails. Codecs that cannot be opened for queries, or that report no
// info, are skipped. A repeated description drops the earlier entry from all three arrays, so
// names A, B, A end as B, A.
int EnumerateVideoCodecs(CStringArray& names, CDWordArray& handlers, CDWordArray& qualityFlags)
{
    names.RemoveAll();
    handlers.RemoveAll();
    qualityFlags.RemoveAll();
    ICINFO info;
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        if (hic == nullptr) {
            continue;
        }
        ICINFO details;
        if (ICGetInfo(hic, &details, sizeof(details)) > 0) {
            const CString name = DescriptionOf(details);
            const int earlier = FindStringIndex(names, name);
            if (earlier >= 0) {
                names.RemoveAt(earlier);
                handlers.RemoveAt(earlier);
                qualityFlags.RemoveAt(earlier);
            }
            names.Add(name);
            handlers.Add(info.fccHandler);
            // Only the VIDCF_QUALITY bit is kept, so each entry is either zero or that flag.
            qualityFlags.Add(details.dwFlags & VIDCF_QUALITY);
        }
        ICClose(hic);
    }
    return static_cast<int>(names.GetSize());
}

// Every call enumerates again and opens each codec. A handler whose entry was dropped for a
// repeated name gives an empty string.
CString GetVideoCodecName(DWORD handler)
{
    CStringArray names;
    CDWordArray handlers;
    CDWordArray flags;
    EnumerateVideoCodecs(names, handlers, flags);
    for (INT_PTR i = 0; i < handlers.GetSize(); ++i) {
        if (handlers[i] == handler) {
            return names[i];
        }
    }
    return CString();
}

// For example, an 8-bit header with biClrUsed 0 gives 256, and 16, 24 or 32 bits give 0.
DWORD GetDibColourCount(const BITMAPINFOHEADER& header)
{
    if (header.biClrUsed != 0) {
        return header.biClrUsed;
    }
    switch (header.biBitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

BITMAPINFOHEADER MakeRgb24Header(LONG width, LONG height, DWORD sizeImage)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = sizeImage;
    return header;
}

int FindStringIndex(const CStringArray& strings, const CString& text)
{
    for (INT_PTR i = 0; i < strings.GetSize(); ++i) {
        if (strings[i] == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The index counts codecs as ICInfo numbers them, not the de-duplicated list of
// EnumerateVideoCodecs, so the two can differ.
HIC OpenVideoCodecByIndex(int index)
{
    ICINFO info;
    if (index < 0 || !ICInfo(ICTYPE_VIDEO, static_cast<DWORD>(index), &info)) {
        return nullptr;
    }
    return ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
}

// On success the block stays locked until UnlockDib. Example: a 40-byte header with 8 bits and
// biClrUsed 0 gives 40 + 256 * 4 = 1064 bytes before the bits.
BYTE* LockDib(HGLOBAL dib)
{
    auto* block = static_cast<BYTE*>(GlobalLock(dib));
    const SIZE_T size = GlobalSize(dib);
    if (block == nullptr || size < sizeof(BITMAPINFOHEADER)) {
        return nullptr;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof(header));
    // 64-bit arithmetic keeps a huge biClrUsed from wrapping past the size check.
    const uint64_t offset = static_cast<uint64_t>(header.biSize) +
                            static_cast<uint64_t>(GetDibColourCount(header)) * sizeof(RGBQUAD);
    if (header.biSize < sizeof(BITMAPINFOHEADER) || offset > size) {
        GlobalUnlock(dib);
        return nullptr;
    }
    return block + offset;
}

void UnlockDib(HGLOBAL dib)
{
    GlobalUnlock(dib);
}

BOOL CVideoCodec::OpenCompressor(DWORD handler, BOOL queryOnly)
{
    RouteFFmpegLogToEventLog(); // the compressors are FFmpeg's encoders
    return Open(handler, queryOnly ? ICMODE_QUERY : ICMODE_FASTCOMPRESS);
}

BOOL CVideoCodec::OpenDecompressor(DWORD handler)
{
    return Open(handler, ICMODE_FASTDECOMPRESS);
}

BOOL CVideoCodec::LocateDecompressor(const BITMAPINFOHEADER* format)
{
    if (format == nullptr) {
        return FALSE;
    }
    if (m_hic != nullptr) {
        // When a codec is already open, no other is located: the result is TRUE only for a
        // decompressor whose handler equals the format's compression code.
        return m_handler == format->biCompression && m_mode == ICMODE_FASTDECOMPRESS ? TRUE : FALSE;
    }
    m_hic = ICLocate(ICTYPE_VIDEO, 0, format, nullptr, ICMODE_FASTDECOMPRESS);
    if (m_hic == nullptr) {
        return FALSE;
    }
    ICINFO info;
    // The handler the codec reports is preferred; the format's compression code is used when
    // ICGetInfo gives nothing.
    m_handler = ICGetInfo(m_hic, &info, sizeof(info)) > 0 ? info.fccHandler : format->biCompression;
    m_mode = ICMODE_FASTDECOMPRESS;
    ReadInfo();
    return TRUE;
}

HGLOBAL CVideoCodec::ImageCompress(const BITMAPINFO* format, const void* bits)
{
    if (m_hic == nullptr || (m_mode != ICMODE_FASTCOMPRESS && m_mode != ICMODE_COMPRESS)) {
        return nullptr;
    }
    m_mode = ICMODE_COMPRESS;
    // The quality of 0 to 100 is scaled to the API's 0 to 10000, so 75 becomes 7500.
    return ICImageCompress(m_hic, 0, format, bits, nullptr, static_cast<LONG>(m_quality * 100), nullptr);
}

HGLOBAL CVideoCodec::ImageDecompress(const BITMAPINFO* format, const void* bits)
{
    const bool decompressing = m_mode == ICMODE_DECOMPRESS || m_mode == ICMODE_FASTDECOMPRESS;
    // The open handle is tried only in a decompress mode. A null handle lets the system find a
    // decompressor for the format.
    HGLOBAL dib =
        decompressing && m_hic != nullptr ? ICImageDecompress(m_hic, 0, format, bits, nullptr) : nullptr;
    if (dib == nullptr) {
        dib = ICImageDecompress(nullptr, 0, format, bits, nullptr);
    }
    return dib;
}

BOOL CVideoCodec::DecompressEx(const BITMAPINFOHEADER* sourceHeader, const void* sourceBits,
                               const BITMAPINFOHEADER* destinationHeader, void* destinationBits)
{
    if (m_hic == nullptr || (m_mode != ICMODE_DECOMPRESS && m_mode != ICMODE_FASTDECOMPRESS) ||
        sourceHeader == nullptr || sourceHeader->biSize < sizeof(BITMAPINFOHEADER)) {
        return FALSE;
    }
    // The format is compared without biSizeImage, which is each frame's own size.
    std::vector<BYTE> format(reinterpret_cast<const BYTE*>(sourceHeader),
                             reinterpret_cast<const BYTE*>(sourceHeader) + sourceHeader->biSize);
    // Zeroing biSizeImage in the copy leaves the caller's header unchanged.
    BITMAPINFOHEADER* key = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    key->biSizeImage = 0;
    if (format != m_decompressFormat) {
        EndDecompression();
        // If ICDecompressBegin fails, m_decompressFormat stays empty, so the next call tries Begin
        // again.
        if (ICDecompressBegin(m_hic, sourceHeader, destinationHeader) != ICERR_OK) {
            return FALSE;
        }
        m_decompressFormat = std::move(format);
    }
    const DWORD result = ICDecompress(m_hic, 0, sourceHeader, sourceBits, destinationHeader, destinationBits);
    return result == static_cast<DWORD>(ICERR_OK) ? TRUE : FALSE;
}

void CVideoCodec::EndDecompression()
{
    // A non-empty m_decompressFormat records a successful Begin, so End is sent only after one.
    if (!m_decompressFormat.empty() && m_hic != nullptr) {
        ICDecompressEnd(m_hic);
    }
    m_decompressFormat.clear();
}

BOOL CVideoCodec::Open(DWORD handler, UINT mode)
{
    if (m_hic != nullptr) {
        return m_handler == handler && m_mode == mode ? TRUE : FALSE;
    }
    m_hic = ICOpen(ICTYPE_VIDEO, handler, mode);
    if (m_hic == nullptr) {
        return FALSE;
    }
    m_handler = handler;
    m_mode = mode;
    ReadInfo();
    return TRUE;
}

void CVideoCodec::ReadInfo()
{
    ICINFO info;
    if (m_hic != nullptr && ICGetInfo(m_hic, &info, sizeof(info)) > 0) {
        m_description = DescriptionOf(info);
    }
}

BOOL CVideoCodec::CompressQuery(const BITMAPINFOHEADER* format)
{
    if (m_hic == nullptr || (m_mode != ICMODE_COMPRESS && m_mode != ICMODE_FASTCOMPRESS)) {
        return FALSE;
    }
    return ICCompressQuery(m_hic, format, nullptr) == ICERR_OK ? TRUE : FALSE;
}

BOOL CVideoCodec::QueryAbout()
{
    return m_hic != nullptr && ICQueryAbout(m_hic) == ICERR_OK ? TRUE : FALSE;
}

BOOL CVideoCodec::QueryConfigure()
{
    return m_hic != nullptr && ICQueryConfigure(m_hic) == ICERR_OK ? TRUE : FALSE;
}

BOOL CVideoCodec::About(HWND parent)
{
    return m_hic != nullptr && ICAbout(m_hic, parent) == ICERR_OK ? TRUE : FALSE;
}

BOOL CVideoCodec::Configure(HWND parent)
{
    if (m_hic == nullptr || ICConfigure(m_hic, parent) != ICERR_OK) {
        return FALSE;
    }
    DWORD quality = 0;
    if (ICGetDefaultQuality(m_hic, &quality) == ICERR_OK) {
        // The default quality is on the 0 to 10000 scale, so 7500 becomes 75. If the query fails,
        // the earlier quality stays.
        m_quality = quality / 100;
    }
    return TRUE;
}

BOOL CVideoCodec::SetStatusProc(ICSTATUSPROC proc, LPARAM lParam)
{
    return m_hic != nullptr && ICSetStatusProc(m_hic, 0, lParam, proc) == ICERR_OK ? TRUE : FALSE;
}

void CVideoCodec::Close()
{
    // EndDecompression runs first because it needs the handle that is closed next; the fields then
    // return to their defaults so the object can be opened again.
    EndDecompression();
    if (m_hic != nullptr) {
        ICClose(m_hic);
    }
    m_hic = nullptr;
    m_quality = 100;
    m_handler = 0;
    m_description.Empty();
    m_mode = 0;
}
