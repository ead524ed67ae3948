/*
 * Reads typed values from the current record of an ADO recordset, by field name or by column
 * index, and turns them into plain C++ or MFC values. Every public reader runs its read in a
 * lambda through ReadOrReport, which turns a COM error, an MFC exception or any other exception
 * into one database-category event and returns a fixed fallback. Lookups go through ItemOf, which
 * raises a COM error for an empty recordset pointer, so that case also ends in the fallback. Most
 * name-based readers pass the field name as the event's extra text; GetFieldType, GetFieldString
 * and the index readers pass none.
 */
#include "link/record_set_readers.h"

#include "core/event_log.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/last_error.h"

#include <limits>

namespace {

// Readers report without repeat suppression.
constexpr int kReaderRepeatSeconds = 0;

#define E_POINTER_RESULT static_cast<HRESULT>(0x80004003u)

// Raises E_POINTER_RESULT through _com_issue_error instead of dereferencing an empty pointer, so
// the caller's ReadOrReport reports it and returns its fallback.
const AdoRecordset& RequireRecordset(const AdoRecordsetPtr& recordset)
{
    if (!recordset) {
        _com_issue_error(E_POINTER_RESULT);
    }
    return *recordset;
}

AdoField ItemOf(const AdoRecordsetPtr& recordset, const VariantValue& key)
{
    return RequireRecordset(recordset).GetItem(key);
}

// Runs read; on any failure writes one error event (with extraText when given) and returns
// fallback.
template <class Result, class Read> Result ReadOrReport(LPCSTR extraText, Result fallback, Read read)
{
    try {
        return read();
    } catch (const _com_error& error) {
        ReportComError(error.Error(), kDatabaseEventCategory, kReaderRepeatSeconds, extraText);
    } catch (CException* exception) {
        ReportExceptionError(exception, kDatabaseEventCategory, kReaderRepeatSeconds, extraText);
    } catch (...) {
        ReportWin32Error(GetLastError(), kDatabaseEventCategory, kReaderRepeatSeconds, extraText);
    }
    return fallback;
}

// A null name is looked up as empty text rather than building a text value from a null pointer.
VariantValue NameKey(LPCSTR name)
{
    return VariantValue::Text(name != nullptr ? name : "");
}

VariantValue ValueByName(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ItemOf(recordset, NameKey(name)).GetValue();
}

VariantValue ValueByIndex(LONG index, const AdoRecordsetPtr& recordset)
{
    return ItemOf(recordset, VariantValue::I4(index)).GetValue();
}

// The result always reports an invalid status. Year 0 leaves the date unset; any other year first
// sets midnight of that day, so (1900, 1, 1) carries 1900-01-01 00:00 but is still invalid.
CDateTimeMs InvalidTimeStamp(int year, int month, int day)
{
    CDateTimeMs stamp;
    if (year != 0) {
        stamp.SetDateTime(year, month, day, 0, 0, 0, 0);
    }
    stamp.SetStatus(COleDateTime::invalid);
    return stamp;
}

} // namespace

LONG GetFieldType(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<LONG>(nullptr, 0,
                              [&] { return static_cast<LONG>(ItemOf(recordset, NameKey(name)).GetType()); });
}

CString GetFieldName(LONG index, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<CString>(
        nullptr, CString(), [&] { return CString(ItemOf(recordset, VariantValue::I4(index)).GetName()); });
}

// A null field gives an empty string without conversion. Any other type is converted to BSTR by
// VariantChangeType, and a failed conversion is raised, reported and gives the empty fallback.
CString GetFieldString(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<CString>(nullptr, CString(), [&] {
        VariantValue value = ValueByName(name, recordset);
        if (value.IsNull()) {
            return CString();
        }
        VariantValue text;
        HRESULT result = VariantChangeType(text, value, 0, VT_BSTR);
        if (FAILED(result)) {
            _com_issue_error(result);
        }
        return CString(text.GetTextData());
    });
}

// Only byte arrays are accepted; other types raise a type mismatch. Each byte becomes two
// uppercase digits, high nibble first, so bytes 0x1F, 0xA0 give "1FA0".
CString GetFieldBinaryHex(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<CString>(name, CString(), [&] {
        VariantValue value = ValueByName(name, recordset);
        if (value.IsNull()) {
            return CString();
        }
        if (value.GetType() != (VT_ARRAY | VT_UI1)) {
            _com_issue_error(DISP_E_TYPEMISMATCH);
        }
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(value.GetBytesData().size() * 2);
        for (BYTE byte : value.GetBytesData()) {
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 0x0F];
        }
        return CString(hex);
    });
}

