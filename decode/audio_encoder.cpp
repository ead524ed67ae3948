/*
 * Turns 16-bit PCM into one target coding, either through a built-in G.711, G.726 or G.722.1 codec
 * object or through an audio compression manager driver and stream. Open clears earlier state
 * first. It then either creates the built-in codec with its format block, or finds and opens a
 * driver, takes the driver's output format, builds a matching PCM input format and derives the
 * byte ratio. The compression manager stream is opened lazily by the first conversion and reused
 * until Close. Encode and EncodeLast dispatch on the tag at every call; a tag whose codec or
 * stream Open did not set up yields 0.
 */
#include "decode/audio_encoder.h"

#include "decode/acm_driver_search.h"
#include "decode/audio_format.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsG7221(WORD tag)
{
    return tag == WAVE_FORMAT_G7221_16K || tag == WAVE_FORMAT_G7221_32K;
}

// GPTR gives fixed, zero-filled memory, so a new block's tag is 0 and InitFormatForTag never takes
// its early "already set" return on it.
WAVEFORMATEX* AllocateFormat()
{
    return static_cast<WAVEFORMATEX*>(GlobalAlloc(GPTR, sizeof(WAVEFORMATEX)));
}

} // namespace

CAudioEncoder::CAudioEncoder() = default;

CAudioEncoder::~CAudioEncoder()
{
    // The stream was opened over the format blocks, so it and the driver are closed before
    // FreeFormats releases them.
    Close();
    FreeFormats();
}

void CAudioEncoder::FreeFormats()
{
    if (m_outputFormat != nullptr) {
        GlobalFree(m_outputFormat);
        m_outputFormat = nullptr;
    }
    if (m_inputFormat != nullptr) {
        GlobalFree(m_inputFormat);
        m_inputFormat = nullptr;
    }
}

BOOL CAudioEncoder::FindAcmEncoderDriver(WORD tag)
{
    m_driverId = FindAcmDriverListingTag(tag);
    return m_driverId != nullptr ? TRUE : FALSE;
}

WAVEFORMATEX* CAudioEncoder::GetDriverFormat()
{
    // Any sample size: the encoded formats do not all name one.
    WAVEFORMATEX* format = FindAcmDriverFormat(m_driver, m_targetTag, m_channels, m_samplesPerSecond, 0);
    m_found = format != nullptr ? TRUE : FALSE;
    return format;
}

WAVEFORMATEX* CAudioEncoder::MakePcmFormat() const
{
    auto* block = static_cast<WAVEFORMATEX*>(GlobalAlloc(GPTR, sizeof(WAVEFORMATEX)));
    if (block != nullptr) {
        // A PCM block has no extra bytes.
        InitPcmFormat(block, m_samplesPerSecond, m_channels, static_cast<WORD>(m_bitsPerSample));
    }
    return block;
}

