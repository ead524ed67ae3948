#include "decode/g7221_codec.h"

#include "core/byte_order.h"
#include "decode/g7221_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace g7221 {

struct EncoderState {
    float history[kFrameSize] = {};        // the previous frame's samples, scaled
    BYTE frameBuffer[kFrameSize * 2] = {}; // PCM of the last partial frame
};

struct DecoderState {
    float overlap[kFrameSize / 2] = {}; // second half of the previous inverse transform
    float lastCoefs[kFrameSize] = {};   // spectrum of the last good frame, for a bad one
    uint16_t seeds[4] = {1, 1, 1, 1};   // the noise generator
};

namespace {

constexpr int kCodedCoefs = kRegionCount * kRegionSize;

// ---- Huffman decoding trees, built once from the code tables ----

// A node's child is another node (>= 0) or a leaf holding symbol -(child + 1).
struct DecodeTree {
    std::vector<std::array<int, 2>> nodes;

    int Symbol(int child) const { return -child - 1; }
};

DecodeTree BuildTree(const uint8_t* bits, const uint16_t* codes, int count)
{
    DecodeTree tree;
    tree.nodes.push_back({0, 0});
    // 0 marks an unset child while building (node 0 is the root, never anyone's child).
    for (int symbol = 0; symbol < count; ++symbol) {
        int node = 0;
        const int length = bits[symbol];
        for (int b = length - 1; b >= 0; --b) {
            const int bit = (codes[symbol] >> b) & 1;
            int& child = tree.nodes[static_cast<size_t>(node)][static_cast<size_t>(bit)];
            if (b == 0) {
                if (child == 0) {
                    child = -(symbol + 1); // a later symbol with the same code decodes as this one
                }
                break;
            }
            if (child < 0) {
                break; // a code that extends a shorter one: the tables have none
            }
            if (child == 0) {
                child = static_cast<int>(tree.nodes.size());
                tree.nodes.push_back({0, 0});
            }
            node = tree.nodes[static_cast<size_t>(node)][static_cast<size_t>(bit)];
        }
    }
    // Complete codes leave no child unset; should one be, it decodes as symbol 0.
    for (auto& node : tree.nodes) {
        for (int& child : node) {
            if (child == 0) {
                child = -1;
            }
        }
    }
    return tree;
}

struct DecodeTrees {
    DecodeTree power[kRegionCount - 1];
    DecodeTree vectors[kCategoryCount - 1];
};

const DecodeTrees& Trees()
{
    static const DecodeTrees* const trees = [] {
        auto* t = new DecodeTrees;
        for (int r = 0; r < kRegionCount - 1; ++r) {
            t->power[r] = BuildTree(kDiffPowerBits[r], kDiffPowerCodes[r], kDiffPowerLevels);
        }
        for (int c = 0; c < kCategoryCount - 1; ++c) {
            t->vectors[c] = BuildTree(kVectorCodes[c].bits, kVectorCodes[c].codes, kVectorCodes[c].count);
        }
        return t;
    }();
    return *trees;
}

// ---- Bit access: 16-bit little-endian words, most significant bit first ----

class FrameBitReader {
public:
    FrameBitReader(const BYTE* frame, int bitCount) : m_frame(frame), m_bitCount(bitCount) {}

    // Bits past the frame read as 1, the fill value; the decoder's bit budget never gets there.
    int Bit()
    {
        if (m_position >= m_bitCount) {
            return 1;
        }
        const int word = m_position >> 4;
        const int bitInWord = 15 - (m_position & 15);
        ++m_position;
        const BYTE byte = m_frame[2 * word + (bitInWord >> 3)];
        return (byte >> (bitInWord & 7)) & 1;
    }

    int Bits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | Bit();
        }
        return value;
    }

    int Decode(const DecodeTree& tree)
    {
        int node = 0;
        for (;;) {
            const int child = tree.nodes[static_cast<size_t>(node)][static_cast<size_t>(Bit())];
            if (child < 0) {
                return tree.Symbol(child);
            }
            node = child;
        }
    }

    int Position() const { return m_position; }

private:
    const BYTE* m_frame;
    int m_bitCount;
    int m_position = 0;
};

class FrameBitWriter {
public:
    FrameBitWriter(BYTE* frame, int bitCount) : m_frame(frame), m_bitCount(bitCount)
    {
        std::memset(frame, 0, static_cast<size_t>(bitCount / 8));
    }

