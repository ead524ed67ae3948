/*
 * Implements an ADO-style connection and record set over an ODBC session. OdbcConnection turns the
 * connection string and credentials into ODBC text, opens the session and runs statements, either
 * on the calling thread or on one worker thread. FillRecordset maps each ODBC column and cell to
 * an ADO field type and variant. AdoRecordset holds the converted rows behind a mutex, and a set
 * made by MakePending blocks every reader except GetState until Complete fills it. Failures are
 * stored as AdoError entries for GetErrors and then thrown as COM errors.
 */
#include "platform/db/ado.h"

#include "platform/db/connection_string.h"
#include "platform/db/odbc_session.h"
#include "platform/mfc/ole_date_time.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>

// No COM setup happens: both calls do nothing and CoInitialize always reports success.
HRESULT CoInitialize(LPVOID /*reserved*/)
{
    return S_OK;
}

void CoUninitialize() {}

// ---------------------------------------------------------------------------------------------
// Record sets

std::string AdoField::GetName() const
{
    // Like every accessor below, takes the record set's lock and waits for a pending execution to
    // complete. An out-of-range column gives an empty name (GetType gives adEmpty) rather than an
    // error.
    std::unique_lock<std::mutex> lock(m_recordset->m_lock);
    m_recordset->WaitReady(lock);
    return m_column < m_recordset->m_columns.size() ? m_recordset->m_columns[m_column].name : std::string();
}

DataTypeEnum AdoField::GetType() const
{
    std::unique_lock<std::mutex> lock(m_recordset->m_lock);
    m_recordset->WaitReady(lock);
    return m_column < m_recordset->m_columns.size() ? m_recordset->m_columns[m_column].type : adEmpty;
}

VariantValue AdoField::GetValue() const
{
    std::unique_lock<std::mutex> lock(m_recordset->m_lock);
    m_recordset->WaitReady(lock);
    // A value needs an open set and a current row; a position at or past the last row throws
    // adErrNoCurrentRecord.
    m_recordset->RequireOpen();
    if (m_recordset->m_position >= m_recordset->m_rows.size()) {
        _com_issue_error(adErrNoCurrentRecord);
    }
    const std::vector<VariantValue>& row = m_recordset->m_rows[m_recordset->m_position];
    if (m_column >= row.size()) {
        _com_issue_error(adErrItemNotFound);
    }
    return row[m_column];
}

// A set built from finished results starts open at the first row.
AdoRecordset::AdoRecordset(std::vector<AdoFieldInfo> columns, std::vector<std::vector<VariantValue>> rows)
    : m_open(true), m_columns(std::move(columns)), m_rows(std::move(rows))
{
}

AdoRecordset::AdoRecordset() = default;

// Handed out before an asynchronous execution finishes; until Complete runs, readers block in
// WaitReady.
std::shared_ptr<AdoRecordset> AdoRecordset::MakePending()
{
    auto recordset = std::make_shared<AdoRecordset>();
    recordset->m_pending = true;
    return recordset;
}

// Publishes the results under the lock and only then wakes waiters, so a woken reader sees
// columns, rows and the reset position together. With open false, every later reader that needs an
// open set throws adErrObjectClosed.
void AdoRecordset::Complete(bool open, std::vector<AdoFieldInfo> columns,
                            std::vector<std::vector<VariantValue>> rows)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = open;
        m_columns = std::move(columns);
        m_rows = std::move(rows);
        m_position = 0;
        m_pending = false;
    }
    m_ready.notify_all();
}

void AdoRecordset::WaitReady(std::unique_lock<std::mutex>& lock) const
{
    // The predicate form rechecks m_pending after each wakeup, so spurious wakeups and a Complete
    // that ran before the wait are both handled.
    m_ready.wait(lock, [this] { return !m_pending; });
}

void AdoRecordset::RequireOpen() const
{
    if (!m_open) {
        _com_issue_error(adErrObjectClosed);
    }
}

LONG AdoRecordset::GetState() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A pending set reports open and executing without waiting, so a caller can poll it.
    if (m_pending) {
        return adStateOpen | adStateExecuting;
    }
    return m_open ? adStateOpen : adStateClosed;
}

