#include "analytics/model/va_painter.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context_view.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_rule_set.h"
#include "core/language_texts.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cstdlib>

const COLORREF kObjectColours[kObjectColourCount] = {
    0xFF6633, 0xFF3366, 0xFF33CC, 0xCC33FF, 0xFFCC33, 0xF53D00, 0xB82E00, 0x6633FF,
    0xCCFF33, 0x008AB8, 0x00B8F5, 0x3366FF, 0x66FF33, 0x33FF66, 0x33FFCC, 0x33CCFF};

namespace {

constexpr COLORREF kCyan = 0xFFFF00;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kRed = 0x0100FF;
constexpr LONGLONG kTicksPerMs = 10000;

} // namespace

CVAOverlayMessage::CVAOverlayMessage(const CString& text, COLORREF colour, LONGLONG start, int durationMs)
    : m_text(text), m_colour(colour), m_start(start),
      m_duration(static_cast<LONGLONG>(durationMs) * kTicksPerMs)
{
}

BOOL CVAOverlayMessage::IsActive(LONGLONG time) const
{
    // time - start < duration, so a start near the end of the range cannot overflow.
    if (time < m_start) {
        return FALSE;
    }
    const unsigned long long elapsed =
        static_cast<unsigned long long>(time) - static_cast<unsigned long long>(m_start);
    return m_duration > 0 && elapsed < static_cast<unsigned long long>(m_duration);
}

CVAPainter::CVAPainter(CVAContext* context)
    : CVAComponent(context), m_tracePen(CreatePen(PS_SOLID, 2, kCyan)),
      m_unclassifiedPen(CreatePen(PS_SOLID, 2, kCyan)), m_personPen(CreatePen(PS_SOLID, 3, kGreen)),
      m_carPen(CreatePen(PS_SOLID, 3, kBlue)), m_maxSizePen(CreatePen(PS_SOLID, 1, kGreen)),
      m_minSizePen(CreatePen(PS_SOLID, 1, kGreen)), m_thinBluePen(CreatePen(PS_SOLID, 1, kBlue)),
      m_alarmPen(CreatePen(PS_SOLID, 3, kRed))
{
    for (int i = 0; i < kObjectColourCount; ++i) {
        m_objectPens[i] = CreatePen(PS_SOLID, 3, kObjectColours[i]);
    }
}

CVAPainter::~CVAPainter()
{
    if (m_dc != nullptr) {
        EndPaint();
    }
    for (HPEN pen : m_objectPens) {
        DeleteObject(pen);
    }
    for (HPEN pen : {m_tracePen, m_unclassifiedPen, m_personPen, m_carPen, m_maxSizePen, m_minSizePen,
                     m_thinBluePen, m_alarmPen}) {
        DeleteObject(pen);
    }
}

void CVAPainter::BeginPaint(HDC dc, const RECT& rect)
{
    if (m_dc != nullptr) {
        EndPaint();
    }
    m_dc = dc;
    m_rect = rect;
    m_labelBoxes.clear();
    m_messageFont = CreateVAFont(rect, 0, TRUE);
    m_normalFont = CreateVAFont(rect, 0, FALSE);
    m_savedBkMode = SetBkMode(dc, TRANSPARENT);
    m_savedTextColour = GetTextColor(dc);
    m_savedBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    m_savedPen = SelectObject(dc, m_tracePen);
    m_savedFont = SelectObject(dc, m_normalFont);
}

void CVAPainter::EndPaint()
{
    if (m_dc == nullptr) {
        return;
    }
    DrawMessages();
    SetBkMode(m_dc, m_savedBkMode);
    SetTextColor(m_dc, m_savedTextColour);
    SelectObject(m_dc, m_savedBrush);
    SelectObject(m_dc, m_savedPen);
    SelectObject(m_dc, m_savedFont);
    DeleteObject(m_messageFont);
    DeleteObject(m_normalFont);
    m_messageFont = nullptr;
    m_normalFont = nullptr;
    m_dc = nullptr;
    m_rect = RECT{0, 0, 0, 0};
    m_labelBoxes.clear();
}

void CVAPainter::NoteLabel(const RECT& box) const
{
    if (m_dc != nullptr) {
        m_labelBoxes.push_back(box);
    }
}

