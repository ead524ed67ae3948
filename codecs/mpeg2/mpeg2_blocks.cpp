/*
 * Decodes the 8x8 coefficient blocks of MPEG-1 and MPEG-2 macroblocks and builds the two-level
 * code lookups that the block and macroblock decoders use. CMpeg2CodeTable turns a prefix-free
 * list of bit strings into a small first-level array indexed by the window's top bits, plus a
 * second level for longer codes. The table sets are built once on first use and shared.
 * Mpeg2BlockSettings carries the scan, the matrices and weights pre-multiplied by the quantiser
 * scale. Each block is cleared, then its codes become run and level, are dequantised, saturated
 * and placed by the scan, either through a 64-bit window or one code at a time through CBitReader.
 */
#include "codecs/mpeg2/mpeg2_blocks.h"

#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg2/mpeg2_tables.h"

#include <algorithm>
#include <cstring>
#include <map>

// Builds both levels from a prefix-free code list. A code of at most kPrimaryBits bits fills every
// primary entry that begins with it. Longer codes share a second-level block per primary prefix,
// sized by the longest code under that prefix; the primary entry then holds length 0, the block's
// offset in level and its width in run. Example with kPrimaryBits 6: code 10 has 4 spare bits, so
// entries 32..47 get it with length 2.
template <int kPrimaryBits>
CMpeg2CodeTable<kPrimaryBits>::CMpeg2CodeTable(const std::vector<Mpeg2Code>& codes)
    : m_primary(size_t{1} << kPrimaryBits, Mpeg2CodeEntry{0, 1, 0}),
      m_secondary(2, Mpeg2CodeEntry{0, kRunInvalid, 0})
{
    // Entries 0 and 1 of the second level are the block of the prefixes no code begins with.
    auto number = [](const std::string& bits, size_t from, size_t count) {
        // Reads count characters from position from as a binary number, most significant first:
        // 101 gives 5.
        size_t value = 0;
        for (size_t i = from; i < from + count; ++i) {
            value = value * 2 + (bits[i] == '1' ? 1 : 0);
        }
        return value;
    };
    std::map<size_t, int> longest; // primary index -> bits past it of its longest code
    // First pass: short codes go straight into the primary table, while long ones only record how
    // wide their prefix's block must be.
    for (const Mpeg2Code& code : codes) {
        if (code.bits.size() <= kPrimaryBits) {
            const size_t spare = kPrimaryBits - code.bits.size();
            const size_t first = number(code.bits, 0, code.bits.size()) << spare;
            Mpeg2CodeEntry entry = code.entry;
            entry.length = static_cast<BYTE>(code.bits.size());
            // Every primary index whose top bits equal the code gets the entry, so a lookup needs
            // no length test; prefix-freedom keeps these ranges from overlapping.
            std::fill_n(m_primary.begin() + static_cast<ptrdiff_t>(first), size_t{1} << spare, entry);
        } else {
            int& bits = longest[number(code.bits, 0, kPrimaryBits)];
            bits = std::max(bits, static_cast<int>(code.bits.size()) - kPrimaryBits);
        }
    }
    // std::map visits prefixes in increasing order, so blocks are laid out in that order after the
    // two shared invalid entries. The offset sits in the short level field and is read back
    // through unsigned short, which allows offsets up to 65535.
    for (const auto& [prefix, bits] : longest) {
        m_primary[prefix] =
            Mpeg2CodeEntry{static_cast<short>(m_secondary.size()), static_cast<BYTE>(bits), 0};
        m_secondary.resize(m_secondary.size() + (size_t{1} << bits), Mpeg2CodeEntry{0, kRunInvalid, 0});
    }
    // Second pass, once every block exists: a code with extra bits past its primary prefix fills
    // 2^(run - extra) entries of its block. Example: a block of run 4 and a code whose 2 extra
    // bits are 11 fills offsets 12..15 of the block.
    for (const Mpeg2Code& code : codes) {
        if (code.bits.size() > kPrimaryBits) {
            const Mpeg2CodeEntry block = m_primary[number(code.bits, 0, kPrimaryBits)];
            const size_t extra = code.bits.size() - kPrimaryBits;
            const size_t spare = block.run - extra;
            const size_t first = static_cast<size_t>(static_cast<unsigned short>(block.level)) +
                                 (number(code.bits, kPrimaryBits, extra) << spare);
            Mpeg2CodeEntry entry = code.entry;
            entry.length = static_cast<BYTE>(code.bits.size());
            std::fill_n(m_secondary.begin() + static_cast<ptrdiff_t>(first), size_t{1} << spare, entry);
        }
    }
}

