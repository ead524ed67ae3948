/*
 * Drives a segmentation context on one channel with pictures. The constructor rewrites the
 * channel's analytics key and pushes a flat picture, and only then makes the context. Next pushes
 * a picture and begins a frame at the rig's clock, then advances the clock by a fixed step.
 * CountSet and CountMismatchWithBox measure the masks that result.
 */
#include "tests/support/va_segment_rig.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

namespace reelo::test {

VASegmentRig::VASegmentRig(int width, int height, std::initializer_list<std::pair<const char*, DWORD>> values)
    : m_width(width), m_height(height)
{
    {
        CRegistryKey key(GetChannelAnalyticsKeyPath(kChannel).GetString());
        // Clearing first keeps values from an earlier rig on the same channel from carrying over;
        // the caller's values are written after the defaults, so they can override them.
        key.DeleteAllValues();
        key.WriteDWord("Predefine", 0);
        key.WriteDWord("KernelResolution", 1);
        key.WriteDWord("Threshold", 15);
        key.WriteDWord("LightChangeThreshold", 0);
        for (const auto& value : values) {
            key.WriteDWord(value.first, value.second);
        }
    }
    Push(Flat());
    m_context = std::make_unique<CVAContext>(kChannel, &m_pair, nullptr);
}

VASegmentRig::~VASegmentRig() = default;

std::vector<BYTE> VASegmentRig::Flat(BYTE luma) const
{
    return MakeFlatYV12(m_width, m_height, luma);
}

void VASegmentRig::Push(const std::vector<BYTE>& picture)
{
    Push(picture, m_width, m_height);
}

void VASegmentRig::Push(const std::vector<BYTE>& picture, int width, int height)
{
    CSharedImage* shared = MakeSharedYV12(picture, width, height);
    // When no shared image is made, the pair keeps whichever frame it held before.
    if (shared != nullptr) {
        m_pair.SetFrame(kChannel, shared);
    }
}

void VASegmentRig::Next(const std::vector<BYTE>& picture)
{
    Push(picture);
    // The picture is pushed before the frame begins, so that frame sees it; the clock moves on
    // only afterwards.
    m_context->BeginFrame(m_time);
    m_time += kFrameStep;
}

int CountSet(const CVAImage* image)
{
    // A missing image or buffer counts as zero pixels set.
    if (image == nullptr || image->GetBuffer() == nullptr) {
        return 0;
    }
    int count = 0;
    const int n = image->GetWidth() * image->GetHeight();
    for (int i = 0; i < n; ++i) {
        count += image->GetBuffer()[i] != 0 ? 1 : 0;
    }
    return count;
}

int CountMismatchWithBox(const CVAImage* mask, const RECT& box)
{
    if (mask == nullptr || mask->GetBuffer() == nullptr) {
        // −1 tells a missing mask apart from a perfect match, which counts 0.
        return -1;
    }
    int mismatches = 0;
    for (int y = 0; y < mask->GetHeight(); ++y) {
        for (int x = 0; x < mask->GetWidth(); ++x) {
            // The box is half-open, like RECT; a mismatch is a set pixel outside the box or a
            // clear pixel inside it.
            const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            const bool set = *mask->GetAt(x, y) != 0;
            mismatches += inside != set ? 1 : 0;
        }
    }
    return mismatches;
}

} // namespace reelo::test
