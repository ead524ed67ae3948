/*
 * Finds uninterrupted stretches that a tracked object spends in one point-of-sale region and turns
 * those within the region's dwell bounds into register records. LoadRegistry reads polygon regions
 * from the rule's "POSRegion" subkey and adds them to the context's region union. ProcessTrace
 * walks a trace newest to oldest, building one stretch at a time in the m_stretch fields and
 * stopping at the object's per-rule mark. Records go to CVAPosRecordList, which formats them as
 * "POS Data" text and, with database updates on, queues one stored-procedure call per record. The
 * text is saved in the "POS" element until it ages out, and is drawn as a painter message.
 */
#include "analytics/rules/va_pos_regions.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_object_rule_state.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_rule_region.h"
#include "core/date_time_ms.h"
#include "core/language_module.h"
#include "link/db_connection.h"
#include "platform/win32/tick.h"

#include <vector>

namespace {

// Area regions: the point-of-sale regions are polygons whatever the rule's own type.
constexpr int kAreaRuleType = 2;
constexpr COLORREF kTextColour = 0x00FF00;
constexpr UINT kAtRegisterTextId = 14951;
constexpr int kQueueMaximum = 1000;
// Times are in 100-ns units: 10000 per millisecond, 10^7 per second.
constexpr LONGLONG kTicksPerMs = 10000;
constexpr char kPosSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_pos] ?, ?, ?, ?, ?, ?, ?";

CString FormatTime(LONGLONG time)
{
    return CDateTimeMs(static_cast<ULONGLONG>(time)).FormatDateTime();
}

// Whole seconds of a 100-ns time (truncated towards zero).
LONGLONG WholeSeconds(LONGLONG time)
{
    return time / kTicksPerMs / 1000;
}

} // namespace

CString CVAPosRecord::GetText() const
{
    CString text;
    text.Format(" | %s - %s %s %d", FormatTime(m_start).GetString(), FormatTime(m_end).GetString(),
                LoadLangStringDefault(kAtRegisterTextId, "at register").GetString(), m_register);
    return text;
}

const CString& CVAPosRecordList::BuildText(BOOL writeDatabase)
{
    // The text is rebuilt on each call, and the "POS Data" header appears only before the first
    // record, so an empty list gives an empty text.
    m_text = CString();
    for (const auto& record : m_records) {
        if (m_text.IsEmpty()) {
            m_text = "POS Data";
        }
        m_text += record->GetText();
        if (writeDatabase) {
            InsertPosRecord(*record);
        }
    }
    return m_text;
}

void CVAPosRecordList::TakeText(CString* out, BOOL writeDatabase)
{
    BuildText(writeDatabase);
    // Records are dropped once written, so TakeText inserts each record at most once; m_text keeps
    // the text.
    RemoveAll();
    if (out != nullptr) {
        *out = m_text;
    }
}

void CVAPosRecordList::InsertPosRecord(const CVAPosRecord& record)
{
    CDBConnection* database = m_context != nullptr ? m_context->GetDatabase() : nullptr;
    if (database == nullptr) {
        return;
    }
    // A difference of whole seconds: start 1.9 s and end 3.1 s give 3 - 1 = 2, although 1.2 s
    // passed.
    const LONGLONG duration = WholeSeconds(record.m_end) - WholeSeconds(record.m_start);
    std::vector<VariantValue> parameters = {
        VariantValue::I4(m_context->GetChannel()),
        VariantValue::Text(FormatTime(record.m_start).GetString()),
        VariantValue::Text(FormatTime(record.m_end).GetString()),
        VariantValue::I4(record.m_register),
        VariantValue::Text(m_name.GetString()),
        VariantValue::I4(static_cast<int>(duration)),
        VariantValue::I4(m_private ? 1 : 0),
    };
    // The parameters follow the seven placeholders in order: channel, start, end, register, name,
    // seconds, private flag.
    database->AsyncExecute(kPosSql, std::move(parameters), kQueueMaximum);
}

CVAPosRegion::CVAPosRegion(CVAContext* context)
    : CVAComponent(context), m_regions(std::make_unique<CVARuleRegionSet>(context, kAreaRuleType)),
      m_records(context)
{
}

CVAPosRegion::~CVAPosRegion() = default;

DWORD CVAPosRegion::Now() const
{
    // A set tick source replaces GetTickCount for the text's age.
    return m_tickSource ? m_tickSource() : GetTickCount();
}

int CVAPosRegion::LoadRegistry(const CString& ruleKeyPath)
{
    // The stretch points into the region set, so it is cleared before the set is replaced.
    ResetStretch();
    CString path;
    path.Format("%s\\%s", ruleKeyPath.GetString(), "POSRegion");
    m_regions = std::make_unique<CVARuleRegionSet>(m_context, kAreaRuleType);
    m_regions->Load(path.GetString(), nullptr);
    if (m_context != nullptr && m_context->GetRegionUnion() != nullptr) {
        m_context->GetRegionUnion()->AddRegions(m_regions.get());
    }
    return m_regions->GetCount();
}

