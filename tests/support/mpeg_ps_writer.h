// Program streams written by hand for the demultiplexer's tests: MPEG-2 and ISO/IEC 11172-1 pack
// headers and PES packets, byte by byte, with room for malformed lengths.
#pragma once

#include "platform/win32/win_types.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reelo::test {

// Writes program-stream packs and packets.
class MpegPsWriter {
public:
    MpegPsWriter& Code(uint32_t code)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<BYTE>(code >> shift));
        }
        return *this;
    }
    MpegPsWriter& Mpeg2Pack(int stuffing = 0)
    {
        Code(0x000001BA);
        const BYTE fields[] = {0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3};
        bytes.insert(bytes.end(), fields, fields + 9);
        bytes.push_back(static_cast<BYTE>(0xF8 | stuffing));
        bytes.insert(bytes.end(), stuffing, 0xFF);
        return *this;
    }
    MpegPsWriter& Mpeg1Pack()
    {
        Code(0x000001BA);
        const BYTE fields[] = {0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
        bytes.insert(bytes.end(), fields, fields + 8);
        return *this;
    }
    // An MPEG-2 PES packet with a PTS (headerDataLength normally 5) and the payload.
    MpegPsWriter& Mpeg2Packet(int streamId, const std::vector<BYTE>& payload, int headerDataLength = 5,
                              int lengthCorrection = 0)
    {
        Code(0x00000100u | static_cast<uint32_t>(streamId));
        const int length = 3 + 5 + static_cast<int>(payload.size()) + lengthCorrection;
        bytes.push_back(static_cast<BYTE>(length >> 8));
        bytes.push_back(static_cast<BYTE>(length));
        bytes.push_back(0x81);
        bytes.push_back(0x80);
        bytes.push_back(static_cast<BYTE>(headerDataLength));
        const BYTE pts[] = {0x21, 0x00, 0x01, 0x00, 0x01};
        bytes.insert(bytes.end(), pts, pts + 5);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    // An ISO/IEC 11172-1 packet: two stuffing bytes, the STD buffer fields, a PTS.
    MpegPsWriter& Mpeg1Packet(int streamId, const std::vector<BYTE>& payload)
    {
        Code(0x00000100u | static_cast<uint32_t>(streamId));
        const int length = 2 + 2 + 5 + static_cast<int>(payload.size());
        bytes.push_back(static_cast<BYTE>(length >> 8));
        bytes.push_back(static_cast<BYTE>(length));
        const BYTE header[] = {0xFF, 0xFF, 0x60, 0x2E, 0x21, 0x00, 0x01, 0x00, 0x01};
        bytes.insert(bytes.end(), header, header + 9);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    std::vector<BYTE> bytes;
};

// The video bytes in an ISO/IEC 11172-1 system stream: an MPEG-1 pack header in front of every
// packet and video packets (stream 0xE0) of at most packetSize payload bytes.
inline std::vector<BYTE> WrapMpeg1SystemStream(const std::vector<BYTE>& video, int packetSize)
{
    MpegPsWriter writer;
    for (size_t at = 0; at < video.size(); at += static_cast<size_t>(packetSize)) {
        const size_t end = std::min(video.size(), at + static_cast<size_t>(packetSize));
        writer.Mpeg1Pack().Mpeg1Packet(0xE0, std::vector<BYTE>(video.begin() + static_cast<long>(at),
                                                               video.begin() + static_cast<long>(end)));
    }
    return writer.bytes;
}

} // namespace reelo::test