    // Writes the low count bits of value, most significant first; bits beyond the frame are lost.
    void Put(uint32_t value, int count)
    {
        for (int b = count - 1; b >= 0; --b) {
            if (m_position >= m_bitCount) {
                return;
            }
            if ((value >> b) & 1u) {
                const int word = m_position >> 4;
                const int bitInWord = 15 - (m_position & 15);
                m_frame[2 * word + (bitInWord >> 3)] |= static_cast<BYTE>(1u << (bitInWord & 7));
            }
            ++m_position;
        }
    }

    int Position() const { return m_position; }
    int Room() const { return m_bitCount - m_position; }

private:
    BYTE* m_frame;
    int m_bitCount;
    int m_position = 0;
};

// ---- Categorisation (shared by both sides) ----

// Sets each region's category for the bits available to the coefficients, and the order in which
// the 15 further categorisations raise one region's category each (balances).
void Categorize(int availableBits, const int* powerIndex, int* categories, int* balances)
{
    // Higher rates spend more bits per region than the expected-bits table says; count fewer.
    if (availableBits > kFrameSize) {
        availableBits = kFrameSize + (((availableBits - kFrameSize) * 5) >> 3);
    }

    // The offset that makes the expected bits reach the available bits less 32.
    int offset = -32;
    for (int delta = 32; delta > 0; delta >>= 1) {
        const int test = offset + delta;
        int expected = 0;
        for (int r = 0; r < kRegionCount; ++r) {
            const int category = std::clamp((test - powerIndex[r]) >> 1, 0, kCategoryCount - 1);
            expected += kExpectedBits[category];
        }
        if (expected >= availableBits - 32) {
            offset = test;
        }
    }

    int maxRate[kRegionCount];
    int minRate[kRegionCount];
    int expected = 0;
    for (int r = 0; r < kRegionCount; ++r) {
        categories[r] = std::clamp((offset - powerIndex[r]) >> 1, 0, kCategoryCount - 1);
        maxRate[r] = minRate[r] = categories[r];
        expected += kExpectedBits[categories[r]];
    }

    int maxBits = expected;
    int minBits = expected;
    int balanceList[2 * kRateControlSteps];
    int maxPointer = kRateControlSteps;
    int minPointer = kRateControlSteps;
    int lowered = 0;
    int raised = 0;
    for (int step = 0; step < kRateControlSteps - 1; ++step) {
        if (maxBits + minBits <= 2 * availableBits) {
            // Give one more region a finer category: the lowest region that gains most.
            int best = 99;
            for (int r = 0; r < kRegionCount; ++r) {
                if (maxRate[r] > 0) {
                    const int value = offset - powerIndex[r] - 2 * maxRate[r];
                    if (value < best) {
                        best = value;
                        lowered = r;
                    }
                }
            }
            balanceList[--maxPointer] = lowered;
            if (maxRate[lowered] > 0) { // no region left to lower: the list repeats, nothing changes
                maxBits -= kExpectedBits[maxRate[lowered]];
                --maxRate[lowered];
                maxBits += kExpectedBits[maxRate[lowered]];
            }
        } else {
            // Give one more region a coarser category: the highest region that loses least.
            int best = -99;
            for (int r = kRegionCount - 1; r >= 0; --r) {
                if (minRate[r] < kCategoryCount - 1) {
                    const int value = offset - powerIndex[r] - 2 * minRate[r];
                    if (value > best) {
                        best = value;
                        raised = r;
                    }
                }
            }
            balanceList[minPointer++] = raised;
            if (minRate[raised] < kCategoryCount - 1) {
                minBits -= kExpectedBits[minRate[raised]];
                ++minRate[raised];
                minBits += kExpectedBits[minRate[raised]];
            }
        }
    }
    for (int r = 0; r < kRegionCount; ++r) {
        categories[r] = maxRate[r];
    }
    for (int i = 0; i < kRateControlSteps - 1; ++i) {
        balances[i] = balanceList[maxPointer++];
    }
}

// ---- Noise generator of the decoder ----

int NextRandom(uint16_t* seeds)
{
    uint16_t word = static_cast<uint16_t>(seeds[0] + seeds[3]);
    if ((word & 0x8000u) != 0) {
        word = static_cast<uint16_t>(word + 1);
    }
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = word;
    return word;
}

