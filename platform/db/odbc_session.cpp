/*
 * Runs SQL through unixODBC on one connection and copies each result whole into memory. Session
 * keeps the environment and connection handles in Handles: Connect allocates them, Disconnect
 * frees them, and the destructor disconnects. Execute allocates a statement for each call, binds
 * the parameters, runs it, skips to the first result that has columns, describes those columns and
 * fetches every row through ReadCell, then frees the statement. Cancel may come from another
 * thread: m_statementLock guards the running statement handle and m_cancelRequested. That flag
 * stays set until ClearCancel, so an Execute started after a Cancel fails at once. Errors are
 * appended to the caller's Diagnostic vector.
 */
#include "platform/db/odbc_session.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

namespace platform::db::odbc {

// The environment is allocated before the connection and freed after it. connected is set only
// after SQLDriverConnect succeeds, which tells Disconnect whether SQLDisconnect is needed before
// the handle is freed.
struct Session::Handles {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    bool connected = false;
    SQLHSTMT statement = SQL_NULL_HSTMT; // the running statement, for Cancel
};

namespace {

// A text piece holds at most 8191 characters, because the driver ends each piece with a
// terminator.
constexpr size_t kChunkSize = 8192;

// SQL_SUCCESS_WITH_INFO counts as success, and its warnings are not collected.
bool Succeeded(SQLRETURN result)
{
    return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// Reads records from 1 upward until SQLGetDiagRec stops succeeding, which happens after the last
// record. The state is five characters plus its terminator, and the driver truncates longer
// messages to the buffer.
void CollectDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::vector<Diagnostic>& diagnostics)
{
    if (handle == nullptr) {
        return;
    }
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        SQLRETURN result = SQLGetDiagRec(handleType, handle, record, state, &nativeError, message,
                                         static_cast<SQLSMALLINT>(sizeof(message)), &length);
        if (!Succeeded(result)) {
            break;
        }
        Diagnostic diagnostic;
        diagnostic.state = reinterpret_cast<const char*>(state);
        diagnostic.nativeError = nativeError;
        diagnostic.message = reinterpret_cast<const char*>(message);
        diagnostics.push_back(std::move(diagnostic));
    }
}

// The class chooses the C type that ReadCell asks the driver for. Unlisted types, such as GUIDs,
// fall to Other and are read as text.
ColumnClass ClassOfSqlType(SQLSMALLINT type)
{
    switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return ColumnClass::Integer;
    case SQL_BIT:
        return ColumnClass::Bit;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ColumnClass::Real;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return ColumnClass::Decimal;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return ColumnClass::Binary;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
        return ColumnClass::Timestamp;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return ColumnClass::Text;
    default:
        return ColumnClass::Other;
    }
}

// Reads a character or binary value in pieces; false on a driver error.
bool ReadLongData(SQLHSTMT statement, SQLUSMALLINT column, bool binary, Cell& cell,
                  std::vector<Diagnostic>& diagnostics)
{
    std::vector<uint8_t> data;
    std::vector<char> chunk(kChunkSize);
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN result = SQLGetData(statement, column, binary ? SQL_C_BINARY : SQL_C_CHAR, chunk.data(),
                                      static_cast<SQLLEN>(chunk.size()), &indicator);
        // SQL_NO_DATA here means every piece was already returned.
        if (result == SQL_NO_DATA) {
            break;
        }
        if (!Succeeded(result)) {
            CollectDiagnostics(SQL_HANDLE_STMT, statement, diagnostics);
            return false;
        }
        // A NULL is reported on the first call, before any data is collected.
        if (indicator == SQL_NULL_DATA) {
            cell.kind = CellKind::Null;
            return true;
        }
        // The piece's payload: all of the buffer (less the terminator for text) when more
        // follows, else what the indicator says is left.
        size_t room = binary ? chunk.size() : chunk.size() - 1;
        size_t piece = room;
        // Example: for 10000 characters, the first call returns SQL_SUCCESS_WITH_INFO with an
        // indicator of 10000 (or SQL_NO_TOTAL), which is over 8191, so 8191 are kept. The second
        // call reports 1809, which fits, and returns SQL_SUCCESS, so the loop ends with 10000.
        if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) <= room) {
            piece = static_cast<size_t>(indicator);
        }
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(piece));
        if (result == SQL_SUCCESS) {
            break;
        }
    }
    if (binary) {
        cell.kind = CellKind::Binary;
        cell.bytes = std::move(data);
    } else {
        cell.kind = CellKind::Text;
        // The bytes are copied into the text as the driver gave them in SQL_C_CHAR form, with no
        // further conversion.
        cell.text.assign(data.begin(), data.end());
    }
    return true;
}

