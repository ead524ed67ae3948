/*
 * Builds and measures WAVE format blocks for the program's audio codings, converts between times
 * and byte counts, and offers small helpers on 16-bit samples. InitFormatForTag fills a block from
 * a per-tag table and appends the tag's extra bytes only when the caller says the block is large
 * enough; InitPcmFormat is the PCM case on its own. Products are formed in 64 bits and saturated,
 * so large rates or durations do not wrap.
 */
#include "decode/audio_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Caps at the DWORD maximum rather than keeping the product's low 32 bits.
DWORD SaturateToDword(uint64_t value)
{
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

// Microsoft ADPCM: samples per block, the number of coefficient pairs, and the 7 standard pairs.
constexpr int16_t kAdpcmExtra[16] = {1012, 7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
constexpr WORD kGsmSamplesPerBlock = 320;

} // namespace

WORD FormatTagFromAudioCodec(int codec)
{
    switch (codec) {
    case 1:
        return WAVE_FORMAT_ADPCM;
    case 2:
        return WAVE_FORMAT_GSM610;
    case 3:
        return WAVE_FORMAT_MPEG;
    case 4:
        return WAVE_FORMAT_G7221_32K;
    case 5:
        return WAVE_FORMAT_G7221_16K;
    default:
        return WAVE_FORMAT_PCM;
    }
}

DWORD MillisecondsToBytes(DWORD milliseconds, const WAVEFORMATEX* format)
{
    if (format == nullptr) {
        return 0;
    }
    // 250 ms at 16000 bytes/s gives 250 × 16000 / 1000 = 4000; dividing last keeps short times
    // precise.
    return SaturateToDword(uint64_t{milliseconds} * format->nAvgBytesPerSec / 1000);
}

DWORD GetPcmBytesPerSecond(const WAVEFORMATEX* format)
{
    if (format == nullptr) {
        return 0;
    }
    return SaturateToDword(uint64_t{format->wBitsPerSample} * format->nChannels * format->nSamplesPerSec / 8);
}

WORD InitPcmFormat(WAVEFORMATEX* format, DWORD samplesPerSecond, WORD channels, WORD bitsPerSample)
{
    // Computed before the null test, so a null format still yields the alignment, e.g. 2 channels
    // × 16 bits / 8 = 4.
    const WORD blockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    if (format == nullptr) {
        return blockAlign;
    }
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = channels;
    format->nSamplesPerSec = samplesPerSecond;
    format->nBlockAlign = blockAlign;
    format->nAvgBytesPerSec = SaturateToDword(uint64_t{samplesPerSecond} * blockAlign);
    format->wBitsPerSample = bitsPerSample;
    format->cbSize = 0;
    return blockAlign;
}

bool StartMonoPcmConversion(const BYTE* source, const WAVEFORMATEX* sourceFormat, const BYTE* destination,
                            WAVEFORMATEX* outputFormat)
{
    if (sourceFormat == nullptr) {
        return false;
    }
    // The output block is filled even when source or destination is missing; only the return value
    // reports them.
    InitPcmFormat(outputFormat, sourceFormat->nSamplesPerSec, 1);
    return source != nullptr && destination != nullptr;
}

WORD GetFormatExtraSize(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_ADPCM:
        return sizeof(kAdpcmExtra);
    case WAVE_FORMAT_GSM610:
        return sizeof(kGsmSamplesPerBlock);
    default:
        return 0;
    }
}

void InitFormatForTag(WAVEFORMATEX* format, WORD tag, DWORD samplesPerSecond, WORD channels, DWORD bitRate,
                      DWORD formatSize)
{
    if (format == nullptr) {
        return;
    }
    // A zero-filled block never matches, since every tag in the table is nonzero, so it is always
    // filled.
    if (format->wFormatTag == tag && format->nSamplesPerSec == samplesPerSecond &&
        format->nChannels == channels && (bitRate == 0 || bitRate == format->nAvgBytesPerSec)) {
        return;
    }
    // G.722.1 at 16000 Hz traces to 16000 / 8 = 2000 bytes/s for the 16K tag and 16000 / 4 = 4000
    // for the 32K tag.
    DWORD average = 0;
    WORD blockAlign = 0;
    WORD bits = 0;
    switch (tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_MPEG:
        blockAlign = static_cast<WORD>(2 * channels);
        average = SaturateToDword(uint64_t{samplesPerSecond} * blockAlign);
        bits = 16;
        break;
    case WAVE_FORMAT_ADPCM:
        average = SaturateToDword(uint64_t{samplesPerSecond} * 2);
        blockAlign = 512;
        bits = 4;
        break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        average = samplesPerSecond;
        blockAlign = 1;
        bits = 8;
        break;
    case WAVE_FORMAT_GSM610:
        average = SaturateToDword(uint64_t{samplesPerSecond} * 2);
        blockAlign = 65;
        bits = 0;
        break;
    case WAVE_FORMAT_G726:
        average = bitRate;
        blockAlign = 1;
        bits = 8;
        break;
    case WAVE_FORMAT_G7221_16K:
        average = samplesPerSecond / 8;
        blockAlign = 40;
        bits = 1;
        break;
    case WAVE_FORMAT_G7221_32K:
        average = samplesPerSecond / 4;
        blockAlign = 80;
        bits = 2;
        break;
    default:
        // An unknown tag leaves every field, cbSize included, untouched.
        return;
    }
    format->wFormatTag = tag;
    format->nChannels = channels;
    format->nSamplesPerSec = samplesPerSecond;
    format->nAvgBytesPerSec = average;
    format->nBlockAlign = blockAlign;
    format->wBitsPerSample = bits;
    const WORD extraSize = GetFormatExtraSize(tag);
    // ADPCM in a plain block: 18 < 18 + 32, so cbSize is 0 and nothing is written past the block.
    const bool room = formatSize >= sizeof(WAVEFORMATEX) + extraSize;
    format->cbSize = room ? extraSize : 0;
    if (!room) {
        return;
    }
    // The extra bytes start right after the fixed fields, inside the caller's larger block.
    BYTE* extra = reinterpret_cast<BYTE*>(format) + sizeof(WAVEFORMATEX);
    if (tag == WAVE_FORMAT_ADPCM) {
        std::memcpy(extra, kAdpcmExtra, sizeof(kAdpcmExtra)); // little-endian words, as stored
    } else if (tag == WAVE_FORMAT_GSM610) {
        std::memcpy(extra, &kGsmSamplesPerBlock, sizeof(kGsmSamplesPerBlock));
    }
}

