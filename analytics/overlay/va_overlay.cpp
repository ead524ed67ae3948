/*
 * Draws the video-analytics overlay over recorded frames. SetFrameData only stores each frame's
 * analytics XML, either given directly or unpacked by m_reader, and marks it unparsed; the next
 * Draw parses it into a context and rule set, applies the display settings and paints objects,
 * rules, status and landscape. One critical section guards all state, and each entry shown that
 * reads or changes it takes the lock. Settings are kSettingCount 0/1 flags, kept in the registry
 * once SetRegistryChannel names a path. CheckRuleCount queries rule counts in the stored document
 * without parsing it.
 */
#include "analytics/overlay/va_overlay.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_set.h"
#include "core/language_texts.h"
#include "core/registry_key.h"
#include "core/scoped_lock.h"
#include "platform/registry/registry.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// The recorder's root key in the key-path table.
constexpr int kRecorderRootKeyId = 2;

// One row per setting, at the setting's index: the value it starts with and the text shown for it.
struct SettingRow {
    int32_t start;
    TextId text;
};

// Rows follow the kSetting indices in order: the first five start on (1), the last six off (0).
constexpr SettingRow kSettingRows[CVAOverlay::kSettingCount] = {
    {1, TextId::VaEnabled},
    {1, TextId::VaShowRules},
    {1, TextId::VaShowObjects},
    {1, TextId::VaShowTrace},
    {1, TextId::VaShowDwellTime},
    {0, TextId::VaShowStatus},
    {0, TextId::VaShowObjectInformation},
    {0, TextId::VaShowObjectMinMaxSize},
    {0, TextId::VaShowInvalidRegion},
    {0, TextId::VaShowLandscape},
    {0, TextId::VaSaveMetaInformation},
};

// "VADebug" of the recorder's root key, read without creating the key.
BOOL ReadDebugFlag()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CRegistryKey::GetKeyPath(kRecorderRootKeyId).GetString(), 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return FALSE;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG result =
        RegQueryValueExA(key, "VADebug", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Only a REG_DWORD of exactly four bytes that is nonzero turns debugging on; a missing key,
    // another value type or zero all give FALSE.
    return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0 ? TRUE : FALSE;
}

} // namespace

// m_debug is read once per overlay. Settings hold the table's start values until
// SetRegistryChannel reads the stored ones.
CVAOverlay::CVAOverlay()
{
    InitializeCriticalSection(&m_lock);
    m_debug = ReadDebugFlag();
    for (int i = 0; i < kSettingCount; ++i) {
        m_settings[i] = kSettingRows[i].start;
    }
}

CVAOverlay::~CVAOverlay()
{
    ResetLocked();
    DeleteCriticalSection(&m_lock);
}

// Drops the parsed rules and context. Callers in this file hold m_lock, apart from the destructor.
void CVAOverlay::ResetLocked()
{
    // The rules hold the context; they go first.
    m_ruleSet.reset();
    m_context.reset();
}

void CVAOverlay::Reset()
{
    CScopedLock lock(&m_lock);
    ResetLocked();
}

// Only stores the text and clears m_parsed, so parsing costs nothing for frames that are never
// drawn. When a frame has no analytics, the old context goes at once and m_parsed is set, so Draw
// does not parse an empty buffer.
BOOL CVAOverlay::SetFrameData(const BYTE* data, DWORD length, LONG pictureWidth, LONG pictureHeight,
                              BOOL textGiven)
{
    CScopedLock lock(&m_lock);
    try {
        m_pictureWidth = pictureWidth;
        m_pictureHeight = pictureHeight;
        if (textGiven) {
            m_hasAnalytics = m_xml.SetBuffer(data, length);
        } else {
            const BYTE* payload = nullptr;
            DWORD payloadLength = 0;
            // Null data, or a frame the reader refuses, leaves payload null, and the frame counts
            // as having no analytics.
            if (data != nullptr && m_reader.ReadFrame(data, length))
                payloadLength = m_reader.GetPayload(&payload);
            m_hasAnalytics = payload != nullptr ? m_xml.SetBuffer(payload, payloadLength) : FALSE;
        }
        if (m_hasAnalytics) {
            m_parsed = FALSE;
        } else {
            ResetLocked();
            m_parsed = TRUE;
        }
    } catch (const std::exception&) {
        // A frame that cannot be taken leaves the overlay without analytics.
        m_hasAnalytics = FALSE;
        ResetLocked();
        m_parsed = TRUE;
    }
    return m_hasAnalytics;
}

