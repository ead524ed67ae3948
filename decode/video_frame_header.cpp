/*
 * Turns stored frames and raw MPEG data into codec types and frame kinds, builds tags back from
 * them, probes raw H.264, HEVC, H.263, MPEG-4 and JPEG data, and rewrites MPEG-4 stream heads and
 * PES packets. ReadFrameCodecTag first tests the MPEG start codes and otherwise reads the tag in
 * biCompression, where CodecTypeFromLetters takes the low three bytes and FrameKindFromLetter
 * takes the top byte, each without regard to the other. MakeFrameCodecTag goes the opposite way,
 * but only for the codecs that have tags. The Annex B probes share FindAnnexBNalHeader, and the
 * start-code searches share IsStartCodePrefix, which leaves the bounds check to its caller.
 * JoinPesContinuations checks the whole buffer in one pass before a second pass moves any byte.
 */
#include "decode/video_frame_header.h"

#include "codecs/mpeg/start_codes.h"
#include "core/byte_order.h"

#include <algorithm>
#include <cstring>

namespace {

// Raw MPEG frames are probed for their picture header within this many bytes.
constexpr SIZE_T kMpegKindProbeBytes = 256;
// FindMpeg4VolHeader looks no further than this.
constexpr int kVolSearchBytes = 200;
// Header of the video PES packets joined by JoinPesContinuations.
constexpr int kPesHeaderBytes = 12;

// Packs three letters into the low three bytes, first letter lowest, so the result equals a stored
// tag masked to 24 bits: Letters3('M','J','P') is 0x504A4D, which is 0x47504A4D & 0x00FFFFFF.
// Being constexpr, it can serve as a case label.
constexpr DWORD Letters3(char a, char b, char c)
{
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16);
}

// No letters yield types 1, 2 or 10; type 2 and type 10 come only from the start codes tested in
// ReadFrameCodecTag.
int CodecTypeFromLetters(DWORD letters)
{
    switch (letters) {
    case Letters3('M', 'J', 'P'):
        return kCodecTypeMjp;
    case Letters3('M', 'P', '4'):
        return kCodecTypeMpeg4;
    case Letters3('J', 'P', 'E'):
        return kCodecTypeJpeg;
    case Letters3('J', '2', 'K'):
        return kCodecTypeJpeg2000;
    case Letters3('H', 'I', 'K'):
        return kCodecTypeHik;
    case Letters3('2', '6', '4'):
        return kCodecTypeH264;
    case Letters3('I', 'P', 'P'):
        return kCodecTypeIpp;
    case Letters3('2', '6', '3'):
        return kCodecTypeH263;
    case Letters3('2', '6', '5'):
        return kCodecTypeH265;
    default:
        return kCodecTypeUnknown;
    }
}

// The kind letter is a signed byte: bytes of 0x80 and above are negative and match no letter.
int FrameKindFromLetter(signed char letter)
{
    // Both 'G' and 'I' mean intra. 'E' has a kind of its own that IsKeyFrameKind does not count as
    // a key frame.
    switch (letter) {
    case 'B':
        return kFrameKindBidirectional;
    case 'E':
        return kFrameKindE;
    case 'G':
    case 'I':
        return kFrameKindIntra;
    case 'K':
        return kFrameKindKey;
    case 'P':
        return kFrameKindPredicted;
    default:
        return kFrameKindNone;
    }
}

// The offset of the NAL header byte of an Annex B stream head: behind a start code at offset 0, or
// at offset 2 when the first two bytes are not both zero. -1 without a start code there.
int FindAnnexBNalHeader(const BYTE* data, int length)
{
    // Fewer than two bytes cannot settle whether the start code sits at offset 0 or 2.
    if (data == nullptr || length < 2) {
        return -1;
    }
    // For example, 12 34 00 00 01 65 gives start 2, a three-byte code at 2..4, and the NAL byte at
    // 5. Each length test keeps the byte after the code inside the buffer.
    const int start = (data[0] == 0 && data[1] == 0) ? 0 : 2;
    if (start + 4 <= length && data[start] == 0 && data[start + 1] == 0 && data[start + 2] == 1) {
        return start + 3;
    }
    // The three-byte test fails on 00 00 00 01 because its third byte is 0, so control reaches
    // this four-byte test.
    if (start + 5 <= length && data[start] == 0 && data[start + 1] == 0 && data[start + 2] == 0 &&
        data[start + 3] == 1) {
        return start + 4;
    }
    return -1;
}

