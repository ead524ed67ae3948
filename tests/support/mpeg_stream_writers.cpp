/*
 * Builds the byte layouts declared in the header: PES packets, MPEG-2 pack headers, padding
 * packets and the type 13 checksum trailer. MakeProgramStreamPack is the main path. It takes
 * MakePackHeader's 14 bytes and adds two stuffing bytes, then appends the already built PES
 * packets. PadToMultipleOf4, working through MakePaddingPacket, and AppendChecksumTrailer then
 * close the pack. Every builder works on plain byte vectors and keeps the 4-byte alignment the
 * readers' scanners expect.
 */
#include "tests/support/mpeg_stream_writers.h"

#include "core/checksum.h"
#include "tests/support/frame_payloads.h"

#include <algorithm>

namespace reelo::test {
namespace {

void PutBigEndian16(std::vector<BYTE>& bytes, size_t at, unsigned value)
{
    bytes[at] = static_cast<BYTE>(value >> 8);
    bytes[at + 1] = static_cast<BYTE>(value);
}

// The five bytes of a PTS with the '0010' prefix.
void AppendPts(std::vector<BYTE>& bytes, uint64_t pts)
{
    // Only 33 bits fit, and the first, third and fifth bytes each end in a marker bit. Example:
    // pts 90000 gives 21 00 05 BF 21.
    pts &= 0x1FFFFFFFFull;
    bytes.push_back(static_cast<BYTE>(0x21 | ((pts >> 29) & 0x0E)));
    bytes.push_back(static_cast<BYTE>(pts >> 22));
    bytes.push_back(static_cast<BYTE>(0x01 | ((pts >> 14) & 0xFE)));
    bytes.push_back(static_cast<BYTE>(pts >> 7));
    bytes.push_back(static_cast<BYTE>(0x01 | ((pts << 1) & 0xFE)));
}

void AppendTrailer(std::vector<BYTE>& pack, BYTE secondLetter)
{
    // The sum covers every byte already in pack, taken before the trailer is added, and is stored
    // lowest byte first.
    const DWORD sum = static_cast<DWORD>(ByteSum(pack.data(), pack.size()));
    // A private stream 1 packet of length 6 holds two signature letters and the four sum bytes, 12
    // bytes in all.
    const BYTE head[8] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x06, 'Z', secondLetter};
    pack.insert(pack.end(), head, head + 8);
    for (int i = 0; i < 4; ++i) {
        pack.push_back(static_cast<BYTE>(sum >> (8 * i)));
    }
}

} // namespace

std::vector<BYTE> MakePesPacket(BYTE streamId, const std::vector<BYTE>& payload, LONGLONG pts,
                                bool alignPicture)
{
    std::vector<BYTE> packet = {0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x80};
    const bool hasPts = pts != kNoTimeStamp;
    // PTS_DTS_flags is 0x80 for a PTS alone and 0 for none.
    packet.push_back(hasPts ? 0x80 : 0x00);
    // PES_header_data_length 7 fills the header to 16 bytes: five PTS bytes and two stuffing
    // bytes, or seven stuffing bytes when there is no PTS.
    packet.push_back(static_cast<BYTE>(kVideoPesHeaderSize - 9));
    if (hasPts) {
        AppendPts(packet, static_cast<uint64_t>(pts));
    }
    while (packet.size() < kVideoPesHeaderSize) {
        packet.push_back(0xFF); // header stuffing
    }
    // A negative result means no picture start code was found, so the payload is copied whole.
    const long picture = alignPicture ? FindPictureStartCode(payload) : -1;
    if (picture >= 0) {
        // Zero bytes in front of the picture start code put it at a 4-aligned packet offset.
        packet.insert(packet.end(), payload.begin(), payload.begin() + picture);
        // Example: a start code 6 bytes into the payload would sit at packet offset 22, so two
        // zeros move it to 24.
        while ((packet.size() % 4) != 0) {
            packet.push_back(0x00);
        }
        packet.insert(packet.end(), payload.begin() + picture, payload.end());
    } else {
        packet.insert(packet.end(), payload.begin(), payload.end());
    }
    // This padding also runs when no start code was found, so every packet built with alignPicture
    // ends on a multiple of 4.
    if (alignPicture) {
        while ((packet.size() % 4) != 0) {
            packet.push_back(0x00);
        }
    }
    const size_t length = packet.size() - 6;
    // PES_packet_length counts the bytes after the length field, and anything above 0xFFFF is
    // written as 0.
    PutBigEndian16(packet, 4, length <= 0xFFFF ? static_cast<unsigned>(length) : 0u);
    return packet;
}

std::vector<BYTE> MakeVideoPesPacket(const std::vector<BYTE>& elementaryStream, LONGLONG pts)
{
    return MakePesPacket(0xE0, elementaryStream, pts, true);
}

