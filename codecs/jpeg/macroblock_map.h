// CMacroblockMap: the reference map of a frame, one 2-bit entry per 16 x 16 macroblock in raster
// order (left to right, then top to bottom).
//
// Entry 0: the macroblock is coded in this frame; 1: take it from the last key frame; 2 and 3: take
// it from the last predicted frame. The entries are held twice, packed (four per byte, the first in
// bits 7-6) and unpacked (one byte each), so that either form can be handed on. Both blocks grow and
// never shrink while the map holds entries; emptying the map frees them.
//
// Inside JPEG frames the map travels in the marker segment FF A8 (CJpegDecoder reads it):
//   FF A8, length L (16-bit big-endian, counting itself), form F (1 byte),
//   F = 0: entry count N (16-bit), then the packed entries;
//   F = 1: N as two 16-bit halves (high first), then the packed entries.
#pragma once

#include "platform/win32/win_types.h"

// Marked-macroblock colours: a picture that marks its reference macroblocks paints them flat with
// luma 128, Cb 128 and Cr 128 (entry 1) or 96 (entries 2 and 3).
inline constexpr BYTE kMapMarkLuma = 128;
inline constexpr BYTE kMapMarkChroma = 128;
inline constexpr BYTE kMapMarkCrKey = 128;
inline constexpr BYTE kMapMarkCrPredicted = 96;

class CMacroblockMap {
public:
    CMacroblockMap() = default;
    CMacroblockMap(const CMacroblockMap&) = delete;
    CMacroblockMap& operator=(const CMacroblockMap&) = delete;
    virtual ~CMacroblockMap();

    // With a null source or a count of 0 (or below) empties the map. Otherwise takes count entries:
    // packed set, (2 * count + 7) / 8 bytes of packed entries are read from source; clear, count
    // unpacked bytes (values 0..3; higher bits are dropped). False when memory runs out (the map is
    // then empty).
    BOOL Set(const BYTE* source, int count, BOOL packed);

    BOOL IsEmpty() const noexcept { return m_count == 0; }
    // The entry at index; 0 outside the map.
    BYTE GetAt(int index) const noexcept
    {
        return (m_unpacked != nullptr && index >= 0 && index < m_count) ? m_unpacked[index] : 0;
    }

    // Rebuilds the packed form from the unpacked one, and the reverse.
    void Pack() noexcept;
    void Unpack() noexcept;

    // The packed byte count with the packed block; the entry count with the unpacked block.
    int GetPacked(const BYTE** bytes) const noexcept;
    int GetUnpacked(const BYTE** bytes) const noexcept;
    int GetCount() const noexcept { return m_count; }

    static int PackedByteCount(int count) noexcept { return static_cast<int>((2LL * count + 7) / 8); }

private:
    void Clear() noexcept;

    BYTE* m_packed = nullptr;
    BYTE* m_unpacked = nullptr;
    int m_count = 0;
    int m_packedCount = 0;
};