// The two widths used here: 6 for the DC size and macroblock tables, 9 for the coefficient tables.
template class CMpeg2CodeTable<6>;
template class CMpeg2CodeTable<9>;

namespace {

// Tables B-14 and B-15 each code followed by its sign bit ('1' negative), with the escape and the
// end of block.
std::vector<Mpeg2Code> CoefficientCodes(const DctCoefficientCode* codes, const char* endOfBlock)
{
    std::vector<Mpeg2Code> table;
    for (int i = 0; i < kDctCoefficientCodeCount; ++i) {
        const BYTE run = static_cast<BYTE>(codes[i].run);
        const short level = static_cast<short>(codes[i].level);
        // A positive level gets sign bit 0 and the negated level gets bit 1, so one lookup yields
        // the signed level and the full length.
        table.push_back({std::string(codes[i].bits) + "0", {level, run, 0}});
        table.push_back({std::string(codes[i].bits) + "1", {static_cast<short>(-level), run, 0}});
    }
    // Escape and end of block carry marker runs above any real run of 0..63, which the block
    // decoder tests with run >= kRunEndOfBlock.
    table.push_back({kDctEscapeBits, {0, kRunEscape, 0}});
    table.push_back({endOfBlock, {0, kRunEndOfBlock, 0}});
    return table;
}

std::vector<Mpeg2Code> ValueCodes(const VlcCode* codes, int count)
{
    std::vector<Mpeg2Code> table;
    for (int i = 0; i < count; ++i) {
        // Only the value matters for these codes: it is kept in level with run 0, and the table
        // constructor fills in the length.
        table.push_back({codes[i].bits, {static_cast<short>(codes[i].value), 0, 0}});
    }
    return table;
}

} // namespace

Mpeg2BlockTables::Mpeg2BlockTables()
    : coefficientsZero(CoefficientCodes(kDctCoefficientTableZero, kDctEndOfBlockZeroBits)),
      coefficientsOne(CoefficientCodes(kDctCoefficientTableOne, kDctEndOfBlockOneBits)),
      dcSizeLuminance(ValueCodes(kDcSizeLuminanceCodes, 12)),
      dcSizeChrominance(ValueCodes(kDcSizeChrominanceCodes, 12))
{
}

Mpeg2MacroblockTables::Mpeg2MacroblockTables()
    : addressIncrement(ValueCodes(kMbAddressIncrementCodes, 35)), typeI(ValueCodes(kMbTypeICodes, 2)),
      typeP(ValueCodes(kMbTypePCodes, 7)), typeB(ValueCodes(kMbTypeBCodes, 11)),
      codedBlockPattern(ValueCodes(kCodedBlockPatternCodes, 64)),
      motionCode(ValueCodes(kMotionCodeCodes, kMotionCodeCodeCount)), dmvector(ValueCodes(kDmvectorCodes, 3))
{
}

// Built on the first call and shared afterwards; C++ runs the initialisation of a function-local
// static once, even when threads call concurrently.
const Mpeg2MacroblockTables& GetMpeg2MacroblockTables()
{
    static const Mpeg2MacroblockTables tables;
    return tables;
}

const Mpeg2BlockTables& GetMpeg2BlockTables()
{
    static const Mpeg2BlockTables tables;
    return tables;
}

Mpeg2BlockSettings MakeMpeg2BlockSettings(const Mpeg2SequenceParameters& sequence,
                                          const Mpeg2PictureParameters& picture,
                                          const Mpeg2QuantiserMatrices& matrices, int quantiserScale)
{
    Mpeg2BlockSettings settings;
    settings.mpeg2 = sequence.mpeg2;
    settings.scan = picture.alternateScan != 0 ? kMpeg2AlternateScan : kMpeg2ZigzagScan;
    settings.intraVlcFormat = picture.intraVlcFormat != 0;
    settings.dcShift = picture.DcShift();
    settings.matrices = &matrices;
    // -1 matches no scale, so the call below always fills scaledWeights; with the default of 2, a
    // caller asking for scale 2 would otherwise keep all-zero weights.
    settings.quantiserScale = -1;
    SetMpeg2QuantiserScale(&settings, quantiserScale);
    return settings;
}