// m_parsed is set before parsing, so a document that fails is tried once per frame, not on every
// Draw.
BOOL CVAOverlay::ParsePending()
{
    if (m_parsed)
        return TRUE;
    m_parsed = TRUE;
    const CXmlDocument* document = m_xml.GetDocument();
    if (document == nullptr)
        return FALSE;
    return ParseAnalyticsXml(*document);
}

BOOL CVAOverlay::ParseAnalyticsXml(const CXmlDocument& document)
{
    const std::unique_ptr<CXmlElement> root = document.FindElement("/VA");
    // Only version 0 is understood; a document without a version is not taken for one (reading a
    // missing attribute gives 0).
    int version = -1;
    if (root == nullptr || !root->ExchangeInt(FALSE, "v", version))
        version = -1;
    if (version != 0) {
        ResetLocked();
        return FALSE;
    }
    // A document without State returns before ResetLocked, so the context and rules of the last
    // parsed frame stay and are drawn again.
    if (document.FindElement("/VA/State") == nullptr)
        return FALSE;
    const std::unique_ptr<CXmlElement> config = document.FindElement("/VA/Config");
    const std::unique_ptr<CXmlElement> landscape = document.FindElement("/VA/Landscape");
    const std::unique_ptr<CXmlElement> rules = document.FindElement("/VA/RuleSet");
    const std::unique_ptr<CXmlElement> regions = document.FindElement("/VA/RegionSet");
    // From here the old context is gone: a missing Config or Landscape, or a context that cannot
    // be built, leaves nothing to draw.
    ResetLocked();
    if (config == nullptr || landscape == nullptr)
        return FALSE;
    m_context = CreateContextFromDocument(document);
    if (m_context == nullptr)
        return FALSE;
    // The display flags live in the context, so each new context needs the user's settings copied
    // in again.
    ApplySettings();
    // The rules come first: their regions make the union the objects are drawn within.
    if (rules != nullptr)
        m_ruleSet = std::make_unique<CVARuleSet>(m_context.get(), rules.get());
    if (regions != nullptr && m_context->GetCurrentObjects() != nullptr)
        m_context->GetCurrentObjects()->XmlExchange(FALSE, regions.get());
    return TRUE;
}

// Copies the flags into the context and, when it has a config, into the config; ShowTrace goes to
// both. Before any context exists it does nothing, and ParseAnalyticsXml repeats it for each new
// context.
void CVAOverlay::ApplySettings()
{
    if (m_context == nullptr)
        return;
    VADisplayFlags& flags = m_context->m_displayFlags;
    flags.showLandscape = m_settings[kSettingShowLandscape];
    flags.showMinMaxSize = m_settings[kSettingShowObjectMinMaxSize];
    flags.showInvalidRegion = m_settings[kSettingShowInvalidRegion];
    flags.showTrace = m_settings[kSettingShowTrace];
    flags.showObjectInformation = m_settings[kSettingShowObjectInformation];
    flags.showStatus = m_settings[kSettingShowStatus];
    if (CVAConfig* config = m_context->GetConfig()) {
        config->m_showObjects = m_settings[kSettingShowObjects];
        config->m_showTrace = m_settings[kSettingShowTrace];
        config->m_showDwell = m_settings[kSettingShowDwellTime];
    }
}