CVARuleRegion* CVAPosRegion::FindRegion(const CVATracePoint& point) const
{
    // Where regions overlap, the first in set order wins.
    for (int i = 0; i < m_regions->GetCount(); ++i) {
        CVARuleRegion* region = m_regions->GetAt(i);
        if (region->ContainsObject(&point)) {
            return region;
        }
    }
    return nullptr;
}

void CVAPosRegion::ResetStretch()
{
    m_stretchOldest = 0;
    m_stretchNewest = 0;
    m_stretchRegion = nullptr;
}

BOOL CVAPosRegion::CloseStretch()
{
    // A single-point stretch keeps m_stretchOldest at 0 and is never recorded.
    if (m_stretchRegion == nullptr || m_stretchOldest == 0 || m_stretchNewest == 0) {
        return FALSE;
    }
    // Seconds are truncated and both bounds are inclusive: 9.99 s against "PosDwell" 10 is
    // rejected.
    const LONGLONG seconds = (m_stretchNewest - m_stretchOldest) / kTicksPerMs / 1000;
    if (seconds < m_stretchRegion->GetPosDwell() || seconds > m_stretchRegion->GetPosDwellMax()) {
        return FALSE;
    }
    // Stretches are closed newest first and each goes to the head, so the list reads oldest first.
    m_records.AddHead(
        std::make_unique<CVAPosRecord>(m_stretchOldest, m_stretchNewest, m_stretchRegion->GetPosRegister()));
    ResetStretch();
    return TRUE;
}

void CVAPosRegion::ProcessTrace(const CVATrace& trace, CVAObjectRuleState* state)
{
    // A stretch never spans two traces.
    ResetStretch();
    if (trace.GetCount() == 0) {
        return;
    }
    const LONGLONG newest = trace.GetNewest().GetTime();
    // Without a state the whole trace is examined and nothing is remembered for the next call.
    const LONGLONG mark = state != nullptr ? state->m_posMark : 0;
    // From the newest point back: each point extends the stretch of its region towards the past.
    for (int i = trace.GetCount() - 1; i >= 0; --i) {
        const CVATracePoint& point = trace.GetPoint(i);
        // Points at or before the mark were judged by an earlier call.
        if (point.GetTime() <= mark) {
            break;
        }
        CVARuleRegion* region = FindRegion(point);
        if (region == nullptr) {
            CloseStretch();
            ResetStretch();
        } else if (region == m_stretchRegion) {
            m_stretchOldest = point.GetTime();
        } else {
            // Trace: points at 5 s, 4 s and 3 s in region A, then 2 s in B, close A's stretch of 5
            // - 3 = 2 s and start B's.
            if (CloseStretch()) {
                ResetStretch();
            }
            m_stretchOldest = 0;
            m_stretchNewest = point.GetTime();
            m_stretchRegion = region;
        }
    }
    if (state != nullptr) {
        // The mark moves to the newest point even after an early break.
        state->m_posMark = newest;
    }
    // The stretch still open at the oldest examined point is judged here.
    CloseStretch();
    // Text and timestamp change only when records were made; otherwise the old text keeps ageing.
    if (m_records.GetCount() > 0) {
        m_records.TakeText(&m_text, m_databaseUpdate);
        m_textTick = Now();
    }
}

void CVAPosRegion::SetText(const CString& text, DWORD tickMs)
{
    m_text = text;
    m_textTick = tickMs;
}

std::unique_ptr<CXmlElement> CVAPosRegion::XmlExchange(BOOL save, CXmlElement* element)
{
    return XmlExchangeAt(save, element, Now());
}

std::unique_ptr<CXmlElement> CVAPosRegion::XmlExchangeAt(BOOL save, CXmlElement* element, DWORD nowMs)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("POS");
        // Unsigned subtraction keeps the age right across the 32-bit tick wrap; an aged text is
        // cleared and saved empty.
        if (nowMs - m_textTick >= kTextLifeMs) {
            m_text = CString();
        }
        created->ExchangeString(TRUE, "ST", m_text);
        created->AddChild(m_regions->XmlExchange(TRUE, nullptr));
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeString(FALSE, "ST", m_text);
    // The text is read without a timestamp, and the regions are replaced only when a "Regions"
    // child exists.
    if (auto regions = element->FindChild("Regions")) {
        ResetStretch();
        m_regions = std::make_unique<CVARuleRegionSet>(m_context, kAreaRuleType);
        m_regions->Load(regions.get());
    }
    return nullptr;
}

void CVAPosRegion::Draw(HDC dc, const RECT* rect, HBRUSH brush)
{
    // Regions are scaled to the window at every draw; the text is only queued with the painter.
    m_regions->ScaleToWindow(rect);
    m_regions->FrameRegions(dc, brush);
    if (!m_text.IsEmpty() && m_context != nullptr && m_context->GetPainter() != nullptr) {
        m_context->GetPainter()->AddMessage(m_text, kTextColour, 0);
    }
}