bool AdoRecordset::GetEOF() const
{
    std::unique_lock<std::mutex> lock(m_lock);
    WaitReady(lock);
    RequireOpen();
    return m_position >= m_rows.size();
}

void AdoRecordset::MoveNext()
{
    std::unique_lock<std::mutex> lock(m_lock);
    WaitReady(lock);
    RequireOpen();
    // Moving onto the end is allowed and makes GetEOF true; moving past it throws.
    if (m_position >= m_rows.size()) {
        _com_issue_error(adErrNoCurrentRecord);
    }
    ++m_position;
}

void AdoRecordset::Close()
{
    std::unique_lock<std::mutex> lock(m_lock);
    WaitReady(lock);
    // Closing an already closed set throws adErrObjectClosed.
    RequireOpen();
    m_open = false;
    m_rows.clear();
    m_columns.clear();
    m_position = 0;
}

LONG AdoRecordset::GetFieldCount() const
{
    std::unique_lock<std::mutex> lock(m_lock);
    WaitReady(lock);
    RequireOpen();
    return static_cast<LONG>(m_columns.size());
}

AdoField AdoRecordset::GetItem(const VariantValue& key) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    WaitReady(lock);
    RequireOpen();
    // Names match ignoring case, comparing the tolower of each byte; when names repeat the first
    // matching column wins, and an unknown name throws adErrItemNotFound.
    if (key.GetType() == VT_BSTR) {
        const std::string& name = key.GetTextData();
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const std::string& candidate = m_columns[i].name;
            if (candidate.size() == name.size() &&
                std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return AdoField(*this, i);
            }
        }
        _com_issue_error(adErrItemNotFound);
    }
    // Any other key is a zero-based column index; its integer type picks the getter, and a
    // negative or too large index throws adErrItemNotFound. Example: with 3 columns index 2 gives
    // the last field and index 3 is rejected.
    LONGLONG index = 0;
    switch (key.GetType()) {
    case VT_I2:
    case VT_I1:
        index = key.GetI2Data();
        break;
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
        index = key.GetI4Data();
        break;
    case VT_I8:
    case VT_UI8:
        index = key.GetI8Data();
        break;
    default:
        _com_issue_error(adErrItemNotFound);
    }
    if (index < 0 || static_cast<ULONGLONG>(index) >= m_columns.size()) {
        _com_issue_error(adErrItemNotFound);
    }
    return AdoField(*this, static_cast<size_t>(index));
}

// ---------------------------------------------------------------------------------------------
// The connection over ODBC

