// CVAEngine: the analytics of one recorder channel. It builds the channel's analysis pipeline from
// the registry (context, rule set, segmenter, detector selector, tracker, heat map, or the depth
// sensor's parts), runs it on the frames handed to it, makes the analytics metadata block of each
// analysed frame, draws the analytics over a picture and reports the rules' alarm state.
//
// Pace: a frame is analysed when the channel's "OverrideFPS" is set, or when its time is at least
// max(average processing time + 10 ms, 1000 / "MaxAnalyzeFPS" - 10 ms) after the last analysed
// frame (990 ms for a "MaxAnalyzeFPS" of 0). The pipeline is built on the first analysed frame and
// rebuilt when the analysis picture size or the common-settings switch changes.
//
// Clock: the rules count on the time stamps of the frames analysed (the context's clock), so that a
// count starts and ends at times of the footage it was counted over; live, that is the local time.
//
// Metadata: with "SaveMeta" set and enabled rules, every analysed frame at least "MetaInterval"
// milliseconds after the last block gets a new frame block, a metadata block (kind 1) holding the
// document "VA" (v 0) with "Config", "RuleSet", "State", "RegionSet" and "Landscape"; the header
// block holds "VA" alone. A frame that is not analysed has no block.
//
// Debug picture: the seventh display flag chooses a picture of the analysis (1 the analysis
// picture, 2 the masked picture, 3 the segmenter's mask, 4 the context's debug image, 5 the
// detector's image). It is put into a copy of the frame, scaled to it (a grey picture with neutral
// chroma), which GetDebugPicture hands out; the frame itself is never changed.
//
// One lock serialises every public operation, so that the recorder's frame thread, the sensor's
// callbacks and the user interface may call the engine.
#pragma once

#include "analytics/model/va_context.h"
#include "analytics/model/va_metadata.h"
#include "core/date_time_ms.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <array>
#include <functional>
#include <memory>

class CDBConnection;
class CKinectSensor;
class CSharedImage;
class CVAConfig;
class CVADetectorSelector;
class CVAFramePair;
class CVAFrameRateMeter;
class CVAHeatmapComponent;
class CVAPainter;
class CVARuleSet;
class CVASegmenter;
class CVASkeletonTracker;
class CVATracker;

class CVAEngine {
public:
    // The rules' alarm flags, one per rule ID 0..15.
    using AlarmFlags = std::array<int, 16>;
    // The millisecond tick count that times the processing and the metadata interval.
    using TickSource = std::function<DWORD()>;

    explicit CVAEngine(int channel);
    ~CVAEngine();

    CVAEngine(const CVAEngine&) = delete;
    CVAEngine& operator=(const CVAEngine&) = delete;

    // Analyses one video frame (the caller keeps its reference); TRUE when it was analysed. A
    // missing picture, a picture without header or an engine with neither rules nor heat map gives
    // FALSE and leaves the pipeline as it is.
    BOOL ProcessFrame(CSharedImage* picture, const CDateTimeMs& time);
    // A depth picture of the channel's sensor (16-bit samples); TRUE when analysed.
    BOOL ProcessDepthFrame(CSharedImage* depth, const CDateTimeMs& time);
    // A skeleton frame of the channel's sensor, at the local time; TRUE when analysed.
    BOOL ProcessSkeletonFrame(const BYTE* frame);

    // Puts the picture the debug picture selector chooses into a copy of the frame (see above).
    void ShowDebugPicture(CSharedImage* picture);
    // A new reference to the last debug picture, or null (the caller releases it).
    CSharedImage* GetDebugPicture();

    // Draws the analytics of the last analysed frame into the rectangle of the DC.
    void Draw(HDC dc, const RECT& rect);

    // A new reference to the frame block (which 0) or the header block (which 1), or null.
    CSharedImage* GetMetadataBlock(int which);

    void SetDisplayFlags(const VADisplayFlags& flags);
    void GetDisplayFlags(VADisplayFlags* flags);

    void SetDatabase(CDBConnection* database);
    CDBConnection* GetDatabase();
    // The callback of the contexts built from now on.
    void SetAlarmCallback(VAAlarmCallback callback);
    // On: the context is built from the common analytics settings (channel -1).
    void SetCommonSettings(BOOL on);

    BOOL IsTrackingUnneeded();
    BOOL NeedsDrawing();
    BOOL IsDebugPictureOff();
    BOOL IsHeatmapEnabled();
    BOOL IsEnabled();
    void DisableRules();

