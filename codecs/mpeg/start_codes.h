// Helpers that look into raw MPEG data without decoding it.
//
// A start code is the byte string 00 00 01 followed by one code byte; read as a big-endian word
// it is 0x000001xx. The picture start code is 0x00000100 (ISO/IEC 11172-2 and 13818-2 picture
// header: temporal_reference is the 10 bits after the start code, picture_coding_type the 3 bits
// after it: 1 I, 2 P, 3 B, 4 D), the pack start code 0x000001BA and the video PES start code
// 0x000001E0. Lengths are byte counts; no helper reads at or beyond the length it is given
// (except ReadBigEndian32, which has none).
#pragma once

#include "platform/win32/win_types.h"

inline constexpr DWORD kMpegPictureStartCode = 0x00000100u;
inline constexpr DWORD kMpegPackStartCode = 0x000001BAu;
inline constexpr DWORD kMpegVideoPesStartCode = 0x000001E0u;

// Frame kinds.
inline constexpr int kMpegFrameNone = 0;
inline constexpr int kMpegFrameP = 2;
inline constexpr int kMpegFrameB = 3;
inline constexpr int kMpegFrameKey = 5;

// The kind of the picture whose picture start code is the first one found at a multiple of 4
// (unaligned start codes are not looked at): 5 for picture_coding_type I, 2 for P, 3 for B
// (only its low two bits are tested, so 5..7 map like 1..3), 0 for 0 and 4 and when there is
// no picture start code.
int GetMpegFrameKind(const BYTE* data, int length);

// The 10-bit temporal_reference of the picture found the same way; 0 when there is none.
int GetMpegTemporalReference(const BYTE* data, int length);

// The big-endian word at data + position; the caller guarantees four readable bytes.
DWORD ReadBigEndian32(const BYTE* data, int position);

// Writes 00 00 01 and the low byte of code into buffer's first four bytes; returns buffer.
BYTE* WriteStartCode(BYTE* buffer, DWORD code);

// The first offset 0 .. length - 5 at which the big-endian word equals code; length when none
// (a word in the last four bytes is not tested).
int FindMpegStartCode(const BYTE* data, int length, DWORD code);

// For data that opens with a pack start code and holds a picture: the length of the first pack
// (the offset of the next pack start code at a multiple of 4), or length when there is no second
// pack. 0 when length is 4 or less, the data does not open with a pack start code, or there is no
// picture. *kind receives GetMpegFrameKind of the data (kind may be null).
int GetMpegPackLength(const BYTE* data, int length, int* kind);

// The offset from base of the first 00 00 01 in base[start, end) whose code byte also lies before
// end, storing that byte in *code (code may be null); -1 with *code = 0xFF when there is none or
// fewer than 3 bytes remain.
int FindNextStartCode(const BYTE* base, int end, int start, int* code);

// Start-code search over a pointer range (ISO/IEC 13818-1 clause 2.5.3: a stream_id follows the
// packet_start_code_prefix 00 00 01). Both look at the bytes from *position up to end and take a
// start code only when all four of its bytes lie before end. On a match *position moves past the
// four bytes and the result is 256 + the code byte; otherwise the result is -1 and *position is
// unchanged. FindStreamStartCode takes only the code byte streamId, FindStartCode any.
int FindStreamStartCode(const BYTE** position, const BYTE* end, int streamId);
int FindStartCode(const BYTE** position, const BYTE* end);

// Whether the four bytes at data (the caller guarantees them) read as the big-endian word code.
BOOL MatchStartCode(const BYTE* data, DWORD code);

// The per-channel hook of the file system's frame read: returns length and leaves the frame as it
// is.
int AdjustFrameData(BYTE* data, int length, int channel);

// bit 0..3: mask with that bit flipped, cut to 4 bits; bit 4: 15; any other bit: mask cut to 4 bits.
int ToggleNibbleMaskBit(int bit, int mask);
