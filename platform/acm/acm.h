// The audio compression manager: the installed audio codec drivers, their formats, and conversion
// streams between 16-bit PCM and a compressed format.
//
// The drivers are a fixed table over libavcodec, each listed only when the libavcodec in use has
// a coder for it (see platform/acm/README.md):
//   "MS-ADPCM"   Microsoft ADPCM (tag 2): decoding and encoding
//   "GSM 6.10"   GSM 6.10 (tag 49): decoding and encoding
//   "WMAudio v2" Windows Media Audio 2 (tag 353): encoding
// Every driver also lists 16-bit PCM (tag 1), the other side of each of its conversions.
//
// Streams are synchronous (no callbacks, no asynchronous conversion, no filters). The calls return
// MMRESULT codes and do not set the last error. Any thread may use them; one stream is used by one
// thread at a time.
#pragma once

#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define ACMERR_NOTPOSSIBLE 512u
#define ACMERR_BUSY 513u
#define ACMERR_UNPREPARED 514u

struct AcmDriverIdRecord;
struct AcmDriverRecord;
struct AcmStreamRecord;
struct AcmObjectRecord;
typedef AcmDriverIdRecord* HACMDRIVERID;
typedef AcmDriverRecord* HACMDRIVER;
typedef AcmStreamRecord* HACMSTREAM;
// Any of the three handles, for acmMetrics (null: every driver).
typedef AcmObjectRecord* HACMOBJ;

#define ACMDRIVERDETAILS_SUPPORTF_CODEC 0x00000001u
#define ACMDRIVERDETAILS_SUPPORTF_CONVERTER 0x00000002u
#define ACMDRIVERDETAILS_SUPPORTF_FILTER 0x00000004u

#define ACMDRIVERDETAILS_SHORTNAME_CHARS 32
#define ACMDRIVERDETAILS_LONGNAME_CHARS 128

struct ACMDRIVERDETAILS {
    DWORD cbStruct; // in: the size of the record
    DWORD fdwSupport;
    DWORD cFormatTags;
    DWORD cFilterTags;
    CHAR szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    CHAR szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
};
typedef ACMDRIVERDETAILS* LPACMDRIVERDETAILS;

#define ACMFORMATTAGDETAILS_FORMATTAG_CHARS 48
#define ACM_FORMATTAGDETAILSF_INDEX 0x00000000u
#define ACM_FORMATTAGDETAILSF_FORMATTAG 0x00000001u

