// The readers of a database record set's values (link/record_set_readers.h) over rows of values of
// every variant type, field types that need not match the values, names and positions that need
// not exist, and the record set at its end and closed.
//
// Byte 0: the column count (1 to 6, low bits) and the row count (0 to 3, bits 4-5); then per column
// a type byte and a name byte; then the values row by row, each a kind byte and its data (8 bytes
// for the numbers; a length byte and that many bytes for texts and byte arrays; 16 bytes for a
// decimal). Values past the input are empty.
#include "link/record_set_readers.h"
#include "platform/db/ado.h"
#include "platform/db/variant.h"
#include "platform/eventlog/eventlog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    template <typename T> T Scalar()
    {
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& b : bytes) {
            b = Byte();
        }
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    std::string Text()
    {
        const size_t length = std::min<size_t>(Byte(), m_size - m_position);
        std::string text(reinterpret_cast<const char*>(m_data + m_position), length);
        m_position += length;
        return text;
    }
    bool AtEnd() const { return m_position >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

constexpr DataTypeEnum kFieldTypes[] = {
    adEmpty,   adSmallInt,    adInteger, adSingle,   adDouble,    adCurrency,     adDate,   adBSTR,
    adBoolean, adVariant,     adDecimal, adTinyInt,  adBigInt,    adGUID,         adBinary, adChar,
    adNumeric, adDBTimeStamp, adVarChar, adVarWChar, adVarBinary, adLongVarBinary};

VariantValue ReadValue(InputReader& in)
{
    switch (in.Byte() % 14) {
    case 0:
        return VariantValue();
    case 1:
        return VariantValue::Null();
    case 2:
        return VariantValue::I2(in.Scalar<SHORT>());
    case 3:
        return VariantValue::I4(in.Scalar<LONG>());
    case 4:
        return VariantValue::I8(in.Scalar<LONGLONG>());
    case 5:
        return VariantValue::R4(in.Scalar<FLOAT>());
    case 6:
        return VariantValue::R8(in.Scalar<DOUBLE>());
    case 7:
        return VariantValue::Bool(in.Byte() & 1);
    case 8:
        return VariantValue::Currency(CY{in.Scalar<LONGLONG>()});
    case 9:
        return VariantValue::Date(in.Scalar<DOUBLE>());
    case 10: {
        DECIMAL decimal;
        decimal.scale = in.Byte();
        decimal.sign = in.Byte();
        decimal.Hi32 = in.Scalar<ULONG>();
        decimal.Lo64 = in.Scalar<ULONGLONG>();
        return VariantValue::Decimal(decimal);
    }
    case 11:
        return VariantValue::Text(in.Text());
    case 12: {
        const std::string bytes = in.Text();
        return VariantValue::Bytes(std::vector<BYTE>(bytes.begin(), bytes.end()));
    }
    default:
        return VariantValue::Error(in.Scalar<LONG>());
    }
}

void ReadRow(const AdoRecordsetPtr& recordset, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const char* n = name.c_str();
        (void)GetFieldType(n, recordset);
        (void)GetFieldString(n, recordset);
        (void)GetFieldBinaryHex(n, recordset);
        (void)GetFieldLong(n, recordset);
        (void)GetFieldDouble(n, recordset);
        (void)GetFieldFloat(n, recordset);
        (void)GetFieldBool(n, recordset);
        (void)GetFieldInt64(n, recordset, -1);
        (void)GetFieldDateTime(n, recordset);
        (void)GetFieldCurrency(n, recordset);
        (void)IsFieldNull(n, recordset);
    }
    for (LONG index = -1; index <= static_cast<LONG>(names.size()); ++index) {
        (void)GetFieldName(index, recordset);
        (void)GetFieldLongByIndex(index, recordset);
        (void)GetFieldBoolByIndex(index, recordset);
        (void)IsFieldNullByIndex(index, recordset);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    // The error events the readers write are made in full and then dropped, not sent to syslog.
    static const bool quiet = [] {
        platform::eventlog::SetEventLogSink([](const platform::eventlog::EventLogRecord&) { return true; });
        return true;
    }();
    (void)quiet;
    InputReader in(data, size);
    const uint8_t shape = in.Byte();
    const size_t columnCount = 1 + (shape & 7) % 6;
    const size_t rowCount = (shape >> 4) & 3;
    std::vector<AdoFieldInfo> columns(columnCount);
    std::vector<std::string> names;
    for (size_t c = 0; c < columnCount; ++c) {
        columns[c].type = kFieldTypes[in.Byte() % std::size(kFieldTypes)];
        const uint8_t name = in.Byte();
        // Names that differ in case only, and names shared by two columns.
        columns[c].name = std::string((name & 1) != 0 ? "Field" : "FIELD") + std::to_string((name >> 1) % 4);
        names.push_back(columns[c].name);
    }
    names.push_back("Missing");
    std::vector<std::vector<VariantValue>> rows(rowCount);
    for (std::vector<VariantValue>& row : rows) {
        for (size_t c = 0; c < columnCount; ++c) {
            row.push_back(in.AtEnd() ? VariantValue() : ReadValue(in));
        }
    }
    auto recordset = std::make_shared<AdoRecordset>(std::move(columns), std::move(rows));
    while (!recordset->GetEOF()) {
        ReadRow(recordset, names);
        recordset->MoveNext();
    }
    ReadRow(recordset, names); // at the end
    recordset->Close();
    ReadRow(recordset, names); // closed
    ReadRow(AdoRecordsetPtr(), names);
    return 0;
}