void CVAOverlay::Draw(HDC dc, const RECT* pictureRect, const std::vector<VADrawnLabel>& drawnBefore)
{
    if (dc == nullptr || pictureRect == nullptr)
        return;
    CScopedLock lock(&m_lock);
    // Cleared first, so a draw that returns early or throws reports no labels.
    m_lastLabels = VAPaintLabels{};
    try {
        ParsePending();
        // While disabled nothing is drawn, but the pending parse has already run.
        if (m_context == nullptr || !m_settings[kSettingEnabled])
            return;
        CVAPainter* painter = m_context->GetPainter();
        if (painter == nullptr)
            return;
        painter->BeginPaint(dc, *pictureRect);
        // Labels drawn before the overlay are handed to the painter before any of its own drawing.
        for (const VADrawnLabel& text : drawnBefore)
            painter->NoteLabel(text.box, text.text);
        // Each of these draws its own part of the objects: their boxes, traces, dwell times,
        // information and size windows; the invalid region widens which objects are drawn.
        if (m_settings[kSettingShowObjects] || m_settings[kSettingShowTrace] ||
            m_settings[kSettingShowDwellTime] || m_settings[kSettingShowObjectInformation] ||
            m_settings[kSettingShowObjectMinMaxSize])
            painter->DrawObjects();
        if (m_settings[kSettingShowRules] && m_ruleSet != nullptr)
            painter->DrawRules(m_ruleSet.get());
        if (m_settings[kSettingShowStatus])
            painter->DrawConfigDescription(m_ruleSet != nullptr && m_ruleSet->NeedsObjectTracking());
        if (m_settings[kSettingShowLandscape])
            painter->DrawLandscape(m_context->GetLandscape());
        painter->EndPaint();
        m_lastLabels = painter->GetLastPaintLabels();
    } catch (const std::exception&) {
        // A frame that cannot be drawn leaves the picture as it is.
    }
}

VAPaintLabels CVAOverlay::GetLastDrawnLabels() const
{
    CScopedLock lock(&m_lock);
    return m_lastLabels;
}

// Refused while the frame has no analytics. Reading copies all kSettingCount values, so the
// caller's array must hold that many. Writing stores each value as 0 or 1 (5 becomes 1).
BOOL CVAOverlay::ExchangeSettings(BOOL set, int32_t* settings)
{
    if (settings == nullptr)
        return FALSE;
    CScopedLock lock(&m_lock);
    if (!m_hasAnalytics)
        return FALSE;
    if (!set) {
        std::memcpy(settings, m_settings, sizeof m_settings);
        return TRUE;
    }
    for (int i = 0; i < kSettingCount; ++i)
        m_settings[i] = settings[i] != 0 ? 1 : 0;
    ApplySettings();
    // Saving is one-shot: the flag triggers SaveToFile and is cleared before the settings are
    // written, so the registry never stores it as on.
    if (m_settings[kSettingSaveMetaInformation]) {
        m_saveAttempted = TRUE;
        m_savedPath.Empty();
        m_xml.SaveToFile(&m_savedPath);
        m_settings[kSettingSaveMetaInformation] = 0;
    }
    // FALSE means write: the new settings go to the registry path, if one is set.
    ExchangeRegistrySettings(FALSE);
    return TRUE;
}

// Without analytics only the Enabled row has a text, the no-analytics message. Indices from
// kFirstDebugSetting on stay empty unless VADebug is set, and so do indices out of range.
CString CVAOverlay::GetSettingText(int i) const
{
    CScopedLock lock(&m_lock);
    if (!m_hasAnalytics)
        return i == kSettingEnabled ? LoadLangStringDefault(TextId::NoAnalyticsInformation) : CString();
    if (i < 0 || i >= kSettingCount || (i >= kFirstDebugSetting && !m_debug))
        return CString();
    return LoadLangStringDefault(kSettingRows[i].text);
}

BOOL CVAOverlay::HasAnalytics() const
{
    CScopedLock lock(&m_lock);
    return m_hasAnalytics;
}

CString CVAOverlay::GetLastSavedPath() const
{
    CScopedLock lock(&m_lock);
    return m_savedPath;
}

BOOL CVAOverlay::WasLastSaveAttempted() const
{
    CScopedLock lock(&m_lock);
    return m_saveAttempted;
}