// Reads three bytes, and every caller bounds its loop so that they are present.
bool IsStartCodePrefix(const BYTE* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// The offset of the next 00 00 01 E0 at or after start, or length.
int FindVideoPesStart(const BYTE* data, int length, int start)
{
    // i + 4 <= length keeps the stream id byte at i + 3 in range. The not-found result is length,
    // so the last packet runs to the end of the buffer.
    for (int i = start; i + 4 <= length; ++i) {
        if (IsStartCodePrefix(data + i) && data[i + 3] == 0xE0) {
            return i;
        }
    }
    return length;
}

// Reads bytes 9..11; JoinPesContinuations calls it only after checking that the packet is at least
// 12 bytes long.
bool IsPesContinuation(const BYTE* packet)
{
    return packet[9] == 0xFF && packet[10] == 0xFF && packet[11] == 0xFF;
}

} // namespace

BOOL ReadVideoFrameHeader(const void* data, SIZE_T length, VideoFrameHeader* header)
{
    if (header == nullptr) {
        return FALSE;
    }
    // The header is zeroed before the length check, so a failed read leaves no bytes from an
    // earlier call.
    std::memset(header, 0, sizeof(*header));
    if (data == nullptr || length < sizeof(VideoFrameHeader)) {
        return FALSE;
    }
    std::memcpy(header, data, sizeof(*header));
    return TRUE;
}

SIZE_T GetStoredFrameLength(const void* data, SIZE_T length)
{
    VideoFrameHeader header;
    if (!ReadVideoFrameHeader(data, length, &header) || header.biSize < sizeof(VideoFrameHeader)) {
        return 0;
    }
    // The sum is taken in 64 bits so that two DWORDs cannot wrap: biSize 40 plus biSizeImage
    // 0xFFFFFFF0 gives 0x100000018, which is compared unwrapped.
    const ULONGLONG frameLength = static_cast<ULONGLONG>(header.biSize) + header.biSizeImage;
    return frameLength <= length ? static_cast<SIZE_T>(frameLength) : 0;
}

int ReadFrameCodecTag(const void* frame, int* codecType, SIZE_T length)
{
    // Cleared first, so every early return below reports type 0.
    if (codecType != nullptr) {
        *codecType = kCodecTypeUnknown;
    }
    if (frame == nullptr || length < 4) {
        return kFrameKindNone;
    }
    const BYTE* bytes = static_cast<const BYTE*>(frame);
    // The first four bytes are read big-endian so that the bytes 00 00 01 xx compare directly
    // against the start-code constants.
    const DWORD head = ReadBigEndian32(bytes, 0);
    if (head == kMpegVideoPesStartCode || head == kMpegPackStartCode) {
        if (codecType != nullptr) {
            *codecType = head == kMpegVideoPesStartCode ? kCodecTypeMpeg2 : kCodecTypeMpegPs;
        }
        // Capping the probe at 256 bytes also keeps the int conversion small.
        return GetMpegFrameKind(bytes, static_cast<int>(std::min(length, kMpegKindProbeBytes)));
    }
    // The tag occupies bytes 16..19, so 20 bytes must be present.
    if (length < offsetof(VideoFrameHeader, biCompression) + 4) {
        return kFrameKindNone;
    }
    const DWORD tag = LoadUInt32LE(bytes + offsetof(VideoFrameHeader, biCompression));
    if (codecType != nullptr) {
        *codecType = CodecTypeFromLetters(tag & 0x00FFFFFFu);
    }
    // The fourth tag byte is the kind letter.
    return FrameKindFromLetter(static_cast<signed char>(tag >> 24));
}

BOOL IsKeyFrameKind(int kind)
{
    // Higher bits are ignored: kind 0x105 has low byte 5 and counts as a key frame.
    const BYTE low = static_cast<BYTE>(kind & 0xFF);
    return low == kFrameKindIntra || low == kFrameKindKeyUntagged || low == kFrameKindKey;
}

