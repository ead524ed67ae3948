/*
 * Keeps a grey background for a rule. Update copies the first usable picture, or any picture when
 * reset is set, and every later Update blends the new picture into it through Blend. Blend called
 * before any Update finds no background and does nothing.
 */
#include "analytics/rules/va_rule_background.h"

#include "analytics/model/va_image.h"

#include <cstdlib>
#include <cstring>

CVARuleBackground::CVARuleBackground(CVAContext* context) : CVAComponent(context) {}

CVARuleBackground::~CVARuleBackground() = default;

void CVARuleBackground::Update(const CVAImage* picture, int threshold, BOOL reset)
{
    if (picture == nullptr || picture->GetBuffer() == nullptr) {
        return;
    }
    // A reset replaces an existing background instead of blending into it.
    if (m_picture != nullptr && !reset) {
        Blend(picture, threshold);
        return;
    }
    // The background is grey: the luma of a YV12 picture is all it keeps.
    auto copy = std::make_unique<CVAImage>(CVAImage::FormatGrey, picture->GetWidth(), picture->GetHeight());
    if (copy->GetBuffer() == nullptr) {
        return;
    }
    std::memcpy(copy->GetBuffer(), picture->GetBuffer(), static_cast<size_t>(copy->GetSize()));
    // The old background is released only once the new copy exists, so a failed allocation above
    // keeps it.
    m_picture = std::move(copy);
}

void CVARuleBackground::Blend(const CVAImage* picture, int threshold)
{
    if (m_picture == nullptr || m_picture->GetBuffer() == nullptr || picture == nullptr ||
        picture->GetBuffer() == nullptr || !m_picture->IsSameSize(*picture)) {
        return;
    }
    BYTE* background = m_picture->GetBuffer();
    const BYTE* current = picture->GetBuffer();
    const size_t count = static_cast<size_t>(m_picture->GetWidth()) * m_picture->GetHeight();
    for (size_t i = 0; i < count; ++i) {
        const int difference = static_cast<int>(current[i]) - static_cast<int>(background[i]);
        // With threshold 10 and b = 100: c = 105 gives 102, c = 95 gives 98 (-5 / 2 is -2), c =
        // 101 stays 100 since 1 / 2 is 0, and c = 120 is left alone. A threshold of 1 or less
        // moves nothing.
        if (difference != 0 && std::abs(difference) < threshold) {
            background[i] = static_cast<BYTE>(background[i] + difference / 2);
        }
    }
}