// The 33-bit base is split into 3, 15 and 15 bits around marker bits behind the '01' prefix, and
// the 9-bit extension follows. The header is always 14 bytes.
std::vector<BYTE> MakePackHeader(uint64_t scrBase, unsigned scrExtension, DWORD muxRate)
{
    scrBase &= 0x1FFFFFFFFull;
    scrExtension %= 300;
    std::vector<BYTE> header = {0x00, 0x00, 0x01, 0xBA};
    header.push_back(static_cast<BYTE>(0x44 | ((scrBase >> 27) & 0x38) | ((scrBase >> 28) & 0x03)));
    header.push_back(static_cast<BYTE>(scrBase >> 20));
    header.push_back(static_cast<BYTE>(0x04 | ((scrBase >> 12) & 0xF8) | ((scrBase >> 13) & 0x03)));
    header.push_back(static_cast<BYTE>(scrBase >> 5));
    header.push_back(static_cast<BYTE>(0x04 | ((scrBase << 3) & 0xF8) | ((scrExtension >> 7) & 0x03)));
    header.push_back(static_cast<BYTE>(0x01 | ((scrExtension << 1) & 0xFE)));
    // The 22-bit mux rate is followed by two marker bits.
    muxRate &= 0x3FFFFF;
    header.push_back(static_cast<BYTE>(muxRate >> 14));
    header.push_back(static_cast<BYTE>(muxRate >> 6));
    header.push_back(static_cast<BYTE>(0x03 | ((muxRate << 2) & 0xFC)));
    header.push_back(0xF8); // reserved bits, no pack stuffing
    return header;
}

std::vector<BYTE> MakePaddingPacket(size_t totalSize)
{
    // 6 bytes is the bare start code plus length field, and 65541 is 6 plus the largest length,
    // 65535. Sizes outside this range are clamped, not refused.
    totalSize = std::clamp<size_t>(totalSize, 6, 65541);
    std::vector<BYTE> packet = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x00};
    PutBigEndian16(packet, 4, static_cast<unsigned>(totalSize - 6));
    packet.resize(totalSize, 0xFF);
    return packet;
}

void PadToMultipleOf4(std::vector<BYTE>& bytes, size_t minimumSize)
{
    // Large gaps first, in whole padding packets, keeping at least 6 bytes for the last one.
    while (bytes.size() + 65541 + 6 <= minimumSize) {
        // 65540 is a multiple of 4, so each whole packet leaves the alignment as it was.
        const std::vector<BYTE> padding = MakePaddingPacket(65540);
        bytes.insert(bytes.end(), padding.begin(), padding.end());
    }
    size_t need = bytes.size() < minimumSize ? minimumSize - bytes.size() : 0;
    if (need == 0 && (bytes.size() % 4) == 0) {
        return;
    }
    // 6 is the smallest padding packet, so even a 1-byte shortfall grows to 6. Example: 30 bytes
    // with no minimum need 6, and 36 is aligned. 31 bytes with minimum 40 need 9, which gives
    // exactly 40.
    need = std::max<size_t>(need, 6);
    while (((bytes.size() + need) % 4) != 0) {
        ++need;
    }
    const std::vector<BYTE> padding = MakePaddingPacket(need);
    bytes.insert(bytes.end(), padding.begin(), padding.end());
}

std::vector<BYTE> MakeProgramStreamPack(uint64_t scrBase, const std::vector<BYTE>& videoPes,
                                        const std::vector<std::vector<BYTE>>& audioPes, bool checksumTrailer,
                                        size_t minimumSize)
{
    std::vector<BYTE> pack = MakePackHeader(scrBase);
    // Two bytes of pack stuffing keep the video packet (and its picture start code) 4-aligned.
    pack.back() = 0xFA;
    // 0xFA is the reserved bits with a stuffing length of 2, matching these two 0xFF bytes, so 14
    // + 2 = 16.
    pack.push_back(0xFF);
    pack.push_back(0xFF);
    pack.insert(pack.end(), videoPes.begin(), videoPes.end());
    for (const std::vector<BYTE>& audio : audioPes) {
        pack.insert(pack.end(), audio.begin(), audio.end());
    }
    // The trailer's 12 bytes are taken off the minimum, so header, packets, padding and trailer
    // together reach minimumSize. Because 12 is a multiple of 4, the trailer keeps the end
    // aligned.
    const size_t trailer = checksumTrailer ? kChecksumTrailerSize : 0;
    PadToMultipleOf4(pack, minimumSize > trailer ? minimumSize - trailer : 0);
    if (checksumTrailer) {
        AppendChecksumTrailer(pack);
    }
    return pack;
}

void AppendChecksumTrailer(std::vector<BYTE>& pack)
{
    AppendTrailer(pack, 'K');
}

void AppendBadChecksumTrailer(std::vector<BYTE>& pack)
{
    AppendTrailer(pack, 'X');
}

long FindAlignedStartCode(const std::vector<BYTE>& bytes, BYTE code)
{
    // Only offsets 0, 4, 8 and so on are checked, so a code at an unaligned offset is not found.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

} // namespace reelo::test
