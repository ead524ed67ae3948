/*
 * Keeps the map's 2-bit entries in both forms: Set fills one form from the source and derives the
 * other with Pack or Unpack. Clear frees both blocks, both in the destructor and on empty or
 * failed input.
 */
#include "codecs/jpeg/macroblock_map.h"

#include "core/heap.h"

#include <cstring>

CMacroblockMap::~CMacroblockMap()
{
    Clear();
}

void CMacroblockMap::Clear() noexcept
{
    MemFreeAndClear(&m_packed);
    MemFreeAndClear(&m_unpacked);
    m_count = 0;
    m_packedCount = 0;
}

BOOL CMacroblockMap::Set(const BYTE* source, int count, BOOL packed)
{
    if (source == nullptr || count <= 0) {
        Clear();
        return TRUE;
    }
    const int packedCount = PackedByteCount(count);
    // Both blocks must exist before the counts are stored; if either is missing, Clear leaves the
    // map empty.
    MemEnsureSize(&m_unpacked, static_cast<size_t>(count), FALSE);
    MemEnsureSize(&m_packed, static_cast<size_t>(packedCount), FALSE);
    if (m_unpacked == nullptr || m_packed == nullptr) {
        Clear();
        return FALSE;
    }
    m_count = count;
    m_packedCount = packedCount;
    if (packed) {
        std::memcpy(m_packed, source, static_cast<size_t>(packedCount));
        Unpack();
    } else {
        for (int i = 0; i < count; ++i) {
            m_unpacked[i] = static_cast<BYTE>(source[i] & 3);
        }
        Pack();
    }
    return TRUE;
}

void CMacroblockMap::Pack() noexcept
{
    for (int j = 0; j < m_packedCount; ++j) {
        BYTE value = 0;
        for (int k = 0; k < 4; ++k) {
            const int i = 4 * j + k;
            // Slots past the last entry are zero: count 5 gives 2 bytes, with entry 4 in bits 7-6
            // of byte 1 and bits 5-0 zero.
            const BYTE entry = i < m_count ? static_cast<BYTE>(m_unpacked[i] & 3) : 0;
            value = static_cast<BYTE>(value | (entry << (6 - 2 * k)));
        }
        m_packed[j] = value;
    }
}

void CMacroblockMap::Unpack() noexcept
{
    for (int i = 0; i < m_count; ++i) {
        // Entry i is in byte i / 4, shifted right by 6 - 2 * (i % 4), so entry 5 takes bits 5-4 of
        // byte 1.
        m_unpacked[i] = static_cast<BYTE>((m_packed[i / 4] >> (6 - 2 * (i % 4))) & 3);
    }
}

int CMacroblockMap::GetPacked(const BYTE** bytes) const noexcept
{
    if (bytes != nullptr) {
        *bytes = m_packed;
    }
    return m_packedCount;
}

int CMacroblockMap::GetUnpacked(const BYTE** bytes) const noexcept
{
    if (bytes != nullptr) {
        *bytes = m_unpacked;
    }
    return m_count;
}
