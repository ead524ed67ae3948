/*
 * Converts ADPCM or GSM audio to PCM through the audio compression manager. Setup opens a driver
 * that lists the source tag, takes that driver's matching source and PCM formats, and opens a
 * non-real-time stream between them. Convert calls Setup every time, then runs one stream
 * conversion. Setup keeps everything while the source format's bytes stay the same. Close, run on
 * a new format and on destruction, releases it all.
 */
#include "decode/acm_audio_codec.h"

#include "decode/acm_driver_search.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cstring>

CAcmAudioCodec::CAcmAudioCodec() = default;

CAcmAudioCodec::~CAcmAudioCodec()
{
    Close();
}

BOOL CAcmAudioCodec::FindAcmCodecDriver(WORD tag)
{
    m_driverId = FindAcmDriverListingTag(tag);
    return m_driverId != nullptr ? TRUE : FALSE;
}

WAVEFORMATEX* CAcmAudioCodec::GetDriverFormat(WORD tag, WORD channels, DWORD samplesPerSecond,
                                              WORD bitsPerSample)
{
    return FindAcmDriverFormat(m_driver, tag, channels, samplesPerSecond, bitsPerSample);
}

BOOL CAcmAudioCodec::OpenStream()
{
    return acmStreamOpen(&m_stream, m_driver, m_driverSource, m_driverDestination, nullptr, 0, 0,
                         ACM_STREAMOPENF_NONREALTIME) == MMSYSERR_NOERROR
               ? TRUE
               : FALSE;
}

BOOL CAcmAudioCodec::Setup(const WAVEFORMATEX* sourceFormat)
{
    if (sourceFormat == nullptr) {
        return FALSE;
    }
    // A byte-equal format reuses the last outcome, since m_sourceCopy was stored before any step
    // could fail. A format that failed once keeps failing without a new attempt.
    if (std::memcmp(sourceFormat, &m_sourceCopy, sizeof(WAVEFORMATEX)) == 0) {
        return m_ready ? TRUE : FALSE;
    }
    Close();
    std::memcpy(&m_sourceCopy, sourceFormat, sizeof(WAVEFORMATEX));
    InitPcmFormat(&m_pcmFormat, sourceFormat->nSamplesPerSec, sourceFormat->nChannels);
    if (!FindAcmCodecDriver(sourceFormat->wFormatTag) ||
        acmDriverOpen(&m_driver, m_driverId, 0) != MMSYSERR_NOERROR) {
        m_driver = nullptr;
        return FALSE;
    }
    m_driverSource = GetDriverFormat(sourceFormat->wFormatTag, sourceFormat->nChannels,
                                     sourceFormat->nSamplesPerSec, sourceFormat->wBitsPerSample);
    m_driverDestination = GetDriverFormat(m_pcmFormat.wFormatTag, m_pcmFormat.nChannels,
                                          m_pcmFormat.nSamplesPerSec, m_pcmFormat.wBitsPerSample);
    // Failing here leaves the driver open and any format block allocated until the next Close.
    if (m_driverSource == nullptr || m_driverDestination == nullptr || m_driverSource->nAvgBytesPerSec == 0) {
        return FALSE;
    }
    // Example: 16000 destination bytes per second over 4000 source, doubled, gives 8.
    m_ratio = static_cast<float>(m_driverDestination->nAvgBytesPerSec) /
              static_cast<float>(m_driverSource->nAvgBytesPerSec) * 2.0f;
    if (!OpenStream()) {
        m_stream = nullptr;
        return FALSE;
    }
    m_ready = true;
    return TRUE;
}

DWORD CAcmAudioCodec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                              BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    (void)limit;
    if (source == nullptr || sourceLength == 0 || destination == nullptr || capacity == 0 ||
        !Setup(sourceFormat)) {
        return 0;
    }
    // The room the compression manager is told of: what the size ratio allows, within the caller's
    // buffer.
    const double wanted = static_cast<double>(sourceLength) * m_ratio + 100.0;
    // With ratio 8, 1000 source bytes want 8100 bytes; a 4096-byte buffer caps room at 4096.
    const DWORD room = wanted >= static_cast<double>(capacity) ? capacity : static_cast<DWORD>(wanted);
    const DWORD written = ConvertThroughAcmStream(m_stream, source, sourceLength, destination, room);
    if (outputFormat != nullptr) {
        *outputFormat = m_pcmFormat;
    }
    return written;
}

void CAcmAudioCodec::Close()
{
    if (CloseAcmStreamAndDriver(&m_stream, &m_driver)) {
        Sleep(50); // let the driver settle before another is opened
    }
    m_driverId = nullptr;
    if (m_driverSource != nullptr) {
        GlobalFree(m_driverSource);
        m_driverSource = nullptr;
    }
    if (m_driverDestination != nullptr) {
        GlobalFree(m_driverDestination);
        m_driverDestination = nullptr;
    }
    // Zeroing the stored format makes the next Setup with a non-zero format compare unequal and
    // start over.
    std::memset(&m_sourceCopy, 0, sizeof(m_sourceCopy));
    m_ratio = 0.0f;
    m_ready = false;
}
