// Feeds arbitrary bytes to the analytics road of a decoded frame: the metadata block reader and
// the frame utilities over the bytes as a stored frame, then the feed's overlay over the same bytes
// (or, for inputs without a block, over the bytes as the frame's analytics text) from SetFrameData
// to a Draw with every setting on, and the document parser into a context with its configuration
// and landscape. Every read must stay inside the input, every allocation bounded.
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_metadata.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/overlay/va_overlay.h"
#include "platform/gdi/gdi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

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
