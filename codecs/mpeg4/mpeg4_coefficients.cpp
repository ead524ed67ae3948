/*
 * Builds two-level lookup tables for the intra and inter coefficient code tables and decodes
 * escapes from a 64-bit window. Each code word is entered twice, once with each sign bit appended.
 * Codes up to 10 bits fill a range of the 1024-entry primary table; longer ones mark their 10-bit
 * prefix there and fill an 8-entry block of the secondary table. The constructor also records the
 * LMAX and RMAX values that escape modes 1 and 2 need. Mpeg4ReadTcoefEscape takes the window
 * already peeked by Mpeg4ReadTcoefEvent and moves the CMpeg4BitWindow itself.
 * Mpeg4ReadTcoefEventPlain decodes the same events field by field with a CBitReader.
 */
#include "codecs/mpeg4/mpeg4_coefficients.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Builds the word one byte at a time and reads 0 at or past m_size, so a window near the end never
// reads outside the buffer; the final shift drops the bits before the position. Example: m_size 10
// and position 68 take bytes 8 and 9 plus six zeros, shifted left by 4.
uint64_t CMpeg4BitWindow::PeekNearEnd() const noexcept
{
    const SIZE_T byte = m_position >> 3;
    uint64_t word = 0;
    for (SIZE_T i = 0; i < 8; ++i) {
        word = (word << 8) | (byte + i < m_size ? m_data[byte + i] : 0);
    }
    return word << (m_position & 7);
}

namespace {

// The entries of the lookup a code word of length bits (its first bit the most significant of
// word) covers in a table indexed by `bits` bits.
template <typename Entry> void FillTcoefRange(Entry* table, int bits, uint32_t word, int length, Entry entry)
{
    // The code word is left-aligned in a bits-wide index, and every entry that shares that prefix
    // gets the entry. With bits 10 and word 0110, first is 384 and count is 64, so entries 384 to
    // 447 are filled.
    const uint32_t first = word << (bits - length);
    const uint32_t count = 1u << (bits - length);
    for (uint32_t k = 0; k < count; ++k) {
        table[first + k] = entry;
    }
}

// Any character other than '1' counts as a 0 bit.
uint32_t TcoefWord(const std::string& bits)
{
    uint32_t word = 0;
    for (const char bit : bits) {
        word = (word << 1) | (bit == '1' ? 1u : 0u);
    }
    return word;
}

} // namespace

CMpeg4TcoefLookup::CMpeg4TcoefLookup(const TcoefCode* codes)
{
    // blocks counts the secondary blocks handed out so far; each block holds 1 << kSecondaryBits =
    // 8 entries, and m_secondary has room for 64 blocks.
    int blocks = 0;
    const auto add = [&](const std::string& bits, Entry entry) {
        const int length = static_cast<int>(bits.size());
        entry.length = static_cast<uint8_t>(length);
        const uint32_t word = TcoefWord(bits);
        if (length <= kPrimaryBits) {
            FillTcoefRange(m_primary, kPrimaryBits, word, length, entry);
            return;
        }
        // The first 10 bits of a longer code select its primary entry. The first time that prefix
        // is seen, the entry becomes a prefix whose level stores the start of its block.
        Entry& prefix = m_primary[word >> (length - kPrimaryBits)];
        if (prefix.runLast != kPrefix) {
            prefix.runLast = kPrefix;
            prefix.length = 0;
            prefix.level = static_cast<int16_t>(blocks++ << kSecondaryBits);
        }
        const int rest = length - kPrimaryBits;
        // The remaining 1 to 3 bits fill the block like a small table: a 12-bit word whose low
        // bits are 10 fills entries 4 and 5 of its block.
        FillTcoefRange(m_secondary + prefix.level, kSecondaryBits, word & ((1u << rest) - 1), rest, entry);
    };
    for (int i = 0; i < kTcoefCodeCount; ++i) {
        const TcoefCode& code = codes[i];
        // The sign bit is 0 for positive and 1 for negative, so one lookup yields the signed level
        // and a length that includes the sign.
        for (int sign = 0; sign < 2; ++sign) {
            Entry entry;
            entry.level = static_cast<int16_t>(sign ? -code.level : code.level);
            // The run sits in the low 6 bits and last in bit 6, so a real code word stays below
            // 0x80. That is the test that separates it from kEscape, kPrefix and kNone.
            entry.runLast = static_cast<uint8_t>(code.run | (code.last << 6));
            add(std::string(code.bits) + (sign ? "1" : "0"), entry);
        }
        // maxLevel[last][run] ends as the largest level the table gives for that pair, and
        // maxRun[last][level] as the largest run. Escape modes 1 and 2 add these to the decoded
        // values.
        BYTE& level = maxLevel[code.last][code.run];
        if (code.level > level) {
            level = static_cast<BYTE>(code.level);
        }
        BYTE& run = maxRun[code.last][code.level];
        if (code.run > run) {
            run = static_cast<BYTE>(code.run);
        }
    }
    // The escape is entered without a sign bit.
    Entry escape;
    escape.runLast = kEscape;
    add(kTcoefEscapeBits, escape);
}

const CMpeg4TcoefLookup& GetMpeg4TcoefLookup(int table)
{
    // Each table is built on the first call and shared after that; C++ initializes function-local
    // statics once, even with concurrent callers. Any table value other than 0 selects inter.
    static const CMpeg4TcoefLookup intra(kIntraTcoefCodes);
    static const CMpeg4TcoefLookup inter(kInterTcoefCodes);
    return table == 0 ? intra : inter;
}

