/*
 * Picks a codec from the WAVE format tag and forwards each decode to it, keeping one codec alive
 * across calls with the same tag. Decode stores the codec's output format in a member and copies
 * it to the caller.
 */
#include "decode/audio_decoder.h"

#include "decode/acm_audio_codec.h"
#include "decode/audio_format.h"
#include "decode/g711_codec.h"
#include "decode/g7221_codec.h"
#include "decode/g726_codec.h"
#include "decode/mpeg_audio_codec.h"
#include "decode/pcm_audio_codec.h"

namespace {

// Any tag without a case returns null, which Decode reports as 0 bytes written.
std::unique_ptr<CAudioCodec> CreateCodecForTag(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_PCM:
        return std::make_unique<CPcmAudioCodec>();
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_GSM610:
        return std::make_unique<CAcmAudioCodec>();
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        return std::make_unique<CG711Codec>();
    case WAVE_FORMAT_MPEG:
        return std::make_unique<CMpegAudioCodec>();
    case WAVE_FORMAT_G726:
        return std::make_unique<CG726Codec>();
    case WAVE_FORMAT_G7221_16K:
    case WAVE_FORMAT_G7221_32K:
        return std::make_unique<CG7221Codec>();
    default:
        return nullptr;
    }
}

} // namespace

CAudioDecoder::CAudioDecoder() = default;

CAudioDecoder::~CAudioDecoder() = default;

void CAudioDecoder::SelectCodec(WORD tag)
{
    if (tag != m_currentTag || m_codec == nullptr) {
        // The old codec is destroyed before the new one is made, so an ACM codec's driver is
        // closed first.
        m_codec.reset();
        m_codec = CreateCodecForTag(tag);
    }
    // The tag is recorded even when no codec exists, and the null codec makes the next call with
    // that tag try to create one again.
    m_currentTag = tag;
}

DWORD CAudioDecoder::Decode(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                            BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    if (sourceFormat == nullptr) {
        return 0;
    }
    SelectCodec(sourceFormat->wFormatTag);
    if (m_codec == nullptr) {
        return 0;
    }
    const DWORD written =
        m_codec->Convert(source, sourceLength, sourceFormat, destination, capacity, &m_outputFormat, limit);
    if (outputFormat != nullptr) {
        *outputFormat = m_outputFormat;
    }
    return written;
}
