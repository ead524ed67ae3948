/*
 * Builds decoding tables for variable-length codes given as strings of '0' and '1', and checks
 * such code sets. CodeWord turns each string into its number. CVlcTable fills one flat table
 * indexed by m_maxLength peeked bits. CTwoLevelVlcTable keeps a primary table and allocates
 * secondary blocks for codes longer than the primary index. CheckVlcCodes reports the Kraft sum,
 * prefix freeness and well-formedness.
 */
#include "codecs/mpeg/vlc_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The code word written as length characters of '0' and '1', as a number.
DWORD CodeWord(const char* bits, int length)
{
    DWORD code = 0;
    for (int b = 0; b < length; ++b) {
        // "101" gives 5; any character other than '1' counts as 0.
        code = (code << 1) | (bits[b] == '1' ? 1u : 0u);
    }
    return code;
}

} // namespace

CVlcTable::CVlcTable(const VlcCode* codes, int count)
{
    for (int i = 0; i < count; ++i) {
        m_maxLength = std::max(m_maxLength, static_cast<int>(std::strlen(codes[i].bits)));
    }
    // m_maxLength starts at 1, so even an empty set gets a two-entry table; codes longer than 16
    // bits are skipped below.
    m_maxLength = std::min(m_maxLength, 16);
    m_entries.assign(size_t{1} << m_maxLength, Entry{});
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(std::strlen(codes[i].bits));
        if (length == 0 || length > m_maxLength) {
            continue;
        }
        const DWORD code = CodeWord(codes[i].bits, length);
        const int free = m_maxLength - length;
        // Every index that begins with the code maps to it. With m_maxLength 4, code "01" fills
        // entries 4..7.
        const size_t first = size_t{code} << free;
        for (size_t k = 0; k < (size_t{1} << free); ++k) {
            m_entries[first + k] =
                Entry{static_cast<short>(codes[i].value), static_cast<unsigned char>(length)};
        }
    }
}

VlcCheck CheckVlcCodes(const VlcCode* codes, int count)
{
    VlcCheck check;
    for (int i = 0; i < count; ++i) {
        const std::string a = codes[i].bits;
        if (a.empty() || a.size() > 16 || a.find_first_not_of("01") != std::string::npos) {
            check.wellFormed = false;
            continue;
        }
        // "0", "10" and "11" sum to 0.5 + 0.25 + 0.25 = 1. Malformed codes are not counted, though
        // they are still compared as possible continuations in the inner loop.
        check.kraftSum += 1.0 / static_cast<double>(1u << a.size());
        for (int j = 0; j < count; ++j) {
            const std::string b = codes[j].bits;
            // Equal strings count as prefixes of each other, so a duplicate code clears
            // prefixFree.
            if (i != j && b.size() >= a.size() && b.compare(0, a.size(), a) == 0) {
                check.prefixFree = false;
            }
        }
    }
    return check;
}

CTwoLevelVlcTable::CTwoLevelVlcTable(const VlcCode* codes, int count)
{
    for (int i = 0; i < count; ++i) {
        m_maxLength = std::max(m_maxLength, static_cast<int>(std::strlen(codes[i].bits)));
    }
    m_maxLength = std::min(m_maxLength, 24);
    const int primaryBits = std::min(m_maxLength, kPrimaryBits);
    // With m_maxLength 16, the primary table uses 10 bits (1024 entries) and each secondary block
    // 6 bits (64 entries).
    m_secondaryBits = m_maxLength - primaryBits;
    m_secondaryMask = (DWORD{1} << m_secondaryBits) - 1;
    m_primary.assign(size_t{1} << primaryBits, Entry{});
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(std::strlen(codes[i].bits));
        if (length == 0 || length > m_maxLength) {
            continue;
        }
        const DWORD code = CodeWord(codes[i].bits, length);
        const Entry entry{codes[i].value, length};
        if (length <= primaryBits) {
            const size_t first = size_t{code} << (primaryBits - length);
            for (size_t k = 0; k < (size_t{1} << (primaryBits - length)); ++k) {
                m_primary[first + k] = entry;
            }
            continue;
        }
        // A longer code: its first primaryBits bits select the block, the rest index it.
        Entry& prefix = m_primary[code >> (length - primaryBits)];
        if (prefix.length != 0) {
            continue; // a shorter code covers the prefix (no prefix-free set)
        }
        // A block is allocated the first time one of its prefix's long codes appears, and its
        // offset is kept in the prefix entry's value.
        if (prefix.value < 0) {
            prefix.value = static_cast<int>(m_secondary.size());
            m_secondary.resize(m_secondary.size() + (size_t{1} << m_secondaryBits), Entry{});
        }
        const DWORD rest = code & ((DWORD{1} << (length - primaryBits)) - 1);
        // The bits after the prefix are shifted to the top of the block index. With m_maxLength
        // 16, a 13-bit code has 3 remaining bits and fills 8 entries.
        const size_t first = static_cast<size_t>(prefix.value) + (size_t{rest} << (m_maxLength - length));
        for (size_t k = 0; k < (size_t{1} << (m_maxLength - length)); ++k) {
            m_secondary[first + k] = entry;
        }
    }
}
