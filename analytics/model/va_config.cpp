#include "analytics/model/va_config.h"

#include "analytics/model/va_component.h"
#include "core/heap.h"

#include <cstring>

CVAConfig::CVAConfig(CXmlElement* element)
{
    m_mask = static_cast<BYTE*>(MemAllocate(kBlockCount, TRUE));
    m_obstacleMask = static_cast<BYTE*>(MemAllocate(kBlockCount, TRUE));
    if (element != nullptr) {
        XmlExchange(FALSE, element);
    }
}

CVAConfig::~CVAConfig()
{
    MemFreeAndClear(&m_mask);
    MemFreeAndClear(&m_obstacleMask);
}

std::unique_ptr<CXmlElement> CVAConfig::XmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>("Config");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeInt(save, "Seg", m_segmentationMethod);
    element->ExchangeInt(save, "DetectTy", m_detectionType);
    element->ExchangeInt(save, "Mature", m_matureTimeMs);
    element->ExchangeInt(save, "SubTh", m_subtractionThreshold);
    element->ExchangeInt(save, "MissTh", m_missThresholdMs);
    element->ExchangeInt(save, "MaxFPS", m_maxAnalyzeFps);
    element->ExchangeInt(save, "LightTh", m_lightChangeThreshold);
    element->ExchangeInt(save, "SizeTh", m_objectSizeThreshold);
    element->ExchangeInt(save, "Recount", m_recountObjects);
    // Both attributes carry the strict size check; the strict trace check is not carried.
    element->ExchangeInt(save, "StrictSize", m_strictSizeCheck);
    element->ExchangeInt(save, "StrictTrack", m_strictSizeCheck);
    element->ExchangeInt(save, "SenseorHeight", m_sensorHeight);
    element->ExchangeInt(save, "ShowSke", m_showSkeleton);
    return created;
}

BOOL CVAConfig::IsBlockMethod() const
{
    return m_segmentationMethod == 0 || m_segmentationMethod == 7 || m_segmentationMethod == 8;
}

void CVAConfig::ParseMask(const char* text, BYTE* mask, int* present)
{
    *present = 0;
    const size_t length = text != nullptr ? strnlen(text, kBlockCount) : 0;
    for (size_t i = 0; i < static_cast<size_t>(kBlockCount); ++i) {
        mask[i] = i < length && text[i] == 'T' ? 1 : 0;
        if (mask[i] != 0) {
            *present = 1;
        }
    }
}