LPCSTR GetCodecName(int codecType)
{
    switch (codecType) {
    case kCodecTypeMjpeg:
        return "MJPEG";
    case kCodecTypeMpeg2:
        return "MPEG2";
    case kCodecTypeMjp:
        return "AZTECH";
    case kCodecTypeMpeg4:
        return "MPEG4";
    case kCodecTypeJpeg:
        return "JPEG";
    case kCodecTypeJpeg2000:
        return "JPEG2K";
    case kCodecTypeHik:
    case kCodecTypeH264:
    case kCodecTypeIpp:
        return "H264";
    case kCodecTypeMpegPs:
        return "SANYO";
    case kCodecTypeH263:
        return "H263";
    case kCodecTypeH265:
        return "H265";
    default:
        return "Unknown";
    }
}

DWORD MakeFrameCodecTag(int codecType, int kind)
{
    // JPEG, JPEG 2000 and the two MPEG stream types have no letters here, so they yield 0.
    const char* letters = nullptr;
    switch (codecType) {
    case kCodecTypeMjp:
        letters = "MJP";
        break;
    case kCodecTypeMpeg4:
        letters = "MP4";
        break;
    case kCodecTypeHik:
        letters = "HIK";
        break;
    case kCodecTypeH264:
        letters = "264";
        break;
    case kCodecTypeIpp:
        letters = "IPP";
        break;
    case kCodecTypeH263:
        letters = "263";
        break;
    case kCodecTypeH265:
        letters = "265";
        break;
    default:
        return 0;
    }
    char kindLetter = 0;
    switch (kind) {
    case kFrameKindIntra:
        // Only the two intra-coded formats tag their intra frames: motion JPEG as "G", MPEG-4 as "I".
        if (codecType == kCodecTypeMjp) {
            kindLetter = 'G';
        } else if (codecType == kCodecTypeMpeg4) {
            kindLetter = 'I';
        }
        break;
    case kFrameKindPredicted:
        kindLetter = 'P';
        break;
    case kFrameKindBidirectional:
        kindLetter = 'B';
        break;
    // Motion JPEG has no 'K' letter, so a key frame of type 3 yields 0.
    case kFrameKindKey:
        if (codecType != kCodecTypeMjp) {
            kindLetter = 'K';
        }
        break;
    default:
        break;
    }
    if (kindLetter == 0) {
        return 0;
    }
    // MAKEFOURCC puts the first letter in the lowest byte, matching the stored order: "MP4" with
    // kind 2 becomes the bytes 'M' 'P' '4' 'P'.
    return MAKEFOURCC(letters[0], letters[1], letters[2], kindLetter);
}

BOOL IsValidImageSize(const VideoFrameHeader* header)
{
    if (header == nullptr) {
        return FALSE;
    }
    return header->biWidth >= 1 && header->biWidth <= kMaxFrameWidth && header->biHeight >= 1 &&
           header->biHeight <= kMaxFrameHeight;
}

namespace {

bool IsFieldWidth(int width)
{
    // Widths of the one-field pictures; GetFieldsPerFrame and GetDisplayHeight both require one of
    // them together with a height accepted by IsFieldHeight.
    return width == 704 || width == 720 || width == 960;
}

bool IsFieldHeight(int height)
{
    return height == 240 || height == 288;
}

} // namespace

int GetFieldsPerFrame(const VideoFrameHeader* header)
{
    if (header != nullptr && IsFieldWidth(header->biWidth) && IsFieldHeight(header->biHeight)) {
        return 2;
    }
    return 1;
}

// 720 x 240 is shown 480 high, and 352 x 576 is shown 288 high.
int GetDisplayHeight(int width, int height)
{
    if (IsFieldWidth(width) && IsFieldHeight(height)) {
        return height * 2;
    }
    if ((width == 352 || width == 360) && (height == 480 || height == 576)) {
        return height / 2;
    }
    return height;
}

int GetMpeg4FrameKind(const BYTE* data, int length)
{
    // vop + 4 must lie inside the buffer because the coding type is the top two bits of the byte
    // after the VOP start code.
    const int vop = FindStartCodeAt(data, length, 0xB6);
    if (vop < 0 || vop + 4 >= length) {
        return kFrameKindNone;
    }
    switch (data[vop + 4] >> 6) {
    case 0:
        return kFrameKindKey;
    case 1:
        return kFrameKindPredicted;
    case 2:
        return kFrameKindBidirectional;
    default:
        return kFrameKindNone; // sprite VOP
    }
}

