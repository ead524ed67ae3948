// CVAContext: the analytics state of one channel that every analytics component reaches through
// its context pointer: frame geometry, frame rate and time, the configuration, the perspective
// model and the display switches.
//
// The analytics document is a root "VA" whose integer "v" is 0, with the children "Config",
// "RuleSet", "State", "RegionSet" and "Landscape", found by path. "State" holds the integers "w",
// "h" (frame size), "FPS", "interval" (ms) and the time "ts".
//
// The player builds a new context for every document it shows (CreateContextFromDocument): a
// document of another version, without "State", or with a frame size outside what stored frames
// may have, is refused.
#pragma once

#include "analytics/model/va_context_view.h"
#include "analytics/model/xml_element.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <memory>

class CVAConfig;
class CVALandscape;
class CVADetectSize;
class CVAGdiRegion;
class CVAFramePair;
class CVAFrameRateMeter;
class CVAImage;
class CVAInvalidRegionMask;
class CVAObject;
class CVAObstacleRegions;
class CVATracePoint;
class CVAObjectSet;
class CVAPainter;
class CDBConnection;

// The recorder's alarm report: raised, the rule's alarm handle (the callee may set it), the alarm
// event type, the channel, the notification text (quoted-printable command text; empty on a
// clear), the time of the state change (100 ns), the rule's registry key path and the rule ID.
using VAAlarmCallback = void (*)(BOOL raised, int* alarmHandle, int eventType, int channel, LPCSTR text,
                                 LONGLONG stateChangeTime, LPCSTR keyPath, int ruleId);

// The display switches of the overlay; Clear zeroes them.
struct VADisplayFlags {
    int showLandscape = 0;
    int showMinMaxSize = 0;
    int showInvalidRegion = 0;
    int showTrace = 0;
    int showObjectInformation = 0;
    int showStatus = 0;
    int debugPicture = 0; // 0 none; 3 and 4 let some detectors publish an intermediate picture
    void Clear() { *this = VADisplayFlags(); }
};

class CVAContext : public IVAContextView {
public:
    // The player's context: the "State" element, then the configuration and the landscape from
    // their elements (each may be null).
    CVAContext(CXmlElement* state, CXmlElement* config, CXmlElement* landscape);
    virtual ~CVAContext();

    CVAContext(const CVAContext&) = delete;
    CVAContext& operator=(const CVAContext&) = delete;

    // A recorder-side context of a channel: frame geometry given, configuration and landscape
    // from the channel's registry key.
    CVAContext(int channel, int frameWidth, int frameHeight);
    // The recorder's context of a channel: the frame size is the frame pair's analysis size (352 x
    // 240 while the pair has none); the frame pair and the database connection are not owned. Makes
    // the invalid-region mask, the obstacle regions and a frame-rate meter over 60 intervals.
    CVAContext(int channel, CVAFramePair* framePair, CDBConnection* database);

    // Per analysed frame: reads the debug level ("VADebug" of the recorder's root key), masks the
    // current picture, then SetFrameTime.
    void BeginFrame(LONGLONG frameTime);
    // Counts the frame, gives its time to the frame-rate meter (when there is one) and keeps it;
    // returns the meter's estimate (0 without a meter or for its first frame).
    int SetFrameTime(LONGLONG time);
    // The frame pair's current and previous analysis pictures (null without a frame pair).
    CVAImage* GetCurrentImage() const override;
    CVAImage* GetPreviousImage() const;
    CVAFramePair* GetFramePair() const { return m_framePair; }

    // Save set: a new "State" element. Clear: reads element (null gives null) and returns null.
    std::unique_ptr<CXmlElement> ExchangeState(BOOL save, CXmlElement* element);
    // Block mode: no perspective model and segmentation method 7, 8 or 9.
    void UpdateBlockMode();

    // With a frame-rate meter its estimate and average interval, else the stored fields; at least 1.
    int GetFps() const override;
    int GetInterval() const override;

    CVADetectSize* GetDetectSizeAt(int x, int y);
    // The size window at the centre of the object's newest box; null without one.
    CVADetectSize* GetDetectSize(const CVAObject* object);
    // The obstacle test of the object's newest box: without margin in block mode, else grown by the
    // margin factor (CVAObstacleRegions). False without obstacle regions (the player's contexts).
    BOOL IsAtObstacle(const CVAObject* object, int marginFactor) const;
    // The first picture published for a frame wins; null clears.
    void SetDebugImage(CVAImage* image);
    void SetDetectorImage(CVAImage* image) { m_detectorImage = image; }
    CVAImage* GetDetectorImage() const { return m_detectorImage; }
    CVAImage* GetDebugImage() const { return m_debugImage; }
    // The third picture: the block detector's occupancy (one byte per mask block, non-zero where the
    // block is foreground), the block mask that the histogram matcher's search reads. Not owned.
    void SetThirdImage(CVAImage* image) { m_thirdImage = image; }
    CVAImage* GetThirdImage() const { return m_thirdImage; }

