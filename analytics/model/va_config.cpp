/*
 * Holds one channel's analytics settings and fills them either from an XML element or from the
 * channel's registry key. The mask pointers are aimed at the object's own block arrays before any
 * load, because ParseMask writes through them. A load from the registry reads the display switches
 * and the two masks, then takes the tuning values from a preset row or, for preset 0, from the
 * registry, and finally derives the analysis interval from the frame-rate cap. XmlExchange saves
 * into a new "Config" element or loads from the given one.
 */
#include "analytics/model/va_config.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"

#include <cstring>

CVAConfig::CVAConfig(CXmlElement* element)
{
    // These pointers must be set before XmlExchange or LoadRegistry runs, since parsing fills the
    // arrays through them.
    m_mask = m_maskBlocks.data();
    m_obstacleMask = m_obstacleMaskBlocks.data();
    if (element != nullptr) {
        XmlExchange(FALSE, element);
    }
}

CVAConfig::CVAConfig(int channel) : m_channel(channel)
{
    m_mask = m_maskBlocks.data();
    m_obstacleMask = m_obstacleMaskBlocks.data();
    LoadRegistry();
}

CVAConfig::~CVAConfig() = default;

std::unique_ptr<CXmlElement> CVAConfig::XmlExchange(BOOL save, CXmlElement* element)
{
    // A save ignores the element passed in and builds a new one, which the caller then owns. A
    // load returns null, and a load from a null element changes nothing.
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

namespace {

// One row of the preset table: the values a "Predefine" preset gives in place of the registry's.
struct ConfigPreset {
    int segmentationMethod;
    int threshold;
    int matureTimeMs;
    int maxAnalyzeFps;
    int missThresholdMs;
    int lightChangeThreshold;
    int objectSizeThreshold;
    int recountObjects;
    int strictSizeCheck;
    int strictTraceCheck;
};

// Row 0 serves every preset outside 1 to 9.
constexpr ConfigPreset kConfigPresets[10] = {
    {1, 15, 500, 10, 5000, 0, 50, 1, 0, 0},  {1, 15, 500, 10, 500, 0, 50, 1, 0, 0},
    {1, 15, 500, 10, 10000, 0, 50, 0, 0, 0}, {0, 15, 500, 10, 1000, 50, 50, 1, 0, 0},
    {0, 15, 2000, 10, 500, 50, 30, 1, 1, 1}, {2, 15, 500, 10, 1000, 50, 50, 1, 0, 0},
    {2, 15, 2000, 10, 500, 50, 30, 1, 1, 1}, {1, 15, 500, 30, 500, 0, 50, 1, 0, 0},
    {8, 15, 500, 10, 1000, 0, 50, 1, 0, 0},  {9, 15, 500, 30, 500, 50, 30, 1, 0, 0},
};

int ReadInt(CRegistryKey& key, const char* name, int defaultValue)
{
    // The DWORD is cast back to int, so stored values of 2^31 or more come back negative.
    return static_cast<int>(key.ReadDWord(name, static_cast<DWORD>(defaultValue)));
}

} // namespace

void CVAConfig::LoadRegistry()
{
    const CString path = GetChannelAnalyticsKeyPath(m_channel);
    CRegistryKey key(path.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    m_showTrace = ReadInt(key, "ShowTrace", 0);
    m_showObjects = ReadInt(key, "ShowObjects", 1);
    m_showDwell = ReadInt(key, "ShowDwell", 0);
    m_coloringObjects = ReadInt(key, "ColoringObjects", 1);
    m_saveMetadata = ReadInt(key, "SaveMeta", 1);
    m_saveTrace = ReadInt(key, "SaveTrace", 1);
    m_generateHeatMap = ReadInt(key, "GenerateHeatmap", 0);
    m_detectionType = ReadInt(key, "DetectionType", 1);
    m_preset = ReadInt(key, "Predefine", 8);
    m_metadataInterval = ReadInt(key, "MetaInterval", 0);
    m_showSkeleton = ReadInt(key, "KinectShowSkeleton", 0);
    m_hideStationaryObjects = ReadInt(key, "KinectHideStationeryObject", 1);
    m_stationaryObjectDistance = ReadInt(key, "KinectStationeryObjectDist", 80);
    m_stationaryObjectSeconds = ReadInt(key, "KinectStationeryObjectSecs", 90);
    m_useHistogram = ReadInt(key, "UseHistogram", 0);
    m_histogramSensitivity = ReadInt(key, "HistogramSensitivity", 50);
    m_sensorHeight = ReadInt(key, "VASensorHeight", 290);
    m_skeletonTrackingMode = ReadInt(key, "VASkeletonTrackingMode", 0);
    const NString mask = key.ReadNString("Mask", "");
    const NString obstacleMask = key.ReadNString("ObstacleMask", "");
    if (m_mask != nullptr) {
        ParseMask(mask.GetString(), m_mask, &m_maskPresent);
    }
    if (m_obstacleMask != nullptr) {
        ParseMask(obstacleMask.GetString(), m_obstacleMask, &m_obstacleMaskPresent);
    }
    if (m_stationaryObjectDistance > 1000) {
        // Integer steps: 5000 / 1000 = 5, then 5 x 2 / 5 = 2.
        m_stationaryObjectDistance = m_stationaryObjectDistance / 1000 * 2 / 5;
    }
    if (m_preset != 0) {
        // Presets outside 1 to 9, negatives included, fall back to row 0. Preset 4, for example,
        // uses segmentation method 0 and a mature time of 2000 ms.
        const ConfigPreset& row = kConfigPresets[m_preset >= 1 && m_preset <= 9 ? m_preset : 0];
        m_segmentationMethod = row.segmentationMethod;
        m_subtractionThreshold = row.threshold;
        m_matureTimeMs = row.matureTimeMs;
        m_missThresholdMs = row.missThresholdMs;
        m_maxAnalyzeFps = row.maxAnalyzeFps;
        m_lightChangeThreshold = row.lightChangeThreshold;
        m_objectSizeThreshold = row.objectSizeThreshold;
        m_recountObjects = row.recountObjects;
        m_strictSizeCheck = row.strictSizeCheck;
        m_strictTraceCheck = row.strictTraceCheck;
    } else {
        m_segmentationMethod = ReadInt(key, "SegmentationMethod", 1);
        m_matureTimeMs = ReadInt(key, "MatureTime", 500);
        // Only the low byte is kept, so a stored 300 becomes 44.
        m_subtractionThreshold = ReadInt(key, "Threshold", 15) & 0xFF;
        m_missThresholdMs = ReadInt(key, "MissThresholdMS", 5000);
        m_maxAnalyzeFps = ReadInt(key, "MaxAnalyzeFPS", 10);
        m_lightChangeThreshold = ReadInt(key, "LightChangeThreshold", 0);
        m_objectSizeThreshold = ReadInt(key, "ObjectSizeThreshold", 50);
        m_recountObjects = ReadInt(key, "RecountObject", 1);
        m_strictSizeCheck = ReadInt(key, "StrictSizeCheck", 0);
        m_strictTraceCheck = ReadInt(key, "StrictTraceCheck", 0);
    }
    // Ten frames per second give 1000 / 10 - 10 = 90 ms, and 30 give 23 ms. A cap of 0 or below
    // gives 990 ms.
    m_analysisIntervalMs = (m_maxAnalyzeFps > 0 ? 1000 / m_maxAnalyzeFps : 1000) - 10;
}

int CVAConfig::ReadKernelResolution(int channel)
{
    const CString path = GetChannelAnalyticsKeyPath(channel);
    CRegistryKey key(path.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    // A missing value reads as 0, which GetAnalysisPixelLimit maps to its default of 352 x 288.
    return ReadInt(key, "KernelResolution", 0);
}

BOOL CVAConfig::IsBlockMethod() const
{
    return m_segmentationMethod == 0 || m_segmentationMethod == 7 || m_segmentationMethod == 8;
}

void CVAConfig::ParseMask(const char* text, BYTE* mask, int* present)
{
    *present = 0;
    // strnlen stops at kBlockCount, so text longer than the grid is never read past it. A null
    // text clears the whole mask.
    const size_t length = text != nullptr ? strnlen(text, kBlockCount) : 0;
    for (size_t i = 0; i < static_cast<size_t>(kBlockCount); ++i) {
        // Only 'T' sets a block. Any other character, and every block past the end of the text, is
        // cleared, so "FTF" sets block 1 alone and makes present 1.
        mask[i] = i < length && text[i] == 'T' ? 1 : 0;
        if (mask[i] != 0) {
            *present = 1;
        }
    }
}
