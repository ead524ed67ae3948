#include "analytics/detect/va_colour_mixture_segmenter.h"

#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "decode/picture_utilities.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using ColourMode = CVAColourMixtureSegmenter::Mode;

// The score is 128 plus or minus a square root, limited to 0 .. 255: a root of 128 or more gives
// the same score as 128, so only roots of values below 128 x 128 are needed, from a table.
constexpr int kRootTableSize = 128 * 128;

struct RootTable {
    BYTE roots[kRootTableSize];
    RootTable()
    {
        int root = 0;
        for (int value = 0; value < kRootTableSize; ++value) {
            while ((root + 1) * (root + 1) <= value) {
                ++root;
            }
            roots[value] = static_cast<BYTE>(root);
        }
    }
};

const RootTable g_roots;

// The truncated square root of value, or 128 for any value of 128 x 128 or more.
inline int LimitedRoot(uint32_t value)
{
    return value < static_cast<uint32_t>(kRootTableSize) ? g_roots.roots[value] : 128;
}

// Puts mode (now at k) up past every earlier mode whose weight is at most `ceiling` (its own
// weight, or the rate for a new mode).
inline void MoveUp(ColourMode* modes, int k, const ColourMode& mode, uint32_t ceiling)
{
    while (k > 0 && modes[k - 1].weight <= ceiling) {
        modes[k] = modes[k - 1];
        --k;
    }
    modes[k] = mode;
}

// Exact division of a weight sum's dividends (below 2^22) by a sum below 8192 as a multiplication:
// with m = ceil(2^35 / d), (x * m) >> 35 = x / d for every x below 2^22, since m * d - 2^35 < d <=
// 2^(35 - 22).
constexpr int kDividendBits = 22;
constexpr int kDivisorLimit = 8192;
constexpr int kShift = 35;

struct DivisionTable {
    uint64_t magic[kDivisorLimit];
    DivisionTable()
    {
        magic[0] = 0;
        for (uint64_t d = 1; d < kDivisorLimit; ++d) {
            magic[d] = ((uint64_t{1} << kShift) + d - 1) / d;
        }
    }
};

const DivisionTable g_division;

inline uint32_t DivideBySum(uint32_t x, uint32_t d)
{
    if (x < (1u << kDividendBits) && d < static_cast<uint32_t>(kDivisorLimit)) {
        return static_cast<uint32_t>((x * g_division.magic[d]) >> kShift);
    }
    return x / d;
}

inline int ClampByte(long long value)
{
    return static_cast<int>(std::clamp(value, 0LL, 255LL));
}

} // namespace

CVAColourMixtureSegmenter::CVAColourMixtureSegmenter(CVAContext* context)
    : CVASegmenter(context), m_threshold(GetSubtractionThreshold(context)),
      m_score(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0))),
      m_colour(static_cast<size_t>(m_lumaSize) * 3, 0), m_counts(static_cast<size_t>(m_lumaSize), 0),
      m_modes(static_cast<size_t>(m_lumaSize) * kModes, Mode{0, 0, 0, 0, 0})
{
    SetRate(1000);
}

CVAColourMixtureSegmenter::~CVAColourMixtureSegmenter() = default;

void CVAColourMixtureSegmenter::SetRate(int alpha)
{
    alpha = std::clamp(alpha, 1, 1000);
    if (alpha == m_alpha && !m_learning.empty()) {
        return;
    }
    m_alpha = alpha;
    m_alphaComplement = 1000 - m_alpha;
    // The learning factor of a matched mode, alpha x 1000 / weight (alpha x 1000 for weight 0).
    m_learning.resize(kLearningTableSize);
    m_learning[0] = static_cast<uint32_t>(m_alpha * 1000);
    for (int w = 1; w < kLearningTableSize; ++w) {
        m_learning[static_cast<size_t>(w)] = static_cast<uint32_t>(m_alpha * 1000 / w);
    }
}

