// CBitCursor: CBitReader with bit-field writing, for building stream headers.
//
// Writes past the end of the buffer are dropped and reported through IsOverrun, as reads are.
#pragma once

#include "codecs/bits/bit_reader.h"

class CBitCursor : public CBitReader {
public:
    // A cursor at the start of size bytes of data.
    CBitCursor(BYTE* data, SIZE_T size) noexcept;
    // A read-only cursor: every write is dropped and marks the cursor overrun.
    CBitCursor(const BYTE* data, SIZE_T size) noexcept;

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

private:
    BYTE* m_writable; // null for a read-only cursor
};