// ---- Transform ----

void Dct4(const float* input, float* output)
{
    const float* matrix = Derived().cosine;
    for (int k = 0; k < kFrameSize; ++k) {
        const float* row = matrix + k * kFrameSize;
        float sum = 0.0f;
        for (int i = 0; i < kFrameSize; ++i) {
            sum += row[i] * input[i];
        }
        output[k] = sum;
    }
}

// Windows the previous and the present frame (folded into one frame of values) and transforms.
void SamplesToCoefs(const float* samples, float* history, float* coefs)
{
    constexpr int half = kFrameSize / 2;
    const float* w = Derived().window;
    float folded[kFrameSize];
    for (int i = 0; i < half; ++i) {
        folded[i] = w[half - 1 - i] * history[half - 1 - i] + w[half + i] * history[half + i];
        folded[half + i] = w[kFrameSize - 1 - i] * samples[i] - w[i] * samples[kFrameSize - 1 - i];
    }
    std::memcpy(history, samples, sizeof(float) * kFrameSize);
    Dct4(folded, coefs);
}

// Inverse transform, windowed and overlapped with the previous frame's second half.
void CoefsToSamples(const float* coefs, float* overlap, float* samples)
{
    constexpr int half = kFrameSize / 2;
    const float* w = Derived().window;
    float unfolded[kFrameSize];
    Dct4(coefs, unfolded);
    for (int i = 0; i < half; ++i) {
        samples[i] = w[i] * unfolded[half - 1 - i] + w[kFrameSize - 1 - i] * overlap[i];
        samples[half + i] = w[half + i] * unfolded[i] - w[half - 1 - i] * overlap[half - 1 - i];
    }
    std::memcpy(overlap, unfolded + half, sizeof(float) * half);
}

// ---- Decoder ----

// Splits a vector index into its bins (first coefficient most significant); returns the number of
// non-zero bins, which is the number of sign bits that follow the code.
int IndexToBins(int index, int category, int* bins)
{
    const int base = kMaxBin[category] + 1;
    int nonZero = 0;
    for (int j = kVectorDimension[category] - 1; j >= 0; --j) {
        bins[j] = index % base;
        index /= base;
        if (bins[j] != 0) {
            ++nonZero;
        }
    }
    return nonZero;
}

// Fills the zero coefficients of a region (all of them for category 7) with +-level, one random
// bit each, two random words per region.
void NoiseFill(float* coefs, float level, bool everyCoefficient, uint16_t* seeds)
{
    for (int half = 0; half < 2; ++half) {
        int word = NextRandom(seeds);
        for (int j = 0; j < kRegionSize / 2; ++j) {
            float& value = coefs[half * (kRegionSize / 2) + j];
            if (everyCoefficient || value == 0.0f) {
                value = (word & 1) != 0 ? level : -level;
                word >>= 1;
            }
        }
    }
}

