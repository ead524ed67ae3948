// CMpegAudioHeader: the 32-bit header of an MPEG audio frame (ISO/IEC 11172-3 clause 2.4.1.3,
// ISO/IEC 13818-3 and the MPEG 2.5 extension).
//
// The four header bytes are held as a little-endian word, so the first byte (0xFF of the sync
// word) is bits 0-7, the second bits 8-15 and so on:
//   bits 13-15 sync (the top bits of the 11-bit syncword), 12-11 version (11 MPEG-1, 10 MPEG-2,
//   00 MPEG 2.5), 10-9 layer (11 I, 10 II, 01 III), 8 protection_bit (0: a CRC follows),
//   23-20 bitrate_index, 19-18 sampling_frequency, 17 padding_bit, 16 private_bit,
//   31-30 mode (11 single channel), 29-28 mode_extension, 27 copyright, 26 original, 25-24 emphasis.
#pragma once

#include "platform/win32/win_types.h"

class CMpegAudioHeader {
public:
    CMpegAudioHeader() = default;
    explicit CMpegAudioHeader(DWORD word) : m_word(word) {}
    virtual ~CMpegAudioHeader() = default;

    // The header from the four bytes at data (the caller guarantees four readable bytes).
    static CMpegAudioHeader FromBytes(const BYTE* data);

    DWORD GetWord() const { return m_word; }

    BOOL IsSync() const { return (m_word & 0xE0FFu) == 0xE0FFu; }
    // MPEG-2 or MPEG 2.5 (the half and quarter sampling frequencies).
    BOOL IsLowSamplingFrequency() const { return (m_word & (1u << 11)) == 0; }
    BOOL IsMpeg25() const { return IsLowSamplingFrequency() && (m_word & (1u << 12)) == 0; }
    // 1, 2 or 3; 4 for the reserved layer code.
    int GetLayer() const { return 4 - static_cast<int>((m_word >> 9) & 3u); }
    BOOL HasCrc() const { return (m_word & (1u << 8)) == 0; }
    int GetBitrateIndex() const { return static_cast<int>((m_word >> 20) & 15u); }
    int GetSampleRateIndex() const { return static_cast<int>((m_word >> 18) & 3u); }
    int GetPadding() const { return static_cast<int>((m_word >> 17) & 1u); }
    int GetPrivateBit() const { return static_cast<int>((m_word >> 16) & 1u); }
    int GetCopyright() const { return static_cast<int>((m_word >> 27) & 1u); }
    int GetOriginal() const { return static_cast<int>((m_word >> 26) & 1u); }
    int GetEmphasis() const { return static_cast<int>((m_word >> 24) & 3u); }
    int GetModeExtension() const { return static_cast<int>((m_word >> 28) & 3u); }
    // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
    int GetChannelMode() const { return static_cast<int>(m_word >> 30); }
    BOOL IsStereo() const { return m_word < 0xC0000000u; }

    // kbit/s from the bit-rate tables by version and layer; 0 for the free format, the forbidden
    // index 15 and the reserved layer.
    int GetBitrate() const;
    // Hz; 0 for the reserved index 3.
    int GetSampleRate() const;
    // Bytes of the whole frame, header included; 0 when the sampling frequency is reserved.
    int GetFrameLength() const;
    // The Layer II frame length at 48 kHz: padding + 3 x bit rate.
    int GetLayer2FrameLength48k() const { return GetPadding() + 3 * GetBitrate(); }
    // The frame length, plus 2 without a CRC, less the Layer III side information of the version
    // and channel mode, less 2.
    int GetMainDataLength() const;

    // Sync, a defined layer, bit-rate index not 15, sampling index not 3.
    BOOL IsValid() const;
    // The one form the recorders write: MPEG-1 Layer II at 48 kHz, stereo (not single channel)
    // without mode extension or emphasis, with a CRC and without padding.
    BOOL IsRecorderFormat() const;
    // Same version, layer and sampling frequency, and (but for Layer III, which may switch bit
    // rates between frames) the same bit-rate index.
    BOOL IsSameStream(const CMpegAudioHeader& other) const;

private:
    DWORD m_word = 0;
};
