/*
 * Lists the installed video compressors through Video for Windows (ICInfo, ICOpen, ICGetInfo),
 * keeping three parallel arrays: each codec's readable description, its handler code and whether
 * it supports quality. GetVideoCodecName maps a handler back to its name by listing the codecs
 * again. CVideoCodec holds one open codec handle with the handler and mode it was opened with.
 * OpenCompressor must succeed before the query, About, Configure and compress calls do anything,
 * and Close resets every field so that a different codec can be opened.
 */
#include "player/video_codec.h"

#include <string>

namespace {

CString DescriptionOf(const ICINFO& info)
{
    // The descriptions of the table are ASCII; anything else becomes '?'.
    std::string text;
    // Reads at most 128 characters and stops at the first NUL.
    for (size_t i = 0; i < 128 && info.szDescription[i] != 0; ++i) {
        const WCHAR c = info.szDescription[i];
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return CString(text.c_str());
}

} // namespace

int EnumerateVideoCodecs(CStringArray& names, CDWordArray& handlers, CDWordArray& qualityFlags)
{
    names.RemoveAll();
    handlers.RemoveAll();
    qualityFlags.RemoveAll();
    ICINFO info;
    // ICInfo fails past the last installed codec; a codec that will not open is skipped and never
    // listed.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        if (hic == nullptr) {
            continue;
        }
        ICINFO details;
        if (ICGetInfo(hic, &details, sizeof(details)) > 0) {
            const CString name = DescriptionOf(details);
            // For a repeated description the earlier entry is removed and the new one is appended,
            // so the last codec wins: names A, B, A become B, A, with the three arrays kept
            // parallel.
            const int earlier = FindStringIndex(names, name);
            if (earlier >= 0) {
                names.RemoveAt(earlier);
                handlers.RemoveAt(earlier);
                qualityFlags.RemoveAt(earlier);
            }
            names.Add(name);
            handlers.Add(info.fccHandler);
            // Non-zero only when the codec reports quality support.
            qualityFlags.Add(details.dwFlags & VIDCF_QUALITY);
        }
        ICClose(hic);
    }
    return static_cast<int>(names.GetSize());
}

CString GetVideoCodecName(DWORD handler)
{
    CStringArray names;
    CDWordArray handlers;
    CDWordArray flags;
    // Each call lists all codecs again; the result is empty when the handler is not installed or
    // lost its entry to a later codec with the same description.
    EnumerateVideoCodecs(names, handlers, flags);
    for (INT_PTR i = 0; i < handlers.GetSize(); ++i) {
        if (handlers[i] == handler) {
            return names[i];
        }
    }
    return CString();
}

DWORD GetDibColourCount(const BITMAPINFOHEADER& header)
{
    // A non-zero biClrUsed always wins; otherwise only 1, 4 and 8 bits have a palette, and 16, 24
    // or 32 bits give 0.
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

int FindStringIndex(const CStringArray& strings, const CString& text)
{
    for (INT_PTR i = 0; i < strings.GetSize(); ++i) {
        if (strings[i] == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

BOOL CVideoCodec::OpenCompressor(DWORD handler, BOOL queryOnly)
{
    const UINT mode = queryOnly ? ICMODE_QUERY : ICMODE_FASTCOMPRESS;
    // An open handle is never reopened: it reports TRUE only for the same handler and mode, so
    // Close must come first to switch codecs.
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
    // The previous description is kept when the info cannot be read.
    if (m_hic != nullptr && ICGetInfo(m_hic, &info, sizeof(info)) > 0) {
        m_description = DescriptionOf(info);
    }
}

BOOL CVideoCodec::CompressQuery(const BITMAPINFOHEADER* format)
{
    // A handle opened query-only cannot compress, so the query fails.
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
        // The codec's default quality is divided by 100 (7500 becomes 75); on failure m_quality
        // keeps its value.
        m_quality = quality / 100;
    }
    return TRUE;
}

void CVideoCodec::Close()
{
    if (m_hic != nullptr) {
        ICClose(m_hic);
    }
    m_hic = nullptr;
    // Quality returns to 100, the value Close leaves for the next open.
    m_quality = 100;
    m_handler = 0;
    m_description.Empty();
    m_mode = 0;
}