namespace {

using platform::db::odbc::Cell;
using platform::db::odbc::CellKind;
using platform::db::odbc::Column;
using platform::db::odbc::ColumnClass;
using platform::db::odbc::Diagnostic;
using platform::db::odbc::ResultSet;

// Seconds, used by each execution until PutCommandTimeout changes it.
constexpr LONG kDefaultCommandTimeout = 30;
// Seconds, given to every Connect, synchronous or not.
constexpr unsigned kLoginTimeoutSeconds = 15;

std::string LowerText(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The type name is lowered first, so MONEY or Money also count.
bool IsMoneyType(const Column& column)
{
    std::string name = LowerText(column.typeName);
    return name == "money" || name == "smallmoney";
}

// The type ADO reports for a column of the ODBC type (the SQL Server provider's choices).
DataTypeEnum FieldTypeOf(const Column& column)
{
    // Declared type names are checked before the ODBC type code, so money, decimal and numeric
    // columns are recognised whatever code the driver reports.
    if (IsMoneyType(column)) {
        return adCurrency;
    }
    // Some drivers (SQLite's) report decimal columns as text or floating point; the declared type
    // still says what the column holds.
    const std::string typeName = LowerText(column.typeName);
    if (typeName == "decimal") {
        return adDecimal;
    }
    if (typeName == "numeric") {
        return adNumeric;
    }
    switch (column.sqlType) {
    case 4: // SQL_INTEGER
        return adInteger;
    case 5: // SQL_SMALLINT
        return adSmallInt;
    case -6: // SQL_TINYINT
        return adUnsignedTinyInt;
    case -5: // SQL_BIGINT
        return adBigInt;
    case -7: // SQL_BIT
        return adBoolean;
    case 7: // SQL_REAL
        return adSingle;
    case 6: // SQL_FLOAT
    case 8: // SQL_DOUBLE
        return adDouble;
    case 3: // SQL_DECIMAL
        return adDecimal;
    case 2: // SQL_NUMERIC
        return adNumeric;
    case -2: // SQL_BINARY
        return adBinary;
    case -3: // SQL_VARBINARY
        return adVarBinary;
    case -4: // SQL_LONGVARBINARY
        return adLongVarBinary;
    case 1: // SQL_CHAR
        return adChar;
    case -1: // SQL_LONGVARCHAR
        return adLongVarChar;
    case -8: // SQL_WCHAR
        return adWChar;
    case -9: // SQL_WVARCHAR
        return adVarWChar;
    case -10: // SQL_WLONGVARCHAR
        return adLongVarWChar;
    case -11: // SQL_GUID
        return adGUID;
    case 91: // SQL_TYPE_DATE
    case 9:
        return adDBDate;
    case 92: // SQL_TYPE_TIME
    case 10:
        return adDBTime;
    case 93: // SQL_TYPE_TIMESTAMP
    case 11:
        return adDBTimeStamp;
    // Any code not listed becomes adVarChar, so ValueOf gives its value as text or bytes.
    default:
        return adVarChar;
    }
}

// Text that DecimalFromText and the text fallbacks read. %.17g prints enough digits for a double
// to read back as the same value; nulls, binaries and timestamps give an empty string.
std::string CellText(const Cell& cell)
{
    char buffer[64] = {};
    switch (cell.kind) {
    case CellKind::Integer:
        std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(cell.integer));
        return buffer;
    case CellKind::Real:
        std::snprintf(buffer, sizeof(buffer), "%.17g", cell.real);
        return buffer;
    case CellKind::Text:
        return cell.text;
    default:
        return {};
    }
}

// The variant ADO gives for a value of the column.
VariantValue ValueOf(const Column& column, DataTypeEnum type, const Cell& cell)
{
    // A null cell becomes a null variant whatever the column type.
    if (cell.kind == CellKind::Null) {
        return VariantValue::Null();
    }
    DECIMAL decimal;
    switch (type) {
    case adCurrency: {
        // Ten-thousandths, rounded away from zero beyond the fourth decimal.
        if (!DecimalFromText(CellText(cell), decimal) || decimal.Hi32 != 0) {
            return VariantValue::Text(CellText(cell));
        }
        // Scales the mantissa to exactly four decimals. Example: 1.5 (mantissa 15, scale 1)
        // becomes 15000; 12.34567 (mantissa 1234567, scale 5) becomes (1234567 + 5) / 10 = 123457,
        // that is 12.3457. The 128-bit type keeps the multiplications from overflowing.
        unsigned __int128 magnitude = decimal.Lo64;
        int scale = decimal.scale;
        for (; scale < 4; ++scale) {
            magnitude *= 10;
        }
        for (; scale > 4; --scale) {
            magnitude = (magnitude + 5) / 10;
        }
        // A count beyond the signed 64-bit range falls back to text; the sign comes afterwards
        // from the decimal's sign bit.
        if (magnitude > static_cast<unsigned __int128>(INT64_MAX)) {
            return VariantValue::Text(CellText(cell));
        }
        LONGLONG count = static_cast<LONGLONG>(magnitude);
        return VariantValue::Currency(CY{(decimal.sign & DECIMAL_NEG) ? -count : count});
    }
    case adBigInt:
    case adDecimal:
    case adNumeric:
        // The provider hands 64-bit integers over as decimals too.
        if (!DecimalFromText(CellText(cell), decimal)) {
            return VariantValue::Text(CellText(cell));
        }
        return VariantValue::Decimal(decimal);
    case adInteger:
        // The casts cut the driver's integer to the column's width.
        return VariantValue::I4(static_cast<LONG>(cell.integer));
    case adSmallInt:
        return VariantValue::I2(static_cast<SHORT>(cell.integer));
    case adUnsignedTinyInt: {
        // Masked to the low byte and carried as a 4-byte integer variant.
        VariantValue value = VariantValue::I4(static_cast<LONG>(cell.integer & 0xFF));
        return value;
    }
    case adBoolean:
        return VariantValue::Bool(cell.integer != 0);
    case adSingle:
        return VariantValue::R4(static_cast<FLOAT>(cell.real));
    case adDouble:
        return VariantValue::R8(cell.real);
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp: {
        // A date column whose driver sent text or a number keeps that value as text instead of a
        // date.
        if (cell.kind != CellKind::Timestamp) {
            return VariantValue::Text(CellText(cell));
        }
        const auto& t = cell.timestamp;
        COleDateTime date;
        // A time column has no date part, so only the time fields are set.
        if (type == adDBTime) {
            date.SetTime(t.hour, t.minute, t.second);
        } else {
            date.SetDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
        }
        return VariantValue::Date(static_cast<DATE>(date));
    }
    default:
        break;
    }
    // Every other type: binary cells become byte arrays, anything else text.
    if (cell.kind == CellKind::Binary) {
        return VariantValue::Bytes(cell.bytes);
    }
    (void)column;
    return VariantValue::Text(CellText(cell));
}

// The reverse of ValueOf for parameters: each variant type maps to the closest cell kind, and an
// empty or null variant leaves the Cell as default-constructed.
Cell CellOf(const VariantValue& value)
{
    Cell cell;
    switch (value.GetType()) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I1:
    case VT_I2:
        cell.kind = CellKind::Integer;
        cell.integer = value.GetI2Data();
        break;
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
        cell.kind = CellKind::Integer;
        cell.integer = value.GetI4Data();
        break;
    case VT_UI4:
        cell.kind = CellKind::Integer;
        // Reread as unsigned so a value with the top bit set stays positive instead of turning
        // negative.
        cell.integer = static_cast<ULONG>(value.GetI4Data());
        break;
    case VT_I8:
    case VT_UI8:
        cell.kind = CellKind::Integer;
        cell.integer = value.GetI8Data();
        break;
    case VT_BOOL:
        cell.kind = CellKind::Integer;
        cell.integer = value.GetBoolData() != 0 ? 1 : 0;
        break;
    case VT_R4:
        cell.kind = CellKind::Real;
        cell.real = value.GetR4Data();
        break;
    case VT_R8:
        cell.kind = CellKind::Real;
        cell.real = value.GetR8Data();
        break;
    case VT_DATE: {
        COleDateTime date(value.GetDateData());
        cell.kind = CellKind::Timestamp;
        cell.timestamp = {date.GetYear(), date.GetMonth(),  date.GetDay(),
                          date.GetHour(), date.GetMinute(), date.GetSecond()};
        break;
    }
    case VT_ARRAY | VT_UI1:
        cell.kind = CellKind::Binary;
        cell.bytes = value.GetBytesData();
        break;
    default: {
        // Decimals, currency and texts travel as text.
        VariantValue text;
        // Types with no direct cell kind are converted to text; a variant that cannot become text
        // throws DISP_E_TYPEMISMATCH.
        if (FAILED(VariantChangeType(text, value, 0, VT_BSTR))) {
            _com_issue_error(DISP_E_TYPEMISMATCH);
        }
        cell.kind = CellKind::Text;
        cell.text = text.GetTextData();
        break;
    }
    }
    return cell;
}

