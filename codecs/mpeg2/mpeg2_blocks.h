// The blocks of ISO/IEC 13818-2 (and ISO/IEC 11172-2) macroblocks: the DC differential of intra
// blocks (7.2.1), the run/level codes of Tables B-14 and B-15 (7.2.2), inverse scan (7.3),
// inverse quantisation with saturation (7.4.2, 7.4.3) and mismatch control (7.4.4).
//
// Two forms decode exactly the same: the plain one reads each code through CBitReader and the
// engine's VLC tables; the one the picture decoder uses keeps a 64-bit window of the bit stream
// over the blocks of a macroblock and finds run, level and length of each code word (sign
// included) in one lookup.
#pragma once

#include "codecs/bits/bit_reader.h"
#include "codecs/mpeg/vlc_table.h"
#include "codecs/mpeg2/mpeg2_headers.h"
#include "platform/win32/win_types.h"

#include <cstring>
#include <string>
#include <vector>

// A CBitReader whose position a window (below) takes over for the blocks of a macroblock and
// hands back; everything else reads it as a CBitReader.
class CMpeg2BitReader : public CBitReader {
public:
    using CBitReader::CBitReader;

    const BYTE* GetData() const noexcept { return m_data; }
    // Bits from the start of the buffer to the reader.
    ULONGLONG GetBitOffset() const noexcept { return ULONGLONG{m_bytePosition} * 8 + m_bitPosition; }
    // Moves to bit offset from the start; past the end the overrun is noted as SkipBits notes it.
    void SetBitOffset(ULONGLONG offset) noexcept
    {
        m_bytePosition = static_cast<SIZE_T>(offset >> 3);
        m_bitPosition = static_cast<int>(offset & 7);
        NoteOverrun();
    }
};

// A window of the bit stream, left-aligned in `bits`: the stream from bit offset `start` with
// `used` of its bits read (bytes past the end read as 0). Only bits and used change while codes
// are read; a refill moves start on.
class CMpeg2BitWindow {
public:
    explicit CMpeg2BitWindow(const CMpeg2BitReader& reader) noexcept
        : m_data(reader.GetData()), m_size(reader.GetSize()), m_start(reader.GetBitOffset())
    {
        Refill();
    }

    ULONGLONG Bits() const noexcept { return m_bits; }
    // n (0..Available()) bits read.
    void Skip(int n) noexcept
    {
        m_bits <<= n;
        m_used += n;
    }
    // The next n bits (1..32; at most Available()).
    int Read(int n) noexcept
    {
        const int value = static_cast<int>(m_bits >> (64 - n));
        Skip(n);
        return value;
    }
    // At least 57 bits available after it.
    void Refill() noexcept
    {
        m_start += static_cast<ULONGLONG>(m_used);
        const ULONGLONG byte = m_start >> 3;
        ULONGLONG word = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&word, m_data + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (ULONGLONG i = byte; i < byte + 8; ++i) {
                word = (word << 8) | (i < m_size ? m_data[i] : 0);
            }
        }
        m_used = static_cast<int>(m_start & 7);
        m_start -= static_cast<ULONGLONG>(m_used);
        m_bits = word << m_used;
    }
    int Available() const noexcept { return 64 - m_used; }
    // True once the window read past the end of the buffer.
    bool IsOverrun() const noexcept
    {
        return m_start + static_cast<ULONGLONG>(m_used) > ULONGLONG{m_size} * 8;
    }
    void HandBack(CMpeg2BitReader& reader) const noexcept
    {
        reader.SetBitOffset(m_start + static_cast<ULONGLONG>(m_used));
    }

private:
    const BYTE* m_data;
    SIZE_T m_size;
    ULONGLONG m_start;
    ULONGLONG m_bits = 0;
    int m_used = 0;
};

// One entry of a code lookup. A code word: length (its bits, the sign bit of a coefficient
// included) and its value in level (the signed level of a coefficient, or the value of another
// code) with the run of a coefficient, or kRunEndOfBlock / kRunEscape. With length 0 the bits
// continue in a block of `run` bits at offset `level` of the second level (no code word: a block
// of invalid entries, run kRunInvalid).
struct Mpeg2CodeEntry {
    short level = 0;
    BYTE run = 0;
    BYTE length = 0;
};
inline constexpr BYTE kRunEndOfBlock = 64;
inline constexpr BYTE kRunEscape = 65;
inline constexpr BYTE kRunInvalid = 66;

struct Mpeg2Code {
    std::string bits; // '0' and '1', 1..18 characters, a prefix-free set
    Mpeg2CodeEntry entry;
};

// A two-level lookup of codes of up to kPrimaryBits + 8 bits, addressed by a left-aligned 64-bit
// window. The first level is kept small (the tables share the data cache with the pictures).
template <int kPrimaryBits> class CMpeg2CodeTable {
public:
    explicit CMpeg2CodeTable(const std::vector<Mpeg2Code>& codes);

    // The entry of the code at the top of window (length 0 and run kRunInvalid: no code word).
    Mpeg2CodeEntry Lookup(ULONGLONG window) const noexcept
    {
        const Mpeg2CodeEntry primary = m_primary[window >> (64 - kPrimaryBits)];
        if (primary.length != 0) {
            return primary;
        }
        return m_secondary[static_cast<size_t>(static_cast<unsigned short>(primary.level)) +
                           ((window << kPrimaryBits) >> (64 - primary.run))];
    }

private:
    std::vector<Mpeg2CodeEntry> m_primary;
    std::vector<Mpeg2CodeEntry> m_secondary;
};

