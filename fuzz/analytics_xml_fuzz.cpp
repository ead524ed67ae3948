// Feeds arbitrary bytes to the analytics road of a decoded frame: the metadata block reader and
// the frame utilities over the bytes as a stored frame, then the feed's overlay over the same bytes
// (or, for inputs without a block, over the bytes as the frame's analytics text) from SetFrameData
// to a Draw with every setting on, and the document parser into a context with its configuration
// and landscape. Every read must stay inside the input, every allocation bounded. The one-pass
// reader of plain documents must build exactly the tree TinyXML builds of the same text, and the
// document parser must accept exactly the texts it accepted with TinyXML alone.
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_metadata.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/model/xml_text_reader.h"
#include "analytics/overlay/va_overlay.h"
#include "platform/gdi/gdi.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Type, value, attributes in order and children of two trees; the depth is bounded by the caller.
bool SameTree(const TiXmlNode& a, const TiXmlNode& b)
{
    if (a.Type() != b.Type() || a.ValueStr() != b.ValueStr()) {
        return false;
    }
    const TiXmlElement* elementA = a.ToElement();
    const TiXmlElement* elementB = b.ToElement();
    if (elementA != nullptr && elementB != nullptr) {
        const TiXmlAttribute* x = elementA->FirstAttribute();
        const TiXmlAttribute* y = elementB->FirstAttribute();
        for (; x != nullptr && y != nullptr; x = x->Next(), y = y->Next()) {
            if (x->NameTStr() != y->NameTStr() || x->ValueStr() != y->ValueStr()) {
                return false;
            }
        }
        if (x != nullptr || y != nullptr) {
            return false;
        }
    }
    const TiXmlNode* childA = a.FirstChild();
    const TiXmlNode* childB = b.FirstChild();
    for (; childA != nullptr && childB != nullptr;
         childA = childA->NextSibling(), childB = childB->NextSibling()) {
        if (!SameTree(*childA, *childB)) {
            return false;
        }
    }
    return childA == nullptr && childB == nullptr;
}

// The one-pass reader against TinyXML behind the size and depth checks (which keep TinyXML's
// recursion shallow); any difference stops the run.
void CheckPlainReader(const char* text)
{
    const size_t length = strnlen(text, kMaxXmlTextLength + 1);
    bool expected = false;
    TiXmlDocument reference;
    if (length <= kMaxXmlTextLength && MeasureXmlDepth(text, length, kMaxXmlDepth) >= 0) {
        reference.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
        expected = !reference.Error();
    }
    // Read into an empty document, and into the nodes of a document read before.
    TiXmlDocument plain;
    TiXmlDocument reused;
    if (!ReadPlainXml(
            "<VA v=\"0\"><Config a=\"1\" b=\"2\"/><RuleSet><Rule N=\"x\"><Regions/></Rule></RuleSet>"
            "<State w=\"704\" h=\"480\"/><RegionSet/></VA><x/>",
            kMaxXmlDepth, reused)) {
        std::abort();
    }
    const bool read = ReadPlainXml(text, kMaxXmlDepth, plain);
    if (ReadPlainXml(text, kMaxXmlDepth, reused) != read) {
        std::abort();
    }
    if (read) {
        if (!expected || !SameTree(plain, reference) || !SameTree(reused, reference)) {
            std::abort();
        }
    } else if (plain.FirstChild() != nullptr || reused.FirstChild() != nullptr) {
        std::abort();
    }
    CXmlDocument document;
    if ((document.Parse(text) != FALSE) != expected) {
        std::abort();
    }
}

void ParseAndBuild(const char* text)
{
    CXmlDocument document;
    if (!document.Parse(text)) {
        return;
    }
    std::unique_ptr<CVAContext> context = CreateContextFromDocument(document);
    if (context != nullptr) {
        (void)context->GetDetectSizeAt(context->GetFrameWidth() / 2, context->GetFrameHeight() / 2);
        (void)context->GetLandscape()->XmlExchange(TRUE, nullptr);
        // The objects of the frame with their traces, drawn as the overlay draws them.
        if (auto regions = document.FindElement("/VA/RegionSet")) {
            CVAObjectSet objects(context.get());
            (void)objects.XmlExchange(FALSE, regions.get());
            CVAPainter painter(context.get());
            HDC dc = CreateCompatibleDC(nullptr);
            const RECT window = {0, 0, 64, 48};
            painter.BeginPaint(dc, window);
            context->m_displayFlags.showMinMaxSize = 1;
            context->m_displayFlags.showTrace = 1;
            context->m_displayFlags.showObjectInformation = 1;
            objects.Draw(painter, dc, window, FALSE);
            objects.Draw(painter, dc, window, TRUE);
            painter.EndPaint();
            DeleteDC(dc);
            (void)objects.XmlExchange(TRUE, nullptr);
        }
    }
    // The list-reader idiom over whatever the root holds.
    if (auto root = document.FindElement("/VA")) {
        if (auto child = root->FirstChild()) {
            int guard = 0;
            do {
                int value = 0;
                (void)child->ExchangeInt(FALSE, "v", value);
            } while (child->NextSibling() && ++guard < 100000);
        }
    }
}

// The overlay of one feed, as the video source runs it: the frame (or text) in, every setting on,
// one paint. One overlay serves every input, as one feed serves every frame of its file.
void RunOverlay(const BYTE* data, DWORD length, BOOL textGiven)
{
    static CVAOverlay overlay;
    if (!overlay.SetFrameData(data, length, 64, 48, textGiven)) {
        return;
    }
    int32_t settings[CVAOverlay::kSettingCount];
    for (int32_t& setting : settings) {
        setting = 1;
    }
    settings[CVAOverlay::kSettingSaveMetaInformation] = 0;
    overlay.ExchangeSettings(TRUE, settings);
    HDC dc = CreateCompatibleDC(nullptr);
    const RECT window = {0, 0, 64, 48};
    overlay.Draw(dc, &window);
    DeleteDC(dc);
    (void)overlay.CheckRuleCount("R", CVAOverlay::kAtLeast, -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF) {
        return 0;
    }
    // An exact-size copy, so that any read behind the input is caught.
    std::vector<BYTE> bytes(data, data + size);
    const DWORD length = static_cast<DWORD>(size);
    const BYTE* frame = bytes.empty() ? nullptr : bytes.data();

    DWORD blockStart = 0;
    (void)FindMetadataBlock(frame, length, &blockStart);
    std::vector<BYTE> stripped;
    (void)StripMetadataBlocks(frame, length, &stripped);

    CVAMetadataReader reader;
    RunOverlay(frame, length, FALSE);
    if (reader.ReadFrame(frame, length)) {
        const BYTE* payload = nullptr;
        const DWORD payloadLength = reader.GetPayload(&payload);
        CVAMetadataXml xml;
        if (xml.SetBuffer(payload, payloadLength)) {
            if (auto document = xml.CreateDocument()) {
                (void)CreateContextFromDocument(*document);
            }
        }
    } else {
        const std::string text(reinterpret_cast<const char*>(data), size);
        CheckPlainReader(text.c_str());
        ParseAndBuild(text.c_str());
        std::vector<BYTE> given(4 + size);
        std::memset(given.data(), 0xFF, 4);
        if (size > 0) {
            std::memcpy(given.data() + 4, bytes.data(), size);
        }
        RunOverlay(given.data(), static_cast<DWORD>(given.size()), TRUE);
    }
    return 0;
}
