// CVAHeatmapComponent: the heat-map collector of one recorder channel. Every analysed frame it adds
// one hit per detected object (at the centre of the object's newest box) to the grid of the current
// hour. The first frame of a later hour saves the grid as the hour's ".hm" file, queues one counter
// record of the hour for the analytics database and starts the next grid; destruction does the same
// for the last grid.
//
// The channel's block segmentation methods find no boxes of their own: for them the collector runs
// a segmenter of method 1 and a detector node of its own on the frame.
#pragma once

#include "analytics/model/va_component.h"
#include "core/date_time_ms.h"
#include "platform/win32/win_types.h"

#include <memory>

class CSharedImage;
class CVAHeatmap;
class CVAObjectSet;
class CVARuleDetectorNode;
class CVASegmenter;

class CVAHeatmapComponent : public CVAComponent {
public:
    // The counter record: the procedure's arguments are channel, rule ID (0), rule type (13, the
    // heat map), start, end ("%Y-%m-%d %H:%M:%S"), count (1), name and privacy (0), bound as
    // parameters; at most 1000 scripts wait in the queue.
    static constexpr char kCounterSql[] =
        "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?";
    static constexpr int kHeatmapRuleType = 13;
    static constexpr int kQueueMaximum = 1000;

    explicit CVAHeatmapComponent(CVAContext* context);
    ~CVAHeatmapComponent() override;

    // Once per analysed frame, after the detectors: the objects of the frame, and the frame when
    // the caller has it (the block methods then detect their own objects in it).
    void Accumulate(CVAObjectSet* objects, CSharedImage* frame);

    // The grid of the current hour; null before the first frame.
    CVAHeatmap* GetGrid() const { return m_grid.get(); }
    LONGLONG GetGridStart() const { return m_gridStart; }
    LONGLONG GetLastFrameTime() const { return m_lastFrameTime; }

private:
    // Starts the grid of the frame's hour when there is none or the hour has moved on.
    void RollHour();
    // Saves the grid, queues its counter record and drops it.
    void Flush();
    CVAObjectSet* DetectObjects(CSharedImage* frame);
    void InsertHeatmapCounter(const CDateTimeMs& start, const CDateTimeMs& end);

    LONGLONG m_gridStart = 0;
    LONGLONG m_lastFrameTime = 0;
    std::unique_ptr<CVAObjectSet> m_objects;
    std::unique_ptr<CVASegmenter> m_segmenter;
    std::unique_ptr<CVARuleDetectorNode> m_detector;
    std::unique_ptr<CVAHeatmap> m_grid;
};

// A 64-bit time of 100-ns units as a time stamp, taken as it is (no change of zone); the empty
// time stamp for a time without a date.
CDateTimeMs HeatmapTimeStamp(LONGLONG time);