// Decodes one frame's spectrum into coefs (kFrameSize values); false when the frame fails the
// consistency checks.
bool DecodeSpectrum(FrameBitReader& reader, int bitCount, DecoderState& state, float* coefs)
{
    const DecodeTrees& trees = Trees();
    const DerivedTables& derived = Derived();

    // Power envelope.
    int powerIndex[kRegionCount];
    powerIndex[0] = reader.Bits(5) - kPowerIndexAdjust;
    for (int r = 1; r < kRegionCount; ++r) {
        powerIndex[r] = powerIndex[r - 1] + reader.Decode(trees.power[r - 1]) + kDiffPowerMin;
    }
    float deviation[kRegionCount];
    bool powerInRange = true;
    for (int r = 0; r < kRegionCount; ++r) {
        // A corrupt envelope can leave the table; such a frame is rejected below.
        const int coded = powerIndex[r] + kPowerIndexAdjust;
        if (coded > 31 || coded < -8) {
            powerInRange = false;
        }
        deviation[r] =
            derived.deviation[std::clamp(powerIndex[r] + kPowerTableOffset, 0, kPowerTableSize - 1)];
    }

    const int rateControl = reader.Bits(kRateControlBits);
    int bitsLeft = bitCount - reader.Position();

    int categories[kRegionCount];
    int balances[kRateControlSteps - 1];
    Categorize(bitsLeft, powerIndex, categories, balances);
    for (int i = 0; i < rateControl; ++i) {
        categories[balances[i]] = std::min(categories[balances[i]] + 1, kCategoryCount - 1);
    }

    std::fill(coefs, coefs + kFrameSize, 0.0f);
    bool ranOut = false;
    for (int r = 0; r < kRegionCount; ++r) {
        int category = categories[r];
        float* region = coefs + r * kRegionSize;
        const float scaledDeviation = deviation[r] * kCoefficientScale;
        if (category < kCategoryCount - 1) {
            const DecodeTree& tree = trees.vectors[category];
            const int dimension = kVectorDimension[category];
            float* out = region;
            for (int v = 0; v < kVectorCount[category] && !ranOut; ++v) {
                int node = 0;
                int index = -1;
                while (index < 0) {
                    if (bitsLeft <= 0) {
                        ranOut = true;
                        break;
                    }
                    const int child =
                        tree.nodes[static_cast<size_t>(node)][static_cast<size_t>(reader.Bit())];
                    --bitsLeft;
                    if (child < 0) {
                        index = tree.Symbol(child);
                    } else {
                        node = child;
                    }
                }
                if (ranOut) {
                    break;
                }
                int bins[kMaxVectorDimension];
                const int signBits = IndexToBins(index, category, bins);
                if (bitsLeft < signBits) {
                    ranOut = true;
                    break;
                }
                int signs = reader.Bits(signBits);
                bitsLeft -= signBits;
                int mask = signBits > 0 ? 1 << (signBits - 1) : 0;
                for (int j = 0; j < dimension; ++j) {
                    float value = scaledDeviation * kCentroid[category][bins[j]];
                    if (value != 0.0f) {
                        if ((signs & mask) == 0) {
                            value = -value;
                        }
                        mask >>= 1;
                    }
                    *out++ = value;
                }
            }
            if (ranOut) {
                // The bits ran out: this region and every later one are noise only.
                for (int later = r + 1; later < kRegionCount; ++later) {
                    categories[later] = kCategoryCount - 1;
                }
                category = kCategoryCount - 1;
            }
        }
        if (category >= 5) {
            NoiseFill(region, scaledDeviation * kNoiseFill[category - 5], category == kCategoryCount - 1,
                      state.seeds);
        }
    }
    if (ranOut) {
        bitsLeft = -1;
    }

    // Consistency: unused bits are all 1s, the bits did not run out unless the coarsest
    // categorisation was sent, and the envelope stayed in range.
    bool good = powerInRange;
    if (bitsLeft > 0) {
        while (bitsLeft-- > 0) {
            if (reader.Bit() == 0) {
                good = false;
            }
        }
    } else if (rateControl < kRateControlSteps - 1 && bitsLeft < 0) {
        good = false;
    }
    return good;
}

// ---- Encoder ----

struct RegionBits {
    uint32_t codes[10];
    uint8_t lengths[10];
    int count = 0;
    int total = 0;
};

// Quantises one region's coefficients in the category and codes its vectors.
void CodeRegion(int category, int powerIndex, const float* coefs, RegionBits& bits)
{
    bits.count = 0;
    bits.total = 0;
    if (category >= kCategoryCount - 1) {
        return;
    }
    const VectorCodeTable& table = kVectorCodes[category];
    const float inverse =
        1.0f / (kStepSize[category] *
                Derived().deviation[std::clamp(powerIndex + kPowerTableOffset, 0, kPowerTableSize - 1)]);
    const int base = kMaxBin[category] + 1;
    for (int v = 0; v < kVectorCount[category]; ++v) {
        int index = 0;
        uint32_t signs = 0;
        int nonZero = 0;
        for (int j = 0; j < kVectorDimension[category]; ++j) {
            const float value = *coefs++;
            int bin = static_cast<int>(std::fabs(value) * inverse + kDeadZone[category]);
            if (bin != 0) {
                ++nonZero;
                signs = (signs << 1) | (value > 0.0f ? 1u : 0u);
                bin = std::min(bin, kMaxBin[category]);
            }
            index = index * base + bin;
        }
        const int length = table.bits[index] + nonZero;
        bits.codes[bits.count] = (static_cast<uint32_t>(table.codes[index]) << nonZero) | signs;
        bits.lengths[bits.count] = static_cast<uint8_t>(length);
        ++bits.count;
        bits.total += length;
    }
}

