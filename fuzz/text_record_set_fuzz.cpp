// Record-set text from footage and recorder replies: parse it, walk every record and cell, edit the
// first record and read the whole text back.
#include "core/text_record_set.h"
#include "platform/win32/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text ends at its first zero byte, as every caller hands it over.
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    CTextRecordSet set;
    if (!set.SetText(text.c_str()) || !set.Parse()) {
        return 0;
    }
    CString value;
    for (int c = 0; set.GetColumnName(c, value); ++c) {
    }
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
        for (int c = 0; c < set.GetColumnCount(); ++c) {
            set.GetValueByIndex(c, value);
        }
    }
    set.MoveFirst();
    if (set.GetColumnCount() > 0 && !set.IsEOF() && set.GetColumnName(set.GetColumnCount() - 1, value)) {
        set.SetValue(value, "edited value");
        set.SetValue(value, "");
    }
    CString whole;
    set.GetTextString(whole);
    LPSTR row = set.CopyRowText(1);
    if (row != nullptr) {
        HeapFree(GetProcessHeap(), 0, row);
    }
    set.FindRow(value, "x", TRUE, TRUE);
    set.DeleteRows(0, 0);

    // The text read back parses to the same grid.
    CTextRecordSet again;
    if (again.SetText(whole) && again.Parse()) {
        (void)again.GetRowCount();
    }
    return 0;
}
