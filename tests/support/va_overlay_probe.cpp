/*
 * Pulls the analytics XML text back out of stored frames through the metadata reader and the XML
 * class, and turns on a player overlay's object and trace drawing through its settings exchange.
 * It also captures the GDI calls of a drawing on a recording device context. A bare block is first
 * put behind a 64-byte chunk, so it is read the same way as a recorded frame.
 */
#include "tests/support/va_overlay_probe.h"

#include "analytics/model/va_metadata.h"
#include "analytics/overlay/va_overlay.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_frames.h"

#include <gtest/gtest.h>

namespace reelo::test {

std::string FrameAnalyticsText(const BYTE* frame, DWORD length)
{
    CVAMetadataReader reader;
    if (!reader.ReadFrame(frame, length)) {
        return {};
    }
    const BYTE* data = nullptr;
    const DWORD dataLength = reader.GetPayload(&data);
    CVAMetadataXml xml;
    // Any failed step (no payload, an unreadable buffer, no text) gives the same empty string, so
    // callers cannot tell these cases apart.
    if (data == nullptr || !xml.SetBuffer(data, dataLength) || xml.GetText() == nullptr) {
        return {};
    }
    return std::string(xml.GetText(), xml.GetTextLength());
}

std::string BlockAnalyticsText(const std::vector<BYTE>& block)
{
    std::vector<BYTE> frame = va_frames::MakeChunk(64, 0x11);
    va_frames::AppendBlock(frame, block);
    return FrameAnalyticsText(frame.data(), static_cast<DWORD>(frame.size()));
}

std::string BlockAnalyticsText(CSharedImage* block)
{
    if (block == nullptr || block->GetBits() == nullptr) {
        return {};
    }
    return BlockAnalyticsText(std::vector<BYTE>(block->GetBits(), block->GetBits() + block->GetSize()));
}

void ShowOverlayObjects(CVAOverlay& overlay)
{
    int32_t settings[CVAOverlay::kSettingCount];
    // The settings are read first and only three entries are changed, so every other setting keeps
    // the overlay's current value.
    EXPECT_TRUE(overlay.ExchangeSettings(FALSE, settings));
    settings[CVAOverlay::kSettingEnabled] = 1;
    settings[CVAOverlay::kSettingShowObjects] = 1;
    settings[CVAOverlay::kSettingShowTrace] = 1;
    EXPECT_TRUE(overlay.ExchangeSettings(TRUE, settings));
}

std::vector<GdiRecord> RecordDrawing(int width, int height, const std::function<void(HDC)>& draw)
{
    EnsureQtApp();
    HDC dc = CreateRecordingDC();
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Discards the records left by creating and selecting the bitmap, so only the calls made by
    // draw are returned.
    TakeGdiRecords(dc);
    draw(dc);
    std::vector<GdiRecord> records = TakeGdiRecords(dc);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return records;
}

} // namespace reelo::test
