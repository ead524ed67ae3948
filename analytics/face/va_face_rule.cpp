#include "analytics/face/va_face_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "core/language_texts.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD kDefaultMissingTimeMs = 5000;

// The face-analysis library binding is not part of this build: making the engine reports that it
// is not available, and the rule never hands a frame over.
BOOL CreateFaceEngine()
{
    return FALSE;
}

// A REG_DWORD value into *value; unchanged when the value is missing or of another kind.
void ReadDWordValue(HKEY key, const char* name, DWORD* value)
{
    DWORD type = 0;
    DWORD read = 0;
    DWORD size = sizeof(read);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(read)) {
        *value = read;
    }
}

void WriteDWordValue(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

} // namespace

CVAFaceRule::CVAFaceRule(CVAContext* context, int ruleType) : CVARule(context, ruleType)
{
    const int width = context != nullptr ? context->GetFrameWidth() : 0;
    const int height = context != nullptr ? context->GetFrameHeight() : 0;
    m_shown = std::make_unique<CVAFaceList>(context, width, height);
    m_missing = std::make_unique<CVAFaceList>(context, width, height);
    m_rejected = std::make_unique<CVAFaceList>(context, width, height);
    // A player builds a rule set for every frame it shows: its rules read the frame's XML and
    // nothing else.
    if (context != nullptr && !context->IsFromDocument()) {
        LoadDetectionSettings();
    }
}

CVAFaceRule::~CVAFaceRule() = default;

CString CVAFaceRule::GetDetectionSettingsKeyPath(int channel)
{
    CString path;
    path.Format("SOFTWARE\\QRD Tech\\Novik DVR\\Channel%d\\Analytics\\FaceDetection", channel + 1);
    return path;
}

void CVAFaceRule::LoadDetectionSettings()
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    const CString path = GetDetectionSettingsKeyPath(m_context->GetChannel());
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return;
    }
    if (disposition == REG_CREATED_NEW_KEY) {
        WriteDWordValue(key, "IsDebug", 0);
        WriteDWordValue(key, "MissingTimeInterval", kDefaultMissingTimeMs);
    }
    DWORD debug = m_debugDrawing;
    DWORD missing = static_cast<DWORD>(m_missingTimeMs);
    ReadDWordValue(key, "IsDebug", &debug);
    ReadDWordValue(key, "MissingTimeInterval", &missing);
    m_debugDrawing = debug;
    m_missingTimeMs = static_cast<int>(missing);
    RegCloseKey(key);
}

void CVAFaceRule::ProcessFrame()
{
    m_shown->RemoveAll();
    m_rejected->RemoveAll();
    if (!m_engineTried) {
        m_engineTried = TRUE;
        m_engineReady = CreateFaceEngine();
    }
}

void CVAFaceRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    if (m_wroteXml && m_engineTried && !m_engineReady) {
        DrawOutlinedText(dc, 10, 10, LoadLangStringDefault(TextId::FaceDetectionInitFailed),
                         kFailureTextColor, -1);
        return;
    }
    m_shown->DrawLabelled(dc, rect);
    m_rejected->DrawWhite(dc, rect);
    if (m_debugDrawing > 0) {
        const BOOL depthMode = m_config != nullptr &&
                               m_config->m_segmentationMethod == kDepthSkeletonMethod &&
                               m_tripwireDistanceEnabled;
        if (depthMode) {
            m_shown->DrawHeadRegions(dc, rect);
        } else {
            m_missing->DrawSearchRegions(dc, rect);
        }
    }
}

std::unique_ptr<CXmlElement> CVAFaceRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    m_wroteXml = save;
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        created->AddChild(m_shown->XmlExchange(TRUE, nullptr));
        return created;
    }
    if (element != nullptr) {
        if (auto faces = element->FindChild("FaceDataSet")) {
            m_shown->XmlExchange(FALSE, faces.get());
        }
    }
    return nullptr;
}
