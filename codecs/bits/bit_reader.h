// CBitReader: a most-significant-bit-first reader over a byte buffer, the one bit reader of every
// parser and decoder in this program.
//
// The reader knows its buffer's end. Reads never touch a byte at or past the end: bits beyond it
// read as 0 (ReadBits and SkipBits still move the reader, and IsOverrun reports it), so a parser
// checks IsOverrun once after a run of fields instead of before every field.
#pragma once

#include "platform/win32/win_types.h"

class CBitReader {
public:
    // A reader at the start of size bytes of data; null data reads as an empty buffer.
    CBitReader(const BYTE* data, SIZE_T size) noexcept;

    // To the next byte boundary (nothing when already on one).
    void AlignToByte() noexcept;
    // Back to the first bit of the current byte.
    void ResetBitPosition() noexcept { m_bitPosition = 0; }
    // To the first bit of byte position (a position past the end reads as the end).
    void SetBytePosition(SIZE_T position) noexcept;
    // The number of bytes the reader covers.
    SIZE_T GetSize() const noexcept { return m_size; }
    // Bits left before the end (0 once past it).
    SIZE_T GetBitsLeft() const noexcept;

    // The next n bits (1..32) as a number, without moving.
    DWORD PeekBits(int n) const noexcept
    {
        if (n > 0 && n <= 32 && m_bytePosition + 8 <= m_size) {
            // The usual case, well inside the buffer: one big-endian 64-bit word.
            const BYTE* p = m_data + m_bytePosition;
            const ULONGLONG window = (ULONGLONG{p[0]} << 56) | (ULONGLONG{p[1]} << 48) |
                                     (ULONGLONG{p[2]} << 40) | (ULONGLONG{p[3]} << 32) |
                                     (ULONGLONG{p[4]} << 24) | (ULONGLONG{p[5]} << 16) |
                                     (ULONGLONG{p[6]} << 8) | ULONGLONG{p[7]};
            return static_cast<DWORD>((window << m_bitPosition) >> (64 - n));
        }
        return PeekBitsNearEnd(n);
    }
    // Moves n bits forward.
    void SkipBits(int n) noexcept
    {
        if (n <= 0) {
            return;
        }
        const SIZE_T bits = static_cast<SIZE_T>(m_bitPosition) + static_cast<SIZE_T>(n);
        m_bytePosition += bits / 8;
        m_bitPosition = static_cast<int>(bits % 8);
        if (m_bytePosition >= m_size) {
            NoteOverrun();
        }
    }
    // PeekBits then SkipBits.
    DWORD ReadBits(int n) noexcept
    {
        const DWORD value = PeekBits(n);
        SkipBits(n);
        return value;
    }
    // The n bits (1..32) starting at the next byte boundary (the current byte when on one), without
    // moving.
    DWORD PeekAlignedBits(int n) const noexcept;

    // Bytes from the start up to the current byte (a partly read or written byte not counted).
    SIZE_T GetBytePosition() const noexcept { return m_bytePosition; }
    int GetBitPosition() const noexcept { return m_bitPosition; }
    // True once a read (or, for CBitCursor, a write) went past the end of the buffer.
    BOOL IsOverrun() const noexcept { return m_overrun; }

protected:
    DWORD PeekBitsNearEnd(int n) const noexcept;
    void NoteOverrun() noexcept
    {
        if (m_bytePosition > m_size || (m_bytePosition == m_size && m_bitPosition > 0)) {
            m_overrun = TRUE;
        }
    }
    BYTE ByteAt(SIZE_T index) const noexcept { return index < m_size ? m_data[index] : 0; }

    const BYTE* m_data;
    SIZE_T m_size;
    SIZE_T m_bytePosition = 0;
    int m_bitPosition = 0; // 0..7 from the most significant bit
    mutable BOOL m_overrun = FALSE;
};
