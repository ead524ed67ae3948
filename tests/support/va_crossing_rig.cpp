/*
 * Builds scripted scenes for the recorder's crossing and point-of-sale rules, and a drawn player
 * overlay whose pixels can be checked. CrossingContext makes the context and AddWalker puts a
 * person into its current objects. StepWalker adds one trace point per call at whatever frame time
 * the context holds, so a test advances the frame time between steps. PlayerDrawing wraps a rule
 * set in a frame document, hands the frame to an overlay and draws it into a memory DC that Count
 * inspects.
 */
#include "tests/support/va_crossing_rig.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/overlay/va_overlay.h"
#include "core/registry_key.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_frames.h"

namespace reelo::test {

std::unique_ptr<CVAContext> CrossingContext(int channel, CDBConnection* database, LONGLONG start)
{
    auto context = std::make_unique<CVAContext>(channel, nullptr, database);
    context->SetAlarmCallback(&AlarmRecorder::Callback);
    // Scripted steps are as long as the scene needs: no trace is cut at a jump.
    context->GetConfig()->m_strictTraceCheck = 0;
    context->SetFrameTime(start);
    return context;
}

RECT WalkerBox(int x, int y)
{
    // A centre of (100, 50) gives left 95, top 40, right 105 and bottom 60.
    return RECT{x - 5, y - 10, x + 5, y + 10};
}

CVAObject& AddWalker(CVAContext& context, int x, int y, int persons)
{
    auto walker = std::make_unique<CVAObject>(&context, WalkerBox(x, y));
    walker->SetKindOnly(CVAObject::KindPersons);
    walker->SetPersonCount(persons);
    // The reference is taken before the move. The object stays where it was allocated while the
    // current objects own it.
    CVAObject& added = *walker;
    context.GetCurrentObjects()->Append(std::move(walker));
    return added;
}

void StepWalker(CVAContext& context, CVAObject& walker, int x, int y, bool merged)
{
    const RECT box = WalkerBox(x, y);
    // The point carries the context's current frame time and processed-frame count, so two steps
    // at an unchanged frame time share one time stamp.
    walker.GetTrace().AddPoint(CVATracePoint(&context, context.GetFrameTime(), context.GetProcessedFrames(),
                                             &box, merged ? TRUE : FALSE));
}

void WritePosRegions(const CString& ruleKeyPath, const std::vector<PosRegionSpec>& regions)
{
    for (size_t i = 0; i < regions.size(); ++i) {
        CString path;
        // Regions are numbered from 0 in list order, each under its own sub-key.
        path.Format("%s\\POSRegion\\RuleRegion%d", ruleKeyPath.GetString(), static_cast<int>(i));
        CRegistryKey key(path.GetString());
        key.WriteString("Points", regions[i].points.c_str());
        key.WriteDWord("POSRegister", regions[i].posRegister);
        key.WriteDWord("POSDwell", regions[i].dwell);
        key.WriteDWord("POSDwellMax", regions[i].dwellMax);
    }
}

std::vector<std::string> ParameterTexts(const RecordingDatabase::Call& call)
{
    std::vector<std::string> texts;
    for (const VariantValue& value : call.parameters) {
        texts.push_back(ParameterText(value));
    }
    return texts;
}

PlayerDrawing::PlayerDrawing(const std::string& ruleSetText) : m_overlay(std::make_unique<CVAOverlay>())
{
    EnsureQtApp(); // text needs the application object
    constexpr int kWidth = 352;
    constexpr int kHeight = 240;
    // The state's width and height match kWidth and kHeight, so the overlay's frame and the drawn
    // picture have the same size.
    const std::string document = "<VA v=\"0\"><State w=\"352\" h=\"240\" FPS=\"10\"/><Config/><Landscape/>" +
                                 ruleSetText + "<RegionSet/></VA>";
    std::vector<BYTE> frame = va_frames::MakeFrameWithXml(document);
    m_taken =
        m_overlay->SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kWidth, kHeight) != FALSE;
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateCompatibleBitmap(m_dc, kWidth, kHeight);
    m_oldBitmap = SelectObject(m_dc, m_bitmap);
    const RECT whole{0, 0, kWidth, kHeight};
    // The picture is filled black first, so any pixel of another colour was drawn by the overlay.
    FillRect(m_dc, &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    m_overlay->Draw(m_dc, &whole);
}

PlayerDrawing::~PlayerDrawing()
{
    // The bitmap is selected out again before it is deleted, because GDI does not delete a bitmap
    // still selected into a DC.
    SelectObject(m_dc, m_oldBitmap);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

int PlayerDrawing::Count(const RECT& area, COLORREF colour) const
{
    return va_fixtures::CountColour(m_dc, area, colour);
}

} // namespace reelo::test