std::vector<AdoError> ErrorsOf(const std::vector<Diagnostic>& diagnostics)
{
    std::vector<AdoError> errors;
    for (const Diagnostic& diagnostic : diagnostics) {
        AdoError error;
        // A zero native code is replaced by E_FAIL so every entry carries a nonzero number;
        // descriptions look like "[HY008] Operation cancelled".
        error.number = static_cast<LONG>(diagnostic.nativeError != 0 ? diagnostic.nativeError : E_FAIL);
        error.description = "[" + diagnostic.state + "] " + diagnostic.message;
        errors.push_back(std::move(error));
    }
    return errors;
}

// Each column's ADO type is worked out once and reused for every row, and cells beyond the column
// count are dropped. The set is left open exactly when result.hasRows is set.
void FillRecordset(AdoRecordset& recordset, const ResultSet& result)
{
    std::vector<AdoFieldInfo> fields;
    std::vector<DataTypeEnum> types;
    for (const Column& column : result.columns) {
        types.push_back(FieldTypeOf(column));
        fields.push_back({column.name, types.back()});
    }
    std::vector<std::vector<VariantValue>> rows;
    rows.reserve(result.rows.size());
    for (const auto& cells : result.rows) {
        std::vector<VariantValue> row;
        row.reserve(cells.size());
        for (size_t i = 0; i < cells.size() && i < result.columns.size(); ++i) {
            row.push_back(ValueOf(result.columns[i], types[i], cells[i]));
        }
        rows.push_back(std::move(row));
    }
    recordset.Complete(result.hasRows, std::move(fields), std::move(rows));
}

