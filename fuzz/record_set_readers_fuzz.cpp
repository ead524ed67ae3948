// The readers of a database record set's values (link/record_set_readers.h) over rows of values of
// every variant type, field types that need not match the values, names and positions that need
// not exist, and the record set at its end and closed.
//
// Byte 0: the column count (1 to 6, low bits) and the row count (0 to 3, bits 4-5); then per column
// a type byte and a name byte; then the values row by row, each a kind byte and its data (8 bytes
// for the numbers; a length byte and that many bytes for texts and byte arrays; 14 bytes for a
// decimal). Values past the input are empty. The rest is the plan of reader calls (RunReader).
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

// One reader call: bits of `choice` pick the reader (15 kinds) and the field (a name, the missing
// name, or a position from -1 to one past the last).
void RunReader(const AdoRecordsetPtr& recordset, const std::vector<std::string>& names, uint8_t choice)
{
    const size_t target = choice / 15u;
    const char* name = names[target % names.size()].c_str();
    const LONG index = static_cast<LONG>(target % (names.size() + 1)) - 1;
    switch (choice % 15u) {
    case 0:
        (void)GetFieldType(name, recordset);
        break;
    case 1:
        (void)GetFieldString(name, recordset);
        break;
    case 2:
        (void)GetFieldBinaryHex(name, recordset);
        break;
    case 3:
        (void)GetFieldLong(name, recordset);
        break;
    case 4:
        (void)GetFieldDouble(name, recordset);
        break;
    case 5:
        (void)GetFieldFloat(name, recordset);
        break;
    case 6:
        (void)GetFieldBool(name, recordset);
        break;
    case 7:
        (void)GetFieldInt64(name, recordset, -1);
        break;
    case 8:
        (void)GetFieldDateTime(name, recordset);
        break;
    case 9:
        (void)GetFieldCurrency(name, recordset);
        break;
    case 10:
        (void)IsFieldNull(name, recordset);
        break;
    case 11:
        (void)GetFieldName(index, recordset);
        break;
    case 12:
        (void)GetFieldLongByIndex(index, recordset);
        break;
    case 13:
        (void)GetFieldBoolByIndex(index, recordset);
        break;
    default:
        (void)IsFieldNullByIndex(index, recordset);
        break;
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
    // The rest is the plan: reader calls, 0xFF moves to the next row (past the end: closes the
    // record set), 0xFE makes the next call on no record set at all. Every failed call writes an
    // event, which costs: the plan is kept short.
    bool closed = false;
    for (int calls = 0; !in.AtEnd() && calls < 64; ++calls) {
        const uint8_t step = in.Byte();
        if (step == 0xFF) {
            if (closed) {
                continue;
            }
            if (recordset->GetEOF()) {
                recordset->Close();
                closed = true;
            } else {
                recordset->MoveNext();
            }
        } else if (step == 0xFE) {
            RunReader(AdoRecordsetPtr(), names, in.Byte());
        } else {
            RunReader(recordset, names, step);
        }
    }
    return 0;
}