    // The rule set's TickRules; 0 without a rule set.
    int TickRules();
    // The rule set's 16 alarm flags; FALSE (flags untouched) without a rule set.
    BOOL GetAlarmFlags(AlarmFlags* flags);

    // Registers the names of the rule types 0..17 in the analytics database: "exec
    // sp_va_update_rule_type ?, ?" with the type and its name, through a connection of its own.
    static void UpdateRuleTypeNames();
    // The same through an open or openable connection; nothing when it does not open.
    static void UpdateRuleTypeNames(CDBConnection* database);

    // For tests and diagnostics: the tick count used (GetTickCount unless set; null restores it),
    // the built pipeline's context, rule set and segmenter (null before the first analysed frame)
    // and the interval a frame must keep from the last analysed one.
    void SetTickSource(TickSource source);
    CVAContext* GetContext();
    CVARuleSet* GetRuleSet();
    CVASegmenter* GetSegmenter();
    int GetDueInterval();

private:
    void BuildPipeline();
    void FreePipeline();
    void BuildMetadataXml(BOOL headerOnly);
    // Takes the picture into the frame pair (the caller keeps its reference); TRUE on a new size.
    BOOL UpdateFramePair(CSharedImage* picture);
    // Frees the pipeline when the frame pair reported a new size or a rebuild is due; builds it
    // when missing. frameTime, the time of the frame about to be analysed, becomes the clock.
    void PreparePipeline(BOOL newSize, LONGLONG frameTime);
    // The per-frame stages after the segmenter's own step.
    void RunStagesAfterSegmenter(CSharedImage* heatmapPicture);
    void MetadataStep();
    DWORD Tick() const;
    int ContextChannel() const;
    int SegmentationMethod() const;

    CRITICAL_SECTION m_lock;
    int m_channel;
    int m_enabled = 0;
    int m_rulesOn = 1;
    int m_heatmapOn = 0;
    int m_commonSettings = 0;
    int m_rebuild = 0;
    int m_drawNeeded = 0;
    int m_displayFlagsSet = 0;
    int m_frameRateOverride = 0;
    int m_minimumInterval = 0;
    LONGLONG m_lastFrameTime = 0;
    // The clock of the context's rules: the time of the frame being analysed, so that counts start
    // and end at times of the footage they were counted over.
    LONGLONG m_clockTime = 0;
    DWORD m_lastMetadataTick = 0;
    std::unique_ptr<CVAFrameRateMeter> m_processingMeter;
    std::unique_ptr<CVAFramePair> m_framePair;
    CVAMetadataWriter m_writer;
    std::unique_ptr<CVAMetadataXml> m_xml;
    CSharedImage* m_frameBlock = nullptr;
    CSharedImage* m_headerBlock = nullptr;
    CSharedImage* m_debugPicture = nullptr;
    CDBConnection* m_database = nullptr;
    VAAlarmCallback m_alarmCallback = nullptr;
    VADisplayFlags m_displayFlags;
    TickSource m_tickSource;

    std::unique_ptr<CVAContext> m_context;
    CVAConfig* m_config = nullptr;
    CVAPainter* m_painter = nullptr;
    std::unique_ptr<CVARuleSet> m_ruleSet;
    std::unique_ptr<CVASegmenter> m_segmenter;
    std::unique_ptr<CVADetectorSelector> m_selector;
    std::unique_ptr<CVATracker> m_tracker;
    std::unique_ptr<CVAHeatmapComponent> m_heatmap;
    std::unique_ptr<CKinectSensor> m_sensor;
    std::unique_ptr<CVASkeletonTracker> m_skeletonTracker;
};

// The helpers of the depth sensor's library "NovikKinect.dll": each loads the library, calls its
// export with the arguments as they are and frees it again; a missing library or export gives 0
// (and leaves the outputs of the two size helpers untouched).
int GetKinectTiltAngle(int sensorIndex, int* angle);                     // "GetTiltAngle"
int SetKinectTiltAngle(int sensorIndex, int angle);                      // "SetTiltAngle"
int GetKinectSkeletonPoints(int sensorIndex, void* points, int maximum); // "GetLastSkeletonPoints"
// "MapDepthPointToColorPoint": a depth picture point and its depth to the colour picture's point.
int MapKinectDepthToColor(int sensorIndex, int depthX, int depthY, int depth, int* colorX, int* colorY);
void GetKinectDepthSize(int sensorIndex, int* height, int* width); // "GetDepthHeightAndWidth"
void GetKinectColorSize(int sensorIndex, int* height, int* width); // "GetColorHeightAndWidth"