// Connection on one ODBC session. Each path that starts a worker thread first joins the previous
// one through JoinWorker, so at most one runs at a time. The flags are read and changed only under
// m_lock, while Connect and Execute run outside it.
class OdbcConnection final : public AdoConnection {
public:
    ~OdbcConnection() override
    {
        // Stops and joins any worker before disconnecting, since the worker uses m_session and
        // this object.
        CancelAndJoin();
        m_session.Disconnect();
    }

    void Open(const std::string& connectionString, const std::string& user, const std::string& password,
              LONG options) override
    {
        std::string odbcText;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors.clear();
            // Earlier errors are cleared first so GetErrors describes only this call.
            if (m_connecting) {
                _com_issue_error(adErrStillConnecting);
            }
            if (m_open) {
                _com_issue_error(adErrObjectOpen);
            }
        }
        // Joins any earlier worker, since assigning a new thread to m_worker while the old one is
        // joinable would call std::terminate.
        JoinWorker();
        if (!platform::db::ToOdbcConnectionString(connectionString, odbcText)) {
            Fail({{"IM007", 0, "The connection string cannot be read"}}, E_FAIL);
        }
        // User and password are appended after the converted string, quoted for ODBC.
        if (!user.empty()) {
            odbcText += ";UID=" + platform::db::QuoteOdbcValue(user);
        }
        if (!password.empty()) {
            odbcText += ";PWD=" + platform::db::QuoteOdbcValue(password);
        }
        // An unspecified options value is treated as synchronous even if its bits include
        // adAsyncConnect.
        if (options != adOptionUnspecified && (options & adAsyncConnect)) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_connecting = true;
            m_cancelled = false;
            // The worker connects without the lock and takes it only to publish the outcome; Open
            // returns at once with the state reported as connecting, and a failure shows up only
            // in GetErrors.
            m_worker = std::thread([this, text = std::move(odbcText)] {
                std::vector<Diagnostic> diagnostics;
                bool ok = m_session.Connect(text, kLoginTimeoutSeconds, diagnostics);
                std::lock_guard<std::mutex> inner(m_lock);
                // A Cancel during the connect only sets m_cancelled; a connection that then
                // succeeds is dropped and reported as HY008.
                if (ok && m_cancelled) {
                    m_session.Disconnect();
                    ok = false;
                    diagnostics.push_back({"HY008", 0, "Operation cancelled"});
                }
                m_open = ok;
                m_connecting = false;
                if (!ok) {
                    m_errors = ErrorsOf(diagnostics);
                }
            });
            return;
        }
        std::vector<Diagnostic> diagnostics;
        bool ok = m_session.Connect(odbcText, kLoginTimeoutSeconds, diagnostics);
        if (!ok) {
            Fail(diagnostics, E_FAIL);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
    }

    LONG GetState() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Connecting takes precedence over every other state.
        if (m_connecting) {
            return adStateConnecting;
        }
        LONG state = m_open ? adStateOpen : adStateClosed;
        if (m_executing) {
            state |= adStateExecuting;
        }
        return state;
    }

    void Cancel() override
    {
        // A pending connect cannot be interrupted, only flagged for its worker to undo; a running
        // execution is cancelled through the session.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connecting) {
            m_cancelled = true;
        }
        if (m_executing) {
            m_session.Cancel();
        }
    }

    AdoRecordsetPtr Execute(const std::string& sql, const std::vector<VariantValue>& parameters,
                            LONG options) override
    {
        std::vector<Cell> cells;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors.clear();
            if (m_connecting) {
                _com_issue_error(adErrStillConnecting);
            }
            if (m_executing) {
                _com_issue_error(adErrStillExecuting);
            }
            if (!m_open) {
                _com_issue_error(adErrObjectClosed);
            }
            // m_executing is set under the same lock as the checks, so a concurrent Execute sees
            // it and throws adErrStillExecuting.
            m_session.ClearCancel();
            m_executing = true;
        }
        JoinWorker();
        try {
            cells.reserve(parameters.size());
            for (const VariantValue& parameter : parameters) {
                cells.push_back(CellOf(parameter));
            }
        } catch (...) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_executing = false;
            throw;
        }
        // A negative time-out is clamped to 0 before the unsigned cast.
        const unsigned timeout = static_cast<unsigned>(std::max<LONG>(GetCommandTimeout(), 0));
        if (options != adOptionUnspecified && (options & adAsyncExecute)) {
            AdoRecordsetPtr recordset = AdoRecordset::MakePending();
            std::lock_guard<std::mutex> guard(m_lock);
            // The worker holds its own copies of the SQL and the record set pointer, so both
            // outlive this call.
            m_worker = std::thread([this, sql, cells = std::move(cells), timeout, recordset] {
                ResultSet result;
                std::vector<Diagnostic> diagnostics;
                bool ok = m_session.Execute(sql, cells, timeout, result, diagnostics);
                if (!ok) {
                    std::lock_guard<std::mutex> inner(m_lock);
                    m_errors = ErrorsOf(diagnostics);
                }
                // The record set is complete before the connection stops reporting the execution.
                if (ok) {
                    FillRecordset(*recordset, result);
                } else {
                    // A failed execution still completes the set, closed, so readers stop waiting
                    // and then get adErrObjectClosed.
                    recordset->Complete(false, {}, {});
                }
                std::lock_guard<std::mutex> inner(m_lock);
                m_executing = false;
            });
            return recordset;
        }
        ResultSet result;
        std::vector<Diagnostic> diagnostics;
        bool ok = m_session.Execute(sql, cells, timeout, result, diagnostics);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The flag is cleared before a failure is thrown, so the connection can run the next
            // statement.
            m_executing = false;
        }
        if (!ok) {
            Fail(diagnostics, E_FAIL);
        }
        auto recordset = std::make_shared<AdoRecordset>();
        FillRecordset(*recordset, result);
        return recordset;
    }

    void Close() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors.clear();
            // Close also ends a pending asynchronous connect.
            if (!m_open && !m_connecting) {
                _com_issue_error(adErrObjectClosed);
            }
        }
        // Cancels and joins the worker before disconnecting, so no connect or execution is still
        // using the session.
        CancelAndJoin();
        m_session.Disconnect();
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = false;
    }

    LONG GetCommandTimeout() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_commandTimeout;
    }

    void PutCommandTimeout(LONG seconds) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_commandTimeout = seconds;
    }

    std::vector<AdoError> GetErrors() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors;
    }

