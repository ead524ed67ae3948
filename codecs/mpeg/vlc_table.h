// CVlcTable: the variable-length code engine of the MPEG decoders.
//
// A table is made from the code words of a standard's table, each written as a string of '0' and
// '1' with the value it stands for. Decoding peeks the longest code's length at the reader, looks
// the bits up in one flat table and skips the matched code's length. A bit string that is no code
// word decodes as kVlcInvalid and the reader does not move.
#pragma once

#include "codecs/bits/bit_reader.h"

#include <vector>

struct VlcCode {
    const char* bits; // '0' and '1' only, 1..16 characters
    int value;
};

inline constexpr int kVlcInvalid = -0x7FFF;

class CVlcTable {
public:
    // Builds the lookup; codes that are no prefix-free set leave the later code's entries in place
    // (CheckVlcCodes tells such tables apart).
    CVlcTable(const VlcCode* codes, int count);

    // The value of the code at the reader, moving past it; kVlcInvalid (not moving) when the bits
    // are no code word.
    int Decode(CBitReader& reader) const noexcept
    {
        const Entry entry = m_entries[reader.PeekBits(m_maxLength)];
        if (entry.length == 0) {
            return kVlcInvalid;
        }
        reader.SkipBits(entry.length);
        return entry.value;
    }

    int GetMaxLength() const noexcept { return m_maxLength; }

private:
    struct Entry {
        short value = 0;
        unsigned char length = 0;
    };
    int m_maxLength = 1;
    std::vector<Entry> m_entries;
};

// A VLC lookup in two levels for long codes: the first bits (at most kPrimaryBits) index a small
// table; codes longer than that continue in a block of the prefix they start with. Decodes codes
// of up to 24 bits as CVlcTable does those of up to 16, with tables small enough to stay in the
// cache.
class CTwoLevelVlcTable {
public:
    static constexpr int kPrimaryBits = 10;

    CTwoLevelVlcTable(const VlcCode* codes, int count);

    // The value of the code at the reader, moving past it; kVlcInvalid (not moving) when the bits
    // are no code word.
    int Decode(CBitReader& reader) const noexcept
    {
        const DWORD bits = reader.PeekBits(m_maxLength);
        const Entry primary = m_primary[bits >> m_secondaryBits];
        if (primary.length != 0) {
            reader.SkipBits(primary.length);
            return primary.value;
        }
        if (primary.value < 0) {
            return kVlcInvalid;
        }
        const Entry secondary = m_secondary[static_cast<size_t>(primary.value) + (bits & m_secondaryMask)];
        if (secondary.length == 0) {
            return kVlcInvalid;
        }
        reader.SkipBits(secondary.length);
        return secondary.value;
    }

private:
    // A code (length > 0), or with length 0 the offset of the prefix's block in m_secondary
    // (-1: no code begins so).
    struct Entry {
        int value = -1;
        int length = 0;
    };
    int m_maxLength = 1;
    int m_secondaryBits = 0;
    DWORD m_secondaryMask = 0;
    std::vector<Entry> m_primary;
    std::vector<Entry> m_secondary;
};

// The checks every table of codes passes: the Kraft sum (sum of 2^-length, at most 1 for a code
// that can be decoded) and prefix freeness (no code word begins another).
struct VlcCheck {
    double kraftSum = 0;
    bool prefixFree = true;
    bool wellFormed = true; // every code 1..16 characters of '0' and '1'
};
VlcCheck CheckVlcCodes(const VlcCode* codes, int count);