void SetMpeg2QuantiserScale(Mpeg2BlockSettings* settings, int quantiserScale) noexcept
{
    // The early return relies on scan and matrices being fixed for these settings.
    if (quantiserScale == settings->quantiserScale) {
        return;
    }
    settings->quantiserScale = quantiserScale;
    const Mpeg2QuantiserMatrices& m = *settings->matrices;
    const BYTE* matrices[4] = {m.intraLuma, m.intraChroma, m.nonIntraLuma, m.nonIntraChroma};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 64; ++i) {
            // Weights are stored by scan index rather than raster position, so the windowed
            // decoder reads weights[index] without going through scan. With weights at most 255
            // and a scale of at most 112, the product (up to 28560) fits unsigned short.
            settings->scaledWeights[k][i] =
                static_cast<unsigned short>(matrices[k][settings->scan[i]] * quantiserScale);
        }
    }
}

namespace {

// The inverse quantisation of one coefficient (7.4.2 with the MPEG-1 oddification, 7.4.3) with
// scaledWeight the weight times quantiser_scale.
template <bool kIntra, bool kMpeg2> inline int Dequantise(int level, int scaledWeight)
{
    int coefficient = 0;
    if constexpr (kIntra) {
        // Division truncates toward zero, so negative levels round like positive ones. Example:
        // level 3 with scaledWeight 32 gives 6, which MPEG-1 then makes 5.
        coefficient = level * 2 * scaledWeight / 32;
    } else {
        const int sign = level > 0 ? 1 : -1;
        // Non-intra adds the level's sign: level -2 with scaledWeight 32 gives (-4 - 1) * 32 / 32
        // = -5.
        coefficient = (2 * level + sign) * scaledWeight / 32;
    }
    if constexpr (!kMpeg2) {
        // Oddification moves an even nonzero value one step toward zero, and it happens before
        // saturation.
        if ((coefficient & 1) == 0 && coefficient != 0) {
            coefficient += coefficient > 0 ? -1 : 1;
        }
    }
    return coefficient > 2047 ? 2047 : (coefficient < -2048 ? -2048 : coefficient);
}

// Dequantise without branches on the sign: the same value from the magnitude (the quotient
// truncated toward zero is the magnitude's quotient with the sign put back), saturated to 2047
// or 2048 before the sign goes back on.
template <bool kIntra, bool kMpeg2> inline int DequantiseMagnitude(int level, int scaledWeight)
{
    // level >> 31 is 0 for non-negative levels and -1 for negative ones; xor with it then
    // subtracting it yields the magnitude, and the same pair on the result restores the sign.
    const int sign = level >> 31; // 0 or -1
    const int magnitude = (level ^ sign) - sign;
    // The product is non-negative, so >> 5 is the same as truncating division by 32.
    int quotient = ((2 * magnitude + (kIntra ? 0 : 1)) * scaledWeight) >> 5;
    if constexpr (!kMpeg2) {
        // (q - 1) | 1 keeps an odd q and lowers an even q by 1: 6 gives 5, and 5 gives 5.
        quotient = quotient == 0 ? 0 : ((quotient - 1) | 1);
    }
    // 2047 - sign is 2047 for a positive level and 2048 for a negative one, so a saturated
    // negative comes back as -2048, as in Dequantise.
    quotient = std::min(quotient, 2047 - sign);
    return (quotient ^ sign) - sign;
}

// --- The plain form -------------------------------------------------------------------------

// The run and level that follow an escape code: a 12-bit level in MPEG-2 (0 and -2048 are
// forbidden), an 8-bit level extended by a second byte after 0 or 128 in MPEG-1 (0 is forbidden).
// read(n) gives the next n bits.
template <bool kMpeg2, class ReadBits> inline bool ReadEscapedRunLevel(ReadBits read, int* run, int* level)
{
    *run = read(6);
    int value = 0;
    if constexpr (kMpeg2) {
        value = read(12);
        // The mask catches both 0 and 2048, the code of -2048.
        if ((value & 0x7FF) == 0) {
            return false;
        }
        // 12-bit two's complement: 4095 becomes -1, and 2049 becomes -2047.
        value = value >= 2048 ? value - 4096 : value;
    } else {
        value = read(8);
        // Examples: 200 gives -56; 0 then 150 gives 150; 128 then 100 gives -156.
        if (value == 0) {
            value = read(8);
        } else if (value == 128) {
            value = read(8) - 256;
        } else if (value > 128) {
            value -= 256;
        }
        if (value == 0) {
            return false;
        }
    }
    *level = value;
    return true;
}

template <bool kIntra, bool kMpeg2>
bool DecodeCoefficientsPlain(CBitReader& reader, const Mpeg2BlockSettings& settings,
                             const CTwoLevelVlcTable& firstTable, const CTwoLevelVlcTable& table,
                             const BYTE* weights, int index, short block[64])
{
    // sum starts from block[0], which is the intra DC or the 0 left by ClearBlock8x8; the sum
    // feeds mismatch control.
    int sum = block[0];
    for (bool first = true;; first = false) {
        // firstTable decodes only the first code; the non-intra caller passes a separate table for
        // the block's first coefficient.
        const int value = (first ? firstTable : table).Decode(reader);
        int run = 0;
        int level = 0;
        // End of block is tested before the overrun check, so an end of block may reach past the
        // buffer without counting as damage.
        if (value == kDctEndOfBlock) {
            break;
        }
        if (value == kVlcInvalid) {
            return false;
        }
        if (value == kDctEscape) {
            if (!ReadEscapedRunLevel<kMpeg2>(
                    [&reader](int n) { return static_cast<int>(reader.ReadBits(n)); }, &run, &level)) {
                return false;
            }
        } else {
            run = SignedDctRun(value);
            level = SignedDctLevel(value);
        }
        // index advances over the run's zeros plus this coefficient: from -1, run 0 lands on 0;
        // from 0 after the DC term, run 2 lands on 3.
        index += run + 1;
        if (index > 63 || reader.IsOverrun()) {
            return false;
        }
        const int position = settings.scan[index];
        const int coefficient =
            Dequantise<kIntra, kMpeg2>(level, weights[position] * settings.quantiserScale);
        block[position] = static_cast<short>(coefficient);
        sum += coefficient;
    }
    // An even sum flips bit 0 of raster coefficient 63, which makes the total odd; MPEG-1 skips
    // this because Dequantise already made each coefficient odd.
    if (kMpeg2 && (sum & 1) == 0) {
        block[63] = static_cast<short>(block[63] ^ 1); // mismatch control
    }
    return true;
}

// The DC term of an intra block from the differential of size bits (7.2.1, 7.4.1) into block[0];
// false when it leaves -2048..2047.
inline bool SetIntraDc(int size, int differentialBits, const Mpeg2BlockSettings& settings, int* dcPredictor,
                       short block[64])
{
    int differential = 0;
    if (size > 0) {
        differential = differentialBits;
        // A differential whose top bit is 0 is negative: with size 3, bits 010 give 2 - 7 = -5 and
        // bits 110 give 6.
        if ((differential & (1 << (size - 1))) == 0) {
            differential -= (1 << size) - 1;
        }
    }
    *dcPredictor += differential;
    // The predictor keeps the unshifted value; only block[0] is scaled by dcShift and then
    // range-checked.
    block[0] = static_cast<short>(*dcPredictor << settings.dcShift);
    return block[0] >= -2048 && block[0] <= 2047;
}

// --- The windowed form ----------------------------------------------------------------------

// The coefficients after index (0: after the DC term of an intra block; -1: a non-intra block,
// whose first code '1s' is run 0, level 1) to the end of block.
//
// Unlike the plain form this does not stop at the first code that ends past the buffer: the bits
// past it read as 0, and since no code word of either table is all zeros, the code after such a
// code is no code word and the block is damaged all the same; only an end of block reaches past
// the buffer without damage, as in the plain form.
template <bool kIntra, bool kMpeg2>
bool DecodeCoefficients(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings,
                        const CMpeg2CodeTable<9>& table, const unsigned short* weights, int index,
                        short block[64])
{
    const BYTE* scan = settings.scan;
    int sum = block[0];
    // Tested before any lookup because coefficientsZero holds the codes for later coefficients,
    // while the plain form uses a separate first-code table for this case.
    if constexpr (!kIntra) {
        // The first coefficient of a non-intra block: '1' then the sign is run 0, level 1.
        if ((window.Bits() >> 63) != 0) {
            const int level = (window.Bits() >> 62) & 1 ? -1 : 1;
            window.Skip(2);
            // index was -1; this coefficient is scan index 0, and its weight is read by scan index
            // too.
            index = 0;
            const int position = scan[0];
            const int coefficient = DequantiseMagnitude<kIntra, kMpeg2>(level, weights[index]);
            block[position] = static_cast<short>(coefficient);
            sum += coefficient;
        }
    }
    for (;;) {
        // The longest code word, sign included, is 17 bits; the escape refills for its own.
        if (window.Available() < 17) {
            window.Refill();
        }
        const Mpeg2CodeEntry entry = table.Lookup(window.Bits());
        int run = entry.run;
        int level = entry.level;
        // Marker runs: 64 is end of block, 65 is escape and 66 marks the invalid entries, all
        // above the real runs of 0..63.
        if (run >= kRunEndOfBlock) [[unlikely]] {
            if (run == kRunEndOfBlock) {
                // End of block is accepted even when its bits lie past the buffer, because this
                // loop makes no overrun test.
                window.Skip(entry.length);
                break;
            }
            if (run != kRunEscape) {
                return false;
            }
            window.Skip(entry.length);
            window.Refill();
            // At least 28 bits are in the window for the escape's run and level.
            if (!ReadEscapedRunLevel<kMpeg2>([&window](int n) { return window.Read(n); }, &run, &level)) {
                return false;
            }
        } else {
            window.Skip(entry.length);
        }
        index += run + 1;
        // A run past the last coefficient damages the block; the test also keeps scan[index] and
        // weights[index] within their 64 entries.
        if (index > 63) {
            return false;
        }
        const int position = scan[index];
        const int coefficient = DequantiseMagnitude<kIntra, kMpeg2>(level, weights[index]);
        block[position] = static_cast<short>(coefficient);
        sum += coefficient;
    }
    if (kMpeg2 && (sum & 1) == 0) {
        block[63] = static_cast<short>(block[63] ^ 1); // mismatch control
    }
    return true;
}

template <bool kMpeg2>
bool DecodeIntraBlockWindowed(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings, int component,
                              int* dcPredictor, short block[64]) noexcept
{
    // 32 bits cover the DC size code and its differential; the coefficient loop refills on its
    // own.
    if (window.Available() < 32) {
        window.Refill();
    }
    const Mpeg2BlockTables& tables = *settings.tables;
    const Mpeg2CodeEntry size =
        (component == 0 ? tables.dcSizeLuminance : tables.dcSizeChrominance).Lookup(window.Bits());
    // Length 0 means the lookup found no code word.
    if (size.length == 0) {
        return false;
    }
    window.Skip(size.length);
    const int differentialBits = size.level > 0 ? window.Read(size.level) : 0;
    if (!SetIntraDc(size.level, differentialBits, settings, dcPredictor, block)) {
        return false;
    }
    const CMpeg2CodeTable<9>& table =
        settings.intraVlcFormat ? tables.coefficientsOne : tables.coefficientsZero;
    // Intra weights use row 0 for luma and row 1 for both chroma components.
    const unsigned short* weights = settings.scaledWeights[component == 0 ? 0 : 1];
    return DecodeCoefficients<true, kMpeg2>(window, settings, table, weights, 0, block);
}

template <bool kMpeg2>
bool DecodeNonIntraBlockWindowed(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings, int component,
                                 short block[64]) noexcept
{
    if (window.Available() < 32) {
        window.Refill();
    }
    // Non-intra weights use rows 2 and 3; starting index -1 makes the first coefficient land on
    // scan index 0.
    const unsigned short* weights = settings.scaledWeights[component == 0 ? 2 : 3];
    return DecodeCoefficients<false, kMpeg2>(window, settings, settings.tables->coefficientsZero, weights, -1,
                                             block);
}

} // namespace

