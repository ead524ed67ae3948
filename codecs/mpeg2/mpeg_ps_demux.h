// The probe and demultiplexer of MPEG program streams (ISO/IEC 13818-1 packs and PES packets, and
// the ISO/IEC 11172-1 system layer) as the recorders store them, one stored frame at a time: the
// payload of the video PES packets is gathered into one elementary-stream buffer for the video
// decoder. Data that begins with a sequence header is taken as elementary video as it stands.
//
// Every read is bounded by the frame: a header that claims more bytes than its packet or the
// frame holds ends the frame's packets there, and video that would not fit the buffer is refused.
#pragma once

#include "platform/win32/win_types.h"

#include <vector>

// What the first words of a frame say it holds.
enum class MpegStreamKind {
    Refused,       // no MPEG start code, or a transport stream, or an MP4 file
    ProgramStream, // anything else that opens with a start code or an MPEG audio sync
    Elementary,    // video elementary data (a sequence header or picture start code first)
};
MpegStreamKind MpegProbeStream(const BYTE* data, int size);
// The same decision from the first two big-endian words.
MpegStreamKind MpegClassifyStream(DWORD first, DWORD second);

// The length of an ISO/IEC 11172-1 packet header behind the packet's length field (stuffing
// bytes, the STD buffer fields and the time stamps), read from the length bytes at packet (the
// packet's bytes that are present); -1 when it runs past them.
int Mpeg1PesHeaderLength(const BYTE* packet, int length);

enum class MpegDemuxResult {
    Ok,
    Refused,      // the probe refused the data
    TooLarge,     // the video bytes exceed the buffer's capacity
    BadPesHeader, // a PES header longer than its packet; the packets before it are kept
};

struct MpegDemuxOutput {
    std::vector<BYTE> video; // the video elementary-stream bytes, in order
    int systemVersion = 0;   // 1 after an MPEG-1 pack header, 2 after an MPEG-2 one, 4 elementary
    int packets = 0;         // video PES packets taken
};

inline constexpr int kMpegVideoBufferCapacity = 1048576;

// Gathers the video of one stored frame into out (cleared first), at most capacity bytes.
MpegDemuxResult MpegDemultiplex(const BYTE* data, int size, MpegDemuxOutput* out,
                                int capacity = kMpegVideoBufferCapacity);
