// CVAConfig: the analytics settings of one channel. The recorder writes them into every analytics
// document as the "Config" element; the player rebuilds them from there for display.
//
// "Config" carries, all as integers: "Seg", "DetectTy", "Mature", "SubTh", "MissTh", "MaxFPS",
// "LightTh", "SizeTh", "Recount", "StrictSize", "StrictTrack" (both the strict size check),
// "SenseorHeight", "ShowSke". A reader stores 0 for every one it does not find.
#pragma once

#include "analytics/model/va_component.h"
#include "analytics/model/xml_element.h"
#include "platform/win32/win_types.h"

#include <array>
#include <memory>

class CVAConfig {
public:
    // The start values, then the "Config" element (null reads nothing).
    explicit CVAConfig(CXmlElement* element);
    // The start values, then the channel's registry settings (LoadRegistry).
    explicit CVAConfig(int channel);
    ~CVAConfig();

    CVAConfig(const CVAConfig&) = delete;
    CVAConfig& operator=(const CVAConfig&) = delete;

    // Save set: a new "Config" element with the attributes. Clear: reads element; returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

    // Reads the channel's analytics key. A preset ("Predefine", default 8) other than 0 takes the
    // segmentation method and the detection thresholds from its row of the preset table; 0 reads
    // them one by one. The analysis interval is 1000 / maximum rate - 10 ms (990 for a stored rate
    // of 0 or less, as for one frame a second).
    void LoadRegistry();

    // The channel's "KernelResolution" (default 0): how large a picture its analysis works on.
    static int ReadKernelResolution(int channel);

    // Segmentation methods 0, 7 and 8 work on blocks.
    BOOL IsBlockMethod() const;

    // mask[i] = 1 where the text has a 'T' at position i (of the 1320 blocks), else 0; *present is
    // set when any block is marked. Shorter texts leave the rest unmarked.
    static void ParseMask(const char* text, BYTE* mask, int* present);

    // Start values as the registry and the document leave them.
    int m_segmentationMethod = 1;
    int m_detectionType = 0;
    int m_showTrace = 0;
    int m_showObjects = 1;
    int m_showDwell = 0;
    int m_coloringObjects = 1;
    int m_maskPresent = 0;
    int m_obstacleMaskPresent = 0;
    int m_recountObjects = 1;
    int m_strictSizeCheck = 0;
    int m_strictTraceCheck = 0;
    int m_useHistogram = 0;
    int m_saveMetadata = 1;
    int m_saveTrace = 1;
    int m_showSkeleton = 0;
    int m_hideStationaryObjects = 1;
    int m_stationaryObjectDistance = 80;
    int m_stationaryObjectSeconds = 90;
    int m_generateHeatMap = 0;
    int m_channel = 0;
    int m_missThresholdMs = 0;
    int m_lightChangeThreshold = 0;
    int m_objectSizeThreshold = 50;
    int m_matureTimeMs = 500;
    int m_preset = 0;
    int m_analysisIntervalMs = 0;
    int m_maxAnalyzeFps = 10;
    int m_histogramSensitivity = 50;
    int m_metadataInterval = 0;
    int m_sensorHeight = 290;
    int m_skeletonTrackingMode = 0;
    int m_subtractionThreshold = 0;
    BYTE* m_mask = nullptr;         // 1320 bytes, one per block of the 44 x 30 grid
    BYTE* m_obstacleMask = nullptr; // the same for obstacles

private:
    // The masks' bytes, kept with the settings (one allocation for a configuration made every frame).
    std::array<BYTE, kBlockCount> m_maskBlocks{};
    std::array<BYTE, kBlockCount> m_obstacleMaskBlocks{};
};
