// CVAOverlay: the analytics overlay of one video source. The recorder stores the state of its
// analytics (rules, zones, detected objects, counts, alarms) as an XML document in a metadata block
// at the end of each frame; the overlay takes that document from every decoded frame, parses the
// newest one at paint time into a context, a rule set and an object set, and draws them over the
// picture according to eleven display settings, which the feed's "Analytics" menu toggles. Rule
// states, counts and alarms are drawn as recorded; nothing is computed here.
//
// The decoding thread hands frames in (SetFrameData) while the window's thread paints and toggles
// settings; one critical section serialises them, and Draw parses under it, so a paint never sees
// a half-built context.
#pragma once

#include "analytics/model/va_metadata.h"
#include "analytics/model/va_painter.h"
#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVAContext;
class CVARuleSet;
class CXmlDocument;

class CVAOverlay {
public:
    // The display settings, in the order ExchangeSettings copies them.
    static constexpr int kSettingEnabled = 0;
    static constexpr int kSettingShowRules = 1;
    static constexpr int kSettingShowObjects = 2;
    static constexpr int kSettingShowTrace = 3;
    static constexpr int kSettingShowDwellTime = 4;
    static constexpr int kSettingShowStatus = 5;
    static constexpr int kSettingShowObjectInformation = 6;
    static constexpr int kSettingShowObjectMinMaxSize = 7;
    static constexpr int kSettingShowInvalidRegion = 8;
    static constexpr int kSettingShowLandscape = 9;
    // An action rather than a state: turning it on saves the current frame's XML and turns it off.
    static constexpr int kSettingSaveMetaInformation = 10;
    static constexpr int kSettingCount = 11;
    // Settings from this index on are offered only with the recorder's "VADebug" value set.
    static constexpr int kFirstDebugSetting = kSettingShowInvalidRegion;

    // The comparisons of CompareCount.
    static constexpr int kAtLeast = 1;
    static constexpr int kEqual = 2;
    static constexpr int kAtMost = 3;
    static constexpr int kMoreThan = 4;
    static constexpr int kLessThan = 5;

    // Reads "VADebug" (default 0) from the recorder's root key and starts with the default settings.
    CVAOverlay();
    ~CVAOverlay();

    CVAOverlay(const CVAOverlay&) = delete;
    CVAOverlay& operator=(const CVAOverlay&) = delete;

    // Takes the analytics of one decoded frame: the stored frame's bytes, or with textGiven a
    // ready kind-1 analytics text (0xFFFFFFFF and the XML); and the picture's size. A frame with an
    // analytics document leaves it to be read at the next paint (a text the same byte for byte as
    // the last one is not parsed again; the context, rules and objects are still made anew from
    // it); a frame without one drops the parsed analytics. Returns whether the frame carried
    // analytics.
    BOOL SetFrameData(const BYTE* data, DWORD length, LONG pictureWidth, LONG pictureHeight,
                      BOOL textGiven = FALSE);
    // Parses the pending document, then draws the rules, objects, status lines and landscape the
    // settings ask for into the picture rectangle of the DC. Nothing is drawn with setting 0 off.
    // drawnBefore are texts already drawn over the picture (the point-of-sale text): the rules'
    // labels keep clear of them as they do of the objects' texts.
    void Draw(HDC dc, const RECT* pictureRect, const std::vector<VADrawnLabel>& drawnBefore = {});

    // While analytics are present: copies the 11 settings out (set FALSE) or in (set TRUE; applies
    // them, carries out "save meta information" and keeps them in the registry copy, if any).
    // Without analytics the buffer is left as it is and FALSE returned.
    BOOL ExchangeSettings(BOOL set, int32_t* settings);
    // The menu text of setting i: with analytics the setting's name (settings 8 to 10 only with
    // "VADebug", else empty); without analytics "No Analytics Information" for setting 0 and empty
    // for every other index.
    CString GetSettingText(int i) const;
    // Whether the last frame carried analytics.
    BOOL HasAnalytics() const;
    // Drops the parsed context and rule set.
    void Reset();

    // Where the last "save meta information" wrote the frame's XML, and whether it succeeded: the
    // file's path, or empty when nothing could be saved. Empty before the first save.
    CString GetLastSavedPath() const;
    BOOL WasLastSaveAttempted() const;

    // Keeps the settings under the user's key of a channel: of a remote recorder (server and port)
    // or of the local one (server null); reads them from there at once.
    void SetRegistryChannel(int channel, const char* server, int port);
    // Reads (read TRUE) or writes the 11 settings as "Setttings0" to "Setttings10" under the key of
    // SetRegistryChannel; nothing without one.
    void ExchangeRegistrySettings(BOOL read);

    // While analytics are present: whether the count of the rule named name (ignoring case) in
    // the held document meets the limit by the comparison (see MatchRuleCount).
    BOOL CheckRuleCount(const char* name, int comparison, int limit);
    // Walks "/VA/RuleSet": each "Rule" named name with a "Data" child compares, for tripwires
    // (types 1 and 9), its "Entry" count (limit > 0) or "Exit" count (otherwise) with |limit|, for
    // other rules its "C" count with limit. The last comparison made decides; FALSE when none.
    static BOOL MatchRuleCount(const CXmlDocument& document, const char* name, int comparison, int limit);
    // 1: count >= limit, 2: ==, 3: <=, 4: >, 5: <; any other comparison FALSE.
    static BOOL CompareCount(int comparison, int limit, int count);

    // The texts the last paint drew (rules' labels and objects' texts) with those it was given to
    // keep clear of, and its picture rectangle; none when it drew nothing.
    VAPaintLabels GetLastDrawnLabels() const;

    // For tests and the window: the debug flag, the parsed context and rule set (under no lock:
    // only while nothing else runs the overlay).
    BOOL IsDebugEnabled() const { return m_debug; }
    CVAContext* GetContext() const { return m_context.get(); }
    CVARuleSet* GetRuleSet() const { return m_ruleSet.get(); }

private:
    BOOL ParsePending();
    BOOL ParseAnalyticsXml(const CXmlDocument& document);
    void ApplySettings();
    void ResetLocked();

    mutable CRITICAL_SECTION m_lock;
    int32_t m_settings[kSettingCount];
    CString m_registryPath;
    CVAMetadataReader m_reader;
    LONG m_pictureWidth = 0;
    LONG m_pictureHeight = 0;
    std::unique_ptr<CVARuleSet> m_ruleSet;
    CVAMetadataXml m_xml;
    std::unique_ptr<CVAContext> m_context;
    BOOL m_debug = FALSE;
    BOOL m_hasAnalytics = FALSE;
    BOOL m_parsed = TRUE;
    BOOL m_saveAttempted = FALSE;
    CString m_savedPath;
    VAPaintLabels m_lastLabels;
};
