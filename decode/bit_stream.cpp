/*
 * Reads and writes big-endian bit fields over a caller's byte buffer through CBitCursor. The
 * cursor keeps a byte position, a bit position inside that byte (0 is the most significant bit)
 * and an overrun flag, instead of failing each call. Reads peek at a five-byte window and then
 * advance. Writes go bit by bit and only touch the buffer when it was given as writable.
 * WriteMpeg4VolHeader uses a cursor to emit an MPEG-4 video object layer header and returns its
 * byte length, or 0 when it did not fit.
 */
#include "decode/bit_stream.h"

#include <algorithm>
#include <cstring>

// Only this constructor keeps a writable pointer; a null buffer is treated as empty.
CBitCursor::CBitCursor(BYTE* data, SIZE_T size) noexcept
    : m_writable(data), m_data(data), m_size(data != nullptr ? size : 0)
{
}

CBitCursor::CBitCursor(const BYTE* data, SIZE_T size) noexcept
    : m_writable(nullptr), m_data(data), m_size(data != nullptr ? size : 0)
{
}

void CBitCursor::AlignToByte() noexcept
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
    // offset + n is at most 7 + 32 = 39, inside the 40-bit window; offset 3 with n 5 shifts right
    // by 32 and keeps 5 bits.
    const ULONGLONG mask = (ULONGLONG{1} << n) - 1;
    return static_cast<DWORD>((window >> (40 - bitOffset - n)) & mask);
}

} // namespace

DWORD CBitCursor::PeekBits(int n) const noexcept
{
    if (n <= 0) {
        return 0;
    }
    n = std::min(n, 32);
    // Five bytes cover 32 bits at any bit position; bytes past the end read as 0.
    ULONGLONG window = 0;
    for (SIZE_T i = 0; i < 5; ++i) {
        window = (window << 8) | ByteAt(m_bytePosition + i);
    }
    return BitsFromWindow(window, m_bitPosition, n);
}

void CBitCursor::SkipBits(int n) noexcept
{
    if (n <= 0) {
        return;
    }
    const SIZE_T bits = static_cast<SIZE_T>(m_bitPosition) + static_cast<SIZE_T>(n);
    m_bytePosition += bits / 8;
    m_bitPosition = static_cast<int>(bits % 8);
    // Ending exactly on the last byte boundary is no overrun; any bit into the byte after it is.
    // The position advances either way.
    if (m_bytePosition > m_size || (m_bytePosition == m_size && m_bitPosition > 0)) {
        m_overrun = TRUE;
    }
}

DWORD CBitCursor::ReadBits(int n) noexcept
{
    const DWORD value = PeekBits(n);
    SkipBits(n);
    return value;
}

DWORD CBitCursor::PeekAlignedBits(int n) const noexcept
{
    if (n <= 0) {
        return 0;
    }
    n = std::min(n, 32);
    // Reads from the next byte boundary without moving the cursor.
    const SIZE_T start = m_bitPosition > 0 ? m_bytePosition + 1 : m_bytePosition;
    ULONGLONG window = 0;
    for (SIZE_T i = 0; i < 5; ++i) {
        window = (window << 8) | ByteAt(start + i);
    }
    return BitsFromWindow(window, 0, n);
}