void EncodeSpectrum(const float* coefs, int bitCount, FrameBitWriter& writer)
{
    const double* boundary = Derived().boundary;

    // Power envelope: each region's mean square to the nearest power index.
    int powerIndex[kRegionCount];
    for (int r = 0; r < kRegionCount; ++r) {
        double power = 0.0;
        for (int j = 0; j < kRegionSize; ++j) {
            const double value = coefs[r * kRegionSize + j];
            power += value * value;
        }
        power /= kRegionSize;
        int index = 0;
        while (index < kPowerTableSize - 1 && power >= boundary[index]) {
            ++index;
        }
        powerIndex[r] = index - kPowerTableOffset;
    }
    // Raise the valleys so that every step up to a peak can be coded.
    for (int r = kRegionCount - 2; r >= 0; --r) {
        powerIndex[r] = std::max(powerIndex[r], powerIndex[r + 1] - kDiffPowerMax);
    }
    powerIndex[0] = std::clamp(powerIndex[0], 1 - kPowerIndexAdjust, 31 - kPowerIndexAdjust);
    for (int r = 1; r < kRegionCount; ++r) {
        powerIndex[r] = std::clamp(powerIndex[r], -8 - kPowerIndexAdjust, 31 - kPowerIndexAdjust);
    }
    int diffCode[kRegionCount];
    int envelopeBits = 5;
    for (int r = 1; r < kRegionCount; ++r) {
        const int diff = std::max(powerIndex[r] - powerIndex[r - 1], kDiffPowerMin) - kDiffPowerMin;
        diffCode[r] = diff;
        powerIndex[r] = powerIndex[r - 1] + diff + kDiffPowerMin;
        envelopeBits += kDiffPowerBits[r - 1][diff];
    }

    const int available = bitCount - envelopeBits - kRateControlBits;
    int categories[kRegionCount];
    int balances[kRateControlSteps - 1];
    Categorize(available, powerIndex, categories, balances);

    // Start in the middle of the categorisations and move to the finest one that fits.
    int rateControl = 0;
    for (; rateControl < kRateControlSteps / 2 - 1; ++rateControl) {
        ++categories[balances[rateControl]];
    }
    RegionBits regions[kRegionCount];
    int total = 0;
    for (int r = 0; r < kRegionCount; ++r) {
        CodeRegion(categories[r], powerIndex[r], coefs + r * kRegionSize, regions[r]);
        total += regions[r].total;
    }
    auto recode = [&](int region) {
        total -= regions[region].total;
        CodeRegion(categories[region], powerIndex[region], coefs + region * kRegionSize, regions[region]);
        total += regions[region].total;
    };
    while (total < available && rateControl > 0) {
        --rateControl;
        const int region = balances[rateControl];
        --categories[region];
        recode(region);
    }
    while (total > available && rateControl < kRateControlSteps - 1) {
        const int region = balances[rateControl];
        ++categories[region];
        recode(region);
        ++rateControl;
    }

    writer.Put(static_cast<uint32_t>(powerIndex[0] + kPowerIndexAdjust), 5);
    for (int r = 1; r < kRegionCount; ++r) {
        writer.Put(kDiffPowerCodes[r - 1][diffCode[r]], kDiffPowerBits[r - 1][diffCode[r]]);
    }
    writer.Put(static_cast<uint32_t>(rateControl), kRateControlBits);
    // The region codes in order, as far as the frame holds them; the rest of the frame is 1s.
    for (int r = 0; r < kRegionCount; ++r) {
        for (int v = 0; v < regions[r].count; ++v) {
            writer.Put(regions[r].codes[v], regions[r].lengths[v]);
        }
    }
    while (writer.Room() > 0) {
        writer.Put(0xFFFFFFFFu, std::min(writer.Room(), 32));
    }
}

} // namespace
} // namespace g7221

CG7221Codec::CG7221Codec(int mode) : m_mode(mode == kEncodeMode ? kEncodeMode : kDecodeMode) {}

CG7221Codec::~CG7221Codec() = default;