bool ReadCell(SQLHSTMT statement, SQLUSMALLINT column, const Column& info, Cell& cell,
              std::vector<Diagnostic>& diagnostics)
{
    SQLLEN indicator = 0;
    SQLRETURN result = SQL_SUCCESS;
    switch (info.columnClass) {
    case ColumnClass::Integer:
    // Integer and bit columns are both read as signed 64-bit values. Fixed-size C types ignore the
    // buffer length, so 0 is passed.
    case ColumnClass::Bit: {
        SQLBIGINT value = 0;
        result = SQLGetData(statement, column, SQL_C_SBIGINT, &value, 0, &indicator);
        cell.kind = CellKind::Integer;
        cell.integer = value;
        break;
    }
    case ColumnClass::Real: {
        SQLDOUBLE value = 0;
        result = SQLGetData(statement, column, SQL_C_DOUBLE, &value, 0, &indicator);
        cell.kind = CellKind::Real;
        cell.real = value;
        break;
    }
    case ColumnClass::Timestamp: {
        SQL_TIMESTAMP_STRUCT value = {};
        result = SQLGetData(statement, column, SQL_C_TYPE_TIMESTAMP, &value, sizeof(value), &indicator);
        cell.kind = CellKind::Timestamp;
        // fraction is copied unchanged. In ODBC's timestamp struct it counts billionths of a
        // second.
        cell.timestamp = {value.year,   value.month,  value.day,     value.hour,
                          value.minute, value.second, value.fraction};
        break;
    }
    case ColumnClass::Binary:
        return ReadLongData(statement, column, true, cell, diagnostics);
    default:
        return ReadLongData(statement, column, false, cell, diagnostics);
    }
    if (!Succeeded(result)) {
        CollectDiagnostics(SQL_HANDLE_STMT, statement, diagnostics);
        return false;
    }
    // For a NULL, the value set above is discarded and replaced by a default-constructed Cell.
    if (indicator == SQL_NULL_DATA) {
        cell = Cell{};
    }
    return true;
}

// Binds one parameter; the cell (and the length) must live until the statement has run.
SQLRETURN BindParameter(SQLHSTMT statement, SQLUSMALLINT number, const Cell& cell, SQLLEN& length,
                        SQL_TIMESTAMP_STRUCT& timestamp)
{
    // These defaults (character data, VARCHAR, size 1, no pointer) serve the Null case, which only
    // sets length to SQL_NULL_DATA.
    void* data = nullptr;
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    switch (cell.kind) {
    case CellKind::Null:
        length = SQL_NULL_DATA;
        break;
    case CellKind::Integer:
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        // Column sizes follow ODBC's rules: 19 digits hold any 64-bit integer, 15 is a double's
        // precision, and 23 is the length of "yyyy-mm-dd hh:mm:ss.fff" with 3 fraction digits.
        columnSize = 19;
        data = const_cast<int64_t*>(&cell.integer);
        length = 0;
        break;
    case CellKind::Real:
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        columnSize = 15;
        data = const_cast<double*>(&cell.real);
        length = 0;
        break;
    case CellKind::Text:
        // Text longer than 8000 bytes is bound as LONGVARCHAR. The column size is at least 1, even
        // for empty text.
        sqlType = cell.text.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
        columnSize = std::max<SQLULEN>(cell.text.size(), 1);
        data = const_cast<char*>(cell.text.data());
        length = static_cast<SQLLEN>(cell.text.size());
        break;
    case CellKind::Binary:
        cType = SQL_C_BINARY;
        sqlType = cell.bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
        columnSize = std::max<SQLULEN>(cell.bytes.size(), 1);
        data = const_cast<uint8_t*>(cell.bytes.data());
        length = static_cast<SQLLEN>(cell.bytes.size());
        break;
    case CellKind::Timestamp:
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        columnSize = 23;
        digits = 3;
        timestamp.year = static_cast<SQLSMALLINT>(cell.timestamp.year);
        timestamp.month = static_cast<SQLUSMALLINT>(cell.timestamp.month);
        timestamp.day = static_cast<SQLUSMALLINT>(cell.timestamp.day);
        timestamp.hour = static_cast<SQLUSMALLINT>(cell.timestamp.hour);
        timestamp.minute = static_cast<SQLUSMALLINT>(cell.timestamp.minute);
        timestamp.second = static_cast<SQLUSMALLINT>(cell.timestamp.second);
        timestamp.fraction = cell.timestamp.fraction;
        data = &timestamp;
        length = sizeof(timestamp);
        break;
    }
    // The negative SQL_NULL_DATA gives a buffer length of 0. length is passed by address and read
    // at execution time, which is why it must outlive this call.
    const SQLLEN bufferLength = length > 0 ? length : 0;
    return SQLBindParameter(statement, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits, data,
                            bufferLength, &length);
}

} // namespace

