// Reads the input as the bytes an external-analytics client sends on its connection: framed
// requests one after another, each applied as the connection handler applies it to an enabled
// external rule (ID 7). The rule must stay within its bounds; it is drawn, its "Rule" element is
// written, and a fresh rule reading that element must hold the same objects and trails.
#include "analytics/external/va_external_protocol.h"
#include "analytics/external/va_external_rule.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "core/heap.h"
#include "core/text_record_set.h"
#include "link/command_message.h"
#include "platform/gdi/gdi.h"
#include "tests/support/external_analytics_fuzz_seeds.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A connection's requests in one input: more adds nothing.
constexpr int kMaxRequests = 16;

void Require(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

std::unique_ptr<CVAContext> MakeContext()
{
    CXmlDocument document;
    if (!document.Parse(
            "<VA v=\"0\"><State w=\"352\" h=\"240\" FPS=\"10\" /><Config ShowTrace=\"1\" /></VA>")) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

std::unique_ptr<CVAExternalRule> MakeEnabledRule(CVAContext* context)
{
    CXmlDocument document;
    const std::string text = "<Rule N=\"Fuzz\" RT=\"12\" OT=\"1\" A=\"0\" D=\"\" E=\"1\" />";
    auto rule = std::make_unique<CVAExternalRule>(context, 12);
    if (document.Parse(text.c_str())) {
        if (auto element = document.FindElement("/Rule")) {
            rule->LoadXml(element.get());
        }
    }
    return rule;
}

bool SameObject(const CExternalObject& a, const CExternalObject& b, bool withBox)
{
    if (a.GetClass() != b.GetClass() || a.GetScaleWidth() != b.GetScaleWidth() ||
        a.GetScaleHeight() != b.GetScaleHeight() || a.GetTrail().size() != b.GetTrail().size()) {
        return false;
    }
    if (withBox && std::memcmp(&a.GetBox(), &b.GetBox(), sizeof(RECT)) != 0) {
        return false;
    }
    for (size_t i = 0; i < a.GetTrail().size(); ++i) {
        if (a.GetTrail()[i].x != b.GetTrail()[i].x || a.GetTrail()[i].y != b.GetTrail()[i].y) {
            return false;
        }
    }
    return true;
}

void CheckBounds(const CVAExternalRule& rule)
{
    Require(rule.GetMetaObjectCount() <= CVAExternalRule::kMaxObjects);
    Require(rule.GetSettingsObjectCount() <= CVAExternalRule::kMaxObjects);
    Require(rule.GetCustomTexts().size() <= static_cast<size_t>(CVAExternalRule::kMaxCustomTexts));
    for (int i = 0; i < rule.GetMetaObjectCount(); ++i) {
        Require(rule.GetMetaObject(i).GetTrail().size() <=
                static_cast<size_t>(CVAExternalRule::kMaxTrailPoints));
    }
}

void Draw(CVAExternalRule& rule)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 88, 60);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT rect = {0, 0, 88, 60};
    rule.Draw(dc, &rect);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<CVAContext> context = MakeContext();
    if (context == nullptr) {
        return 0;
    }
    auto rule = MakeEnabledRule(context.get());
    const CString ruleId = std::to_string(reelo::test::kExternalFuzzRuleId).c_str();
    CMemoryByteSource source(data, size);
    for (int i = 0; i < kMaxRequests; ++i) {
        CTextRecordSet request;
        if (!ReadExternalRequest(source, request)) {
            break;
        }
        ExternalRequestTarget target;
        if (ReadExternalRequestTarget(request, target) && target.ruleId == ruleId) {
            ApplyExternalOperation(target.operation, request, *rule);
        }
        rule->Tick();
        CheckBounds(*rule);
    }
    Draw(*rule);

    // The written rule reads back the same.
    std::unique_ptr<CXmlElement> written = rule->XmlExchange(TRUE, nullptr);
    Require(written != nullptr);
    BYTE* block = nullptr;
    const int length = written->ToString(&block);
    const std::string text(reinterpret_cast<const char*>(block),
                           length > 0 ? static_cast<size_t>(length) : 0);
    MemFree(block);
    CXmlDocument document;
    Require(document.Parse(text.c_str()));
    auto element = document.FindElement("/Rule");
    Require(element != nullptr);
    CVAExternalRule reread(context.get(), 12);
    reread.LoadXml(element.get());
    Require(reread.GetMetaObjectCount() == rule->GetMetaObjectCount());
    Require(reread.GetSettingsObjectCount() == rule->GetSettingsObjectCount());
    // Texts pass through XML text, whose line ends and control characters may change on the way.
    Require(reread.GetCustomTexts().size() <= rule->GetCustomTexts().size());
    for (int i = 0; i < rule->GetMetaObjectCount(); ++i) {
        Require(SameObject(rule->GetMetaObject(i), reread.GetMetaObject(i), true));
    }
    for (int i = 0; i < rule->GetSettingsObjectCount(); ++i) {
        Require(SameObject(rule->GetSettingsObject(i), reread.GetSettingsObject(i), false));
    }
    return 0;
}