void CG7221Codec::SetRate(DWORD bitRate)
{
    const bool haveState = m_mode == kEncodeMode ? m_encoder != nullptr : m_decoder != nullptr;
    if (bitRate == m_bitRate && haveState) {
        return;
    }
    m_encoder.reset();
    m_decoder.reset();
    if (m_mode == kEncodeMode) {
        m_encoder = std::make_unique<g7221::EncoderState>();
    } else {
        m_decoder = std::make_unique<g7221::DecoderState>();
    }
    m_bitRate = bitRate;
    m_bytesPerFrame = bitRate / 400;
}

void CG7221Codec::UseMode(int mode, DWORD bitRate)
{
    // A codec asked for the other operation serves that one from then on, with a new state.
    m_mode = mode;
    SetRate(bitRate);
}

void CG7221Codec::DecodeFrame(const BYTE* frame, BYTE* pcm)
{
    using namespace g7221;
    DecoderState& state = *m_decoder;
    const int bitCount = static_cast<int>(m_bitRate / 50);
    FrameBitReader reader(frame, bitCount);
    float coefs[kFrameSize];
    if (DecodeSpectrum(reader, bitCount, state, coefs)) {
        std::memcpy(state.lastCoefs, coefs, sizeof(coefs));
    } else {
        // A bad frame repeats the last good spectrum once; a second bad frame in a row is silent.
        std::memcpy(coefs, state.lastCoefs, sizeof(coefs));
        std::fill(std::begin(state.lastCoefs), std::end(state.lastCoefs), 0.0f);
    }
    std::fill(coefs + kCodedCoefs, coefs + kFrameSize, 0.0f);

    float samples[kFrameSize];
    CoefsToSamples(coefs, state.overlap, samples);
    for (int i = 0; i < kFrameSize; ++i) {
        const float rounded = samples[i] >= 0.0f ? samples[i] + 0.5f : samples[i] - 0.5f;
        const auto value = static_cast<int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
        StoreUInt16LE(pcm + 2 * i, static_cast<WORD>(value));
    }
}

void CG7221Codec::EncodeFrame(const BYTE* pcm, BYTE* frame)
{
    using namespace g7221;
    EncoderState& state = *m_encoder;
    float samples[kFrameSize];
    for (int i = 0; i < kFrameSize; ++i) {
        samples[i] = static_cast<float>(static_cast<int16_t>(LoadUInt16LE(pcm + 2 * i))) / kCoefficientScale;
    }
    float coefs[kFrameSize];
    SamplesToCoefs(samples, state.history, coefs);
    const int bitCount = static_cast<int>(m_bitRate / 50);
    FrameBitWriter writer(frame, bitCount);
    EncodeSpectrum(coefs, bitCount, writer);
}

DWORD CG7221Codec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                           BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    (void)limit;
    if (!StartMonoPcmConversion(source, sourceFormat, destination, outputFormat)) {
        return 0;
    }
    UseMode(kDecodeMode, sourceFormat->wFormatTag == WAVE_FORMAT_G7221_16K ? 16000 : 32000);
    const DWORD frames = std::min(sourceLength / m_bytesPerFrame, capacity / kFramePcmBytes);
    for (DWORD f = 0; f < frames; ++f) {
        DecodeFrame(source + f * m_bytesPerFrame, destination + f * kFramePcmBytes);
    }
    return frames * kFramePcmBytes;
}

DWORD CG7221Codec::Encode(const BYTE* pcm, DWORD length, BYTE* destination, DWORD capacity, WORD tag)
{
    if (pcm == nullptr || destination == nullptr) {
        return 0;
    }
    UseMode(kEncodeMode, tag == WAVE_FORMAT_G7221_16K ? 16000 : 32000);
    DWORD consumed = 0;
    DWORD written = 0;
    while (length - consumed >= kFramePcmBytes && capacity - written >= m_bytesPerFrame) {
        EncodeFrame(pcm + consumed, destination + written);
        consumed += kFramePcmBytes;
        written += m_bytesPerFrame;
    }
    const DWORD remaining = length - consumed;
    if (remaining > 0 && remaining < kFramePcmBytes && capacity - written >= m_bytesPerFrame) {
        std::memcpy(m_encoder->frameBuffer, pcm + consumed, remaining);
        EncodeFrame(m_encoder->frameBuffer, destination + written);
        written += m_bytesPerFrame;
    }
    return written;
}
