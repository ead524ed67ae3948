// Readers of one value of a record set's current row, by field name or by position (0 for the
// first field). A reader never raises: a missing field, a record set at its end or closed, or a
// value that cannot be converted ends in the reader's failure value and one error event (category
// 3, no repeat suppression); the name-keyed readers of values name the field in the event.
#pragma once

#include "core/date_time_ms.h"
#include "platform/db/ado.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

// The event category of every database report.
inline constexpr UINT kDatabaseEventCategory = 3;

// The field's ADO data type; 0 on failure.
LONG GetFieldType(LPCSTR name, const AdoRecordsetPtr& recordset);
// The field's name; empty on failure.
CString GetFieldName(LONG index, const AdoRecordsetPtr& recordset);
// The value as text (numbers converted); a null value and a failure give the empty text.
CString GetFieldString(LPCSTR name, const AdoRecordsetPtr& recordset);
// A byte-array value as two upper-case hexadecimal digits per byte; a null value and a failure
// (a value that is not a byte array included) give the empty text.
CString GetFieldBinaryHex(LPCSTR name, const AdoRecordsetPtr& recordset);
// The value's 32-bit integer data, without conversion; 0 on failure.
LONG GetFieldLong(LPCSTR name, const AdoRecordsetPtr& recordset);
LONG GetFieldLongByIndex(LONG index, const AdoRecordsetPtr& recordset);
// The value's 8-byte and 4-byte floating-point data, without conversion; 0 on failure.
double GetFieldDouble(LPCSTR name, const AdoRecordsetPtr& recordset);
float GetFieldFloat(LPCSTR name, const AdoRecordsetPtr& recordset);
// The value converted to a boolean; false on failure (a null value included).
BOOL GetFieldBool(LPCSTR name, const AdoRecordsetPtr& recordset);
// True when the value's 16-bit data is VARIANT_TRUE, without conversion; false otherwise.
BOOL GetFieldBoolByIndex(LONG index, const AdoRecordsetPtr& recordset);
// A DECIMAL value as an integer: its 96-bit magnitude divided by ten to its scale (the fraction
// cut off, toward zero) with its sign. defaultValue for any other type, for a value outside the
// 64-bit range and on failure.
LONGLONG GetFieldInt64(LPCSTR name, const AdoRecordsetPtr& recordset, LONGLONG defaultValue);
// A DATE value with milliseconds 0; a null value gives a time stamp marked invalid; a failure an
// invalid time stamp of 1 January 1900.
CDateTimeMs GetFieldDateTime(LPCSTR name, const AdoRecordsetPtr& recordset);
// The value's 64-bit currency data times 0.0001; 0 for a null value and on failure.
double GetFieldCurrency(LPCSTR name, const AdoRecordsetPtr& recordset);
// True when the value is null; true on failure.
BOOL IsFieldNull(LPCSTR name, const AdoRecordsetPtr& recordset);
BOOL IsFieldNullByIndex(LONG index, const AdoRecordsetPtr& recordset);