Session::Session() : m_handles(std::make_unique<Handles>()) {}

Session::~Session()
{
    Disconnect();
}

bool Session::Connect(const std::string& connectionString, unsigned loginTimeoutSeconds,
                      std::vector<Diagnostic>& diagnostics)
{
    // Disconnecting first lets a repeated Connect free the previous handles instead of leaking
    // them.
    Disconnect();
    Handles& h = *m_handles;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.environment))) {
        h.environment = SQL_NULL_HENV;
        // Without an environment handle there is nowhere to read diagnostics from, so the code
        // adds a fixed record.
        diagnostics.push_back({"HY001", 0, "The ODBC environment cannot be allocated"});
        return false;
    }
    // ODBC requires the version attribute to be set before a connection handle is allocated from
    // the environment.
    SQLSetEnvAttr(h.environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, h.environment, &h.connection))) {
        CollectDiagnostics(SQL_HANDLE_ENV, h.environment, diagnostics);
        h.connection = SQL_NULL_HDBC;
        // Also frees the environment allocated above.
        Disconnect();
        return false;
    }
    // Zero leaves the driver's own login time-out.
    if (loginTimeoutSeconds > 0) {
        SQLSetConnectAttr(h.connection, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(loginTimeoutSeconds)), 0);
    }
    std::vector<SQLCHAR> text(connectionString.begin(), connectionString.end());
    text.push_back(0);
    SQLCHAR completed[1024] = {};
    SQLSMALLINT completedLength = 0;
    // SQL_DRIVER_NOPROMPT with no window means the driver never shows a dialog. A string missing
    // required items fails instead.
    SQLRETURN result =
        SQLDriverConnect(h.connection, nullptr, text.data(), SQL_NTS, completed,
                         static_cast<SQLSMALLINT>(sizeof(completed)), &completedLength, SQL_DRIVER_NOPROMPT);
    // The completed string may carry the password: it is wiped and never kept.
    std::memset(completed, 0, sizeof(completed));
    // The local copy of the connection string can also hold the password, so it is zeroed too.
    std::fill(text.begin(), text.end(), 0);
    if (!Succeeded(result)) {
        // Diagnostics must be read from the connection handle before Disconnect frees it.
        CollectDiagnostics(SQL_HANDLE_DBC, h.connection, diagnostics);
        Disconnect();
        return false;
    }
    h.connected = true;
    return true;
}

bool Session::IsConnected() const
{
    return m_handles->connected;
}

void Session::Disconnect()
{
    Handles& h = *m_handles;
    if (h.connection != SQL_NULL_HDBC) {
        if (h.connected) {
            SQLDisconnect(h.connection);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, h.connection);
        h.connection = SQL_NULL_HDBC;
    }
    h.connected = false;
    if (h.environment != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, h.environment);
        h.environment = SQL_NULL_HENV;
    }
}

