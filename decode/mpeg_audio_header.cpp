/*
 * Turns the fields of a CMpegAudioHeader into bit rates, sampling rates and frame lengths through
 * two lookup tables, and checks a header against the general MPEG audio rules, against the
 * recorder form or against another header. FromBytes builds the little-endian word that every
 * field getter reads. GetFrameLength is built on GetBitrate and GetSampleRate, and
 * GetMainDataLength is built on GetFrameLength.
 */
#include "decode/mpeg_audio_header.h"

namespace {

// kbit/s by bitrate_index (ISO/IEC 11172-3 clause 2.4.2.3, ISO/IEC 13818-3 clause 2.4.2.3); the
// low-sampling-frequency rows serve MPEG-2 and MPEG 2.5.
const int kBitrates[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

// Hz by sampling_frequency: MPEG-1, MPEG-2, MPEG 2.5.
const int kSampleRates[3][4] = {
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
};

} // namespace

CMpegAudioHeader CMpegAudioHeader::FromBytes(const BYTE* data)
{
    // The first byte becomes bits 0-7, so the 0xFF sync byte lands in the low byte that IsSync
    // masks with 0xE0FF.
    return CMpegAudioHeader(static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
                            (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24));
}

int CMpegAudioHeader::GetBitrate() const
{
    const int layer = GetLayer();
    // The reserved layer code gives 4. Returning early keeps layer - 1 inside the table's three
    // rows.
    if (layer < 1 || layer > 3) {
        return 0;
    }
    // MPEG-2 and MPEG 2.5 both take the low-sampling-frequency half of the table, and the 4-bit
    // index can never leave the 16 columns.
    return kBitrates[IsLowSamplingFrequency() ? 1 : 0][layer - 1][GetBitrateIndex()];
}

int CMpegAudioHeader::GetSampleRate() const
{
    // MPEG 2.5 is tested first, because it also counts as low sampling frequency.
    const int row = IsMpeg25() ? 2 : (IsLowSamplingFrequency() ? 1 : 0);
    return kSampleRates[row][GetSampleRateIndex()];
}

int CMpegAudioHeader::GetFrameLength() const
{
    const int rate = GetSampleRate();
    if (rate == 0) {
        return 0;
    }
    const int bitrate = GetBitrate();
    if (GetLayer() == 1) {
        return (GetPadding() + 12000 * bitrate / rate) * 4;
    }
    const int factor = IsLowSamplingFrequency() ? 72000 : 144000;
    // Here is a worked case for 192 kbit/s at 48000 Hz without padding: 192 * 144000 / 48000 = 576
    // bytes. Every low-sampling-frequency header uses 72000.
    return GetPadding() + bitrate * factor / rate;
}

int CMpegAudioHeader::GetMainDataLength() const
{
    // Layer III side information (ISO/IEC 11172-3 clause 2.4.1.7, ISO/IEC 13818-3 clause 2.4.1.7).
    int sideInformation = 0;
    if (IsLowSamplingFrequency()) {
        sideInformation = IsStereo() ? 17 : 9;
    } else {
        sideInformation = IsStereo() ? 32 : 17;
    }
    // Here is a worked case for MPEG-1 stereo with a CRC and a 576-byte frame: 576 + 0 - 32 - 2 =
    // 542.
    return GetFrameLength() + (HasCrc() ? 0 : 2) - sideInformation - 2;
}

BOOL CMpegAudioHeader::IsValid() const
{
    return IsSync() && GetLayer() != 4 && GetBitrateIndex() != 15 && GetSampleRateIndex() != 3;
}

BOOL CMpegAudioHeader::IsRecorderFormat() const
{
    // Free format (bit-rate index 0) passes this test, and GetBitrate then gives 0 for it.
    return IsSync() && !IsLowSamplingFrequency() && GetLayer() == 2 && GetBitrateIndex() != 15 &&
           GetSampleRateIndex() == 1 && GetEmphasis() == 0 && GetModeExtension() == 0 && IsStereo() &&
           HasCrc() && GetPadding() == 0;
}

BOOL CMpegAudioHeader::IsSameStream(const CMpegAudioHeader& other) const
{
    // Bits 11-12 are compared raw, so MPEG-2 and MPEG 2.5 headers count as different streams.
    const DWORD versionBits = 3u << 11;
    if ((m_word & versionBits) != (other.m_word & versionBits) || GetLayer() != other.GetLayer() ||
        GetSampleRateIndex() != other.GetSampleRateIndex()) {
        return FALSE;
    }
    return GetLayer() == 3 || GetBitrateIndex() == other.GetBitrateIndex();
}