// The lookups of the block decoder: coefficient tables zero and one with the sign bit, end of
// block and escape, and the dct_dc_size tables (value in level).
struct Mpeg2BlockTables {
    Mpeg2BlockTables();
    // Codes of up to 9 bits with the sign (all but the rarest) in one lookup.
    CMpeg2CodeTable<9> coefficientsZero;
    CMpeg2CodeTable<9> coefficientsOne;
    CMpeg2CodeTable<6> dcSizeLuminance;
    CMpeg2CodeTable<6> dcSizeChrominance;
};
const Mpeg2BlockTables& GetMpeg2BlockTables();

// The macroblock-level codes (Tables B-1 to B-4, B-9 to B-11) in the same small lookups, value in
// level.
struct Mpeg2MacroblockTables {
    Mpeg2MacroblockTables();
    CMpeg2CodeTable<6> addressIncrement;
    CMpeg2CodeTable<6> typeI;
    CMpeg2CodeTable<6> typeP;
    CMpeg2CodeTable<6> typeB;
    CMpeg2CodeTable<6> codedBlockPattern;
    CMpeg2CodeTable<6> motionCode;
    CMpeg2CodeTable<6> dmvector;
};
const Mpeg2MacroblockTables& GetMpeg2MacroblockTables();

// The value of the code at the reader, moving past it; kVlcInvalid (not moving) when the bits are
// no code word, as CVlcTable::Decode.
template <int kPrimaryBits>
__attribute__((always_inline)) inline int Mpeg2DecodeCode(CBitReader& reader,
                                                          const CMpeg2CodeTable<kPrimaryBits>& table) noexcept
{
    const Mpeg2CodeEntry entry = table.Lookup(ULONGLONG{reader.PeekBits(32)} << 32);
    if (entry.length == 0) {
        return kVlcInvalid;
    }
    reader.SkipBits(entry.length);
    return entry.level;
}

// What the blocks of a macroblock are decoded with.
struct Mpeg2BlockSettings {
    bool mpeg2 = true;           // false: MPEG-1 escapes and oddification instead of mismatch control
    const BYTE* scan = nullptr;  // zigzag or alternate scan
    bool intraVlcFormat = false; // intra blocks from table one
    int dcShift = 3;             // 3 - intra_dc_precision
    int quantiserScale = 2;      // 1..112
    const Mpeg2QuantiserMatrices* matrices = nullptr;
    const Mpeg2BlockTables* tables = &GetMpeg2BlockTables();
    // The weights of the four matrices (intra luma, intra chroma, non-intra luma, non-intra
    // chroma) in scan order times quantiserScale, as SetMpeg2QuantiserScale leaves them.
    unsigned short scaledWeights[4][64] = {};
};
// Sets the quantiser scale and the scaled weights from scan and matrices (nothing to do when the
// scale is unchanged: settings whose scan or matrices change are made anew).
void SetMpeg2QuantiserScale(Mpeg2BlockSettings* settings, int quantiserScale) noexcept;
Mpeg2BlockSettings MakeMpeg2BlockSettings(const Mpeg2SequenceParameters& sequence,
                                          const Mpeg2PictureParameters& picture,
                                          const Mpeg2QuantiserMatrices& matrices, int quantiserScale);

// One intra block of component (0 luma, 1 Cb, 2 Cr) into raster-order coefficients: the DC
// differential added to *dcPredictor, then the coefficients to the end of block. False when the
// block is damaged (no code word, a coefficient past the block, a DC term out of range, the reader
// past the end); the reader stands after the block when true.
bool Mpeg2DecodeIntraBlock(CMpeg2BitReader& reader, const Mpeg2BlockSettings& settings, int component,
                           int* dcPredictor, short block[64]) noexcept;
// One non-intra block (table zero, the first coefficient's own code, the non-intra weights).
bool Mpeg2DecodeNonIntraBlock(CMpeg2BitReader& reader, const Mpeg2BlockSettings& settings, int component,
                              short block[64]) noexcept;

// The same through a window the caller keeps over several blocks (and hands back).
bool Mpeg2DecodeIntraBlock(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings, int component,
                           int* dcPredictor, short block[64]) noexcept;
bool Mpeg2DecodeNonIntraBlock(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings, int component,
                              short block[64]) noexcept;

// The same in the plain form: one code at a time through CBitReader and the engine's VLC tables.
// The results, the blocks and the reader's position are exactly those of the forms above.
bool Mpeg2DecodeIntraBlockPlain(CBitReader& reader, const Mpeg2BlockSettings& settings, int component,
                                int* dcPredictor, short block[64]) noexcept;
bool Mpeg2DecodeNonIntraBlockPlain(CBitReader& reader, const Mpeg2BlockSettings& settings, int component,
                                   short block[64]) noexcept;