bool Mpeg2DecodeIntraBlock(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings, int component,
                           int* dcPredictor, short block[64]) noexcept
{
    // The decoders write only the coefficients they find, so the block must start all zero.
    ClearBlock8x8(block);
    return settings.mpeg2 ? DecodeIntraBlockWindowed<true>(window, settings, component, dcPredictor, block)
                          : DecodeIntraBlockWindowed<false>(window, settings, component, dcPredictor, block);
}

bool Mpeg2DecodeNonIntraBlock(CMpeg2BitWindow& window, const Mpeg2BlockSettings& settings, int component,
                              short block[64]) noexcept
{
    ClearBlock8x8(block);
    return settings.mpeg2 ? DecodeNonIntraBlockWindowed<true>(window, settings, component, block)
                          : DecodeNonIntraBlockWindowed<false>(window, settings, component, block);
}

bool Mpeg2DecodeIntraBlock(CMpeg2BitReader& reader, const Mpeg2BlockSettings& settings, int component,
                           int* dcPredictor, short block[64]) noexcept
{
    // The window takes the reader's position and refills at once. HandBack writes the position
    // back whether or not the block decoded, so after a failure the reader stands where decoding
    // stopped.
    CMpeg2BitWindow window(reader);
    const bool whole = Mpeg2DecodeIntraBlock(window, settings, component, dcPredictor, block);
    window.HandBack(reader);
    return whole;
}

