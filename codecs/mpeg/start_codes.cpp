/*
 * Reads raw MPEG bytes without decoding them: it finds start codes, takes picture_coding_type and
 * temporal_reference from the first aligned picture header, and measures a pack.
 * FindAlignedPictureHeader serves both picture-header readers, and GetMpegPackLength relies on
 * GetMpegFrameKind. Most word comparisons go through ReadBigEndian32. FindNextStartCode searches
 * bytes for 00 00 01, and FindStartCodeOf repeats that search until the code byte matches; it
 * underlies FindStreamStartCode and FindStartCode.
 */
#include "codecs/mpeg/start_codes.h"

#include <cstddef>
#include <cstring>

namespace {

// The offset of the first picture start code at a multiple of 4 that is followed by the two bytes
// of temporal_reference and picture_coding_type within length; -1 when there is none.
int FindAlignedPictureHeader(const BYTE* data, int length)
{
    if (data == nullptr) {
        return -1;
    }
    // The bound i <= length - 6 keeps the two header bytes at i + 4 and i + 5 readable; with
    // length 10, offsets 0 and 4 are tested.
    for (int i = 0; i <= length - 6; i += 4) {
        if (ReadBigEndian32(data, i) == kMpegPictureStartCode) {
            return i;
        }
    }
    return -1;
}

} // namespace

int GetMpegFrameKind(const BYTE* data, int length)
{
    const int i = FindAlignedPictureHeader(data, length);
    if (i < 0) {
        return kMpegFrameNone;
    }
    // Byte i + 5 holds the last 2 bits of temporal_reference in bits 7..6 and picture_coding_type
    // in bits 5..3. For example, 0x08 gives type 1, a key frame, and 0x20 gives type 4, whose low
    // bits 0 map to none.
    switch ((data[i + 5] >> 3) & 3) {
    case 1:
        return kMpegFrameKey;
    case 2:
        return kMpegFrameP;
    case 3:
        return kMpegFrameB;
    default:
        return kMpegFrameNone;
    }
}

int GetMpegTemporalReference(const BYTE* data, int length)
{
    const int i = FindAlignedPictureHeader(data, length);
    if (i < 0) {
        return 0;
    }
    // The first header byte gives the high 8 bits and the top 2 bits of the next byte finish the
    // value; 0x12 and 0xC0 give 18 * 4 + 3 = 75.
    return data[i + 4] * 4 + data[i + 5] / 64;
}

DWORD ReadBigEndian32(const BYTE* data, int position)
{
    const BYTE* p = data + position;
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
           (static_cast<DWORD>(p[2]) << 8) | static_cast<DWORD>(p[3]);
}

BYTE* WriteStartCode(BYTE* buffer, DWORD code)
{
    buffer[0] = 0;
    buffer[1] = 0;
    buffer[2] = 1;
    buffer[3] = static_cast<BYTE>(code & 0xFF);
    return buffer;
}

int FindMpegStartCode(const BYTE* data, int length, DWORD code)
{
    if (data == nullptr) {
        return length;
    }
    for (int i = 0; i <= length - 5; ++i) {
        if (ReadBigEndian32(data, i) == code) {
            return i;
        }
    }
    return length;
}

int GetMpegPackLength(const BYTE* data, int length, int* kind)
{
    const int frameKind = GetMpegFrameKind(data, length);
    if (kind != nullptr) {
        *kind = frameKind;
    }
    // The kind is computed before these checks, so *kind is set even when the result is 0. The
    // length check comes before the first word is read.
    if (length <= 4 || data == nullptr || ReadBigEndian32(data, 0) != kMpegPackStartCode || frameKind == 0) {
        return 0;
    }
    // Rounding length down to a multiple of 4 keeps every tested word inside length; with length
    // 14, offsets 4 and 8 are tested.
    const int end = length & ~3;
    for (int i = 4; i < end; i += 4) {
        if (ReadBigEndian32(data, i) == kMpegPackStartCode) {
            return i;
        }
    }
    return length;
}

int FindNextStartCode(const BYTE* base, int end, int start, int* code)
{
    if (code != nullptr) {
        *code = 0xFF;
    }
    if (base == nullptr || start < 0 || end - start <= 2) {
        return -1;
    }
    static const BYTE kPrefix[3] = {0, 0, 1};
    const void* found = memmem(base + start, static_cast<size_t>(end - start), kPrefix, sizeof(kPrefix));
    if (found == nullptr) {
        return -1;
    }
    const int offset = static_cast<int>(static_cast<const BYTE*>(found) - base);
    // A prefix found in the last three bytes has no code byte before end.
    if (offset + 3 >= end) {
        return -1; // the code byte would lie at or beyond end
    }
    if (code != nullptr) {
        *code = base[offset + 3];
    }
    return offset;
}

namespace {

// The search of FindStreamStartCode (streamId -1 for any code byte).
int FindStartCodeOf(const BYTE** position, const BYTE* end, int streamId)
{
    if (position == nullptr || *position == nullptr || end == nullptr || end <= *position) {
        return -1;
    }
    const BYTE* base = *position;
    const ptrdiff_t available = end - base;
    // FindNextStartCode takes int bounds, so a longer range is searched only through its first
    // 0x7FFFFFFF bytes.
    const int length = available > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(available);
    int start = 0;
    for (;;) {
        int code = 0;
        const int offset = FindNextStartCode(base, length, start, &code);
        if (offset < 0) {
            return -1;
        }
        if (streamId < 0 || code == streamId) {
            *position = base + offset + 4;
            // Adding 256 keeps code byte 0 distinct from the -1 failure result.
            return 256 + code;
        }
        // Resuming one byte past the prefix still finds overlapping prefixes such as 00 00 00 01.
        start = offset + 1;
    }
}

} // namespace

int FindStreamStartCode(const BYTE** position, const BYTE* end, int streamId)
{
    // -1 means any code byte to FindStartCodeOf, so values outside 0..255 are rejected here.
    if (streamId < 0 || streamId > 0xFF) {
        return -1;
    }
    return FindStartCodeOf(position, end, streamId);
}

int FindStartCode(const BYTE** position, const BYTE* end)
{
    return FindStartCodeOf(position, end, -1);
}

BOOL MatchStartCode(const BYTE* data, DWORD code)
{
    return ReadBigEndian32(data, 0) == code;
}

int AdjustFrameData(BYTE* /*data*/, int length, int /*channel*/)
{
    return length;
}

int ToggleNibbleMaskBit(int bit, int mask)
{
    if (bit >= 0 && bit <= 3) {
        // Bit 2 with mask 5 gives 5 ^ 4 = 1.
        return (mask ^ (1 << bit)) & 15;
    }
    if (bit == 4) {
        return 15;
    }
    return mask & 15;
}
