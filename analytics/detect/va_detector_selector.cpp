/*
 * Builds the detector node once, from the context's block mode and the configured segmentation
 * method. On each frame it feeds the node the segmenter picture that matches the mode. For one
 * debug picture setting, it then writes a view of the node's work into the segmenter's output
 * mask. The block mode is read again every frame, while the node type stays as chosen at
 * construction.
 */
#include "analytics/detect/va_detector_selector.h"

#include "analytics/detect/va_detector_nodes.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"
#include "analytics/track/va_overhead_blob_detector.h"

namespace {

int MethodOf(const CVAConfig* config)
{
    return config != nullptr ? config->m_segmentationMethod : 0;
}

} // namespace

CVADetectorSelector::CVADetectorSelector(CVAContext* context) : CVAComponent(context)
{
    // A missing context or block mode 0 selects the rule node. In block mode, the depth method
    // selects the overhead blob detector and any other method the density detector.
    if (context == nullptr || context->GetBlockMode() == 0) {
        m_node = std::make_unique<CVARuleDetectorNode>(context);
    } else if (MethodOf(m_config) == kDepthMethod) {
        m_node = std::make_unique<CVAOverheadBlobDetector>(context);
    } else {
        m_node = std::make_unique<CVABlockDensityDetector>(context);
    }
}

CVADetectorSelector::~CVADetectorSelector() = default;

int CVADetectorSelector::DetectFrame()
{
    // Without a segmenter or context nothing runs and 0 is returned; the second object set is left
    // as it was.
    if (m_segmenter == nullptr || m_context == nullptr) {
        return 0;
    }
    if (m_context->GetBlockMode() == 0) {
        return m_node->DetectObjects(m_segmenter->GetOutputMask(), m_context->GetSecondObjects(), 1);
    }
    return ProcessBlocks();
}

int CVADetectorSelector::ProcessBlocks()
{
    const bool depth = MethodOf(m_config) == kDepthMethod;
    // The depth method reads the segmenter's depth mask, every other method its block picture, and
    // copy flag 1 is passed in both cases.
    CVAImage* input = depth ? m_segmenter->GetDepthMask() : m_segmenter->GetBlockPicture();
    const int result = m_node->DetectObjects(input, m_context->GetSecondObjects(), 1);
    CVAImage* output = m_segmenter->GetOutputMask();
    if (m_context->m_displayFlags.debugPicture != 3 || output == nullptr || output->GetBuffer() == nullptr) {
        return result;
    }
    if (depth) {
        if (input != nullptr && input->GetBuffer() != nullptr) {
            output->ExchangeBytes(input->GetBuffer(), input->GetSize(), 0);
        }
    } else if (auto* density = dynamic_cast<CVABlockDensityDetector*>(m_node.get())) {
        const CVAImage* occupancy = density->GetOccupancyPicture();
        if (occupancy != nullptr && occupancy->GetBuffer() != nullptr) {
            ResizeYV12(occupancy->GetBuffer(), occupancy->GetWidth(), occupancy->GetHeight(),
                       output->GetBuffer(), output->GetWidth(), output->GetHeight(), FALSE);
        }
    }
    return result;
}