POINT CVAPainter::PlaceLabel(const POINT& origin, const CString& text)
{
    if (m_dc == nullptr) {
        return origin;
    }
    const auto overlaps = [](const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    POINT at = FitTextInRect(m_dc, origin, text, m_rect);
    RECT box = OutlinedTextBox(m_dc, at, text);
    // Each move clears one placed label; a label that cannot be cleared of all keeps its last place.
    for (size_t moves = 0; moves <= m_labelBoxes.size(); ++moves) {
        const auto hit = std::find_if(m_labelBoxes.begin(), m_labelBoxes.end(),
                                      [&](const RECT& placed) { return overlaps(box, placed); });
        if (hit == m_labelBoxes.end()) {
            break;
        }
        const LONG height = box.bottom - box.top;
        POINT moved = FitTextInRect(m_dc, POINT{at.x, hit->bottom}, text, m_rect);
        if (moved.y < hit->bottom) {
            moved = FitTextInRect(m_dc, POINT{at.x, hit->top - height}, text, m_rect);
        }
        at = moved;
        box = OutlinedTextBox(m_dc, at, text);
    }
    m_labelBoxes.push_back(box);
    return at;
}

void CVAPainter::DrawObjects(const CVAObjectSet* current, const CVAObjectSet* missing)
{
    if (m_dc == nullptr) {
        return;
    }
    if (current != nullptr) {
        current->Draw(*this, m_dc, m_rect, FALSE);
    }
    if (missing != nullptr) {
        missing->Draw(*this, m_dc, m_rect, TRUE);
    }
}

void CVAPainter::DrawObjects()
{
    if (const IVAContextView* view = ContextView()) {
        DrawObjects(view->GetCurrentObjects(), view->GetMissingObjects());
    }
}

void CVAPainter::DrawRules(CVARuleSet* ruleSet)
{
    if (m_dc != nullptr && ruleSet != nullptr) {
        ruleSet->DrawRules(m_dc, &m_rect);
    }
}

void CVAPainter::DrawLandscape(CVALandscape* landscape)
{
    if (landscape == nullptr || m_dc == nullptr) {
        return;
    }
    SelectObject(m_dc, m_tracePen);
    landscape->Draw(m_dc, m_rect);
}

void CVAPainter::AddMessage(const CString& text, COLORREF colour, int durationMs)
{
    if (GetMessageCount() >= kMaxMessages) {
        return;
    }
    const IVAContextView* view = ContextView();
    const LONGLONG start = view != nullptr ? view->GetFrameTime() : 0;
    m_messages.push_back(std::make_unique<CVAOverlayMessage>(text, colour, start, durationMs));
}

void CVAPainter::DrawMessageText(int x, int y, const CString& text, COLORREF colour)
{
    DrawOutlinedText(m_dc, x, y, text, colour, -1);
}

void CVAPainter::DrawMessages()
{
    if (m_dc != nullptr && !m_messages.empty()) {
        const int height = std::abs(GetVAFontHeight(m_rect, 100));
        const int step = height + std::max(2, height / 4);
        HGDIOBJ previous = SelectObject(m_dc, m_messageFont);
        LONGLONG y = static_cast<LONGLONG>(m_rect.bottom) - 2LL * height;
        for (const auto& message : m_messages) {
            if (y <= 0) {
                break;
            }
            DrawMessageText(height, static_cast<int>(y), message->m_text, message->m_colour);
            y -= step;
        }
        SelectObject(m_dc, previous);
    }
    const IVAContextView* view = ContextView();
    const LONGLONG now = view != nullptr ? view->GetFrameTime() : 0;
    std::erase_if(m_messages, [now](const auto& message) { return !message->IsActive(now); });
}

void CVAPainter::DrawConfigDescription(BOOL frameRateWarning)
{
    const IVAContextView* view = ContextView();
    if (m_config == nullptr || view == nullptr) {
        return;
    }
    const CVAConfig& config = *m_config;
    CString line;
    line.Format("%s: %s", LoadLangStringDefault(TextId::VaSegmentationMethod).GetString(),
                GetSegmentationMethodName(config.m_segmentationMethod).GetString());
    AddMessage(line, kGreen, 0);
    line.Format("%s: %s", LoadLangStringDefault(TextId::VaDetectionMethod).GetString(),
                GetObjectFilterName(config.m_detectionType).GetString());
    AddMessage(line, kGreen, 0);
    const CString ms = LoadLangStringDefault(TextId::VaMilliseconds);
    line.Format("%s %d %s", LoadLangStringDefault(TextId::VaDropObjectsAfterMissing).GetString(),
                config.m_missThresholdMs, ms.GetString());
    AddMessage(line, kGreen, 0);
    line.Format("%s %d %s", LoadLangStringDefault(TextId::VaDetectObjectAfterExist).GetString(),
                config.m_matureTimeMs, ms.GetString());
    AddMessage(line, kGreen, 0);
    line.Format("%s %d %%", LoadLangStringDefault(TextId::VaObjectSizeThreshold).GetString(),
                config.m_objectSizeThreshold);
    AddMessage(line, kGreen, 0);
    line.Format("%s %d %%", LoadLangStringDefault(TextId::VaLightChangeThreshold).GetString(),
                config.m_lightChangeThreshold);
    AddMessage(line, kGreen, 0);
    line.Format("%s: %dx%d", LoadLangStringDefault(TextId::VaKernelResolution).GetString(),
                view->GetFrameWidth(), view->GetFrameHeight());
    AddMessage(line, kGreen, 0);
    if (config.m_recountObjects != 0) {
        AddMessage(LoadLangStringDefault(TextId::VaTwoPassObjectCount), kGreen, 0);
    }
    if (config.m_strictSizeCheck != 0) {
        AddMessage(LoadLangStringDefault(TextId::VaStrictSizeEstimation), kGreen, 0);
    }
    if (config.m_strictTraceCheck != 0) {
        AddMessage(LoadLangStringDefault(TextId::VaCountByTrace), kGreen, 0);
    }
    const int fps = view->GetFps();
    line.Format("%s: %d", LoadLangStringDefault(TextId::VaProcessedFps).GetString(), fps);
    COLORREF colour = kGreen;
    if (fps < 5 && frameRateWarning) {
        line += LoadLangStringDefault(TextId::VaFrameRateTooLow);
        colour = kRed;
    }
    AddMessage(line, colour, 0);
}

CString GetSegmentationMethodName(int method)
{
    static constexpr TextId kNames[] = {TextId::SegAdvancedFast,
                                        TextId::SegSimpleFast,
                                        TextId::SegAdvancedSlow,
                                        TextId::SegAdvancedColorSlow,
                                        TextId::SegAdvancedColorFloatSlowest,
                                        TextId::SegSimpleNoiseRemoval,
                                        TextId::SegAdvancedIntegerSlow,
                                        TextId::SegAdvancedFastBlock,
                                        TextId::SegAdvancedMultipleBackground,
                                        TextId::SegDepthOverhead,
                                        TextId::SegDepthSkeleton};
    if (method < 0 || method >= static_cast<int>(std::size(kNames))) {
        return LoadLangStringDefault(TextId::UnknownFilter);
    }
    return LoadLangStringDefault(kNames[method]);
}