int CVAColourMixtureSegmenter::UpdatePixel(Mode* modes, BYTE& count, int b, int g, int r) const
{
    const int alpha = m_alpha;
    const int keep = m_alphaComplement;
    const long long t = m_threshold;
    int n = count;
    int score = 255;
    uint32_t passed = 0;
    int matched = -1;
    int faded = 0;
    for (int k = 0; k < n; ++k) {
        Mode& mode = modes[k];
        if (matched < 0) {
            const long long db = mode.b - b;
            const long long dg = mode.g - g;
            const long long dr = mode.r - r;
            const long long d2 = db * db + dg * dg + dr * dr;
            const long long v = mode.variance;
            if (passed < 900) {
                const long long spread = t * v;
                const int root = LimitedRoot(static_cast<uint32_t>(std::llabs(d2 - spread)));
                score = ClampByte(d2 > spread ? 128 + root : 128 - root);
            }
            if (d2 < 9 * v) {
                const long long w = mode.weight;
                const long long l = w < kLearningTableSize
                                        ? m_learning[static_cast<size_t>(w)]
                                        : static_cast<uint32_t>(alpha * 1000) / static_cast<uint32_t>(w);
                // Built whole and stored once (one 8-byte store that later loads can take as is).
                Mode updated;
                updated.b = static_cast<BYTE>(ClampByte(mode.b - (l * (mode.b - b) + 500) / 1000));
                updated.g = static_cast<BYTE>(ClampByte(mode.g - (l * (mode.g - g) + 500) / 1000));
                updated.r = static_cast<BYTE>(ClampByte(mode.r - (l * (mode.r - r) + 500) / 1000));
                updated.variance = static_cast<BYTE>(std::clamp(v + (l * (d2 - v) + 500) / 1000, 4LL, 55LL));
                updated.weight = static_cast<uint32_t>((w * keep + 500) / 1000 + alpha);
                std::memcpy(&mode, &updated, sizeof(Mode));
                passed += updated.weight;
                matched = k;
                continue;
            }
        }
        mode.weight = static_cast<uint32_t>((static_cast<long long>(mode.weight) * keep + 500) / 1000);
        passed += mode.weight;
        if (mode.weight == 0) {
            ++faded;
        }
    }
    if (matched >= 0) {
        ColourMode mode;
        std::memcpy(&mode, &modes[matched], sizeof(Mode));
        MoveUp(modes, matched, mode, mode.weight);
    }
    // Decayed weights keep the order, so the modes that faded to 0 are the last ones.
    n -= faded;
    uint32_t sum = 0;
    for (int k = 0; k < n; ++k) {
        sum += modes[k].weight;
    }
    // Weights stay near 1000 (a mode gains at most alpha), so w x 1000 + 500 fits 32 bits; a sum
    // of exactly 1000 leaves every weight as it is.
    if (sum > 0 && sum != 1000) {
        for (int k = 0; k < n; ++k) {
            modes[k].weight = DivideBySum(modes[k].weight * 1000u + 500u, sum);
        }
    }
    if (matched < 0) {
        if (n < kModes) {
            ++n;
        }
        const int last = n - 1;
        for (int k = 0; k < last; ++k) {
            modes[k].weight =
                static_cast<uint32_t>((static_cast<long long>(modes[k].weight) * keep + 500) / 1000);
        }
        const Mode fresh{n == 1 ? 1000u : static_cast<uint32_t>(alpha), 11, static_cast<BYTE>(b),
                         static_cast<BYTE>(g), static_cast<BYTE>(r)};
        MoveUp(modes, last, fresh, static_cast<uint32_t>(alpha));
    }
    count = static_cast<BYTE>(n);
    return score;
}

BOOL CVAColourMixtureSegmenter::IsShadow(const Mode* modes, int count, int b, int g, int r) const
{
    uint32_t passed = 0;
    for (int k = 0; k < count && passed <= 900; ++k) {
        const Mode& mode = modes[k];
        const long long n = mode.b * mode.b + mode.g * mode.g + mode.r * mode.r;
        if (n == 0) {
            break;
        }
        const long long t = (static_cast<long long>(b) * mode.b + g * mode.g + r * mode.r) * 1000 / n;
        if (t >= m_shadowFloor && t <= 1000) {
            const long long eb = (mode.b * t + 500) / 1000 - b;
            const long long eg = (mode.g * t + 500) / 1000 - g;
            const long long er = (mode.r * t + 500) / 1000 - r;
            if (eb * eb + eg * eg + er * er <
                mode.variance * static_cast<long long>(m_threshold) * t * t / 1000000) {
                return TRUE;
            }
        }
        passed += mode.weight;
    }
    return FALSE;
}

void CVAColourMixtureSegmenter::Process()
{
    const CVAImage* current = CurrentImage();
    BYTE* score = m_score->GetBuffer();
    if (current != nullptr && current->GetFormat() == CVAImage::FormatYV12 && score != nullptr &&
        m_width % 2 == 0 && m_height % 2 == 0) {
        ConvertYUV420ToBGR24(m_width, m_height, current->GetBuffer(), m_colour.data(), FALSE);
        if (m_alpha >= 2) {
            const int processed = m_context != nullptr ? m_context->GetProcessedFrames() : 0;
            SetRate(std::max(1, 1000 / std::max(1, processed)));
        }
        const BYTE* colour = m_colour.data();
        for (int p = 0; p < m_lumaSize; ++p, colour += 3) {
            Mode* modes = &m_modes[static_cast<size_t>(p) * kModes];
            BYTE& count = m_counts[static_cast<size_t>(p)];
            int s = UpdatePixel(modes, count, colour[0], colour[1], colour[2]);
            if (m_shadowSuppression && s > 128 && IsShadow(modes, count, colour[0], colour[1], colour[2])) {
                s /= 2;
            }
            score[p] = static_cast<BYTE>(s);
        }
        m_outputMask->ThresholdFrom(m_score.get(), 128);
    }
    FinishFrame();
}