bool Mpeg4ReadTcoefEscape(const CMpeg4TcoefLookup& lookup, bool shortHeader, uint64_t window,
                          CMpeg4TcoefLookup::Entry entry, CMpeg4BitWindow& bits,
                          Mpeg4TcoefEvent* event) noexcept
{
    // This is reached for anything that is not a plain code word. Only the escape is decoded; a
    // prefix miss or kNone reports failure.
    if (entry.runLast != CMpeg4TcoefLookup::kEscape) {
        return false;
    }
    constexpr int kEscapeLength = 7;
    // After this shift, the top bit of window is the first bit behind the 7-bit escape.
    window <<= kEscapeLength;
    if (shortHeader) {
        // H.263: last, run and an 8-bit level.
        int level = static_cast<int>((window >> 49) & 0xFF);
        // The level is bits 56 to 49, below last (bit 63) and run (bits 62 to 57), 15 bits in all.
        // 0 and 128 are rejected, and values above 128 are negative, so 255 gives -1.
        if (level == 0 || level == 128) {
            return false;
        }
        event->last = static_cast<int>(window >> 63);
        event->run = static_cast<int>((window >> 57) & 0x3F);
        event->level = level > 128 ? level - 256 : level;
        bits.Skip(kEscapeLength + 15);
        return true;
    }
    if ((window >> 62) == 3) {
        // Mode 3: last, run, marker, a 12-bit level, marker.
        int level = static_cast<int>((window >> 42) & 0xFFF);
        // The 12 level bits are bits 53 to 42, read as two's complement (4095 gives -1). The
        // marker bits at 54 and 41 are counted in the 23 skipped bits but are not tested.
        if (level >= 2048) {
            level -= 4096;
        }
        if (level == 0) {
            return false;
        }
        event->last = static_cast<int>((window >> 61) & 1);
        event->run = static_cast<int>((window >> 55) & 0x3F);
        event->level = level;
        bits.Skip(kEscapeLength + 23);
        return true;
    }
    // Modes 1 ("0") and 2 ("10"): a code word whose level or run is moved on by LMAX or RMAX.
    const int mode = (window >> 63) == 0 ? 1 : 2;
    // Mode 1 consumes one bit (0) and mode 2 two bits (10) before a second ordinary code word,
    // which is looked up again from the shifted window; a second escape or a miss fails.
    const CMpeg4TcoefLookup::Entry again = lookup.Find(window << mode);
    if (again.runLast >= 0x80) {
        return false;
    }
    const int last = again.runLast >> 6;
    int run = again.runLast & 0x3F;
    int magnitude = std::abs(again.level);
    if (mode == 1) {
        // Mode 1 raises the magnitude by LMAX for the run: a code that gives level 3 where
        // maxLevel[last][run] is 12 yields 15.
        magnitude += lookup.maxLevel[last][run];
    } else {
        // Mode 2 moves the run past RMAX: a run of 2 where maxRun[last][magnitude] is 10 yields
        // 13.
        run += lookup.maxRun[last][magnitude] + 1;
    }
    event->last = last;
    event->run = run;
    event->level = again.level < 0 ? -magnitude : magnitude;
    // again.length already includes the sign bit of the second code word.
    bits.Skip(kEscapeLength + mode + again.length);
    return true;
}

bool Mpeg4ReadTcoefEventPlain(const Mpeg4VlcTables& t, int table, bool shortHeader, CBitReader& r,
                              Mpeg4TcoefEvent* event)
{
    const TcoefCode* codes = table == 0 ? kIntraTcoefCodes : kInterTcoefCodes;
    // The signed tables decode code word and sign together: value >> 1 indexes the code table and
    // the low bit is the sign, so 9 is code 4 with a negative level.
    const int value = (table == 0 ? t.intraTcoefSigned : t.interTcoefSigned).Decode(r);
    if (value == kVlcInvalid) {
        return false;
    }
    if (value != kTcoefSignedEscape) {
        const TcoefCode& code = codes[value >> 1];
        event->last = code.last;
        event->run = code.run;
        event->level = (value & 1) ? -code.level : code.level;
        return true;
    }
    if (shortHeader) {
        // The short-header escape is 1 + 6 + 8 bits, with the same rejections and sign handling as
        // the window form.
        event->last = static_cast<int>(r.ReadBits(1));
        event->run = static_cast<int>(r.ReadBits(6));
        const int level = static_cast<int>(r.ReadBits(8));
        if (level == 0 || level == 128) {
            return false;
        }
        event->level = level > 128 ? level - 256 : level;
        return true;
    }
    int mode = 3;
    // 0 selects mode 1, 10 selects mode 2 and 11 selects mode 3.
    if (r.ReadBits(1) == 0) {
        mode = 1;
    } else if (r.ReadBits(1) == 0) {
        mode = 2;
    }
    if (mode == 3) {
        event->last = static_cast<int>(r.ReadBits(1));
        event->run = static_cast<int>(r.ReadBits(6));
        // The marker bits are skipped without being checked.
        r.SkipBits(1);
        int level = static_cast<int>(r.ReadBits(12));
        r.SkipBits(1);
        if (level >= 2048) {
            level -= 4096;
        }
        event->level = level;
        return level != 0;
    }
    // Modes 1 and 2 decode with the unsigned table, so the sign is read as a separate bit at the
    // end.
    const int again = (table == 0 ? t.intraTcoef : t.interTcoef).Decode(r);
    if (again == kVlcInvalid || again == kTcoefEscape) {
        return false;
    }
    const int last = codes[again].last;
    int run = codes[again].run;
    int level = codes[again].level;
    if (mode == 1) {
        // LMAX and RMAX here come from Mpeg4VlcTables, indexed by table, not from a
        // CMpeg4TcoefLookup.
        level += t.maxLevel[table][last][run];
    } else {
        run += t.maxRun[table][last][level] + 1;
    }
    event->last = last;
    event->run = run;
    event->level = r.ReadBits(1) ? -level : level;
    return true;
}