bool Session::Execute(const std::string& sql, const std::vector<Cell>& parameters, unsigned timeoutSeconds,
                      ResultSet& result, std::vector<Diagnostic>& diagnostics)
{
    // Reset first, so every failure path returns an empty result.
    result = ResultSet{};
    Handles& h = *m_handles;
    if (!h.connected) {
        diagnostics.push_back({"08003", 0, "The connection is not open"});
        return false;
    }
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, h.connection, &statement))) {
        CollectDiagnostics(SQL_HANDLE_DBC, h.connection, diagnostics);
        return false;
    }
    bool ok = true;
    {
        // The handle is published under the lock before anything runs, so a concurrent Cancel can
        // reach it. A cancel already requested stops the statement from running at all.
        std::lock_guard<std::mutex> guard(m_statementLock);
        h.statement = statement;
        if (m_cancelRequested) {
            diagnostics.push_back({"HY008", 0, "Operation cancelled"});
            ok = false;
        }
    }
    if (timeoutSeconds > 0) {
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(timeoutSeconds)), 0);
    }
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    // Both vectors are sized once and never resized, so the addresses bound by BindParameter stay
    // valid through SQLExecute.
    std::vector<SQLLEN> lengths(parameters.size());
    std::vector<SQL_TIMESTAMP_STRUCT> timestamps(parameters.size());
    SQLRETURN run = SQL_SUCCESS;
    if (!ok) {
        run = SQL_ERROR;
    } else if (parameters.empty()) {
        run = SQLExecDirect(statement, text.data(), SQL_NTS);
    } else {
        // Binding uses 1-based numbers and stops at the first failure, which skips SQLExecute.
        run = SQLPrepare(statement, text.data(), SQL_NTS);
        for (size_t i = 0; Succeeded(run) && i < parameters.size(); ++i) {
            run = BindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), parameters[i], lengths[i],
                                timestamps[i]);
        }
        if (Succeeded(run)) {
            run = SQLExecute(statement);
        }
    }
    // SQLExecute reports SQL_NO_DATA for a searched UPDATE or DELETE that touched no rows. That is
    // not treated as an error.
    if (ok && !Succeeded(run) && run != SQL_NO_DATA) {
        CollectDiagnostics(SQL_HANDLE_STMT, statement, diagnostics);
        ok = false;
    }
    // The first result that has columns is the record set; row counts before it are skipped.
    SQLSMALLINT columnCount = 0;
    // Example: for "INSERT ...; SELECT ...", the first result has 0 columns, so SQLMoreResults
    // moves to the SELECT. If no result has columns, the loop ends with columnCount 0 and hasRows
    // stays false.
    while (ok) {
        if (!Succeeded(SQLNumResultCols(statement, &columnCount))) {
            CollectDiagnostics(SQL_HANDLE_STMT, statement, diagnostics);
            ok = false;
            break;
        }
        if (columnCount > 0) {
            break;
        }
        SQLRETURN more = SQLMoreResults(statement);
        if (more == SQL_NO_DATA) {
            break;
        }
        if (!Succeeded(more)) {
            CollectDiagnostics(SQL_HANDLE_STMT, statement, diagnostics);
            ok = false;
        }
    }
    if (ok && columnCount > 0) {
        result.hasRows = true;
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columnCount); ++i) {
            SQLCHAR name[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT decimals = 0;
            SQLSMALLINT nullable = 0;
            // The driver truncates names to the 256-byte buffer and type names to 128 bytes.
            SQLDescribeCol(statement, i, name, static_cast<SQLSMALLINT>(sizeof(name)), &nameLength, &type,
                           &size, &decimals, &nullable);
            SQLCHAR typeName[128] = {};
            SQLSMALLINT typeNameLength = 0;
            SQLColAttribute(statement, i, SQL_DESC_TYPE_NAME, typeName,
                            static_cast<SQLSMALLINT>(sizeof(typeName)), &typeNameLength, nullptr);
            Column column;
            column.name = reinterpret_cast<const char*>(name);
            column.typeName = reinterpret_cast<const char*>(typeName);
            column.sqlType = type;
            column.columnClass = ClassOfSqlType(type);
            column.size = size;
            column.decimals = decimals;
            result.columns.push_back(std::move(column));
        }
        // Every row is fetched now. A failure in any row or cell makes ok false, and the whole
        // result is discarded below.
        for (;;) {
            SQLRETURN fetch = SQLFetch(statement);
            if (fetch == SQL_NO_DATA) {
                break;
            }
            if (!Succeeded(fetch)) {
                CollectDiagnostics(SQL_HANDLE_STMT, statement, diagnostics);
                ok = false;
                break;
            }
            std::vector<Cell> row(result.columns.size());
            for (size_t i = 0; ok && i < row.size(); ++i) {
                ok = ReadCell(statement, static_cast<SQLUSMALLINT>(i + 1), result.columns[i], row[i],
                              diagnostics);
            }
            if (!ok) {
                break;
            }
            result.rows.push_back(std::move(row));
        }
    }
    {
        // The handle is cleared under the lock before it is freed, so Cancel cannot call SQLCancel
        // on a freed statement.
        std::lock_guard<std::mutex> guard(m_statementLock);
        h.statement = SQL_NULL_HSTMT;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    if (!ok) {
        result = ResultSet{};
        // A fixed record is added only when the driver left none: HY008 after a cancel request,
        // else HY000.
        if (diagnostics.empty()) {
            std::lock_guard<std::mutex> guard(m_statementLock);
            diagnostics.push_back(m_cancelRequested ? Diagnostic{"HY008", 0, "Operation cancelled"}
                                                    : Diagnostic{"HY000", 0, "The driver gave no reason"});
        }
    }
    return ok;
}

// Must be called after a Cancel before the next Execute, because the request flag stays set until
// then.
void Session::ClearCancel()
{
    std::lock_guard<std::mutex> guard(m_statementLock);
    m_cancelRequested = false;
}

void Session::Cancel()
{
    // Taking the same lock as Execute means the statement handle seen here is either the one still
    // running or null.
    std::lock_guard<std::mutex> guard(m_statementLock);
    m_cancelRequested = true;
    if (m_handles->statement != SQL_NULL_HSTMT) {
        SQLCancel(m_handles->statement);
    }
}

} // namespace platform::db::odbc
