// CBitCursor: a most-significant-bit-first cursor over a byte buffer for reading and writing bit
// fields, and WriteMpeg4VolHeader, which writes an MPEG-4 Part 2 (ISO/IEC 14496-2) video object and
// video object layer header with it.
//
// The cursor knows its buffer's end. Reads never touch a byte at or past the end: bits beyond it
// read as 0 (ReadBits and SkipBits still move the cursor, and IsOverrun reports it). Writes past the
// end are dropped and reported the same way.
#pragma once

#include "platform/win32/win_types.h"

class CBitCursor {
public:
    // A cursor at the start of size bytes of data.
    CBitCursor(BYTE* data, SIZE_T size) noexcept;
    // A read-only cursor; the write operations must not be used on it.
    CBitCursor(const BYTE* data, SIZE_T size) noexcept;

    // To the next byte boundary (nothing when already on one).
    void AlignToByte() noexcept;
    // Back to the first bit of the current byte.
    void ResetBitPosition() noexcept { m_bitPosition = 0; }

    // The next n bits (1..32) as a number, without moving.
    DWORD PeekBits(int n) const noexcept;
    // Moves n bits forward.
    void SkipBits(int n) noexcept;
    // PeekBits then SkipBits.
    DWORD ReadBits(int n) noexcept;
    // The n bits (1..32) starting at the next byte boundary (the current byte when on one), without
    // moving.
    DWORD PeekAlignedBits(int n) const noexcept;

    // Writes the low n bits (1..32) of value, most significant first, keeping the bits already
    // written in the current byte; the bits behind them in that byte are cleared.
    void WriteBits(DWORD value, int n) noexcept;
    // Off a byte boundary, first completes the byte with one 0 bit and then 1 bits; then WriteBits.
    void WriteStuffingAndBits(DWORD value, int n) noexcept;
    void WriteZeroBit() noexcept { WriteBits(0, 1); }
    void WriteMarkerBit() noexcept { WriteBits(1, 1); }
    // Aligns to a byte, copies the text with its terminating zero and moves to the zero (so that the
    // next write overwrites it). A text that does not fit is cut and the cursor marked overrun.
    void WriteText(LPCSTR text) noexcept;

    // Bytes from the start up to the current byte (a partly written byte not counted).
    SIZE_T GetBytePosition() const noexcept { return m_bytePosition; }
    int GetBitPosition() const noexcept { return m_bitPosition; }
    // True once a read or write went past the end of the buffer.
    BOOL IsOverrun() const noexcept { return m_overrun; }

private:
    BYTE ByteAt(SIZE_T index) const noexcept { return index < m_size ? m_data[index] : 0; }

    BYTE* m_writable; // null for a read-only cursor
    const BYTE* m_data;
    SIZE_T m_size;
    SIZE_T m_bytePosition = 0;
    int m_bitPosition = 0; // 0..7 from the most significant bit
    mutable BOOL m_overrun = FALSE;
};

// The largest header WriteMpeg4VolHeader writes.
inline constexpr int kMpeg4VolHeaderMaxSize = 24;

// Writes the VO and VOL start codes and a simple-profile VOL for a rectangular picture of width x
// height at the frame rate of rateIndex (0..30) into buffer (capacity bytes) and returns the number
// of bytes written; 0 for a rate index outside 0..30 or a buffer too small for the header.
int WriteMpeg4VolHeader(BYTE* buffer, SIZE_T capacity, int width, int height, int rateIndex);
