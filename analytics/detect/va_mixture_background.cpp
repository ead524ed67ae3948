#include "analytics/detect/va_mixture_background.h"

#include "analytics/model/va_image.h"

#include <new>
#include <utility>

namespace {

// The per-frame constants of the update.
struct MixtureStep {
    float alpha;
    float keep;       // 1 - alpha
    float prune;      // -alpha x CT, added to every weight each frame
    float pruneBelow; // -prune: a weight below it is dropped
    float backgroundThreshold;
    float generateThreshold;
    float backgroundWeight;
    float initialVariance;
    float maxVariance;
    float shadowFloor;
    int maxModes;
    bool shadowDetection;
};

inline BYTE ToByte(float value)
{
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    return static_cast<BYTE>(value + 0.5f);
}

// Whether the pixel x is a darker copy of one of the modes that make up the background weight.
inline bool IsShadow(const MixtureStep& s, const CVAMixtureMode* modes, int count, float x0, float x1,
                     float x2)
{
    float passed = 0.0f;
    for (int k = 0; k < count; ++k) {
        const CVAMixtureMode& m = modes[k];
        const float norm = m.mean[0] * m.mean[0] + m.mean[1] * m.mean[1] + m.mean[2] * m.mean[2];
        if (norm == 0.0f) {
            return false;
        }
        const float a = (x0 * m.mean[0] + x1 * m.mean[1] + x2 * m.mean[2]) / norm;
        if (a >= s.shadowFloor && a <= 1.0f) {
            const float e0 = a * m.mean[0] - x0;
            const float e1 = a * m.mean[1] - x1;
            const float e2 = a * m.mean[2] - x2;
            if (e0 * e0 + e1 * e1 + e2 * e2 < s.backgroundThreshold * m.variance * a * a) {
                return true;
            }
        }
        passed += m.weight;
        if (passed > s.backgroundWeight) {
            return false;
        }
    }
    return false;
}

// Decays a weight that no sample supported this frame. A weight the complexity prior takes below
// its floor becomes 0 and the pixel's mode count drops by one: the walk over the modes then ends
// one mode earlier, and the last mode is the one that goes (the emptied mode stays listed with
// weight 0 when it was not the last).
inline float Decay(const MixtureStep& s, float weight, int& count)
{
    weight = weight * s.keep + s.prune;
    if (weight < s.pruneBelow) {
        weight = 0.0f;
        --count;
    }
    return weight;
}

// One pixel: learns x into the pixel's modes and returns its mask byte.
inline BYTE UpdatePixel(const MixtureStep& s, CVAMixtureMode* modes, BYTE& modeCount, float x0, float x1,
                        float x2, bool& shadow)
{
    int count = modeCount;
    float total = 0.0f;
    bool background = false;
    bool fitted = false;
    for (int k = 0; k < count; ++k) {
        CVAMixtureMode& m = modes[k];
        float w = m.weight;
        if (!fitted) {
            // Until a mode takes the sample: test each mode, and learn the first one close enough.
            const float v = m.variance;
            const float e0 = m.mean[0] - x0;
            const float e1 = m.mean[1] - x1;
            const float e2 = m.mean[2] - x2;
            const float d = e0 * e0 + e1 * e1 + e2 * e2;
            if (total < s.backgroundWeight && d < s.backgroundThreshold * v) {
                background = true;
            }
            if (d < s.generateThreshold * v) {
                // A mode that pruning emptied (weight 0, still listed) takes the sample outright
                // instead of dividing by its weight.
                // A lone mode's weight is exactly 1, and alpha / 1 is alpha: no division then.
                const float r = w == 1.0f ? s.alpha : w > 0.0f ? s.alpha / w : 1.0f;
                m.mean[0] = m.mean[0] - r * e0;
                m.mean[1] = m.mean[1] - r * e1;
                m.mean[2] = m.mean[2] - r * e2;
                float nv = v + r * (d - v);
                if (nv < kMixtureMinVariance) {
                    nv = kMixtureMinVariance;
                }
                if (nv > s.maxVariance) {
                    nv = s.maxVariance;
                }
                m.variance = nv;
                w = w * s.keep + s.prune + s.alpha;
                int at = k;
                while (at > 0 && !(w < modes[at - 1].weight)) {
                    std::swap(modes[at], modes[at - 1]);
                    --at;
                }
                modes[at].weight = w;
                total += w;
                fitted = true;
                continue;
            }
        }
        w = Decay(s, w, count);
        total += w;
        m.weight = w;
    }
    // An empty total (every mode pruned) leaves the weights at 0 rather than dividing by it. A
    // weight that is the whole total becomes exactly 1 (x / x) without a division.
    if (count == 1 && modes[0].weight == total) {
        modes[0].weight = 1.0f;
    } else if (total > 0.0f) {
        for (int j = 0; j < count; ++j) {
            modes[j].weight = modes[j].weight / total;
        }
    }
    if (!fitted) {
        // No mode took the sample: a new mode, or the weakest one replaced.
        int at;
        float w;
        if (count < s.maxModes) {
            at = count++;
        } else {
            at = s.maxModes - 1;
        }
        if (count == 1) {
            w = 1.0f;
        } else {
            w = s.alpha;
            for (int j = 0; j < count - 1; ++j) {
                modes[j].weight *= s.keep;
            }
        }
        modes[at] = CVAMixtureMode{s.initialVariance, {x0, x1, x2}, w};
        while (at > 0 && !(s.alpha < modes[at - 1].weight)) {
            std::swap(modes[at], modes[at - 1]);
            --at;
        }
    }
    modeCount = static_cast<BYTE>(count);
    shadow = false;
    if (background) {
        return 0;
    }
    if (s.shadowDetection && IsShadow(s, modes, count, x0, x1, x2)) {
        shadow = true;
        return 0;
    }
    return 255;
}

} // namespace