void CBitCursor::WriteBits(DWORD value, int n) noexcept
{
    if (n <= 0) {
        return;
    }
    n = std::min(n, 32);
    // Bits go out most significant first; past the end each bit only sets the overrun flag, and
    // the position still advances.
    for (int i = n - 1; i >= 0; --i) {
        if (m_writable == nullptr || m_bytePosition >= m_size) {
            m_overrun = TRUE;
        } else {
            // Keep the bits in front of this one, clear the ones behind it.
            const int shift = 7 - m_bitPosition;
            BYTE& target = m_writable[m_bytePosition];
            // At bit position 3, 0xFF >> 3 is 0x1F, so the mask 0xE0 keeps the three bits already
            // written and clears stale buffer bits behind them.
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
        // At bit position 5 a 0 and then 2 ones fill the byte; at 7 only the 0 is written; at 0
        // nothing is added.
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
    // The terminating zero is copied when it fits, but the position advances by the text length
    // alone, so the next write lands on that zero.
    if (length + 1 <= room) {
        std::memcpy(m_writable + m_bytePosition, text, length + 1);
    } else {
        // A text that does not fit is cut to the room left, without a terminator, and marks
        // overrun.
        if (room > 0) {
            std::memcpy(m_writable + m_bytePosition, text, room);
        }
        m_overrun = TRUE;
    }
    m_bytePosition += length;
}

namespace {

// vop_time_increment_resolution of a rate index 1..30.
int TimeIncrementResolution(int rateIndex, int width)
{
    if (rateIndex == 0) {
        return 30;
    }
    if (rateIndex <= 3) {
        return rateIndex * 1001;
    }
    if (rateIndex <= 5) {
        return 5005;
    }
    if (rateIndex == 6) {
        return 6006;
    }
    if (rateIndex <= 14) {
        return 10010;
    }
    if (rateIndex <= 23) {
        return 15015;
    }
    if (rateIndex <= 29) {
        return width == 720 ? 19219 : 30000;
    }
    return 30000;
}

// The width of vop_time_increment and fixed_vop_time_increment: the bits needed for the values
// 0 .. resolution - 1, at least 1.
int TimeIncrementBits(int resolution)
{
    // Resolution 30000 needs 15 bits (16384 < 30000 ≤ 32768); the loop stops at 16.
    int bits = 1;
    while (bits < 16 && (1 << bits) < resolution) {
        ++bits;
    }
    return bits;
}

} // namespace

int WriteMpeg4VolHeader(BYTE* buffer, SIZE_T capacity, int width, int height, int rateIndex)
{
    // A null buffer or a rate index outside 0..30 gives 0 before anything is written.
    if (buffer == nullptr || rateIndex < 0 || rateIndex > 30) {
        return 0;
    }
    const int resolution = TimeIncrementResolution(rateIndex, width);
    CBitCursor cursor(buffer, capacity);
    cursor.WriteBits(0x00000100, 32); // video_object_start_code
    cursor.WriteBits(0x00000120, 32); // video_object_layer_start_code
    cursor.WriteBits(0, 1);           // random_accessible_vol
    cursor.WriteBits(1, 8);           // video_object_type_indication: simple object
    cursor.WriteBits(1, 1);           // is_object_layer_identifier
    cursor.WriteBits(2, 4);           // video_object_layer_verid
    cursor.WriteBits(1, 3);           // video_object_layer_priority
    cursor.WriteBits(1, 4);           // aspect_ratio_info: square pixels
    cursor.WriteBits(0, 1);           // vol_control_parameters
    cursor.WriteBits(0, 2);           // video_object_layer_shape: rectangular
    cursor.WriteMarkerBit();
    cursor.WriteBits(static_cast<DWORD>(resolution), 16); // vop_time_increment_resolution
    cursor.WriteMarkerBit();
    cursor.WriteBits(1, 1);                                // fixed_vop_rate
    cursor.WriteBits(1001, TimeIncrementBits(resolution)); // fixed_vop_time_increment
    cursor.WriteMarkerBit();
    cursor.WriteBits(static_cast<DWORD>(width), 13); // video_object_layer_width
    cursor.WriteMarkerBit();
    cursor.WriteBits(static_cast<DWORD>(height), 13); // video_object_layer_height
    cursor.WriteMarkerBit();
    cursor.WriteBits(0, 1); // interlaced
    cursor.WriteBits(1, 1); // obmc_disable
    cursor.WriteBits(0, 2); // sprite_enable
    cursor.WriteBits(0, 1); // not_8_bit
    cursor.WriteBits(0, 1); // quant_type
    cursor.WriteBits(0, 1); // quarter_sample
    cursor.WriteBits(1, 1); // complexity_estimation_disable
    cursor.WriteBits(1, 1); // resync_marker_disable
    cursor.WriteBits(0, 1); // data_partitioned
    cursor.WriteBits(0, 1); // newpred_enable
    cursor.WriteBits(0, 1); // reduced_resolution_vop_enable
    cursor.WriteBits(0, 1); // scalability
    // WriteBits already cleared the bits after the last one written in this byte, so the padding
    // is zeros.
    cursor.AlignToByte();
    // An overrun returns 0, so a partial header is never reported as written.
    if (cursor.IsOverrun()) {
        return 0;
    }
    return static_cast<int>(cursor.GetBytePosition());
}
