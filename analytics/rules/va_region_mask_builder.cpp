/*
 * Builds a rule's block mask by drawing its regions into a frame-sized mask and ANDing in the
 * context's invalid-region mask when one exists. It then reduces the result to one pixel per
 * block, and gives null when the region mask cannot be made.
 */
#include "analytics/rules/va_region_mask_builder.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_invalid_region_mask.h"
#include "analytics/rules/va_gdi_region.h"

CVARegionMaskBuilder::CVARegionMaskBuilder(CVAContext* context) : CVAComponent(context) {}

std::unique_ptr<CVAImage> CVARegionMaskBuilder::BuildMask(const CVARuleRegionSet* regions)
{
    std::unique_ptr<CVAImage> mask = MakeRegionMask(regions, m_width, m_height);
    if (mask == nullptr) {
        return nullptr;
    }
    CVAInvalidRegionMask* invalid = m_context != nullptr ? m_context->GetInvalidRegionMask() : nullptr;
    if (invalid != nullptr && invalid->GetMask() != nullptr) {
        mask->AndWith(invalid->GetMask());
    }
    return CVAInvalidRegionMask::MakeBlockMask(*mask);
}