DWORD GetWavHeaderSize(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_ADPCM:
        return 90;
    case WAVE_FORMAT_GSM610:
        return 60;
    default:
        return 44;
    }
}

double ComputeLevel(const short* samples, DWORD byteLength)
{
    const DWORD count = byteLength / 2;
    if (samples == nullptr || count == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (DWORD i = 0; i < count; ++i) {
        // Squares are summed as doubles, so no sample count overflows the total.
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    // Every sample at 16384 gives a root mean square of 16384 and level 8; all -32768 gives just
    // over 16, hence the cap.
    return std::min(16.0, std::sqrt(sum / count) * 16.0 / 32768.0);
}

DWORD BytesToMilliseconds(DWORD byteCount, DWORD samplesPerSecond, WORD channels)
{
    if (samplesPerSecond == 0 || channels == 0) {
        return 0;
    }
    // 16000 bytes at 8000 Hz mono give 16000 × 1000 / 8000 / 2 / 1 = 1000 ms; the added 0.5 rounds
    // before truncation.
    return static_cast<DWORD>(static_cast<double>(byteCount) * 1000.0 / samplesPerSecond / 2.0 / channels +
                              0.5);
}

DWORD MillisecondsToPcmBytes(DWORD milliseconds, DWORD samplesPerSecond, WORD channels)
{
    // Dividing by 500 is 2 bytes per sample over 1000 ms: 1000 ms at 8000 Hz mono gives 16000.
    const uint64_t bytes = uint64_t{milliseconds} * samplesPerSecond * channels / 500;
    return bytes > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<DWORD>(bytes);
}

DWORD ResamplePcm16(const short* input, DWORD inputBytes, DWORD oldRate, DWORD newRate, short* output,
                    DWORD outputCapacity)
{
    if (input == nullptr || output == nullptr || oldRate == 0 || newRate == 0) {
        return 0;
    }
    const DWORD inputSamples = inputBytes / 2;
    uint64_t outputBytes = uint64_t{inputBytes} * newRate / oldRate;
    // Clearing bit 0 keeps whole samples: 1000 bytes from 16000 to 11025 Hz give 689, lowered to
    // 688 (344 samples).
    outputBytes = std::min<uint64_t>(outputBytes, outputCapacity) & ~uint64_t{1};
    const DWORD outputSamples = static_cast<DWORD>(outputBytes / 2);
    for (DWORD i = 0; i < outputSamples; ++i) {
        const uint64_t from = uint64_t{i} * oldRate / newRate;
        // An index past the input repeats the last sample, or gives 0 when there is no input.
        output[i] = from < inputSamples ? input[from] : (inputSamples != 0 ? input[inputSamples - 1] : 0);
    }
    return outputSamples * 2;
}

void RoundTimeTo40Ms(CDateTimeMs& time, bool next)
{
    // A second holds 25 steps of 40 ms, so only the milliseconds move unless rounding up passes
    // the second.
    const int milliseconds = time.GetMilliseconds();
    // The double modulo keeps past in 0..39 even for a negative value. For 523 ms past is 3: down
    // gives 520, up adds 37 to reach 560.
    const int past = ((milliseconds % 40) + 40) % 40;
    if (past == 0) {
        return;
    }
    if (next) {
        time = time.AddMs(40 - past);
    } else {
        time.SetMilliseconds(milliseconds - past);
    }
}

DWORD GetPcm16Peak(const short* samples, DWORD byteLength)
{
    DWORD peak = 0;
    if (samples == nullptr) {
        return 0;
    }
    for (DWORD i = 0; i < byteLength / 2; ++i) {
        // Widened to int before abs, so -32768 gives 32768 instead of overflowing a short.
        peak = std::max<DWORD>(peak, static_cast<DWORD>(std::abs(static_cast<int>(samples[i]))));
    }
    return peak;
}

void ScalePcm16ToPeak(short* samples, DWORD byteLength, DWORD peak)
{
    if (samples == nullptr || peak == 0) {
        return;
    }
    for (DWORD i = 0; i < byteLength / 2; ++i) {
        // With peak 16384, 8192 becomes 16383 and -16384 becomes -32767; samples beyond the peak
        // are clamped.
        const int64_t scaled = int64_t{samples[i]} * 32767 / static_cast<int64_t>(peak);
        samples[i] = static_cast<short>(std::clamp<int64_t>(scaled, -32768, 32767));
    }
}

int GetGainSixteenths(int step)
{
    // -3 gives 1 and 20 gives 16.
    return std::clamp(step, 0, 15) + 1;
}