int GetH264FrameKind(const BYTE* data, int length)
{
    const int nal = FindAnnexBNalHeader(data, length);
    if (nal < 0) {
        return kFrameKindNone;
    }
    // Only the first NAL behind the head start code decides; a later slice is never examined.
    switch (data[nal]) {
    case 0x09:
    case 0x65:
    case 0x67:
        return kFrameKindKey;
    case 0x21:
    case 0x41:
    case 0x61:
        return kFrameKindPredicted;
    default:
        return kFrameKindNone;
    }
}

int GetHevcFrameKind(const BYTE* data, int length)
{
    const int nal = FindAnnexBNalHeader(data, length);
    if (nal < 0) {
        return kFrameKindNone;
    }
    switch (data[nal]) {
    case 0x26:
        return kFrameKindKey;
    case 0x02:
        return kFrameKindPredicted;
    default:
        return kFrameKindNone;
    }
}

int GetH263FrameKind(const BYTE* data, int length)
{
    // The reads below go up to byte 7, so at least 8 bytes are needed.
    if (data == nullptr || length <= 7) {
        return kFrameKindNone;
    }
    // Byte 4 = 0x0A gives source format 2, and its bit 0x02 is set, so the frame is predicted;
    // only formats 6 and 7 go on to the extended header.
    const int sourceFormat = (data[4] >> 2) & 0x07;
    if (sourceFormat != 6 && sourceFormat != 7) {
        return (data[4] & 0x02) != 0 ? kFrameKindPredicted : kFrameKindKey;
    }
    // PLUSPTYPE: UFEP is three bits, then OPPTYPE (when UFEP is 1) and MPPTYPE.
    const int ufep = ((data[4] & 0x03) << 1) | (data[5] >> 7);
    int pictureType;
    // UFEP 0 means that only MPPTYPE follows, with the picture type in byte 5; UFEP 1 puts OPPTYPE
    // first, which pushes the type into byte 7.
    if (ufep == 0) {
        pictureType = (data[5] >> 4) & 0x07;
    } else if (ufep == 1) {
        pictureType = (data[7] >> 2) & 0x07;
    } else {
        return kFrameKindNone;
    }
    // Picture types 0 and 7 count as key frames and type 1 as predicted; every other type yields
    // 0.
    switch (pictureType) {
    case 0:
    case 7:
        return kFrameKindKey;
    case 1:
        return kFrameKindPredicted;
    default:
        return kFrameKindNone;
    }
}

BOOL IsMpeg4VoStartCode(int code)
{
    return code >= 0x00 && code <= 0x1F;
}

BOOL IsMpeg4VolStartCode(int code)
{
    return code >= 0x20 && code <= 0x2F;
}

BOOL IsMpeg4VopStartCode(int code)
{
    return code == 0xB6;
}

int FindStartCodeAt(const BYTE* data, int length, int code)
{
    if (data == nullptr) {
        return -1;
    }
    // Only the low byte of code is compared, and the first match wins.
    for (int i = 0; i + 4 <= length; ++i) {
        if (IsStartCodePrefix(data + i) && data[i + 3] == static_cast<BYTE>(code)) {
            return i;
        }
    }
    return -1;
}

const BYTE* FindStartCodePointer(const BYTE* data, int length, int code)
{
    const int offset = FindStartCodeAt(data, length, code);
    return offset >= 0 ? data + offset : nullptr;
}

const BYTE* FindMpeg4VolHeader(const BYTE* data, int length, int* headerLength)
{
    if (headerLength != nullptr) {
        *headerLength = 0;
    }
    if (data == nullptr) {
        return nullptr;
    }
    // The VO and VOL start codes together need 8 bytes, which the outer loop demands within the
    // 200-byte window.
    const int limit = std::min(length, kVolSearchBytes);
    for (int vo = 0; vo + 8 <= limit; ++vo) {
        if (!IsStartCodePrefix(data + vo) || !IsMpeg4VoStartCode(data[vo + 3])) {
            continue;
        }
        const BYTE* vol = data + vo + 4;
        // The VOL must carry the VO's number plus 0x20: VO 00 00 01 03 needs VOL 00 00 01 23.
        if (!IsStartCodePrefix(vol) || vol[3] != data[vo + 3] + 0x20) {
            continue;
        }
        // The header ends at the next start code behind the VOL, with next + 3 <= limit keeping
        // that prefix inside the window.
        for (int next = vo + 8; next + 3 <= limit; ++next) {
            if (IsStartCodePrefix(data + next)) {
                if (headerLength != nullptr) {
                    *headerLength = next - vo;
                }
                return data + vo;
            }
        }
        // Only the first matching VO/VOL pair is tried; without a later start code the search
        // gives up and does not look for another pair.
        return nullptr;
    }
    return nullptr;
}

