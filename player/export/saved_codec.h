// The codec choice of the AVI export, kept under HKEY_CURRENT_USER in the recorder root:
// "DefaultCodecName", "DefaultCodecFcc", "DefaultCodecQualitySupport", "DefaultCodecQuality".
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

// The names, handlers and quality flags of the installed codecs the export offers (the installed
// codecs whose lower-case name contains "huff", "microsoft video 1", "cinepak",
// "microsoft mpeg-4 video codec v3" or "xvid mpeg-4"), in list order.
struct OfferedCodecs {
    CStringArray names;
    CDWordArray handlers;
    CDWordArray qualityFlags;
};
void GetOfferedVideoCodecs(OfferedCodecs& codecs);
bool IsOfferedCodecName(const CString& name);

// The saved codec name (lower-cased) matched to the installed codecs; when none matches, the first
// offered codec becomes the saved choice. Empty when no offered codec is installed.
CString GetSavedCodecName();
// The saved handler ("MP43" by default).
DWORD GetSavedCodecFcc();
// The saved quality 0..100 (100 by default).
DWORD GetSavedCodecQuality();
// Whether the saved codec supports a quality setting.
BOOL GetSavedCodecQualitySupport();
// Writes all four values.
void SaveCodecChoice(const CString& name, DWORD handler, DWORD quality, BOOL qualitySupport);
