/*
 * Implements the decoder's tables and byte streams: Huffman tables are created, then filled from
 * BITS and HUFFVAL and built into a decoding structure, quantisation tables are reordered from
 * zigzag to raster order, block layouts precompute every block's plane offset, and the reader and
 * writer move one position through a fixed byte range. Create must run before a Huffman table's or
 * entropy state's Init, or Init returns kJpegInternalError. A failed read throws CUserException,
 * while a failed write returns kJpegBufferTooSmall.
 */
#include "codecs/jpeg/jpeg_tables.h"

#include "codecs/jpeg/jpeg_annex_k_tables.h"
#include "platform/mfc/exceptions.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- CJpegHuffmanTable -------------------------------------------------------------------------

int CJpegHuffmanTable::Create()
{
    // This replaces any earlier decoding structure, and a re-created table stays invalid until the
    // next Init succeeds.
    m_decoding.reset(new (std::nothrow) JpegHuffmanDecoding);
    if (m_decoding == nullptr) {
        return kJpegOutOfMemory;
    }
    m_empty = false;
    m_valid = false;
    return kJpegOk;
}

int CJpegHuffmanTable::Init(int identifier, int tableClass, const BYTE counts[16], const BYTE* values,
                            int valueCount)
{
    m_identifier = identifier & 15;
    m_class = tableClass & 15;
    if (m_decoding == nullptr) {
        return kJpegInternalError;
    }
    int total = 0;
    for (int i = 0; i < 16; ++i) {
        total += counts[i];
    }
    // The counts may total at most 256, the size of m_values, and no more than valueCount, so the
    // copy never reads past values; counts summing to 12 with valueCount 10 are refused.
    if (total > 256 || total > valueCount) {
        m_valid = false;
        return kJpegInternalError;
    }
    std::memcpy(m_counts, counts, 16);
    // Slots past total are zeroed so that no values of an earlier table remain.
    std::memset(m_values, 0, sizeof(m_values));
    std::memcpy(m_values, values, static_cast<size_t>(total));
    // On failure m_valid stays false, so GetDecoding returns null; m_empty keeps its earlier
    // value.
    if (!BuildJpegHuffmanDecoding(m_counts, m_values, total, m_decoding.get())) {
        m_valid = false;
        return kJpegInternalError;
    }
    m_valid = true;
    m_empty = false;
    return kJpegOk;
}

void CJpegHuffmanTable::Destroy() noexcept
{
    std::memset(m_counts, 0, sizeof(m_counts));
    std::memset(m_values, 0, sizeof(m_values));
    m_decoding.reset();
    m_valid = false;
    m_empty = true;
}

// ---- CJpegHuffmanState -------------------------------------------------------------------------

int CJpegHuffmanState::Create()
{
    m_state.reset(new (std::nothrow) JpegEntropyState);
    return m_state != nullptr ? kJpegOk : kJpegOutOfMemory;
}

int CJpegHuffmanState::Init()
{
    if (m_state == nullptr) {
        return kJpegInternalError;
    }
    m_state->Reset();
    return kJpegOk;
}

// ---- CJpegQuantTable ---------------------------------------------------------------------------

int CJpegQuantTable::Init(int identifier, const BYTE raw[64])
{
    m_identifier = identifier & 15;
    m_precision = 0;
    // m_raw keeps the segment's zigzag order, and m_table receives entry k at the raster position
    // the lookup gives for k.
    std::memcpy(m_raw, raw, 64);
    for (int k = 0; k < 64; ++k) {
        m_table[kJpegZigzagToNatural[k]] = raw[k];
    }
    m_initialised = true;
    return kJpegOk;
}

// ---- CJpegBlockLayout --------------------------------------------------------------------------