BOOL CAudioEncoder::Open(DWORD samplesPerSecond, WORD bitsPerSample, WORD targetTag, WORD channels, BOOL mode,
                         DWORD bitRate)
{
    (void)mode;
    (void)bitRate;
    // Clearing codecs and blocks first lets one object be reopened for another tag without leaking
    // the earlier blocks or keeping the earlier codec.
    Close();
    FreeFormats();
    // The built-in codec paths return without storing rate, bits or channels, so those fields keep
    // Close's reset values, m_ratio stays 0 and no driver is opened.
    if (IsG7221(targetTag)) {
        m_g7221 = std::make_unique<CG7221Codec>(mode ? CG7221Codec::kDecodeMode : CG7221Codec::kEncodeMode);
        return MakeOutputFormat(targetTag, samplesPerSecond, channels, bitRate);
    }
    if (targetTag == WAVE_FORMAT_ALAW || targetTag == WAVE_FORMAT_MULAW) {
        m_g711 = std::make_unique<CG711Codec>();
        // Without mode no block is made and GetOutputFormat stays null; Encode still works, since
        // the G.711 call takes no format block.
        if (mode) {
            m_outputFormat = AllocateFormat();
            m_inputFormat = AllocateFormat();
            if (m_outputFormat == nullptr || m_inputFormat == nullptr) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            InitFormatForTag(m_outputFormat, targetTag, samplesPerSecond, channels, bitRate);
            InitPcmFormat(m_inputFormat, samplesPerSecond, channels, bitsPerSample);
        }
        return TRUE;
    }
    if (targetTag == WAVE_FORMAT_G726) {
        m_g726 = std::make_unique<CG726Codec>();
        return MakeOutputFormat(targetTag, samplesPerSecond, channels, bitRate);
    }
    m_samplesPerSecond = samplesPerSecond;
    m_bitsPerSample = bitsPerSample;
    m_targetTag = targetTag;
    m_channels = channels;
    // acmDriverOpen runs only when a driver id was found; either failure leaves m_driver null, so
    // OpenStream later refuses.
    if (!FindAcmEncoderDriver(targetTag) || acmDriverOpen(&m_driver, m_driverId, 0) != MMSYSERR_NOERROR) {
        m_driver = nullptr;
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    m_outputFormat = GetDriverFormat();
    if (m_outputFormat == nullptr) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    m_inputFormat = MakePcmFormat();
    // A zero average rate, for instance from zero bits per sample, would divide by zero below, so
    // it is refused as well.
    if (m_inputFormat == nullptr || m_inputFormat->nAvgBytesPerSec == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The factor 2 gives each conversion twice the expected room: output 4000 bytes/s over input
    // 16000 bytes/s is 0.25 × 2 = 0.5, so 640 PCM bytes get up to 320 output bytes.
    m_ratio = static_cast<float>(m_outputFormat->nAvgBytesPerSec) /
              static_cast<float>(m_inputFormat->nAvgBytesPerSec) * 2.0f;
    return TRUE;
}

BOOL CAudioEncoder::OpenStream()
{
    if (m_stream != nullptr) {
        return TRUE;
    }
    if (m_driver == nullptr || m_inputFormat == nullptr || m_outputFormat == nullptr) {
        return FALSE;
    }
    // ACM_STREAMOPENF_NONREALTIME lets drivers that cannot convert in real time accept the stream.
    if (acmStreamOpen(&m_stream, m_driver, m_inputFormat, m_outputFormat, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
        m_stream = nullptr;
        return FALSE;
    }
    return TRUE;
}

DWORD CAudioEncoder::ConvertBlock(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity)
{
    if (!OpenStream()) {
        return 0;
    }
    const double wanted = static_cast<double>(length) * m_ratio;
    // The product is compared as a double, so a large length times the ratio cannot wrap a DWORD,
    // and capacity bounds the room.
    const DWORD room = wanted >= static_cast<double>(capacity) ? capacity : static_cast<DWORD>(wanted);
    return ConvertThroughAcmStream(m_stream, pcm, length, destination, room);
}

DWORD CAudioEncoder::ConvertLastBlock(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity)
{
    if (!OpenStream()) {
        return 0;
    }
    // The whole capacity is offered: draining hands out the frames the codec still holds, beyond
    // what the PCM given now would make.
    return ConvertThroughAcmStream(m_stream, pcm, length, destination, capacity, ACM_STREAMCONVERTF_END);
}

DWORD CAudioEncoder::EncodeLast(WORD targetTag, const BYTE* pcm, DWORD length, BYTE* destination,
                                DWORD capacity)
{
    // Only WAVE_FORMAT_MSAUDIO2 gets the end-of-stream conversion; every other tag's last block is
    // encoded like any other.
    if (targetTag != WAVE_FORMAT_MSAUDIO2) {
        return Encode(targetTag, pcm, length, destination, capacity);
    }
    if (pcm == nullptr || destination == nullptr) {
        return 0;
    }
    return ConvertLastBlock(pcm, length, destination, capacity);
}

DWORD CAudioEncoder::Encode(WORD targetTag, const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity)
{
    if (pcm == nullptr || destination == nullptr) {
        return 0;
    }
    switch (targetTag) {
    case WAVE_FORMAT_PCM: {
        const DWORD copied = std::min(length, capacity);
        std::memcpy(destination, pcm, copied);
        return copied;
    }
    case WAVE_FORMAT_ADPCM: {
        // Rounds up to whole 512-byte units: 1000 bytes become 1024 with the last 24 zero, and 0
        // stays 0. The copy in m_padded leaves the caller's PCM untouched.
        const DWORD padded = (length + 511) / 512 * 512;
        m_padded.assign(pcm, pcm + length);
        m_padded.resize(padded, 0);
        const DWORD written = ConvertBlock(m_padded.data(), padded, destination, capacity);
        // With 300 bytes written, whole is 512; when capacity is at least 512, 212 zero bytes
        // follow and 512 is returned, otherwise 300. A failed conversion stays 0.
        const DWORD whole = (written + 511) / 512 * 512;
        if (whole <= capacity) {
            std::memset(destination + written, 0, whole - written);
            return whole;
        }
        return written;
    }
    case WAVE_FORMAT_GSM610: {
        if (length >= 640) {
            return ConvertBlock(pcm, length, destination, capacity);
        }
        m_padded.assign(pcm, pcm + length);
        m_padded.resize(640, 0);
        return ConvertBlock(m_padded.data(), 640, destination, capacity);
    }
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        // G.711 is called statically, with the tag choosing A-law or mu-law; m_g711 only records
        // that Open chose G.711.
        return m_g711 != nullptr ? CG711Codec::Encode(pcm, length, destination, capacity, targetTag) : 0;
    case WAVE_FORMAT_G726:
        return m_g726 != nullptr && m_outputFormat != nullptr
                   ? m_g726->Encode(pcm, length, m_outputFormat, destination, capacity)
                   : 0;
    default:
        if (IsG7221(targetTag)) {
            return m_g7221 != nullptr ? m_g7221->Encode(pcm, length, destination, capacity, targetTag) : 0;
        }
        // Any other tag needs the stream from Open's compression manager path; otherwise
        // OpenStream fails and 0 is returned.
        return ConvertBlock(pcm, length, destination, capacity);
    }
}

BOOL CAudioEncoder::MakeOutputFormat(WORD targetTag, DWORD samplesPerSecond, WORD channels, DWORD bitRate)
{
    m_outputFormat = AllocateFormat();
    if (m_outputFormat == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    InitFormatForTag(m_outputFormat, targetTag, samplesPerSecond, channels, bitRate);
    return TRUE;
}

void CAudioEncoder::Close()
{
    CloseAcmStreamAndDriver(&m_stream, &m_driver);
    m_driverId = nullptr;
    m_g7221.reset();
    m_g711.reset();
    m_g726.reset();
    // Tag 1 and one channel match the member initializers, so a closed encoder looks like a new
    // one.
    m_targetTag = 1;
    m_channels = 1;
    m_ratio = 0.0f;
    m_samplesPerSecond = 0;
    m_bitsPerSample = 0;
}
