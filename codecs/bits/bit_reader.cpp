/*
 * The out-of-line parts of CBitReader are positioning and the two slow peeks. The peeks build a
 * five-byte big-endian window through ByteAt, so bytes at or past the end read as 0 instead of
 * being touched.
 */
#include "codecs/bits/bit_reader.h"

#include <algorithm>
#include <cstring>

CBitReader::CBitReader(const BYTE* data, SIZE_T size) noexcept
    : m_data(data), m_size(data != nullptr ? size : 0)
{
}

void CBitReader::AlignToByte() noexcept
{
    if (m_bitPosition > 0) {
        ++m_bytePosition;
        m_bitPosition = 0;
    }
}

namespace {

// The n bits (1..32) that start bitOffset (0..7) bits into a 40-bit big-endian window.
DWORD BitsFromWindow(ULONGLONG window, int bitOffset, int n)
{
    const ULONGLONG mask = (ULONGLONG{1} << n) - 1;
    // With bitOffset 3 and n 5, the window is shifted right by 40 - 3 - 5 = 32. This leaves the
    // five bits behind the first byte's top three.
    return static_cast<DWORD>((window >> (40 - bitOffset - n)) & mask);
}

} // namespace

void CBitReader::SetBytePosition(SIZE_T position) noexcept
{
    m_bytePosition = std::min(position, m_size);
    m_bitPosition = 0;
}

SIZE_T CBitReader::GetBitsLeft() const noexcept
{
    const SIZE_T used = m_bytePosition * 8 + static_cast<SIZE_T>(m_bitPosition);
    // Past the end, this gives 0 instead of wrapping the unsigned subtraction.
    return used < m_size * 8 ? m_size * 8 - used : 0;
}

DWORD CBitReader::PeekBitsNearEnd(int n) const noexcept
{
    if (n <= 0) {
        return 0;
    }
    n = std::min(n, 32);
    // Bytes past the end read as 0.
    ULONGLONG window = 0;
    // Five bytes are enough: an offset of up to 7 plus up to 32 bits needs at most 39 of the 40
    // bits.
    for (SIZE_T i = 0; i < 5; ++i) {
        window = (window << 8) | ByteAt(m_bytePosition + i);
    }
    return BitsFromWindow(window, m_bitPosition, n);
}

DWORD CBitReader::PeekAlignedBits(int n) const noexcept
{
    if (n <= 0) {
        return 0;
    }
    n = std::min(n, 32);
    // Off a boundary, the partly read byte is skipped.
    const SIZE_T start = m_bitPosition > 0 ? m_bytePosition + 1 : m_bytePosition;
    ULONGLONG window = 0;
    for (SIZE_T i = 0; i < 5; ++i) {
        window = (window << 8) | ByteAt(start + i);
    }
    return BitsFromWindow(window, 0, n);
}