private:
    // Stores the diagnostics for GetErrors, then throws result; never returns.
    [[noreturn]] void Fail(const std::vector<Diagnostic>& diagnostics, HRESULT result)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors = ErrorsOf(diagnostics);
        }
        _com_issue_error(result);
    }

    void JoinWorker()
    {
        // The handle is moved out under the lock and joined outside it, since the worker itself
        // takes m_lock before it ends.
        std::thread worker;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            worker = std::move(m_worker);
        }
        if (worker.joinable()) {
            worker.join();
        }
    }

    void CancelAndJoin()
    {
        Cancel();
        JoinWorker();
    }

    std::mutex m_lock; // guards the flags, the errors, the time-out and the worker's handle
    platform::db::odbc::Session m_session;
    std::thread m_worker; // an asynchronous open or execution
    bool m_open = false;
    bool m_connecting = false;
    // Set by Cancel during an asynchronous connect and read only by that connect's worker.
    bool m_cancelled = false;
    bool m_executing = false;
    LONG m_commandTimeout = kDefaultCommandTimeout;
    std::vector<AdoError> m_errors;
};

} // namespace

// Each call returns a new connection that is not yet open.
AdoConnectionPtr CreateAdoConnection()
{
    return std::make_shared<OdbcConnection>();
}