bool CJpegBlockLayout::Build(bool chroma, int samplingCode, int mcuColumns, int mcuRows, int h, int v)
{
    // The stored offsets are reused only if a previous Build left entries; a failed Build empties
    // m_offsets, so the next call always rebuilds.
    if (samplingCode == m_samplingCode && mcuColumns == m_mcuColumns && mcuRows == m_mcuRows && h == m_h &&
        chroma == m_chroma && !m_offsets.empty()) {
        return true;
    }
    m_samplingCode = samplingCode;
    m_mcuColumns = mcuColumns;
    m_mcuRows = mcuRows;
    m_h = h;
    m_v = v;
    m_chroma = chroma;
    // For the chroma of sampling code 1 each block covers half the rows: with 3 MCU columns the
    // line step is 24, and block j = 1, k = 2 lands at 8 * 2 + 4 * 1 * 24 = 112, which is row 4,
    // column 16.
    const bool halfRows = chroma && samplingCode == 1;
    const int64_t o = halfRows ? 1 : h;
    // Otherwise, with 3 columns and H = V = 2, the line step is 48, and block j = 0, k = 1, l = 1,
    // m = 0 lands at 16 + 8 * 1 * 48 = 400, which is row 8, column 16.
    const int64_t lineStep = halfRows ? int64_t{mcuColumns} * 8 : int64_t{mcuColumns} * h * 8;
    const int64_t f = halfRows ? 4 : 8;
    const int64_t g = halfRows ? 1 : v;
    try {
        m_offsets.resize(static_cast<size_t>(mcuColumns) * mcuRows * v * h);
    } catch (const std::bad_alloc&) {
        m_offsets.clear();
        m_mcuColumns = 0;
        return false;
    }
    size_t i = 0;
    for (int64_t j = 0; j < mcuRows; ++j) {
        for (int64_t k = 0; k < mcuColumns; ++k) {
            for (int64_t l = 0; l < v; ++l) {
                for (int64_t m = 0; m < h; ++m) {
                    m_offsets[i++] = static_cast<int32_t>(8 * o * k + f * (l + g * j) * lineStep + 8 * m);
                }
            }
        }
    }
    return true;
}

// ---- CJpegByteReader / CJpegByteWriter ---------------------------------------------------------

int CJpegByteReader::ReadByte(int* value)
{
    if (m_position >= m_size) {
        AfxThrowUserException();
    }
    *value = m_data[m_position++];
    return kJpegOk;
}

int CJpegByteReader::ReadWord(int* value)
{
    int high;
    int low;
    // The word is big-endian, so bytes 0x01, 0x02 give 258; a failing read throws before value is
    // written.
    ReadByte(&high);
    ReadByte(&low);
    *value = high * 256 + low;
    return kJpegOk;
}

int CJpegByteReader::ReadBlock(BYTE* destination, int n)
{
    // The 64-bit sum keeps position + n from overflowing; since the test is >=, even n = 0 throws
    // once the position has reached the size.
    if (n < 0 || int64_t{m_position} + n >= m_size) {
        AfxThrowUserException();
    }
    if (n > 0) {
        std::memcpy(destination, m_data + m_position, static_cast<size_t>(n));
    }
    m_position += n;
    return kJpegOk;
}

int CJpegByteWriter::WriteByte(int value)
{
    if (m_position >= m_capacity) {
        return kJpegBufferTooSmall;
    }
    m_buffer[m_position++] = static_cast<BYTE>(value);
    return kJpegOk;
}

int CJpegByteWriter::WriteWord(int value)
{
    // The high byte goes first; if only the low byte fails, the high byte stays written.
    const int status = WriteByte(value >> 8);
    return status != kJpegOk ? status : WriteByte(value);
}

int CJpegByteWriter::WriteBlock(const BYTE* source, int n)
{
    if (n < 0 || int64_t{m_position} + n >= m_capacity) {
        return kJpegBufferTooSmall;
    }
    if (n > 0) {
        std::memcpy(m_buffer + m_position, source, static_cast<size_t>(n));
    }
    m_position += n;
    return kJpegOk;
}

// ---- Row-pair averaging ------------------------------------------------------------------------

void AverageRowPairs8x8(const BYTE* source, BYTE* destination, int step) noexcept
{
#if defined(__SSE2__)
    // Rows 2r and 2r + 1 start 16r and 16r + 8 bytes into the source; _mm_avg_epu8 rounds as (a +
    // b + 1) >> 1, as the scalar form does.
    for (int r = 0; r < 4; ++r) {
        const __m128i even = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + 16 * r));
        const __m128i odd = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + 16 * r + 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * step), _mm_avg_epu8(even, odd));
    }
#else
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
            destination[r * step + c] =
                static_cast<BYTE>((source[16 * r + c] + source[16 * r + 8 + c] + 1) / 2);
        }
    }
#endif
}