std::unique_ptr<CVAMixtureBackground> CreateMixtureBackground(int width, int height)
{
    if (CVAImage::GetSizeFor(CVAImage::FormatGrey, width, height) == 0) {
        return nullptr;
    }
    auto model = std::unique_ptr<CVAMixtureBackground>(new (std::nothrow) CVAMixtureBackground);
    if (model == nullptr) {
        return nullptr;
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    model->width = width;
    model->height = height;
    model->pixelCount = static_cast<int>(pixels);
    model->modes.reset(new (std::nothrow) CVAMixtureMode[pixels * CVAMixtureBackground::kMaxModes]);
    model->modeCounts.reset(new (std::nothrow) BYTE[pixels]());
    if (model->modes == nullptr || model->modeCounts == nullptr) {
        return nullptr;
    }
    return model;
}

void UpdateMixtureBackground(CVAMixtureBackground* model, BYTE* colour, BYTE* mask)
{
    if (model == nullptr || colour == nullptr || mask == nullptr || model->modes == nullptr ||
        model->modeCounts == nullptr) {
        return;
    }
    MixtureStep s;
    s.alpha = model->alpha;
    s.keep = 1.0f - model->alpha;
    s.prune = -model->alpha * model->complexityPrior;
    s.pruneBelow = -s.prune;
    s.backgroundThreshold = model->backgroundThreshold;
    s.generateThreshold = model->generateThreshold;
    s.backgroundWeight = model->backgroundWeight;
    s.initialVariance = model->initialVariance;
    s.maxVariance = 5.0f * model->initialVariance;
    s.shadowFloor = model->shadowFloor;
    s.maxModes = model->maxModes < 1                                 ? 1
                 : model->maxModes > CVAMixtureBackground::kMaxModes ? CVAMixtureBackground::kMaxModes
                                                                     : model->maxModes;
    s.shadowDetection = model->shadowDetection != 0;

    CVAMixtureMode* modes = model->modes.get();
    BYTE* counts = model->modeCounts.get();
    const int pixels = model->pixelCount;
    const bool replace = model->replaceForeground != 0;
    BYTE* pixel = colour;
    for (int i = 0; i < pixels; ++i, pixel += 3, modes += CVAMixtureBackground::kMaxModes) {
        bool shadow;
        const BYTE result = UpdatePixel(s, modes, counts[i], pixel[0], pixel[1], pixel[2], shadow);
        mask[i] = result;
        if (replace && (result != 0 || shadow)) {
            pixel[0] = ToByte(modes[0].mean[0]);
            pixel[1] = ToByte(modes[0].mean[1]);
            pixel[2] = ToByte(modes[0].mean[2]);
        }
    }
}

void DeleteMixtureBackground(std::unique_ptr<CVAMixtureBackground>& record)
{
    record.reset();
}

float NextMixtureRate(float alpha, int processedFrames)
{
    if (alpha > 0.001f && processedFrames > 0) {
        return 1.0f / static_cast<float>(processedFrames);
    }
    return alpha;
}
