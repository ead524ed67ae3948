// Recording DCs: memory DCs that keep a record of each drawing call, for tests.
#include "platform/gdi/gdi_internal.h"

namespace platform::gdi::detail {

// Also sets colour. AddRecord overwrites colour with the pen colour afterwards, so fill calls must
// call this again within their fill.
void RecordBrush(GdiRecord& record, const DcState& state, const BrushObject* brush)
{
    if (brush == nullptr || brush->log.lbStyle == BS_NULL) {
        record.brushStyle = BS_NULL;
        record.brushColour = 0;
    } else {
        record.brushStyle = brush->log.lbStyle;
        record.brushColour =
            HandleOf(brush) == GetStockObject(DC_BRUSH) ? state.dcBrushColor : brush->log.lbColor;
    }
    record.colour = record.brushColour;
}

GdiRecord& AddRecord(DeviceContext& dc, const char* call)
{
    const DcState& state = dc.state;
    // The returned reference stays valid only until the next record is added to this DC.
    GdiRecord& record = dc.records->emplace_back();
    record.call = call;
    const PenObject* pen = state.pen.get();
    // A missing pen or a PS_NULL pen leaves the pen width and colour at their zero defaults.
    if (pen == nullptr || (pen->log.lopnStyle & PS_STYLE_MASK) == PS_NULL) {
        record.penStyle = PS_NULL;
    } else {
        record.penStyle = static_cast<int>(pen->log.lopnStyle & PS_STYLE_MASK);
        record.penWidth = pen->log.lopnWidth.x;
        record.penColour = HandleOf(pen) == GetStockObject(DC_PEN) ? state.dcPenColor : pen->log.lopnColor;
    }
    RecordBrush(record, state, state.brush.get());
    record.colour = record.penColour;
    record.textColour = state.textColor;
    record.bkMode = state.bkMode;
    record.bkColour = state.bkColor;
    record.fontHeight = state.font ? state.font->log.lfHeight : 0;
    return record;
}

} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

HDC CreateRecordingDC()
{
    HDC hdc = CreateCompatibleDC(nullptr);
    if (hdc != nullptr) {
        LockedDC dc(hdc);
        // Installed under the DC's lock, so no drawing call sees the record list half set up.
        dc->records = std::make_unique<std::vector<GdiRecord>>();
    }
    return hdc;
}

std::vector<GdiRecord> TakeGdiRecords(HDC hdc)
{
    LockedDC dc(hdc);
    if (!dc || !dc->records) {
        return {};
    }
    std::vector<GdiRecord> records = std::move(*dc->records);
    // A moved-from vector is valid but unspecified, so clear() leaves it empty for the next
    // records.
    dc->records->clear();
    return records;
}
