/*
 * Decides from a frame's first two big-endian words whether it is refused, elementary video or a
 * program stream, and gathers the video of a program stream into one buffer. MpegDemultiplex calls
 * MpegProbeStream, which reads those words for MpegClassifyStream. Elementary data, and data
 * accepted without a pack start, is copied whole from its start or from its first sequence header.
 * Pack data is walked packet by packet. Each pack header records in systemVersion whether the PES
 * headers after it are read in the MPEG-1 or the MPEG-2 form, and only the payload of streams 0xE0
 * to 0xEF is appended, within capacity.
 */
#include "codecs/mpeg2/mpeg_ps_demux.h"

#include "codecs/mpeg2/mpeg2_headers.h"

namespace {

// Callers guarantee four readable bytes at data; the probe checks size >= 8 before it reads two
// words.
DWORD BigEndian32(const BYTE* data)
{
    return (static_cast<DWORD>(data[0]) << 24) | (static_cast<DWORD>(data[1]) << 16) |
           (static_cast<DWORD>(data[2]) << 8) | data[3];
}

// The second word of an MP4 file is its first box's type. A box size such as 264 (bytes 00 00 01
// 08) would pass the start-code test on the first word, so these types refuse the data.
bool IsBoxType(DWORD word)
{
    const DWORD types[] = {0x6D6F6F76u /* moov */, 0x6D646174u /* mdat */, 0x66726565u /* free */,
                           0x736B6970u /* skip */, 0x75647461u /* udta */};
    for (const DWORD type : types) {
        if (word == type) {
            return true;
        }
    }
    return false;
}

} // namespace

// Skips 0xFF stuffing, then the two STD buffer bytes when the next byte starts with bits 01, then
// a time-stamp field sized by its high nibble: 0x3 takes 10 bytes, 0x2 takes five, and any other
// value takes one. Example: FF FF 21 with 20 bytes present gives at 2 and nibble 2, so the result
// is 7.
int Mpeg1PesHeaderLength(const BYTE* packet, int length)
{
    int at = 0;
    while (at < length && packet[at] == 0xFF) {
        ++at;
    }
    if (at < length && (packet[at] & 0xC0) == 0x40) {
        at += 2;
    }
    // Covers both a packet made only of stuffing and STD bytes that run past the end.
    if (at >= length) {
        return -1;
    }
    const BYTE marker = packet[at];
    const int rest = (marker & 0xF0) == 0x30 ? 10 : ((marker & 0xF0) == 0x20 ? 5 : 1);
    return at + rest <= length ? at + rest : -1;
}

MpegStreamKind MpegProbeStream(const BYTE* data, int size)
{
    if (data == nullptr || size < 8) {
        return MpegStreamKind::Refused;
    }
    return MpegClassifyStream(BigEndian32(data), BigEndian32(data + 4));
}

MpegStreamKind MpegClassifyStream(DWORD first, DWORD second)
{
    const bool startCode = (first & 0xFFFFFF00u) == 0x00000100u;
    // The accepted openings are a start-code prefix 00 00 01 xx, the bytes 00 00 00 01, a word
    // whose top 12 bits are all set, and one fixed word; anything else is refused.
    if (!(startCode || first == 1 || (first & 0xFFF00000u) == 0xFFF00000u || first == 0x49443303u)) {
        return MpegStreamKind::Refused;
    }
    if (IsBoxType(second)) {
        return MpegStreamKind::Refused;
    }
    // Start codes 0x100 to 0x11F and 0x1B0 count as elementary. Every other accepted opening, the
    // pack start 0x1BA included, takes the program-stream path.
    if (first == 0x000001B0u || (first >= 0x00000100u && first <= 0x0000011Fu)) {
        return MpegStreamKind::Elementary;
    }
    return MpegStreamKind::ProgramStream;
}

