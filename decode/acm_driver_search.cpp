/*
 * Searches the audio compression manager's drivers and formats through its enumeration callbacks,
 * each handed a small search struct by pointer as its instance value. Also wraps one stream
 * conversion and the closing of a stream and driver. FindAcmDriverFormat hands its caller a
 * GlobalAlloc block in which the matching callback leaves the chosen format.
 */
#include "decode/acm_driver_search.h"

#include "platform/win32/global_memory.h"

#include <algorithm>

namespace {

struct TagSearch {
    WORD tag;
    HACMDRIVERID found;
};

// Remembers every codec driver that lists the tag, so the last one enumerated wins.
BOOL CALLBACK FindDriverListingTag(HACMDRIVERID driverId, DWORD_PTR instance, DWORD support)
{
    auto* search = reinterpret_cast<TagSearch*>(instance);
    // Drivers that are not codecs, or whose details or open fail, are skipped while the
    // enumeration goes on.
    if ((support & ACMDRIVERDETAILS_SUPPORTF_CODEC) == 0) {
        return TRUE;
    }
    ACMDRIVERDETAILS details{};
    details.cbStruct = sizeof(details);
    if (acmDriverDetails(driverId, &details, 0) != MMSYSERR_NOERROR) {
        return TRUE;
    }
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, driverId, 0) != MMSYSERR_NOERROR) {
        return TRUE;
    }
    for (DWORD index = 0; index < details.cFormatTags; ++index) {
        ACMFORMATTAGDETAILS tag{};
        tag.cbStruct = sizeof(tag);
        tag.dwFormatTagIndex = index;
        if (acmFormatTagDetails(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) == MMSYSERR_NOERROR &&
            tag.dwFormatTag == search->tag) {
            // Neither the loop nor the callback stops early, so a later driver listing the same
            // tag overwrites an earlier one.
            search->found = driverId;
        }
    }
    acmDriverClose(driver, 0);
    return TRUE;
}

struct FormatSearch {
    WORD tag;
    WORD channels;
    DWORD samplesPerSecond;
    WORD bitsPerSample; // 0: any
    bool found;
};

// Stops at the first format with the wanted tag, channels, rate and bits; it stays in the block.
BOOL CALLBACK TakeMatchingFormat(HACMDRIVERID, LPACMFORMATDETAILS details, DWORD_PTR instance, DWORD)
{
    auto* search = reinterpret_cast<FormatSearch*>(instance);
    const WAVEFORMATEX* format = details->pwfx;
    if (format->wFormatTag == search->tag && format->nChannels == search->channels &&
        format->nSamplesPerSec == search->samplesPerSecond &&
        (search->bitsPerSample == 0 || format->wBitsPerSample == search->bitsPerSample)) {
        search->found = true;
        // Returning FALSE ends acmFormatEnum, leaving the match in the caller's block, because
        // details->pwfx points there.
        return FALSE;
    }
    return TRUE;
}

} // namespace

HACMDRIVERID FindAcmDriverListingTag(WORD tag)
{
    TagSearch search{tag, nullptr};
    acmDriverEnum(FindDriverListingTag, reinterpret_cast<DWORD_PTR>(&search), 0);
    return search.found;
}

WAVEFORMATEX* FindAcmDriverFormat(HACMDRIVER driver, WORD tag, WORD channels, DWORD samplesPerSecond,
                                  WORD bitsPerSample)
{
    DWORD size = 0;
    if (acmMetrics(AcmObject(driver), ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR) {
        return nullptr;
    }
    // The block holds at least a full WAVEFORMATEX, whose fields callers read.
    size = std::max<DWORD>(size, sizeof(WAVEFORMATEX));
    auto* block = static_cast<WAVEFORMATEX*>(GlobalAlloc(GPTR, size));
    if (block == nullptr) {
        return nullptr;
    }
    ACMFORMATDETAILS details{};
    details.cbStruct = sizeof(details);
    details.pwfx = block;
    details.cbwfx = size;
    // ACM_FORMATENUMF_WFORMATTAG limits the enumeration to the tag already in pwfx, so the tag is
    // set before the call.
    block->wFormatTag = tag;
    FormatSearch search{tag, channels, samplesPerSecond, bitsPerSample, false};
    if (acmFormatEnum(driver, &details, TakeMatchingFormat, reinterpret_cast<DWORD_PTR>(&search),
                      ACM_FORMATENUMF_WFORMATTAG) != MMSYSERR_NOERROR ||
        !search.found) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

DWORD ConvertThroughAcmStream(HACMSTREAM stream, const BYTE* source, DWORD length, BYTE* destination,
                              DWORD room, DWORD flags)
{
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = const_cast<BYTE*>(source); // the conversion only reads the source
    header.cbSrcLength = length;
    header.pbDst = destination;
    header.cbDstLength = room;
    // If the prepare fails, nothing is converted. Once prepared, the header is unprepared after
    // the conversion whether or not it succeeded.
    if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        return 0;
    }
    const MMRESULT converted = acmStreamConvert(stream, &header, flags);
    acmStreamUnprepareHeader(stream, &header, 0);
    // The count is clamped to room, so it never exceeds the buffer size the caller gave.
    return converted == MMSYSERR_NOERROR ? std::min(header.cbDstLengthUsed, room) : 0;
}

bool CloseAcmStreamAndDriver(HACMSTREAM* stream, HACMDRIVER* driver)
{
    // The stream is closed before the driver it was opened on.
    if (*stream != nullptr) {
        acmStreamClose(*stream, 0);
        *stream = nullptr;
    }
    if (*driver == nullptr) {
        return false;
    }
    acmDriverClose(*driver, 0);
    *driver = nullptr;
    return true;
}