bool Mpeg2DecodeNonIntraBlock(CMpeg2BitReader& reader, const Mpeg2BlockSettings& settings, int component,
                              short block[64]) noexcept
{
    CMpeg2BitWindow window(reader);
    const bool whole = Mpeg2DecodeNonIntraBlock(window, settings, component, block);
    window.HandBack(reader);
    return whole;
}

bool Mpeg2DecodeIntraBlockPlain(CBitReader& reader, const Mpeg2BlockSettings& settings, int component,
                                int* dcPredictor, short block[64]) noexcept
{
    ClearBlock8x8(block);
    const Mpeg2VlcTables& tables = GetMpeg2VlcTables();
    const int size = (component == 0 ? tables.dcSizeLuminance : tables.dcSizeChrominance).Decode(reader);
    if (size == kVlcInvalid) {
        return false;
    }
    const int differentialBits = size > 0 ? static_cast<int>(reader.ReadBits(size)) : 0;
    if (!SetIntraDc(size, differentialBits, settings, dcPredictor, block)) {
        return false;
    }
    const CTwoLevelVlcTable& table = settings.intraVlcFormat ? tables.fastDctOne : tables.fastDctZero;
    const BYTE* weights = component == 0 ? settings.matrices->intraLuma : settings.matrices->intraChroma;
    // Intra blocks use one table for every code, so it is passed as both the first and the later
    // table.
    return settings.mpeg2
               ? DecodeCoefficientsPlain<true, true>(reader, settings, table, table, weights, 0, block)
               : DecodeCoefficientsPlain<true, false>(reader, settings, table, table, weights, 0, block);
}

bool Mpeg2DecodeNonIntraBlockPlain(CBitReader& reader, const Mpeg2BlockSettings& settings, int component,
                                   short block[64]) noexcept
{
    ClearBlock8x8(block);
    const Mpeg2VlcTables& tables = GetMpeg2VlcTables();
    const BYTE* weights =
        component == 0 ? settings.matrices->nonIntraLuma : settings.matrices->nonIntraChroma;
    // Non-intra blocks always use table zero, with fastDctZeroFirst for the first code and a start
    // at index -1.
    return settings.mpeg2 ? DecodeCoefficientsPlain<false, true>(reader, settings, tables.fastDctZeroFirst,
                                                                 tables.fastDctZero, weights, -1, block)
                          : DecodeCoefficientsPlain<false, false>(reader, settings, tables.fastDctZeroFirst,
                                                                  tables.fastDctZero, weights, -1, block);
}
