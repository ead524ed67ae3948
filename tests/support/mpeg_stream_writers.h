// MPEG stream packing for test footage: PES packets of one picture each (types 4, 5, 6, 8, 10),
// MPEG-2 program-stream packs of one picture each (types 12 and 13), the padding stream and the
// checksum trailer of type 13.
//
// The stream scanners of the readers look for start codes at 4-byte steps only, so every packet
// and pack here is a multiple of 4 bytes long (the next one then starts 4-aligned after it), and
// the picture start code 00 00 01 00 inside it lies at a 4-aligned offset from its first byte:
// the PES header is 16 bytes (stuffing after the optional PTS), zero bytes are put in front of the
// picture start code where needed (allowed before any MPEG video start code) and zero bytes close
// the packet up to the next multiple of 4.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reelo::test {

inline constexpr size_t kVideoPesHeaderSize = 16;
inline constexpr size_t kPackHeaderSize = 14;
inline constexpr size_t kChecksumTrailerSize = 12;
inline constexpr LONGLONG kNoTimeStamp = -1;

// A PES packet of the stream (0xE0 video, 0xC0 audio) with a 16-byte header (PTS in 90 kHz units
// when pts is not kNoTimeStamp). Video packets align the picture start code as above and are
// padded with zero bytes to a multiple of 4. PES_packet_length is 0 when the packet exceeds 65541
// bytes.
std::vector<BYTE> MakePesPacket(BYTE streamId, const std::vector<BYTE>& payload, LONGLONG pts = kNoTimeStamp,
                                bool alignPicture = true);
std::vector<BYTE> MakeVideoPesPacket(const std::vector<BYTE>& elementaryStream, LONGLONG pts = kNoTimeStamp);

// An MPEG-2 pack header (00 00 01 BA) with the system clock reference (90 kHz base and 27 MHz
// extension 0..299) and the mux rate in units of 50 bytes per second.
std::vector<BYTE> MakePackHeader(uint64_t scrBase, unsigned scrExtension = 0, DWORD muxRate = 20000);
// A padding stream packet (00 00 01 BE) of totalSize bytes (at least 6, at most 65541).
std::vector<BYTE> MakePaddingPacket(size_t totalSize);
// Appends padding packets so that bytes.size() becomes a multiple of 4 and at least minimumSize.
void PadToMultipleOf4(std::vector<BYTE>& bytes, size_t minimumSize = 0);

// One pack: the pack header at scr, the video PES packet, the audio PES packets (in that order),
// and padding to a multiple of 4 (at least minimumSize bytes); with checksumTrailer the type 13
// trailer closes it.
std::vector<BYTE> MakeProgramStreamPack(uint64_t scrBase, const std::vector<BYTE>& videoPes,
                                        const std::vector<std::vector<BYTE>>& audioPes, bool checksumTrailer,
                                        size_t minimumSize = 0);

// Appends 00 00 01 BD 00 06 'Z' 'K' and the low 32 bits of the byte sum of the bytes before it.
void AppendChecksumTrailer(std::vector<BYTE>& pack);
// The trailer of a pack with a wrong signature ('Z' 'X'), same sum.
void AppendBadChecksumTrailer(std::vector<BYTE>& pack);

// Offset of the first 00 00 01 xx code with xx = code at a 4-aligned offset; -1 when none.
long FindAlignedStartCode(const std::vector<BYTE>& bytes, BYTE code);

} // namespace reelo::test
