/*
 * The writing half of CBitCursor puts bits into m_writable at the same byte and bit position the
 * inherited reader moves, so reads and writes share one cursor. A write that finds no writable
 * byte sets m_overrun but still advances the position, the way reads past the end do.
 */
#include "codecs/bits/bit_cursor.h"

#include <algorithm>
#include <cstring>

// The writable pointer and the reader's data pointer point at the same buffer, so the reader can
// read back what the cursor writes.
CBitCursor::CBitCursor(BYTE* data, SIZE_T size) noexcept : CBitReader(data, size), m_writable(data) {}

CBitCursor::CBitCursor(const BYTE* data, SIZE_T size) noexcept : CBitReader(data, size), m_writable(nullptr)
{
}

void CBitCursor::WriteBits(DWORD value, int n) noexcept
{
    if (n <= 0) {
        return;
    }
    n = std::min(n, 32);
    // Goes from bit n-1 down to bit 0, so the most significant of the n bits lands first.
    for (int i = n - 1; i >= 0; --i) {
        if (m_writable == nullptr || m_bytePosition >= m_size) {
            m_overrun = TRUE;
        } else {
            // Keep the bits in front of this one, clear the ones behind it.
            const int shift = 7 - m_bitPosition;
            BYTE& target = m_writable[m_bytePosition];
            // With m_bitPosition 3: 0xFF >> 3 is 0x1F, and its complement keeps the top three bits
            // (0xE0). The bit then goes in at shift 4, and bits 3 to 0 end up cleared.
            const BYTE kept = static_cast<BYTE>(target & ~(0xFFu >> m_bitPosition));
            target = static_cast<BYTE>(kept | (((value >> i) & 1u) << shift));
        }
        if (++m_bitPosition == 8) {
            m_bitPosition = 0;
            ++m_bytePosition;
        }
    }
}

void CBitCursor::WriteStuffingAndBits(DWORD value, int n) noexcept
{
    if (m_bitPosition > 0) {
        // With m_bitPosition 5, this writes one 0 bit and then two 1 bits: 5 + 1 + 2 = 8, so the
        // byte is complete before the value starts.
        const int ones = 7 - m_bitPosition;
        WriteBits(0, 1);
        if (ones > 0) {
            WriteBits((1u << ones) - 1, ones);
        }
    }
    WriteBits(value, n);
}

void CBitCursor::WriteText(LPCSTR text) noexcept
{
    AlignToByte();
    if (text == nullptr) {
        return;
    }
    const SIZE_T length = std::strlen(text);
    const SIZE_T room = m_writable != nullptr && m_bytePosition < m_size ? m_size - m_bytePosition : 0;
    if (length + 1 <= room) {
        std::memcpy(m_writable + m_bytePosition, text, length + 1);
    } else {
        if (room > 0) {
            std::memcpy(m_writable + m_bytePosition, text, room);
        }
        m_overrun = TRUE;
    }
    // Moves by the full length even when the text was cut, so the position lands on the zero or
    // past the end.
    m_bytePosition += length;
}