LONG GetFieldLong(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<LONG>(name, 0, [&] { return ValueByName(name, recordset).GetI4Data(); });
}

LONG GetFieldLongByIndex(LONG index, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<LONG>(nullptr, 0, [&] { return ValueByIndex(index, recordset).GetI4Data(); });
}

double GetFieldDouble(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<double>(name, 0.0, [&] { return ValueByName(name, recordset).GetR8Data(); });
}

float GetFieldFloat(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<float>(name, 0.0f, [&] { return ValueByName(name, recordset).GetR4Data(); });
}

// Converting to VT_BOOL through VariantChangeType also accepts numeric and text values. The index
// variant below compares the raw value with VARIANT_TRUE and does no conversion.
BOOL GetFieldBool(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<BOOL>(name, FALSE, [&] {
        VariantValue flag;
        HRESULT result = VariantChangeType(flag, ValueByName(name, recordset), 0, VT_BOOL);
        if (FAILED(result)) {
            _com_issue_error(result);
        }
        return flag.GetBoolData() != 0 ? TRUE : FALSE;
    });
}

BOOL GetFieldBoolByIndex(LONG index, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<BOOL>(nullptr, FALSE, [&] {
        return ValueByIndex(index, recordset).GetBoolData() == VARIANT_TRUE ? TRUE : FALSE;
    });
}

// Only VT_DECIMAL values convert. Any other type returns defaultValue without a report. Scale
// digits are dropped by truncating division, so magnitude 12345 with scale 2 gives 123.
LONGLONG GetFieldInt64(LPCSTR name, const AdoRecordsetPtr& recordset, LONGLONG defaultValue)
{
    return ReadOrReport<LONGLONG>(name, defaultValue, [&] {
        VariantValue value = ValueByName(name, recordset);
        if (value.GetType() != VT_DECIMAL) {
            return defaultValue;
        }
        const DECIMAL& decimal = value.GetDecimalData();
        unsigned __int128 magnitude = (static_cast<unsigned __int128>(decimal.Hi32) << 64) | decimal.Lo64;
        for (int i = 0; i < decimal.scale && magnitude != 0; ++i) {
            magnitude /= 10;
        }
        const bool negative = (decimal.sign & DECIMAL_NEG) != 0;
        // A negative value may reach one past LONGLONG's maximum, so the minimum, magnitude 2^63,
        // still fits. A larger magnitude returns defaultValue without a report.
        const unsigned __int128 limit =
            static_cast<unsigned __int128>(std::numeric_limits<LONGLONG>::max()) + (negative ? 1 : 0);
        if (magnitude > limit) {
            return defaultValue;
        }
        if (negative) {
            // Negating in unsigned arithmetic avoids signed overflow at 2^63, which wraps to the
            // minimum.
            return static_cast<LONGLONG>(0 - static_cast<ULONGLONG>(magnitude));
        }
        return static_cast<LONGLONG>(magnitude);
    });
}

CDateTimeMs GetFieldDateTime(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    // A failed read gives an invalid stamp dated 1900-01-01, while a null field gives an invalid
    // stamp with no date set. Valid stamps have their milliseconds forced to zero.
    return ReadOrReport<CDateTimeMs>(name, InvalidTimeStamp(1900, 1, 1), [&] {
        VariantValue value = ValueByName(name, recordset);
        if (value.IsNull()) {
            return InvalidTimeStamp(0, 0, 0);
        }
        if (value.GetType() != VT_DATE) {
            _com_issue_error(DISP_E_TYPEMISMATCH);
        }
        CDateTimeMs stamp(value.GetDateData());
        stamp.SetMilliseconds(0);
        return stamp;
    });
}

double GetFieldCurrency(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<double>(name, 0.0, [&] {
        VariantValue value = ValueByName(name, recordset);
        if (value.IsNull()) {
            return 0.0;
        }
        // The currency integer is scaled by 10000, so 125000 gives 12.5.
        return static_cast<double>(value.GetCurrencyData().int64) * 0.0001;
    });
}

BOOL IsFieldNull(LPCSTR name, const AdoRecordsetPtr& recordset)
{
    // A failed read reports the field as null.
    return ReadOrReport<BOOL>(name, TRUE,
                              [&] { return ValueByName(name, recordset).IsNull() ? TRUE : FALSE; });
}

BOOL IsFieldNullByIndex(LONG index, const AdoRecordsetPtr& recordset)
{
    return ReadOrReport<BOOL>(nullptr, TRUE,
                              [&] { return ValueByIndex(index, recordset).IsNull() ? TRUE : FALSE; });
}