struct ACMFORMATTAGDETAILS {
    DWORD cbStruct;         // in: the size of the record
    DWORD dwFormatTagIndex; // in with ACM_FORMATTAGDETAILSF_INDEX
    DWORD dwFormatTag;      // in with ACM_FORMATTAGDETAILSF_FORMATTAG
    DWORD cbFormatSize;     // the largest format block of the tag
    DWORD fdwSupport;
    DWORD cStandardFormats;
    CHAR szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
typedef ACMFORMATTAGDETAILS* LPACMFORMATTAGDETAILS;

#define ACMFORMATDETAILS_FORMAT_CHARS 128
#define ACM_FORMATENUMF_WFORMATTAG 0x00010000u
#define ACM_FORMATENUMF_NCHANNELS 0x00020000u
#define ACM_FORMATENUMF_NSAMPLESPERSEC 0x00040000u
#define ACM_FORMATENUMF_WBITSPERSAMPLE 0x00080000u

struct ACMFORMATDETAILS {
    DWORD cbStruct;      // in: the size of the record
    DWORD dwFormatIndex; // out: the format's index within its tag
    DWORD dwFormatTag;   // out
    DWORD fdwSupport;    // out
    LPWAVEFORMATEX pwfx; // in: the block each format is written to; with the ACM_FORMATENUMF_* flags,
                         // also the fields to match
    DWORD cbwfx;         // in: the size of that block
    CHAR szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};
typedef ACMFORMATDETAILS* LPACMFORMATDETAILS;

#define ACM_METRIC_COUNT_DRIVERS 1u
#define ACM_METRIC_MAX_SIZE_FORMAT 50u

#define ACM_STREAMOPENF_QUERY 0x00000001u
#define ACM_STREAMOPENF_ASYNC 0x00000002u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u

#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMCONVERTF_START 0x00000010u
#define ACM_STREAMCONVERTF_END 0x00000020u

#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000u

struct ACMSTREAMHEADER {
    DWORD cbStruct; // in: the size of the record
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed; // out
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;     // the destination's capacity: a conversion never writes more
    DWORD cbDstLengthUsed; // out
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
};
typedef ACMSTREAMHEADER* LPACMSTREAMHEADER;

// Filters are not offered; acmStreamOpen refuses any.
struct WAVEFILTER;
typedef WAVEFILTER* LPWAVEFILTER;

typedef BOOL(CALLBACK* ACMDRIVERENUMCB)(HACMDRIVERID driverId, DWORD_PTR instance, DWORD support);
typedef BOOL(CALLBACK* ACMFORMATENUMCB)(HACMDRIVERID driverId, LPACMFORMATDETAILS details, DWORD_PTR instance,
                                        DWORD support);

// Calls callback for every installed driver, in table order, until it returns FALSE.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags);
MMRESULT acmDriverDetails(HACMDRIVERID driverId, LPACMDRIVERDETAILS details, DWORD flags);
MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID driverId, DWORD flags);
// Refused with ACMERR_BUSY while a stream of the driver is open.
MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags);

// A format tag of a driver (null: of any driver), by index or by tag.
MMRESULT acmFormatTagDetails(HACMDRIVER driver, LPACMFORMATTAGDETAILS details, DWORD flags);
// ACM_METRIC_MAX_SIZE_FORMAT (DWORD): the largest format block of a driver (null: of all drivers);
// ACM_METRIC_COUNT_DRIVERS (DWORD): the drivers installed.
MMRESULT acmMetrics(HACMOBJ object, UINT metric, LPVOID value);
// Writes each format of the driver (null: of every driver) that passes the flags' filters into
// details->pwfx, fills the other fields of details, and calls callback until it returns FALSE.
MMRESULT acmFormatEnum(HACMDRIVER driver, LPACMFORMATDETAILS details, ACMFORMATENUMCB callback,
                       DWORD_PTR instance, DWORD flags);

// The handle of a driver or driver id as an object handle, for acmMetrics.
HACMOBJ AcmObject(HACMDRIVER driver);
HACMOBJ AcmObject(HACMDRIVERID driverId);

// A conversion from 16-bit PCM to the driver's format or back, at one rate and channel count.
// The blocks are copied. ACMERR_NOTPOSSIBLE when the driver (null: any driver) has no such
// conversion; with ACM_STREAMOPENF_QUERY only that is checked and *stream may be null.
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                       LPWAVEFORMATEX destination, LPWAVEFILTER filter, DWORD_PTR callback,
                       DWORD_PTR instance, DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);

// Converts header->pbSrc into header->pbDst, never writing more than cbDstLength bytes, and sets
// cbSrcLengthUsed and cbDstLengthUsed.
// Decoding takes whole source blocks, as many as fit the destination; a trailing partial block is
// left unused.
// Encoding takes all of the source. MS ADPCM and GSM 6.10 encode a trailing partial block padded
// with silence (with ACM_STREAMCONVERTF_BLOCKALIGN only whole blocks are taken). WMA 2 keeps a
// partial frame for the next conversion; ACM_STREAMCONVERTF_END encodes it padded with silence and
// drains the encoder. Encoded bytes that do not fit the destination are handed out first by the
// next conversion.
MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);

namespace platform::acm {
// The number of conversion streams opened so far in the process (tests check reuse with it).
DWORD StreamsOpenedForTests();
// The number of drivers opened so far in the process.
DWORD DriversOpenedForTests();
} // namespace platform::acm