// channel is zero-based but stored one-based (channel 0 gives "Channel1"). A server path carries
// the server and port, so each remote feed keeps its own settings. The stored values are then read
// into m_settings.
void CVAOverlay::SetRegistryChannel(int channel, const char* server, int port)
{
    CScopedLock lock(&m_lock);
    if (server != nullptr)
        m_registryPath.Format("SOFTWARE\\QRD Tech\\Novik Client\\VideoAnalytics\\%s:%d\\Channel%d", server,
                              port, channel + 1);
    else
        m_registryPath.Format("SOFTWARE\\QRD Tech\\Novik DVR\\Channel%d\\VideoAnalytics", channel + 1);
    ExchangeRegistrySettings(TRUE);
}

void CVAOverlay::ExchangeRegistrySettings(BOOL read)
{
    // Win32 critical sections are reentrant for the owning thread, so ExchangeSettings and
    // SetRegistryChannel can call this while they hold the lock.
    CScopedLock lock(&m_lock);
    if (m_registryPath.IsEmpty())
        return;
    CRegistryKey key(m_registryPath.GetString(), KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    for (int i = 0; i < kSettingCount; ++i) {
        char name[16];
        // Values are named by index, e.g. index 3 gives "Setttings3". Changing the spelling would
        // make reads miss values written under the current name.
        std::snprintf(name, sizeof name, "Setttings%d", i);
        if (read)
            m_settings[i] = static_cast<int32_t>(key.ReadDWord(name, static_cast<DWORD>(m_settings[i])));
        else
            key.WriteDWord(name, static_cast<DWORD>(m_settings[i]));
    }
}

// Works on the stored document, whether or not Draw has parsed it yet.
BOOL CVAOverlay::CheckRuleCount(const char* name, int comparison, int limit)
{
    CScopedLock lock(&m_lock);
    if (!m_hasAnalytics)
        return FALSE;
    const CXmlDocument* document = m_xml.GetDocument();
    return document != nullptr ? MatchRuleCount(*document, name, comparison, limit) : FALSE;
}

// Every Rule child whose N matches name (case-insensitive) and that has a Data child is checked.
// The visitor always continues, so the last such rule decides the result.
BOOL CVAOverlay::MatchRuleCount(const CXmlDocument& document, const char* name, int comparison, int limit)
{
    const std::unique_ptr<CXmlElement> rules = document.FindElement("/VA/RuleSet");
    if (rules == nullptr || name == nullptr)
        return FALSE;
    BOOL result = FALSE;
    rules->ForEachChild([&](CXmlElement& rule) {
        if (!rule.IsNamed("Rule"))
            return true;
        CString ruleName;
        rule.ExchangeString(FALSE, "N", ruleName);
        if (ruleName.CompareNoCase(name) != 0)
            return true;
        const std::unique_ptr<CXmlElement> data = rule.FindChild("Data");
        if (data == nullptr)
            return true;
        int type = 0;
        // A rule without RT reads as 0 and takes the C branch.
        rule.ExchangeInt(FALSE, "RT", type);
        int count = 0;
        // For RT 1 and 9 the sign of limit picks the counter: positive compares Entry, zero or
        // negative compares Exit, each against the magnitude. For example, limit -3 with kAtLeast
        // tests Exit >= 3.
        if (type == 1 || type == 9) {
            data->ExchangeInt(FALSE, limit > 0 ? "Entry" : "Exit", count);
            // The magnitude of INT_MIN does not fit; no count reaches it anyway.
            result =
                CompareCount(comparison, limit == INT_MIN ? INT_MAX : (limit < 0 ? -limit : limit), count);
        } else {
            data->ExchangeInt(FALSE, "C", count);
            result = CompareCount(comparison, limit, count);
        }
        return true;
    });
    return result;
}

// Unknown comparison codes never match.
BOOL CVAOverlay::CompareCount(int comparison, int limit, int count)
{
    switch (comparison) {
    case kAtLeast:
        return count >= limit;
    case kEqual:
        return count == limit;
    case kAtMost:
        return count <= limit;
    case kMoreThan:
        return count > limit;
    case kLessThan:
        return count < limit;
    default:
        return FALSE;
    }
}