void SetMpeg4StreamIds(BYTE* data, int length, int id)
{
    // Unlike FindMpeg4VolHeader, both start codes must sit at offsets 0 and 4.
    if (data == nullptr || length < 8 || !IsStartCodePrefix(data) || !IsMpeg4VoStartCode(data[3]) ||
        !IsStartCodePrefix(data + 4) || !IsMpeg4VolStartCode(data[7])) {
        return;
    }
    data[3] = static_cast<BYTE>(id);
    // Keeps the VO + 0x20 relation that FindMpeg4VolHeader requires between the two codes.
    data[7] = static_cast<BYTE>(id + 0x20);
}

int ReadJpegFrameSize(const BYTE* data, int length, int* width, int* height)
{
    // These defaults are reported whenever no SOF0 marker is found.
    int foundWidth = 352;
    int foundHeight = 240;
    int result = 0;
    if (data != nullptr) {
        // i + 9 <= length keeps the size bytes i + 5..i + 8 inside the buffer. For example, FF C0
        // 00 11 08 01 E0 02 80 reads height 480 and width 640, both big-endian.
        for (int i = 0; i + 9 <= length; ++i) {
            if (data[i] == 0xFF && data[i + 1] == 0xC0) {
                foundHeight = (data[i + 5] << 8) | data[i + 6];
                foundWidth = (data[i + 7] << 8) | data[i + 8];
                result = 1;
                break;
            }
        }
    }
    if (width != nullptr) {
        *width = foundWidth;
    }
    if (height != nullptr) {
        *height = foundHeight;
    }
    return result;
}

int JoinPesContinuations(BYTE* buffer, int length)
{
    if (buffer == nullptr || length <= 0) {
        return 0;
    }
    // Bytes before the first video PES start code are dropped by the move below.
    const int first = FindVideoPesStart(buffer, length, 0);
    if (first >= length) {
        return 0;
    }
    // Check every packet before moving a byte, so that a refused buffer is left as it was.
    int joined = 0;
    for (int start = first; start < length;) {
        // The search starts 4 bytes on so that the current start code is skipped. A packet ends at
        // the next video start code or at the end of the buffer.
        const int end = FindVideoPesStart(buffer, length, start + 4);
        const int packetLength = end - start;
        if (packetLength < kPesHeaderBytes) {
            return 0;
        }
        const bool continuation = IsPesContinuation(buffer + start);
        if (start == first) {
            if (continuation) {
                return 0; // a continuation of nothing
            }
            joined = packetLength;
        } else {
            if (!continuation) {
                return 0;
            }
            // A continuation adds only the bytes behind its 12-byte header.
            joined += packetLength - kPesHeaderBytes;
        }
        start = end;
    }
    // PES_packet_length counts the bytes behind the 6-byte start code and length field: a joined
    // length of 65542 would need 65536, more than 16 bits can hold.
    if (joined - 6 > 0xFFFF) {
        return 0; // PES_packet_length could not hold the joined packet
    }
    int out = 0;
    // The write position never passes the read position, so each memmove copies forward over bytes
    // already consumed.
    for (int start = first; start < length;) {
        const int end = FindVideoPesStart(buffer, length, start + 4);
        if (start == first) {
            std::memmove(buffer, buffer + start, static_cast<size_t>(end - start));
            out = end - start;
        } else {
            const int payload = end - start - kPesHeaderBytes;
            std::memmove(buffer + out, buffer + start + kPesHeaderBytes, static_cast<size_t>(payload));
            out += payload;
        }
        start = end;
    }
    // The first packet's length field is rewritten big-endian in bytes 4 and 5.
    buffer[4] = static_cast<BYTE>((out - 6) >> 8);
    buffer[5] = static_cast<BYTE>((out - 6) & 0xFF);
    return out;
}