    CVAConfig* GetConfig() const { return m_config.get(); }
    CVAPainter* GetPainter() const { return m_painter.get(); }
    // The objects of the frame ("RegionSet"), a second set, the previous frame's and the missing
    // objects.
    CVAObjectSet* GetCurrentObjects() const override { return m_objectSets[0].get(); }
    CVAObjectSet* GetSecondObjects() const { return m_objectSets[1].get(); }
    CVAObjectSet* GetPreviousObjects() const { return m_objectSets[2].get(); }
    CVAObjectSet* GetMissingObjects() const override { return m_objectSets[3].get(); }
    // Exchanges the current and the previous object set.
    void SwapObjectSets();
    CVALandscape* GetLandscape() const { return m_landscape.get(); }
    // The union of the regions of the channel's object rules: objects outside it are not drawn.
    CVAGdiRegion* GetRegionUnion() const { return m_regionUnion.get(); }
    int GetFrameWidth() const override { return m_frameWidth; }
    int GetFrameHeight() const override { return m_frameHeight; }
    int GetChannel() const override { return m_channel; }
    // Built from an analytics document (the player's contexts) rather than the registry.
    BOOL IsFromDocument() const override { return m_fromDocument; }
    LONGLONG GetFrameTime() const override { return m_frameTime; }
    int GetProcessedFrames() const { return m_processedFrames; }
    int GetBlockMode() const { return m_blockMode; }
    // The share two boxes must cover of each other to be taken for one object (0.8).
    double GetTrackMatchThreshold() const override { return m_trackMatchThreshold; }
    int GetFpsField() const { return m_fps; }
    int GetIntervalField() const { return m_interval; }
    int GetDebugLevel() const { return m_debugLevel; }
    // The analytics database of the recorder (not owned); null in the player's contexts.
    CDBConnection* GetDatabase() const { return m_database; }
    void SetDatabase(CDBConnection* database) { m_database = database; }
    // Called when a rule raises or clears its alarm; null in the player's contexts.
    VAAlarmCallback GetAlarmCallback() const { return m_alarmCallback; }
    void SetAlarmCallback(VAAlarmCallback callback) { m_alarmCallback = callback; }
    // The clock (a 100-ns file time) that starts and ends the rules' counts; empty, the rules take
    // the local time. The recorder's engine runs it on the time stamps of the frames it analyses.
    const std::function<LONGLONG()>& GetClock() const { return m_clock; }
    void SetClock(std::function<LONGLONG()> clock) { m_clock = std::move(clock); }
    // Recorder side only; null in the player's contexts.
    CVAInvalidRegionMask* GetInvalidRegionMask() const { return m_invalidRegionMask.get(); }
    CVAObstacleRegions* GetObstacleRegions() const { return m_obstacleRegions.get(); }
    CVAFrameRateMeter* GetFrameRateMeter() const { return m_frameRateMeter.get(); }

    VADisplayFlags m_displayFlags;

private:
    void Init();

    int m_channel = 0;
    BOOL m_fromDocument = FALSE;
    // Follow the frame-rate meter when read.
    mutable int m_fps = 1;
    mutable int m_interval = 1000;
    std::unique_ptr<CVAConfig> m_config;
    std::unique_ptr<CVALandscape> m_landscape;
    std::unique_ptr<CVAInvalidRegionMask> m_invalidRegionMask;
    std::unique_ptr<CVAObstacleRegions> m_obstacleRegions;
    std::unique_ptr<CVAPainter> m_painter;
    std::unique_ptr<CVAObjectSet> m_objectSets[4];
    CVAFramePair* m_framePair = nullptr;
    std::unique_ptr<CVAFrameRateMeter> m_frameRateMeter;
    CDBConnection* m_database = nullptr;
    VAAlarmCallback m_alarmCallback = nullptr;
    std::function<LONGLONG()> m_clock;
    CVAImage* m_debugImage = nullptr;
    CVAImage* m_detectorImage = nullptr;
    CVAImage* m_thirdImage = nullptr;
    std::unique_ptr<CVAGdiRegion> m_regionUnion;
    int m_frameWidth = 352;
    int m_frameHeight = 240;
    double m_trackMatchThreshold = 0.8;
    int m_blockMode = 0;
    int m_debugLevel = 0;
    int m_processedFrames = 0;
    LONGLONG m_frameTime = 0;
};

// The player's context for a parsed analytics document; null (nothing built) for a document that
// is not version 0, has no "State", or gives a frame size outside 1..25600 x 1..9600.
std::unique_ptr<CVAContext> CreateContextFromDocument(const CXmlDocument& document);
