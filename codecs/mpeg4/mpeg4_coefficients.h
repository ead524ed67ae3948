// Transform coefficient events of the MPEG-4 decoder (ISO/IEC 14496-2 7.4.1 with Tables B-16,
// B-17 and the escape modes of B-19; short header: ITU-T H.263 5.4.2): one table lookup of a code
// word and its sign bit gives last, run and level, over a window of 64 bits of the frame.
//
// Mpeg4ReadTcoefEvent is the form the decoder uses; Mpeg4ReadTcoefEventPlain reads the same events
// through the generic VLC engine and the bit reader, field by field, and is kept as the reference
// the fast form is compared against.
#pragma once

#include "codecs/bits/bit_reader.h"
#include "codecs/mpeg4/mpeg4_tables.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <cstring>

// A read position, in bits, over a byte buffer that hands out the 64 bits at the position in one
// step. Bytes at or past the end read as 0 and are never touched.
class CMpeg4BitWindow {
public:
    CMpeg4BitWindow(const BYTE* data, SIZE_T size, SIZE_T bitPosition) noexcept
        : m_data(data), m_size(data != nullptr ? size : 0), m_position(bitPosition)
    {
    }

    // The 64 bits from the position on, the first in the most significant bit.
    uint64_t Peek() const noexcept
    {
        const SIZE_T byte = m_position >> 3;
        if (m_size >= 8 && byte <= m_size - 8) {
            uint64_t word;
            std::memcpy(&word, m_data + byte, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            return word << (m_position & 7);
        }
        return PeekNearEnd();
    }
    void Skip(int n) noexcept
    {
        m_position += static_cast<SIZE_T>(n);
    }
    SIZE_T GetPosition() const noexcept
    {
        return m_position;
    }

private:
    uint64_t PeekNearEnd() const noexcept;

    const BYTE* m_data;
    SIZE_T m_size;
    SIZE_T m_position;
};

// One coefficient event: `run` zero coefficients, then `level`; last set on the block's last one.
struct Mpeg4TcoefEvent {
    int run = 0;
    int level = 0;
    int last = 0;
};

// The code words of one table with their sign bit, found from the first bits of a window.
class CMpeg4TcoefLookup {
public:
    static constexpr int kPrimaryBits = 10;
    static constexpr int kLongestCode = 13; // code word and sign bit
    static constexpr int kSecondaryBits = kLongestCode - kPrimaryBits;

    // An entry: a code word (runLast below 0x80), the escape, a prefix of longer code words, or no
    // code word.
    struct Entry {
        int16_t level = 0;       // signed level; for a prefix the start of its block of entries
        uint8_t runLast = kNone; // run, plus 0x40 when last
        uint8_t length = 0;      // code word and sign bit
    };
    static constexpr uint8_t kEscape = 0xFD;
    static constexpr uint8_t kPrefix = 0xFE;
    static constexpr uint8_t kNone = 0xFF;

    // codes: Table B-16 or B-17 (kTcoefCodeCount entries).
    explicit CMpeg4TcoefLookup(const TcoefCode* codes);

    Entry Find(uint64_t window) const noexcept
    {
        const Entry entry = m_primary[window >> (64 - kPrimaryBits)];
        if (entry.runLast != kPrefix) {
            return entry;
        }
        return m_secondary[static_cast<size_t>(entry.level) +
                           ((window >> (64 - kLongestCode)) & ((1u << kSecondaryBits) - 1))];
    }

    // LMAX and RMAX of the escape modes 1 and 2: [last][run] and [last][level].
    BYTE maxLevel[2][64] = {};
    BYTE maxRun[2][64] = {};

private:
    Entry m_primary[1 << kPrimaryBits];
    Entry m_secondary[64 << kSecondaryBits];
};

// Table 0 intra (B-16), 1 inter (B-17, the one table of the short header), built once.
const CMpeg4TcoefLookup& GetMpeg4TcoefLookup(int table);

// The escape (and a bad code word) of Mpeg4ReadTcoefEvent, kept out of its line.
bool Mpeg4ReadTcoefEscape(const CMpeg4TcoefLookup& lookup, bool shortHeader, uint64_t window,
                          CMpeg4TcoefLookup::Entry entry, CMpeg4BitWindow& bits,
                          Mpeg4TcoefEvent* event) noexcept;

// Reads one event. False on a bit string that is no code word or a bad escape (the position is
// then unspecified).
inline bool Mpeg4ReadTcoefEvent(const CMpeg4TcoefLookup& lookup, bool shortHeader, CMpeg4BitWindow& bits,
                                Mpeg4TcoefEvent* event) noexcept
{
    const uint64_t window = bits.Peek();
    const CMpeg4TcoefLookup::Entry entry = lookup.Find(window);
    if (entry.runLast < 0x80) {
        bits.Skip(entry.length);
        event->run = entry.runLast & 0x3F;
        event->last = entry.runLast >> 6;
        event->level = entry.level;
        return true;
    }
    return Mpeg4ReadTcoefEscape(lookup, shortHeader, window, entry, bits, event);
}

// The same event read with the generic tables (table 0 intra, 1 inter).
bool Mpeg4ReadTcoefEventPlain(const Mpeg4VlcTables& tables, int table, bool shortHeader, CBitReader& reader,
                              Mpeg4TcoefEvent* event);