MpegDemuxResult MpegDemultiplex(const BYTE* data, int size, MpegDemuxOutput* out, int capacity)
{
    // The reset comes first, so a refusal leaves an empty buffer and version 0 rather than the
    // previous frame's values.
    out->video.clear();
    out->systemVersion = 0;
    out->packets = 0;
    const MpegStreamKind kind = MpegProbeStream(data, size);
    if (kind == MpegStreamKind::Refused) {
        return MpegDemuxResult::Refused;
    }
    // Copies from `from` to the end in one piece; more than capacity bytes returns TooLarge and
    // leaves video empty.
    auto takeRaw = [&](int from) {
        if (size - from > capacity) {
            return MpegDemuxResult::TooLarge;
        }
        out->video.assign(data + from, data + size);
        return MpegDemuxResult::Ok;
    };
    if (kind == MpegStreamKind::Elementary) {
        out->systemVersion = 4;
        return takeRaw(0);
    }
    const DWORD first = BigEndian32(data);
    if (first != 0x000001BAu) {
        // No system layer: the video from its first sequence header on.
        int code = 0;
        int at = Mpeg2FindStartCode(data, size, 0, &code);
        // Each search resumes 4 bytes past the last hit so that the same start code is not found
        // again; a negative code means the scan ran out.
        while (code >= 0 && code != kMpeg2SequenceHeaderCode) {
            at = Mpeg2FindStartCode(data, size, at + 4, &code);
        }
        if (code < 0) {
            // With no sequence header the result is Ok, with an empty buffer and systemVersion 0.
            return MpegDemuxResult::Ok; // no video
        }
        out->systemVersion = 4;
        return takeRaw(at);
    }
    int at = 0;
    while (at + 4 <= size) {
        const DWORD code = BigEndian32(data + at);
        // Packets are read back to back with no resync, so any word that is not 00 00 01 xx ends
        // the walk.
        if ((code & 0xFFFFFF00u) != 0x00000100u || code == 0x000001B9u) {
            break; // not a start code, or the program end
        }
        at += 4;
        if (code == 0x000001BAu) {
            if (at >= size) {
                break;
            }
            // An MPEG-2 pack is 10 fixed bytes, then the number of stuffing bytes given by the low
            // 3 bits of the last fixed byte. A last byte of 0xFB moves at by 13.
            if ((data[at] & 0xC0) == 0x40) { // MPEG-2 pack header
                out->systemVersion = 2;
                if (at + 10 > size) {
                    break;
                }
                at += 10 + (data[at + 9] & 7);
            } else if ((data[at] & 0xF0) == 0x20) { // MPEG-1 pack header
                out->systemVersion = 1;
                // The MPEG-1 pack is 8 bytes after its start code; the loop test at + 4 <= size
                // stops a pack that runs past the frame.
                at += 8;
            } else {
                break;
            }
            continue;
        }
        // Codes below 0x1BB, other than the pack start, carry no length field, so the walk stops
        // there.
        if (code < 0x000001BBu || at + 2 > size) {
            break; // a code that starts no packet
        }
        const int length = (data[at] << 8) | data[at + 1];
        at += 2;
        if (code == 0x000001BBu) {
            at += length; // system header: read over
            continue;
        }
        const BYTE* packet = data + at;
        // A packet cut off by the end of the frame contributes only the bytes present, and at
        // still moves by the full length, so the loop ends after it. Example: length 2000 with 500
        // bytes left gives available 500.
        const int available = size - at < length ? size - at : length;
        at += length;
        // Zero-length video packets are skipped as well, so neither header parser sees an empty
        // packet.
        if (length == 0 || code < 0x000001E0u || code > 0x000001EFu) {
            continue; // audio, private and padding streams are not kept
        }
        int header = 0;
        // The first packet always follows a pack header, so systemVersion is 1 or 2 here. The
        // MPEG-2 form is two flag bytes and a header-data length, so packet[2] = 5 gives an 8-byte
        // header.
        if (out->systemVersion == 1) {
            header = Mpeg1PesHeaderLength(packet, available);
        } else {
            header = available >= 3 ? 3 + packet[2] : -1;
            if (header > available) {
                header = -1;
            }
        }
        // Packets already appended stay in out->video, and packets counts them.
        if (header < 0) {
            return MpegDemuxResult::BadPesHeader;
        }
        const int payload = available - header;
        // The sum is formed in long long before the comparison; on TooLarge the payloads appended
        // before stay in the buffer.
        if (static_cast<long long>(out->video.size()) + payload > capacity) {
            return MpegDemuxResult::TooLarge;
        }
        out->video.insert(out->video.end(), packet + header, packet + header + payload);
        ++out->packets;
    }
    return MpegDemuxResult::Ok;
}
