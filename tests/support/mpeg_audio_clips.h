// MPEG-1 Layer II audio for tests, in the recorders' form: 48 kHz stereo at 192 kbit/s (576-byte
// frames) with a CRC, encoded with libavcodec's mp2 encoder, and its packing into PES packets of
// stream 0xC0 with the recorders' fixed 10-byte header behind the length field.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reelo::test {

inline constexpr size_t kRecorderMp2FrameLength = 576;
inline constexpr size_t kRecorderMp2FramePcmBytes = 1152 * 4;

// frameCount frames of a two-tone stereo signal; empty when the encoder is missing.
//
// libavcodec's mp2 encoder writes no CRC and fills its frames to the last bit, so there is no room
// to insert one. The signal is therefore encoded at 160 kbit/s (480-byte frames), whose frames use
// the same bit allocation table as 192 kbit/s at 48 kHz stereo (ISO/IEC 11172-3 table B.2a, 27
// subbands); each becomes a 192 kbit/s frame with a CRC, its audio data behind the CRC and zero
// bits filling it up to 576 bytes (ancillary data for a decoder).
std::vector<BYTE> EncodeRecorderMp2(int frameCount);

// Turns a 48 kHz stereo Layer II frame without a CRC, encoded with table B.2a, into a 576-byte
// 192 kbit/s frame with its CRC; empty for any other frame or one that does not fit.
std::vector<BYTE> MakeRecorderFrame(const BYTE* frame, size_t length);

// Writes the CRC of a Layer II frame with the table B.2a allocation (protection bit 0, the CRC at
// bytes 4-5, ISO/IEC 11172-3 clause 2.4.3.1: CRC-16 over the header's last two bytes, the bit
// allocation and the scale factor selection information).
void WriteLayer2Crc(BYTE* frame, size_t length);

// The ISO/IEC 11172-3 CRC-16 (x^16 + x^15 + x^2 + 1, start 0xFFFF) over bitCount bits of data,
// most significant first, continuing from crc.
uint16_t Layer2Crc(const BYTE* data, size_t bitCount, uint16_t crc = 0xFFFF);

// 16-bit interleaved PCM of the elementary stream as libavcodec's mp2 decoder gives it.
std::vector<int16_t> DecodeMp2WithLibavcodec(const std::vector<BYTE>& stream);

// The stream cut into audio PES packets of payloadSize bytes (the last one shorter), each with the
// 16-byte header of MakePesPacket (a PTS when pts is not negative).
std::vector<BYTE> PackAudioPes(const std::vector<BYTE>& stream, size_t payloadSize, LONGLONG pts = -1);

} // namespace reelo::test
